// 3D mode and the draw depth over the recording fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/transforms.h"
#include "platform/fake_render.h"

namespace {

// A line counts when the text sits at its very start: rfind with position 0 can only match there,
// and the comparison adds 1 or 0 to the sum.
size_t drawCount(const std::vector<std::string>& log) {
    size_t n = 0;
    for (const auto& line : log) n += line.rfind("drawPrimitive", 0) == 0;
    return n;
}

class DrawDepth : public testing::Test {
protected:
    void SetUp() override {
        // A device left by an earlier test is released while the struct still holds it;
        // overwriting the struct first would lose the pointers.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        graphicsState = GraphicsState{};
        gameData.layerMode = false;
        platform::useFakeRender();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        beginRenderFrame();
        // Taking the log also empties it, so the calls made by this setup don't enter a test's
        // counts.
        platform::takeFakeRenderLog();
    }
    void TearDown() override {
        // Leaving 3D mode can flush pending vertices, so it comes while the frame and the device
        // still exist.
        setMode3D(false);
        setDrawDepth(0);
        endRenderFrame();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderStateCache.reset();
        graphicsState = GraphicsState{};
        gameData.layerMode = false;
        platform::useOpenGlRender();
    }
    static void pendingTriangle() {
        // Three vertices of 24 bytes each are written into the batch and left there, so a later
        // draw in the log shows that something else flushed them.
        auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 24, 3));
        for (int i = 0; i < 3; ++i) v[i] = TexturedVertex{float(i), 0, 0, 0xFFFFFFFF, 0, 0};
    }
};

TEST_F(DrawDepth, SwitchingThreeDModeFlushesOnceAndCarriesDepthTesting) {
    pendingTriangle();
    EXPECT_TRUE(setMode3D(true));
    EXPECT_EQ(drawCount(platform::takeFakeRenderLog()), 1u);
    pendingTriangle();
    EXPECT_TRUE(setMode3D(true));  // unchanged: the triangle stays pending
    EXPECT_EQ(drawCount(platform::takeFakeRenderLog()), 0u);
    EXPECT_TRUE(isMode3D());
    EXPECT_TRUE(graphicsState.perspectiveProjection);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDepthTest), 1u);

    EXPECT_TRUE(setMode3D(false));
    EXPECT_EQ(drawCount(platform::takeFakeRenderLog()), 1u);
    EXPECT_FALSE(isMode3D());
    EXPECT_FALSE(graphicsState.perspectiveProjection);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDepthTest), 0u);
}

TEST_F(DrawDepth, DepthIsClampedInThreeDOrLayerModeAndZeroOtherwise) {
    struct Case {
        bool mode3D, layers;
        float z, expect;
    };
    // Outside both modes even 500 reads back as 0; with either one on, 1e9 stops at the upper
    // limit while -250.5 and 42 pass unchanged.
    const Case cases[] = {
        {false, false, 500.0f, 0.0f},       {false, false, 1e9f, 0.0f},
        {true, false, 1e9f, kMaxDrawDepth}, {true, false, -1e9f, kMinDrawDepth},
        {true, false, -250.5f, -250.5f},    {false, true, 1e9f, kMaxDrawDepth},
        {false, true, 42.0f, 42.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode3D << c.layers << " " << c.z);
        // Both switches are set before the depth, so the row's value is stored and read under its
        // own modes.
        setMode3D(c.mode3D);
        gameData.layerMode = c.layers;
        setDrawDepth(c.z);
        EXPECT_EQ(getDrawDepth(), c.expect);
    }
}

}  // namespace
