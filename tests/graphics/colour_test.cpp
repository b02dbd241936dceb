/*
 * Checks the colour functions in two ways: against edge cases worked out by hand, and against rows
 * of inputs and expected results printed by a Python reference script. The script-driven tests
 * read integers separated by white space until reading fails, compare row by row and then check
 * how many rows came, so an empty listing cannot pass. The expected words hold red in the low byte
 * and blue in the third. The last two tests cover byte packing and the in-place '#' conversion.
 */
#include "graphics/draw2d/colour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tests/support/run_process.h"

namespace {

// The reference script's lines for one mode.
std::string reference(const std::string& args) {
    std::string out;
    // EXPECT rather than ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. PLAYFORM_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(runProcess("python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/colour_reference.py " + args, out), 0);
    return out;
}

// Positions travel through the script's text as integer bit patterns, so decimal printing cannot
// change them on the way.
float floatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

TEST(Colour, MergeEdgeCases) {
    EXPECT_EQ(mergeColour(0x000000, 0xFFFFFF, 0.5f), 0x808080u);  // 127.5 rounds to the even 128
    EXPECT_EQ(mergeColour(0x000000, 0x030303, 0.5f), 0x020202u);  // 1.5 to 2
    EXPECT_EQ(mergeColour(0x000000, 0x010101, 0.5f), 0x000000u);  // 0.5 to 0
    EXPECT_EQ(mergeColour(0xAA123456, 0xBB654321, 0.0f), 0x123456u);
    EXPECT_EQ(mergeColour(0xAA123456, 0xBB654321, 1.0f), 0x654321u);
    // Positions outside 0..1 and NaN give defined channels: the low 8 bits, or 0.
    EXPECT_EQ(mergeColour(0x000000, 0x0000FF, 2.0f), 0x0000FEu);  // 510
    // The product is near 2.55e12, where neighbouring floats lie 2^18 apart, so its low 8 bits are
    // zero too.
    EXPECT_EQ(mergeColour(0x000000, 0x0000FF, 1e10f), 0u);
    EXPECT_EQ(mergeColour(0x102030, 0x302010, __builtin_nanf("")), 0u);
    uint8_t bytes[3];
    blendColourBytes(bytes, 0x0000FF, 0xFF0000, 0.25f);  // red 191.25, blue 63.75
    EXPECT_EQ(bytes[0], 191);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 64);
}

TEST(Colour, MergeMatchesPythonRound) {
    std::istringstream in(reference("merge"));
    uint64_t a, b, tbits, expected;
    int n = 0;
    while (in >> a >> b >> tbits >> expected) {
        ++n;
        ASSERT_EQ(mergeColour(uint32_t(a), uint32_t(b), floatOfBits(uint32_t(tbits))), expected)
            << std::hex << a << " " << b << " t " << floatOfBits(uint32_t(tbits));
    }
    EXPECT_GT(n, 2000);
}

TEST(Colour, HsvEdgeCases) {
    uint8_t hsv[3];
    colourToHsvBytes(hsv, 0x0000FF);  // red
    EXPECT_EQ(hsv[0], 0);
    EXPECT_EQ(hsv[1], 255);
    EXPECT_EQ(hsv[2], 255);
    colourToHsvBytes(hsv, 0xFF0000);  // blue: 240 × 255 / 360
    EXPECT_EQ(hsv[0], 170);
    colourToHsvBytes(hsv, 0x000000);
    // The OR is 0 only if each of the three bytes is, so black must give hue and saturation 0 as
    // well as value 0.
    EXPECT_EQ(hsv[0] | hsv[1] | hsv[2], 0);
    const uint8_t white[3] = {0, 0, 255};
    EXPECT_EQ(hsvToColour(white), 0xFFFFFFu);
    const uint8_t top[3] = {255, 255, 255}, zero[3] = {0, 255, 255};
    EXPECT_EQ(hsvToColour(top), hsvToColour(zero));  // hue byte 255 is hue 0
    EXPECT_EQ(hsvToColour(zero), 0x0000FFu);
    uint8_t bgr[3];
    // Hue byte 85 is 120 degrees: 120 × 255 / 360.
    const uint8_t green[3] = {85, 255, 255};
    hsvBytesToRgb(bgr, green);
    EXPECT_EQ(bgr[0], 0);
    EXPECT_EQ(bgr[1], 255);
    EXPECT_EQ(bgr[2], 0);
}

