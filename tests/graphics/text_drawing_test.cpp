// Text layout: line splitting at breaks and by word wrap, the drawing state,
// and measuring, placing and drawing lines into the batch of the recording fake.
#include "graphics/draw2d/text_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/font.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "tests/support/fake_batch_device.h"
#include "vm/runtime_error.h"

namespace {

// A fixed-advance font: 10 pixels a character, 50 for 'W'.
int32_t fixedAdvance(const void*, uint16_t code) { return code == 'W' ? 50 : 10; }

std::vector<std::u16string> linesOf(const TextLineList& list) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list.count(); ++i) out.emplace_back(reinterpret_cast<const char16_t*>(list.lineAt(i)));
    return out;
}

class TextSplitting : public testing::Test {};

struct SplitCase {
    const char* text;
    int32_t width;
    std::vector<std::u16string> lines;
};

TEST_F(TextSplitting, BreaksAndWrapping) {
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
        splitTextLines(c.text, c.width, list, fixedAdvance, nullptr);
        EXPECT_EQ(linesOf(list), c.lines);
        EXPECT_EQ(list.lineAt(list.count()), nullptr);
    }
}

TEST_F(TextSplitting, TheCallersTextStaysAsItWas) {
    char text[] = "ab#c\\#d abcdefgh";
    TextLineList list;
    splitTextLines(text, 30, list, fixedAdvance, nullptr);
    EXPECT_STREQ(text, "ab#c\\#d abcdefgh");
    EXPECT_GT(list.count(), 0);
}

TEST_F(TextSplitting, NullTextLeavesTheListAlone) {
    TextLineList list;
    splitTextLines("a\rb", -1, list, fixedAdvance, nullptr);
    splitTextLines(nullptr, -1, list, fixedAdvance, nullptr);
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"b"}));
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.lineAt(0), nullptr);
}

TEST(TextDrawState, AlignmentSettersKeepOnlyKnownValues) {
    const int32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        setTextHAlign(c[0]);
        setTextVAlign(c[0]);
        EXPECT_EQ(textDrawState.hAlign, c[1]) << c[0];
        EXPECT_EQ(textDrawState.vAlign, c[1]) << c[0];
    }
    setTextHAlign(2);
    setTextVAlign(1);
    textDrawState.currentFont = 3;
    resetTextDrawState();
    EXPECT_EQ(textDrawState.hAlign, 0);
    EXPECT_EQ(textDrawState.vAlign, 0);
    EXPECT_EQ(textDrawState.currentFont, -1);
}

// ---- drawing through the recording fake ----

// Glyph metrics of the test font: codes 32 to 90, glyph i at (6 i mod 60, 10 (i / 10)),
// 5 x 8 ('W' 9 x 8); the advance is the width.
std::vector<uint8_t> testMetrics() {
    std::vector<uint8_t> m;
    for (int i = 0; i <= 90 - 32; ++i) {
        const bool wide = 32 + i == 'W';
        m.insert(m.end(), {uint8_t(i * 6 % 60), uint8_t(i / 10 * 10), uint8_t(wide ? 9 : 5), 8});
    }
    return m;
}

class TextDrawing : public testing::Test {
protected:
    void SetUp() override {
        FakeBatchDevice::start(640, 480);
        installSpriteGraphicsHooks();
        encodeCornerIds = false;
        texture.setWidth(64);
        texture.setHeight(32);
        textureTable.entries.clear();
        auto e = std::make_unique<TextureTableEntry>();
        e->texture = &texture;
        e->imageWidth = 64;
        e->imageHeight = 32;
        e->texelWidth = 1.0f / 64;
        e->texelHeight = 1.0f / 32;
        e->loaded = true;
        textureTable.entries.push_back(std::move(e));
        metrics = testMetrics();
        font.initBuiltIn(metrics.data(), 32, 90, 0);
        font.edgeInset = 0.5f;
        textDrawState = TextDrawState{};
        textDrawState.builtInFont = &font;
        resetTextDrawState();
    }
    void TearDown() override {
        flushBatch();
        textDrawState = TextDrawState{};
        encodeCornerIds = false;
        setDrawAlpha(1.0);
        font.textureId = -1;
        font.pageEntry = savedEntry ? savedEntry : font.pageEntry;
        textureTable.entries.clear();
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        platform::useOpenGlRender();
    }
    // The vertices waiting in the batch, then the batch drawn.
    static std::vector<TexturedVertex> take() {
        std::vector<TexturedVertex> out;
        if (vertexBatch.primitiveKind != PrimitiveKind::None && vertexBatch.start && vertexBatch.stride == 24) {
            const auto* v = reinterpret_cast<const TexturedVertex*>(vertexBatch.start);
            out.assign(v, v + vertexBatch.written);
        }
        flushBatch();
        return out;
    }
    // The font drawing from its texture id, without a page entry.
    void dropPageEntry() {
        savedEntry = font.pageEntry;
        font.pageEntry = nullptr;
        font.textureId = 0;
    }

