// Pixel read-back and region copies on a real OpenGL context (Mesa on the
// offscreen driver): regions of the back buffer, of a bound target and of
// textures in both pools, writes and copies, each against Pillow cropping and
// pasting the same pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/images/dib_image.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"

namespace {

constexpr int kWidth = 48, kHeight = 32;
constexpr int kPattern = 16;  // the pattern is kPattern x kPattern

// B, G, R, A bytes; every pixel differs from its neighbours. Opaque for the
// screen; with varying alpha for textures, which nothing blends.
std::vector<uint8_t> pattern(bool opaque) {
    std::vector<uint8_t> bgra;
    for (int y = 0; y < kPattern; ++y)
        for (int x = 0; x < kPattern; ++x)
            bgra.insert(bgra.end(), {uint8_t(x * 15 + 3), uint8_t(y * 13 + 40), uint8_t((x * 7 + y * 11) * 3),
                                     uint8_t(opaque ? 255 : 60 + x * 5 + y * 6)});
    return bgra;
}

// What Pillow makes of the pattern (as `im`) after the steps; the canvas
// starts opaque black at the screen's size, and steps may replace it.
std::vector<uint8_t> pillow(bool opaque, const std::string& steps) {
    return pillowFrame("readback", pattern(opaque), kPattern, kPattern, "BGRA", kWidth, kHeight, steps);
}

void expectPixels(const uint8_t* got, size_t size, const std::vector<uint8_t>& want, int width) {
    ASSERT_EQ(want.size(), size) << "python3 with Pillow is needed";
    int wrong = 0;
    for (size_t i = 0; i < size && wrong < 5; i += 4)
        if (std::memcmp(got + i, &want[i], 4) != 0) {
            ++wrong;
            ADD_FAILURE() << "pixel (" << (i / 4) % size_t(width) << ", " << (i / 4) / size_t(width) << "): "
                          << int(got[i]) << " " << int(got[i + 1]) << " " << int(got[i + 2]) << " " << int(got[i + 3])
                          << " for " << int(want[i]) << " " << int(want[i + 1]) << " " << int(want[i + 2]) << " "
                          << int(want[i + 3]);
        }
}

class OpenGlReadback : public testing::Test {
protected:
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "read-back test", kWidth, kHeight);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        plainInUse = renderDevice.plainInUse;
        graphicsState.renderWidth = kWidth;
        graphicsState.renderHeight = kHeight;
        beginRenderFrame();
        setViewport(0, 0, kWidth, kHeight);
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        setView2D(0, 0, kWidth, kHeight, 0);
        setTextureInterpolation(false);
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        setDrawAlpha(1.0);
    }
    void TearDown() override {
        flushBatch();
        popAllRenderTargets();
        endRenderFrame();
        presentRenderFrame();
        destroyAllTextures();
        renderDevice.plainInUse = plainInUse;
    }
    // A texture of the pattern in the managed pool (locked directly) or the
    // default pool (reached through a target), as the two interfaces make them.
    static DeviceTexture* patternTexture(bool managed, bool opaque) {
        renderDevice.plainInUse = managed;
        std::vector<uint8_t> bytes = pattern(opaque);
        int32_t id = createTextureFromPixels(kPattern, kPattern, bytes.data(), bytes.size());
        DeviceTexture* t = getDeviceTexture(id);
        EXPECT_NE(t, nullptr);
        if (t) {
            EXPECT_EQ((t->flags & DeviceTexture::kManagedPool) != 0, managed);
        }
        return t;
    }
    static DeviceTexture* emptyTexture(bool managed, int side) {
        renderDevice.plainInUse = managed;
        std::vector<uint8_t> zero(size_t(side) * side * 4, 0);
        return getDeviceTexture(createTextureFromPixels(side, side, zero.data(), zero.size()));
    }
    static void drawPattern() {
        std::vector<uint8_t> bytes = pattern(true);
        ASSERT_TRUE(drawTexture(createTextureFromPixels(kPattern, kPattern, bytes.data(), bytes.size()), 0, 0));
        flushBatch();
    }
    static void* window;
    bool plainInUse = false;
};
void* OpenGlReadback::window = nullptr;

