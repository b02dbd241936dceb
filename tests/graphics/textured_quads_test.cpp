// Textured quads over the recording fake: the vertices each drawer writes,
// against the drawers' formulas evaluated by numpy in single precision, the
// colour packing, corner ids, clipping, tiling and the batch split.
#include "graphics/draw2d/textured_quads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/background.h"
#include "data/game_data.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/run_process.h"

namespace {

TexturePageEntry pageEntry(std::initializer_list<uint16_t> fields) {
    TexturePageEntry e{};
    int i = 0;
    for (uint16_t v : fields) e.setField(i++, v);
    return e;
}

// Corner positions by the reference script, one output line per input line.
std::vector<std::vector<float>> referenceCorners(const std::string& cases) {
    std::string out;
    EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/textured_quads_reference.py",
                                  cases, "/tmp/playform_quads", out),
              0);
    std::vector<std::vector<float>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<float> values;
        std::istringstream words(line);
        float v;
        while (words >> v) values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}

class TexturedQuads : public testing::Test {
protected:
    void SetUp() override {
        FakeBatchDevice::start(640, 480);
        encodeCornerIds = false;
        setDrawAlpha(1.0);
        texture.setWidth(64);
        texture.setHeight(32);
        // Slot 0 is a 16 x 20 image in a 64 x 32 texture; slot 1 exists but is not loaded.
        textureTable.entries.clear();
        slot = addSlot(16, 20, 1.0f / 64, 1.0f / 32);
        textureTable.entries.push_back(std::make_unique<TextureTableEntry>());
    }
    void TearDown() override {
        flushBatch();
        encodeCornerIds = false;
        setDrawAlpha(1.0);
        textureTable.entries.clear();
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        platform::useOpenGlRender();
    }
    TextureTableEntry* addSlot(int16_t w, int16_t h, float tw, float th) {
        auto e = std::make_unique<TextureTableEntry>();
        e->texture = &texture;
        e->imageWidth = w;
        e->imageHeight = h;
        e->texelWidth = tw;
        e->texelHeight = th;
        e->loaded = true;
        textureTable.entries.push_back(std::move(e));
        return textureTable.entries.back().get();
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
    // Vertex positions by the quad corners of order A (TL, TR, BR, BR, BL, TL).
    static void expectOrderA(const std::vector<TexturedVertex>& v, const std::vector<float>& corners) {
        ASSERT_EQ(v.size(), 6u);
        ASSERT_EQ(corners.size(), 8u);
        const int cornerOf[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(v[i].x, corners[cornerOf[i] * 2], 1e-4);
            EXPECT_NEAR(v[i].y, corners[cornerOf[i] * 2 + 1], 1e-4);
        }
    }

    DeviceTexture texture;
    TextureTableEntry* slot = nullptr;
};

TEST(PackColourWithAlpha, ExchangesRedAndBlueAndTruncatesTheAlpha) {
    struct Case {
        uint32_t colour;
        float alpha;
        uint32_t expect;
    } cases[] = {
        {0x00123456, -0.5f, 0x00563412}, {0x00123456, 0.0f, 0x00563412}, {0x00123456, 0.5f, 0x7F563412},
        {0x00123456, 1.0f, 0xFF563412},  {0x00123456, 1.2f, 0xFF563412}, {0xAB123456, 0.5f, 0x7F563412},
        {0xFF0000FF, 1.0f, 0xFFFF0000},  {0x00FFFFFF, 1e30f, 0xFFFFFFFF},
        {0x00FFFFFF, -INFINITY, 0x00FFFFFF}, {0x00FFFFFF, NAN, 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour << " " << c.alpha);
        EXPECT_EQ(packColourWithAlpha(c.colour, c.alpha), c.expect);
    }
}

TEST_F(TexturedQuads, TrimmedEntryLandsWhereTheFormulasPutIt) {
    // Source (0, 0, 10, 12) on the page, target (4, 6, 10, 12) in a 16 x 20 frame.
    TexturePageEntry e = pageEntry({0, 0, 10, 12, 4, 6, 10, 12, 16, 20, 0});
    const auto reference = referenceCorners(
        "transformed-entry 4 6 10 12 8 10 100 100 1 1 0\n"
        "transformed-entry 4 6 10 12 8 10 100 100 1 1 1.5707963267948966\n"
        "transformed-entry 4 6 10 12 3 -2 -7.5 20.25 2.5 -0.75 0.3\n");
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_TRUE(drawPageEntryTransformed(&e, 8, 10, 100, 100, 1, 1, 0, 0xFFFFFF, 1));
    auto v = take();
    expectOrderA(v, reference[0]);
    EXPECT_EQ(v[0].x, 96.0f);
    EXPECT_EQ(v[0].y, 96.0f);
    EXPECT_EQ(v[2].x, 106.0f);
    EXPECT_EQ(v[2].y, 108.0f);
    // Texture coordinates: the page rectangle in texels.
    EXPECT_FLOAT_EQ(v[2].u, 10.0f / 64);
    EXPECT_FLOAT_EQ(v[2].v, 12.0f / 32);

    ASSERT_TRUE(drawPageEntryTransformed(&e, 8, 10, 100, 100, 1, 1, float(M_PI / 2), 0xFFFFFF, 1));
    v = take();
    expectOrderA(v, reference[1]);
    EXPECT_NEAR(v[0].x, 96.0f, 1e-4);  // local (-4, -4)
    EXPECT_NEAR(v[0].y, 104.0f, 1e-4);
    EXPECT_NEAR(v[1].x, 96.0f, 1e-4);  // local (6, -4)
    EXPECT_NEAR(v[1].y, 94.0f, 1e-4);

    ASSERT_TRUE(drawPageEntryTransformed(&e, 3, -2, -7.5f, 20.25f, 2.5f, -0.75f, 0.3f, 0xFFFFFF, 1));
    expectOrderA(take(), reference[2]);
}

TEST_F(TexturedQuads, ZeroTargetWidthBecomesOneAndPartsOutsideTheTrimDrawNothing) {
    TexturePageEntry e = pageEntry({0, 0, 10, 12, 4, 6, 0, 12, 16, 20, 0});
    ASSERT_TRUE(drawPageEntry(&e, 0, 0));
    auto v = take();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[1].x - v[0].x, 1.0f);
    EXPECT_EQ(e.targetWidth(), 1);

