// The network family through the registry with real sockets on loopback:
// server creation limits, connect argument and slot checks, sends from
// buffers with bounded sizes as a Python peer (tests/net/socket_peer.py)
// received them, the option table, the non-blocking connect's event,
// resolution, and datagrams framed, raw and reliable.
#include "net/network_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/reliable_datagrams.h"
#include "net/sockets.h"
#include "platform/sockets.h"
#include "tests/host/builtin_call.h"
#include "tests/net/network_event_log.h"
#include "tests/net/python_peer.h"
#include "tests/support/hex_text.h"
#include "tests/vm/error_capture.h"

using builtin_call::num;
using builtin_call::str;
using network_event_log::dataOf;
using network_event_log::events;
using network_event_log::pumpUntil;

namespace {

// What a call gave: its real result (NaN for another kind) and whether it raised an error.
struct Outcome {
    // NaN compares unequal to every number, itself included, so a check on result fails whenever a
    // call returned something other than a real.
    double result = std::nan("");
    bool error = false;
    std::string message;
};

// The error flag and error state are cleared first, so that an error belongs to this call and not
// to an earlier one in the same test. The value is released only after its content has been read.
// A fatal error fails the test whichever builtin raised it.
Outcome net(const std::string& name, std::vector<Value> arguments) {
    errorSeenFlag = 0;
    resetRuntimeErrorState();
    Value r = builtin_call::call(name, std::move(arguments));
    Outcome o;
    if (r.is(ValueKind::Real)) o.result = r.real;
    o.error = errorSeenFlag != 0;
    o.message = ErrorCapture::lastReport();
    r.release();
    EXPECT_EQ(ErrorCapture::exitCodes().size(), 0u) << name << " raised a fatal error";
    return o;
}


// Walks the whole table instead of trusting a counter, so the tests can show that a refused call
// left no slot taken.
int slotsInUse() {
    int n = 0;
    for (const SocketSlot& s : socketSlots) n += s.inUse;
    return n;
}

// A buffer holding the text's bytes; deleted by the fixture.
class NetworkBuiltins : public testing::Test {
protected:
    // The tests change process-wide state: the async hook, the connect options, the reliable
    // datagrams and the event log. Each is put back to its starting value here, so a test does not
    // depend on the one that ran before it.
    void SetUp() override {
        echoWas = consoleEchoOff;
        consoleEchoOff = true;
        builtin_call::registerQuietly();
        installReliableDatagrams();
        resetReliableDatagrams();
        events().clear();
        // Async events go to the log instead of to instances; events, dataOf and pumpUntil in the
        // tests rely on this hook being in place.
        asyncPhaseHooks.performOnInstances = network_event_log::record;
        nonBlockingConnect = false;
        connectTimeoutMs = kConnectTimeoutMs;
    }
    // Sockets are closed here, so the tests may leave them open, even after an ASSERT has ended a
    // test early. The options are reset once more because tests outside this fixture could
    // otherwise inherit them.
    void TearDown() override {
        closeAllSockets();
        resetReliableDatagrams();
        for (int32_t id : buffers) deleteBuffer(id);
        asyncPhaseHooks.performOnInstances = nullptr;
        nonBlockingConnect = false;
        connectTimeoutMs = kConnectTimeoutMs;
        freeBuiltinRegistry();
        consoleEchoOff = echoWas;
    }
    // The buffer is exactly as long as the text. A send that asks for more must therefore stop at
    // the last character, which the tests use to check the bound.
    int32_t bufferOf(const std::string& bytes) {
        const int32_t id = createBuffer(int32_t(bytes.size()), int32_t(BufferKind::Fixed), 1);
        EXPECT_GE(id, 0);
        std::memcpy(getBuffer(id)->data(), bytes.data(), bytes.size());
        buffers.push_back(id);
        return id;
    }
    // Type 1 is UDP. Port 0 lets the system choose a free port, so tests do not collide with each
    // other or with other programs; localPortOf tells which one it became.
    int32_t udpSocket() {
        const Outcome o = net("network_create_socket_on_port", {num(1), num(0)});
        EXPECT_FALSE(o.error);
        EXPECT_GE(o.result, 0);
        return int32_t(o.result);
    }
    static int localPortOf(int32_t slot) { return platform::localPort(socketOfSlot(slot)->handle); }