TEST_F(OpenGlReadback, ScreenRegionsAreClippedKeepingTheirFarEdges) {
    drawPattern();
    struct Case {
        int x, y, w, h;
        int left, top, right, bottom;  // the part inside, as Pillow crops it
    } cases[] = {
        {2, 3, 10, 6, 2, 3, 12, 9},
        {-5, 3, 12, 6, 0, 3, 7, 9},       // starts left of the target: the right edge stays at 7
        {4, -2, 6, 5, 4, 0, 10, 3},       // above it: the bottom edge stays at 3
        {40, 28, 20, 20, 40, 28, 48, 32}, // past the far corner: clipped to the target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        int32_t w = c.w, h = c.h;
        PixelBlock block = grabRenderTargetRegion(kWidth, kHeight, c.x, c.y, w, h);
        ASSERT_TRUE(block);
        EXPECT_EQ(w, c.right - c.left);
        EXPECT_EQ(h, c.bottom - c.top);
        expectPixels(block.get(), size_t(w) * h * 4,
                     pillow(true, "canvas.paste(im, (0, 0))\ncanvas = canvas.crop((" + std::to_string(c.left) + ", " +
                                      std::to_string(c.top) + ", " + std::to_string(c.right) + ", " +
                                      std::to_string(c.bottom) + "))\n"),
                     w);
    }
    int32_t w = 5, h = 5;
    EXPECT_FALSE(grabRenderTargetRegion(kWidth, kHeight, -5, 0, w, h)) << "wholly left of the target";
    EXPECT_EQ(w, 0);
    w = 5, h = 5;
    EXPECT_FALSE(grabRenderTargetRegion(kWidth, kHeight, kWidth, 0, w, h));
}

TEST_F(OpenGlReadback, ABoundTargetIsReadInPlaceOfTheBackBuffer) {
    int32_t id = createRenderTargetTexture(24, 20, true, false, 0);
    DeviceTexture* target = getDeviceTexture(id);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(pushRenderTargets());
    ASSERT_TRUE(bindRenderTarget(0, target));
    setViewport(0, 0, 24, 20);
    setView2D(0, 0, 24, 20, 0);
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    drawPattern();
    // The request is clipped to the 24 x 20 target, not to the screen.
    int32_t w = 30, h = 30;
    PixelBlock block = grabRenderTargetRegion(kWidth, kHeight, 4, 2, w, h);
    ASSERT_TRUE(block);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 18);
    expectPixels(block.get(), size_t(w) * h * 4,
                 pillow(true, "canvas = Image.new('RGBA', (24, 20), (0, 0, 0, 255))\ncanvas.paste(im, (0, 0))\n"
                              "canvas = canvas.crop((4, 2, 24, 20))\n"),
                 w);
    ASSERT_TRUE(popRenderTargets());
    setViewport(0, 0, kWidth, kHeight);
}

TEST_F(OpenGlReadback, TextureRegionsBeyondTheTextureAreZeroInBothPools) {
    for (bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "managed" : "default pool");
        DeviceTexture* t = patternTexture(managed, false);
        ASSERT_NE(t, nullptr);
        PixelBlock block = readTextureRegion(t, 6, 9, 14, 12);
        ASSERT_TRUE(block);
        expectPixels(block.get(), 14 * 12 * 4,
                     pillow(false, "canvas = Image.new('RGBA', (14, 12), (0, 0, 0, 0))\n"
                                   "canvas.paste(im.crop((6, 9, 16, 16)), (0, 0))\n"),
                     14);
        // Negative coordinates become 0; the size stays what was asked.
        block = readTextureRegion(t, -4, -4, 8, 8);
        ASSERT_TRUE(block);
        expectPixels(block.get(), 8 * 8 * 4, pillow(false, "canvas = im.crop((0, 0, 8, 8))\n"), 8);
        EXPECT_FALSE(readTextureRegion(t, 16, 0, 4, 4)) << "wholly outside";
        EXPECT_FALSE(readTextureRegion(t, 0, 0, 0, 4));
    }
}

