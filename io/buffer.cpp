/*
 * Implements byte buffers with typed values, raw blocks and text. A buffer owns or borrows one raw
 * block; dataBytes points at its data, position is the cursor, used marks how far data reaches,
 * and wrapOffset keeps alignment continuous when a Wrap buffer starts over. write and read round
 * the position, handle a fixed-size value that fits at once, and pass the rest to writeGeneral and
 * readGeneral, which deal with growth, laps and text. peek, poke and copyFromMemory work at given
 * offsets instead of the position. The last functions recognise a small file header in raw bytes,
 * a file or base64 text.
 */
#include "io/buffer.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "io/base64.h"
#include "vm/argument_readers.h"

namespace {

// The largest raw block: size plus alignment stays a positive 32-bit number.
constexpr int64_t kMaxRawBlock = INT32_MAX;

// m must be above 0. The result lies in 0 to m - 1 even for a negative a, where % alone would stay
// negative: -3 by 10 gives 7.
int64_t positiveModulo(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Needs a power of two, since the mask clears the low bits: 0x1003 with alignment 16 becomes
// 0x1010. It moves on by at most alignment - 1 bytes, which the extra room in the raw block
// covers.
uint8_t* alignedStart(uint8_t* raw, int32_t alignment) {
    const uintptr_t a = uintptr_t(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + a - 1) & ~(a - 1));
}

// A raw block of size + alignment bytes, or null; zero-filled unless the caller fills it.
uint8_t* newRawBlock(int32_t size, int32_t alignment, bool zeroed = true) {
    const size_t bytes = size_t(size) + size_t(alignment);
    auto* block = static_cast<uint8_t*>(allocateTracked(bytes));
    if (block && zeroed) std::memset(block, 0, bytes);
    return block;
}

// Little-endian stores and loads of n bytes: one move for 1, 2, 4 or 8 bytes
// on a little-endian machine, a byte loop otherwise.
inline void storeLittle(uint8_t* out, uint64_t v, int n) {
    if constexpr (std::endian::native == std::endian::little) {
        switch (n) {
            case 1: out[0] = uint8_t(v); return;
            case 2: { const uint16_t x = uint16_t(v); std::memcpy(out, &x, 2); return; }
            case 4: { const uint32_t x = uint32_t(v); std::memcpy(out, &x, 4); return; }
            case 8: std::memcpy(out, &v, 8); return;
            default: break;
        }
    }
    for (int i = 0; i < n; ++i) out[i] = uint8_t(v >> (8 * i));
}

inline uint64_t loadLittle(const uint8_t* in, int n) {
    if constexpr (std::endian::native == std::endian::little) {
        switch (n) {
            case 1: return in[0];
            case 2: { uint16_t x; std::memcpy(&x, in, 2); return x; }
            case 4: { uint32_t x; std::memcpy(&x, in, 4); return x; }
            case 8: { uint64_t x; std::memcpy(&x, in, 8); return x; }
            default: break;
        }
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(in[i]) << (8 * i);
    return v;
}

// Bytes of the fixed-size types by type code; 0 for String, Text and unknown codes.
constexpr int8_t kTypeSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};

// The bits of a fixed-size typed value (the low bytes stored little-endian)
// and their count; 0 for F16, String, Text and unknown codes. Typed writes and
// pokes differ only in the reader that U32 goes through.
inline int32_t encodeFixed(BufferType type, const Value& value, bool signedU32, uint64_t& bits) {
    const Value* v = &value;
    switch (type) {
        case BufferType::U8: case BufferType::S8: bits = uint8_t(getArgInt32(v, 0)); return 1;
        case BufferType::U16: case BufferType::S16: bits = uint16_t(getArgInt32(v, 0)); return 2;
        case BufferType::U32: bits = signedU32 ? uint32_t(getArgInt32(v, 0)) : getArgUInt32(v, 0); return 4;
        case BufferType::S32: bits = uint32_t(getArgInt32(v, 0)); return 4;
        case BufferType::F32: bits = std::bit_cast<uint32_t>(getArgFloat(v, 0)); return 4;
        case BufferType::F64: bits = std::bit_cast<uint64_t>(getArgDouble(v, 0)); return 8;
        case BufferType::Bool: bits = getArgBool(v, 0) ? 1 : 0; return 1;
        case BufferType::U64: bits = uint64_t(getArgInt64(v, 0)); return 8;
        default: return 0;
    }
}

// A typed value as bytes: the fixed-size types in bytes, a String (with its
// terminator) or Text value as its own text.
struct Encoded {
    uint8_t bytes[8];
    // Points into the object itself by default, so a copied Encoded would still refer to the bytes
    // of the original.
    const uint8_t* data = bytes;
    int64_t length = 0;
};

// 0, or -1 for F16, unknown codes and a String/Text value without text.
int32_t encodeValue(BufferType type, const Value& value, bool signedU32, Encoded& e) {
    uint64_t bits = 0;
    if (const int32_t n = encodeFixed(type, value, signedU32, bits)) {
        storeLittle(e.bytes, bits, n);
        e.length = n;
        return 0;
    }
    if (type != BufferType::String && type != BufferType::Text) return -1;
    const char* text = getArgString(&value, 0);
    if (!text) return -1;
    // The text is borrowed, not copied, so e must not be used after that text is gone.
    e.data = reinterpret_cast<const uint8_t*>(text);
    e.length = int64_t(std::strlen(text)) + (type == BufferType::String ? 1 : 0);
    return 0;
}

// The value of a fixed-size type's bytes; false (out untouched) for F16,
// String, Text and unknown codes.
inline bool decodeValue(BufferType type, const uint8_t* p, Value& out) {
    // Only the number field is set here, so out must already be a real; read and peek see to that
    // with setReal. U64 replaces the whole value to keep all 64 bits. The byte 255 comes out as
    // 255 for U8 and as -1 for S8.
    switch (type) {
        case BufferType::U8: case BufferType::Bool: out.real = p[0]; return true;
        case BufferType::S8: out.real = int8_t(p[0]); return true;
        case BufferType::U16: out.real = uint16_t(loadLittle(p, 2)); return true;
        case BufferType::S16: out.real = int16_t(loadLittle(p, 2)); return true;
        case BufferType::U32: out.real = uint32_t(loadLittle(p, 4)); return true;
        case BufferType::S32: out.real = int32_t(uint32_t(loadLittle(p, 4))); return true;
        case BufferType::F32: out.real = std::bit_cast<float>(uint32_t(loadLittle(p, 4))); return true;
        case BufferType::F64: out.real = std::bit_cast<double>(loadLittle(p, 8)); return true;
        case BufferType::U64: out = Value::makeInt64(int64_t(loadLittle(p, 8))); return true;
        default: return false;
    }
}

void setReal(Value& out, double d) {
    out.release();
    out = Value::makeReal(d);
}

// copyFromMemory's steps 1 to 3 and 5 between raw blocks: the clamped
// offsets and count and whether either side still wraps; false for -1.
struct RangeCopy {
    int64_t sourceOffset, count, destinationOffset;
    bool destinationWraps, sourceWraps;
};

// length must be above 0, which the callers check. A negative count means the whole length. A
// wrapping range that ends inside the source stops being one, which allows a single copy: with
// length 10, offset -3 becomes 7, so a count of 3 no longer wraps while a count of 5 does.
bool clampSource(RangeCopy& r, int32_t length) {
    if (r.count < 0) r.count = length;
    if (r.sourceWraps) {
        r.sourceOffset = positiveModulo(r.sourceOffset, length);
        if (r.sourceOffset + r.count <= length) r.sourceWraps = false;
    } else {
        r.sourceOffset = std::clamp<int64_t>(r.sourceOffset, 0, length - 1);
        r.count = std::min<int64_t>(r.count, length - r.sourceOffset);
    }
    return true;
}

// A destination that wraps keeps its full count, since copyPieces laps it; one that does not has
// its count cut at the end, and an offset at or past the end fails.
bool clampDestination(RangeCopy& r, int32_t size) {
    if (size <= 0) return false;
    if (r.destinationWraps) {
        r.destinationOffset = positiveModulo(r.destinationOffset, size);
    } else {
        if (r.destinationOffset < 0) r.destinationOffset = 0;
        if (r.destinationOffset >= size) return false;
        r.count = std::min<int64_t>(r.count, size - r.destinationOffset);
    }
    return true;
}

// Copies by the clamped range; the destination offset reached and the end of the last piece (-1: none).
int64_t copyPieces(uint8_t* destination, int32_t size, const uint8_t* source, int32_t length, RangeCopy r,
                   int64_t& lastEnd) {
    lastEnd = -1;
    int64_t d = r.destinationOffset, s = r.sourceOffset, remaining = r.count;
    if (remaining <= 0) return d;
    if (!r.destinationWraps && !r.sourceWraps) {
        std::memcpy(destination + d, source + s, size_t(remaining));
        lastEnd = d + remaining;
        return lastEnd;
    }
    if (r.destinationWraps && remaining > size) {
        // Everything before the last lap is overwritten by it: start there.
        const int64_t skip = remaining - size;
        // With size 4, offset 1 and count 10, 6 bytes are skipped and the copy starts at (1 + 6) %
        // 4 = 3; it also ends at 3, just as the full run would.
        d = (d + skip) % size;
        s = r.sourceWraps ? (s + skip) % length : s + skip;
        remaining = size;
    }
    while (remaining > 0) {
        // A piece ends at whichever comes first: the count, the end of the destination or the end
        // of the source. A side that does not wrap has room for the whole count, so no piece is
        // empty and the loop ends.
        const int64_t n = std::min({remaining, int64_t(size) - d, int64_t(length) - s});
        std::memmove(destination + d, source + s, size_t(n));
        lastEnd = d + n;
        remaining -= n;
        d += n;
        s += n;
        if (r.destinationWraps) d %= size;
        if (r.sourceWraps) s %= length;
    }
    return d;
}

}  // namespace

