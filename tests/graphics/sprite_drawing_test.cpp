// Sprite drawing read from the quads it queues on the recording fake device,
// each compared with the quad drawer called directly with the arguments the
// sprite should hand it: frame wrapping, the visibility test at its edges,
// the camera exception, stretched and quadrilateral drawing, and the line a
// failing draw writes.
#include "graphics/draw2d/sprite_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/draw2d/textured_quads.h"
#include "tests/support/fake_batch_device.h"

namespace {

// Holds the text sent to the debugger capture. It sits at namespace scope because the lambda that
// fills it captures nothing.
std::string lines;
// Read by the camera hook on every call, so a test can change the hook's answer halfway through.
bool cameraNot2D = false;

// Gives each test a sprite "ship" of five 16 x 12 frames with its origin at (8, 6), on a fake
// device with a 100 x 100 view. The draw hooks and the capture function are globals that outlive
// the fixture, so TearDown restores the former and clears the latter.
class SpriteDrawing : public ::testing::Test {
protected:
    FakeBatchDevice device;
    SpriteDrawHooks savedDraw;
    TexturePageEntry entries[5]{};
    Sprite sprite;

    void SetUp() override {
        savedDraw = spriteDrawHooks;
        lines.clear();
        cameraNot2D = false;
        // The view covers 0..100 in both directions.
        device.open(100, 100);
        // Each frame is its own 16 x 12 rectangle of one page, so the texels
        // tell the frames apart.
        const int32_t page = device.addTexture(128, 16);
        // Frame i starts at texel column 20 * i, so the last one covers columns 80 to 95 and fits
        // the 128-wide page, with four unused columns between neighbours.
        for (int i = 0; i < 5; ++i) {
            const uint16_t fields[10] = {uint16_t(i * 20), 0, 16, 12, 0, 0, 16, 12, 16, 12};
            for (int f = 0; f < 10; ++f) entries[i].setField(f, fields[f]);
            entries[i].setTexture(int16_t(page));
        }
        // Starting from default hooks keeps one set elsewhere in the process from taking part in
        // these draws.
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
        // The farthest corner lies 8 across and 6 down from the origin, and sqrt(64 + 36) = 10.
        // The positions in the view test are chosen around this value.
        sprite.boundingRadius = spriteBoundingRadius(16, 12, 8, 6);  // 10
        // Only the pointer array is on the heap; the entries it points to are fixture members. A
        // test that drops the array has to use delete[] and null the pointer.
        sprite.pageEntries = new TexturePageEntry*[5];
        for (int i = 0; i < 5; ++i) sprite.pageEntries[i] = &entries[i];
    }
    void TearDown() override {
        spriteDrawHooks = savedDraw;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        device.close();
    }
    // The quads a drawing call queued.
    template <typename Draw>
    static std::vector<TexturedVertex> quadsOf(Draw draw) {
        // The first take is thrown away, so vertices queued by an earlier draw cannot be counted
        // as this one's.
        FakeBatchDevice::take();
        draw();
        return FakeBatchDevice::take();
    }
};

TEST_F(SpriteDrawing, FramesWrapIntoRange) {
    ASSERT_EQ(sprite.boundingRadius, 10);
    // With five frames, 12 wraps to 2 and -6 to 4. INT32_MIN is the case where negating the frame
    // would overflow: 2147483648 leaves 3 when divided by 5, so the wrapped frame is 5 - 3 = 2.
    struct Case {
        int32_t frame, drawn;
    } cases[] = {{-1, 4}, {12, 2}, {0, 0}, {5, 0}, {-6, 4}, {INT32_MIN, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const auto drawn = quadsOf([&] { drawSpriteAt(sprite, c.frame, 50, 50); });
        // One drawn frame is two triangles of three vertices. Checking the count first keeps two
        // empty lists from comparing as equal.
        ASSERT_EQ(drawn.size(), 6u);
        // The origin is subtracted from the position.
        EXPECT_EQ(drawn, quadsOf([&] { drawPageEntry(&entries[c.drawn], 42, 44); }));
    }
}

// The margin around the view is the radius times a scale's magnitude. The transformed draw uses
// the larger scale for both axes: with 0.5 and 3 it is 30, so x = -29 is drawn and -30.5 is not.
// The general draw scales each axis by itself: with -2 and 1, x may reach -20 but y only -10.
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
        const auto drawn = quadsOf([&] {
            if (c.op == 0) drawSpriteAt(sprite, 0, c.x, c.y);
            if (c.op == 1) drawSpriteTransformed(sprite, 0, c.x, c.y, c.xscale, c.yscale, 0, 0xFFFFFF, 1);
            if (c.op == 2) drawSpriteGeneral(sprite, 0, 0, 0, 16, 12, c.x, c.y, c.xscale, c.yscale, 0, 1, 2, 3, 4, 1);
        });
        EXPECT_EQ(drawn.size(), c.drawn ? 6u : 0u) << c.what;
    }
    // A camera that is not 2D draws what the view test would skip, in layer mode only.
    cameraNot2D = true;
    // The hook now answers true, yet the sprite at -50 is still skipped because layer mode is off.
    // This check has to come before the next line switches it on.
    EXPECT_TRUE(quadsOf([&] { drawSpriteAt(sprite, 0, -50, 50); }).empty());
    gameData.layerMode = true;
    EXPECT_EQ(quadsOf([&] { drawSpriteAt(sprite, 0, -50, 50); }).size(), 6u);
}

