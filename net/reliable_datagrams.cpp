/*
 * Makes datagrams reliable by numbering, checksumming, acknowledging and resending them.
 * sendReliableDatagram keeps a copy in the pending list until an acknowledgement with the same
 * sequence, slot, address and port removes it. Incoming bytes go through parseReliableDatagram,
 * which notes data sequences in a ring per sender, so that duplicates are dropped and
 * acknowledgements go out in batches. serviceReliableDatagrams has to be called regularly: it
 * flushes waiting acknowledgements and resends what has gone unanswered. The order of arrival is
 * not restored. All state lives in reliableDatagrams and is used without a lock, so calls must not
 * overlap.
 */
#include "net/reliable_datagrams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "base/debug_output.h"
#include "base/timing.h"
#include "net/packet_framing.h"
#include "net/sockets.h"
#include "platform/sockets.h"

ReliableDatagramState reliableDatagrams;

namespace {

// Numbering goes from UINT32_MAX back to 1, leaving out 0. Data and acknowledgements draw from the
// same counter, so a gap between data sequences does not mean a loss.
uint32_t takeSequence() {
    const uint32_t sequence = reliableDatagrams.nextSequence;
    reliableDatagrams.nextSequence = sequence == UINT32_MAX ? 1 : sequence + 1;
    return sequence;
}

// Writes the header of a datagram whose bytes are all in place, checksum last.
void sealDatagram(std::string& datagram, uint8_t kind, uint32_t sequence) {
    // The checksum fills the first bytes and covers all that follow, so kind, sequence and payload
    // must be final before it is computed. A plain datagram has no sequence, and its bytes from 8
    // on are left alone.
    auto* bytes = reinterpret_cast<uint8_t*>(datagram.data());
    bytes[4] = kind;
    bytes[5] = bytes[6] = bytes[7] = 0;
    if (kind != kReliablePlain) writeWord(bytes + 8, sequence);
    writeWord(bytes, reliableChecksum(bytes, datagram.size()));
}

// One datagram from the slot's socket (or its server's listening socket): the
// bytes sent, -2 when the send fails or the slot has no open socket, -3 when short.
long sendFromSlot(int32_t slot, uint32_t address, int32_t port, const std::string& datagram) {
    const NetSocket* socket = socketOfSlot(slot);
    if (!socket || socketSlots[slot].closePending || socket->handle < 0) return -2;
    const long n = platform::sendDatagram(socket->handle, datagram.data(), datagram.size(), {address, uint16_t(port)});
    if (n < 0) return -2;
    if (size_t(n) < datagram.size()) return -3;
    return n;
}

DatagramPeer* findPeer(int32_t slot, const char* host, int32_t port) {
    for (DatagramPeer& p : reliableDatagrams.peers)
        if (p.slot == slot && p.port == port && p.host == host) return &p;
    return nullptr;
}

// A new peer at the end of the list; a socket that has heard from too many
// senders forgets the one heard from least recently.
DatagramPeer* addPeer(int32_t slot, const char* host, int32_t port, int64_t now) {
    size_t count = 0;
    auto oldest = reliableDatagrams.peers.end();
    for (auto p = reliableDatagrams.peers.begin(); p != reliableDatagrams.peers.end(); ++p) {
        if (p->slot != slot) continue;
        ++count;
        if (oldest == reliableDatagrams.peers.end() || p->lastHeardAt < oldest->lastHeardAt) oldest = p;
    }
    if (count >= kPeersPerSocket) reliableDatagrams.peers.erase(oldest);
    DatagramPeer& peer = reliableDatagrams.peers.emplace_back();
    peer.host = host;
    peer.port = port;
    peer.slot = slot;
    peer.lastAckAt = now;
    peer.lastHeardAt = now;
    if (!resolveHostAddress(host, &peer.address))
        debugOutputStream.print("Reliable datagrams: the sender %s cannot be answered\n", host);
    return &peer;
}

bool ringHolds(const DatagramPeer& peer, int from, int count, uint32_t sequence) {
    for (int k = 0; k < count; ++k)
        if (peer.ring[(from + k) % kAckRingSize] == sequence) return true;
    return false;
}

// The search starts as many entries before head as were written. With head 3 and 3 written it
// starts at 0; in a full ring it starts at head, the oldest entry. Adding the ring size keeps the
// difference from going negative.
bool peerHeardFromBefore(const DatagramPeer& peer, uint32_t sequence) {
    return ringHolds(peer, (peer.head - peer.written + kAckRingSize) % kAckRingSize, peer.written, sequence);
}

}  // namespace