    TexturePageEntry f = pageEntry({0, 0, 10, 12, 4, 6, 10, 12, 16, 20, 0});
    const auto reference = referenceCorners(
        "part-entry 4 6 10 12 0 0 3 3 10 10 1 1 0\n"
        "part-entry 4 6 10 12 14 0 2 20 10 10 1 1 0\n"
        "part-entry 4 6 10 12 2 1 10 12 50 60 2 1.5 0.7\n");
    ASSERT_EQ(reference.size(), 3u);
    EXPECT_TRUE(drawPageEntryPart(&f, 0, 0, 3, 3, 10, 10, 1, 1, 0, 0xFFFFFF, 1));     // above and left of it
    EXPECT_TRUE(drawPageEntryPart(&f, 14, 0, 2, 20, 10, 10, 1, 1, 0, 0xFFFFFF, 1));   // right of it
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(reference[0].empty() && reference[1].empty());

    // A clipped, scaled and turned part; order B is TL, TR, BL, TR, BR, BL.
    ASSERT_TRUE(drawPageEntryPart(&f, 2, 1, 10, 12, 50, 60, 2, 1.5f, 0.7f, 0xFFFFFF, 1));
    v = take();
    ASSERT_EQ(v.size(), 6u);
    const int cornerOf[6] = {0, 1, 3, 1, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].x, reference[2][cornerOf[i] * 2], 1e-4);
        EXPECT_NEAR(v[i].y, reference[2][cornerOf[i] * 2 + 1], 1e-4);
    }
    // The part is frame x 4..12, y 6..13: page x 0..8, y 0..7.
    EXPECT_FLOAT_EQ(v[4].u, 8.0f / 64);
    EXPECT_FLOAT_EQ(v[4].v, 7.0f / 32);
}

