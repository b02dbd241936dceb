// A background made by the data-file builder, loaded from its data file and
// drawn on a real OpenGL context (Mesa on the offscreen driver): tiled over
// the view against Pillow tiling the image the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "host/debug_output.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tools/data_file_builder.h"

namespace {

constexpr int kWidth = 40, kHeight = 30;
constexpr int kImageWidth = 8, kImageHeight = 6;

// Opaque R, G, B, A with every pixel distinct, so a misplaced tile shows.
std::vector<uint8_t> imageRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            rgba.insert(rgba.end(), {uint8_t(20 + x * 29), uint8_t(230 - y * 37), uint8_t((x * 3 + y * 7) * 9), 255});
    return rgba;
}

class OpenGlBackgrounds : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "background test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin();
        consoleEchoOff = true;
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        beginRenderFrame();
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        setView2D(0, 0, kWidth, kHeight, 0);
        setTextureInterpolation(false);
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        setDrawAlpha(1.0);
    }
    void TearDown() override {
        flushBatch();
        endRenderFrame();
        presentRenderFrame();
        scope.end();
        destroyAllTextures();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        backgroundImageHooks = BackgroundImageHooks{};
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
                ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ") drawn " << int(got[i])
                              << "," << int(got[i + 1]) << "," << int(got[i + 2]) << " expected " << int(want[i])
                              << "," << int(want[i + 1]) << "," << int(want[i + 2]);
            }
    }
    // Builds and loads a game with the one background "wall"; null on failure.
    const Background* loadWall() {
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = 1;
        BackgroundDeclaration wall;
        wall.name = "wall";
        wall.image = {"", kImageWidth, kImageHeight, imageRgba()};
        game.backgrounds.push_back(wall);
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        EXPECT_TRUE(scope.loadBytes(files.dataFile, "wall.data")) << scope.loadError;
        return getBackground(findBackgroundByName("wall"));
    }
    BuiltGameScope scope;
    static void* window;
};
void* OpenGlBackgrounds::window = nullptr;

TEST_F(OpenGlBackgrounds, TiledBackgroundCoversTheViewLikePillowsTiling) {
    const Background* wall = loadWall();
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(wall->pageEntry, nullptr);
    EXPECT_EQ(wall->width, kImageWidth);
    wall->drawTiled(3, 2, 1, 1, true, true, 0, 0, kWidth, kHeight, 0xFFFFFF, 1);
    expectFrame(frame(), pillowFrame("tiles", imageRgba(), kImageWidth, kImageHeight, "RGBA", kWidth, kHeight,
                                     "for y in range(2 - 6, 30, 6):\n"
                                     "    for x in range(3 - 8, 40, 8):\n"
                                     "        canvas.paste(im, (x, y), im)\n"));
}

TEST_F(OpenGlBackgrounds, TiledInOneDirectionLeavesARow) {
    const Background* wall = loadWall();
    ASSERT_NE(wall, nullptr);
    wall->drawTiled(5, 7, 1, 1, true, false, 0, 0, kWidth, kHeight, 0xFFFFFF, 1);
    expectFrame(frame(), pillowFrame("row", imageRgba(), kImageWidth, kImageHeight, "RGBA", kWidth, kHeight,
                                     "for x in range(5 - 8, 40, 8):\n"
                                     "    canvas.paste(im, (x, 7), im)\n"));
}

}  // namespace