    // As a member it exists before SetUp and until after TearDown, so errors raised in those two
    // are captured as well.
    ErrorCapture errors{true};
    std::vector<int32_t> buffers;
    bool echoWas = false;
};

// Only the first name is looked up; the other 14 must follow directly behind it in the registry. A
// builtin inserted, removed or moved within the family shifts the rest and fails from that point
// on.
TEST_F(NetworkBuiltins, TheFamilyIsRegisteredInItsOrderWithFlagZero) {
    const char* names[] = {"network_create_socket",     "network_create_socket_on_port", "network_create_server",
                           "network_create_raw_server", "network_connect",               "network_connect_raw",
                           "network_send_packet",       "network_send_raw",              "network_send_broadcast",
                           "network_send_datagram",     "network_send_datagram_raw",     "network_resolve",
                           "network_destroy",           "network_set_timeouts",          "network_set_option"};
    // Runs parallel to names: the third entry, network_create_server, takes 3 arguments. A change
    // to one array needs the same change in the other.
    const int counts[] = {1, 2, 3, 3, 3, 3, 3, 3, 4, 5, 5, 1, 1, 3, 2};
    const int32_t first = builtin_call::indexOf(names[0]);
    ASSERT_GE(first, 0);
    for (int k = 0; k < 15; ++k) {
        SCOPED_TRACE(names[k]);
        const BuiltinEntry& e = builtinRegistry.entries[first + k];
        EXPECT_STREQ(e.name, names[k]);
        EXPECT_EQ(e.argumentCount, counts[k]);
        EXPECT_EQ(e.flag, 0);
        // A name can be registered and still lead to the function for unavailable builtins, which
        // this rules out.
        EXPECT_FALSE(isUnavailableBuiltin(e.function));
    }
}

TEST_F(NetworkBuiltins, ServerCreationChecksItsLimitAndType) {
    struct Case {
        const char* name;
        int type, limit;
        bool made;
        const char* message;  // words of the error message; null: no error
    };
    // The largest accepted limit is 1014, tested on both sides with 1014 and 1015. A limit below 1
    // is refused for TCP (type 0) and UDP (type 1) alike, and type 2 is refused even with a valid
    // limit.
    const Case cases[] = {
        {"largest limit", 0, 1014, true, nullptr},  {"limit past the largest", 0, 1015, false, "1014"},
        {"no clients", 0, 0, false, "smallest"},    {"negative limit", 1, -3, false, "smallest"},
        {"type 2", 2, 4, false, "type 2"},          {"UDP", 1, 8, true, nullptr},
    };
    for (const char* family : {"network_create_server", "network_create_raw_server"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(family) + ": " + c.name);
            // Servers made by earlier rows stay open until TearDown, so a refused row is compared
            // with the count just before it and not with zero.
            const int before = slotsInUse();
            const Outcome o = net(family, {num(c.type), num(0), num(c.limit)});
            EXPECT_EQ(o.error, c.message != nullptr);
            if (c.message) {
                EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
            }
            if (c.made) {
                ASSERT_GE(o.result, 0);
                // The result is the slot number, which leads to the server's record. The limit
                // stored there must be the one asked for, not a rounded or reduced value.
                ASSERT_NE(socketSlots[int(o.result)].server, nullptr);
                EXPECT_EQ(socketSlots[int(o.result)].server->clientLimit, c.limit);
                // The raw flag is the difference checked between the two families; the rest of the
                // table must hold for both.
                EXPECT_EQ(socketSlots[int(o.result)].server->raw, std::strcmp(family, "network_create_raw_server") == 0);
            } else {
                EXPECT_EQ(o.result, -1);
                EXPECT_EQ(slotsInUse(), before);
            }
        }
    }
}

TEST_F(NetworkBuiltins, SocketCreationRefusesOtherTypesAndAFullTable) {
    Outcome o = net("network_create_socket", {num(2)});
    EXPECT_TRUE(o.error);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(slotsInUse(), 0);  // nothing is made for type 2
    o = net("network_create_socket", {num(0)});
    EXPECT_FALSE(o.error);
    // Slot 0 is still free, which again shows that the refused type 2 call took nothing.
    EXPECT_EQ(o.result, 0);

    // A port another socket holds: the bind fails and the slot is given back.
    const int32_t udp = udpSocket();
    // The first UDP socket still holds this port. The count stays at 2, the TCP socket and that
    // UDP socket, so the slot taken for the failed bind was returned.
    o = net("network_create_socket_on_port", {num(1), num(localPortOf(udp))});
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(slotsInUse(), 2);
    // Ports end at 65535, so 70000 is refused with an error and takes no slot.
    o = net("network_create_socket_on_port", {num(1), num(70000)});
    EXPECT_TRUE(o.error);
    EXPECT_EQ(slotsInUse(), 2);

    while (slotsInUse() < kSocketSlotCount) ASSERT_GE(createSocketInSlot(kTcpSocket), 0);
    for (const char* name : {"network_create_socket", "network_create_server"}) {
        SCOPED_TRACE(name);
        // The two builtins take different numbers of arguments, so each is called with its own
        // list. Both must report a full table in the same way.
        o = std::strcmp(name, "network_create_socket") == 0 ? net(name, {num(0)}) : net(name, {num(0), num(0), num(4)});
        EXPECT_TRUE(o.error);
        EXPECT_EQ(o.result, -1);
    }
    // Called directly, past the registry, to show that the function itself gives -1 when no slot
    // is left.
    EXPECT_EQ(builtinCreateSocket(1), -1);
}