    DeviceTexture texture;
    std::vector<uint8_t> metrics;
    Font font;
    TexturePageEntry* savedEntry = nullptr;
};

// Corner k of glyph quad q: vertex order TL, TR, BR, BR, BL, TL.
const TexturedVertex& corner(const std::vector<TexturedVertex>& v, size_t quad, int k) {
    static constexpr int kFirstVertexOf[4] = {0, 1, 2, 4};
    return v[quad * 6 + size_t(kFirstVertexOf[k])];
}

TEST_F(TextDrawing, MeasuresTheWidestLineAndTheLineSpacing) {
    EXPECT_EQ(font.lineHeight(), 8);
    EXPECT_EQ(textWidth("AB#ABC", 0, -1), 15);
    EXPECT_EQ(textWidth("AW", 0, -1), 14);
    EXPECT_EQ(textWidth("", 0, -1), 0);
    EXPECT_EQ(textWidth(nullptr, 0, -1), 0);
    EXPECT_EQ(textWidth("ABC ABC", 0, 20), 15);
    EXPECT_EQ(textHeight("A#B", -1, -1), 16);
    EXPECT_EQ(textHeight("A#B#C", 3, -1), 14);
    EXPECT_EQ(textHeight("A", 3, -1), 8);
    EXPECT_EQ(textHeight("", -1, -1), 0);
    EXPECT_EQ(textHeight(nullptr, -1, -1), 0);
    // A character beyond 16 bits measures as U+25AF, which this font lacks.
    EXPECT_EQ(textWidth("A\xF0\x9F\x98\x80" "B", 0, -1), 10);
}

TEST_F(TextDrawing, GlyphQuadsCarryPositionsTexelsColourAndDepth) {
    setDrawColour(0x00332211);
    setDrawAlpha(0.5);
    char text[] = "AB#C";
    drawText(10, 20, text, -1, -1);
    EXPECT_STREQ(text, "AB#C");
    auto v = take();
    ASSERT_EQ(v.size(), 18u);
    // 'A' is glyph 33: (18, 30), 5 x 8; the edge inset widens the quad and its texels.
    const float e = 0.5f;
    const float expect[4][4] = {
        {10 - e, 20 - e, (18 - e) / 64, (30 - e) / 32},
        {15 + e, 20 - e, (23 + e) / 64, (30 - e) / 32},
        {15 + e, 28 + e, (23 + e) / 64, (38 + e) / 32},
        {10 - e, 28 + e, (18 - e) / 64, (38 + e) / 32},
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const TexturedVertex& c = corner(v, 0, k);
        EXPECT_FLOAT_EQ(c.x, expect[k][0]);
        EXPECT_FLOAT_EQ(c.y, expect[k][1]);
        EXPECT_FLOAT_EQ(c.u, expect[k][2]);
        EXPECT_FLOAT_EQ(c.v, expect[k][3]);
        EXPECT_EQ(c.z, 0.0f);
        EXPECT_EQ(c.colour, 0x7F112233u);
    }
    EXPECT_EQ(v[3].x, v[2].x);
    EXPECT_EQ(v[5].y, v[0].y);
    // 'B' follows at the advance; 'C' on the next line, one line height down.
    EXPECT_FLOAT_EQ(corner(v, 1, 0).x, 15 - e);
    EXPECT_FLOAT_EQ(corner(v, 2, 0).x, 10 - e);
    EXPECT_FLOAT_EQ(corner(v, 2, 0).y, 28 - e);
}

