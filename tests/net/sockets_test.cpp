// Sockets, servers and framed packets over real loopback connections, with
// Python programs (tests/net/socket_peer.py) as the peers, and the reassembly
// of framed packets on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "net/packet_framing.h"
#include "net/sockets.h"
#include "tests/net/python_peer.h"
#include "tests/support/hex_text.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------- helpers

std::string framed(const std::string& payload) {
    // The header's length word counts the payload alone, not the twelve header bytes: framed("x")
    // is 13 bytes long and announces 1.
    std::string out(kPacketHeaderSize, '\0');
    PacketHeader{kPacketMagic, kPacketHeaderSize, uint32_t(payload.size())}.write(
        reinterpret_cast<uint8_t*>(out.data()));
    return out + payload;
}


// Builds a header from arbitrary words, which may be nonsense, and gives it as hex text because
// the peer program receives its bytes as a command-line argument.
std::string wordsHex(uint32_t a, uint32_t b, uint32_t c) {
    std::string out(12, '\0');
    writeWord(reinterpret_cast<uint8_t*>(out.data()), a);
    writeWord(reinterpret_cast<uint8_t*>(out.data()) + 4, b);
    writeWord(reinterpret_cast<uint8_t*>(out.data()) + 8, c);
    return hexText(out);
}

// A peer program started by a test and ended by its id.
class SocketPeer {
public:
    explicit SocketPeer(const std::vector<std::string>& words) {
        pid = spawnPythonPeer(std::string(PLAYFORM_SOURCE_DIR) + "/tests/net/socket_peer.py", words, input, output);
    }
    ~SocketPeer() {
        if (input >= 0) close(input);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
    }
    // Reads what the peer printed so far, without waiting.
    void collect() {
        pollfd p{output, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            char chunk[512];
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, size_t(n));
        }
    }
    // The next whole line, waiting while the network runs (giving up only on a hang).
    std::string line(bool pump = true) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < end) {
            collect();
            const size_t at = text.find('\n');
            if (at != std::string::npos) {
                std::string first = text.substr(0, at);
                text.erase(0, at + 1);
                return first;
            }
            // The network step has to run here, since some peers print their next line only after
            // the server has answered them. With pump off, connections and datagrams wait
            // untouched.
            if (pump) updateNetwork();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "(no line)";
    }
    // Lets the peer take its next step.
    void go() { ASSERT_EQ(write(input, "go\n", 3), 3); }
    // Runs no network step, as nothing has connected yet. Gives 0 when the first line is not of
    // the form "PORT 40123", and the tests assert a port above 0.
    int port() {
        const std::string first = line(false);
        return first.rfind("PORT ", 0) == 0 ? std::atoi(first.c_str() + 5) : 0;
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string text;
};

// One network event as a script saw it.
struct NetEvent {
    // The defaults stand for entries the event's map did not hold: a data event, for one, leaves
    // socket at -1.
    int type = 0, id = -1, socket = -1, port = 0, succeeded = -1, size = -1, bufferId = -1;
    std::string ip;
    std::string bytes;
};
std::vector<NetEvent> events;
// Stands in for a game script: called while the event's map and buffer still exist, so a test can
// change the map or close sockets from inside the event.
std::function<void(const NetEvent&)> duringEvent;

// The key is a string value that must be released again; the entry belongs to the map and is read
// after that. A missing entry and one of another kind both give the fallback, so a number
// overwritten with text is noticed.
double realEntry(ValueMap* map, const char* key, double fallback) {
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    k.release();
    return e && e->value.kind() == ValueKind::Real ? e->value.real : fallback;
}

std::string textEntry(ValueMap* map, const char* key) {
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    k.release();
    return e && e->value.kind() == ValueKind::String ? e->value.stringText() : "";
}