int32_t bufferTypeSize(BufferType type) {
    const auto code = uint32_t(type);
    return code < std::size(kTypeSizes) ? kTypeSizes[code] : 0;
}

// Gives the smallest power of two not below the request, kept within 1 to 1024: 5 gives 8, 0 gives
// 1 and 3000 gives 1024. The rounding masks depend on a power of two.
int32_t roundBufferAlignment(int32_t requested) {
    int32_t a = 1;
    while (a < requested && a < 1024) a <<= 1;
    return a;
}

// ---------------------------------------------------------------- construction

BufferBase::~BufferBase() {
    scratch.release();
    freeOwnedBlock();
}

// Frees through rawBlock, because dataBytes may lie a few bytes further on. Borrowed memory is
// only forgotten. dataBytes is left as it was, so a caller that goes on using the buffer must set
// it anew.
void BufferBase::freeOwnedBlock() {
    if (ownsMemory && rawBlock) freeTracked(rawBlock);
    rawBlock = nullptr;
}

void BufferBase::initEmpty() {
    // Must come before ownsMemory is set to 1 below; otherwise a borrowed block would be freed as
    // if it were owned.
    freeOwnedBlock();
    rawBlockSize = 0;
    dataBytes = nullptr;
    size = 0;
    alignment = 1;
    kind = BufferKind::Grow;
    position = used = wrapOffset = useCount = 0;
    scratch.clear();
    ownsMemory = 1;
}

