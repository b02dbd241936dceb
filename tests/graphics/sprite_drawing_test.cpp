// Sprite drawing through a recording stand-in for the quad drawers: frame
// wrapping, the visibility test at its edges, the camera exception, stretched
// and quadrilateral drawing, and the line a failing draw writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"

namespace {

struct Call {
    std::string op;
    const TexturePageEntry* entry = nullptr;
    int32_t texture = -1;
    std::vector<double> args;
};
std::vector<Call> calls;
std::string lines;
int32_t cull[4] = {0, 0, 100, 100};
bool drawersSucceed = true;
bool cameraNot2D = false;

template <typename... A>
bool recordEntry(const char* op, TexturePageEntry* e, A... args) {
    calls.push_back({op, e, -1, {double(args)...}});
    return drawersSucceed;
}
template <typename... A>
bool recordTexture(const char* op, int32_t id, A... args) {
    calls.push_back({op, nullptr, id, {double(args)...}});
    return drawersSucceed;
}

class SpriteDrawing : public ::testing::Test {
protected:
    SpriteGraphicsHooks savedGraphics;
    SpriteDrawHooks savedDraw;
    TexturePageEntry entries[5]{};
    Sprite sprite;

    void SetUp() override {
        savedGraphics = spriteGraphicsHooks;
        savedDraw = spriteDrawHooks;
        calls.clear();
        lines.clear();
        drawersSucceed = true;
        cameraNot2D = false;
        gameData.layerMode = false;
        SpriteGraphicsHooks& g = spriteGraphicsHooks;
        g = SpriteGraphicsHooks{};
        g.drawTexture = [](int32_t id, float x, float y) { return recordTexture("texture", id, x, y); };
        g.drawTextureTransformed = [](int32_t id, float xo, float yo, float x, float y, float xs, float ys, float a,
                                      uint32_t c, float al) {
            return recordTexture("textureTransformed", id, xo, yo, x, y, xs, ys, a, c, al);
        };
        g.drawTexturePart = [](int32_t id, float l, float t, float w, float h, float x, float y, float xs, float ys,
                               float a, uint32_t c, float al) {
            return recordTexture("texturePart", id, l, t, w, h, x, y, xs, ys, a, c, al);
        };
        g.drawPageEntry = [](TexturePageEntry* e, float x, float y) { return recordEntry("entry", e, x, y); };
        g.drawPageEntryTransformed = [](TexturePageEntry* e, float xo, float yo, float x, float y, float xs, float ys,
                                        float a, uint32_t c, float al) {
            return recordEntry("entryTransformed", e, xo, yo, x, y, xs, ys, a, c, al);
        };
        g.drawPageEntryGeneral = [](TexturePageEntry* e, float l, float t, float w, float h, float x, float y, float xs,
                                    float ys, float a, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float al) {
            return recordEntry("entryGeneral", e, l, t, w, h, x, y, xs, ys, a, c1, c2, c3, c4, al);
        };
        g.drawPageEntryPart = [](TexturePageEntry* e, float l, float t, float w, float h, float x, float y, float xs,
                                 float ys, float a, uint32_t c, float al) {
            return recordEntry("entryPart", e, l, t, w, h, x, y, xs, ys, a, c, al);
        };
        g.drawPageEntryTiled = [](TexturePageEntry* e, float xo, float yo, float x, float y, float xs, float ys, bool tx,
                                  bool ty, float l, float t, float w, float h, uint32_t c, float al) {
            return recordEntry("entryTiled", e, xo, yo, x, y, xs, ys, tx, ty, l, t, w, h, c, al);
        };
        g.drawPageEntryQuad = [](TexturePageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3,
                                 float x4, float y4, uint32_t c, float al) {
            return recordEntry("entryQuad", e, x1, y1, x2, y2, x3, y3, x4, y4, c, al);
        };
        g.cullRectangle = [](int32_t* rect) { std::copy(cull, cull + 4, rect); };
        spriteDrawHooks = SpriteDrawHooks{};
        spriteDrawHooks.activeCameraIsNot2D = [] { return cameraNot2D; };
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { lines += text; };

        sprite.name = "ship";
        sprite.width = 16;
        sprite.height = 12;
        sprite.xOrigin = 8;
        sprite.yOrigin = 6;
        sprite.frameCount = 5;
        sprite.boundingRadius = spriteBoundingRadius(16, 12, 8, 6);  // 10
        sprite.pageEntries = new TexturePageEntry*[5];
        for (int i = 0; i < 5; ++i) sprite.pageEntries[i] = &entries[i];
    }
    void TearDown() override {
        spriteGraphicsHooks = savedGraphics;
        spriteDrawHooks = savedDraw;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        gameData.layerMode = false;
    }
};

TEST_F(SpriteDrawing, FramesWrapIntoRange) {
    ASSERT_EQ(sprite.boundingRadius, 10);
    struct Case {
        int32_t frame, drawn;
    } cases[] = {{-1, 4}, {12, 2}, {0, 0}, {5, 0}, {-6, 4}, {INT32_MIN, 2}};
    for (const Case& c : cases) {
        calls.clear();
        sprite.drawAt(c.frame, 50, 50);
        ASSERT_EQ(calls.size(), 1u) << c.frame;
        EXPECT_EQ(calls[0].entry, &entries[c.drawn]) << c.frame;
        EXPECT_EQ(calls[0].args, (std::vector<double>{42, 44})) << "origin subtracted";
    }
}

TEST_F(SpriteDrawing, TheViewTestDrawsUpToTheRadiusAndSkipsBeyond) {
    // The cull rectangle is 0..100; r = 10, so a centre at -10 still touches it.
    struct Case {
        const char* what;
        int op;  // 0 plain, 1 transformed, 2 general
        float x, y, xscale, yscale;
        bool drawn;
    } cases[] = {
        {"plain at -r", 0, -10, 50, 1, 1, true},
        {"plain past -r", 0, -10.01f, 50, 1, 1, false},
        {"plain at right + r", 0, 110, 50, 1, 1, true},
        {"plain past bottom + r", 0, 50, 110.5f, 1, 1, false},
        {"transformed takes the larger scale", 1, -29, 50, 0.5f, 3, true},
        {"transformed past it", 1, -30.5f, 50, 0.5f, 3, false},
        {"transformed negative scale", 1, -20, 50, -2, 1, true},
        {"transformed negative scale past", 1, -20.5f, 50, -2, 1, false},
        {"general: x by xscale", 2, -20, 50, -2, 1, true},
        {"general: y by yscale", 2, 50, -10.5f, -2, 1, false},
        {"general: y at yscale", 2, 50, -10, 1, -1, true},
    };
    for (const Case& c : cases) {
        calls.clear();
        if (c.op == 0) sprite.drawAt(0, c.x, c.y);
        if (c.op == 1) sprite.drawTransformed(0, c.x, c.y, c.xscale, c.yscale, 0, 0xFFFFFF, 1);
        if (c.op == 2) sprite.drawGeneral(0, 0, 0, 16, 12, c.x, c.y, c.xscale, c.yscale, 0, 1, 2, 3, 4, 1);
        EXPECT_EQ(calls.size(), c.drawn ? 1u : 0u) << c.what;
    }
    // A camera that is not 2D draws what the view test would skip, in layer mode only.
    cameraNot2D = true;
    calls.clear();
    sprite.drawAt(0, -50, 50);
    EXPECT_TRUE(calls.empty());
    gameData.layerMode = true;
    sprite.drawAt(0, -50, 50);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(SpriteDrawing, EachOperationHandsItsDrawerTheFrameAndArguments) {
    sprite.drawTransformed(1, 30, 40, 2, -1, 90, 0x123456, 0.5f);
    sprite.drawPart(2, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0.25f);
    sprite.drawStretched(3, 10, 20, 32, 6, 0xAB, 1);
    sprite.drawTiled(4, 1, 2, 3, 4, true, false, 5, 6, 7, 8, 9, 1);
    sprite.drawCorners(-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].op, "entryTransformed");
    EXPECT_EQ(calls[0].entry, &entries[1]);
    EXPECT_EQ(calls[0].args, (std::vector<double>{8, 6, 30, 40, 2, -1, float(std::acos(0.0)), 0x123456, 0.5}));
    EXPECT_EQ(calls[1].op, "entryPart");
    EXPECT_EQ(calls[1].args, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFF, 0.25}));
    EXPECT_EQ(calls[2].op, "entryTransformed") << "stretched: no origin, the scale from the size";
    EXPECT_EQ(calls[2].args, (std::vector<double>{0, 0, 10, 20, 2, 0.5, 0, 0xAB, 1}));
    EXPECT_EQ(calls[3].op, "entryTiled");
    EXPECT_EQ(calls[3].args, (std::vector<double>{8, 6, 1, 2, 3, 4, 1, 0, 5, 6, 7, 8, 9, 1}));
    EXPECT_EQ(calls[4].op, "entryQuad");
    EXPECT_EQ(calls[4].entry, &entries[4]);
    calls.clear();
    sprite.drawStretched(0, 0, 0, 0, 10, 0, 1);
    sprite.drawStretched(0, 0, 0, 10, -1, 0, 1);
    EXPECT_TRUE(calls.empty()) << "an empty size draws nothing";
}