TEST_F(NetworkBuiltins, ConnectRefusesWrongArgumentsAndSlotsItCannotUse) {
    const int32_t server = int32_t(net("network_create_server", {num(0), num(0), num(4)}).result);
    const int32_t client = int32_t(net("network_create_socket", {num(0)}).result);
    // This is a port that really listens, so a refusal below comes from the arguments or the slot
    // and not from an unreachable peer.
    const int port = socketSlots[server].server->listening->port;
    struct Case {
        const char* name;
        // Each slot in a row is tried by itself and must give the same message. In the third row
        // 1024 lies outside the table and 900 is inside it but free; the caller sees no
        // difference.
        std::vector<double> slots;
        bool portAsText;
        const char* message;
    };
    const Case cases[] = {
        {"the port as a string", {double(client)}, true, "wrong argument types"},
        {"a negative slot", {-1}, false, "negative"},
        {"slot 1024 and a free slot", {1024, 900}, false, "not in use"},
        {"a server slot", {double(server)}, false, "server"},
    };
    for (const char* family : {"network_connect", "network_connect_raw"}) {
        for (const Case& c : cases) {
            for (double slot : c.slots) {
                SCOPED_TRACE(std::string(family) + ": " + c.name);
                const Outcome o = net(family, {num(slot), str("127.0.0.1"),
                                               c.portAsText ? str(std::to_string(port)) : num(port)});
                EXPECT_TRUE(o.error);
                EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
                EXPECT_EQ(o.result, -1);
            }
        }
    }
    // The rows with a string port used this client. Its handle is still -1, so the arguments were
    // checked before a system socket was opened.
    EXPECT_EQ(socketSlots[client].socket->handle, -1);  // never connected
    EXPECT_TRUE(events().empty());
}

