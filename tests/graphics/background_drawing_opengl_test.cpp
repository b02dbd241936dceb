// A background made by the data-file builder, loaded from its data file and
// drawn on a real OpenGL context (Mesa on the offscreen driver): tiled over
// the view against Pillow tiling the image the same way; duplicated, it owns
// an image equal to Pillow's crop of its texture page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/background_drawing.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"

namespace {

// Builds small games in memory, loads them and compares what their backgrounds draw on the OpenGL
// device with Pillow's result. A test fills a game description, the builder turns it into
// data-file bytes and the scope loads them. Drawing only queues quads, so frame() flushes the
// batch before it reads the back buffer for comparison. The window lives for the whole suite,
// while the hook tables, the loaded game and the open frame belong to one test and are undone in
// TearDown.
constexpr int kWidth = 40, kHeight = 30;
constexpr int kImageWidth = 8, kImageHeight = 6;

// Opaque R, G, B, A with every pixel distinct, so a misplaced tile shows.
std::vector<uint8_t> imageRgba() {
    // Red runs from 20 to 223 with x and green from 230 down to 45 with y, so those two alone
    // identify a pixel. Blue can pass 255 and wraps: at (7, 5) it is 56 * 9 = 504, stored as 248.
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
        // A fatal failure here keeps the test body from running, so no test draws without a
        // device.
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin();
        consoleEchoOff = true;
        // The hooks go in before any game is loaded, because loading and drawing backgrounds reach
        // textures and images through these tables.
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        beginPixelTestFrame(kWidth, kHeight);
    }
    void TearDown() override {
        endPixelTestFrame();
        // The game is unloaded while the hooks are still installed; the tables are emptied last,
        // so later tests in the same program don't call into this device.
        scope.end();
        destroyAllTextures();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        backgroundImageHooks = BackgroundImageHooks{};
    }
    static std::vector<uint8_t> frame() {
        // Quads still waiting in the batch would be missing from the pixels read back.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    static void expectFrame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
        // A failed Python run shows up as a size mismatch. Stopping here also keeps the loop from
        // indexing past the end of the expected pixels.
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        // Steps one four-byte pixel at a time and gives up after five wrong ones, so a misplaced
        // image doesn't flood the log with 1200 failures.
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            if (std::memcmp(&got[i], &want[i], 4) != 0) {
                ++wrong;
                // i / 4 is the pixel's index: i = 164 gives 41, which is column 1 of row 1 at
                // width 40. All four bytes are compared but three printed, so a failure showing
                // equal numbers differs in alpha.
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
        // Expectations rather than assertions, since an ASSERT can't leave a function that returns
        // a value. Callers must therefore check the returned pointer themselves.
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
    // The builder's image reaches the background as a rectangle on a texture page, so this test
    // covers drawing by page entry.
    ASSERT_NE(wall->pageEntry, nullptr);
    EXPECT_EQ(wall->width, kImageWidth);
    // Tiles must also fill the space before the start position. With the origin at (3, 2), columns
    // begin at -5, 3, 11 and so on to 35, and rows at -4, 2, 8 and so on to 26, so tiles are cut
    // at all four edges of the view.
    drawBackgroundTiled(*wall, 3, 2, 1, 1, true, true, 0, 0, kWidth, kHeight, 0xFFFFFF, 1);
    expectFrame(frame(), pillowFrame("tiles", imageRgba(), kImageWidth, kImageHeight, "RGBA", kWidth, kHeight,
                                     "for y in range(2 - 6, 30, 6):\n"
                                     "    for x in range(3 - 8, 40, 8):\n"
                                     "        canvas.paste(im, (x, y), im)\n"));
}

TEST_F(OpenGlBackgrounds, TiledInOneDirectionLeavesARow) {
    const Background* wall = loadWall();
    ASSERT_NE(wall, nullptr);
    // Only the horizontal flag is set: tiles start at x = -3, 5, 13, 21, 29 and 37, all at y = 7.
    // Everything outside rows 7 to 12 must match Pillow's untouched canvas.
    drawBackgroundTiled(*wall, 5, 7, 1, 1, true, false, 0, 0, kWidth, kHeight, 0xFFFFFF, 1);
    expectFrame(frame(), pillowFrame("row", imageRgba(), kImageWidth, kImageHeight, "RGBA", kWidth, kHeight,
                                     "for x in range(5 - 8, 40, 8):\n"
                                     "    canvas.paste(im, (x, 7), im)\n"));
}

// A 24 x 16 texture page that Pillow draws and writes as PNG (partial alphas
// throughout), and Pillow's crop of it at (x, y, w, h) as B, G, R, A bytes.
// Empty when Python fails.
struct PillowPage {
    std::vector<uint8_t> png;
    std::vector<uint8_t> crop;
};
// The crop is taken from the saved PNG after reopening it, so it reflects the same file the game
// will decode. Pillow's crop box names its right and bottom edges exclusively, hence x + w and y +
// h.
PillowPage pillowPage(int x, int y, int w, int h) {
    const char* dir = std::getenv("TMPDIR");
    // The process id in the name keeps test programs running side by side from overwriting each
    // other's page.
    const std::string base = std::string(dir ? dir : "/tmp") + "/playform_page_" + std::to_string(getpid());
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "page = Image.new('RGBA', (24, 16))\n"
        "page.putdata([(x * 10, y * 15, (x * y * 7) % 256, 40 + (x * 5 + y * 9) % 216)\n"
        "              for y in range(16) for x in range(24)])\n"
        "page.save('" + base + ".png')\n"
        "crop = Image.open('" + base + ".png').crop((" + std::to_string(x) + ", " + std::to_string(y) + ", " +
        std::to_string(x + w) + ", " + std::to_string(y + h) + "))\n"
        "sys.stdout.buffer.write(crop.tobytes('raw', 'BGRA'))\n";
    std::string output;
    PillowPage page;
    // Both vectors are filled only on exit code 0; the caller's size check then catches a failed
    // run.
    if (runProcessWithInput("/usr/bin/python3 -", script, base + ".py", output) == 0) {
        const std::string png = readAll(base + ".png");
        page.png.assign(png.begin(), png.end());
        page.crop.assign(output.begin(), output.end());
    }
    std::remove((base + ".png").c_str());
    return page;
}

TEST_F(OpenGlBackgrounds, DuplicateOfADataFileBackgroundOwnsThePagesPixels) {
    // A background on a PNG page at a source rectangle away from its corner.
    constexpr int x = 5, y = 3, w = 7, h = 5;
    const PillowPage page = pillowPage(x, y, w, h);
    // 7 * 5 pixels of four bytes make 140 bytes.
    ASSERT_EQ(page.crop.size(), size_t(w) * h * 4) << "python3 with Pillow is needed";
    GameDescription game;
    game.writeDebugFile = false;
    game.general.modeField = 1;
    game.textures = std::vector<TextureEntry>{{0, page.png}};
    TexturePageRecord record;
    // The first four values are the source rectangle on the page. The zeros and the repeated sizes
    // leave the image neither shifted nor scaled.
    const uint16_t fields[10] = {x, y, w, h, 0, 0, w, h, w, h};
    std::copy(fields, fields + 10, record.fields);
    // The links are indices: the background names page record 0, and that record names texture 0,
    // the Pillow PNG.
    record.texture = 0;
    game.texturePages = std::vector<TexturePageRecord>{record};
    BackgroundDeclaration wall;
    wall.name = "wall";
    wall.page = 0;
    game.backgrounds.push_back(wall);
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "page.data")) << scope.loadError;
    const int32_t source = findBackgroundByName("wall");
    const Background* original = getBackground(source);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(original->pageEntry, nullptr);

