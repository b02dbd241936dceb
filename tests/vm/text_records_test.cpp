// Text records and their bytes in one tracked block: every maker of a text
// leaves them so, an append past the block moves the bytes to a block of their
// own once, and frees, the tracked counts and the memory ceiling stay right in
// both shapes.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/allocation_count.h"
#include "base/tracking_allocator.h"
#include "core_call.h"
#include "script_objects/text_buffer.h"
#include "script_objects/utf16_text.h"
#include "vm/conversions.h"

namespace {

std::string textOf(const RefString* record) {
    return record && record->text ? std::string(record->text, size_t(record->length)) : "<no text>";
}

// Every way a text record is made, with the text it must hold.
struct Maker {
    const char* name;
    std::function<Value()> make;
    std::string expected;
};

std::string repeated(const std::string& piece, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += piece;
    return out;
}

Value fromRecord(RefString* record) {
    Value v = Value::make(ValueKind::Undefined);
    v.str = record;
    v.kindWord = uint32_t(ValueKind::String);
    return v;
}

}  // namespace

class TextRecords : public CoreBuiltins {};

// The record, its bytes and the word read as their size are one tracked block:
// one block more per text, its bytes the record and the room, and both gone
// on release.
TEST_F(TextRecords, EveryMakerLeavesTheRecordAndItsBytesInOneBlock) {
    const std::vector<Maker> makers = {
        {"a copy of a C text", [] { return fromRecord(RefString::create("caf\xC3\xA9")); }, "caf\xC3\xA9"},
        {"an empty text", [] { return fromRecord(RefString::create("")); }, ""},
        {"a value's text",
         [] {
             Value v = Value::make(ValueKind::Undefined);
             v.initString("plain");
             return v;
         },
         "plain"},
        {"a text with room to grow", [] { return fromRecord(newStringRecord("ab", 2, 100)); }, "ab"},
        {"a number's text",
         [] {
             Value out = Value::make(ValueKind::Undefined);
             toString(out, Value::makeReal(2.5));
             return out;
         },
         "2.5"},
        {"a buffer taken as a text",
         [] {
             TextBuffer buffer;
             for (int k = 0; k < 40; ++k) buffer.append("xy");
             Value out = Value::make(ValueKind::Undefined);
             takeBufferAsString(out, buffer);
             return out;
         },
         repeated("xy", 40)},
    };
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.name);
        const size_t blocksBefore = TrackingAllocator::blocksInUse();
        const size_t bytesBefore = TrackingAllocator::bytesInUse();
        Value v = maker.make();
        ASSERT_TRUE(v.is(ValueKind::String));
        RefString* record = v.str;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(textOf(record), maker.expected);
        EXPECT_EQ(record->text[record->length], '\0');
        EXPECT_TRUE(record->textInOwnBlock());
        EXPECT_GE(TrackingAllocator::blockSize(record->text), size_t(record->length) + 1);
        EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 1);
        EXPECT_EQ(TrackingAllocator::bytesInUse(), bytesBefore + sizeof(RefString) + TrackingAllocator::blockSize(record->text));
        v.release();
        EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
        EXPECT_EQ(TrackingAllocator::bytesInUse(), bytesBefore);
    }
}

// The built-ins that make texts (number texts, substrings, joins of pieces,
// repeats, case changes) leave one block per result as well.
TEST_F(TextRecords, TextBuiltinResultsAreOneBlockEach) {
    struct Case {
        const char* name;
        std::vector<const char*> texts;  // text arguments first
        std::vector<double> numbers;     // then number arguments
        std::string expected;
    };
    // Expected texts as Python gives them: str slicing, insertion, repetition and upper().
    const Case cases[] = {
        {"core_to_text", {}, {2.5}, "2.5"},
        {"core_text_substring", {"h\xC3\xA9llo w\xC3\xB6rld"}, {7, 5}, "w\xC3\xB6rld"},
        {"core_text_insert", {"XY", "ab\xE6\x97\xA5" "cd"}, {3}, "abXY\xE6\x97\xA5" "cd"},
        {"core_text_repeat", {"ab"}, {3}, "ababab"},
        {"core_text_upper", {"caf\xC3\xA9"}, {}, "CAF\xC3\x89"},
        {"core_text_delete", {"abcdef"}, {2, 3}, "aef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArgumentRow row;
        for (const char* text : c.texts) row.addString(text);
        for (double number : c.numbers) row.add(Value::makeReal(number));
        const size_t blocksBefore = TrackingAllocator::blocksInUse();
        Value result = callByName(c.name, row);
        ASSERT_TRUE(result.is(ValueKind::String));
        ASSERT_NE(result.str, nullptr);
        EXPECT_EQ(textOf(result.str), c.expected);
        EXPECT_TRUE(result.str->textInOwnBlock());
        EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 1);
        result.release();
        EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
    }
}

// Appends stay in the record's block while its room lasts, then move the
// bytes once to a block of their own, which later appends grow; the record
// never moves, and its release frees both blocks and tells the hook once.
std::vector<const RefString*> gFreedRecords;

