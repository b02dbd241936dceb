#pragma once
// Little-endian byte streams of the saved-game sections kept by the virtual
// machine (globals, variable maps), and the saved form of one value:
// the kind word as a signed 32-bit integer, then a real's double, a string's
// zero-terminated text, or an array's row count and rows (element count, then
// each element the same way); other kinds write nothing more.
#include <cstddef>
#include <cstdint>
#include <vector>

struct Value;

struct SavedValueWriter {
    std::vector<uint8_t> bytes;

    void writeInt32(int32_t n);
    void writeDouble(double d);
    // The text and its terminator; a null text writes 0x04 and the terminator.
    void writeText(const char* text);
};

// Reads never go past the end: a short read marks the stream failed and yields 0.
struct SavedValueReader {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool failed = false;

    SavedValueReader(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}
    size_t remaining() const { return size - position; }
    int32_t readInt32();
    double readDouble();
    // The next zero-terminated text (pointing into the stream), or null when the
    // terminator is missing.
    const char* readText();
};

void writeSavedValue(SavedValueWriter& writer, const Value& value);
// Replaces destination (released first) with the value read; false on a short
// or malformed stream, leaving destination Undefined.
bool readSavedValue(SavedValueReader& reader, Value& destination);
