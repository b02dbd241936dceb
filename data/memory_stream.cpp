/*
 * Implements a byte stream over one block, with a position shared by reading and writing. Writes
 * go through writeBytes, which makes room with growFor; reads go through readBytes, which stops at
 * the size. Growth at least doubles the block and the size with it, so after writing it is the
 * position, not the size, that marks the end of the written bytes. A stream either owns its block
 * or borrows part of another stream's, and a borrowed block must not be used once the lender frees
 * or moves it. The zlib functions pump data between two streams in chunks.
 */
#include "data/memory_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/tracking_allocator.h"

namespace {

// Inflating and deflating each hold two buffers of this size on the stack, 32 KiB together.
constexpr int kChunk = 0x4000;

void* trackedBlock(int64_t n) {
    return TrackingAllocator::allocateZeroed(size_t(n), "memory stream", __LINE__);
}

// Both factors are 32 bits wide, so the product can overflow only where size_t is that narrow too.
// Z_NULL makes zlib report a memory error.
voidpf zlibAllocate(voidpf, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
    return TrackingAllocator::allocate(size_t(items) * size, "zlib", __LINE__);
}

void zlibFree(voidpf, voidpf block) { TrackingAllocator::free(block); }

// Bytes that can be read at the position (0 when the position is outside the block).
int64_t available(int64_t size, int64_t position) {
    // The position may lie past the size, since setPosition and seek allow anything up to
    // kMaxSize.
    return (position < 0 || position >= size) ? 0 : size - position;
}

}  // namespace

void MemoryStream::initWithSize(int64_t n) {
    release();
    borrowed_ = false;
    position_ = 0;
    size_ = 0;
    block_ = nullptr;
    if (n > 0 && n <= kMaxSize) {
        block_ = static_cast<uint8_t*>(trackedBlock(n));
        // The size is set only once the block exists; a refused allocation or a size out of range
        // leaves an empty stream.
        if (block_) size_ = n;
    }
}

bool MemoryStream::setPosition(int64_t offset) {
    if (offset < 0 || offset > kMaxSize) return false;
    position_ = offset;
    return true;
}

// Works out the target first and stores it only when it is in range. With size 10, offset -4 from
// origin 2 gives position 6; offset -11 gives -1 and moves nothing.
int64_t MemoryStream::seek(int64_t offset, int origin) {
    int64_t target;
    switch (origin) {
        case 0: target = offset; break;
        case 1:
            if (__builtin_add_overflow(position_, offset, &target)) return -1;
            break;
        case 2:
            if (__builtin_add_overflow(size_, offset, &target)) return -1;
            break;
        default: return position_;
    }
    if (target < 0 || target > kMaxSize) return -1;
    position_ = target;
    return position_;
}

void MemoryStream::release() {
    // A borrowed block belongs to the lending stream, so it is only let go here.
    if (!borrowed_ && block_) TrackingAllocator::free(block_);
    block_ = nullptr;
    size_ = 0;
    borrowed_ = false;
}

// The copy is made before any member changes, so a refused allocation leaves the borrowed view as
// it was. The position is kept.
bool MemoryStream::detach() {
    if (!borrowed_) return true;
    uint8_t* owned = nullptr;
    if (size_ > 0) {
        owned = static_cast<uint8_t*>(trackedBlock(size_));
        if (!owned) return false;
        std::memcpy(owned, block_, size_t(size_));
    }
    block_ = owned;
    borrowed_ = false;
    return true;
}

void MemoryStream::destroy(MemoryStream* stream) { delete stream; }

// Makes the block reach at least position + n. With size 100 and position 100, 10 more bytes give
// a block of 200; with position 500 they give 510, because doubling would not reach that far.
bool MemoryStream::growFor(int64_t n) {
    // Written as a subtraction so that a huge n cannot overflow the sum.
    if (position_ < 0 || n < 0 || position_ > kMaxSize || n > kMaxSize - position_) return false;
    if (position_ <= size_ && size_ - position_ >= n) return true;
    // Both terms are at most 2 * kMaxSize here, so neither overflows.
    int64_t wanted = std::max<int64_t>(2 * size_, position_ + n);
    if (wanted > kMaxSize) return false;
    // A borrowed block is never reallocated: the stream takes an owned copy first.
    if (!detach()) return false;
    if (!growTracked(block_, size_t(wanted), "memory stream", __LINE__)) return false;
    // The whole new block counts as size, including the part not yet written.
    size_ = wanted;
    return true;
}

int64_t MemoryStream::reserve(int64_t n) {
    if (n <= 0) return 0;
    return growFor(n) ? n : 0;
}

