#pragma once
// Script texts are UTF-8, but the String methods index them by UTF-16 code
// units as ECMAScript does (a character above U+FFFF counts two). This is the
// bridge: a cursor over the code points of a UTF-8 text, a UTF-16 copy of a
// text, writing code units back as UTF-8, and the unit count and unit at an
// index of a string value without building a copy.
#include <cstddef>
#include <cstdint>

#include "vm/value.h"

struct TextBuffer;

// Walks the code points of a zero-terminated UTF-8 text. A sequence cut short
// or a byte that starts none reads as U+FFFD; the cursor never steps past the
// end of the text.
struct CodePointCursor {
    const char* start = "";
    const char* current = "";
    size_t length = 0;

    void init(const char* text);
    void reset() { current = start; }
    // The next code point (up to 21 bits), advancing past it; 0 at the end.
    uint32_t next();
    bool atEnd() const { return current >= start + length; }
};

// 1 with unit1 for a code point below 0x10000, else 2 with the surrogate pair.
int encodeUtf16(uint32_t codePoint, uint16_t& unit1, uint16_t& unit2);
// The white space that trim drops: tab, line feed, form feed, carriage return,
// space, no-break space and the two Unicode line and paragraph separators.
bool isTrimWhiteSpace(uint32_t codePoint);

// A UTF-16 copy of a UTF-8 text; it never changes after init.
class Utf16Text {
public:
    Utf16Text() = default;
    Utf16Text(const Utf16Text&) = delete;
    Utf16Text& operator=(const Utf16Text&) = delete;
    ~Utf16Text() { release(); }

    // Builds the units of a text (null reads as empty); false when the block
    // for them cannot be had.
    bool init(const char* text);
    void release();

    // The first index at or after start where the pattern's units occur, or -1;
    // an empty pattern gives the smaller of start and the count.
    int32_t indexOf(const Utf16Text& pattern, int32_t start) const;
    // Out (released by the caller) becomes units [start, start + count) as UTF-8;
    // false when the text could not be made.
    bool sliceToValue(Value& out, int32_t start, int32_t count) const;

    uint16_t* units = nullptr;
    int32_t count = 0;
};

// Appends units as UTF-8: a surrogate pair becomes one four-byte character, a
// surrogate without its partner is written as itself (three bytes), and a unit
// 0 ends the text. False when the buffer could not grow.
bool appendUnitsAsUtf8(TextBuffer& buffer, const uint16_t* units, size_t count);
// Appends one code point as UTF-8 (up to 21 bits); false when the buffer could not grow.
bool appendCodePoint(TextBuffer& buffer, uint32_t codePoint);

// Code-unit queries on a string value (any other kind reads as the empty text).
// Long texts keep their unit count, whether they are ASCII and the last place
// looked up, so a walk over every unit costs the same per unit at any length.
int32_t utf16UnitCount(const Value& text);
// The unit at the index; 0 when the index is negative or past the end.
uint16_t utf16UnitAt(const Value& text, int64_t index);

// True when the text holds the pattern's bytes at the byte position; end is
// then position + pattern length.
bool textMatchesAt(const char* text, size_t textLength, size_t position, const char* pattern,
                   size_t patternLength, size_t& end);

// Out (released or never initialised) becomes a string value holding the
// buffer's bytes, and the buffer is left empty. False (out Undefined) when the text
// is longer than a string may be or its record cannot be had.
bool takeBufferAsString(Value& out, TextBuffer& buffer);

// Forgets what the code-unit queries remember about a string record being freed.
void forgetStringRecord(const RefString* record);