uint32_t reliableChecksum(const uint8_t* datagram, size_t length) {
    if (length < kReliableChecksumSize) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* at = datagram + kReliableChecksumSize;
    size_t left = length - kReliableChecksumSize;
    while (left > 0) {
        // zlib takes the length as a uInt, so the data is fed in parts of at most 1 GiB. Passing
        // the running value on gives the same result as one call.
        const uInt part = left > 0x40000000u ? 0x40000000u : uInt(left);
        crc = crc32(crc, at, part);
        at += part;
        left -= part;
    }
    return uint32_t(crc);
}

long sendReliableDatagram(int32_t slot, const char* host, int32_t port, const uint8_t* bytes, size_t length) {
    uint32_t address = 0;
    if (!resolveHostAddress(host, &address)) return -1;
    PendingDatagram pending;
    pending.datagram.assign(kReliableHeaderSize, '\0');
    if (length > 0) pending.datagram.append(reinterpret_cast<const char*>(bytes), length);
    pending.sequence = takeSequence();
    sealDatagram(pending.datagram, kReliableData, pending.sequence);
    const long sent = sendFromSlot(slot, address, port, pending.datagram);
    pending.host = host;
    pending.address = address;
    pending.port = port;
    pending.slot = slot;
    pending.sentAt = getMicroseconds();
    // Kept even when the send failed: the service pass tries again, so a caller that reacts to a
    // negative result by sending anew may have the data delivered twice. Adding at the end keeps
    // the list ordered by sentAt, on which that pass relies.
    reliableDatagrams.pending.push_back(std::move(pending));
    if (sent < 0) return sent;
    if (sent <= long(kReliableHeaderSize)) return -4;
    return sent - long(kReliableHeaderSize);
}

// Nothing is numbered or kept here, so a lost plain datagram is not resent. The result counts
// payload bytes without the header.
long sendPlainReliableDatagram(int32_t slot, const char* host, int32_t port, const uint8_t* bytes, size_t length) {
    uint32_t address = 0;
    if (!resolveHostAddress(host, &address)) return -1;
    std::string datagram(kReliablePlainHeaderSize, '\0');
    if (length > 0) datagram.append(reinterpret_cast<const char*>(bytes), length);
    sealDatagram(datagram, kReliablePlain, 0);
    const long sent = sendFromSlot(slot, address, port, datagram);
    if (sent < 0) return sent;
    return sent - long(kReliablePlainHeaderSize);
}