TEST_F(TexturedQuads, DrawAlphaAndCornerIds) {
    setDrawAlpha(0.5);
    ASSERT_TRUE(drawTexture(0, 0, 0));
    for (const TexturedVertex& v : take()) EXPECT_EQ(v.colour, 0x7FFFFFFFu);
    encodeCornerIds = true;
    ASSERT_TRUE(drawTexture(0, 0, 0));
    auto v = take();
    ASSERT_EQ(v.size(), 6u);
    // Order A: TL, TR, BR, BR, BL, TL.
    const uint32_t expect[6] = {0x7FFEFFFE, 0x7FFEFFFF, 0x7FFFFFFE, 0x7FFFFFFE, 0x7FFFFFFF, 0x7FFEFFFE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, expect[i]) << i;
    EXPECT_EQ(v[2].x, 16.0f);
    EXPECT_EQ(v[2].y, 20.0f);
    EXPECT_FLOAT_EQ(v[2].u, 16.0f / 64);

    // Every vertex of order C (BL, TL, TR, TR, BR, BL) keeps its own corner's id.
    TexturePageEntry e = pageEntry({0, 0, 16, 20, 0, 0, 16, 20, 16, 20, 0});
    graphicsState.visibleRectangle = IntRect{0, 0, 16, 20};
    ASSERT_TRUE(drawPageEntryTiled(&e, 0, 0, 0, 0, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    v = take();
    ASSERT_GE(v.size(), 6u);
    const uint32_t ids[6] = {0xFFFFFFFF, 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, ids[i]) << i;
    // The whole-texture drawers carry no ids.
    ASSERT_TRUE(drawTextureStretched(0, 0, 0, 5, 5, 0xFFFFFF, 1));
    for (const TexturedVertex& w : take()) EXPECT_EQ(w.colour, 0xFFFFFFFFu);
}

TEST_F(TexturedQuads, InvalidSlotsAndEntriesAnswerFalse) {
    TexturePageEntry missing = pageEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 1});  // slot 1 is not loaded
    TexturePageEntry outside = pageEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 9});
    EXPECT_FALSE(drawTexture(1, 0, 0));
    EXPECT_FALSE(drawTexture(-1, 0, 0));
    EXPECT_FALSE(drawTextureTransformed(7, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    EXPECT_FALSE(drawPageEntry(nullptr, 0, 0));
    EXPECT_FALSE(drawPageEntry(&missing, 0, 0));
    EXPECT_FALSE(drawPageEntryPart(&outside, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1));
    EXPECT_FALSE(drawPageEntryTiled(nullptr, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0, 1));
    EXPECT_TRUE(take().empty());
}

TEST_F(TexturedQuads, EmptyImageBecomesEightByEight) {
    addSlot(0, 5, 1.0f, 1.0f);
    ASSERT_TRUE(drawTextureTransformed(2, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1));
    auto v = take();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[2].x, 18.0f);
    EXPECT_EQ(v[2].y, 18.0f);
    EXPECT_EQ(textureTable.entries[2]->imageWidth, 8);
    EXPECT_FLOAT_EQ(v[2].u, 8 * kEmptyImageTexelSize);
}

TEST_F(TexturedQuads, GeneralFormsPackEachCorner) {
    // Truncated alpha for whole textures, rounded for page entries: 0.5 x 255 = 127.5.
    ASSERT_TRUE(drawTextureGeneral(0, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0.5f));
    auto v = take();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0x7FFF0000u);
    EXPECT_EQ(v[1].colour, 0x7F00FF00u);
    EXPECT_EQ(v[2].colour, 0x7F0000FFu);
    EXPECT_EQ(v[4].colour, 0x7F563412u);
    TexturePageEntry e = pageEntry({0, 0, 16, 20, 0, 0, 16, 20, 16, 20, 0});
    ASSERT_TRUE(drawPageEntryGeneral(&e, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0.5f));
    v = take();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0x80FF0000u);
    EXPECT_EQ(v[4].colour, 0x80563412u);
    EXPECT_FLOAT_EQ(v[2].u, 4.0f / 64);
}