// On failure the buffer is left empty, with the new kind and alignment but size 0. On success the
// whole zeroed block counts as used: 100 bytes at alignment 8 take a raw block of 108.
bool BufferBase::initAllocated(int32_t newSize, BufferKind newKind, int32_t requestedAlignment) {
    initEmpty();
    kind = newKind;
    alignment = roundBufferAlignment(requestedAlignment);
    if (newSize < 0) newSize = 0;
    if (int64_t(newSize) + alignment > kMaxRawBlock) return false;
    uint8_t* block = newRawBlock(newSize, alignment);
    if (!block) return false;
    rawBlock = block;
    rawBlockSize = newSize + alignment;
    dataBytes = alignedStart(block, alignment);
    size = used = newSize;
    return true;
}

// The memory is taken as it stands: dataBytes is not moved to an aligned address, and the
// alignment only governs positions. With owns set the memory is later given to freeTracked, so it
// must come from the matching allocator. Null memory or a size of 0 or less gives an empty buffer.
void BufferBase::initOverMemory(void* memory, int32_t newSize, BufferKind newKind, int32_t requestedAlignment,
                                bool owns) {
    initEmpty();
    alignment = roundBufferAlignment(requestedAlignment);
    rawBlock = static_cast<uint8_t*>(memory);
    rawBlockSize = newSize;
    dataBytes = static_cast<uint8_t*>(memory);
    size = used = memory && newSize > 0 ? newSize : 0;
    kind = newKind;
    ownsMemory = owns ? 1 : 0;
}

// ---------------------------------------------------------------- typed access

