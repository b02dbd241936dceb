/*
 * Checks the encoding, decoding, comparing, searching and cutting of UTF-8 text, using Python as
 * the independent reference for the full code point range and for cuts. The encoder and the
 * stepping decoder both take the address of a cursor and move it past one character, so the tests
 * look at where the cursor lands as well as at the value. Broken input must yield a replacement
 * value and still move on, without passing the terminator.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "tests/support/run_process.h"

TEST(Utf8, EveryCodePointMatchesPython) {
    // Python writes the UTF-8 of U+0001..U+10FFFF (surrogates passed through) as hex.
    std::string output;
    // The range starts at 1 because a zero byte would end the C string that is decoded later.
    // Without surrogatepass Python would raise an error at U+D800.
    ASSERT_EQ(runProcess("python3 -c \"import sys; sys.stdout.write(''.join(chr(c) for c in range(1, 0x110000))"
                         ".encode('utf-8', 'surrogatepass').hex())\"", output), 0);
    std::string expected;
    expected.reserve(output.size() / 2);
    for (size_t k = 0; k + 1 < output.size(); k += 2) expected.push_back(char(std::strtoul(output.substr(k, 2).c_str(), nullptr, 16)));
    // Four bytes for each code point is the upper bound; the unused tail is cut off once the
    // cursor shows the real length.
    std::string encoded(4 * 0x110000, '\0');
    char* cursor = encoded.data();
    for (uint32_t cp = 1; cp < 0x110000; ++cp) {
        char* before = cursor;
        utf8Encode(&cursor, cp);
        ASSERT_EQ(cursor - before, utf8EncodedSize(cp)) << cp;
    }
    encoded.resize(size_t(cursor - encoded.data()));
    ASSERT_EQ(encoded, expected);
    const char* read = expected.c_str();
    for (uint32_t cp = 1; cp < 0x110000; ++cp) ASSERT_EQ(utf8DecodeNext(&read), cp);
    EXPECT_EQ(*read, 0);
    EXPECT_EQ(utf8Length(expected.c_str()), 0x10FFFF);
}

// A 4-byte character is one character: its last byte never starts another.
TEST(Utf8, AstralCharactersStepAsOne) {
    // The literal is split because a hex escape takes every hex digit that follows, and A is one.
    const char* text = "\xF0\x9F\x98\x83" "A";  // U+1F603 then A
    const char* cursor = text;
    EXPECT_EQ(utf8DecodeNext(&cursor), 0x1F603u);
    EXPECT_EQ(cursor, text + 4);
    EXPECT_EQ(utf8DecodeNext(&cursor), uint32_t('A'));
    EXPECT_EQ(utf8Length(text), 2);
    const char* haystack = "x\xF0\x9F\x98\x83y\xF0\x9F\x98\x83";
    EXPECT_EQ(utf8Find(haystack, "y"), haystack + 5);
    // A stray continuation byte or a sequence cut by another lead is one replacement each.
    const char* broken = "\x83" "\xF0\x9F" "B";
    cursor = broken;
    EXPECT_EQ(utf8DecodeNext(&cursor), Utf8Truncated);
    // The cut sequence uses up its two bytes but not the B that interrupts it, which the next call
    // still returns.
    EXPECT_EQ(utf8DecodeNext(&cursor), Utf8Truncated);
    EXPECT_EQ(utf8DecodeNext(&cursor), uint32_t('B'));
}

TEST(Utf8, TruncatedSequencesStopAtTheTerminator) {
    // Exact-size heap blocks, so reading past the terminator would be caught.
    const char* cases[] = {"\xE2", "\xE2\x82", "\xC3", "a\xE2\x82"};
    for (const char* c : cases) {
        size_t n = std::strlen(c) + 1;
        char* text = static_cast<char*>(std::malloc(n));
        std::memcpy(text, c, n);
        const char* cursor = text;
        while (*cursor) utf8DecodeNext(&cursor);
        // The block is n bytes with its terminator, so the cursor must rest on the last byte:
        // index 3 for "a\xE2\x82".
        EXPECT_EQ(cursor, text + n - 1);
        EXPECT_GE(utf8Length(text), 1);
        EXPECT_NE(utf8Compare(text, "a"), 0);
        EXPECT_EQ(utf8Find(text, "zz"), nullptr);
        std::free(text);
    }
    const char* cut = "\xE2\x82";
    EXPECT_EQ(utf8Decode(cut), Utf8Truncated);
}

TEST(Utf8, ThePartsExamples) {
    const char* euro = "\xE2\x82\xAC";
    EXPECT_EQ(utf8Decode(euro), 0x20AC);
    char out[4] = {};
    char* cursor = out;
    utf8Encode(&cursor, 0x20AC);
    EXPECT_STREQ(out, euro);
    // The result is the difference between the first code points that differ, with the end of a
    // text counting as 0: here 0 - 'B' = -66.
    EXPECT_EQ(utf8Compare("A", "AB"), -66);
    EXPECT_EQ(utf8Compare("AB", "AB"), 0);
    EXPECT_EQ(utf8Compare("\xC3\xA9", "e"), 0xE9 - 'e');
    EXPECT_EQ(utf8CompareN("abcx", "abcy", 3), 0);
    EXPECT_LT(utf8CompareN("abcx", "abcy", 4), 0);
    EXPECT_EQ(utf8CompareNoCase("Hello \xC3\x89t\xC3\xA9", "hELLO \xC3\xA9T\xC3\x89"), 0);
    EXPECT_NE(utf8CompareNoCase("abc", "abd"), 0);
    const char* text = "h\xC3\xA9llo w\xC3\xB6rld";
    // The offset counts bytes: h is 1, é is 2, then "llo " is 4, which makes 7.
    EXPECT_EQ(utf8Find(text, "w\xC3\xB6"), text + 7);
    EXPECT_EQ(utf8Find(text, ""), text);
    EXPECT_EQ(utf8Find("", ""), nullptr);
    EXPECT_EQ(utf8Find(text, "xyz"), nullptr);
    uint16_t* wide = widenText("a\xE9");
    EXPECT_EQ(wide[0], 'a');
    // Widening goes byte by byte and does not decode. 0xE9 is sign-extended to 0xFFE9, and
    // narrowing gets the byte back from the low half.
    EXPECT_EQ(wide[1], 0xFFE9);
    EXPECT_EQ(wide[2], 0);
    char* narrow = narrowText(wide);
    EXPECT_STREQ(narrow, "a\xE9");
    freeTracked(wide);
    freeTracked(narrow);
}

// Every cut of a text of one- to four-byte characters keeps whole characters:
// the kept bytes decode in Python's strict decoder and are the longest such prefix.
TEST(Utf8, ACutNeverSplitsACharacter) {
    const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d";  // aébc€c😀d
    // For each limit the script steps back until the prefix decodes. The text has 13 bytes and the
    // limits run from 0 to 14, one past the end. A limit of 6 falls inside the euro sign, which
    // covers bytes 4 to 6, so the answer is 4.
    std::string script = "import sys\nt = bytes.fromhex(sys.argv[1])\nfor n in range(len(t) + 2):\n"
                         "    k = min(n, len(t))\n"
                         "    while True:\n"
                         "        try:\n            t[:k].decode('utf-8'); break\n"
                         "        except UnicodeDecodeError:\n            k -= 1\n"
                         "    print(k)\n";
    std::string hex;
    // Taken as unsigned, 0xC3 prints as two digits; a negative char would widen to ffffffc3 and
    // overrun the buffer.
    for (unsigned char c : text) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    std::string out;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"" + script + "\" " + hex, out), 0) << out;
    std::string mine;
    for (size_t most = 0; most < text.size() + 2; ++most)
        mine += std::to_string(utf8CutLength(text.data(), text.size(), most)) + "\n";
    EXPECT_EQ(mine, out);
}