int64_t MemoryStream::readBytes(void* destination, int64_t n) {
    int64_t count = std::min(n, available(size_, position_));
    if (!destination || count <= 0) return 0;
    std::memcpy(destination, block_ + position_, size_t(count));
    position_ += count;
    return count;
}

// Built from single bytes, so the host's byte order does not matter. A short read leaves the
// missing high bytes 0: with only 34 12 left, the result is 0x1234 and the position moves by 2.
int32_t MemoryStream::readInt32() {
    uint8_t b[4] = {};
    readBytes(b, 4);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int64_t MemoryStream::readInt64() {
    uint8_t b[8] = {};
    readBytes(b, 8);
    uint64_t v = 0;
    // Starts at the last byte, which is the most significant one.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return int64_t(v);
}

double MemoryStream::readReal() {
    uint64_t bits = uint64_t(readInt64());
    double d;
    // Copies the bit pattern; reading it through a cast pointer would break the aliasing rules.
    std::memcpy(&d, &bits, 8);
    return d;
}

// The length is unsigned, so a stored -1 asks for 4294967295 bytes and is cut to what is left.
// When the allocation fails, the result is null and the position stays just after the length.
int64_t MemoryStream::readString(char** out) {
    uint32_t length = uint32_t(readInt32());
    if (length == 0) {
        if (out) *out = nullptr;
        return 0;
    }
    int64_t take = std::min<int64_t>(length, available(size_, position_));
    auto* text = static_cast<char*>(TrackingAllocator::allocateZeroed(size_t(take) + 1, "stream text", __LINE__));
    int64_t got = text ? readBytes(text, take) : 0;
    // Without a receiver the text is still read, so the position moves past it, and is then freed.
    if (out)
        *out = text;
    else
        TrackingAllocator::free(text);
    return got;
}

char* MemoryStream::readNewString() {
    char* text = nullptr;
    readString(&text);
    return text;
}

MemoryStream* MemoryStream::readSubStream() {
    uint32_t n = uint32_t(readInt32());
    auto* sub = new MemoryStream();
    // The test is needed because assignRange takes 0 to mean the whole source.
    if (n > 0) copyRange(sub, this, n);
    // Copying leaves the position after the last byte, so it is set back for reading.
    sub->position_ = 0;
    return sub;
}

// Inflates through a borrowed view, so the compressed bytes are not copied. This stream moves past
// the block even when inflating fails. A length of 0 gives an empty view, which counts as
// truncated data and returns null. The caller owns the returned stream.
MemoryStream* MemoryStream::readCompressedSubStream() {
    uint32_t n = uint32_t(readInt32());
    MemoryStream compressed;
    if (n > 0) assignRange(&compressed, this, n, true);
    compressed.position_ = 0;  // the view is read from its start
    debugOutputStream.print("Compressed block of %u bytes\n", n);
    auto* result = new MemoryStream();
    int rc = inflateIntoStream(&compressed, result);
    if (rc != 0) {
        debugOutputStream.print("Compressed block could not be inflated (%d)\n", rc);
        delete result;
        return nullptr;
    }
    // The position is the inflated byte count here, so it must be printed before it is reset.
    debugOutputStream.print("Inflated to %lld bytes\n", static_cast<long long>(result->position_));
    result->position_ = 0;
    return result;
}

int64_t MemoryStream::skipBlock() {
    uint32_t n = uint32_t(readInt32());
    if (int64_t(n) > available(size_, position_)) {
        // A position already past the end is not pulled back.
        if (position_ < size_) position_ = size_;
        return -1;
    }
    position_ += n;
    return position_;
}

int64_t MemoryStream::writeBytes(const void* source, int64_t n) {
    if (n <= 0 || !source) return 0;
    // A source inside this stream's own block moves when the block grows: keep its offset.
    auto from = reinterpret_cast<uintptr_t>(source);
    auto start = reinterpret_cast<uintptr_t>(block_);
    bool inside = block_ && from >= start && from - start < uint64_t(size_);
    uint64_t sourceOffset = inside ? from - start : 0;
    // Checked before growing, since growth would enlarge the size and hide the overrun.
    if (inside && uint64_t(n) > uint64_t(size_) - sourceOffset) return 0;  // would read past the block
    if (!growFor(n)) return 0;
    if (inside) source = block_ + sourceOffset;
    // Source and target can overlap when both lie in this block, which memcpy does not allow.
    std::memmove(block_ + position_, source, size_t(n));
    position_ += n;
    return n;
}

void MemoryStream::writeInt32(int32_t value) {
    uint32_t v = uint32_t(value);
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    writeBytes(b, 4);
}

void MemoryStream::writeInt64(int64_t value) {
    uint64_t v = uint64_t(value);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    writeBytes(b, 8);
}

void MemoryStream::writeReal(double value) {
    int64_t bits;
    std::memcpy(&bits, &value, 8);
    writeInt64(bits);
}

// Stores the length and then the characters without a terminator, so "abc" takes 4 + 3 bytes. Null
// is stored as length 0.
void MemoryStream::writeString(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > size_t(kMaxSize)) n = 0;
    writeInt32(int32_t(n));
    writeBytes(text, int64_t(n));
}

