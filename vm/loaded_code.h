#pragma once
// What the code table, the listing and the name tables need of the loaded
// data file and its debug-information file. The data-file loader fills it;
// tools fill it from the files they read. Offsets count from each file's base.
#include <cstddef>
#include <cstdint>

struct LoadedCodeRecord {
    const uint8_t* base = nullptr;  // the data file; null when none
    size_t size = 0;
    bool newFormat = false;         // bytecode version 15 or later
    int32_t codeCount = 0;          // entries of the code chunk
    const uint8_t* codeOffsets = nullptr;    // codeCount little-endian int32 offsets
    int32_t stringCount = 0;        // entries of the string chunk
    const uint8_t* stringOffsets = nullptr;  // stringCount little-endian int32 offsets

    const uint8_t* debugBase = nullptr;  // the debug-information file; null when none
    size_t debugSize = 0;
    int32_t lineTableCount = 0;
    const uint8_t* lineTableOffsets = nullptr;  // per code index, offsets into the debug file
    int32_t sourceCount = 0;
    const uint8_t* sourceOffsets = nullptr;     // per code index, offsets of source records
};
extern LoadedCodeRecord LoadedCode;

// Bounds-checked reads of the bytes of one file.
struct BoundedBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool has(size_t offset, size_t length) const { return data && offset <= size && length <= size - offset; }
    bool readInt32(size_t offset, int32_t& out) const;
    bool readUInt16(size_t offset, uint16_t& out) const;
    // The zero-terminated text at an offset; null for 0, an offset outside the
    // bytes, or a text without a terminator before the end.
    const char* textAt(size_t offset) const;
    // The position of a pointer inside the bytes, or -1.
    int64_t offsetOf(const uint8_t* pointer) const;
};

inline BoundedBytes dataFileBytes() { return BoundedBytes{LoadedCode.base, LoadedCode.size}; }
inline BoundedBytes debugFileBytes() { return BoundedBytes{LoadedCode.debugBase, LoadedCode.debugSize}; }

// Entry n of an int32 list inside the bytes; false when outside.
bool readListEntry(const BoundedBytes& bytes, const uint8_t* list, int32_t count, int32_t n, int32_t& out);
// Text of string constant n: null when the index or the record is bad.
const char* stringConstantText(int32_t index);

struct RefString;
// A reference to the shared record of string constant n, made on its first
// use (the caller releases it); null when the text is bad or no memory is
// left. Holders share the record and never write it (every in-place write asks
// for a record held once). Only the main thread, which runs scripts, shares;
// another thread gets a copy of its own.
RefString* stringConstantRecord(int32_t index);
// The same shared record without a reference (it lives until the code goes),
// for a look at its text; null where stringConstantRecord would not share.
RefString* sharedStringConstant(int32_t index);
// Drops the shared records (the loaded code changes or goes); holders keep theirs.
void releaseStringConstantRecords();
// Changes whenever the shared records are dropped: a record looked up once
// stays the constant's while the generation read with it stays the same.
extern uint32_t stringConstantGeneration;
// Drops the shared records when the loaded string table is no longer the one
// they were made from (a run starting checks, so looked-up records stay true).
void refreshStringConstantRecords();