namespace {

// A Wrap buffer's rounded position past its end taken back into it, the wrap
// offset moved by the laps; apart so the rounding's common path stays small.
[[gnu::noinline]] int64_t lapPosition(Buffer& b, int64_t p) {
    // With size 10, alignment 4 and wrap offset 0, position 12 is one lap on: the result is 2 and
    // the wrap offset becomes 10 mod 4 = 2, so their sum is still a multiple of 4.
    const int64_t laps = p / b.size;
    b.wrapOffset = int32_t(positiveModulo(int64_t(b.wrapOffset) + laps * b.size, b.alignment));
    return p - laps * b.size;
}

// Rounds the position up to an alignment boundary of the current lap; a Wrap
// buffer then laps the position back into the buffer.
inline void roundPosition(Buffer& b) {
    // Alignment 1 keeps every position in place (the wrap offset stays 0).
    if (b.alignment == 1 && b.position >= 0 && (b.kind != BufferKind::Wrap || b.position < b.size)) return;
    const int64_t a = b.alignment;
    // Rounding counts the wrap offset in, then takes it out again: at alignment 4, position 5
    // moves to 8 with wrap offset 0, but to 6 with wrap offset 2. A negative position counts as 0.
    int64_t p = ((int64_t(std::max(b.position, 0)) + b.wrapOffset + a - 1) & ~(a - 1)) - b.wrapOffset;
    if (b.kind == BufferKind::Wrap && b.size > 0 && p >= b.size) p = lapPosition(b, p);
    b.position = int32_t(std::min<int64_t>(p, INT32_MAX));
}

}  // namespace

bool Buffer::growToFit(int64_t end) {
    // Doubling keeps the number of copies small over many small writes: 16 bytes that must hold 50
    // become 64. An empty buffer starts from 1, as doubling 0 would never end. The call fails when
    // the doubled size is too large, even if end alone would fit.
    int64_t grown = size > 0 ? size : 1;
    while (grown < end) grown *= 2;
    if (grown + alignment > kMaxRawBlock) return false;
    return resize(int32_t(grown));
}

void Buffer::writeWrapped(const uint8_t* bytes, int64_t length) {
    // Needs a position inside a buffer that is not empty, which write has checked: with the
    // position at size a piece would be 0 bytes long and the loop would not end.
    while (length > 0) {
        const int64_t n = std::min(length, int64_t(size) - position);
        std::memcpy(dataBytes + position, bytes, size_t(n));
        bytes += n;
        length -= n;
        position += int32_t(n);
        if (position == size) {
            position = 0;
            advanceAlignmentOffset();
        }
    }
}

void Buffer::readWrapped(uint8_t* bytes, int64_t length) {
    while (length > 0) {
        const int64_t n = std::min(length, int64_t(size) - position);
        std::memcpy(bytes, dataBytes + position, size_t(n));
        bytes += n;
        length -= n;
        position += int32_t(n);
        if (position == size) {
            position = 0;
            advanceAlignmentOffset();
        }
    }
}

int32_t Buffer::write(BufferType type, const Value& value) {
    // The rounded position stays even when the write is then refused. Only a Grow buffer may go on
    // from a position at or past the end; this also makes an empty buffer of another kind return
    // -2.
    roundPosition(*this);
    if (position >= size && kind != BufferKind::Grow) return -2;
    uint64_t bits = 0;
    const int32_t fixed = encodeFixed(type, value, false, bits);
    const int64_t end = int64_t(position) + fixed;
    if (fixed > 0 && (end < size || (end == size && kind != BufferKind::Wrap))) {
        // A fixed-size value that fits before the end (a Wrap buffer laps at it): stored in place.
        storeLittle(dataBytes + position, bits, fixed);
        position = int32_t(end);
        used = std::max(used, position);
        return 0;
    }
    return writeGeneral(type, value, fixed, bits);
}

int32_t Buffer::writeGeneral(BufferType type, const Value& value, int32_t fixed, uint64_t bits) {
    Encoded e;
    if (fixed > 0) {  // already converted by write: an argument of the wrong kind is reported once
        storeLittle(e.bytes, bits, fixed);
        e.length = fixed;
    } else if (encodeValue(type, value, false, e) != 0) {
        return -1;
    }
    const int64_t end = int64_t(position) + e.length;
    if (kind == BufferKind::Wrap) {
        writeWrapped(e.data, e.length);
    } else {
        // Checked before any byte is stored, so a refused write changes no data. A Grow buffer of
        // 8 bytes with a 4-byte value at position 6 needs 10 and doubles to 16.
        if (end > size && (kind != BufferKind::Grow || !growToFit(end))) return -2;
        // (Growth resets a position at the new size: only an empty text lands there.)
        if (e.length > 0) std::memcpy(dataBytes + position, e.data, size_t(e.length));
        position += int32_t(e.length);
    }
    used = std::min(std::max(used, position), size);
    return 0;
}

