// Text built-ins at their edges: byte-level built-ins, missing texts, argument
// errors, bounded number formatting and the helpers other modules call.
#include "base/tracking_allocator.h"
#include "core_call.h"
#include "vm/builtins/text_builtins.h"

namespace {

// Takes over the value: the text is copied out before the release, so a call's result can be
// passed straight in but not used afterwards. The marker keeps a wrong kind or a null text
// distinct from an empty one.
std::string textOf(Value v) {
    std::string t = v.is(ValueKind::String) && v.stringText() ? v.stringText() : "<not a string>";
    v.release();
    return t;
}

}  // namespace

TEST_F(CoreBuiltins, CharactersFromCodesAndBytes) {
    EXPECT_EQ(textOf(call("core_char_from_code", {R(0x20AC)})), "\xE2\x82\xAC");
    EXPECT_EQ(textOf(call("core_char_from_code", {R(0)})), "");
    // A negative code becomes the single byte 0x7F; its low 16 bits would have given U+FFFF.
    EXPECT_EQ(textOf(call("core_char_from_code", {R(-1)})), "\x7F");
    EXPECT_EQ(textOf(call("core_char_from_code", {R(0xE9)})), "\xC3\xA9");
    // 0x1F600 loses its top bit and becomes 0xF600, a three-byte sequence.
    EXPECT_EQ(textOf(call("core_char_from_code", {R(0x1F600)})), "\xEF\x98\x80");  // low 16 bits
    // The low byte alone is kept, even where it is no whole character; 256 leaves a zero byte,
    // which ends the text at once.
    EXPECT_EQ(textOf(call("core_char_from_byte", {R(0x1C3)})), "\xC3");
    EXPECT_EQ(textOf(call("core_char_from_byte", {R(256)})), "");
}

TEST_F(CoreBuiltins, BytesOfATextAreSigned) {
    // Positions count bytes from 1, and 0xC3 read as signed is 195 - 256 = -61.
    EXPECT_EQ(callReal("core_text_byte_at", {"\xC3\xA9t\xC3\xA9", R(1)}), -61);
    EXPECT_EQ(callReal("core_text_byte_at", {"abc", R(-5)}), 'a');  // clamped
    EXPECT_EQ(callReal("core_text_byte_at", {"abc", R(99)}), 'c');
    EXPECT_EQ(callReal("core_text_byte_at", {"", R(1)}), 0);
    EXPECT_EQ(callReal("core_text_byte_length", {"\xC3\xA9t\xD0\xB6"}), 5);

    // 0x158 keeps its low byte 0x58, 'X'.
    EXPECT_EQ(textOf(call("core_text_set_byte", {"abc", R(2), R(0x158)})), "aXc");
    EXPECT_EQ(errorSeenFlag, 0);
    // Unlike reading, writing does not clamp: position 4 of three bytes leaves the text unchanged
    // and raises the flag.
    EXPECT_EQ(textOf(call("core_text_set_byte", {"abc", R(4), R('X')})), "abc");
    EXPECT_EQ(errorSeenFlag, 1);
    EXPECT_FALSE(gameAborting);  // non-fatal
    // A zero byte written at position 2 ends the text after "a".
    EXPECT_EQ(textOf(call("core_text_set_byte", {"abc", R(2), R(0)})), "a");
}

TEST_F(CoreBuiltins, FiltersKeepOnlyAsciiLettersAndDigits) {
    const char* mixed = "Caf\xC3\xA9 42 \xD0\x96\xD1\x83\xD0\xBA 7\xE6\x97\xA5z!";
    EXPECT_EQ(textOf(call("core_text_letters", {mixed})), "Cafz");
    EXPECT_EQ(textOf(call("core_text_digits", {mixed})), "427");
    EXPECT_EQ(textOf(call("core_text_letters_digits", {mixed})), "Caf427z");
    EXPECT_EQ(textOf(call("core_text_letters", {""})), "");
}

TEST_F(CoreBuiltins, MissingTextsAndWrongKinds) {
    Value object = Value::makeObject(nullptr);  // gives no text
    EXPECT_EQ(callReal("core_text_length", {object}), 0);
    EXPECT_EQ(callReal("core_text_code_at", {object, R(1)}), NotFoundNumber);
    EXPECT_EQ(callReal("core_text_find", {object, "abc"}), 0);
    EXPECT_EQ(callReal("core_code_of_first_char", {object}), 0);
    // A missing replacement counts as empty, so each match is simply removed.
    EXPECT_EQ(textOf(call("core_text_replace_all", {"abc", "b", object})), "ac");
    EXPECT_EQ(textOf(call("core_text_substring", {object, R(1), R(3)})), "");
    EXPECT_EQ(callReal("core_text_count", {"", "aaa"}), 0);  // an empty needle occurs nowhere
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());

    // A number is a wrong kind, not a missing text, so it is reported with the built-in's name and
    // the argument counted from 1.
    Value r = call("core_text_length", {R(5)});
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
    EXPECT_NE(ErrorCapture::lastReport().find("core_text_length: argument 1"), std::string::npos);
    r.release();
}