TEST_F(SpriteDrawing, RunTimeFramesDrawTheirTexturesAndNeedEntriesForCorners) {
    delete[] sprite.pageEntries;
    sprite.pageEntries = nullptr;
    sprite.textureCount = 4;  // one texture short of the frames
    sprite.textures = new int32_t[4]{20, 21, 22, 23};
    sprite.drawAt(6, 50, 50);
    sprite.drawTransformed(2, 50, 50, 1, 1, 0, 0, 1);
    sprite.drawCorners(0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "texture");
    EXPECT_EQ(calls[0].texture, 21);
    EXPECT_EQ(calls[1].op, "textureTransformed");
    EXPECT_EQ(calls[1].texture, 22);
    EXPECT_TRUE(lines.empty());
    sprite.drawAt(4, 50, 50);  // slot 4 is past the texture count
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(lines, "Sprite ship: frame 4 cannot be drawn, its texture is not loaded\n");
}

TEST_F(SpriteDrawing, AFailingDrawWritesOneLinePerCall) {
    drawersSucceed = false;
    sprite.drawAt(0, 50, 50);
    sprite.drawPart(1, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1);
    sprite.pageEntries[2] = nullptr;
    sprite.drawTransformed(2, 50, 50, 1, 1, 0, 0, 1);
    EXPECT_EQ(calls.size(), 2u) << "a null entry is not handed on";
    EXPECT_EQ(lines,
              "Sprite ship: frame 0 cannot be drawn, its texture is not loaded\n"
              "Sprite ship: frame 1 cannot be drawn, its texture is not loaded\n"
              "Sprite ship: frame 2 cannot be drawn, its texture is not loaded\n");
}