void recordEvent(int32_t subtype) {
    if (subtype != 68) return;
    ValueMap* map = getMap(currentAsyncMapId);
    ASSERT_NE(map, nullptr);
    NetEvent e;
    e.type = int(realEntry(map, "type", 0));
    e.id = int(realEntry(map, "id", -1));
    e.socket = int(realEntry(map, "socket", -1));
    e.port = int(realEntry(map, "port", 0));
    e.succeeded = int(realEntry(map, "succeeded", -1));
    e.size = int(realEntry(map, "size", -1));
    e.bufferId = int(realEntry(map, "buffer_id", -1));
    e.ip = textEntry(map, "ip");
    // Takes e.size bytes, not the buffer's own size, because an empty payload comes in a one-byte
    // buffer. The copy is needed since the buffer is gone after the event.
    if (Buffer* b = getBuffer(e.bufferId)) e.bytes.assign(reinterpret_cast<const char*>(b->data()), size_t(e.size));
    // Stored before the callback runs, so the record is complete even if the callback closes the
    // socket or the server behind the event.
    events.push_back(e);
    if (duringEvent) duringEvent(e);
}

// Runs the network step until done() holds; false when it did not within the
// time, by default one that only a hang reaches.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 300000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        updateNetwork();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void pumpFor(int milliseconds) {
    // A condition that never holds: the network simply runs for the whole time, so a test can show
    // that no further event follows the ones it awaited.
    pumpUntil([] { return false; }, milliseconds);
}

size_t countOf(int type) {
    size_t n = 0;
    for (const NetEvent& e : events) n += e.type == type;
    return n;
}

int slotsInUse() {
    int n = 0;
    for (const SocketSlot& s : socketSlots) n += s.inUse;
    return n;
}

// The directory stream opened here has a descriptor of its own and is counted too. It is there in
// each call, so it cancels out when two results are compared.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

int serverPort(int32_t slot) { return socketSlots[slot].server->listening->port; }

// In order: the greeting, the two words a client identifies itself with, and the two words the
// server acknowledges with. Tests pick them by index.
std::vector<std::string> handshakeWords() {
    return {kHandshakeGreeting, std::to_string(kIdentificationWord1), std::to_string(kIdentificationWord2),
            std::to_string(kAcknowledgementWord1), std::to_string(kAcknowledgementWord2)};
}

constexpr int kData = int(NetworkEventType::Data);
constexpr int kConnect = int(NetworkEventType::Connect);
constexpr int kDisconnect = int(NetworkEventType::Disconnect);
constexpr int kConnectResult = int(NetworkEventType::ConnectResult);

class Sockets : public ::testing::Test {
protected:
    void SetUp() override {
        clearSocketSlots();
        events.clear();
        duringEvent = nullptr;
        // Tests switch this flag on and do not put it back, so it is reset before each one.
        nonBlockingConnect = false;
        // No test here is about the time-out: one only a hang reaches.
        connectTimeoutMs = 300000;
        asyncPhaseHooks.performOnInstances = recordEvent;
    }
    void TearDown() override {
        closeAllSockets();
        asyncPhaseHooks.performOnInstances = nullptr;
        duringEvent = nullptr;
    }
    // A raw TCP server on a free port.
    int32_t rawServer(int32_t limit = 16) {
        // The last argument makes the server raw: a connection counts at once, without the
        // handshake that servers created with false go through.
        const int32_t slot = createServerInSlot(kTcpSocket, 0, limit, true);
        EXPECT_GE(slot, 0);
        return slot;
    }
};

// ---------------------------------------------------------------- reassembly

std::vector<std::string> reassemble(const std::string& stream, const std::vector<size_t>& cuts,
                                    bool* fault = nullptr) {
    // cuts are offsets from the start of the stream, in rising order. The end is added as the last
    // one, so {5} on a 30-byte stream feeds 5 bytes, then 25, and {} feeds it in one piece.
    PacketReassembler r;
    std::vector<std::string> packets;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t end : ends) {
        r.append(reinterpret_cast<const uint8_t*>(stream.data()) + from, end - from);
        from = end;
        const uint8_t* bytes;
        size_t length;
        // One piece may complete several packets, so next is asked until it says Wait. After a
        // fault nothing more is fed, and the packets already out are returned.
        for (;;) {
            const auto next = r.next(&bytes, &length);
            if (next == PacketReassembler::Next::Fault) {
                if (fault) *fault = true;
                return packets;
            }
            if (next == PacketReassembler::Next::Wait) break;
            packets.emplace_back(reinterpret_cast<const char*>(bytes), length);
        }
    }
    return packets;
}

