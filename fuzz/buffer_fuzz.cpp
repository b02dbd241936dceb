// libFuzzer target over the typed buffers: the input's bytes pick a kind, a
// size and an alignment, then drive a run of typed writes, reads, peeks,
// pokes, seeks, resizes, byte-stream access and range copies. After every
// step the used size stays within the size. The raw bytes also go through
// the base64 decoder and the buffer-header check.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "io/base64.h"
#include "io/buffer.h"
#include "vm/runtime_error.h"

namespace {

// Turns the raw input into operation choices and operands. The cursor moves forward and stops at
// end, so the same input gives the same run of steps.
struct Input {
    const uint8_t* at;
    const uint8_t* end;
    bool more() const { return at < end; }
    // Past the end this gives 0 and leaves the cursor alone, so a step that starts on the last
    // byte still finishes, with zero operands.
    uint8_t byte() { return at < end ? *at++ : 0; }
    // The cast through int16_t makes half the range negative: 0xFFFF becomes -1, which gives
    // offsets before the start as well as past the end.
    int32_t i16() { return int16_t(uint16_t(byte() | (byte() << 8))); }
    int64_t i64() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(byte()) << (8 * i);
        return int64_t(bits);
    }
    // The low two bits of a byte pick the kind of number. A 16-bit 1 becomes 1, 4294967296 (beyond
    // 32 bits) or about 0.143; the last kind takes eight bytes as they are, so NaN and infinities
    // turn up too.
    double real() {
        switch (byte() & 3) {
            case 0: return i16();
            case 1: return i16() * 65536.0 * 65536.0;
            case 2: return i16() / 7.0;
            default: {
                uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits |= uint64_t(byte()) << (8 * i);
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
        }
    }
};

// Aborts rather than asserts, so the test also holds in builds where assert is compiled out.
void check(const Buffer& b) {
    if (b.used < 0 || b.used > b.size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    quietEvaluation = true;  // argument errors only mark themselves
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Four base64 characters carry three bytes, and the 4 extra keep the array non-empty: 10
    // characters give 7 + 4 = 11 bytes, which is the limit passed to the decoder.
    std::vector<uint8_t> decoded(size * 3 / 4 + 4);
    decodeBase64(text.c_str(), int32_t(decoded.size()), decoded.data(), true);
    BufferFileHeader header;
    decodeBufferHeaderText(text.c_str(), header);
    parseBufferFileHeader(data, size, header);

    Input in{data, data + size};
    const int32_t kind = in.byte() % 5;
    // Zero, 3 and 600 are in the list beside the powers of two, so rounding by masks alone would
    // show up.
    static const int32_t alignments[] = {0, 1, 2, 3, 4, 8, 16, 600, 1024};
    const int32_t alignment = alignments[in.byte() % 9];
    // The second byte adds one high bit, so sizes run from 0 to 511.
    const int32_t bufferSize = in.byte() | ((in.byte() & 1) << 8);
    Buffer* b = kind == 3 ? new ByteBuffer() : new Buffer();
    b->initAllocated(bufferSize, BufferKind(kind), alignment);
    check(*b);
    // The cap bounds the time a long input can take.
    for (int steps = 0; in.more() && steps < 256; ++steps) {
        const uint8_t op = in.byte() % 12;
        const BufferType type = BufferType(in.byte() % 15);
        Value v = Value::makeReal(0);
        switch (op) {
            case 0: case 1: {
                if (in.byte() & 1) {
                    std::string s;
                    // Setting the low bit means no character is zero, so the string keeps its
                    // chosen length of 0 to 15.
                    for (int n = in.byte() % 16; n > 0; --n) s.push_back(char(in.byte() | 1));
                    v.setRaw(ValueKind::Undefined);
                    v.initString(s.c_str());
                } else {
                    v = (in.byte() & 1) ? Value::makeInt64(in.i64()) : Value::makeReal(in.real());
                }
                if (op == 0) b->write(type, v);
                else b->poke(in.i16(), type, v);
                break;
            }
            case 2: b->read(type, v); break;
            case 3: b->peek(in.i16(), type, v); break;
            case 4: b->seek(BufferSeekBase(in.byte() % 4), in.i16()); break;
            // The mask keeps sizes in 0 to 4095, even for negative numbers: -1 becomes 4095.
            case 5: b->resize(in.i16() & 0xFFF); break;
            case 6: {
                const int32_t n = in.byte();
                std::vector<uint8_t> bytes(size_t(n), 0x5A);
                b->writeBytes(bytes.data(), 1, n);
                break;
            }
            case 7: {
                // Up to 765 bytes are asked for, more than the largest starting size, so reads can
                // run past the data. The spare byte keeps the pointer valid when n is 0.
                const int32_t n = in.byte() * 3;
                std::vector<uint8_t> bytes(size_t(n) + 1);
                b->readBytes(bytes.data(), 1, n);
                break;
            }
            case 8: {
                const int32_t length = in.byte() % 64;
                std::vector<uint8_t> source(size_t(length) + 1, 0xA5);
                const uint8_t flags = in.byte();
                Buffer::copyFromMemory(b, source.data(), length, in.i16(), in.i16() % 2048, in.i16() % 4096,
                                       flags & 1, flags & 2, flags & 4);
                break;
            }
            case 9: {
                // The returned string belongs to the caller and goes back through the tracking
                // allocator.
                char* s = b->readString();
                freeTracked(s);
                b->writeString((in.byte() & 1) ? nullptr : "text");
                break;
            }
            case 10: {
                uint8_t* block = nullptr;
                int32_t length = 0;
                // The block is ours to free only when the call succeeds.
                if (b->extractBytes(&block, &length, in.i16(), in.i16())) freeTracked(block);
                b->writeMemoryAt("abcdef", 6, in.byte() % 8, in.i16() % 64, in.i16() % 1024);
                break;
            }
            default: {
                uint8_t block[16] = {};
                const uint8_t flags = in.byte();
                // The stated size is 0 to 16, never more than the array holds, while the offsets
                // may be negative or far outside either block.
                copyMemoryWrapped(block, int32_t(in.byte() % 17), "0123456789", 10, in.i16(), in.i16() % 256,
                                  in.i16(), flags & 1, flags & 2);
                break;
            }
        }
        // Runs after every operation, so a string held in v is given back before the next step.
        v.release();
        check(*b);
    }
    delete b;
    // The process serves many inputs, so a pending error must not carry over into the next one.
    ScriptErrorState.pending = 0;
    return 0;
}
