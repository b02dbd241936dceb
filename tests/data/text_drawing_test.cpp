// Text layout: line splitting at breaks and by word wrap, the drawing state.
#include "data/text_drawing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/textures/text_graphics_hooks.h"

namespace {

// A fixed-advance font: 10 pixels a character, 50 for 'W'.
int32_t fixedAdvance(const void*, uint16_t code) { return code == 'W' ? 50 : 10; }

// Copies the lines out as strings that can be compared; each line is read up to its terminating
// zero.
std::vector<std::u16string> linesOf(const TextLineList& list) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list.count(); ++i) out.emplace_back(reinterpret_cast<const char16_t*>(list.lineAt(i)));
    return out;
}

class TextSplitting : public testing::Test {
protected:
    void SetUp() override { installTextGraphicsHooks(); }
};

// A text, a width in pixels and the lines expected. A width of -1 or kNoWrapWidth splits at breaks
// only.
struct SplitCase {
    const char* text;
    int32_t width;
    std::vector<std::u16string> lines;
};

TEST_F(TextSplitting, BreaksAndWrapping) {
    // With wrapping, 25 pixels hold two characters of 10, so "abcd" becomes "ab" and "cd". A break
    // at a space uses up one space: "ab  cd" at 30 leaves " cd". While wrapping, \r and # still
    // break a line but \n stays in it. A 'W' of 50 does not fit in 40, so splitting ends there and
    // keeps the lines already made.
    const SplitCase cases[] = {
        // Explicit breaks.
        {"a\rb", -1, {u"a", u"b"}},
        {"a\nb", -1, {u"a", u"b"}},
        {"a\r\nb", -1, {u"a", u"b"}},
        {"a\n\rb", -1, {u"a", u"b"}},
        {"a\r\rb", -1, {u"a", u"", u"b"}},
        {"a\n\nb", -1, {u"a", u"", u"b"}},
        {"a\r\n\r\nb", -1, {u"a", u"", u"b"}},
        {"a\r\n\nb", -1, {u"a", u"b"}},
        {"a\n", -1, {u"a"}},
        {"a\r\n", -1, {u"a"}},
        {"a\r\n\r\n", -1, {u"a", u""}},
        {"\na", -1, {u"", u"a"}},
        {"\r\n", -1, {u""}},
        {"a#b", -1, {u"a", u"b"}},
        {"a##b", -1, {u"a", u"", u"b"}},
        {"#a", -1, {u"", u"a"}},
        {"a\\#b", -1, {u"a#b"}},
        {"  a  ", -1, {u"  a  "}},
        {"", -1, {}},
        {"a\rb", kNoWrapWidth, {u"a", u"b"}},
        // Characters beyond 16 bits draw as U+25AF.
        {"\xF0\x9F\x98\x80x", -1, {u"\u25AFx"}},
        {"\xC3\xA9\xE2\x82\xAC", -1, {u"\u00E9\u20AC"}},
        // Wrapping over the fixed-advance font.
        {"abc def", 40, {u"abc", u"def"}},
        {"abc def", 100, {u"abc def"}},
        {"abcdefgh", 30, {u"abc", u"def", u"gh"}},
        {"abcd", 25, {u"ab", u"cd"}},
        {"ab  cd", 30, {u"ab", u" cd"}},
        {"ab\ncd", 100, {u"ab\ncd"}},
        {"ab\rcd", 100, {u"ab", u"cd"}},
        {"ab\r\rcd", 100, {u"ab", u"", u"cd"}},
        {"ab#cd", 100, {u"ab", u"cd"}},
        {"  ab", 100, {u"  ab"}},
        {"ab ", 100, {u"ab"}},
        {"   ", 100, {}},
        {"  abcdef", 30, {u" abc", u"def"}},
        // Width 0, and widths below the first character, end the splitting.
        {"ab", 0, {}},
        {"ab", 5, {}},
        {"ab\rWc", 40, {u"ab"}},
        {"  W", 40, {}},
        {"ab  W", 40, {u"ab"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" width " << c.width);
        TextLineList list;
        // The null font is passed through to fixedAdvance, which ignores it.
        splitTextLines(c.text, c.width, list, fixedAdvance, nullptr);
        EXPECT_EQ(linesOf(list), c.lines);
        // One past the last line answers null, also for an empty list.
        EXPECT_EQ(list.lineAt(list.count()), nullptr);
    }
}

TEST_F(TextSplitting, TheCallersTextStaysAsItWas) {
    // A writable array, so that a change made in place would show. It holds a break, an escaped #
    // and a word too long for 30 pixels, to bring in each kind of handling.
    char text[] = "ab#c\\#d abcdefgh";
    TextLineList list;
    splitTextLines(text, 30, list, fixedAdvance, nullptr);
    EXPECT_STREQ(text, "ab#c\\#d abcdefgh");
    // Makes sure that splitting took place, as otherwise an unchanged text would prove nothing.
    EXPECT_GT(list.count(), 0);
}

TEST_F(TextSplitting, NullTextLeavesTheListAlone) {
    TextLineList list;
    // Fills the list first, so that a null text that cleared it would be noticed.
    splitTextLines("a\rb", -1, list, fixedAdvance, nullptr);
    splitTextLines(nullptr, -1, list, fixedAdvance, nullptr);
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"b"}));
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.lineAt(0), nullptr);
}

TEST(TextDrawState, AlignmentSettersKeepOnlyKnownValues) {
    // Pairs of the value given and the value kept; anything outside 0..2 becomes 0. The order
    // matters: 3 comes right after 2, so a setter that merely ignored unknown values would leave 2
    // and fail.
    const int32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        setTextHAlign(c[0]);
        setTextVAlign(c[0]);
        EXPECT_EQ(textDrawState.hAlign, c[1]) << c[0];
        EXPECT_EQ(textDrawState.vAlign, c[1]) << c[0];
    }
    // All three fields get values other than their defaults, so that the reset is visible in each.
    setTextHAlign(2);
    setTextVAlign(1);
    textDrawState.currentFont = 3;
    resetTextDrawState();
    EXPECT_EQ(textDrawState.hAlign, 0);
    EXPECT_EQ(textDrawState.vAlign, 0);
    EXPECT_EQ(textDrawState.currentFont, -1);
}

}  // namespace