TEST(PacketReassembly, AFramedPacketCutAnywhereComesOutOnceWhole) {
    const std::string packet = framed("split across reads");
    // The packet is 12 + 18 = 30 bytes, so the cuts run from 1 to 29 and fall inside the header,
    // right behind it and inside the payload.
    for (size_t cut = 1; cut < packet.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(reassemble(packet, {cut}), std::vector<std::string>{packet});
    }
    // One byte at a time.
    std::vector<size_t> everyByte;
    for (size_t k = 1; k < packet.size(); ++k) everyByte.push_back(k);
    EXPECT_EQ(reassemble(packet, everyByte), std::vector<std::string>{packet});
}

TEST(PacketReassembly, PacketsInOneReadComeOutInOrder) {
    const std::string a = framed("first"), empty = framed(""), b = framed("second");
    EXPECT_EQ(reassemble(a + empty + b, {}), (std::vector<std::string>{a, empty, b}));
    // A debugger packet is measured by its total.
    std::string debug(12, '\0');
    writeWord(reinterpret_cast<uint8_t*>(debug.data()), kDebuggerMagic);
    writeWord(reinterpret_cast<uint8_t*>(debug.data()) + 4, kDebuggerHeaderWord);
    // 16 = 12 header bytes + 4 payload bytes. A reader that took it for a payload length, as in
    // the other kind of packet, would swallow the first 12 bytes of what follows.
    writeWord(reinterpret_cast<uint8_t*>(debug.data()) + 8, 16);
    debug += "abcd";
    EXPECT_EQ(reassemble(debug + a, {5}), (std::vector<std::string>{debug, a}));
}

TEST(PacketReassembly, BytesThatStartNoHeaderComeOutAsEverythingHeld) {
    // No packet boundary can be found once the stream starts with something else, so the framed
    // packet at the end is not picked out but delivered with the rest.
    const std::string unframed = "twelve bytes and then some more" + framed("swallowed");
    EXPECT_EQ(reassemble(unframed, {}), std::vector<std::string>{unframed});
    // Short bytes that cannot begin a header are not held back.
    EXPECT_EQ(reassemble("hi", {}), std::vector<std::string>{"hi"});
    // Short bytes that may begin one wait.
    EXPECT_EQ(reassemble(framed("x").substr(0, 7), {}), std::vector<std::string>{});
}

TEST(PacketReassembly, HeadersAnnouncingTooMuchOrTooLittleAreFaults) {
    struct Case {
        uint32_t magic, word, length;
    };
    // A length of kLargestPacket - 11 plus the 12-byte header is one byte over the cap. 0xFFFFFFFF
    // + 12 would wrap to 11 in 32 bits and look small, so the check must not rely on such a sum.
    // The debugger length counts its own header, which makes 4 impossible and kLargestPacket + 1
    // one too many.
    for (const Case& c : {Case{kPacketMagic, 12, 0x7FFFFFFF}, Case{kPacketMagic, 12, 0xFFFFFFFF},
                          Case{kPacketMagic, 12, kLargestPacket - 11}, Case{kDebuggerMagic, 44, 4},
                          Case{kDebuggerMagic, 44, kLargestPacket + 1}}) {
        SCOPED_TRACE(c.length);
        std::string header(12, '\0');
        writeWord(reinterpret_cast<uint8_t*>(header.data()), c.magic);
        writeWord(reinterpret_cast<uint8_t*>(header.data()) + 4, c.word);
        writeWord(reinterpret_cast<uint8_t*>(header.data()) + 8, c.length);
        bool fault = false;
        EXPECT_TRUE(reassemble(header + "more", {}, &fault).empty());
        EXPECT_TRUE(fault);
    }
    // The largest packet itself is allowed (it waits for its bytes).
    bool fault = false;
    std::string header(12, '\0');
    // Exactly at the cap: kLargestPacket - 12 of payload and 12 of header. One byte more is the
    // fault case above.
    PacketHeader{kPacketMagic, 12, kLargestPacket - 12}.write(reinterpret_cast<uint8_t*>(header.data()));
    EXPECT_TRUE(reassemble(header, {}, &fault).empty());
    EXPECT_FALSE(fault);
}

