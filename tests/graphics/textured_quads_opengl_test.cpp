// Textured quads on a real OpenGL context (Mesa on the offscreen driver),
// through the 2D view with point sampling, against Pillow composing the same
// picture: a paste at whole coordinates, a nearest-neighbour resize at scale
// 2, the quarter turn, a trimmed page entry and tiles on a grid.
#include "graphics/draw2d/textured_quads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/debug_output.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kWidth = 40, kHeight = 30;
constexpr int kImageWidth = 7, kImageHeight = 5;

// An opaque image of distinct colours, as B, G, R, A bytes.
std::vector<uint8_t> imageBytes() {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            bytes.insert(bytes.end(), {uint8_t(40 + x * 30), uint8_t(20 + y * 45), uint8_t((x * 7 + y * 13) * 5), 255});
    return bytes;
}

// Pillow composes the expected frame: black, then the steps of the Python
// text applied to `canvas` with the image `im`. B, G, R, A bytes.
std::vector<uint8_t> pillowFrame(const std::string& steps) {
    return ::pillowFrame("quads", imageBytes(), kImageWidth, kImageHeight, "BGRA", kWidth, kHeight, steps);
}

class OpenGlQuads : public testing::Test {
protected:
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "quad test", kWidth, kHeight);
    }
    static void TearDownTestSuite() {
        closeTestDevice(window);
    }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        beginPixelTestFrame(kWidth, kHeight);
        const std::vector<uint8_t> bytes = imageBytes();
        id = createTextureFromPixels(kImageWidth, kImageHeight, bytes.data(), bytes.size());
        ASSERT_TRUE(textureExists(id));
    }
    void TearDown() override {
        endPixelTestFrame();
        destroyAllTextures();
    }
    static std::vector<uint8_t> frame() {
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    static void expectFrame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            if (std::memcmp(&got[i], &want[i], 4) != 0) {
                ++wrong;
                ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ")";
            }
    }
    static void* window;
    int32_t id = -1;
};
void* OpenGlQuads::window = nullptr;

TEST_F(OpenGlQuads, WholeCoordinatesPasteTheImage) {
    ASSERT_TRUE(drawTexture(id, 5, 4));
    ASSERT_TRUE(drawTextureStretched(id, 20, 12, kImageWidth, kImageHeight, 0xFFFFFF, 1));
    expectFrame(frame(), pillowFrame("canvas.paste(im, (5, 4))\ncanvas.paste(im, (20, 12))\n"));
}

TEST_F(OpenGlQuads, ScaleTwoIsTheNearestNeighbourResize) {
    ASSERT_TRUE(drawTextureTransformed(id, 0, 0, 3, 2, 2, 2, 0, 0xFFFFFF, 1));
    expectFrame(frame(), pillowFrame("canvas.paste(im.resize((14, 10), Image.NEAREST), (3, 2))\n"));
}

TEST_F(OpenGlQuads, QuarterTurnIsTheRotatedImage) {
    // Counter-clockwise on screen: the top edge now runs up from (10, 20).
    ASSERT_TRUE(drawTextureTransformed(id, 0, 0, 10, 20, 1, 1, float(M_PI / 2), 0xFFFFFF, 1));
    expectFrame(frame(), pillowFrame("canvas.paste(im.transpose(Image.ROTATE_90), (10, 20 - 7))\n"));
}

TEST_F(OpenGlQuads, TrimmedEntryPlacesItsPartInTheFrame) {
    // The page holds the image's columns 2..5 and rows 1..3, as a trimmed 10 x 8 frame holds them at (3, 2).
    TexturePageEntry e{};
    const uint16_t fields[11] = {2, 1, 4, 3, 3, 2, 4, 3, 10, 8, uint16_t(id)};
    for (int i = 0; i < 11; ++i) e.setField(i, fields[i]);
    ASSERT_TRUE(drawPageEntry(&e, 12, 9));
    expectFrame(frame(), pillowFrame("canvas.paste(im.crop((2, 1, 6, 4)), (15, 11))\n"));
}

TEST_F(OpenGlQuads, TilesArePastedOnAGrid) {
    // From (2, 1) the grid starts one tile back at (-5, -4) and covers the target.
    ASSERT_TRUE(drawTextureTiled(id, 0, 0, 2, 1, 1, 1, true, true, 0, 0, kWidth, kHeight, 0xFFFFFF, 1));
    expectFrame(frame(), pillowFrame("for x in range(-5, 40, 7):\n"
                                     "    for y in range(-4, 30, 5):\n"
                                     "        canvas.paste(im, (x, y))\n"));
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    TexturePageEntry e{};
    const uint16_t fields[11] = {0, 0, 7, 5, 0, 0, 7, 5, 7, 5, uint16_t(id)};
    for (int i = 0; i < 11; ++i) e.setField(i, fields[i]);
    ASSERT_TRUE(drawPageEntryTiled(&e, 0, 0, 2, 1, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    expectFrame(frame(), pillowFrame("for x in range(-5, 40, 7):\n"
                                     "    for y in range(-4, 30, 5):\n"
                                     "        canvas.paste(im, (x, y))\n"));
}

}  // namespace
