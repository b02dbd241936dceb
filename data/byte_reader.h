#pragma once
// The bounds-checked reader under every reader of outside bytes (the data file,
// the debug-information file, ...). A reader views a range [begin, end) of one
// byte block; offsets are block offsets, as the data file stores them.
//
// Errors are sticky and shared: the first bad offset, count or length is kept
// in the DataError that every reader of one load shares, with the source name,
// the context (usually the chunk tag) and the offset. After an error every read
// gives 0 (texts: the empty text, pointers: null) and nothing advances, so a
// reader can finish its loop and the caller checks failed() once.
//
// Typical chunk reader:
//     bool readThing(ByteReader& chunk) {
//         uint32_t n = chunk.count(4);                 // count that must fit
//         for (uint32_t i = 0; i < n; ++i) {
//             ByteReader entry = chunk.recordAt(chunk.u32(), 12);  // record by stored offset
//             const char* name = entry.textAt(entry.u32());        // text by stored offset
//             int32_t value = entry.i32();
//             ...
//         }
//         return !chunk.failed();
//     }
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/chunk_tag.h"

// The first error met while reading one source; later errors are dropped.
struct DataError {
    bool failed = false;
    uint32_t offset = 0;
    std::string message;  // the whole text: source, context, offset and what was wrong

    void clear() {
        failed = false;
        offset = 0;
        message.clear();
    }
};

class ByteReader {
public:
    // A failed reader over nothing (the result of a bad recordAt, for example).
    ByteReader() = default;
    // A reader over [begin, end) of the block; the range must lie inside the block
    // (else the reader starts failed). source and context name the place in
    // error messages and must outlive the reader.
    ByteReader(uint8_t* block, uint32_t blockSize, uint32_t begin, uint32_t end, DataError* error,
               const char* source, const char* context);
    // A reader over a chunk payload; the context is the chunk tag.
    static ByteReader forChunk(uint8_t* block, uint32_t blockSize, uint32_t payloadOffset,
                               uint32_t payloadLength, DataError* error, const char* source, ChunkTag tag);

    bool failed() const { return !error_ || error_->failed; }
    // Records an error at a block offset (readers use it for content errors too).
    void fail(uint32_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));

    uint32_t begin() const { return begin_; }
    uint32_t end() const { return end_; }
    uint32_t length() const { return end_ - begin_; }
    uint32_t position() const { return pos_; }  // block offset of the cursor
    uint32_t remaining() const { return end_ - pos_; }
    uint32_t blockSize() const { return size_; }
    const char* source() const { return source_; }
    const char* context() const { return context_; }

    // Sequential little-endian reads at the cursor, inside [begin, end).
    uint8_t u8();
    int8_t i8() { return int8_t(u8()); }
    uint16_t u16();
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32();
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64();
    int64_t i64() { return int64_t(u64()); }
    float f32();
    double f64();
    // A 32-bit word that is true when non-zero.
    bool bool32() { return u32() != 0; }

    // Moves the cursor to a block offset inside [begin, end] / by n bytes.
    void seek(uint32_t blockOffset);
    void skip(uint32_t n);

    // Reads at a fixed offset from begin, without moving the cursor.
    uint8_t u8At(uint32_t relative);
    uint16_t u16At(uint32_t relative);
    int16_t i16At(uint32_t relative) { return int16_t(u16At(relative)); }
    uint32_t u32At(uint32_t relative);
    int32_t i32At(uint32_t relative) { return int32_t(u32At(relative)); }
    uint64_t u64At(uint32_t relative);
    float f32At(uint32_t relative);
    // True when the n bytes at a fixed offset from begin lie inside the range
    // (for optional trailing fields; records no error).
    bool hasAt(uint32_t relative, uint32_t n) const;

    // Reads a 32-bit count of elements of elementSize bytes that must follow the
    // count inside the range; a count that does not fit is an error and gives 0.
    uint32_t count(uint32_t elementSize);
    // A 32-bit count followed by that many 32-bit words (usually stored offsets).
    std::vector<uint32_t> offsetList();

    // A reader over n bytes at a block offset anywhere in the block (a record found
    // by a stored offset); an offset of 0 or a record outside the block is an error.
    ByteReader recordAt(uint32_t blockOffset, uint32_t n, const char* what = "record");
    // A reader from a block offset to the end of this reader's range.
    ByteReader restFrom(uint32_t blockOffset, const char* what = "record");
    // Checked pointer to n bytes at a block offset (records used in place); null on error.
    uint8_t* bytesAt(uint32_t blockOffset, uint32_t n, const char* what = "record");

    // The zero-terminated text at a stored block offset, used in place. Offset 0
    // means none and gives null; a text that runs off the end of the block is an
    // error and gives the empty text.
    const char* textAt(uint32_t blockOffset, const char* what = "text");
    // As textAt, as a view; none gives the empty view.
    std::string_view textViewAt(uint32_t blockOffset, const char* what = "text");

private:
    bool take(uint32_t n, uint32_t* at);
    bool checkAt(uint32_t relative, uint32_t n, uint32_t* at);

    uint8_t* block_ = nullptr;
    uint32_t size_ = 0;
    uint32_t begin_ = 0;
    uint32_t end_ = 0;
    uint32_t pos_ = 0;
    DataError* error_ = nullptr;
    const char* source_ = "";
    char context_[16] = {};
};