TEST_F(SpriteDrawing, SkeletalAndOtherKindsDrawOnlyThroughTheirOwnDrawers) {
    static int skeletonCalls;
    skeletonCalls = 0;
    spriteDrawHooks.drawSkeleton = [](const Sprite&, int32_t, float, float, float, float, float, int32_t, float) {
        ++skeletonCalls;
    };
    sprite.kind = SpriteKind::Skeleton;
    sprite.drawAt(0, -1000, -1000);  // no view test for skeletons
    sprite.drawGeneral(0, 0, 0, 1, 1, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1);
    sprite.drawStretched(0, 0, 0, 5, 5, 0, 1);
    EXPECT_EQ(skeletonCalls, 1);
    sprite.kind = SpriteKind::Vector;
    sprite.drawAt(0, 50, 50);
    sprite.drawCorners(0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1);
    EXPECT_TRUE(calls.empty());
    delete[] sprite.pageEntries;
    sprite.pageEntries = nullptr;
    sprite.kind = SpriteKind::Bitmap;
}

TEST(WrapOffset, GivesTheRemainderInTheTileAndPassesEmptyTiles) {
    EXPECT_EQ(wrapOffset(7, 0), 7);
    EXPECT_EQ(wrapOffset(-7, -2), -7);
    EXPECT_NEAR(wrapOffset(7, 3), 1, 1e-6);  // 7 / 3 in single precision leaves 0.99999976
    EXPECT_EQ(wrapOffset(-1, 4), 3);
    EXPECT_EQ(wrapOffset(8, 4), 0);
    EXPECT_FLOAT_EQ(wrapOffset(-0.5f, 2), 1.5f);
}

}  // namespace
