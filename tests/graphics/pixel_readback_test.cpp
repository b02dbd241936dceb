// Pixel read-back over the recording fake device: the staging targets and
// copies it asks for, and what it answers when the device or a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"

namespace {

// Checks pixel read-back through the text log a fake device keeps of the calls made on it. SetUp
// creates a fresh 640 by 480 fake device and empties the log; a test then makes its calls, takes
// the log and looks for the calls it expects or forbids. Taking the log also marks a starting
// point, so it is done again before a step whose calls are judged alone. The device, graphics
// state and chosen renderer are globals, which TearDown puts back for the tests that run
// afterwards.
class FakeReadback : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        // A device still open from an earlier test is released first, because the next line
        // overwrites the pointers to it.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        platform::useFakeRender();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        platform::takeFakeRenderLog();
    }
    void TearDown() override {
        // Textures and pushed targets belong to the device, so they go before it is released.
        destroyAllTextures();
        popAllRenderTargets();
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        platform::useOpenGlRender();
    }
    // Matches part of a line, so a test need not know the handles or the rest of the wording.
    static bool has(const std::vector<std::string>& log, const std::string& text) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

TEST_F(FakeReadback, StagingTargetsAreRoundedUpToEightAndReleased) {
    // 13 x 5 rounds up to a 16 x 8 staging target, while the lock below still covers just the 13 x
    // 5 asked for.
    int32_t w = 13, h = 5;
    PixelBlock block = grabRenderTargetRegion(640, 480, 3, 4, w, h);
    ASSERT_TRUE(block);
    auto log = platform::takeFakeRenderLog();
    EXPECT_TRUE(has(log, "createRenderTarget 16 8 21 ms=0 -> lockable")) << testing::PrintToString(log);
    EXPECT_TRUE(has(log, "stretchRect back")) << "the back buffer is the source";
    EXPECT_TRUE(has(log, ".lock 0 0 13 5 read"));
    EXPECT_TRUE(has(log, ".destroy"));

    // A default-pool texture is staged at its clipped size.
    renderDevice.plainInUse = false;
    DeviceTexture* t = getDeviceTexture(createRenderTargetTexture(20, 20, true, false, 0));
    ASSERT_NE(t, nullptr);
    platform::takeFakeRenderLog();
    // From (15, 18) a 20 x 20 texture has 5 x 2 pixels left, which rounds up to 8 x 8; the
    // unclipped 30 x 30 would give 32 x 32.
    ASSERT_TRUE(readTextureRegion(t, 15, 18, 30, 30));
    EXPECT_TRUE(has(platform::takeFakeRenderLog(), "createRenderTarget 8 8 21 ms=0 -> lockable"));
}

TEST_F(FakeReadback, FailedStepsGiveNullOrNothing) {
    DeviceTexture* t = getDeviceTexture(createRenderTargetTexture(20, 20, true, false, 0));
    ASSERT_NE(t, nullptr);
    int32_t w = 4, h = 4;
    platform::fakeRenderConfig.failSurfaceLockCount = 1;
    EXPECT_FALSE(grabRenderTargetRegion(640, 480, 0, 0, w, h));
    EXPECT_EQ(w, 0);
    auto log = platform::takeFakeRenderLog();
    EXPECT_TRUE(has(log, "lockable")) << "the staging target is still released";
    EXPECT_TRUE(has(log, ".destroy"));
    platform::fakeRenderConfig.failSurfaceLockCount = 1;
    EXPECT_FALSE(readTextureRegion(t, 0, 0, 4, 4));
    platform::fakeRenderConfig.failStretchCount = 1;
    // The sizes are in-out and a failed grab zeroes them, so they are set again; otherwise this
    // call would ask for an empty region.
    w = h = 4;
    EXPECT_FALSE(grabRenderTargetRegion(640, 480, 0, 0, w, h));
    EXPECT_EQ(getScreenPixel(0, 0), 0u);

    // Sizes whose block would pass the limit are refused before anything is made.
    platform::takeFakeRenderLog();
    EXPECT_FALSE(readTextureRegion(t, 0, 0, 32768, 32768));
    EXPECT_FALSE(readTextureRegion(t, 0, 0, 65536, 65537));
    EXPECT_FALSE(has(platform::takeFakeRenderLog(), "lockable"));

    // Null textures and pixels are ignored.
    EXPECT_FALSE(readTextureRegion(nullptr, 0, 0, 4, 4));
    std::vector<uint8_t> pixels(16 * 4);
    writeTextureRegion(nullptr, t, 0, 0, 4, 4);
    writeTextureRegion(pixels.data(), nullptr, 0, 0, 4, 4);
    copyTextureRegion(nullptr, 0, 0, t, 0, 0, 4, 4);
    copyTextureRegion(t, 0, 0, nullptr, 0, 0, 4, 4);
    EXPECT_FALSE(has(platform::takeFakeRenderLog(), "stretchRect"));
}

TEST_F(FakeReadback, WithoutADeviceEverythingAnswersNull) {
    DeviceTexture* t = getDeviceTexture(createRenderTargetTexture(20, 20, true, false, 0));
    ASSERT_NE(t, nullptr);
    platform::takeFakeRenderLog();
    // Kept aside and put back below, so that TearDown can still release the device.
    platform::RenderDeviceApi* device = renderDevice.device;
    renderDevice.device = nullptr;
    int32_t w = 4, h = 4;
    EXPECT_FALSE(grabRenderTargetRegion(640, 480, 0, 0, w, h));
    EXPECT_FALSE(readTextureRegion(t, 0, 0, 4, 4));
    // Pixel (0, 0) now lies inside the screen, so the 0 comes from the missing device and not from
    // the bounds check.
    graphicsState.renderWidth = graphicsState.renderHeight = 100;
    EXPECT_EQ(getScreenPixel(0, 0), 0u);
    graphicsState.renderWidth = graphicsState.renderHeight = 0;
    renderDevice.device = device;
    EXPECT_TRUE(platform::takeFakeRenderLog().empty());
}

}  // namespace
