// Received datagrams of the reliable mode, without sockets: the input is cut
// into datagrams from a few senders, each in a heap block of exactly its
// length, and handed to the parser; a control byte per datagram may seal it
// with a right checksum so the kinds behind the check are reached. A payload
// never lies outside its datagram, no peer owes more than its ring holds, and
// no input crashes or reads past a datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/debug_output.h"
#include "net/packet_framing.h"
#include "net/reliable_datagrams.h"
#include "net/sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    consoleEchoOff = true;
    resetReliableDatagrams();
    // Three data datagrams wait for acknowledgement (the slot has no socket, so nothing goes out).
    for (int k = 0; k < 3; ++k) sendReliableDatagram(1, "127.0.0.1", 7000, reinterpret_cast<const uint8_t*>("p"), 1);
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t control = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        auto datagram = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
        if (length > 0) std::memcpy(datagram.get(), data + at, length);
        at += length;
        if ((control & 1) && length >= 4) writeWord(datagram.get(), reliableChecksum(datagram.get(), length));
        const int32_t slot = (control >> 1) & 1;
        const int32_t port = 7000 + ((control >> 2) & 3);
        size_t payloadLength = 0;
        const uint8_t* payload = parseReliableDatagram(slot, datagram.get(), length, "127.0.0.1", port, &payloadLength);
        if (payload && (payload < datagram.get() || payload + payloadLength != datagram.get() + length))
            __builtin_trap();
        if (control & 0x80) serviceReliableDatagrams();
    }
    for (const DatagramPeer& p : reliableDatagrams.peers)
        if (p.pendingCount() >= kAckRingPending || p.written > kAckRingSize) __builtin_trap();
    if (reliableDatagrams.pending.size() > 3) __builtin_trap();
    resetReliableDatagrams();
    return 0;
}
