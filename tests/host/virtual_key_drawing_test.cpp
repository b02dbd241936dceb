// Virtual keys drawn as white quads over a letterboxed back buffer.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/device_texture.h"
#include "host/display_mapping.h"
#include "host/input_state.h"
#include "host/virtual_key_drawing.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"

namespace {

void setKey(int32_t slot, uint16_t flags, int32_t left, int32_t top, int32_t width, int32_t height) {
    VirtualKey& key = virtualKeys[slot];
    key.flags = flags;
    key.left = left;
    key.top = top;
    key.width = width;
    key.height = height;
    key.right = left + width;
    key.bottom = top + height;
}

std::vector<TexturedVertex> drawn() {
    // Without a device the batch is kept in its user-memory block.
    if (vertexBatch.primitiveKind == PrimitiveKind::None) return {};
    const auto* v = reinterpret_cast<const TexturedVertex*>(vertexBatch.userMemory);
    return std::vector<TexturedVertex>(v, v + vertexBatch.written);
}

class VirtualKeyDrawing : public testing::Test {
protected:
    void SetUp() override {
        clearVirtualKeys();
        flushBatch();
        displayState = DisplayState{};
        // A 16:9 surface in a 4:3 back buffer: bars of 75 pixels above and below.
        displayState.backBufferWidth = 800;
        displayState.backBufferHeight = 600;
        displayState.surfaceWidth = 1280;
        displayState.surfaceHeight = 720;
        displayState.keepAspect = displayState.surfaceDrawn = true;
    }
    void TearDown() override {
        clearVirtualKeys();
        flushBatch();
        displayState = DisplayState{};
        guiDisplaySettings = GuiDisplaySettings{};
    }
};

TEST_F(VirtualKeyDrawing, CornersFollowTheLetterbox) {
    ASSERT_NE(virtualKeys, nullptr);
    setKey(0, kVirtualKeyActive | kVirtualKeyVisible, 100, 60, 200, 60);
    setKey(1, kVirtualKeyActive, 0, 0, 50, 50);  // not visible
    drawVirtualKeys();
    EXPECT_EQ(vertexBatch.primitiveKind, PrimitiveKind::TriangleList);
    EXPECT_EQ(vertexBatch.texture, nullptr);
    const std::vector<TexturedVertex> v = drawn();
    ASSERT_EQ(v.size(), 6u);
    // Left-top, right-top, right-bottom, right-bottom, left-bottom, left-top;
    // y = edge / 600 x 450 + 75.
    const float xs[6] = {100, 300, 300, 300, 100, 100}, ys[6] = {120, 120, 165, 165, 165, 120};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, xs[k]) << k;
        EXPECT_FLOAT_EQ(v[k].y, ys[k]) << k;
        EXPECT_EQ(v[k].z, kVirtualKeyDepth);
        EXPECT_EQ(v[k].colour, 0xFFFFFFFFu);
        EXPECT_EQ(v[k].u, 0.0f);
        EXPECT_EQ(v[k].v, 0.0f);
    }
}

TEST_F(VirtualKeyDrawing, TheGuiSizeIsTheReference) {
    guiDisplaySettings.width = 1600;
    guiDisplaySettings.height = 900;
    displayState.backBufferWidth = 1000;  // bars left and right now: 600 x 16/9 = 1066 > 1000
    displayState.backBufferHeight = 600;
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    ASSERT_EQ(left, 0);
    ASSERT_EQ(top, 18);  // 1000 x 9/16 = 562.5 high, the bar truncated
    setKey(5, kVirtualKeyVisible, 400, 450, 400, 450);
    setKey(7, kVirtualKeyVisible, 0, 0, 1600, 900);
    drawVirtualKeys();
    const std::vector<TexturedVertex> v = drawn();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0].x, 250);
    EXPECT_FLOAT_EQ(v[0].y, 450.0f / 900 * (600 - 2 * 18) + 18);
    EXPECT_FLOAT_EQ(v[2].x, 500);
    EXPECT_FLOAT_EQ(v[6].x, 0);
    EXPECT_FLOAT_EQ(v[6].y, 18);
    EXPECT_FLOAT_EQ(v[8].x, 1000);
    EXPECT_FLOAT_EQ(v[8].y, 582);
}

// The recorded quads drawn on a real OpenGL device (Mesa on the offscreen
// driver) and read back: the white pixels are the key's letterboxed rectangle.
TEST(VirtualKeyPixels, TheKeyCoversItsLetterboxedRectangle) {
    constexpr int32_t kWidth = 64, kHeight = 48;
    platform::useOpenGlRender();
    renderDevice = RenderDevice{};
    void* window = platform::createOpenGlWindow("virtual keys", kWidth, kHeight);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(createRenderDevice(window, kWidth, kHeight, 0));
    beginRenderFrame();
    ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
    Matrix4 projection = identityMatrix4();  // x right, y down, back-buffer pixels
    projection.m[0] = 2.0f / kWidth;
    projection.m[5] = -2.0f / kHeight;
    projection.m[12] = -1.0f;
    projection.m[13] = 1.0f;
    setTransform(0, identityMatrix4());
    setTransform(2, identityMatrix4());
    setTransform(1, projection);
    clearRenderTargets(0xFF000000, 1, 0, 7);

    // A 16:9 surface in the 4:3 back buffer: bars of 6 pixels above and below.
    clearVirtualKeys();
    flushBatch();
    displayState = DisplayState{};
    displayState.backBufferWidth = kWidth;
    displayState.backBufferHeight = kHeight;
    displayState.surfaceWidth = 64;
    displayState.surfaceHeight = 36;
    displayState.keepAspect = displayState.surfaceDrawn = true;
    // Key units are back-buffer pixels here: y = edge / 48 x 36 + 6.
    setKey(0, kVirtualKeyActive | kVirtualKeyVisible, 8, 8, 32, 16);
    setKey(1, kVirtualKeyActive, 44, 30, 10, 10);  // not visible
    int32_t drawsBefore = vertexBatch.drawCalls;
    drawVirtualKeys();
    ASSERT_EQ(vertexBatch.primitiveKind, PrimitiveKind::TriangleList);
    flushBatch();  // the one visible key is one draw
    EXPECT_EQ(vertexBatch.drawCalls, drawsBefore + 1);
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
    endRenderFrame();
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    clearVirtualKeys();
    flushBatch();
    displayState = DisplayState{};

    int wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = &bytes[(size_t(y) * kWidth + x) * 4];
            const bool white = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
            const bool inside = x >= 8 && x < 40 && y >= 12 && y < 24;
            if (white != inside && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
