// Framed packets over loopback between a server and a client of the socket
// layer (updateNetwork in a loop, events with their maps and buffers, as a
// game gets them), beside a plain echo pair over non-blocking sockets and poll
// with the same framing, in the same run. Prints NAME PLAYFORM BASELINE RATIO
// (milliseconds, best of RUNS). A second argument runs only the case of that name.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "net/packet_framing.h"
#include "net/sockets.h"

namespace {

constexpr int kRoundTrips = 10000;
constexpr size_t kSmall = 64;
constexpr size_t kLarge = 1024 * 1024;
// The stream case moves kLarge * kLargeCount = 1048576 * 256 = 268435456 payload bytes. The
// product is a size_t because kLarge is one; packet headers are not counted in it.
constexpr int kLargeCount = 256;

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------- the socket layer

int32_t serverSlot = -1, clientSlot = -1;
// The event callback takes one int32_t, so it reports progress through these globals. Each case
// resets its own counter and sets echo after connecting and before its first send.
int roundTrips = 0;
size_t streamed = 0;
bool echo = true;
std::vector<uint8_t> smallPayload(kSmall, 0x42);

// Reads a numeric entry of the current async map through its real member, without checking its
// kind. The key is a temporary Value, released as soon as the lookup is done; a missing key gives
// -1.
double entry(const char* key) {
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = getMap(currentAsyncMapId)->find(k);
    k.release();
    return e ? e->value.real : -1;
}

void onEvent(int32_t) {
    if (entry("type") != int(NetworkEventType::Data)) return;
    const int32_t id = int32_t(entry("id"));
    const int32_t size = int32_t(entry("size"));
    Buffer* buffer = getBuffer(int32_t(entry("buffer_id")));
    if (!buffer) std::abort();
    // Data arriving at the client's slot is a finished echo. Another id is taken as the server's
    // end of the connection, which sends the bytes back or adds up their count, depending on echo.
    if (id == clientSlot) {
        ++roundTrips;
        // The caller sends the first packet and this line the other 9999, so no packet is left in
        // flight once the count reaches 10000.
        if (roundTrips < kRoundTrips) socketOfSlot(clientSlot)->sendFramed(smallPayload.data(), smallPayload.size());
    } else if (echo) {
        socketOfSlot(id)->sendFramed(buffer->data(), size_t(size));
    } else {
        streamed += size_t(size);
    }
}

// Starts from a clean slate by closing the sockets of the previous run. The client gets its port
// from the listening socket, so no fixed port number is needed; a failure at any checked step
// aborts, since there would be nothing to time.
void connectPair() {
    closeAllSockets();
    serverSlot = createServerInSlot(kTcpSocket, 0, 4, false);
    clientSlot = createSocketInSlot(kTcpSocket);
    if (serverSlot < 0 || clientSlot < 0) std::abort();
    const int port = socketSlots[serverSlot].server->listening->port;
    if (socketSlots[clientSlot].socket->connect("127.0.0.1", port) != 0) std::abort();
    // Turns the network loop before the caller starts its clock, which keeps the connection work
    // done in these turns out of the result.
    for (int k = 0; k < 100; ++k) updateNetwork();
}

double layerRoundTrips() {
    connectPair();
    echo = true;
    roundTrips = 0;
    const auto start = std::chrono::steady_clock::now();
    // One packet sets the ping-pong going. From here onEvent, run from within updateNetwork, sends
    // each answer and each next packet, so one packet is under way at a time.
    socketOfSlot(clientSlot)->sendFramed(smallPayload.data(), smallPayload.size());
    while (roundTrips < kRoundTrips) updateNetwork();
    return since(start);
}

double layerStream() {
    connectPair();
    echo = false;
    streamed = 0;
    std::vector<uint8_t> payload(kLarge, 0x17);
    NetSocket* client = socketOfSlot(clientSlot);
    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    // The end condition is bytes received, not packets queued, so the measured time covers
    // delivery of the last packet too.
    while (streamed < kLarge * kLargeCount) {
        // Holds back the next packet until less than 1 MiB waits unsent. The backlog thus stays
        // below about two packets instead of growing to all 256.
        if (sent < kLargeCount && client->sendBlock.size() - client->sendWaitingFrom < kLarge) {
            client->sendFramed(payload.data(), payload.size());
            ++sent;
        }
        updateNetwork();
    }
    return since(start);
}

// ---------------------------------------------------------------- the plain pair

struct PlainReader {
    // Bytes received but not yet handed out. A packet cut off by the end of a read stays here
    // until a later pump brings the rest.
    std::vector<uint8_t> held;
    // Reads what is waiting; calls packet for every whole framed packet.
    template <typename F>
    bool pump(int fd, F&& packet) {
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            // An empty socket, a closed peer and an error all end the reading here; whole packets
            // already held are still delivered below.
            if (n <= 0) break;
            held.insert(held.end(), chunk, chunk + n);
        }
        size_t at = 0;
        // With 64-byte payloads a packet takes 76 bytes. If 88 are held, the first packet is
        // delivered, the remaining 12 pass this test as a header, and the length check then stops
        // the loop, leaving them for the next pump.
        while (held.size() - at >= 12) {
            uint32_t length;
            // The length is the third header word, in host byte order as sendFramedPlain writes
            // it. It is copied out because the position in the buffer need not be aligned for a
            // uint32_t.
            std::memcpy(&length, held.data() + at + 8, 4);
            if (held.size() - at < 12 + length) break;
            // The pointer leads into held, so the callback must use or copy the bytes before it
            // returns.
            packet(held.data() + at + 12, length);
            at += 12 + length;
        }
        // Erasing once after the loop moves the leftover bytes a single time, however many packets
        // were delivered.
        held.erase(held.begin(), held.begin() + long(at));
        return true;
    }
};

void sendAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        // A non-blocking send may take part of the bytes, so the loop advances by what was
        // accepted. When nothing was, it waits up to 10 ms for room and tries again. MSG_NOSIGNAL
        // suppresses SIGPIPE on a closed connection.
        const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes += n;
            length -= size_t(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

void sendFramedPlain(int fd, const uint8_t* bytes, size_t length) {
    const uint32_t header[3] = {kPacketMagic, 12, uint32_t(length)};
    const auto* headerBytes = reinterpret_cast<const uint8_t*>(header);
    // Header and payload are joined so that they leave in one send; with TCP_NODELAY set, two
    // sends could go out as two segments.
    std::vector<uint8_t> out;
    out.reserve(12 + length);
    out.insert(out.end(), headerBytes, headerBytes + 12);
    out.insert(out.end(), bytes, bytes + length);
    sendAll(fd, out.data(), out.size());
}

void plainPair(int* server, int* client) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 5);
    socklen_t length = sizeof a;
    // The address was bound with port 0, so the system chose a port. This call writes it into the
    // same struct, which connect then uses.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    *client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect before it accepts, because the kernel completes the handshake into
    // the listen queue.
    if (connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    *server = accept(listener, nullptr, nullptr);
    close(listener);
    const int one = 1;
    // Turns off Nagle's algorithm at both ends, so small packets are not held back for an
    // acknowledgement.
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double plainRoundTrips() {
    int server, client;
    plainPair(&server, &client);
    PlainReader serverReader, clientReader;
    int trips = 0;
    const auto start = std::chrono::steady_clock::now();
    sendFramedPlain(client, smallPayload.data(), smallPayload.size());
    pollfd fds[2] = {{server, POLLIN, 0}, {client, POLLIN, 0}};
    while (trips < kRoundTrips) {
        // A zero timeout makes poll return at once, so the loop spins rather than sleeps.
        poll(fds, 2, 0);
        if (fds[0].revents & POLLIN)
            serverReader.pump(server, [&](const uint8_t* b, size_t n) { sendFramedPlain(server, b, n); });
        if (fds[1].revents & POLLIN)
            clientReader.pump(client, [&](const uint8_t*, size_t) {
                if (++trips < kRoundTrips) sendFramedPlain(client, smallPayload.data(), smallPayload.size());
            });
    }
    close(server);
    close(client);
    return since(start);
}

double plainStream() {
    int server, client;
    plainPair(&server, &client);
    PlainReader reader;
    std::vector<uint8_t> payload(kLarge, 0x17);
    std::vector<uint8_t> pending;
    size_t pendingFrom = 0, received = 0;
    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (received < kLarge * kLargeCount) {
        // The same backlog limit as in layerStream, counted here from pendingFrom, the first byte
        // not yet sent.
        if (sent < kLargeCount && pending.size() - pendingFrom < kLarge) {
            const uint32_t header[3] = {kPacketMagic, 12, uint32_t(kLarge)};
            pending.insert(pending.end(), reinterpret_cast<const uint8_t*>(header),
                           reinterpret_cast<const uint8_t*>(header) + 12);
            pending.insert(pending.end(), payload.begin(), payload.end());
            ++sent;
        }
        if (pendingFrom < pending.size()) {
            // This thread is also the reader, so it must not wait for room: a 1 MiB packet can
            // exceed what the socket buffers hold, and they drain only when the code below runs.
            const ssize_t n = send(client, pending.data() + pendingFrom, pending.size() - pendingFrom,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) pendingFrom += size_t(n);
            if (pendingFrom == pending.size()) {
                pending.clear();
                pendingFrom = 0;
            }
        }
        pollfd p{server, POLLIN, 0};
        poll(&p, 1, 0);
        if (p.revents & POLLIN)
            reader.pump(server, [&](const uint8_t* b, size_t n) {
                std::vector<uint8_t> copy(b, b + n);  // as a game's buffer would hold it
                received += copy.size();
            });
    }
    close(server);
    close(client);
    return since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    // Must be set before a case runs, since the layer loops end on counts that onEvent keeps.
    asyncPhaseHooks.performOnInstances = onEvent;
    struct Case {
        const char* name;
        double (*layer)();
        double (*plain)();
    };
    const Case cases[] = {{"round-trips-64b-x10000", layerRoundTrips, plainRoundTrips},
                          {"stream-256x1m", layerStream, plainStream}};
    std::printf("NAME PLAYFORM BASELINE RATIO\n");
    for (const Case& c : cases) {
        if (argc > 2 && std::strcmp(argv[2], c.name) != 0) continue;
        double best = 1e30, baseline = 1e30;
        // Layer and baseline alternate within each repeat, so slow spells of the machine tend to
        // touch both. The smallest time of each is kept, and a ratio above 1 means the layer took
        // longer.
        for (int r = 0; r < runs; ++r) {
            best = std::min(best, c.layer());
            baseline = std::min(baseline, c.plain());
        }
        std::printf("%s %.1f %.1f %.2f\n", c.name, best, baseline, best / baseline);
    }
    closeAllSockets();
    return 0;
}