// Compresses the other stream from its start to its size, wherever its position is, then puts that
// position back.
int64_t MemoryStream::writeCompressed(MemoryStream* other) {
    int64_t saved = other->position_;
    other->position_ = 0;
    MemoryStream compressed;
    deflateIntoStream(other, &compressed, Z_DEFAULT_COMPRESSION);
    // The position is the compressed length; the size may be larger because growth doubles the
    // block.
    writeInt32(int32_t(compressed.position_));
    writeBytes(compressed.block_, compressed.position_);
    other->position_ = saved;
    return saved;
}

// Takes n bytes from the source's position, or the whole source from its start when n is 0, and
// returns the count. Borrowing replaces the destination's block with a pointer into the source's,
// so the source must stay alive and must not grow while the view is used. Copying writes at the
// destination's own position. In both modes the source's position moves past the bytes taken.
int64_t MemoryStream::assignRange(MemoryStream* destination, MemoryStream* source, int64_t n, bool borrow) {
    if (!destination || !source || destination == source) return 0;
    if (borrow) {
        destination->release();
        destination->borrowed_ = true;
        int64_t from = n == 0 ? 0 : source->position_;
        int64_t count = n == 0 ? source->size_ : std::min(n, available(source->size_, source->position_));
        if (count <= 0) {
            destination->block_ = nullptr;
            destination->size_ = destination->position_ = 0;
            return 0;
        }
        destination->block_ = source->block_ + from;
        destination->size_ = count;
        // A view starts at its end, as after a copy, so a reader has to set the position to 0
        // first.
        destination->position_ = count;
        source->position_ = from + count;
        return count;
    }
    if (!destination->detach()) return 0;  // never write into a borrowed block
    int64_t placed;
    if (n == 0) {
        placed = destination->writeBytes(source->block_, source->size_);
        source->position_ = source->size_;
    } else {
        int64_t count = std::min(n, available(source->size_, source->position_));
        placed = count > 0 ? destination->writeBytes(source->block_ + source->position_, count) : 0;
        if (count > 0) source->position_ += count;
    }
    return placed;
}

int64_t MemoryStream::toHexText(char** out) const {
    if (position_ <= 0) {
        if (out) *out = nullptr;
        return position_;
    }
    // The position can lie past the block, so the count is capped at the size.
    int64_t count = std::min(position_, size_);
    auto* text = static_cast<char*>(TrackingAllocator::allocate(size_t(count) * 2 + 1, "hex text", __LINE__));
    if (!text) {
        if (out) *out = nullptr;
        return 0;
    }
    for (int64_t i = 0; i < count; ++i) {
        text[2 * i] = hexDigitOfNibble(block_[i] >> 4);
        text[2 * i + 1] = hexDigitOfNibble(block_[i] & 0xF);
    }
    text[2 * count] = '\0';
    if (out)
        *out = text;
    else
        TrackingAllocator::free(text);
    return count;
}

// Decodes everything before touching the stream, so the text may lie in this stream's own block,
// and a result over the size limit leaves the stream unchanged. Pairs sit at fixed even offsets:
// "4g5a" gives the single byte 0x5A, and a last odd character is ignored.
void MemoryStream::fromHexText(const char* text) {
    if (!text || !text[0]) return;
    size_t length = std::strlen(text);
    std::string bytes;
    bytes.reserve(length / 2);
    for (size_t k = 0; k + 1 < length; k += 2) {
        if (isHexDigit(text[k]) && isHexDigit(text[k + 1]))
            bytes.push_back(char(hexDigitValue(text[k]) << 4 | hexDigitValue(text[k + 1])));
    }
    if (int64_t(bytes.size()) > kMaxSize) return;
    release();
    position_ = 0;
    if (!bytes.empty()) {
        block_ = static_cast<uint8_t*>(trackedBlock(int64_t(bytes.size())));
        if (!block_) return;
        std::memcpy(block_, bytes.data(), bytes.size());
        size_ = int64_t(bytes.size());
    }
}