// ---------------------------------------------------------------- TCP delivery

TEST_F(Sockets, AFramedPacketSentAByteAtATimeIsOneEventAfterTheLastByte) {
    const int32_t server = rawServer();
    SocketPeer peer({"trickle", std::to_string(serverPort(server))});
    ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 1; }));
    pumpFor(50);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kConnect);
    EXPECT_EQ(events[0].id, server);
    EXPECT_EQ(events[0].port, serverPort(server));
    EXPECT_EQ(events[0].ip, "127.0.0.1");
    // The connect event names the server in id and the new client's slot in socket; the data event
    // then names that client slot in id.
    EXPECT_EQ(events[1].id, events[0].socket);
    EXPECT_EQ(events[1].bytes, "one byte at a time");
    EXPECT_EQ(events[1].size, 18);
    // The buffer lived only during the event, and the map is not the script's any more.
    EXPECT_EQ(getBuffer(events[1].bufferId), nullptr);
    EXPECT_EQ(currentAsyncMapId, -1);
}

TEST_F(Sockets, PacketsInOneSendAreEventsInOrderAndUnframedBytesOnePacket) {
    const int32_t server = rawServer();
    {
        // The inner block ends the peer's life at its closing brace, which closes its connection
        // and produces the disconnect event awaited next.
        SocketPeer peer({"two", std::to_string(serverPort(server))});
        ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 3; }));
        EXPECT_EQ(events[1].bytes, "first");
        // An empty payload: size 0 (its buffer has one byte).
        EXPECT_EQ(events[2].size, 0);
        EXPECT_EQ(events[2].bytes, "");
        EXPECT_EQ(events[3].bytes, "second");
    }
    ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 1; }));
    events.clear();
    const std::string unframed = "not a header" + std::string("and more after it");
    SocketPeer peer({"send", std::to_string(serverPort(server)), hexText(unframed)});
    ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 1; }));
    pumpFor(50);
    EXPECT_EQ(countOf(kData), 1u);
    EXPECT_EQ(events.back().bytes, unframed);
}

TEST_F(Sockets, EachEventMapHoldsOnlyItsOwnEntriesWhateverAScriptLeftInIt) {
    const int32_t server = rawServer();
    std::vector<int> sizes;
    int dataEvents = 0;
    duringEvent = [&](const NetEvent& e) {
        ValueMap* map = getMap(currentAsyncMapId);
        sizes.push_back(map->size());
        if (e.type != kData || ++dataEvents != 1) return;
        // The script adds an entry and turns one of the event's numbers into text.
        mapPutText(currentAsyncMapId, "extra", "left by the script");
        Value key = Value::makeReal(0);
        key.initString("size");
        Value text = Value::makeReal(0);
        text.initString("not a number");
        // Leaves text under a key the next data event writes as a number. Had the old value
        // survived, realEntry would give its fallback -1 instead of the expected 0.
        map->set(key, text);
        key.release();
        text.release();
    };
    SocketPeer peer({"two", std::to_string(serverPort(server))});
    ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 3; }));
    ASSERT_EQ(events[0].type, kConnect);
    // A connect event's socket entry does not linger into the data events.
    EXPECT_EQ(events[1].socket, -1);
    EXPECT_EQ(events[1].size, 5);
    EXPECT_EQ(events[2].size, 0);
    EXPECT_EQ(events[3].size, 6);
    EXPECT_EQ(events[3].bytes, "second");
    EXPECT_EQ(events[3].port, serverPort(server));
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], 5);  // type, id, socket, port, ip
    // Six for data: type, id, port, ip, size and buffer_id. A leftover socket or extra entry would
    // make it seven.
    for (size_t k = 1; k < 4; ++k) EXPECT_EQ(sizes[k], 6) << "event " << k;
    Value key = Value::makeReal(0);
    key.initString("extra");
    EXPECT_FALSE(getMap(currentAsyncMapId == -1 ? networkEventMapId : currentAsyncMapId)->contains(key));
    key.release();
}

