// The background rows that need the render device, on a real OpenGL context
// (Mesa on the offscreen driver): screen grabs in every argument layout, a
// grab off the screen, a surface grab with its preload argument, and prefetch
// and flush with the texture re-created when the background is drawn again.
#include <gtest/gtest.h>

#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "host/asset_builtins.h"
#include "tests/support/asset_row_calls.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"

namespace {

constexpr int kWidth = 32, kHeight = 24;
constexpr uint32_t kClear = 0xFF204060u;       // alpha and an engine colour 0xBBGGRR
constexpr uint32_t kClearPixel = 0xFF604020u;  // the same as a pixel 0xAARRGGBB

class ImageRowsOnTheDevice : public testing::Test, protected AssetRowCalls {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "background rows test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    std::unique_ptr<ErrorCapture> capture;
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        capture = std::make_unique<ErrorCapture>();
        catchReports();
        consoleEchoOff = true;
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        installSurfaceHooks();
        resetBackgroundTable();
        freeBuiltinRegistry();
        registerAssetBuiltins();
        registerDrawBuiltins();
        beginPixelTestFrame(kWidth, kHeight);
        clearRenderTargets(kClear, 1, 0, 7);
    }
    void TearDown() override {
        endPixelTestFrame();
        freeBuiltinRegistry();
        shutdownBackgrounds();
        destroySurfaceMap();
        destroyAllTextures();
        deferredTextureCreation = false;
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        backgroundImageHooks = BackgroundImageHooks{};
        consoleEchoOff = false;
        capture.reset();
    }
    static std::vector<uint32_t> pixelsOf(int32_t index) {
        const Background* b = getBackground(index);
        if (!b || !b->image) return {};
        return {b->image->pixels(), b->image->pixels() + size_t(b->image->width()) * size_t(b->image->height())};
    }
    static bool textureMade(int32_t index) {
        const int32_t slot = textureSlotOfHandle(getBackground(index)->textureHandle());
        return slot >= 0 && getDeviceTexture(slot) && getDeviceTexture(slot)->texture() != nullptr;
    }
    static void* window;
};
void* ImageRowsOnTheDevice::window = nullptr;

TEST_F(ImageRowsOnTheDevice, ScreenGrabsInEveryLayout) {
    flushBatch();
    // Six arguments: remove-back and smooth, preload off.
    EXPECT_EQ(real("background_create_from_screen", {n(2), n(3), n(5), n(4), n(0), n(0)}), 0);
    EXPECT_EQ(pixelsOf(0), std::vector<uint32_t>(20, kClearPixel));
    EXPECT_EQ(real("background_get_width", {n(0)}), 5);
    EXPECT_EQ(real("background_get_preload", {n(0)}), 0);
    // Seven: the older layout's transparent, smooth and preload flags.
    EXPECT_EQ(real("background_create_from_screen", {n(0), n(0), n(3), n(2), n(1), n(1), n(1)}), 1);
    EXPECT_EQ(real("background_get_transparent", {n(1)}), 1);
    EXPECT_EQ(real("background_get_smooth", {n(1)}), 1);
    EXPECT_EQ(real("background_get_preload", {n(1)}), 1);
    // Off the screen: a new slot that keeps its defaults.
    EXPECT_EQ(real("background_create_from_screen", {n(1000), n(1000), n(5), n(4), n(1), n(1)}), 2);
    EXPECT_EQ(real("background_get_width", {n(2)}), 0);
    EXPECT_EQ(real("background_get_transparent", {n(2)}), 0);
    EXPECT_TRUE(pixelsOf(2).empty());
    // Any other count grabs and lets the region go: the new slot stays empty.
    EXPECT_EQ(real("background_create_from_screen", {n(0), n(0), n(4), n(4), n(0), n(0), n(0), n(0)}), 3);
    EXPECT_TRUE(pixelsOf(3).empty());
    EXPECT_EQ(backgroundCount(), 4);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImageRowsOnTheDevice, SurfaceGrabsTakePreloadFromAnEighthArgument) {
    const int32_t surface = createSurface(8, 8, -1);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(setSurfaceTarget(0, surface));
    clearRenderTargets(0xFF0C0B0Au, 1, 0, 7);  // engine order: red 0x0A, blue 0x0C
    ASSERT_TRUE(resetSurfaceTarget());
    EXPECT_EQ(real("background_create_from_surface", {n(surface), n(1), n(1), n(3), n(2), n(0), n(0)}), 0);
    EXPECT_EQ(pixelsOf(0), std::vector<uint32_t>(6, 0xFF0A0B0Cu));
    EXPECT_EQ(real("background_get_preload", {n(0)}), 1);
    EXPECT_EQ(real("background_create_from_surface", {n(surface), n(0), n(0), n(2), n(2), n(0), n(0), n(0)}), 1);
    EXPECT_EQ(real("background_get_preload", {n(1)}), 0);
    EXPECT_EQ(pixelsOf(1), std::vector<uint32_t>(4, 0xFF0A0B0Cu));
    // No such surface: a new slot without an image.
    EXPECT_EQ(real("background_create_from_surface", {n(999), n(0), n(0), n(2), n(2), n(0), n(0)}), 2);
    EXPECT_TRUE(pixelsOf(2).empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImageRowsOnTheDevice, FlushReleasesTheTextureAndDrawingMakesItAgain) {
    // Device objects are let go only where textures can be made again on use.
    deferredTextureCreation = true;
    EXPECT_EQ(real("background_create_colour", {n(4), n(4), n(0x00FF00)}), 0);
    EXPECT_EQ(real("background_create_colour", {n(2), n(2), n(0xFF0000)}), 1);
    EXPECT_EQ(real("background_prefetch", {n(0)}), 0);
    EXPECT_TRUE(textureMade(0));
    EXPECT_EQ(real("background_flush", {n(0)}), 0);
    EXPECT_FALSE(textureMade(0));
    // Drawing it makes the texture again, and the pixels show.
    real("draw_background", {n(0), n(1), n(1)});
    flushBatch();
    EXPECT_TRUE(textureMade(0));
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
    const size_t at = (size_t(2) * kWidth + 2) * 4;
    EXPECT_EQ(pixels[at + 0], 0);
    EXPECT_EQ(pixels[at + 1], 255);
    EXPECT_EQ(pixels[at + 2], 0);
    // The array forms: one row, elements that are not reals skipped.
    EXPECT_EQ(real("background_flush", {n(0)}), 0);
    EXPECT_EQ(real("background_prefetch_multi", {n(0)}), -1);  // not an array
    EXPECT_FALSE(textureMade(0));
    Value list = Value::makeReal(0);
    setResultRealArray(&list, {1, 0});
    EXPECT_EQ(real("background_prefetch_multi", {list}), 0);
    EXPECT_TRUE(textureMade(0));
    EXPECT_TRUE(textureMade(1));
    EXPECT_EQ(real("background_flush_multi", {list}), 0);
    EXPECT_FALSE(textureMade(0));
    EXPECT_FALSE(textureMade(1));
    list.release();
    EXPECT_TRUE(reports().empty());
}

}  // namespace