TEST_F(NetworkBuiltins, StreamSendsReachAPeerBoundedByTheBuffer) {
    // The peer collects bytes until it sees this text and then reports what came before it. The
    // marker must not occur in the data sent.
    const std::string marker = "<end of the test>";
    int input = -1, output = -1;
    // The second peer argument is port 0, so the peer chooses its own port and prints it as its
    // first line. The test must read that line before it can connect.
    const pid_t pid = spawnPythonPeer(std::string(PLAYFORM_SOURCE_DIR) + "/tests/net/socket_peer.py",
                                      {"collect", "0", hexText(marker)}, input, output);
    ASSERT_GT(pid, 0);
    // Reads one byte at a time so that nothing after the newline is taken from the pipe and lost
    // to the next call. It also stops when the peer closes its end, which gives an empty line and
    // fails the PORT check.
    auto readLine = [&] {
        std::string line;
        char c;
        while (read(output, &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    const std::string portLine = readLine();
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    const int port = std::atoi(portLine.c_str() + 5);

    const int32_t slot = int32_t(net("network_create_socket", {num(0)}).result);
    // The raw connect is used because the peer is a plain socket: the bytes it reports must be
    // only those the sends below produce.
    EXPECT_EQ(net("network_connect_raw", {num(slot), str("127.0.0.1"), num(port)}).result, 0);
    const int32_t ten = bufferOf("0123456789");
    const int32_t free = slot + 5;
    struct Case {
        const char* name;
        double slot;
        int32_t buffer;
        double size;
        double result;
    };
    // Four rows must send nothing and return -1. In the last row 1000 is cut to the buffer's 10
    // bytes, and the packet's 12-byte header is counted in the result: 12 + 10 = 22.
    const Case cases[] = {
        {"slot 1024", 1024, ten, 3, -1},
        {"a free slot", double(free), ten, 3, -1},
        {"no buffer", double(slot), 12345, 3, -1},
        {"a negative size", double(slot), ten, -5, -1},
        {"a size past the buffer", double(slot), ten, 1000, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = net("network_send_packet", {num(c.slot), num(c.buffer), num(c.size)});
        // A bad slot, buffer or size makes these sends return -1 without raising an error, unlike
        // the connect calls above.
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.result, c.result);
        // The raw send gets the same wrong arguments as the framed one. In the good row it sends 4
        // bytes and returns 4, with no header added.
        EXPECT_EQ(net("network_send_raw", {num(c.slot), num(c.buffer), num(c.result < 0 ? c.size : 4)}).result,
                  c.result < 0 ? -1 : 4);
    }
    // Sent last and on the same connection. TCP keeps the order, so once the peer sees the marker
    // it has everything sent before it, and the test needs no waiting time.
    EXPECT_EQ(net("network_send_raw", {num(slot), num(bufferOf(marker)), num(marker.size())}).result,
              double(marker.size()));
    // The framed packet of the whole buffer, then the first four bytes raw; nothing else.
    std::string expected(12, '\0');
    // The header fields are the magic number, the header's own size of 12 and the payload size of
    // 10. They fill the first 12 bytes of the expected text, and the payload follows.
    PacketHeader{kPacketMagic, 12, 10}.write(reinterpret_cast<uint8_t*>(expected.data()));
    expected += "0123456789" + std::string("0123");
    EXPECT_EQ(readLine(), "GOT " + hexText(expected));
    close(input);
    close(output);
    // The peer is stopped and then waited for, so that no process is left behind for the tests
    // that follow.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Option 0 sets the connect time-out, 1 the non-blocking connect, and 2 and 3 turn reliable
// datagrams on and off. Number 4 is past the end of the table and raises an error.
TEST_F(NetworkBuiltins, TheOptionTable) {
    Outcome o = net("network_set_option", {num(4), num(1)});
    EXPECT_TRUE(o.error);
    EXPECT_EQ(o.result, -1);
    o = net("network_set_option", {num(0), num(-1)});
    EXPECT_TRUE(o.error);
    // A refused value must leave the setting as it was; the time-out is still the default the
    // fixture set.
    EXPECT_EQ(connectTimeoutMs, kConnectTimeoutMs);
    o = net("network_set_option", {num(0), num(750)});
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(connectTimeoutMs, 750);
    EXPECT_EQ(net("network_set_option", {num(1), num(1)}).result, 0);
    EXPECT_TRUE(nonBlockingConnect);
    const int32_t udp = udpSocket();
    // For options 2 and 3 the second argument is a slot number and not an on or off value, which
    // is why turning the feature off has its own option.
    EXPECT_EQ(net("network_set_option", {num(2), num(udp)}).result, 0);
    EXPECT_TRUE(socketOfSlot(udp)->reliable);
    EXPECT_EQ(net("network_set_option", {num(3), num(udp)}).result, 0);
    EXPECT_FALSE(socketOfSlot(udp)->reliable);
    // A free slot is left alone without an error.
    o = net("network_set_option", {num(2), num(udp + 1)});
    EXPECT_FALSE(o.error);
    // Time-outs: a slot in use answers the option call, a free one keeps 0.
    EXPECT_EQ(net("network_set_timeouts", {num(udp), num(300), num(400)}).result, 0);
    // Of the two times the first, 300, is the receive time-out.
    EXPECT_EQ(socketOfSlot(udp)->receiveTimeoutMs, 300);
    EXPECT_EQ(net("network_set_timeouts", {num(udp + 1), num(300), num(400)}).result, 0);
}

// The slot is valid and the buffer is not, so the error can only come from the buffer. The second
// call uses the same missing buffer to show that a datagram send treats it differently.
TEST_F(NetworkBuiltins, BroadcastWithoutABufferIsAnErrorEvenOnAValidSlot) {
    const int32_t udp = udpSocket();
    const Outcome o = net("network_send_broadcast", {num(udp), num(9), num(12345), num(4)});
    EXPECT_TRUE(o.error);
    EXPECT_EQ(o.result, -1);
    // Other sends from a missing buffer do nothing, silently.
    const Outcome quiet = net("network_send_datagram", {num(udp), str("127.0.0.1"), num(9), num(12345), num(4)});
    EXPECT_FALSE(quiet.error);
    EXPECT_EQ(quiet.result, -1);
}

// The 0 returned by the connect means only that the attempt has started. Whether it worked is
// known from the ConnectResult event, which arrives while the network is pumped.
TEST_F(NetworkBuiltins, ANonBlockingConnectAnswersAtOnceAndReportsThroughAnEvent) {
    const int32_t server = int32_t(net("network_create_server", {num(0), num(0), num(4)}).result);
    const int port = socketSlots[server].server->listening->port;
    ASSERT_EQ(net("network_set_option", {num(1), num(1)}).result, 0);
    const int32_t client = int32_t(net("network_create_socket", {num(0)}).result);
    EXPECT_EQ(net("network_connect", {num(client), str("127.0.0.1"), num(port)}).result, 0);
    EXPECT_TRUE(events().empty());
    // Searches the log anew on each call and returns the first connect result or null. No pointer
    // is kept from before the pumping, during which the log grows. The cast gives both returns the
    // same type, which a lambda without a declared return type needs.
    const auto result = [&] {
        for (const auto& e : events())
            if (e.type == int(NetworkEventType::ConnectResult)) return &e;
        return static_cast<const network_event_log::NetEvent*>(nullptr);
    };
    ASSERT_TRUE(pumpUntil([&] { return result() != nullptr; }));
    EXPECT_EQ(result()->socket, client);
    EXPECT_EQ(result()->succeeded, 1);
    // The event carries the port that was asked for, so it can be matched to the connect call.
    EXPECT_EQ(result()->port, port);
}

TEST_F(NetworkBuiltins, ResolveGivesDottedTextOrNothing) {
    EXPECT_EQ(builtin_call::text("network_resolve", {str("localhost")}), "127.0.0.1");
    EXPECT_EQ(builtin_call::text("network_resolve", {str("127.0.0.1")}), "127.0.0.1");
    // Names under .invalid are reserved never to resolve, so this does not depend on the machine's
    // name servers. Failure is an empty string.
    EXPECT_EQ(builtin_call::text("network_resolve", {str("no-such-host.invalid")}), "");
}

TEST_F(NetworkBuiltins, DestroyIgnoresSlotsOutsideTheTable) {
    const int32_t udp = udpSocket();
    // The values cover one below the table, one just past its end and one far beyond. They are
    // ignored without an error and must not touch the socket that is open.
    for (double slot : {-1.0, 1024.0, 1e9}) EXPECT_FALSE(net("network_destroy", {num(slot)}).error);
    EXPECT_EQ(slotsInUse(), 1);
    net("network_destroy", {num(udp)});
    EXPECT_EQ(slotsInUse(), 0);
}

TEST_F(NetworkBuiltins, DatagramsFramedRawAndReliable) {
    const int32_t from = udpSocket();
    const int32_t to = udpSocket();
    const int port = localPortOf(to);
    const int32_t hello = bufferOf("hello");
    // The size 99 is cut to the 5 bytes of the buffer, and the 12-byte header makes 17. The raw
    // send on the next line adds no header and returns the 4 bytes asked for.
    EXPECT_EQ(net("network_send_datagram", {num(from), str("localhost"), num(port), num(hello), num(99)}).result, 17);
    EXPECT_EQ(net("network_send_datagram_raw", {num(from), str("localhost"), num(port), num(hello), num(4)}).result, 4);
    ASSERT_TRUE(pumpUntil([&] { return dataOf(to).size() == 2; }));
    // The receiver takes the header off the framed datagram and passes the raw one on as it came,
    // so both appear here as plain payload.
    EXPECT_EQ(dataOf(to), (std::vector<std::string>{"hello", "hell"}));

    // Reliable on both ends: the payload length comes back, and the receiver's
    // acknowledgement empties the sender's pending list.
    net("network_set_option", {num(2), num(from)});
    net("network_set_option", {num(2), num(to)});
    EXPECT_EQ(net("network_send_datagram", {num(from), str("127.0.0.1"), num(port), num(hello), num(5)}).result, 5);
    // The entry is still pending because nothing has been pumped since the send, so no
    // acknowledgement can have been handled yet.
    EXPECT_EQ(reliableDatagrams.pending.size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return dataOf(to).size() == 3 && reliableDatagrams.pending.empty(); }));
    EXPECT_EQ(dataOf(to).back(), "hello");
    // A plain datagram reaching a reliable socket fails its checksum; the
    // reliable one sent after it shows that it was looked at.
    net("network_send_datagram_raw", {num(from), str("127.0.0.1"), num(port), num(hello), num(5)});
    const int32_t after = bufferOf("after");
    net("network_send_datagram", {num(from), str("127.0.0.1"), num(port), num(after), num(5)});
    // The count goes from 3 to 4 although two datagrams were sent. Had the plain one been
    // delivered, either the count would pass 4 or the last text would be hello instead of after.
    ASSERT_TRUE(pumpUntil([&] { return dataOf(to).size() == 4; }));
    EXPECT_EQ(dataOf(to).back(), "after");
}

}  // namespace