int32_t Buffer::read(BufferType type, Value& out) {
    // out is a real 0 before anything else, which decodeValue relies on and which remains if the
    // type cannot be decoded.
    setReal(out, 0);
    roundPosition(*this);
    const int32_t length = bufferTypeSize(type);
    const int64_t end = int64_t(position) + length;
    if (length > 0 && (end < size || (end == size && kind != BufferKind::Wrap))) {
        // A fixed-size value that ends before the end (a Wrap buffer laps at it): read in place.
        const uint8_t* p = dataBytes + position;
        position = int32_t(end);
        return decodeValue(type, p, out) ? 0 : -1;
    }
    return readGeneral(type, out);
}

int32_t Buffer::readGeneral(BufferType type, Value& out) {
    if (position >= size) {
        out.real = BufferReadFailure;
        return -1;
    }
    const int32_t length = bufferTypeSize(type);
    const int64_t end = int64_t(position) + length;
    if (type == BufferType::String || type == BufferType::Text) {
        // The search for the zero stops at the used mark or the end of the buffer, so a text
        // without a terminator ends there.
        const int32_t limit = std::min(used, size);
        int32_t textLength = 0;
        if (position < limit) {
            const uint8_t* start = dataBytes + position;
            const void* zero = std::memchr(start, 0, size_t(limit - position));
            textLength = zero ? int32_t(static_cast<const uint8_t*>(zero) - start) : limit - position;
        }
        std::string text(reinterpret_cast<const char*>(dataBytes + position), size_t(textLength));
        out.initString(text.c_str());
        // One byte more than the text is passed, for its terminator: reading abc at position 0
        // moves the position to 4. The extra byte is counted even when no zero was found.
        position += textLength + 1;
        return 0;
    }
    if (end > size && kind != BufferKind::Wrap) {
        out.real = BufferReadFailure;
        return -1;
    }
    uint8_t bytes[8];
    const uint8_t* p = bytes;
    if (kind == BufferKind::Wrap) {
        readWrapped(bytes, length);
    } else {
        p = dataBytes + position;
        position += length;
    }
    return decodeValue(type, p, out) ? 0 : -1;
}

void Buffer::peek(int32_t offset, BufferType type, Value& out) {
    setReal(out, 0);
    if (offset < 0) return;
    const int32_t length = bufferTypeSize(type);
    uint8_t bytes[8];
    if (kind == BufferKind::Wrap) {
        if (size <= 0) return;
        // Wraps byte by byte, so a value may straddle the end: with size 10, a 4-byte value at
        // offset 18 takes bytes 8, 9, 0 and 1.
        int64_t at = offset % size;
        for (int32_t i = 0; i < length; ++i) {
            bytes[i] = dataBytes[at];
            if (++at == size) at = 0;
        }
        decodeValue(type, bytes, out);
        return;
    }
    // The value must lie wholly inside: with size 10 the last place for 4 bytes is offset 6.
    // Otherwise out stays 0.
    if (int64_t(offset) > int64_t(size) - length) return;
    decodeValue(type, dataBytes + offset, out);
}

// Does not grow the buffer and reports nothing: outside a Wrap buffer, a value that does not fit
// is dropped whole, even when the kind is Grow. Texts are accepted too, String with its
// terminator.
void Buffer::poke(int32_t offset, BufferType type, const Value& value) {
    if (offset < 0) return;
    Encoded e;
    if (encodeValue(type, value, true, e) != 0) return;
    int64_t at = offset;
    if (kind == BufferKind::Wrap) {
        if (size <= 0) return;
        at %= size;
        int64_t k = at;
        for (int64_t i = 0; i < e.length; ++i) {
            dataBytes[k] = e.data[i];
            if (++k == size) k = 0;
        }
    } else {
        if (at > int64_t(size) - e.length) return;
        std::memcpy(dataBytes + at, e.data, size_t(e.length));
    }
    // A poke that wrapped counts as reaching the end: 4 bytes at 8 in a buffer of 10 give 12, cut
    // to 10.
    used = int32_t(std::min<int64_t>(std::max<int64_t>(used, at + e.length), size));
}

