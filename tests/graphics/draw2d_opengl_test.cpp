// The 2D primitives on a real OpenGL 3.3 context, against Pillow drawing the
// same shapes (inclusive rectangles, lines, polygons through the shapes' own
// points, alpha_composite for the draw alpha): pixels inside and outside each
// shape are equal, and pixels that differ lie on an edge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

class Draw2DOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        openTestDevice(window, "draw2d test", kWidth, kHeight);
        createWhiteTexture();
    }
    static void TearDownTestSuite() {
        releaseWhiteTexture();
        closeTestDevice(window);
        renderDeviceHooks.setPrimitiveOffsets = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        ASSERT_NE(graphicsState.whiteDeviceTexture, nullptr);
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        drawState = DrawState{};
        initCirclePrecision();
        beginRenderFrame();
        resetFrameRenderStates();  // blending on, vertex colours modulating the texture
        ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
        // The projection with the half-pixel correction sets the primitive offsets to 1.
        renderDevice.halfPixelCorrection = true;
        renderDeviceHooks.setPrimitiveOffsets = setPrimitiveOffsets;
        setPrimitiveOffsets(0.0f);
        setTransform(0, identityMatrix4());
        setTransform(2, identityMatrix4());
        setTransform(1, screenProjection(kWidth, kHeight));
        ASSERT_EQ(drawState.primitiveOffsetX, 1.0f);
        clearScreen(0xFF000000);
    }
    void TearDown() override {
        endPixelTestFrame();
        drawState = DrawState{};
        setPrimitiveOffsets(0.0f);
    }

    static std::vector<uint8_t> pixels() {
        flushBatch();
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        return bytes;
    }
    static std::vector<uint8_t> pillowScene(const std::string& name) { return pillow2dScene(name, kWidth, kHeight); }
    static uint32_t at(const std::vector<uint8_t>& bytes, int x, int y) { return picture(bytes).at(x, y); }
    static BgraPicture picture(const std::vector<uint8_t>& bytes) { return BgraPicture{kWidth, kHeight, bytes}; }
    // Compares with Pillow: every differing pixel is an edge pixel; returns how
    // many differ. The alpha byte is left out where asked: the device blends the
    // target's alpha with the colour's factors, Pillow composites it "over".
    static int compareWithPillow(const std::string& scene, bool colourOnly = false) {
        const std::vector<uint8_t> drawn = pixels(), expected = pillowScene(scene);
        return expectDifferencesOnEdges(picture(drawn), picture(expected), scene,
                                        colourOnly ? 0x00FFFFFFu : 0xFFFFFFFFu);
    }

    static void* window;
};
void* Draw2DOpenGl::window = nullptr;

}  // namespace

TEST_F(Draw2DOpenGl, RectanglesTrianglesAndEllipsesMatchPillow) {
    setDrawColour(0x0000FF);
    drawRectangle(20, 14, 4, 4, false);  // corners in either order
    setDrawColour(0x00FF00);
    drawRectangle(26, 4, 44, 16, true);
    setDrawColour(0xFF0000);
    drawTriangle(4, 20, 24, 20, 4, 40, false);
    setDrawColour(0x00FFFF);
    drawEllipse(30, 22, 58, 44, false);
    compareWithPillow("shapes");
    // Rectangles, inclusive of both corners, are exact.
    std::vector<uint8_t> drawn = pixels();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(at(drawn, x, y), x >= 4 && x <= 20 && y >= 4 && y <= 14 ? 0xFFFF0000u : 0xFF000000u)
                << x << "," << y;
}

TEST_F(Draw2DOpenGl, OnePixelLinesFollowPillowsLines) {
    // With the offset, a line at whole coordinates runs along pixel borders, where
    // the rasteriser picks either side: each lit pixel is within one of Pillow's.
    setDrawColour(0xFFFFFF);
    drawLine(4, 4, 60, 30);
    drawLine(10, 40, 50, 40);
    const std::vector<uint8_t> drawn = pixels(), expected = pillowScene("lines");
    ASSERT_EQ(drawn.size(), expected.size());
    expectWithinOnePixel(picture(drawn), picture(expected), "drawn");
    expectWithinOnePixel(picture(expected), picture(drawn), "Pillow");
    int lit = 0, pillowLit = 0;
    for (size_t i = 0; i < drawn.size(); i += 4) {
        lit += drawn[i] != 0;
        pillowLit += expected[i] != 0;
    }
    EXPECT_LE(std::abs(lit - pillowLit), 2);  // at most an end pixel of each line
}

TEST_F(Draw2DOpenGl, RoundRectanglesMatchPillowsPolygonThroughTheirPoints) {
    setDrawColour(0xFFFF00);
    drawRoundRect(6, 6, 56, 40, 16, 12, false);
    compareWithPillow("roundrect");
}

TEST_F(Draw2DOpenGl, DrawAlphaBlendsAsPillowsAlphaComposite) {
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 1);
    setDrawColour(0x0000FF);
    drawRectangle(4, 4, 40, 40, false);
    setDrawAlpha(0.5);
    setDrawColour(0xFF0000);
    drawRectangle(20, 10, 60, 30, false);
    EXPECT_EQ(compareWithPillow("alpha", true), 0);
}

TEST_F(Draw2DOpenGl, AnOutlinedTriangleLiesOnTheFilledOnesBorder) {
    // Pillow's outline of the triangle whose corners are the pixels the game names
    // is the border of its filled shape: the device's outline lights the same
    // pixels, but for the strip's last end and ties on slanted edges.
    setDrawColour(0xFFFFFF);
    drawTriangle(4, 20, 24, 20, 4, 40, true);
    drawTriangle(40, 6, 60, 30, 34, 44, true);
    const std::vector<uint8_t> drawn = pixels(), expected = pillowScene("triangle_outlines");
    ASSERT_EQ(drawn.size(), expected.size());
    // Where a slanted line's step falls exactly between two pixels, the rasteriser
    // and Pillow may pick neighbours; a ring one pixel off differs in over 100.
    expectWithinOnePixel(picture(drawn), picture(expected), "drawn");
    expectWithinOnePixel(picture(expected), picture(drawn), "Pillow");
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) differing += (at(drawn, x, y) & 0xFF) != (at(expected, x, y) & 0xFF);
    EXPECT_LE(differing, 12);
    // The top row and left column are the filled triangle's own.
    clearScreen(0xFF000000);
    drawTriangle(4, 20, 24, 20, 4, 40, false);
    const std::vector<uint8_t> filled = pixels();
    for (int x = 4; x <= 20; ++x) EXPECT_EQ(at(filled, x, 20) & 0xFF, at(drawn, x, 20) & 0xFF) << x;
    for (int y = 20; y <= 36; ++y) EXPECT_EQ(at(filled, 4, y) & 0xFF, at(drawn, 4, y) & 0xFF) << y;
}
