// A sprite made by the data-file builder, loaded from its data file and drawn
// on a real OpenGL context (Mesa on the offscreen driver): plain, turned by a
// quarter and mirrored, against Pillow composing the frame the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"

namespace {

constexpr int kWidth = 40, kHeight = 30;
constexpr int kFrameWidth = 8, kFrameHeight = 6;

// R, G, B, A; the left column and the bottom row are transparent, so the
// builder trims them off the page and the drawer puts the rest back in place.
std::vector<uint8_t> frameRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            bool clear = x == 0 || y == kFrameHeight - 1;
            rgba.insert(rgba.end(), {uint8_t(30 + x * 28), uint8_t(200 - y * 31), uint8_t((x * 5 + y * 11) * 6),
                                     uint8_t(clear ? 0 : 255)});
        }
    return rgba;
}

std::vector<uint8_t> pillowFrame(const std::string& steps) {
    return ::pillowFrame("sprites", frameRgba(), kFrameWidth, kFrameHeight, "RGBA", kWidth, kHeight, steps);
}

class OpenGlSprites : public testing::Test {
protected:
    static void SetUpTestSuite() {
        openTestDevice(window, "sprite test", kWidth, kHeight);
    }
    static void TearDownTestSuite() {
        closeTestDevice(window);
    }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin();
        consoleEchoOff = true;
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        beginPixelTestFrame(kWidth, kHeight);
    }
    void TearDown() override {
        endPixelTestFrame();
        scope.end();
        destroyAllTextures();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
    }
    static std::vector<uint8_t> frame() {
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    BuiltGameScope scope;
    static void* window;
};
void* OpenGlSprites::window = nullptr;

TEST_F(OpenGlSprites, PlainTurnedAndMirroredFramesMatchPillow) {
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = 1;
    SpriteDeclaration s;
    s.name = "piece";
    s.xOrigin = 3;
    s.yOrigin = 2;
    s.images.push_back({"", kFrameWidth, kFrameHeight, frameRgba()});
    game.sprites.push_back(s);
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "piece.data")) << scope.loadError;
    const Sprite* piece = getSprite(findSpriteByName("piece"));
    ASSERT_NE(piece, nullptr);
    ASSERT_EQ(piece->pageEntries[0]->targetX(), 1) << "the page holds the trimmed frame";

    drawSpriteAt(*piece, 0, 10, 8);                                   // top-left corner at (7, 6)
    drawSpriteTransformed(*piece, 0, 25, 20, 1, 1, 90, 0xFFFFFF, 1);  // counter-clockwise about the origin
    drawSpriteTransformed(*piece, 0, 12, 24, -1, 1, 0, 0xFFFFFF, 1);  // mirrored about the origin's column
    const std::vector<uint8_t> got = frame();
    const std::vector<uint8_t> want = pillowFrame(
        "canvas.alpha_composite(im, (7, 6))\n"
        "canvas.alpha_composite(im.transpose(Image.ROTATE_90), (23, 15))\n"
        "canvas.alpha_composite(im.transpose(Image.FLIP_LEFT_RIGHT), (7, 22))\n");
    ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
    int wrong = 0;
    for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
        if (std::memcmp(&got[i], &want[i], 4) != 0) {
            ++wrong;
            ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ") drawn " << int(got[i]) << ","
                          << int(got[i + 1]) << "," << int(got[i + 2]) << " expected " << int(want[i]) << ","
                          << int(want[i + 1]) << "," << int(want[i + 2]);
        }
}

// Two opaque frames packed side by side on one texture page, the first drawn
// four times its size with interpolation on: bilinear sampling at its right
// column and bottom row reads the repeated edge around its page entry, never
// the neighbouring frame, so the picture matches Pillow's bilinear enlargement
// (which clamps at the image's edge).
TEST_F(OpenGlSprites, InterpolatedFramesTakeNoColourFromTheirNeighbours) {
    constexpr int w = 6, h = 5, scale = 4;
    std::vector<uint8_t> gradient, blue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            gradient.insert(gradient.end(), {uint8_t(40 + x * 40), uint8_t(230 - y * 45), 0, 255});
            blue.insert(blue.end(), {0, 0, 255, 255});
        }
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = 1;
    SpriteDeclaration a, b;
    a.name = "gradient";
    a.images.push_back({"", w, h, gradient});
    b.name = "blue";
    b.images.push_back({"", w, h, blue});
    game.sprites = {a, b};
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "pair.data")) << scope.loadError;
    const Sprite* first = getSprite(findSpriteByName("gradient"));
    const Sprite* second = getSprite(findSpriteByName("blue"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->pageEntries[0]->texture(), second->pageEntries[0]->texture()) << "one page for both";

    setTextureInterpolation(true);
    drawSpriteTransformed(*first, 0, 4, 3, scale, scale, 0, 0xFFFFFF, 1);
    const std::vector<uint8_t> got = frame();
    setTextureInterpolation(false);
    const std::vector<uint8_t> want = ::pillowFrame(
        "bleed", gradient, w, h, "RGBA", kWidth, kHeight,
        "canvas.alpha_composite(im.resize((" + std::to_string(w * scale) + ", " + std::to_string(h * scale) +
            "), Image.BILINEAR), (4, 3))\n");
    ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
    int wrong = 0, blueSeen = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        blueSeen += got[i] > 8;  // B of BGRA: nothing drawn here has any blue
        int largest = 0;
        for (int k = 0; k < 4; ++k) largest = std::max(largest, std::abs(int(got[i + k]) - int(want[i + k])));
        if (largest > 3 && ++wrong <= 5)
            ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ") drawn " << int(got[i])
                          << "," << int(got[i + 1]) << "," << int(got[i + 2]) << "," << int(got[i + 3]) << " expected "
                          << int(want[i]) << "," << int(want[i + 1]) << "," << int(want[i + 2]) << ","
                          << int(want[i + 3]);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(blueSeen, 0);
}

}  // namespace