TEST_F(SpriteDrawing, EachOperationHandsItsDrawerTheFrameAndArguments) {
    // The sprite call takes degrees and the page entry drawer radians; acos(0) is a quarter turn,
    // matching the 90 passed below.
    const float quarterTurn = float(std::acos(0.0));
    struct Case {
        const char* what;
        std::vector<TexturedVertex> drawn, expected;
    };
    // Both vertex lists of a case are recorded while this array is being built. The stretched case
    // derives its scales from the 16 x 12 frame: 32 / 16 = 2 and 6 / 12 = 0.5.
    const Case cases[] = {
        {"transformed: the origin, the angle in radians",
         quadsOf([&] { drawSpriteTransformed(sprite, 1, 30, 40, 2, -1, 90, 0x123456, 0.5f); }),
         quadsOf([&] { drawPageEntryTransformed(&entries[1], 8, 6, 30, 40, 2, -1, quarterTurn, 0x123456, 0.5f); })},
        {"part: unturned", quadsOf([&] { drawSpritePart(sprite, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0.25f); }),
         quadsOf([&] { drawPageEntryPart(&entries[2], 1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFF, 0.25f); })},
        {"stretched: no origin, the scale from the size",
         quadsOf([&] { drawSpriteStretched(sprite, 3, 10, 20, 32, 6, 0xAB, 1); }),
         quadsOf([&] { drawPageEntryTransformed(&entries[3], 0, 0, 10, 20, 2, 0.5f, 0, 0xAB, 1); })},
        {"tiled: the origin", quadsOf([&] { drawSpriteTiled(sprite, 4, 1, 2, 3, 4, true, false, 5, 6, 7, 8, 9, 1); }),
         quadsOf([&] { drawPageEntryTiled(&entries[4], 8, 6, 1, 2, 3, 4, true, false, 5, 6, 7, 8, 9, 1); })},
        {"corners: the frame wrapped", quadsOf([&] { drawSpriteCorners(sprite, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1); }),
         quadsOf([&] { drawPageEntryQuad(&entries[4], 1, 2, 3, 4, 5, 6, 7, 8, 9, 1); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a case in which both calls drew nothing would pass.
        ASSERT_FALSE(c.drawn.empty());
        EXPECT_EQ(c.drawn, c.expected);
    }
    // One size is zero wide and the other has a negative height; both draws share one recording,
    // so a quad from either fails the check.
    EXPECT_TRUE(quadsOf([&] {
                    drawSpriteStretched(sprite, 0, 0, 0, 0, 10, 0, 1);
                    drawSpriteStretched(sprite, 0, 0, 0, 10, -1, 0, 1);
                }).empty())
        << "an empty size draws nothing";
}

TEST_F(SpriteDrawing, RunTimeFramesDrawTheirTexturesAndNeedEntriesForCorners) {
    delete[] sprite.pageEntries;
    sprite.pageEntries = nullptr;
    // frameCount stays 5, so frame 4 survives the wrapping but has no texture behind it, which the
    // last check needs.
    sprite.textureCount = 4;  // one texture short of the frames
    sprite.textures = new int32_t[4];
    // Textures of different sizes, so that the quads tell them apart.
    for (int16_t i = 0; i < 4; ++i) sprite.textures[i] = device.addTexture(int16_t(4 + i), int16_t(8 + i));
    // Frame 6 wraps to 1, so the quad must match texture 1, placed at 50 - 8 = 42 and 50 - 6 = 44.
    const auto plain = quadsOf([&] { drawSpriteAt(sprite, 6, 50, 50); });
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain, quadsOf([&] { drawTexture(sprite.textures[1], 42, 44); }));
    const auto transformed = quadsOf([&] { drawSpriteTransformed(sprite, 2, 50, 50, 1, 1, 0, 0, 1); });
    ASSERT_EQ(transformed.size(), 6u);
    EXPECT_EQ(transformed, quadsOf([&] { drawTextureTransformed(sprite.textures[2], 8, 6, 50, 50, 1, 1, 0, 0, 1); }));
    // Corner drawing works from page entries alone. Without them it draws nothing and, as the next
    // check shows, writes no line either.
    EXPECT_TRUE(quadsOf([&] { drawSpriteCorners(sprite, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1); }).empty());
    EXPECT_TRUE(lines.empty());
    // Slot 4 is past the texture count.
    EXPECT_TRUE(quadsOf([&] { drawSpriteAt(sprite, 4, 50, 50); }).empty());
    EXPECT_EQ(lines, "Sprite ship: frame 4 cannot be drawn, its texture is not loaded\n");
}

TEST_F(SpriteDrawing, AFailingDrawWritesOneLinePerCall) {
    // The page's slot holds no loaded texture: every drawer refuses.
    const int32_t unloaded = device.addUnloadedSlot();
    for (TexturePageEntry& e : entries) e.setTexture(int16_t(unloaded));
    // Three different calls fail in one recording, so the expected text also fixes the order of
    // the lines and that each call writes just one.
    const auto drawn = quadsOf([&] {
        drawSpriteAt(sprite, 0, 50, 50);
        drawSpritePart(sprite, 1, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1);
        // A null entry is not handed on: its line comes from the sprite.
        sprite.pageEntries[2] = nullptr;
        drawSpriteTransformed(sprite, 2, 50, 50, 1, 1, 0, 0, 1);
    });
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(lines,
              "Sprite ship: frame 0 cannot be drawn, its texture is not loaded\n"
              "Sprite ship: frame 1 cannot be drawn, its texture is not loaded\n"
              "Sprite ship: frame 2 cannot be drawn, its texture is not loaded\n");
}

TEST_F(SpriteDrawing, SkeletalAndOtherKindsDrawOnlyThroughTheirOwnDrawers) {
    // Static so that the hook's lambda can use it without a capture; the reset matters when the
    // test is repeated in one process.
    static int skeletonCalls;
    skeletonCalls = 0;
    spriteDrawHooks.drawSkeleton = [](const Sprite&, int32_t, float, float, float, float, float, int32_t, float) {
        ++skeletonCalls;
    };
    sprite.kind = SpriteKind::Skeleton;
    const auto skeletal = quadsOf([&] {
        drawSpriteAt(sprite, 0, -1000, -1000);  // no view test for skeletons
        drawSpriteGeneral(sprite, 0, 0, 0, 1, 1, 50, 50, 1, 1, 0, 0, 0, 0, 0, 1);
        drawSpriteStretched(sprite, 0, 0, 0, 5, 5, 0, 1);
    });
    // Only the plain draw reaches the skeleton hook; the general and stretched draws neither call
    // it nor queue quads.
    EXPECT_EQ(skeletonCalls, 1);
    EXPECT_TRUE(skeletal.empty());
    sprite.kind = SpriteKind::Vector;
    EXPECT_TRUE(quadsOf([&] {
                    drawSpriteAt(sprite, 0, 50, 50);
                    drawSpriteCorners(sprite, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1);
                }).empty());
    // The pointer is nulled along with the delete so that nothing done later with this sprite can
    // reach the released array.
    delete[] sprite.pageEntries;
    sprite.pageEntries = nullptr;
    sprite.kind = SpriteKind::Bitmap;
}

// The result lies from 0 up to, but not including, the tile size: -1 in a tile of 4 gives 3, and 8
// gives 0 rather than 4. A tile of zero or negative size returns the offset unchanged, which
// avoids dividing by zero.
TEST(WrapOffset, GivesTheRemainderInTheTileAndPassesEmptyTiles) {
    EXPECT_EQ(wrapOffset(7, 0), 7);
    EXPECT_EQ(wrapOffset(-7, -2), -7);
    EXPECT_NEAR(wrapOffset(7, 3), 1, 1e-6);  // 7 / 3 in single precision leaves 0.99999976
    EXPECT_EQ(wrapOffset(-1, 4), 3);
    EXPECT_EQ(wrapOffset(8, 4), 0);
    EXPECT_FLOAT_EQ(wrapOffset(-0.5f, 2), 1.5f);
}

}  // namespace