// Null means there is nothing to deliver, which covers acknowledgements and duplicates as well as
// bad input. Otherwise the pointer leads into the caller's buffer, and an empty payload gives a
// non-null pointer with length 0.
const uint8_t* parseReliableDatagram(int32_t slot, const uint8_t* datagram, size_t length, const char* host,
                                     int32_t port, size_t* payloadLength) {
    *payloadLength = 0;
    if (length < kReliableChecksumSize + 1) {
        debugOutputStream.print("Reliable datagrams: %zu bytes from %s:%d are shorter than a header\n", length,
                                host, int(port));
        return nullptr;
    }
    if (readWord(datagram) != reliableChecksum(datagram, length)) {
        debugOutputStream.print("Reliable datagrams: a damaged datagram from %s:%d (checksum)\n", host, int(port));
        return nullptr;
    }
    const uint8_t kind = datagram[4];
    const size_t header = kind == kReliablePlain ? kReliablePlainHeaderSize : kReliableHeaderSize;
    if (kind > kReliableAcknowledgement) {
        debugOutputStream.print("Reliable datagrams: unknown kind %d from %s:%d\n", int(kind), host, int(port));
        return nullptr;
    }
    if (length < header) {
        debugOutputStream.print("Reliable datagrams: %zu bytes of kind %d from %s:%d are shorter than its header\n",
                                length, int(kind), host, int(port));
        return nullptr;
    }
    if (kind == kReliablePlain) {
        *payloadLength = length - header;
        return datagram + header;
    }
    const uint32_t sequence = readWord(datagram + 8);
    if (kind == kReliableData) {
        if (!recordReceivedSequence(slot, host, port, sequence)) return nullptr;
        *payloadLength = length - header;
        return datagram + header;
    }
    // An acknowledgement: a whole number of words, each a data datagram that arrived.
    if ((length - header) % 4 != 0) {
        debugOutputStream.print("Reliable datagrams: an acknowledgement of %zu bytes from %s:%d is not whole words\n",
                                length, host, int(port));
        return nullptr;
    }
    uint32_t from = 0;
    // Pending datagrams are matched by address, since the host name used for sending can differ
    // from the text that names the sender here.
    if (!resolveHostAddress(host, &from)) return nullptr;
    for (size_t at = header; at < length; at += 4) acknowledgePendingDatagram(readWord(datagram + at), slot, from, port);
    return nullptr;
}

// True means new data. Ring entries from tail to head still await acknowledgement, and older ones
// serve to recognise duplicates. A duplicate that was already acknowledged is entered again, so
// that the next acknowledgement names it once more.
bool recordReceivedSequence(int32_t slot, const char* host, int32_t port, uint32_t sequence) {
    const int64_t now = getMicroseconds();
    DatagramPeer* peer = findPeer(slot, host, port);
    bool duplicate = false;
    if (peer) {
        peer->lastHeardAt = now;
        if (peerHeardFromBefore(*peer, sequence)) {
            debugOutputStream.print("Reliable datagrams: %u from %s:%d is a duplicate\n", unsigned(sequence), host,
                                    int(port));
            // Its acknowledgement may have been lost: it is acknowledged again,
            // unless it already waits for that.
            if (ringHolds(*peer, peer->tail, peer->pendingCount(), sequence)) return false;
            duplicate = true;
        }
    } else {
        peer = addPeer(slot, host, port, now);
    }
    peer->ring[peer->head] = sequence;
    peer->head = (peer->head + 1) % kAckRingSize;
    if (peer->written < kAckRingSize) ++peer->written;
    // Flushing moves tail up to head, so a burst does not make head run over entries still to be
    // acknowledged.
    if (peer->pendingCount() >= kAckRingPending) flushPeerAcks(*peer);
    return !duplicate;
}

