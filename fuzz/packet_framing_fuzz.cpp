// Bytes from a peer, without sockets: a stream cut at points taken from the
// input goes through the reassembly alone and through a server's handling of
// one client (identification first, then framed, debugger and unframed
// packets); the same bytes cut into datagrams go through datagram delivery.
// Any input gives packets no larger than the limit, never a crash or an over-read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/sockets.h"
#include "platform/sockets.h"

namespace {

// Cut points: each byte of the prefix is the length of the next piece (0: one byte).
std::vector<size_t> pieces(const uint8_t* cuts, size_t cutCount, size_t total) {
    std::vector<size_t> lengths;
    size_t used = 0;
    for (size_t k = 0; used < total; ++k) {
        size_t n = k < cutCount ? (cuts[k] == 0 ? 1 : cuts[k]) : total - used;
        if (n > total - used) n = total - used;
        lengths.push_back(n);
        used += n;
    }
    return lengths;
}

void checkEvent(int32_t subtype) {
    if (subtype != 68) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cutCount = data[0] % 32;
    if (size < 1 + cutCount) return 0;
    const uint8_t* cuts = data + 1;
    const uint8_t* bytes = data + 1 + cutCount;
    const size_t length = size - 1 - cutCount;
    const std::vector<size_t> lengths = pieces(cuts, cutCount, length);

    // The reassembly alone.
    PacketReassembler reassembly;
    size_t at = 0, out = 0;
    bool fault = false;
    for (size_t piece : lengths) {
        reassembly.append(bytes + at, piece);
        at += piece;
        const uint8_t* packet;
        size_t packetLength;
        PacketReassembler::Next next;
        while ((next = reassembly.next(&packet, &packetLength)) == PacketReassembler::Next::Packet) {
            if (packetLength == 0 || packetLength > at) __builtin_trap();
            out += packetLength;
        }
        if (next == PacketReassembler::Next::Fault) {
            fault = true;
            break;
        }
    }
    if (!fault && out + reassembly.held() != length) __builtin_trap();

    // A server's client, framed (identification first) or raw, then datagrams.
    asyncPhaseHooks.performOnInstances = checkEvent;
    clearSocketSlots();
    for (const bool raw : {false, true}) {
        NetServer server;
        server.init(raw);
        server.slotId = allocateSocketSlot();
        const int32_t slot = allocateSocketSlot();
        NetSocket* client = new NetSocket();
        // A handle that takes no bytes: sends fail without closing the link.
        client->initAccepted(platform::createSocketHandle(false), kTcpSocket);
        client->state = raw ? kSocketStateConnected : kSocketStateIdentifying;
        client->slotId = slot;
        socketSlots[slot].socket = client;
        socketSlots[slot].acceptedClient = 1;
        server.clients.add(client);
        at = 0;
        for (size_t piece : lengths) {
            if (!server.clients.contains(client)) break;
            const bool sound = client->consumeStream(&server, bytes + at, piece);
            at += piece;
            if (!sound) break;
        }
        server.removeClient(client);
        closeAllSockets();
    }
    const int32_t udp = createSocketInSlot(kUdpSocket);
    at = 0;
    for (size_t piece : lengths) {
        socketSlots[udp].socket->deliverData(bytes + at, piece);
        at += piece;
    }
    closeAllSockets();
    asyncPhaseHooks.performOnInstances = nullptr;
    return 0;
}
