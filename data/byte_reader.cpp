/*
 * Reads little-endian values from a memory block through a window with a cursor, checking each
 * access against the window or the block. Sequential reads move the cursor, the At readers for
 * numbers use offsets from the window's start, and records, bytes and text are found by offset
 * from the block's start. Sub-readers share their parent's error record, which keeps only the
 * first failure. After a failure number reads give 0, so a caller can read several fields and test
 * once.
 */
#include "data/byte_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Starts at the highest byte: 34 12 gives 0x12, then 0x1234. Working in bytes needs no alignment
// and suits either host byte order; n may be at most 8.
uint64_t loadLittleEndian(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// The source pointer is kept, not copied, so the text must outlive the reader and its sub-readers;
// the context is copied and cut to its buffer. A null block is accepted only with an empty range.
ByteReader::ByteReader(uint8_t* block, uint32_t blockSize, uint32_t begin, uint32_t end, DataError* error,
                       const char* source, const char* context)
    : block_(block), size_(blockSize), begin_(begin), end_(end), pos_(begin), error_(error),
      source_(source ? source : "") {
    std::snprintf(context_, sizeof context_, "%s", context ? context : "");
    if ((!block_ && end_ != 0) || begin_ > end_ || end_ > size_) {
        uint32_t at = begin_;
        // Emptying the range keeps begin <= pos <= end true and makes later reads fail on their
        // own bounds; the old start is saved for the message.
        begin_ = end_ = pos_ = 0;
        fail(at, "range runs past the end (%u bytes)", blockSize);
    }
}

ByteReader ByteReader::forChunk(uint8_t* block, uint32_t blockSize, uint32_t payloadOffset,
                                uint32_t payloadLength, DataError* error, const char* source, ChunkTag tag) {
    char context[16];
    std::snprintf(context, sizeof context, "%s chunk", chunkTagText(tag).text);
    // Added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the test.
    uint64_t end = uint64_t(payloadOffset) + payloadLength;
    if (end > blockSize) {
        // Built with a valid empty range, so the constructor reports nothing and the chunk-length
        // message is the one recorded.
        ByteReader bad(block, blockSize, 0, 0, error, source, context);
        bad.fail(payloadOffset, "chunk length %u runs past the end of the file (%u bytes)", payloadLength,
                 blockSize);
        return bad;
    }
    return ByteReader(block, blockSize, payloadOffset, uint32_t(end), error, source, context);
}

void ByteReader::fail(uint32_t offset, const char* format, ...) {
    // Later failures usually follow from the first, so the first message is kept. Without an error
    // record nothing is reported.
    if (!error_ || error_->failed) return;
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    char text[512];
    std::snprintf(text, sizeof text, "%s: %s at offset 0x%X: %s", source_, context_[0] ? context_ : "data",
                  offset, what);
    error_->failed = true;
    error_->offset = offset;
    error_->message = text;
}

// Hands out the offset of the next n bytes and moves past them; on failure the cursor stays and at
// is not set.
bool ByteReader::take(uint32_t n, uint32_t* at) {
    if (failed()) return false;
    // As pos never passes end, the subtraction cannot wrap, whereas pos + n could. With pos 10 and
    // end 12 a 4-byte read fails because 4 > 2.
    if (n > end_ - pos_) {
        fail(pos_, "%u-byte read runs past the end of the range (ends at 0x%X)", n, end_);
        return false;
    }
    *at = pos_;
    pos_ += n;
    return true;
}

// Turns an offset within the window into a block offset without moving the cursor.
bool ByteReader::checkAt(uint32_t relative, uint32_t n, uint32_t* at) {
    if (failed()) return false;
    if (!hasAt(relative, n)) {
        fail(uint32_t(uint64_t(begin_) + relative), "%u-byte field at +0x%X lies outside the range (%u bytes)", n,
             relative, end_ - begin_);
        return false;
    }
    *at = begin_ + relative;
    return true;
}

// Tests without recording an error. In a 24-byte range a 4-byte field fits at 20 but not at 21.
bool ByteReader::hasAt(uint32_t relative, uint32_t n) const {
    return uint64_t(relative) + n <= uint64_t(end_ - begin_);
}

uint8_t ByteReader::u8() {
    uint32_t at;
    return take(1, &at) ? block_[at] : 0;
}
uint16_t ByteReader::u16() {
    uint32_t at;
    return take(2, &at) ? uint16_t(loadLittleEndian(block_ + at, 2)) : 0;
}
uint32_t ByteReader::u32() {
    uint32_t at;
    return take(4, &at) ? uint32_t(loadLittleEndian(block_ + at, 4)) : 0;
}
uint64_t ByteReader::u64() {
    uint32_t at;
    return take(8, &at) ? loadLittleEndian(block_ + at, 8) : 0;
}
// The bits are copied rather than converted; a failed read gives 0.0.
float ByteReader::f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
double ByteReader::f64() {
    uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void ByteReader::seek(uint32_t blockOffset) {
    if (failed()) return;
    // The end itself is a legal position, from which the next read fails.
    if (blockOffset < begin_ || blockOffset > end_) {
        fail(blockOffset, "position outside the range [0x%X, 0x%X]", begin_, end_);
        return;
    }
    pos_ = blockOffset;
}

// Goes through take, so skipping past the end is an error and is not cut short.
void ByteReader::skip(uint32_t n) {
    uint32_t at;
    take(n, &at);
}

uint8_t ByteReader::u8At(uint32_t relative) {
    uint32_t at;
    return checkAt(relative, 1, &at) ? block_[at] : 0;
}
uint16_t ByteReader::u16At(uint32_t relative) {
    uint32_t at;
    return checkAt(relative, 2, &at) ? uint16_t(loadLittleEndian(block_ + at, 2)) : 0;
}
uint32_t ByteReader::u32At(uint32_t relative) {
    uint32_t at;
    return checkAt(relative, 4, &at) ? uint32_t(loadLittleEndian(block_ + at, 4)) : 0;
}
uint64_t ByteReader::u64At(uint32_t relative) {
    uint32_t at;
    return checkAt(relative, 8, &at) ? loadLittleEndian(block_ + at, 8) : 0;
}
float ByteReader::f32At(uint32_t relative) {
    uint32_t bits = u32At(relative);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t ByteReader::count(uint32_t elementSize) {
    // Saved before the read so that an error points at the count, not at the data after it.
    uint32_t countAt = pos_;
    uint32_t n = u32();
    if (failed()) return 0;
    // The product needs 64 bits: 0x40000001 elements of 4 bytes would wrap to 4. This also bounds
    // what offsetList reserves.
    if (uint64_t(n) * elementSize > remaining()) {
        fail(countAt, "count %u of %u-byte elements does not fit in the %u bytes that follow", n, elementSize,
             remaining());
        return 0;
    }
    return n;
}

// Zero offsets stay in the list, so positions match the file; a bad count gives an empty list.
std::vector<uint32_t> ByteReader::offsetList() {
    uint32_t n = count(4);
    std::vector<uint32_t> list;
    list.reserve(n);
    for (uint32_t i = 0; i < n && !failed(); ++i) list.push_back(u32());
    return list;
}

// Bounded by the whole block, not by this window, because stored offsets may point outside the
// chunk. Offset 0 counts as an error here, so callers test optional offsets first.
ByteReader ByteReader::recordAt(uint32_t blockOffset, uint32_t n, const char* what) {
    ByteReader sub;
    sub.error_ = error_;
    sub.source_ = source_;
    std::memcpy(sub.context_, context_, sizeof context_);
    // The sub-reader already carries the error record, so the caller can test it in place of the
    // parent.
    if (failed()) return sub;
    if (blockOffset == 0 || uint64_t(blockOffset) + n > size_) {
        fail(blockOffset, "%s of %u bytes at stored offset 0x%X lies outside the file (%u bytes)", what, n,
             blockOffset, size_);
        return sub;
    }
    sub.block_ = block_;
    sub.size_ = size_;
    sub.begin_ = sub.pos_ = blockOffset;
    sub.end_ = blockOffset + n;
    return sub;
}

// Unlike recordAt, this stays inside the current window and keeps its end; an offset equal to the
// end gives an empty reader.
ByteReader ByteReader::restFrom(uint32_t blockOffset, const char* what) {
    if (!failed() && (blockOffset < begin_ || blockOffset > end_)) {
        fail(blockOffset, "%s at stored offset 0x%X lies outside the range [0x%X, 0x%X)", what, blockOffset, begin_,
             end_);
    }
    // On a failed reader recordAt returns early with an empty sub-reader that shares the error.
    if (failed()) return recordAt(0, 0, what);
    ByteReader sub = *this;
    sub.begin_ = sub.pos_ = blockOffset;
    return sub;
}

// The result points into the block, so it lives only as long as the block does.
uint8_t* ByteReader::bytesAt(uint32_t blockOffset, uint32_t n, const char* what) {
    ByteReader r = recordAt(blockOffset, n, what);
    return r.failed() ? nullptr : block_ + blockOffset;
}

// Null means that the stored offset was 0 and there is no text; an empty string is also what a
// failure returns, so callers must test failed().
const char* ByteReader::textAt(uint32_t blockOffset, const char* what) {
    if (failed()) return "";
    if (blockOffset == 0) return nullptr;
    if (blockOffset >= size_) {
        fail(blockOffset, "%s at stored offset 0x%X lies outside the file (%u bytes)", what, blockOffset, size_);
        return "";
    }
    // The search stops at the end of the block, so a missing terminator is found without reading
    // beyond it.
    const void* zero = std::memchr(block_ + blockOffset, 0, size_ - blockOffset);
    if (!zero) {
        fail(blockOffset, "%s at stored offset 0x%X runs off the end of the file", what, blockOffset);
        return "";
    }
    return reinterpret_cast<const char*>(block_ + blockOffset);
}

std::string_view ByteReader::textViewAt(uint32_t blockOffset, const char* what) {
    const char* text = textAt(blockOffset, what);
    // A string_view must not be built from a null pointer, so absent text becomes a default view.
    return text ? std::string_view(text) : std::string_view();
}
