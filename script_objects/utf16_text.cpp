/*
 * Converts between UTF-8 texts and UTF-16 code units, and answers unit queries straight from the
 * UTF-8 bytes. Utf16Text decodes a whole text into an array for searching and slicing; a slice
 * returns through appendUnitsAsUtf8 and takeBufferAsString as a string value. utf16UnitCount and
 * utf16UnitAt build no array: long strings share a small table of counts and last positions, so a
 * forward walk resumes where it stopped. The table knows a string by its record's address, so
 * forgetStringRecord has to run when a record is freed.
 */
#include "script_objects/utf16_text.h"

#include <climits>
#include <cstring>

#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "script_objects/text_buffer.h"

// ---------------------------------------------------------------- code points

void CodePointCursor::init(const char* text) {
    start = current = text ? text : "";
    length = std::strlen(start);
}

uint32_t CodePointCursor::next() {
    if (atEnd()) return 0;
    // The decoder stops at the terminator, also inside a sequence cut short.
    return utf8DecodeNext(&current);
}

int encodeUtf16(uint32_t codePoint, uint16_t& unit1, uint16_t& unit2) {
    if (codePoint < 0x10000) {
        unit1 = uint16_t(codePoint);
        return 1;
    }
    // Subtracting 0x10000 leaves 20 bits, ten for each half: 0x1F600 gives 0xF600, so 0xD83D and
    // 0xDE00. The low half needs no subtraction because the lowest ten bits of 0x10000 are zero.
    unit1 = uint16_t(0xD800 | (((codePoint - 0x10000) >> 10) & 0x3FF));
    unit2 = uint16_t(0xDC00 | (codePoint & 0x3FF));
    return 2;
}

bool isTrimWhiteSpace(uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x2028 ||
           c == 0x2029;
}

// ---------------------------------------------------------------- writing UTF-8

bool appendCodePoint(TextBuffer& buffer, uint32_t cp) {
    char bytes[4];
    char* end = bytes;
    utf8Encode(&end, cp & 0x1FFFFF);
    return buffer.append(bytes, size_t(end - bytes));
}

bool appendUnitsAsUtf8(TextBuffer& buffer, const uint16_t* units, size_t count) {
    // Three bytes a unit at most: one reservation, then plain appends.
    if (count > SIZE_MAX / 4 || !buffer.reserve(count * 3)) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t unit = units[i];
        if (unit == 0) break;  // a text ends at its first zero
        uint32_t cp = unit;
        // The i + 1 test keeps a high surrogate in last place from reading beyond the array. For
        // 0xD83D 0xDE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            const uint32_t low = units[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (!appendCodePoint(buffer, cp)) return false;
    }
    return true;
}

bool takeBufferAsString(Value& out, TextBuffer& buffer) {
    // Set first, so a failure leaves out a valid value; the buffer then keeps its bytes.
    out.setRaw(ValueKind::Undefined);
    // The bytes are copied into the record's own block; the buffer's block goes.
    RefString* record = newStringRecord(buffer.c_str(), buffer.length);
    if (!record) return false;
    buffer.clear();
    out.str = record;
    out.kindWord = uint32_t(ValueKind::String);
    return true;
}

// ---------------------------------------------------------------- Utf16Text

bool Utf16Text::init(const char* text) {
    release();
    CodePointCursor cursor;
    cursor.init(text);
    // The first pass counts and the second fills, so the block has exactly the size needed. An
    // empty text succeeds with units null and count 0.
    int64_t n = 0;
    while (!cursor.atEnd()) n += cursor.next() > 0xFFFF ? 2 : 1;
    if (n == 0) return true;
    units = static_cast<uint16_t*>(allocateTracked(size_t(n) * sizeof(uint16_t)));
    if (!units) return false;
    count = int32_t(n);
    cursor.reset();
    int32_t i = 0;
    while (!cursor.atEnd()) {
        uint16_t low = 0;
        if (encodeUtf16(cursor.next(), units[i], low) == 2) units[++i] = low;
        ++i;
    }
    return true;
}

void Utf16Text::release() {
    if (units) freeTracked(units);
    units = nullptr;
    count = 0;
}

int32_t Utf16Text::indexOf(const Utf16Text& pattern, int32_t start) const {
    if (start < 0) start = 0;
    // Comes before the bounds test, so an empty pattern is found even past the end: start 9 in 5
    // units gives 5.
    if (pattern.count == 0) return start < count ? start : count;
    if (start >= count || pattern.count > count) return -1;
    const size_t bytes = size_t(pattern.count) * sizeof(uint16_t);
    for (int32_t i = start; i <= count - pattern.count; ++i) {
        if (units[i] == pattern.units[0] && std::memcmp(units + i, pattern.units, bytes) == 0) return i;
    }
    return -1;
}

bool Utf16Text::sliceToValue(Value& out, int32_t start, int32_t n) const {
    TextBuffer buffer;
    // A start outside the text, or n of 0 or less, gives an empty text. Cutting through a
    // surrogate pair leaves its half as a lone surrogate.
    if (n > 0 && start >= 0 && start < count) {
        if (n > count - start) n = count - start;
        if (!appendUnitsAsUtf8(buffer, units + start, size_t(n))) return false;
    }
    return takeBufferAsString(out, buffer);
}

// ---------------------------------------------------------------- indexed texts