TEST(Colour, RgbToHsvMatchesTheFormulasAndColorsys) {
    std::istringstream in(reference("rgb2hsv"));
    uint32_t word, h, s, v, ch, cs, cv;
    int n = 0;
    while (in >> word >> h >> s >> v >> ch >> cs >> cv) {
        ++n;
        uint8_t out[3];
        rgbToHsvBytes(out, word);
        ASSERT_EQ(out[0], h) << std::hex << word;
        ASSERT_EQ(out[1], s) << std::hex << word;
        ASSERT_EQ(out[2], v) << std::hex << word;
        // colorsys reaches the hue by other arithmetic: a tie may round the other way.
        EXPECT_LE(std::abs(int(out[0]) - int(ch)), 1) << std::hex << word;
        EXPECT_EQ(out[1], cs);
        EXPECT_EQ(out[2], cv);
        // The engine colour takes the same path with red and blue exchanged.
        uint8_t again[3];
        // Swaps the outer bytes: 0x123456 becomes 0x563412.
        colourToHsvBytes(again, (word & 0xFF) << 16 | (word & 0xFF00) | word >> 16);
        ASSERT_EQ(std::memcmp(again, out, 3), 0);
    }
    EXPECT_GT(n, 3000);
}

TEST(Colour, HsvToColourMatchesColorsys) {
    std::istringstream in(reference("hsv2rgb"));
    uint32_t h, s, v, colour;
    int n = 0;
    while (in >> h >> s >> v >> colour) {
        ++n;
        const uint8_t hsv[3] = {uint8_t(h), uint8_t(s), uint8_t(v)};
        ASSERT_EQ(hsvToColour(hsv), colour) << h << " " << s << " " << v;
    }
    // The count is exact, 10240 rows, so a listing cut short fails here.
    EXPECT_EQ(n, 256 * 8 * 5);
}

TEST(Colour, ByteHelpers) {
    uint8_t b[3];
    EXPECT_EQ(storeColourBytes(b, 1, 2, 3), b);
    EXPECT_EQ(packColourBytes(b), 0x010203u);
    storeColourBytesReversed(b, 1, 2, 3);
    EXPECT_EQ(packColourBytes(b), 0x030201u);
    uint8_t r[3];
    reverseColourBytes(r, b);
    EXPECT_EQ(packColourBytes(r), 0x010203u);
    // The bytes 3, 2, 1 must become 1, 2, 3 although source and destination are the same, so the
    // first byte has to be read before it is overwritten.
    reverseColourBytes(b, b);  // in place
    EXPECT_EQ(packColourBytes(b), 0x010203u);
}

TEST(Colour, ConvertHashNewlines) {
    struct Case {
        const char* in;
        const char* out;
        // Characters in the result, not bytes: a two-byte letter on each side of '#' makes 5 bytes
        // but counts 3.
        int count;
    } cases[] = {
        {"a#b", "a\rb", 3},
        {"a\\#b", "a#b", 3},
        {"#start", "\rstart", 6},
        {"end#", "end\r", 4},
        {"a\\\\#", "a\\#", 3},  // the second backslash escapes the '#'
        {"\\#", "#", 1},
        {"\\##", "#\r", 2},
        {"", "", 0},
        {"no hash", "no hash", 7},
        {"\xC3\xA9#\xC3\xA9", "\xC3\xA9\r\xC3\xA9", 3},             // two bytes
        {"\xE2\x82\xAC#\xE2\x82\xAC", "\xE2\x82\xAC\r\xE2\x82\xAC", 3},  // three bytes
        {"\xF0\x9F\x98\x80#\xF0\x9F\x98\x80\\#", "\xF0\x9F\x98\x80\r\xF0\x9F\x98\x80#", 4},  // four bytes pass unchanged
        {"\xFF#\x80", "\xFF\r\x80", 3},  // malformed bytes are kept as they stand
    };
    for (const Case& c : cases) {
        // The conversion writes into its argument, so it gets a copy and not the literal.
        std::string text = c.in;
        EXPECT_EQ(convertHashNewlines(text.data()), c.count) << c.in;
        // Compared as a C string because an escaped '#' shortens the text: the std::string keeps
        // its old length, and the new terminator marks the end.
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
    EXPECT_EQ(convertHashNewlines(nullptr), 0);
}