TEST_F(Sockets, AHeaderAnnouncingTooMuchClosesTheConnectionWithoutAllocating) {
    const int32_t server = rawServer();
    // ru_maxrss is a high-water mark that never falls, so memory filled and freed again in between
    // still shows. The announced lengths reach 4 GiB, the allowed growth is 64 MiB.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const std::string& header : {wordsHex(kPacketMagic, 12, 0x7FFFFFFF), wordsHex(kPacketMagic, 12, 0xFFFFFFFF),
                                      wordsHex(kPacketMagic, 12, kLargestPacket - 11),
                                      wordsHex(kDebuggerMagic, 44, 4)}) {
        SCOPED_TRACE(header);
        events.clear();
        SocketPeer peer({"send", std::to_string(serverPort(server)), header + "00112233"});
        ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 1; }));
        EXPECT_EQ(countOf(kData), 0u);
        EXPECT_EQ(slotsInUse(), 1);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}

TEST_F(Sockets, AFullServerRejectsAndAcceptsAgainAfterADisconnect) {
    const int32_t server = rawServer(2);
    SocketPeer peer({"limit", std::to_string(serverPort(server))});
    EXPECT_EQ(peer.line(), "third REJECT closed");
    EXPECT_EQ(peer.line(), "first closed");
    // The server must have noticed the first client's end before the peer goes on; otherwise the
    // fourth could still meet a full server and be rejected.
    ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 1; }));
    peer.go();
    EXPECT_EQ(peer.line(), "fourth connected");
    ASSERT_TRUE(pumpUntil([] { return countOf(kConnect) == 3; }));
    peer.go();
    EXPECT_EQ(peer.line(), "fourth accepted");
    EXPECT_EQ(countOf(kConnect), 3u);
    EXPECT_EQ(countOf(kDisconnect), 1u);
}

TEST_F(Sockets, TheServerHandshakeWithACorrectAndAWrongClient) {
    const int32_t server = createServerInSlot(kTcpSocket, 0, 16, false);
    ASSERT_GE(server, 0);
    std::vector<std::string> words = handshakeWords();
    {
        SocketPeer peer({"handshake", std::to_string(serverPort(server)), words[0], words[1], words[2]});
        EXPECT_EQ(peer.line(), "greeting ok");
        EXPECT_EQ(peer.line(), "ack (" + words[3] + ", " + words[4] + ", 12)");
        ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 1; }));
        EXPECT_EQ(events[0].type, kConnect);
        EXPECT_EQ(events[1].bytes, "after the handshake");
    }
    ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 1; }));
    events.clear();
    SocketPeer wrong({"handshake", std::to_string(serverPort(server)), words[0], "1", "2"});
    // The greeting goes out before the client has identified itself, so even the wrong one sees
    // it. Its words 1 and 2 then earn no acknowledgement, no event and no slot.
    EXPECT_EQ(wrong.line(), "greeting ok");
    EXPECT_EQ(wrong.line(), "ack none");
    pumpFor(50);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(slotsInUse(), 1);
}