TEST(TextRecordGrowth, AppendsPastTheBlockMoveTheBytesOnceAndReleaseFreesBoth) {
    const size_t blocksBefore = TrackingAllocator::blocksInUse();
    const size_t bytesBefore = TrackingAllocator::bytesInUse();
    RefString* record = newStringRecord("\xC3\xA9", 2, 16);  // room for 15 bytes of text
    ASSERT_NE(record, nullptr);
    char* const inBlock = record->text;
    std::string expected = "\xC3\xA9";
    // 13 more bytes fill the room: still in the block.
    for (int k = 0; k < 13; ++k) {
        ASSERT_TRUE(appendToUnsharedString(record, "z", 1));
        expected += "z";
    }
    EXPECT_EQ(record->text, inBlock);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 1);
    EXPECT_EQ(stringCharacterCount(record), 14);
    EXPECT_EQ(stringCharacterOffset(record, 1), 2);
    // The next byte leaves the block; the positions remembered stay true.
    ASSERT_TRUE(appendToUnsharedString(record, "\xE2\x82\xAC", 3));
    expected += "\xE2\x82\xAC";
    EXPECT_FALSE(record->textInOwnBlock());
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 2);
    EXPECT_EQ(textOf(record), expected);
    EXPECT_EQ(stringCharacterCount(record), 15);
    EXPECT_EQ(stringCharacterOffset(record, 14), 15);
    EXPECT_EQ(stringCharacterOffset(record, 15), 18);
    // Growth from there reallocates the block of its own; the count stays two.
    for (int k = 0; k < 1000; ++k) {
        ASSERT_TRUE(appendToUnsharedString(record, "\xD0\xB6", 2));
        expected += "\xD0\xB6";
    }
    EXPECT_EQ(textOf(record), expected);
    EXPECT_EQ(stringCharacterCount(record), 1015);
    EXPECT_EQ(stringCharacterOffset(record, 1014), int32_t(expected.size()) - 2);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 2);
    EXPECT_EQ(TrackingAllocator::bytesInUse(),
              bytesBefore + sizeof(RefString) + 16 + TrackingAllocator::blockSize(record->text));

    auto* const savedHook = stringRecordFreedHook;
    gFreedRecords.clear();
    stringRecordFreedHook = [](const RefString* freed) { gFreedRecords.push_back(freed); };
    record->release();
    stringRecordFreedHook = savedHook;
    ASSERT_EQ(gFreedRecords.size(), 1u);
    EXPECT_EQ(gFreedRecords[0], record);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytesBefore);
}

// A record without text holds the record alone; a length past INT32_MAX is
// refused before any block is asked for.
TEST(TextRecordGrowth, RecordsWithoutTextAndTooLongTexts) {
    const size_t blocksBefore = TrackingAllocator::blocksInUse();
    RefString* none = RefString::create(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text, nullptr);
    EXPECT_FALSE(none->textInOwnBlock());
    EXPECT_EQ(stringCharacterCount(none), 0);
    EXPECT_FALSE(appendToUnsharedString(none, "x", 1));
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 1);
    none->release();
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);

    static int reports = 0;
    reports = 0;
    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    EXPECT_EQ(newStringRecord(size_t(INT32_MAX) + 1), nullptr);
    EXPECT_EQ(newStringRecord(SIZE_MAX), nullptr);
    memoryCeilingPassed = nullptr;
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
}

// The ceiling refusing a new text, or the block an append must move to or grow
// into: the maker gives null, the append false with the record as it was, the
// report runs for each, and the counts do not move.
TEST(TextRecordGrowth, TheCeilingRefusesBlocksWithoutChangingTheRecord) {
    static int reports = 0;
    reports = 0;
    const std::string big(size_t(1) << 20, 'b');
    RefString* inBlock = RefString::create("in its block");
    RefString* movedOut = newStringRecord("moved", 5);
    ASSERT_NE(inBlock, nullptr);
    ASSERT_NE(movedOut, nullptr);
    ASSERT_TRUE(appendToUnsharedString(movedOut, " out", 4));
    ASSERT_FALSE(movedOut->textInOwnBlock());
    const char* const inBlockText = inBlock->text;
    const char* const movedOutText = movedOut->text;
    const size_t movedOutRoom = TrackingAllocator::blockSize(movedOut->text);

    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    setMemoryCeiling(memoryInUse() + (size_t(1) << 19));
    const size_t blocksBefore = TrackingAllocator::blocksInUse();
    const size_t bytesBefore = TrackingAllocator::bytesInUse();
    EXPECT_EQ(RefString::create(big.c_str()), nullptr);
    EXPECT_EQ(newStringRecord(big.size()), nullptr);
    EXPECT_FALSE(appendToUnsharedString(inBlock, big.data(), big.size()));
    EXPECT_FALSE(appendToUnsharedString(movedOut, big.data(), big.size()));
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytesBefore);
    // Small appends still fit.
    EXPECT_TRUE(appendToUnsharedString(movedOut, "!", 1));
    setMemoryCeiling(0);
    memoryCeilingPassed = nullptr;
    EXPECT_EQ(reports, 4);

    EXPECT_EQ(inBlock->text, inBlockText);
    EXPECT_TRUE(inBlock->textInOwnBlock());
    EXPECT_EQ(textOf(inBlock), "in its block");
    EXPECT_EQ(textOf(movedOut), "moved out!");
    EXPECT_EQ(movedOut->text, movedOutText);
    EXPECT_EQ(TrackingAllocator::blockSize(movedOut->text), movedOutRoom);
    inBlock->release();
    movedOut->release();
}