TEST_F(CoreBuiltins, NumberFormatIsBoundedAndGrowsAsNeeded) {
    // A text in place of the number comes back as it is, without padding.
    Value s = call("core_number_format", {"kept", R(5), R(2)});
    EXPECT_EQ(textOf(s), "kept");
    // A field far wider than any buffer is cut to the bound, not overrun.
    std::string wide = textOf(call("core_number_format", {R(1.5), R(2e9), R(2)}));
    EXPECT_EQ(wide.size(), size_t(NumberFormatMaxWidth));
    EXPECT_EQ(wide.substr(wide.size() - 4), "1.50");
    // A negative total aligns left, so the padding follows the number.
    std::string left = textOf(call("core_number_format", {R(1.5), R(-2e9), R(1)}));
    EXPECT_EQ(left.size(), size_t(NumberFormatMaxWidth));
    EXPECT_EQ(left.substr(0, 4), "1.5 ");
    // Total and decimals add up to the field width, here 0, so nothing pads: the size is "0." plus
    // the bounded decimals.
    std::string precise = textOf(call("core_number_format", {R(0.1), R(-1e9), R(1e9)}));
    EXPECT_EQ(precise.size(), size_t(2 + NumberFormatMaxPrecision));
    EXPECT_EQ(textOf(call("core_number_format", {R(2.75), R(3), R(-4)})), "3");  // no decimals
    std::string huge = textOf(call("core_number_format", {R(1e308), R(0), R(2)}));
    // 309 digits before the point, the point and two decimals.
    EXPECT_EQ(huge.size(), 312u);
}

TEST_F(CoreBuiltins, FourByteSequencesNeverCrashAndKeepTheirBytes) {
    const char* emoji = "A\xF0\x9F\x98\x80z";
    EXPECT_EQ(textOf(call("core_text_lower", {emoji})), "a\xF0\x9F\x98\x80z");
    EXPECT_EQ(textOf(call("core_text_upper", {"\xE2\x82"})), "\xE2\x82");  // cut short at the end
    // Position 0 lies before the first character, and the last ones reach the text's end; the
    // results need only be texts, with no error reported.
    for (int position = 0; position < 6; ++position) {
        Value a = call("core_text_substring", {emoji, R(position), R(2)});
        Value b = call("core_text_char_at", {emoji, R(position)});
        Value c = call("core_text_delete", {emoji, R(position), R(1)});
        Value d = call("core_text_insert", {"-", emoji, R(position)});
        for (Value* v : {&a, &b, &c, &d}) {
            EXPECT_TRUE(v->is(ValueKind::String));
            v->release();
        }
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(CoreBuiltins, RepeatRefusesResultsBeyondTheTextLimit) {
    std::string kb(1024, 'x');
    // 1024 bytes times 3e6 is 3,072,000,000, more than INT32_MAX, so an empty text and a non-fatal
    // error come back.
    EXPECT_EQ(textOf(call("core_text_repeat", {kb.c_str(), R(3e6)})), "");
    EXPECT_EQ(errorSeenFlag, 1);
    EXPECT_FALSE(gameAborting);
    // The size of the result counts, not the number of repeats: nothing repeated 2e9 times is
    // still empty.
    EXPECT_EQ(textOf(call("core_text_repeat", {"", R(2e9)})), "");
}

TEST(TextHelpers, FindSubstringDeleteAppendAndCopies) {
    // The helper counts characters from 0 and gives -1 for no match, where the built-in
    // core_text_find gives 0. The match is character 2 though it starts at byte 3.
    EXPECT_EQ(textFindPosition("\xD0\xB6", "a\xC3\xA9\xD0\xB6"), 2);
    EXPECT_EQ(textFindPosition("", "abc"), -1);
    EXPECT_EQ(textFindPosition("a", nullptr), -1);

    // The start is also counted from 0, and the caller must free the copy with freeTracked.
    char* part = textSubstring("\xC3\xA9\xD0\xB6\xE6\x97\xA5z", 1, 2);
    EXPECT_STREQ(part, "\xD0\xB6\xE6\x97\xA5");
    freeTracked(part);
    part = textSubstring("abc", 9, 2);
    EXPECT_STREQ(part, "");
    freeTracked(part);

    // The pointer is passed by address because an append may start from null or replace the block;
    // a null piece adds nothing.
    char* grown = nullptr;
    textAppendCopy(&grown, "ab");
    textAppendCopy(&grown, nullptr);
    textAppendCopy(&grown, "\xC3\xA9");
    EXPECT_STREQ(grown, "ab\xC3\xA9");
    // Positions count from 1 here, unlike textSubstring: character 2 is "b". A count past the end
    // deletes the rest, and a start past the end deletes nothing.
    textDeleteInPlace(grown, 2, 1);
    EXPECT_STREQ(grown, "a\xC3\xA9");
    textDeleteInPlace(grown, 2, 100);
    EXPECT_STREQ(grown, "a");
    textDeleteInPlace(grown, 5, 1);
    EXPECT_STREQ(grown, "a");
    freeTracked(grown);

    Value v = Value::makeReal(2.5);
    char* exact = valueToNewText(v);
    EXPECT_STREQ(exact, "2.5");
    // The block fits exactly: three characters and the terminator.
    EXPECT_EQ(TrackingAllocator::blockSize(exact), 4u);
    freeTracked(exact);

    EXPECT_EQ(firstCodePoint("\xE2\x82\xAC!"), 0x20AC);
    EXPECT_EQ(firstCodePoint(nullptr), 0);
    EXPECT_EQ(textByteAt("\xC3\xA9", 2), int8_t(0xA9));
    char* ascii = asciiOnlyCopy("a\xC3\xA9z");
    EXPECT_STREQ(ascii, "az");
    freeTracked(ascii);
    // An empty text gives null rather than an empty block, so callers must check before reading
    // the result.
    EXPECT_EQ(asciiOnlyCopy(""), nullptr);
}