TEST_F(Sockets, OurClientTakesDataSentRightBehindTheAcknowledgement) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking);
        events.clear();
        std::vector<std::string> words = {"server", "0"};
        for (const std::string& w : handshakeWords()) words.push_back(w);
        SocketPeer peer(words);
        const int port = peer.port();
        ASSERT_GT(port, 0);
        nonBlockingConnect = nonBlocking;
        const int32_t client = createSocketInSlot(kTcpSocket);
        // Returns 0 in both modes. In the non-blocking one that only means the attempt has begun;
        // how it ended comes later as a ConnectResult event, ahead of the data.
        ASSERT_EQ(socketSlots[client].socket->connect("localhost", port), 0);
        ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 1; }));
        if (nonBlocking) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].type, kConnectResult);
            EXPECT_EQ(events[0].succeeded, 1);
            EXPECT_EQ(events[0].port, port);
        }
        EXPECT_EQ(events.back().id, client);
        // These bytes may arrive in one read with the acknowledgement; whatever lies behind it has
        // to reach the packet reader and not be dropped with the handshake.
        EXPECT_EQ(events.back().bytes, "right behind the acknowledgement");
        closeSocketSlot(client);
    }
}

// A server that sends our client a packet just past the cap (its header
// included): the connection ends and the game gets one disconnect event for
// its socket, no data.
TEST_F(Sockets, OurClientEndsWithTheDisconnectEventWhenAPacketPassesTheCap) {
    std::vector<std::string> words = {"server", "0"};
    for (const std::string& w : handshakeWords()) words.push_back(w);
    words.push_back(wordsHex(kPacketMagic, 12, kLargestPacket - 11) + "00112233");
    SocketPeer peer(words);
    const int port = peer.port();
    ASSERT_GT(port, 0);
    const int32_t client = createSocketInSlot(kTcpSocket);
    ASSERT_EQ(socketSlots[client].socket->connect("127.0.0.1", port), 0);
    ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 1; }));
    pumpFor(50);
    EXPECT_EQ(countOf(kDisconnect), 1u);
    EXPECT_EQ(countOf(kData), 0u);
    EXPECT_EQ(events.back().id, client);
    // For our own client both entries name its slot, while a connect event at a server has two
    // different ones.
    EXPECT_EQ(events.back().socket, client);
    EXPECT_EQ(events.back().port, port);
    EXPECT_EQ(events.back().ip, "127.0.0.1");
    closeSocketSlot(client);
}

TEST_F(Sockets, TwoGamesFindEachOtherThroughTheHandshake) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking);
        events.clear();
        const int32_t server = createServerInSlot(kTcpSocket, 0, 16, false);
        nonBlockingConnect = nonBlocking;
        const int32_t client = createSocketInSlot(kTcpSocket);
        NetSocket* socket = socketSlots[client].socket;
        ASSERT_EQ(socket->connect("127.0.0.1", serverPort(server)), 0);
        // The server's connect event shows its side of the handshake done. The client's own result
        // is an event only in non-blocking mode, so it is awaited only there.
        ASSERT_TRUE(pumpUntil([&] { return countOf(kConnect) == 1 && (!nonBlocking || countOf(kConnectResult)); }));
        const std::string payload = "hello from the client";
        EXPECT_EQ(socket->sendFramed(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
                  long(payload.size() + 12));
        ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 1; }));
        // A reference into the events vector: the next event may move its contents, so data is not
        // used after the next pumpUntil.
        const NetEvent& data = events.back();
        EXPECT_EQ(data.bytes, payload);
        // The server answers on the accepted client's socket.
        NetSocket* accepted = socketOfSlot(data.id);
        ASSERT_NE(accepted, nullptr);
        accepted->sendFramed(reinterpret_cast<const uint8_t*>("back"), 4);
        ASSERT_TRUE(pumpUntil([&] { return countOf(kData) == 2; }));
        EXPECT_EQ(events.back().id, client);
        EXPECT_EQ(events.back().bytes, "back");
        closeSocketSlot(client);
        ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 1; }));
        closeSocketSlot(server);
        EXPECT_EQ(slotsInUse(), 0);
    }
}

