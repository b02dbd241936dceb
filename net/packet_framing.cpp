/*
 * Writes and recognises the little-endian headers and handshake messages of game links, and cuts a
 * byte stream back into packets. The reassembler keeps one block: append adds bytes at its end,
 * next hands out pointers into it and moves start past what it delivered, and the following append
 * erases that consumed front. After an append, next can be called repeatedly until it answers Wait
 * or Fault, with each packet used before more bytes are appended.
 */
#include "net/packet_framing.h"

#include <algorithm>
#include <cstring>

uint32_t readWord(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void writeWord(uint8_t* bytes, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(value >> (8 * k));
}

void PacketHeader::write(uint8_t* out) const {
    writeWord(out, magic);
    writeWord(out + 4, headerSize);
    writeWord(out + 8, payloadLength);
}

// The length test comes first so that short input is refused before either word is read.
bool PacketHeader::startsFramed(const uint8_t* bytes, size_t length) {
    return length >= kPacketHeaderSize && readWord(bytes) == kPacketMagic && readWord(bytes + 4) == kPacketHeaderSize;
}

void writeIdentification(uint8_t out[kIdentificationSize]) {
    writeWord(out, kIdentificationWord1);
    writeWord(out + 4, kIdentificationWord2);
    writeWord(out + 8, 16);
    writeWord(out + 12, 0);
}

void writeAcknowledgement(uint8_t out[kAcknowledgementSize]) {
    writeWord(out, kAcknowledgementWord1);
    writeWord(out + 4, kAcknowledgementWord2);
    writeWord(out + 8, 12);
}

// Twelve bytes are enough and longer input passes, whereas an acknowledgement must have its exact
// length.
bool isIdentification(const uint8_t* bytes, size_t length) {
    return length >= 12 && readWord(bytes) == kIdentificationWord1 && readWord(bytes + 4) == kIdentificationWord2 &&
           readWord(bytes + 8) == 16;
}

bool isAcknowledgement(const uint8_t* bytes, size_t length) {
    return length == kAcknowledgementSize && readWord(bytes) == kAcknowledgementWord1 &&
           readWord(bytes + 4) == kAcknowledgementWord2 && readWord(bytes + 8) == 12;
}

// Compares only what has arrived: with 5 bytes, the first word and one byte of the second. Zero
// bytes match.
bool couldBeIdentification(const uint8_t* bytes, size_t length) {
    uint8_t expected[kIdentificationSize];
    writeIdentification(expected);
    // The fourth word is not checked.
    return std::memcmp(bytes, expected, std::min<size_t>(length, 12)) == 0;
}

namespace {

// Whether fewer than 12 bytes could be the start of either header.
bool mayBeHeaderStart(const uint8_t* bytes, size_t length) {
    uint8_t framed[8], debugger[8];
    writeWord(framed, kPacketMagic);
    writeWord(framed + 4, kPacketHeaderSize);
    writeWord(debugger, kDebuggerMagic);
    writeWord(debugger + 4, kDebuggerHeaderWord);
    // Only the first two words are fixed. The third is a length, so a ninth to eleventh byte is
    // not compared.
    const size_t n = std::min<size_t>(length, 8);
    return std::memcmp(bytes, framed, n) == 0 || std::memcmp(bytes, debugger, n) == 0;
}

}  // namespace

void PacketReassembler::append(const uint8_t* bytes, size_t length) {
    // Erasing here rather than in next keeps a delivered packet's bytes in place until more input
    // arrives.
    if (start > 0) {
        block.erase(block.begin(), block.begin() + std::ptrdiff_t(start));
        start = 0;
    }
    block.insert(block.end(), bytes, bytes + length);
}

void PacketReassembler::discardFront(size_t count) { start += std::min(count, held()); }

void PacketReassembler::clear() {
    block.clear();
    start = 0;
}

PacketReassembler::Next PacketReassembler::next(const uint8_t** bytes, size_t* length) {
    const size_t available = held();
    if (available == 0) return Next::Wait;
    const uint8_t* front = heldBytes();
    size_t expected = 0;
    if (available < kPacketHeaderSize) {
        if (mayBeHeaderStart(front, available)) return Next::Wait;
    } else if (PacketHeader::startsFramed(front, available)) {
        const uint32_t payload = readWord(front + 8);
        // The limit is lowered instead of adding to payload, because a payload of 0xFFFFFFFF plus
        // 12 would wrap to 11 and pass.
        if (payload > kLargestPacket - kPacketHeaderSize) return Next::Fault;
        expected = kPacketHeaderSize + payload;
    } else if (readWord(front) == kDebuggerMagic && readWord(front + 4) == kDebuggerHeaderWord) {
        const uint32_t total = readWord(front + 8);
        // This length already includes the header. A total of 0 let through would leave expected
        // at 0 and be taken for unframed data.
        if (total < kPacketHeaderSize || total > kLargestPacket) return Next::Fault;
        expected = total;
    }
    if (expected == 0) expected = available;  // unframed: everything held
    // Waiting consumes nothing, so the header is read again next time: a payload of 100 needs 112
    // held bytes.
    if (available < expected) return Next::Wait;
    *bytes = front;
    *length = expected;
    start += expected;
    return Next::Packet;
}