namespace {

// What is remembered of one long text: its record (compared by address only;
// the entry is dropped when the record is freed), its unit count, whether it
// is all ASCII, and the code point where the last look-up ended.
struct TextIndex {
    const RefString* record = nullptr;
    int32_t unitCount = 0;
    bool ascii = false;
    // This and unitPosition name the same code point and must move together.
    int32_t bytePosition = 0;
    int32_t unitPosition = 0;
};

// Shorter texts are walked afresh: remembering them would cost more than it saves.
constexpr int32_t IndexedTextMinimum = 64;
constexpr int TextIndexSlots = 4;
TextIndex textIndexes[TextIndexSlots];
int nextTextIndexSlot = 0;

struct TextBytes {
    const char* text;
    int32_t length;
    const RefString* record;
};

// The result borrows the record's bytes, so the record must outlive it. Other kinds get a null
// record, which keeps them out of the index table.
TextBytes bytesOf(const Value& value) {
    if (!value.is(ValueKind::String) || !value.str || !value.str->text) return {"", 0, nullptr};
    return {value.str->text, value.str->length, value.str};
}

void countUnits(const char* text, int32_t length, int32_t& unitCount, bool& ascii) {
    int32_t i = 0;
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    ascii = i == length;
    if (ascii) {
        unitCount = length;
        return;
    }
    CodePointCursor cursor;
    cursor.start = text;
    // Decoding starts after the ASCII run, but start stays at text because atEnd measures length
    // from there. Two ASCII bytes and a four-byte character give 2 + 2 = 4 units.
    cursor.current = text + i;
    cursor.length = size_t(length);
    int64_t n = i;
    while (!cursor.atEnd()) n += cursor.next() > 0xFFFF ? 2 : 1;
    unitCount = int32_t(n);
}

TextIndex* textIndexFor(const TextBytes& bytes) {
    if (!bytes.record || bytes.length < IndexedTextMinimum) return nullptr;
    for (TextIndex& entry : textIndexes) {
        if (entry.record == bytes.record) return &entry;
    }
    // The hook must be in place before an entry is kept: a new record at a freed one's address
    // would otherwise match the old counts.
    stringRecordFreedHook = forgetStringRecord;
    TextIndex& entry = textIndexes[nextTextIndexSlot];
    nextTextIndexSlot = (nextTextIndexSlot + 1) % TextIndexSlots;
    entry = TextIndex{};
    entry.record = bytes.record;
    countUnits(bytes.text, bytes.length, entry.unitCount, entry.ascii);
    return &entry;
}

// Walks from a code point at (bytePosition, unitPosition) to the unit at index;
// the two positions end at the start of the code point that holds it.
uint16_t walkToUnit(const TextBytes& bytes, int64_t index, int32_t& bytePosition, int32_t& unitPosition) {
    CodePointCursor cursor;
    cursor.start = bytes.text;
    cursor.current = bytes.text + bytePosition;
    cursor.length = size_t(bytes.length);
    int64_t unit = unitPosition;
    while (!cursor.atEnd()) {
        const char* at = cursor.current;
        uint16_t high = 0, low = 0;
        const int n = encodeUtf16(cursor.next(), high, low);
        // In the text a, U+1F600, b, index 2 passes a, then meets the pair at unit 1: 2 < 1 + 2,
        // so the low half is returned and the positions become byte 1, unit 1.
        if (index < unit + n) {
            bytePosition = int32_t(at - bytes.text);
            unitPosition = int32_t(unit);
            return index == unit ? high : low;
        }
        unit += n;
    }
    return 0;
}

}  // namespace

void forgetStringRecord(const RefString* record) {
    for (TextIndex& entry : textIndexes) {
        if (entry.record == record) entry = TextIndex{};
    }
}

int32_t utf16UnitCount(const Value& value) {
    const TextBytes bytes = bytesOf(value);
    if (const TextIndex* entry = textIndexFor(bytes)) return entry->unitCount;
    int32_t count;
    bool ascii;
    countUnits(bytes.text, bytes.length, count, ascii);
    return count;
}

uint16_t utf16UnitAt(const Value& value, int64_t index) {
    if (index < 0) return 0;
    const TextBytes bytes = bytesOf(value);
    TextIndex* entry = textIndexFor(bytes);
    if (!entry) {
        int32_t bytePosition = 0, unitPosition = 0;
        return walkToUnit(bytes, index, bytePosition, unitPosition);
    }
    if (index >= entry->unitCount) return 0;
    if (entry->ascii) return static_cast<unsigned char>(bytes.text[index]);
    // The walk only goes forward, so an earlier index restarts from the beginning. Asking for a
    // pair's second half after its first does not, as the stored position is the pair's start.
    if (index < entry->unitPosition) entry->bytePosition = entry->unitPosition = 0;
    return walkToUnit(bytes, index, entry->bytePosition, entry->unitPosition);
}

// ---------------------------------------------------------------- byte matching

bool textMatchesAt(const char* text, size_t textLength, size_t position, const char* pattern,
                   size_t patternLength, size_t& end) {
    // Checking position first keeps the subtraction from wrapping. An empty pattern matches even
    // at position == textLength, and end is left alone on false.
    if (position > textLength || textLength - position < patternLength) return false;
    if (patternLength && std::memcmp(text + position, pattern, patternLength) != 0) return false;
    end = position + patternLength;
    return true;
}