void flushPeerAcks(DatagramPeer& peer) {
    const int count = peer.pendingCount();
    // lastAckAt is left alone, so after a quiet spell new data is acknowledged at the next service
    // pass instead of a full interval later.
    if (count == 0) return;
    std::string datagram(kReliableHeaderSize + 4 * size_t(count), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(datagram.data());
    for (int k = 0; k < count; ++k)
        writeWord(bytes + kReliableHeaderSize + 4 * size_t(k), peer.ring[(peer.tail + k) % kAckRingSize]);
    // Acknowledgements are numbered but never kept, recorded or acknowledged:
    // a lost one is made good by the resend of the data it answered.
    sealDatagram(datagram, kReliableAcknowledgement, takeSequence());
    if (peer.address != 0 && sendFromSlot(peer.slot, peer.address, peer.port, datagram) < 0)
        debugOutputStream.print("Reliable datagrams: an acknowledgement to %s:%d did not go out\n",
                                peer.host.c_str(), int(peer.port));
    // The entries stay in the ring for recognising duplicates. tail moves even if the send failed,
    // because unanswered data is resent and then entered again.
    peer.tail = peer.head;
    peer.lastAckAt = getMicroseconds();
}

bool acknowledgePendingDatagram(uint32_t sequence, int32_t slot, uint32_t address, int32_t port) {
    for (auto p = reliableDatagrams.pending.begin(); p != reliableDatagrams.pending.end(); ++p) {
        if (p->sequence != sequence || p->slot != slot || p->address != address || p->port != port) continue;
        reliableDatagrams.pending.erase(p);
        return true;
    }
    return false;
}

void serviceReliableDatagrams() {
    const int64_t now = getMicroseconds();
    const int64_t ackInterval = int64_t(reliableDatagrams.ackIntervalMs) * 1000;
    for (DatagramPeer& peer : reliableDatagrams.peers)
        if (now - peer.lastAckAt > ackInterval) flushPeerAcks(peer);
    const int64_t resendInterval = int64_t(reliableDatagrams.resendIntervalMs) * 1000;
    // The list is ordered by sentAt, so the loop can stop at the first datagram that is young
    // enough. With an interval of 200 ms and ages of 450, 300 and 100 ms, the first two are resent
    // and end up behind the third.
    std::list<PendingDatagram>& pending = reliableDatagrams.pending;
    // Each datagram is looked at once: a resent one moves behind the rest with a new stamp.
    for (size_t left = pending.size(); left > 0 && now - pending.front().sentAt > resendInterval; --left) {
        PendingDatagram& oldest = pending.front();
        sendFromSlot(oldest.slot, oldest.address, oldest.port, oldest.datagram);
        oldest.sentAt = now;
        pending.splice(pending.end(), pending, pending.begin());
    }
}

// Without this, a later socket in the same slot would take over the old one's resends and
// duplicate history.
void forgetReliableSlot(int32_t slot) {
    reliableDatagrams.pending.remove_if([slot](const PendingDatagram& p) { return p.slot == slot; });
    reliableDatagrams.peers.remove_if([slot](const DatagramPeer& p) { return p.slot == slot; });
}

bool setReliableDatagramOption(const char* key, const char* value) {
    if (!key || !value || !*value) return false;
    int32_t* target = std::strcmp(key, "ack_interval") == 0      ? &reliableDatagrams.ackIntervalMs
                      : std::strcmp(key, "resend_interval") == 0 ? &reliableDatagrams.resendIntervalMs
                                                                 : nullptr;
    if (!target) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    // The end test refuses text such as 250ms. errno was cleared before because strtol sets it on
    // error without resetting it, and it refuses numbers too large for a long. A refused value
    // leaves the interval as it was.
    if (errno != 0 || *end != '\0' || number < 0 || number > kLongestReliableIntervalMs) return false;
    *target = int32_t(number);
    return true;
}

void resetReliableDatagrams() {
    reliableDatagrams.pending.clear();
    reliableDatagrams.peers.clear();
    reliableDatagrams.nextSequence = 1;
    reliableDatagrams.ackIntervalMs = kDefaultAckIntervalMs;
    reliableDatagrams.resendIntervalMs = kDefaultResendIntervalMs;
}

void installReliableDatagrams() {
    // The sender is taken from the socket's addressText and port, so the receiving code has to set
    // both before it calls this.
    reliableDatagramHooks.parse = [](NetSocket* socket, const uint8_t* bytes, size_t length, const uint8_t** payload,
                                     size_t* payloadLength) {
        *payload = parseReliableDatagram(socket->slotId, bytes, length, socket->addressText.c_str(), socket->port,
                                         payloadLength);
        return *payload != nullptr;
    };
    reliableDatagramHooks.service = serviceReliableDatagrams;
    reliableDatagramHooks.slotClosed = forgetReliableSlot;
}