TEST_F(OpenGlReadback, WritesLandAtTheirPlaceAndStopAtTheEdge) {
    struct Case {
        bool managed;
        int x, y;
        const char* steps;  // the 32 x 32 texture afterwards
    } cases[] = {
        {false, 10, 10, "canvas.paste(im, (10, 10))\n"},
        {true, 10, 10, "canvas.paste(im, (10, 10))\n"},
        {false, 24, 20, "canvas.paste(im.crop((0, 0, 8, 12)), (24, 20))\n"},
        {true, -3, 28, "canvas.paste(im.crop((0, 0, 16, 4)), (0, 28))\n"},
    };
    const std::vector<uint8_t> block = pattern(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.managed ? "managed " : "default ") + std::to_string(c.x) + ", " + std::to_string(c.y));
        DeviceTexture* t = emptyTexture(c.managed, 32);
        ASSERT_NE(t, nullptr);
        writeTextureRegion(block.data(), t, c.x, c.y, kPattern, kPattern);
        PixelBlock got = readTextureRegion(t, 0, 0, 32, 32);
        ASSERT_TRUE(got);
        expectPixels(got.get(), 32 * 32 * 4,
                     pillow(false, std::string("canvas = Image.new('RGBA', (32, 32), (0, 0, 0, 0))\n") + c.steps), 32);
    }
}

TEST_F(OpenGlReadback, AWriteIntoATargetIsDrawnWithIt) {
    // The write goes to the target's colour buffer; drawing the target's
    // texture then shows it.
    int32_t id = createRenderTargetTexture(32, 32, true, false, 0);
    DeviceTexture* target = getDeviceTexture(id);
    ASSERT_NE(target, nullptr);
    const std::vector<uint8_t> block = pattern(true);
    writeTextureRegion(block.data(), target, 10, 10, kPattern, kPattern);
    ASSERT_TRUE(drawTexture(id, 4, 0));
    int32_t w = kPattern, h = kPattern;
    PixelBlock drawn = grabRenderTargetRegion(kWidth, kHeight, 14, 10, w, h);
    ASSERT_TRUE(drawn);
    expectPixels(drawn.get(), size_t(w) * h * 4, pillow(true, "canvas = im\n"), w);
}

TEST_F(OpenGlReadback, CopiesMoveTheOtherCornerForANegativeOne) {
    struct Case {
        int dx, dy, sx, sy, w, h;
        const char* steps;
    } cases[] = {
        {4, 2, 0, 0, 10, 8, "canvas.paste(im.crop((0, 0, 10, 8)), (4, 2))\n"},
        // Source x -3: 3 columns fewer, landing 3 further right.
        {4, 2, -3, 0, 10, 8, "canvas.paste(im.crop((0, 0, 7, 8)), (7, 2))\n"},
        // Destination y -5: 5 rows fewer, taken 5 further down.
        {6, -5, 2, 1, 8, 12, "canvas.paste(im.crop((2, 6, 10, 13)), (6, 0))\n"},
        // Past both far edges: clipped to what each holds.
        {20, 0, 4, 10, 16, 16, "canvas.paste(im.crop((4, 10, 16, 16)), (20, 0))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy) + " from " + std::to_string(c.sx) + ", " +
                     std::to_string(c.sy));
        DeviceTexture* source = patternTexture(false, false);
        DeviceTexture* destination = emptyTexture(false, 32);
        ASSERT_TRUE(source && destination);
        copyTextureRegion(destination, c.dx, c.dy, source, c.sx, c.sy, c.w, c.h);
        PixelBlock got = readTextureRegion(destination, 0, 0, 32, 32);
        ASSERT_TRUE(got);
        expectPixels(got.get(), 32 * 32 * 4,
                     pillow(false, std::string("canvas = Image.new('RGBA', (32, 32), (0, 0, 0, 0))\n") + c.steps), 32);
    }
}