// ---------------------------------------------------------------- datagrams

TEST_F(Sockets, DatagramsFromTwoSendersNameTheirSenders) {
    const int32_t server = createServerInSlot(kUdpSocket, 0, 16, false);
    ASSERT_GE(server, 0);
    SocketPeer peer({"udp", std::to_string(serverPort(server))});
    // line(false) keeps the network step still, so both port numbers are known before a datagram
    // is taken in. The number starts after seven characters.
    const int first = std::atoi(peer.line(false).c_str() + 7);
    const int second = std::atoi(peer.line(false).c_str() + 7);
    ASSERT_TRUE(pumpUntil([] { return countOf(kData) == 2; }));
    EXPECT_EQ(events[0].id, server);
    EXPECT_EQ(events[0].bytes, "from the first");
    EXPECT_EQ(events[0].port, first);
    EXPECT_EQ(events[1].bytes, "from the second");
    EXPECT_EQ(events[1].port, second);
    EXPECT_EQ(events[1].ip, "127.0.0.1");
}

TEST_F(Sockets, AFramedDatagramDeliversNoMoreThanItHolds) {
    const int32_t slot = createSocketInSlot(kUdpSocket);
    NetSocket* socket = socketSlots[slot].socket;
    struct Case {
        uint32_t announced;
        std::string payload, expected;
    };
    // What comes out is the smaller of the announced and the held length: 100 against 5 gives 5
    // bytes, 2 against 6 gives "lo", and 0xFFFFFFFF against 3 gives 3.
    for (const Case& c : {Case{100, "short", "short"}, Case{2, "longer", "lo"}, Case{0xFFFFFFFF, "abc", "abc"}}) {
        SCOPED_TRACE(c.announced);
        events.clear();
        std::string datagram(12, '\0');
        PacketHeader{kPacketMagic, 12, c.announced}.write(reinterpret_cast<uint8_t*>(datagram.data()));
        datagram += c.payload;
        socket->deliverData(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, c.expected);
    }
}

// ---------------------------------------------------------------- hostile peers and scripts

TEST_F(Sockets, APeerThatNeverReadsIsClosedAtTheCapWithoutBlocking) {
    const int32_t server = rawServer();
    SocketPeer peer({"silent", std::to_string(serverPort(server))});
    ASSERT_TRUE(pumpUntil([] { return countOf(kConnect) == 1; }));
    NetSocket* client = socketOfSlot(events[0].socket);
    const std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    size_t sent = 0;
    // Every send returns at once; what the peer does not take waits, up to the cap.
    while (sent < 32u * 1024 * 1024 && countOf(kDisconnect) == 0) {
        // A negative result means the connection has been given up. The 32 MiB bound, 512 chunks,
        // only ends the loop if the cap never acts, and the check on sent then fails.
        if (client->sendFramed(chunk.data(), chunk.size()) < 0) break;
        sent += chunk.size();
        updateNetwork();
    }
    pumpUntil([] { return countOf(kDisconnect) == 1; });
    EXPECT_EQ(countOf(kDisconnect), 1u);
    EXPECT_LT(sent, 32u * 1024 * 1024);
    EXPECT_EQ(slotsInUse(), 1);
}