int32_t Buffer::seek(BufferSeekBase base, int32_t offset) {
    switch (base) {
        case BufferSeekBase::Start:
            // No upper limit applies, so the position may lie past the end; the next write then
            // enlarges a Grow buffer to reach it, while a Wrap buffer laps the position back.
            position = std::max(0, offset);
            wrapOffset = 0;
            break;
        case BufferSeekBase::Relative: {
            int64_t p = int64_t(position) + offset;
            if (kind == BufferKind::Wrap && size > 0) {
                // Each lap back or forward moves the wrap offset by the size.
                const int64_t laps = p < 0 ? -((-p + size - 1) / size) : p / size;
                p -= laps * size;
                wrapOffset = int32_t(positiveModulo(int64_t(wrapOffset) + laps * size, alignment));
            }
            position = int32_t(std::clamp<int64_t>(p, 0, INT32_MAX));
            break;
        }
        case BufferSeekBase::End:
            // Counts back from size, not from used: an offset of 3 in 10 bytes gives 7, and one
            // beyond the size gives 0.
            position = size - std::min(size, std::max(0, offset));
            wrapOffset = 0;
            break;
        default:
            break;
    }
    return position;
}

void Buffer::unwindAlignmentOffset() {
    // Undoes one advanceAlignmentOffset: with size 10 and alignment 4, an offset of 2 goes back to
    // 0. Adding alignment first keeps the dividend from going negative.
    wrapOffset = (wrapOffset + alignment - size % alignment) % alignment;
}

void Buffer::advanceAlignmentOffset() {
    wrapOffset = int32_t((int64_t(wrapOffset) + size) % alignment);
}

bool Buffer::resize(int32_t newSize) {
    if (newSize < 0) newSize = 0;
    if (int64_t(newSize) + alignment > kMaxRawBlock) return false;
    uint8_t* block = newRawBlock(newSize, alignment, false);
    // Nothing has changed up to here, so a failed resize leaves the old contents and size intact.
    if (!block) return false;
    uint8_t* newData = alignedStart(block, alignment);
    // The kept prefix is copied and only the rest cleared: growth touches each new byte once.
    const int32_t kept = dataBytes && size > 0 ? std::min(size, newSize) : 0;
    if (kept > 0) std::memcpy(newData, dataBytes, size_t(kept));
    std::memset(newData + kept, 0, size_t(newSize - kept));
    // Released only after the copy, and before ownsMemory becomes 1: borrowed memory is left to
    // its owner while the buffer goes on with its own block.
    freeOwnedBlock();
    rawBlock = block;
    rawBlockSize = newSize + alignment;
    dataBytes = newData;
    ownsMemory = 1;
    size = newSize;
    if (position >= newSize) {
        position = 0;
        wrapOffset = 0;
    }
    used = std::min(std::max(position, used), newSize);
    return true;
}

// ---------------------------------------------------------------- untyped access