TEST_F(TextDrawing, WithoutAPageEntryTexelsAreTheGlyphRectangle) {
    dropPageEntry();
    font.scaleX = 2;
    font.scaleY = 3;
    font.findGlyph('A')->setOffset(1);
    drawText(10, 20, "AB", 0, -1);
    auto v = take();
    ASSERT_EQ(v.size(), 12u);
    const float e = 0.5f;
    EXPECT_FLOAT_EQ(corner(v, 0, 0).x, 10 + 2 - e);  // offset x scale
    EXPECT_FLOAT_EQ(corner(v, 0, 2).x, 12 + 10 + e);
    EXPECT_FLOAT_EQ(corner(v, 0, 2).y, 20 + 24 + e);
    EXPECT_FLOAT_EQ(corner(v, 0, 0).u, 18.0f / 64);
    EXPECT_FLOAT_EQ(corner(v, 0, 0).v, 30.0f / 32);
    EXPECT_FLOAT_EQ(corner(v, 0, 2).u, 23.0f / 64);
    EXPECT_FLOAT_EQ(corner(v, 0, 2).v, 38.0f / 32);
    EXPECT_FLOAT_EQ(corner(v, 1, 0).x, 10 + 10 - e);  // shift x scale
}

TEST_F(TextDrawing, CornerTaggingMarksRedAndBlueLowBits) {
    encodeCornerIds = true;
    setDrawColour(0x00FFFFFF);
    drawText(0, 0, "A", 0, -1);
    auto v = take();
    ASSERT_EQ(v.size(), 6u);
    const uint32_t expect[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(corner(v, 0, k).colour, expect[k]) << k;
}

TEST_F(TextDrawing, AlignmentOffsetsTheLines) {
    font.edgeInset = 0;
    struct Case {
        int32_t h, v;
        float x0, y0;  // the first glyph's top-left
    } cases[] = {
        {0, 0, 100, 50},
        {1, 0, 100 - 7, 50},   // "ABC" is 15 wide: -(15 / 2) toward zero
        {2, 0, 100 - 15, 50},
        {0, 1, 100, 50 - 7},   // three lines of 5: -(15 / 2)
        {0, 2, 100, 50 - 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.v);
        setTextHAlign(c.h);
        setTextVAlign(c.v);
        drawText(100, 50, "ABC##A", 5, -1);
        auto v = take();
        ASSERT_EQ(v.size(), 24u);  // the empty middle line draws nothing
        EXPECT_EQ(corner(v, 0, 0).x, c.x0);
        EXPECT_EQ(corner(v, 0, 0).y, c.y0);
        EXPECT_EQ(corner(v, 3, 0).y, c.y0 + 10);
    }
    // Transformed, centring is exact: -w x sx / 2.
    setTextHAlign(1);
    setTextVAlign(0);
    drawTextTransformed(100, 50, "ABC", -1, -1, 1, 1, 0);
    auto v = take();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_EQ(corner(v, 0, 0).x, 92.5f);
    drawTextTransformed(100, 50, "ABC", -1, -1, 3, 1, 0);
    v = take();
    EXPECT_EQ(corner(v, 0, 0).x, 77.5f);
    EXPECT_EQ(corner(v, 1, 0).x, 92.5f);
}

TEST_F(TextDrawing, RotatedLinesFollowTheTurnedAxes) {
    font.edgeInset = 0;
    drawTextTransformed(100, 50, "AB#A", 10, -1, 2, 1, 90);
    auto v = take();
    ASSERT_EQ(v.size(), 18u);
    // 90 degrees counter-clockwise: along the line is up the screen, down the glyph is right.
    const float expect[4][2] = {{100, 50}, {100, 40}, {108, 40}, {108, 50}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(corner(v, 0, k).x, expect[k][0], 1e-4) << k;
        EXPECT_NEAR(corner(v, 0, k).y, expect[k][1], 1e-4) << k;
    }
    EXPECT_NEAR(corner(v, 1, 0).y, 40, 1e-4);  // next glyph one scaled advance further
    EXPECT_NEAR(corner(v, 2, 0).x, 110, 1e-4);  // next line one separation to the right
    EXPECT_NEAR(corner(v, 2, 0).y, 50, 1e-4);
}

TEST_F(TextDrawing, ColouredLineFadesAcrossItsGlyphs) {
    const int32_t red = 0x0000FF, blue = 0xFF0000;
    drawTextColoured(0, 0, "ABCD", 0, -1, red, blue, blue, red, 1.0f);
    auto v = take();
    ASSERT_EQ(v.size(), 24u);
    // Device order: red in bits 16-23, blue in bits 0-7.
    auto redOf = [](uint32_t c) { return int(c >> 16 & 0xFF); };
    auto blueOf = [](uint32_t c) { return int(c & 0xFF); };
    EXPECT_EQ(corner(v, 0, 0).colour, 0xFFFF0000u);
    EXPECT_EQ(corner(v, 0, 3).colour, 0xFFFF0000u);
    EXPECT_EQ(corner(v, 3, 1).colour, 0xFF0000FFu);
    EXPECT_EQ(corner(v, 3, 2).colour, 0xFF0000FFu);
    for (size_t q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        const uint32_t left = corner(v, q, 0).colour, right = corner(v, q, 1).colour;
        EXPECT_EQ(left, corner(v, q, 3).colour);
        EXPECT_EQ(right, corner(v, q, 2).colour);
        EXPECT_EQ(left, uint32_t(0xFF000000u | swapColourRedBlue(mergeColour(red, blue, float(q) / 4))));
        EXPECT_GT(redOf(left), redOf(right));
        EXPECT_LT(blueOf(left), blueOf(right));
        if (q > 0) {
            EXPECT_EQ(left, corner(v, q - 1, 1).colour);
        }
    }
}

TEST_F(TextDrawing, ColouredLinesOfWidthZeroTakeTheLeftColoursAndTransformedOnesScale) {
    const int32_t red = 0x0000FF, blue = 0xFF0000, green = 0x00FF00, white = 0xFFFFFF;
    font.findGlyph('A')->setShift(0);
    drawTextColoured(0, 0, "AA", 0, -1, red, blue, green, white, 1.0f);
    auto v = take();
    ASSERT_EQ(v.size(), 12u);
    for (size_t q = 0; q < 2; ++q) {
        EXPECT_EQ(corner(v, q, 0).colour, 0xFFFF0000u);  // c1
        EXPECT_EQ(corner(v, q, 1).colour, 0xFFFF0000u);  // c1 again: t = 0
        EXPECT_EQ(corner(v, q, 2).colour, 0xFFFFFFFFu);  // c4
        EXPECT_EQ(corner(v, q, 3).colour, 0xFFFFFFFFu);
    }
    // Transformed and coloured: the given scale, the pen moving by shift x scale.
    drawTextTransformedColoured(10, 20, "BC", 0, -1, 2, 3, 0, white, white, white, white, 0.5f);
    v = take();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(corner(v, 0, 0).x, 10);
    EXPECT_FLOAT_EQ(corner(v, 0, 2).x, 20);
    EXPECT_FLOAT_EQ(corner(v, 0, 2).y, 20 + 24);
    EXPECT_FLOAT_EQ(corner(v, 1, 0).x, 20);
    EXPECT_EQ(corner(v, 1, 0).colour, 0x80FFFFFFu);  // the general quad drawers round the alpha
}

TEST_F(TextDrawing, ABatchWithoutRoomDropsTheRestOfTheLine) {
    // A block the batch may not even try to take: the first glyph's request
    // fails (an error, quiet here), and the block starts afresh at its first
    // size for the next request.
    flushBatch();
    std::free(vertexBatch.userMemory);
    vertexBatch.userMemory = nullptr;
    vertexBatch.userCapacity = int64_t(1) << 31;
    quietEvaluation = true;
    drawText(0, 0, "ABCD#AB", -1, -1);
    quietEvaluation = false;
    EXPECT_TRUE(ScriptErrorState.pending);
    ScriptErrorState.pending = 0;
    const auto v = take();
    ASSERT_EQ(v.size(), 12u) << "only the next line's two glyphs";
    EXPECT_FLOAT_EQ(corner(v, 0, 0).x, 0 - 0.5f);
    EXPECT_FLOAT_EQ(corner(v, 0, 0).y, 8 - 0.5f) << "one line height down";
}

TEST_F(TextDrawing, NoTextureOrNoGlyphsDrawsNothing) {
    font.pageEntry->setTexture(7);  // no such slot
    drawText(0, 0, "AB", 0, -1);
    EXPECT_TRUE(take().empty());
    font.pageEntry->setTexture(0);
    drawText(0, 0, "\xC3\xA9", 0, -1);  // no glyph and no U+25AF
    EXPECT_TRUE(take().empty());
}

// A sprite font's glyphs are the sprite's frames, queued as the sprite drawers
// queue them when called with the glyph's place.
TEST_F(TextDrawing, SpriteFontSpacesOnlyAdvance) {
    FakeBatchDevice::setVisibleRectangle(0, 0, 640, 480);  // sprites outside the view are not drawn
    const int32_t index = addEmptySprite();
    Sprite* sprite = getSprite(index);
    // Three 4 x 6 frames at different places of the texture, so that the quads tell them apart.
    TexturePageEntry entries[3]{};
    for (int i = 0; i < 3; ++i) {
        const uint16_t fields[10] = {uint16_t(i * 8), 0, 4, 6, 0, 0, 4, 6, 4, 6};
        for (int f = 0; f < 10; ++f) entries[i].setField(f, fields[f]);
        entries[i].setTexture(0);
    }
    sprite->frameCount = 3;
    sprite->width = 4;
    sprite->height = 6;
    sprite->pageEntries = new TexturePageEntry*[3]{&entries[0], &entries[1], &entries[2]};
    Font glyphs;
    glyphs.initFromSprite(index, "A B", false, 1);  // frames 0, 1, 2; each advance 4 + 1
    glyphs.scaleX = 2;
    textDrawState.builtInFont = &glyphs;
    const int32_t black = 0;

    drawText(10, 20, "A B", 0, -1);
    auto drawn = take();
    ASSERT_EQ(drawn.size(), 12u) << "the space draws no frame";
    drawSpriteTransformed(*sprite, 0, 10, 20, 2, 1, 0, black, 1);
    drawSpriteTransformed(*sprite, 2, 30, 20, 2, 1, 0, black, 1);
    EXPECT_EQ(drawn, take());

    drawTextColoured(10, 20, "A B", 0, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1);
    drawn = take();
    ASSERT_EQ(drawn.size(), 12u);
    // The space still counts toward the fade: B runs from two thirds along to the end.
    const auto mix = [](uint32_t a, uint32_t b, float t) { return int32_t(mergeColour(a, b, t)); };
    const auto along = [&](float t) { return mix(0x0000FF, 0xFF0000, t / 15); };
    drawSpriteGeneral(*sprite, 0, 0, 0, 4, 6, 10, 20, 2, 1, 0, along(0), along(5), along(5), along(0), 1);
    drawSpriteGeneral(*sprite, 2, 0, 0, 4, 6, 30, 20, 2, 1, 0, along(10), along(15), along(15), along(10), 1);
    EXPECT_EQ(drawn, take());

    drawTextTransformed(10, 20, "A B", 0, -1, 1, 1, 90);
    drawn = take();
    ASSERT_EQ(drawn.size(), 12u);
    // Turned a quarter: B's pen is 10 up the line, at (10, 10).
    drawSpriteTransformed(*sprite, 0, 10, 20, 1, 1, 90, black, 1);
    drawSpriteTransformed(*sprite, 2, 10 + 10 * std::cos(float(M_PI / 2)), 20 - 10 * std::sin(float(M_PI / 2)), 1, 1,
                          90, black, 1);
    const auto expected = take();
    ASSERT_EQ(expected.size(), 12u);
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(drawn[i].x, expected[i].x, 1e-4) << i;
        EXPECT_NEAR(drawn[i].y, expected[i].y, 1e-4) << i;
        EXPECT_EQ(drawn[i].u, expected[i].u) << i;
    }

    // A font whose sprite is gone draws nothing.
    delete[] sprite->pageEntries;
    sprite->pageEntries = nullptr;
    deleteSprite(index);
    drawText(10, 20, "A B", 0, -1);
    EXPECT_TRUE(take().empty());
    textDrawState.builtInFont = &font;
}

}  // namespace