TEST_F(Sockets, SendsThatGoOutInPiecesReachASlowPeerWholeAndInOrder) {
    const int32_t server = rawServer();
    // An odd size, so the pieces end inside headers as well as payloads.
    constexpr int kCount = 150;
    // With its header a packet is 7013 bytes, so the whole load is 150 * 7013 = 1,051,950 bytes,
    // far more than the small send buffer takes.
    constexpr size_t kSize = 7001;
    SocketPeer peer({"slow", std::to_string(serverPort(server)), std::to_string(kCount), std::to_string(kSize)});
    ASSERT_TRUE(pumpUntil([] { return countOf(kConnect) == 1; }));
    NetSocket* client = socketOfSlot(events[0].socket);
    // The small kernel buffer makes a send take only part of the bytes; what is left waits in the
    // socket's sendBlock.
    const int small = 4096;
    ASSERT_EQ(setsockopt(client->handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    for (int k = 0; k < kCount; ++k) {
        // Each payload repeats its own number, 0 to 149, which fits a byte, so a swapped or torn
        // packet can be told from a right one.
        const std::vector<uint8_t> payload(kSize, uint8_t(k));
        ASSERT_EQ(client->sendFramed(payload.data(), payload.size()), long(kPacketHeaderSize + kSize));
        updateNetwork();
    }
    EXPECT_GT(client->sendBlock.size(), client->sendWaitingFrom);  // some of it had to wait
    // The rest goes out from the network step while the peer reads.
    peer.go();
    // line() runs the network step while it waits, and that step is what sends the waiting bytes;
    // with line(false) the answer would not come.
    EXPECT_EQ(peer.line(), "whole " + std::to_string(kCount));
}

TEST_F(Sockets, AScriptDestroyingItsOwnSocketInsideAnEvent) {
    const int32_t server = rawServer();
    SocketPeer peer({"two", std::to_string(serverPort(server))});
    duringEvent = [](const NetEvent& e) {
        // Closes the socket while its own packets are being delivered. The peer sent three in one
        // go, and the two behind the first must not surface.
        if (e.type == kData) closeSocketSlot(e.id);
    };
    ASSERT_TRUE(pumpUntil([] { return countOf(kData) >= 1; }));
    pumpFor(50);
    // The rest of the packets went with the socket; the slot is free after the step.
    EXPECT_EQ(countOf(kData), 1u);
    EXPECT_FALSE(socketSlots[events[1].id].inUse);
    EXPECT_EQ(slotsInUse(), 1);

    // A server destroyed in its own connect event.
    events.clear();
    duringEvent = [](const NetEvent& e) {
        if (e.type == kConnect) closeSocketSlot(e.id);
    };
    SocketPeer another({"two", std::to_string(serverPort(server))});
    ASSERT_TRUE(pumpUntil([] { return countOf(kConnect) == 1; }));
    pumpFor(50);
    EXPECT_FALSE(socketSlots[server].inUse);
    // Its client keeps its slot as a plain socket.
    EXPECT_TRUE(socketSlots[events[0].socket].inUse);
    // The mark has to go with the server, since the client's slot outlives it and has no server
    // left to report to.
    EXPECT_FALSE(socketSlots[events[0].socket].acceptedClient);
}

TEST_F(Sockets, TenThousandConnectionsLeaveNoSlotOrDescriptorBehind) {
    // One step may accept many connections before it sees any of them end.
    const int32_t server = rawServer(kDefaultClientLimit);
    // Taken once the server listens, so its own descriptor is part of the base.
    const int descriptors = openDescriptors();
    duringEvent = [](const NetEvent& e) {
        if (e.type == kConnect) socketOfSlot(e.socket)->sendFramed(reinterpret_cast<const uint8_t*>("hi"), 2);
    };
    SocketPeer peer({"churn", std::to_string(serverPort(server)), "10000"});
    // Waits for the disconnects, the last thing to happen to each connection, for up to ten
    // minutes; on failure the number of connects is printed to show how far it got.
    ASSERT_TRUE(pumpUntil([] { return countOf(kDisconnect) == 10000; }, 600000)) << countOf(kConnect);
    EXPECT_EQ(countOf(kConnect), 10000u);
    EXPECT_EQ(slotsInUse(), 1);
    // The count has to come back to zero, or a long-running server would slowly fill up and reject
    // newcomers.
    EXPECT_EQ(socketSlots[server].server->clientCount, 0);
    // The peer's two pipes are the only new descriptors.
    EXPECT_EQ(openDescriptors(), descriptors + 2);
}

}  // namespace