int32_t Buffer::writeBytes(const void* source, int32_t elementSize, int32_t count) {
    const int64_t total = int64_t(elementSize) * count;
    if (!source || total <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(source);
    int64_t written = 0;
    if (kind == BufferKind::Wrap) {
        if (size <= 0) return 0;
        int64_t p = positiveModulo(position, size);
        // Only the last lap of a longer run stays in the buffer.
        int64_t skip = total > size ? total - size : 0;
        // With size 10, position 3 and 25 bytes, 15 are skipped and the copy starts at 8: 2 bytes
        // go to the end, 8 to the start, and the position becomes 8. The result still counts all
        // 25.
        p = (p + skip) % size;
        for (int64_t left = total - skip; left > 0;) {
            const int64_t n = std::min(left, size - p);
            std::memcpy(dataBytes + p, bytes + skip, size_t(n));
            skip += n;
            left -= n;
            p = (p + n) % size;
        }
        position = int32_t(p);
        written = total;
    } else {
        const int64_t p = std::max(0, position);
        int64_t length = total;
        if (kind == BufferKind::Grow) {
            // Grows to the exact end, not by doubling as growToFit does. If p lies past the old
            // end, resize has filled the gap with zeros.
            if (p + length > size && (p + length + alignment > kMaxRawBlock || !resize(int32_t(p + length))))
                return 0;
        } else {
            if (size <= 0 || p >= size) return 0;
            length = std::min<int64_t>(length, size - p);
        }
        std::memcpy(dataBytes + p, bytes, size_t(length));
        position = int32_t(p + length);
        written = length;
    }
    used = std::min(std::max(used, position), size);
    return int32_t(std::min<int64_t>(written, INT32_MAX));
}

int32_t Buffer::readBytes(void* destination, int32_t elementSize, int32_t count) {
    const int64_t total = int64_t(elementSize) * count;
    if (!destination || total <= 0 || size <= 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (kind == BufferKind::Wrap) {
        int64_t p = positiveModulo(position, size);
        // A request longer than the buffer reads its bytes again, lap after lap, so destination
        // must hold the full total.
        for (int64_t done = 0; done < total;) {
            const int64_t n = std::min(total - done, size - p);
            std::memcpy(out + done, dataBytes + p, size_t(n));
            done += n;
            p = (p + n) % size;
        }
        position = int32_t(p);
        return int32_t(std::min<int64_t>(total, INT32_MAX));
    }
    const int64_t p = std::max(0, position);
    if (p >= size) return 0;
    const int64_t length = std::min<int64_t>(total, size - p);
    std::memcpy(out, dataBytes + p, size_t(length));
    position = int32_t(p + length);
    return int32_t(length);
}

// Returns the destination offset reached, or -1, and does not advance the buffer's position to it.
// With grow, the buffer is made large enough for the whole clamped source range instead of cutting
// the count.
int32_t Buffer::copyFromMemory(Buffer* buffer, const void* source, int32_t length, int32_t sourceOffset,
                               int32_t count, int32_t destinationOffset, bool grow, bool destinationWraps,
                               bool sourceWraps) {
    if (!buffer || !source || length <= 0) return -1;
    RangeCopy r{sourceOffset, count, destinationOffset, destinationWraps, sourceWraps};
    clampSource(r, length);
    if (!grow) {
        if (!clampDestination(r, buffer->size)) return -1;
    } else {
        if (r.destinationOffset < 0) r.destinationOffset = 0;
        const int64_t end = r.destinationOffset + r.count;
        if (end > buffer->size) {
            if (end + buffer->alignment > kMaxRawBlock || !buffer->resize(int32_t(end))) return -1;
        }
        // Only an empty range at offset 0 gets here with size 0; there may be no block at all, so
        // no copy is attempted.
        if (buffer->size <= 0) return int32_t(r.destinationOffset);
    }
    int64_t lastEnd;
    const int64_t reached =
        copyPieces(buffer->dataBytes, buffer->size, static_cast<const uint8_t*>(source), length, r, lastEnd);
    if (lastEnd >= 0) buffer->used = int32_t(std::min<int64_t>(std::max<int64_t>(buffer->used, lastEnd), buffer->size));
    return int32_t(reached);
}

int32_t copyMemoryWrapped(void* destination, int32_t destinationLength, const void* source, int32_t sourceLength,
                          int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool destinationWraps,
                          bool sourceWraps) {
    if (!destination || !source || sourceLength <= 0) return -1;
    RangeCopy r{sourceOffset, count, destinationOffset, destinationWraps, sourceWraps};
    clampSource(r, sourceLength);
    if (!clampDestination(r, destinationLength)) return -1;
    int64_t lastEnd;
    return int32_t(copyPieces(static_cast<uint8_t*>(destination), destinationLength,
                              static_cast<const uint8_t*>(source), sourceLength, r, lastEnd));
}

bool Buffer::writeMemoryAt(const void* source, int32_t length, int32_t sourceOffset, int32_t count,
                           int32_t destinationOffset) {
    // false is returned only for a null source. Below, a buffer of size 0 may grow whatever its
    // kind, since it would otherwise have no room for a single byte.
    if (!source) return false;
    copyFromMemory(this, source, length, sourceOffset, count, destinationOffset,
                   kind == BufferKind::Grow || size == 0, kind == BufferKind::Wrap, false);
    return true;
}

bool Buffer::extractBytes(uint8_t** block, int32_t* length, int32_t offset, int32_t count) const {
    *block = nullptr;
    *length = 0;
    if (size <= 0 || !dataBytes) return false;
    offset = std::clamp(offset, 0, size - 1);
    const int32_t remaining = size - offset;
    const int32_t n = count < 0 ? remaining : std::min(count, remaining);
    // At least 1 byte is asked for, so a count of 0 still succeeds with a block that is not null.
    // The caller owns the block and has to free it through the tracking allocator.
    auto* copy = static_cast<uint8_t*>(allocateTracked(size_t(n > 0 ? n : 1)));
    if (!copy) return false;
    if (n > 0) std::memcpy(copy, dataBytes + offset, size_t(n));
    *block = copy;
    *length = n;
    return true;
}

int32_t Buffer::writeString(const char* text) {
    static const char missing[] = "\x04";
    scratch.release();
    scratch.initString(text ? text : missing);
    const int32_t status = write(BufferType::String, scratch);
    scratch.clear();
    return status;
}

char* Buffer::readString() {
    scratch.clear();
    read(BufferType::String, scratch);
    // Copied before scratch is cleared, because the text belongs to scratch; the caller owns the
    // copy.
    char* copy = duplicateString(scratch.stringText());
    scratch.clear();
    return copy;
}

// ---------------------------------------------------------------- byte buffers

int32_t ByteBuffer::write(BufferType type, const Value& value) {
    // Takes U8 only: -4 tells of another type and -2 of a position outside the buffer. There is no
    // growth, rounding or lap, and a failed call changes neither the position nor the data.
    if (type != BufferType::U8) return -4;
    if (position < 0 || position >= size) return -2;
    dataBytes[position++] = uint8_t(getArgInt32(&value, 0));
    return 0;
}

int32_t ByteBuffer::read(BufferType type, Value& out) {
    setReal(out, 0);
    if (type != BufferType::U8) return -4;
    if (position < 0 || position >= size) return -2;
    out.real = dataBytes[position++];
    return 0;
}

void ByteBuffer::peek(int32_t offset, BufferType type, Value& out) {
    setReal(out, 0);
    if (type == BufferType::U8 && offset >= 0 && offset < size) out.real = dataBytes[offset];
}

void ByteBuffer::poke(int32_t offset, BufferType type, const Value& value) {
    if (type == BufferType::U8 && offset >= 0 && offset < size) dataBytes[offset] = uint8_t(getArgInt32(&value, 0));
}

// ---------------------------------------------------------------- file header

bool parseBufferFileHeader(const uint8_t* bytes, size_t length, BufferFileHeader& header) {
    if (!bytes || length < size_t(BufferFileHeaderSize)) return false;
    // Both words must match before header is touched, so it is unchanged on failure. The fields
    // lie at byte 0 (tag), 4 (version), 8 (64-bit value) and 16 (32-bit value), all little-endian.
    if (uint32_t(loadLittle(bytes, 4)) != BufferFileTag || uint32_t(loadLittle(bytes + 4, 4)) != BufferFileVersion)
        return false;
    header.tag = BufferFileTag;
    header.version = BufferFileVersion;
    header.value64 = int64_t(loadLittle(bytes + 8, 8));
    header.value32 = int32_t(uint32_t(loadLittle(bytes + 16, 4)));
    return true;
}

bool readBufferFileHeader(const char* path, BufferFileHeader& header) {
    if (!path) return false;
    const std::string_view name(path);
    // Ignores case in the name only, so the prefix has to be given in lower case. The uint8_t cast
    // is needed because tolower does not accept negative character values.
    auto startsWith = [&](std::string_view prefix) {
        if (name.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(uint8_t(name[i])) != prefix[i]) return false;
        return true;
    };
    if (startsWith("http://") || startsWith("https://")) return false;
    // A save file wins over a bundle file of the same name.
    std::optional<std::vector<uint8_t>> bytes = readSaveFile(name);
    if (!bytes) bytes = readBundleFile(name);
    return bytes && parseBufferFileHeader(bytes->data(), bytes->size(), header);
}

bool decodeBufferHeaderText(const char* text, BufferFileHeader& header) {
    if (!text) return false;
    const size_t length = std::strlen(text);
    if (length > size_t(INT32_MAX) / 3) return false;
    // The 4 extra bytes leave room for the one the decoder holds back: 28 characters, the text of
    // 20 bytes, give a block of 25, of which at most 24 are filled.
    std::vector<uint8_t> block(length * 3 / 4 + 4);
    const int32_t n = decodeBase64(text, int32_t(block.size()), block.data(), false);
    return parseBufferFileHeader(block.data(), size_t(n), header);
}