TEST_F(TexturedQuads, TextureTilingCoversTheAreaFromTheRoundedStart) {
    EXPECT_FALSE(drawTextureTiled(0, 0, 0, 0, 0, 0, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1));
    EXPECT_FALSE(drawTextureTiled(0, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1));
    EXPECT_TRUE(take().empty());
    // 16 x 20 tiles from (5.4, 3) (rounded (5, 3)) over 0..40 by 0..30.
    auto log = platform::takeFakeRenderLog();
    ASSERT_TRUE(drawTextureTiled(0, 0, 0, 5.4f, 3, 1, 1, true, true, 0, 0, 40, 30, 0xFFFFFF, 0.5f));
    log = platform::takeFakeRenderLog();
    int fans = 0;
    for (const auto& line : log) fans += line == "drawPrimitiveUp 6 2 24";
    // Columns -11, 5, 21, 37 and rows -17, 3, 23: one fan each, the last waiting in the batch.
    EXPECT_EQ(fans, 4 * 3 - 1);
    auto v = take();
    ASSERT_EQ(v.size(), 4u);
    // The last tile; colour with the rounded alpha (127.5 to 128).
    EXPECT_EQ(v[0].x, 37.0f);
    EXPECT_EQ(v[0].y, 23.0f);
    EXPECT_EQ(v[2].x, 53.0f);
    EXPECT_EQ(v[2].y, 43.0f);
    EXPECT_EQ(v[0].colour, 0x80FFFFFFu);
    // An area without end, or far beyond 32-bit coordinates, is never covered: nothing, at once.
    EXPECT_TRUE(drawTextureTiled(0, 0, 0, 0, 0, 1, 1, true, false, 0, 0, INFINITY, 30, 0xFFFFFF, 1));
    EXPECT_TRUE(drawTextureTiled(0, 0, 0, 0, 0, 1, 1, false, true, 0, 1e30f, 40, 30, 0xFFFFFF, 1));
    EXPECT_TRUE(take().empty());
    // Without tiling one tile at the rounded position, with its origin.
    ASSERT_TRUE(drawTextureTiled(0, 2, 3, 7.5f, 9, 1, 1, false, false, 0, 0, 40, 30, 0xFFFFFF, 1));
    v = take();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].x, 6.0f);
    EXPECT_EQ(v[0].y, 6.0f);
}

TEST_F(TexturedQuads, PageTilingFillsTheViewAndSplitsAtTheBatchLimit) {
    TexturePageEntry e = pageEntry({0, 0, 10, 12, 4, 6, 10, 12, 16, 20, 0});
    graphicsState.visibleRectangle = IntRect{0, 0, 100, 100};
    // Both flags off: the frame once.
    ASSERT_TRUE(drawPageEntryTiled(&e, 0, 0, 30, 40, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    auto v = take();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 34.0f);
    EXPECT_EQ(v[0].y, 46.0f);
    EXPECT_FALSE(drawPageEntryTiled(&e, 0, 0, 30, 40, 0, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    // A frame of size 0 has no tile: nothing, and no division by zero.
    TexturePageEntry empty = pageEntry({0, 0, 10, 12, 0, 0, 10, 12, 0, 0, 0});
    EXPECT_TRUE(drawPageEntryTiled(&empty, 0, 0, 30, 40, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(take().empty());

    // x tiling over 0..100: (16 - 1 + 100) / 16 + 1 = 8 columns from 30 mod 16 - 16 = -2.
    ASSERT_TRUE(drawPageEntryTiled(&e, 0, 0, 30, 40, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    v = take();
    ASSERT_EQ(v.size(), 8u * 6);
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(v[j * 6 + 1].x, -2.0f + 4 + 16 * j) << j;  // TL
        EXPECT_EQ(v[j * 6 + 1].y, 46.0f) << j;
        EXPECT_EQ(v[j * 6 + 0].y, 58.0f) << j;              // BL
    }

    // 20,000 columns in one row pass the batch limit: the row itself is split,
    // and every tile is drawn once, in order.
    graphicsState.visibleRectangle = IntRect{0, 0, 20000 * 16 - 16 * 2 + 1, 10};
    platform::takeFakeMemoryDraws();
    ASSERT_TRUE(drawPageEntryTiled(&e, 0, 0, 0, 0, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    flushBatch();
    const auto draws = platform::takeFakeMemoryDraws();
    const int64_t perBatch = getMaxBatchVertices() / 6;
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].primitives, perBatch * 2);
    EXPECT_EQ(draws[1].primitives, (20000 - perBatch) * 2);
    int64_t tile = 0;
    for (const auto& draw : draws) {
        ASSERT_EQ(draw.stride, 24);
        const auto* w = reinterpret_cast<const TexturedVertex*>(draw.bytes.data());
        for (size_t k = 0; k + 6 <= draw.bytes.size() / 24; k += 6, ++tile)
            ASSERT_EQ(w[k + 1].x, -16.0f + 4 + 16.0f * float(tile)) << tile;  // TL
    }
    EXPECT_EQ(tile, 20000);
}

}  // namespace