// The save area is tried first, so a saved file takes the place of a bundled one with the same
// path. A skip at or past the end gives an empty stream and still returns true.
bool MemoryStream::loadFile(const char* path, int64_t skip) {
    release();
    if (!path) return false;
    auto bytes = readSaveFile(path, uint64_t(kMaxSize));
    if (!bytes) bytes = readBundleFile(path, uint64_t(kMaxSize));
    if (!bytes) return false;
    int64_t from = std::clamp<int64_t>(skip, 0, int64_t(bytes->size()));
    int64_t n = int64_t(bytes->size()) - from;
    if (n > 0) {
        block_ = static_cast<uint8_t*>(trackedBlock(n));
        if (!block_) return false;
        std::memcpy(block_, bytes->data() + from, size_t(n));
        size_ = n;
    }
    return true;
}

bool MemoryStream::saveFile(const char* path) const {
    if (!block_ || !path) return false;
    // Caps the count at the block, because the position may lie beyond it.
    int64_t n = std::clamp<int64_t>(position_, 0, size_);
    return writeSaveFile(path, block_, size_t(n));
}

// Reads the source in chunks until zlib reports the end of its stream. Input is taken a whole
// chunk at a time, so the source's position can end up past the last compressed byte.
int inflateIntoStream(MemoryStream* source, MemoryStream* destination, int64_t maxOutput) {
    z_stream zs{};
    zs.zalloc = zlibAllocate;
    zs.zfree = zlibFree;
    int rc = inflateInit(&zs);
    if (rc != Z_OK) return rc;
    uint8_t in[kChunk];
    uint8_t out[kChunk];
    int64_t produced = 0;
    rc = Z_OK;
    while (rc != Z_STREAM_END) {
        int64_t n = source->readBytes(in, kChunk);
        if (n <= 0) break;
        zs.next_in = in;
        zs.avail_in = uInt(n);
        do {
            zs.next_out = out;
            zs.avail_out = kChunk;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT) {
                inflateEnd(&zs);
                return Z_DATA_ERROR;
            }
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                inflateEnd(&zs);
                return rc;
            }
            int64_t have = kChunk - zs.avail_out;
            produced += have;
            // The limit is checked before writing, so the destination never receives more than
            // maxOutput bytes.
            if (produced > maxOutput || (have > 0 && destination->writeBytes(out, have) != have)) {
                inflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    }
    inflateEnd(&zs);
    // Input that runs out before the end marker is truncated data.
    return rc == Z_STREAM_END ? 0 : Z_DATA_ERROR;
}

// Compresses from the source's position to its size. Even an empty source goes through one round
// with Z_FINISH, which writes a complete zlib stream.
int deflateIntoStream(MemoryStream* source, MemoryStream* destination, int level) {
    z_stream zs{};
    zs.zalloc = zlibAllocate;
    zs.zfree = zlibFree;
    int rc = deflateInit(&zs, level);
    if (rc != Z_OK) return rc;
    uint8_t in[kChunk];
    uint8_t out[kChunk];
    int flush;
    do {
        int64_t n = source->readBytes(in, kChunk);
        // Z_FINISH has to come with the last input, so the end is tested right after the read.
        flush = source->position() >= source->size() ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = in;
        zs.avail_in = uInt(std::max<int64_t>(n, 0));
        do {
            zs.next_out = out;
            zs.avail_out = kChunk;
            deflate(&zs, flush);
            int64_t have = kChunk - zs.avail_out;
            if (have > 0 && destination->writeBytes(out, have) != have) {
                deflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return 0;
}

char hexDigitOfNibble(unsigned nibble) { return "0123456789abcdef"[nibble & 0xF]; }

unsigned hexDigitValue(char c) {
    unsigned v = unsigned(uint8_t(c));
    // '7' is 0x37 and gives 7; 'a' (0x61) and 'A' (0x41) give 1 + 9 = 10. Other characters give
    // meaningless values, so test with isHexDigit first.
    return (v & 0xF) + ((v & 0x40) ? 9 : 0);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The legacy script texts are stored XORed with a rolling key; the operation is its own inverse.
void descrambleBytes(uint8_t* bytes, size_t n) {
    uint8_t key = 0x5A;
    for (size_t i = 0; i < n; ++i) {
        bytes[i] ^= key;
        // The key depends on the byte's index alone, not on the data, which makes a second pass
        // undo the first. It runs 0x5A, then 0xB1, so a range must be processed from its own
        // start, not in separate pieces.
        key = uint8_t(key * 13 + 0x1F);
    }
}

void scrambleBytes(uint8_t* bytes, size_t n) { descrambleBytes(bytes, n); }