    const Background* duplicate = getBackground(duplicateBackground(source));
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(duplicate->pageEntry, nullptr);
    ASSERT_NE(duplicate->image, nullptr) << "the duplicate owns an image";
    EXPECT_GE(duplicate->texture, 0);
    // The sizes are asserted first so that the byte comparison below covers exactly the image's 35
    // pixels.
    ASSERT_EQ(duplicate->image->width(), w);
    ASSERT_EQ(duplicate->image->height(), h);
    // The image holds 0xAARRGGBB words, which lie in little-endian memory as B, G, R, A, the order
    // Pillow was asked to write.
    EXPECT_EQ(std::memcmp(duplicate->image->pixels(), page.crop.data(), page.crop.size()), 0);
    EXPECT_NE(original->pageEntry, nullptr) << "the source keeps its page entry";

    // The owned image draws by itself: the same pixels land on the back buffer.
    drawBackgroundAt(*duplicate, 2, 2);
    const std::vector<uint8_t> drawn = frame();
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const uint8_t* want = &page.crop[size_t(row * w + col) * 4];
            // The background was drawn at (2, 2), so both coordinates shift by two: row 1, column
            // 2 is byte 36 of the crop and byte 496 of the frame.
            const uint8_t* got = &drawn[size_t((row + 2) * kWidth + col + 2) * 4];
            // Blending over black scales each colour by alpha / 255, and adding 127 rounds to
            // nearest. The crop's first pixel has red 50 and alpha 92, giving 4727 / 255 = 18; the
            // tolerance of 1 allows for the driver's own rounding.
            const int a = want[3];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], (want[c] * a + 127) / 255, 1) << "pixel " << col << ", " << row;
        }
}

}  // namespace
