#pragma once
// Reliable mode of UDP sockets: data datagrams carry a checksum and a sequence
// number, stay pending until the receiver acknowledges them and are resent
// after an interval; the receiver drops damaged datagrams and duplicates and
// acknowledges what arrived in batches. Everything runs on the main thread.
//
// Header, little-endian: checksum (CRC-32 of every byte from offset 4 to the
// end), kind, three zero bytes, then for data and acknowledgements the
// sequence number. An acknowledgement lists 32-bit sequence numbers after its
// 12-byte header.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

constexpr size_t kReliableChecksumSize = 4;
constexpr size_t kReliablePlainHeaderSize = 8;
constexpr size_t kReliableHeaderSize = 12;
constexpr uint8_t kReliablePlain = 0;
constexpr uint8_t kReliableData = 1;
constexpr uint8_t kReliableAcknowledgement = 2;

// Received sequence numbers a peer remembers; at most one less wait for acknowledgement.
constexpr int kAckRingSize = 255;
constexpr int kAckRingPending = kAckRingSize - 1;
// Peers created from outside datagrams, per socket; the one heard from least recently goes.
constexpr size_t kPeersPerSocket = 1024;

// Intervals in milliseconds.
constexpr int32_t kDefaultAckIntervalMs = 20;
constexpr int32_t kDefaultResendIntervalMs = 200;
constexpr int32_t kLongestReliableIntervalMs = 10000;

// A data datagram sent and not yet acknowledged; oldest first in the list.
struct PendingDatagram {
    uint32_t sequence = 0;
    std::string datagram;  // the whole datagram, header included
    std::string host;
    uint32_t address = 0;  // resolved once, at the first send
    int32_t port = 0;
    int32_t slot = -1;
    int64_t sentAt = 0;  // microseconds
};

// A sender of data datagrams, by host text, port and receiving slot.
struct DatagramPeer {
    std::string host;
    uint32_t address = 0;
    int32_t port = 0;
    int32_t slot = -1;
    // Received sequence numbers; tail .. head (modulo the size) await acknowledgement.
    uint32_t ring[kAckRingSize] = {};
    int tail = 0;
    int head = 0;
    // Entries written so far (up to the ring's size): only those count as received.
    int written = 0;
    int64_t lastAckAt = 0;
    int64_t lastHeardAt = 0;

    int pendingCount() const { return (head - tail + kAckRingSize) % kAckRingSize; }
};

struct ReliableDatagramState {
    // Never 0: it starts at 1 and skips 0 when it wraps.
    uint32_t nextSequence = 1;
    std::list<PendingDatagram> pending;
    std::list<DatagramPeer> peers;
    int32_t ackIntervalMs = kDefaultAckIntervalMs;
    int32_t resendIntervalMs = kDefaultResendIntervalMs;
};
extern ReliableDatagramState reliableDatagrams;

// CRC-32 of the bytes from offset 4 to the end (0 for shorter datagrams).
uint32_t reliableChecksum(const uint8_t* datagram, size_t length);

// Sends the bytes as one data datagram from the slot's socket and keeps it
// pending: the payload length, -4 when the send reported 12 bytes or fewer, or
// the send's negative code (-1 for a host that cannot be resolved: nothing is kept).
long sendReliableDatagram(int32_t slot, const char* host, int32_t port, const uint8_t* bytes, size_t length);
// A plain (kind 0) datagram with its checksum, sent once: the payload length or a negative code.
long sendPlainReliableDatagram(int32_t slot, const char* host, int32_t port, const uint8_t* bytes, size_t length);

// Checks a received datagram: where its payload starts (its length in
// *payloadLength), or null when nothing is to be delivered.
const uint8_t* parseReliableDatagram(int32_t slot, const uint8_t* datagram, size_t length, const char* host,
                                     int32_t port, size_t* payloadLength);
// Notes a received data sequence number for acknowledgement; false for a
// duplicate (which is acknowledged again all the same).
bool recordReceivedSequence(int32_t slot, const char* host, int32_t port, uint32_t sequence);
// Sends the acknowledgements a peer owes, if any.
void flushPeerAcks(DatagramPeer& peer);
// Removes the pending datagram of that number sent from the slot to that
// address and port (only the receiver may acknowledge); true when there was one.
bool acknowledgePendingDatagram(uint32_t sequence, int32_t slot, uint32_t address, int32_t port);
// The timers of each step: acknowledgements due, resends due.
void serviceReliableDatagrams();
// Drops the pending datagrams and peers of a slot that closed.
void forgetReliableSlot(int32_t slot);
// Sets "ack_interval" or "resend_interval" from a whole number of milliseconds
// in text, 0 to the longest interval; false (nothing changed) otherwise.
bool setReliableDatagramOption(const char* key, const char* value);
// Back to the start state: no pending datagrams, no peers, default intervals.
void resetReliableDatagrams();

// Fills the socket layer's hooks for reliable sockets.
void installReliableDatagrams();