TEST_F(OpenGlReadback, ScreenPixelsAndImagesOfTheScreen) {
    clearRenderTargets(0xFF0000FFu, 1, 0, 7);  // opaque red, engine colour
    EXPECT_EQ(getScreenPixel(3, 4), 0xFF0000FFu) << "red in the low byte, alpha on top";
    EXPECT_EQ(getScreenPixel(-1, 4), 0u);
    EXPECT_EQ(getScreenPixel(kWidth, 0), 0u);

    clearRenderTargets(0xFF000000u, 1, 0, 7);
    drawPattern();
    graphicsState.visibleRectangle = IntRect{0, 0, kWidth, kHeight};
    std::unique_ptr<DibImage> image = grabScreenRegionAsDib(0, 0, kPattern, kPattern);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), kPattern);
    EXPECT_EQ(image->height(), kPattern);
    EXPECT_EQ(image->depthCode(), 7);
    int rowSize = 0;
    uint8_t* rows = image->lockRows(0, nullptr, &rowSize);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rowSize, kPattern * 4);
    expectPixels(rows, size_t(kPattern) * kPattern * 4, pillow(true, "canvas = im\n"), kPattern);
    EXPECT_FALSE(grabScreenRegionAsDib(kWidth, 0, 4, 4)) << "outside the visible area";
}

TEST_F(OpenGlReadback, SixteenBitTexturesAreReadThroughATarget) {
    // A4R4G4B4 in the managed pool: two bytes a pixel, so it cannot be copied
    // as 32-bit rows; the staged copy widens each nibble n to n x 17.
    renderDevice.plainInUse = true;
    DeviceTexture* t = createDeviceTexture(8, 8, 0, kTextureFormatArgb4);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> pixels(8 * 8 * 2);
    for (size_t i = 0; i < pixels.size(); i += 2) {
        pixels[i] = 0x21;      // blue 1, green 2
        pixels[i + 1] = 0xF3;  // red 3, alpha 15
    }
    ASSERT_TRUE(uploadTexturePixels(t, 0, 8, 8, pixels.data()));
    PixelBlock block = readTextureRegion(t, 2, 2, 10, 3);
    ASSERT_TRUE(block);
    const uint8_t inside[4] = {17, 34, 51, 255}, outside[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block.get(), inside, 4), 0);
    EXPECT_EQ(std::memcmp(block.get() + 6 * 4, outside, 4), 0) << "column 8 lies outside";
    destroyDeviceTexture(t);
}

TEST_F(OpenGlReadback, ASurfaceHoldsWhatWasDrawnIntoIt) {
    int32_t id = createSurface(24, 20, -1);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(setSurfaceTarget(0, id));
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    drawPattern();
    ASSERT_TRUE(resetSurfaceTarget());

    // Read as an image: the pattern's rows, and zero beyond the surface.
    std::unique_ptr<DibImage> image = readSurfaceRegionAsDib(id, 12, 8, 16, 16);
    ASSERT_TRUE(image);
    int rowSize = 0;
    uint8_t* rows = image->lockRows(0, nullptr, &rowSize);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rowSize, 16 * 4);
    expectPixels(rows, 16 * 16 * 4,
                 pillow(true, "canvas = Image.new('RGBA', (24, 20), (0, 0, 0, 255))\ncanvas.paste(im, (0, 0))\n"
                              "canvas = canvas.crop((12, 8, 28, 24))\n"
                              "canvas.paste((0, 0, 0, 0), (12, 0, 16, 16))\ncanvas.paste((0, 0, 0, 0), (0, 12, 16, 16))\n"),
                 16);

    // Drawn on the screen (the target reset to the back buffer): its pixels at its place.
    ASSERT_TRUE(drawSurface(id, 10, 4));
    int32_t w = kWidth, h = kHeight;
    PixelBlock frame = grabRenderTargetRegion(kWidth, kHeight, 0, 0, w, h);
    ASSERT_TRUE(frame);
    expectPixels(frame.get(), size_t(kWidth) * kHeight * 4, pillow(true, "canvas.paste(im, (10, 4))\n"), kWidth);
    EXPECT_TRUE(freeSurface(id, false));
}

TEST(PixelBlocks, SizesAreCountedInSixtyFourBits) {
    EXPECT_TRUE(allocatePixelBlock(16, 16));
    EXPECT_FALSE(allocatePixelBlock(0, 16));
    EXPECT_FALSE(allocatePixelBlock(16, -1));
    EXPECT_FALSE(allocatePixelBlock(32768, 32768)) << "4 GiB, past the limit";
    EXPECT_FALSE(allocatePixelBlock(65536, 65537)) << "wraps to 256 KiB in 32 bits";
}

}  // namespace
