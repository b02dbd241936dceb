// Text layout: the drawing state, the line splitter, measuring, placing lines
// by alignment and drawing single lines of a font into the batch.
#include "data/text_drawing.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "vm/utf8.h"

TextDrawState textDrawState;
TextGraphicsHooks textGraphicsHooks;

namespace {

const TextGraphicsHooks& gfx() { return textGraphicsHooks; }

constexpr uint16_t kCarriageReturn = 13;
constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kSpace = 32;

// The text as 16-bit characters, '#' breaks already turned into carriage
// returns; works on a copy so script strings and data-file constants stay as they are.
void decodeText(const char* text, std::vector<uint16_t>& out) {
    std::string copy(text);
    int32_t n = gfx().convertHashNewlines ? gfx().convertHashNewlines(copy.data()) : utf8Length(copy.c_str());
    out.assign(size_t(n) + 1, 0);
    const char* cursor = copy.c_str();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = utf8DecodeNext(&cursor);
        out[size_t(i)] = c > 0xFFFF ? kReplacementGlyph : uint16_t(c);
    }
}

void splitAtBreaks(TextLineList& list) {
    std::vector<uint16_t>& b = list.buffer;
    int32_t len = int32_t(b.size()) - 1;
    uint16_t remembered = b[0];
    int32_t s = 0;
    while (s < len) {
        int32_t e = s;
        while (e < len && b[size_t(e)] != kCarriageReturn && b[size_t(e)] != kLineFeed) ++e;
        uint16_t partner = remembered == kCarriageReturn ? kLineFeed : remembered == kLineFeed ? kCarriageReturn : 0;
        if (e == s && e < len && partner != 0 && b[size_t(e)] == partner) {
            s = e + 1;  // the second half of a CR LF or LF CR pair
            continue;
        }
        remembered = b[size_t(e)];
        b[size_t(e)] = 0;
        list.append(s);
        s = e + 1;
    }
}

void splitWrapped(TextLineList& list, int32_t width, GlyphAdvanceFunction advance, const void* context) {
    std::vector<uint16_t>& b = list.buffer;
    int32_t len = int32_t(b.size()) - 1;
    int32_t s = 0;
    // Breaks at b: trailing spaces stay out of the line; a line of only spaces is not added.
    auto breakAt = [&](int32_t at) {
        while (at > s && b[size_t(at - 1)] == kSpace) --at;
        if (at != s) {
            b[size_t(at)] = 0;
            list.append(s);
        }
        s = at + 1;
    };
    while (s < len) {
        int32_t i = s;
        while (i < len && b[size_t(i)] == kSpace) ++i;
        int32_t wordStart = i;
        int64_t sum = 0;
        while (sum < width && i < len && b[size_t(i)] != kCarriageReturn) {
            sum += advance(context, b[size_t(i)]);
            ++i;
        }
        if (sum > width) --i;
        if (i < len && b[size_t(i)] == kCarriageReturn) {
            b[size_t(i)] = 0;
            list.append(s);
            s = i + 1;
            continue;
        }
        // Not even the first character after any leading spaces fits: splitting
        // ends here, as it would loop for ever otherwise.
        if (i == wordStart) return;
        if (i == len || b[size_t(i)] == kSpace) {
            breakAt(i);
            continue;
        }
        int32_t space = i - 1;
        while (space > s && b[size_t(space)] != kSpace) --space;
        if (space > s) {
            breakAt(space);
        } else {
            // One word wider than the line: cut it at the width.
            b.insert(b.begin() + i, kSpace);
            ++len;
            breakAt(i);
        }
    }
}

}  // namespace

void TextLineList::clear() {
    buffer.clear();
    starts.clear();
}

void TextLineList::append(int32_t start) { starts.push_back(start); }

const uint16_t* TextLineList::lineAt(int32_t n) const {
    if (n < 0 || n >= count()) return nullptr;
    return buffer.data() + starts[size_t(n)];
}

void splitTextLines(const char* text, int32_t wrapWidth, TextLineList& list, GlyphAdvanceFunction advance,
                    const void* context) {
    if (!text) return;
    if (wrapWidth < 0) wrapWidth = kNoWrapWidth;
    list.clear();
    decodeText(text, list.buffer);
    if (list.buffer.size() <= 1) return;
    if (wrapWidth == kNoWrapWidth || !advance)
        splitAtBreaks(list);
    else
        splitWrapped(list, wrapWidth, advance, context);
}

// ---- drawing state ----

void setTextHAlign(int32_t value) { textDrawState.hAlign = value == 1 || value == 2 ? value : 0; }
void setTextVAlign(int32_t value) { textDrawState.vAlign = value == 1 || value == 2 ? value : 0; }

void resetTextDrawState() {
    TextDrawState& t = textDrawState;
    t.currentFont = -1;
    t.hAlign = 0;
    t.vAlign = 0;
    if (gfx().resetDrawColour) gfx().resetDrawColour();
}
