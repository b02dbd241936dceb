// Device textures and render targets on a real OpenGL 3.3 context (Mesa on
// the offscreen driver): PNG payloads against Pillow's decoding, the 16-bit
// and float formats, forced DXT5, render targets resolved into textures, and a
// data file's texture entries made through the texture table.
#include <gtest/gtest.h>

#include <squish.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "platform/dxt_decode.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/data/chunk_offsets.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/embedded_textures.h"
#include "tools/form_builder.h"

namespace {

// The back buffer size. Tests that compare drawn pixels one by one use quads of at most 16 x 8,
// which fit inside it, while drawnPixel stretches its texture over all of it.
constexpr int kWidth = 32, kHeight = 24;

// The process id keeps two test processes running at once from sharing files, as in
// /tmp/playform_texture_png_1234. Two calls with the same name in one process give the same path,
// so a caller has to finish with its files before the next call.
std::string temporaryBase(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playform_" + name + "_" + std::to_string(getpid());
}

// A PNG written by Pillow and its pixels as Pillow decodes them (reduced by
// `reduce` with Pillow's box reduction), as B, G, R, A bytes.
struct PillowImage {
    // The PNG as written to disk. It stays empty when the script fails, which is what the tests
    // check before using the rest.
    std::vector<uint8_t> file;
    std::vector<uint8_t> bgra;
    // The size after the reduction, taken from what the script prints.
    int width = 0, height = 0;
};

// The script saves the PNG, opens it again and writes the decoded pixels beside it, so the
// expected bytes come from a decoder other than the one under test. With `blocks` each 4 x 4 block
// has one opaque colour: pixel (4, 0) has k = 7 and so R 24, G 118, B 26. Without it neighbouring
// pixels differ and alpha runs from 128 to 255.
PillowImage pillowPng(int width, int height, int reduce, bool blocks) {
    std::string base = temporaryBase("texture_png");
    std::string script =
        "from PIL import Image\n"
        "w, h, r, blocks = " + std::to_string(width) + ", " + std::to_string(height) + ", " + std::to_string(reduce) +
        ", " + (blocks ? "True" : "False") + "\n"
        "im = Image.new('RGBA', (w, h))\n"
        "for y in range(h):\n"
        "    for x in range(w):\n"
        "        if blocks:\n"
        "            k = (x // 4) * 7 + (y // 4) * 3\n"
        "            im.putpixel((x, y), ((k * 40) % 256, (k * 90) % 256, (k * 150) % 256, 255))\n"
        "        else:\n"
        "            im.putpixel((x, y), ((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7) % 256, 255 - (x * 9 + y) % 128))\n"
        "im.save('" + base + ".png')\n"
        "back = Image.open('" + base + ".png').convert('RGBA')\n"
        "if r > 1: back = back.reduce(r)\n"
        "open('" + base + ".raw', 'wb').write(back.tobytes('raw', 'BGRA'))\n"
        "print(back.size[0], back.size[1])\n";
    std::string output;
    PillowImage image;
    // A missing interpreter or a missing Pillow ends here with the empty image, so the caller can
    // report what is needed instead of comparing nothing.
    if (runProcessWithInput("/usr/bin/python3 -", script, base + ".py", output) != 0) return image;
    // Both files are in memory before they are removed, so the next call, which uses the same
    // path, starts without them.
    std::string file = readAll(base + ".png"), raw = readAll(base + ".raw");
    std::remove((base + ".png").c_str());
    std::remove((base + ".raw").c_str());
    image.file.assign(file.begin(), file.end());
    image.bgra.assign(raw.begin(), raw.end());
    std::sscanf(output.c_str(), "%d %d", &image.width, &image.height);
    return image;
}

class OpenGlTextures : public testing::Test {
protected:
    // One window and device serve the whole suite. Tests therefore share the device's state and
    // the global switches, which SetUp and TearDown put back around each test.
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        openTestDevice(window, "texture test", kWidth, kHeight);
    }
    static void TearDownTestSuite() {
        closeTestDevice(window);
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test reaches a null
        // device.
        ASSERT_NE(renderDevice.device, nullptr);
        // These switches are process-wide and change how createTextureFromPayload works, so each
        // test starts from immediate, uncompressed and unscaled textures and turns on what it
        // needs.
        deferredTextureCreation = false;
        forceDxt5Textures = false;
        textureScaleFactor = 1;
        // The test body runs inside an open frame, which TearDown ends and presents.
        beginRenderFrame();
        // With two identity transforms and a projection made for the back buffer's size, quad
        // coordinates are back buffer pixels: a quad from 0, 0 to 8, 8 covers the first eight
        // pixels of the first eight rows. The pixel by pixel comparisons depend on this.
        setTransform(0, identityMatrix4());
        setTransform(2, identityMatrix4());
        setTransform(1, screenProjection(kWidth, kHeight));
        // Blending is normally on, so leftovers from the test before would otherwise show through
        // a texture that is not opaque.
        clearRenderTargets(0, 1, 0, 7);
    }
    void TearDown() override {
        endRenderFrame();
        presentRenderFrame();
        // Removes textures that a test left behind when an assertion ended it early. This comes
        // after the frame has ended, when its drawing is done.
        destroyAllTextures();
        deferredTextureCreation = false;
        forceDxt5Textures = false;
        // The tests that set these also put them back, but a failed assertion returns before their
        // last lines, so they are reset here too.
        platform::dxtDecodingForced = false;
        renderStateCache.setRenderState(kRenderStateAlphaBlending, 1);
        textureScaleFactor = 1;
    }
    // Level 0 of a texture as B, G, R, A bytes, width x height from the top left.
    static std::vector<uint8_t> textureBytes(DeviceTexture* t, int width, int height) {
        // Assumes four bytes for each pixel, so it suits neither the 16-bit nor the DXT formats.
        std::vector<uint8_t> out;
        platform::LockedRect locked;
        platform::RenderRect rect{0, 0, width, height};
        // A null record, a record with no device object yet and a failed lock all give an empty
        // vector, which then fails the caller's comparison by its size.
        if (!t || !t->texture() || platform::renderFailed(t->texture()->lockRect(0, locked, &rect, 0))) return out;
        // Rows are copied one at a time because the pitch, the distance between row starts, may be
        // larger than width * 4.
        for (int y = 0; y < height; ++y)
            out.insert(out.end(), locked.bits + size_t(y) * size_t(locked.pitch),
                       locked.bits + size_t(y) * size_t(locked.pitch) + size_t(width) * 4);
        t->texture()->unlockRect(0);
        return out;
    }
    // Stretches the texture over the whole back buffer and returns one pixel as 0xAARRGGBB, the
    // first byte read being blue. The tests use it on textures of a single colour, where neither
    // the position nor the filtering changes the answer.
    static uint32_t drawnPixel(DeviceTexture* t, int x, int y) {
        drawTexturedQuadDirect(t, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 0xFFFFFFFF);
        uint8_t p[4];
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(readBackBufferPixels(x, y, 1, 1, p));
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // Compares byte by byte, for results that went through rounding. A failed assertion here
    // leaves only this helper, and the calling test goes on.
    static void expectNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance) {
        // Equal sizes are needed before the loop, which indexes both vectors with one counter.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(std::abs(int(got[i]) - int(want[i])), tolerance) << "byte " << i;
    }
    // Static because the suite's set-up and tear-down run without a fixture object.
    static void* window;
};
void* OpenGlTextures::window = nullptr;

// PNG is lossless, so the comparison is exact. Neither 12 nor 6 is a power of two, and `info` has
// to give the image's own size.
TEST_F(OpenGlTextures, PngPayloadReadsBackAsPillowDecodesIt) {
    PillowImage image = pillowPng(12, 6, 1, false);
    ASSERT_FALSE(image.file.empty()) << "python3 with Pillow is needed";
    TextureInfo info;
    DeviceTexture* t = createTextureFromPayload(image.file.data(), uint32_t(image.file.size()), &info, 6);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(info.width, 12u);
    EXPECT_EQ(info.height, 6u);
    EXPECT_EQ(textureBytes(t, 12, 6), image.bgra);
    destroyDeviceTexture(t);
}

// The file is 16 x 8 and the factor 2, so the record and its later device object must both be 8 x
// 4. Dividing at creation and again at the bind would give 4 x 2.
TEST_F(OpenGlTextures, DeferredPngIsDividedByTheScaleFactorOnce) {
    PillowImage image = pillowPng(16, 8, 2, true);
    ASSERT_FALSE(image.file.empty()) << "python3 with Pillow is needed";
    // Both switches have to be set before the payload call, which already reports the divided size
    // although no device object exists.
    deferredTextureCreation = true;
    textureScaleFactor = 2;
    TextureInfo info;
    DeviceTexture* t = createTextureFromPayload(image.file.data(), uint32_t(image.file.size()), &info, 6);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->texture(), nullptr);
    EXPECT_EQ(info.width, 8u);
    EXPECT_EQ(info.height, 4u);
    // The first bind is what decodes the payload and makes the device object.
    bindTexture(0, t);
    ASSERT_NE(t->texture(), nullptr);
    EXPECT_EQ(t->texture()->width(), 8);
    EXPECT_EQ(t->texture()->height(), 4);
    // Flat 4 x 4 blocks halve to the same colours in both.
    EXPECT_EQ(textureBytes(t, 8, 4), image.bgra);
    // Stage 0 is emptied first so that it does not go on naming a texture that is about to be
    // destroyed.
    bindTexture(0, nullptr);
    destroyDeviceTexture(t);
}

TEST_F(OpenGlTextures, SixteenBitPixelsSampleAsTheirNibbles) {
    // A in bits 0-3, then R, G, B: A 15, R 8, G 4, B 12.
    std::vector<uint8_t> payload = rawTexturePayload(1, 1, 1, {0x8F, 0xC4});
    DeviceTexture* t = createTextureFromPayload(payload.data(), uint32_t(payload.size()), nullptr, 6);
    ASSERT_NE(t, nullptr);
    // The payload's order of nibbles is not the device's: the value 0xC48F has to be stored as
    // 0xF84C, with alpha on top.
    ASSERT_EQ(t->texture()->format(), platform::kFormatA4R4G4B4);
    // A nibble n widens to n * 17, so 8 becomes 0x88, 4 becomes 0x44 and 12 becomes 0xCC. Alpha 15
    // becomes 255, so blending leaves the colour as it is.
    EXPECT_EQ(drawnPixel(t, 5, 5), 0xFF8844CCu);
    destroyDeviceTexture(t);
}

// Kind 1 is the 16-bit and kind 2 the 32-bit float format. Both store red alone, and sampling has
// to fill green, blue and alpha with one.
TEST_F(OpenGlTextures, FloatTargetsSampleAsRedWithOnes) {
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        int32_t id = createRenderTargetTexture(4, 4, true, false, kind);
        DeviceTexture* t = getDeviceTexture(id);
        ASSERT_TRUE(t && t->texture());
        EXPECT_EQ(t->texture()->format(), kind == 1 ? platform::kFormatR16F : platform::kFormatR32F);
        // Red one quarter: 0x3400 as a half float, 0x3E800000 as a float.
        platform::LockedRect locked;
        // The lock may skip reading the old contents because the loop below writes all sixteen
        // texels.
        ASSERT_FALSE(platform::renderFailed(t->texture()->lockRect(0, locked, nullptr, platform::kLockNoRead)));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // A texel takes 2 bytes as a half float and 4 as a float, while the rows follow
                // the pitch.
                uint8_t* p = locked.bits + y * locked.pitch + x * (kind == 1 ? 2 : 4);
                if (kind == 1) {
                    // Low byte first, so the two bytes together read as 0x3400.
                    p[0] = 0x00;
                    p[1] = 0x34;
                } else {
                    const uint32_t bits = 0x3E800000u;
                    std::memcpy(p, &bits, 4);
                }
            }
        ASSERT_FALSE(platform::renderFailed(t->texture()->unlockRect(0)));
        uint32_t pixel = drawnPixel(t, 3, 3);
        // The mask leaves out the red byte, so this asks for alpha, green and blue to be exactly
        // 255.
        EXPECT_EQ(pixel & 0xFF00FFFFu, 0xFF00FFFFu) << std::hex << pixel;
        // One quarter of 255 is 63.75, so 64 is expected, with one step either way for the
        // driver's rounding.
        EXPECT_NEAR(int((pixel >> 16) & 0xFF), 64, 1) << std::hex << pixel;
        // The target was made through the texture table, so it is given back by its id and not
        // with destroyDeviceTexture.
        freeTexture(id);
    }
}

TEST_F(OpenGlTextures, ForcedDxt5CompressesTheImage) {
    PillowImage image = pillowPng(8, 8, 1, true);
    ASSERT_FALSE(image.file.empty()) << "python3 with Pillow is needed";
    forceDxt5Textures = true;
    DeviceTexture* t = createTextureFromPayload(image.file.data(), uint32_t(image.file.size()), nullptr, 6);
    ASSERT_NE(t, nullptr);
    // Without driver support the record exists but has no device object, so there is nothing to
    // draw.
    if (!t->texture()) GTEST_SKIP() << "the driver has no S3TC textures";
    EXPECT_EQ(t->texture()->format(), platform::kFormatDxt5);
    // Flat 4 x 4 blocks survive compression up to the 5-6-5 rounding.
    drawTexturedQuadDirect(t, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
    // The quad is as large as the image, so each texel lands on one pixel and the drawn rows can
    // be compared with Pillow's rows.
    std::vector<uint8_t> drawn(8 * 8 * 4);
    std::vector<uint8_t> row(size_t(kWidth) * 4);
    for (int y = 0; y < 8; ++y) {
        ASSERT_TRUE(readBackBufferPixels(0, y, 8, 1, row.data()));
        std::memcpy(&drawn[size_t(y) * 32], row.data(), 32);
    }
    // Five bits leave steps of about 8 between channel values, so rounding to the nearest moves a
    // value by about 4. A tolerance of 8 allows for that and for the small differences in how
    // drivers expand the bits.
    expectNear(drawn, image.bgra, 8);
    destroyDeviceTexture(t);
}

// Random blocks of one DXT kind, half of them with the colour endpoints in each order.
static std::vector<uint8_t> randomDxtBlocks(int blockBytes, bool dxt1, size_t count, uint32_t seed) {
    // A fixed seed makes mt19937 give the same blocks on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> blocks(count * size_t(blockBytes));
    for (auto& b : blocks) b = uint8_t(random());
    for (size_t k = 0; k < count; ++k) {
        // A DXT1 block starts with its two colour endpoints. In DXT3 and DXT5 eight bytes of alpha
        // come before them.
        uint8_t* colour = &blocks[k * size_t(blockBytes)] + (dxt1 ? 0 : 8);
        bool greater = (colour[0] | colour[1] << 8) > (colour[2] | colour[3] << 8);
        // Even blocks get the larger endpoint first and odd blocks the smaller. In DXT1 the order
        // chooses between four colours and three colours plus transparent black, so both ways of
        // decoding are covered. Equal endpoints stay equal after the swap.
        if (greater != (k % 2 == 0)) {
            std::swap(colour[0], colour[2]);
            std::swap(colour[1], colour[3]);
        }
    }
    return blocks;
}

TEST_F(OpenGlTextures, DxtTexturesDecodedWithoutS3tcDrawAsLibSquishDecodes) {
    struct Case {
        int32_t format;
        int squishFlags, blockBytes;
        const char* name;
    };
    const int width = 16, height = 8;
    // Set before any texture is made, so that the decoding path is tested on drivers that do have
    // S3TC as well.
    platform::dxtDecodingForced = true;
    // The random blocks contain partly transparent texels. With blending off, their colour and
    // alpha reach the back buffer unchanged and can be compared exactly.
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
    uint32_t seed = 1;
    for (Case c : {Case{platform::kFormatDxt1, squish::kDxt1, 8, "DXT1"}, Case{platform::kFormatDxt3, squish::kDxt3, 16, "DXT3"},
                   Case{platform::kFormatDxt5, squish::kDxt5, 16, "DXT5"}})
        for (int32_t pool : {platform::kPoolManaged, platform::kPoolSystemMemory}) {
            SCOPED_TRACE(std::string(c.name) + (pool == platform::kPoolManaged ? " locked" : " through a staging texture"));
            // 16 x 8 pixels are 4 x 2 blocks, so 8 blocks. The seed moves on for each combination,
            // which gives all six different data.
            std::vector<uint8_t> blocks = randomDxtBlocks(c.blockBytes, c.blockBytes == 8, size_t(width / 4 * height / 4), seed++);
            platform::RenderTexture* texture = nullptr;
            // The texture that is drawn is managed in both rounds. The pool under test only
            // decides whether it is written directly or through a second texture.
            ASSERT_EQ(renderDevice.device->createTexture(width, height, 1, 0, c.format, platform::kPoolManaged, &texture),
                      platform::kRenderOk);
            platform::RenderTexture* target = texture;
            if (pool == platform::kPoolSystemMemory) {
                ASSERT_EQ(renderDevice.device->createTexture(width, height, 1, 0, c.format, pool, &target),
                          platform::kRenderOk);
            }
            // The texture keeps its DXT format and its locks hand out rows of blocks.
            EXPECT_EQ(texture->format(), c.format);
            platform::LockedRect locked;
            ASSERT_EQ(target->lockRect(0, locked, nullptr, platform::kLockNoRead), platform::kRenderOk);
            // A row of four blocks is 32 bytes in DXT1 and 64 in DXT3 and DXT5. The copy below
            // uses this pitch to step through the tightly packed source as well.
            ASSERT_EQ(locked.pitch, width / 4 * c.blockBytes);
            // The loop runs over two rows of blocks, not eight rows of pixels.
            for (int row = 0; row < height / 4; ++row)
                std::memcpy(locked.bits + size_t(row) * size_t(locked.pitch), &blocks[size_t(row * locked.pitch)],
                            size_t(locked.pitch));
            ASSERT_EQ(target->unlockRect(0), platform::kRenderOk);
            // The second texture is only needed until its blocks have been copied over, so it is
            // released before the draw.
            if (target != texture) {
                ASSERT_EQ(renderDevice.device->updateTexture(target, texture), platform::kRenderOk);
                target->release();
            }
            std::vector<uint8_t> want(size_t(width * height) * 4);
            squish::DecompressImage(want.data(), width, height, blocks.data(), c.squishFlags);
            // The draw helper takes a DeviceTexture, so the bare texture is wrapped in one.
            // Destroying that record at the end of the round is the only release the test makes
            // for it.
            DeviceTexture* t = DeviceTexture::constructWrapping(texture, width, height, 1, 0);
            // Without this, a draw that did nothing would leave the picture of the round before to
            // be compared.
            clearRenderTargets(0, 1, 0, 7);
            drawTexturedQuadDirect(t, 0, 0, float(width), float(height), 0, 0, 1, 1, 0xFFFFFFFF);
            std::vector<uint8_t> row(size_t(width) * 4);
            for (int y = 0; y < height; ++y) {
                ASSERT_TRUE(readBackBufferPixels(0, y, width, 1, row.data()));
                for (int x = 0; x < width; ++x) {
                    const uint8_t* got = &row[size_t(x) * 4];
                    const uint8_t* w = &want[size_t(y * width + x) * 4];
                    // LibSquish writes R, G, B, A and the back buffer gives B, G, R, A, so bytes 0
                    // and 2 change places.
                    ASSERT_EQ(got[0], w[2]) << x << "," << y;
                    ASSERT_EQ(got[1], w[1]) << x << "," << y;
                    ASSERT_EQ(got[2], w[0]) << x << "," << y;
                    ASSERT_EQ(got[3], w[3]) << x << "," << y;
                }
            }
            destroyDeviceTexture(t);
        }
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 1);
    platform::dxtDecodingForced = false;
}

TEST_F(OpenGlTextures, ForcedDxt5WithoutS3tcKeepsTheImageUncompressed) {
    PillowImage image = pillowPng(8, 8, 1, false);
    ASSERT_FALSE(image.file.empty()) << "python3 with Pillow is needed";
    platform::dxtDecodingForced = true;
    forceDxt5Textures = true;
    DeviceTexture* t = createTextureFromPayload(image.file.data(), uint32_t(image.file.size()), nullptr, 6);
    // Turned off before the draw, so what is drawn below depends on the choice made when the
    // texture was created.
    platform::dxtDecodingForced = false;
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->texture(), nullptr);
    // The texture still answers with the format that was asked for, although its pixels were not
    // compressed.
    EXPECT_EQ(t->texture()->format(), platform::kFormatDxt5);
    // Alpha in this image goes down to 128, so blending over the cleared buffer would darken the
    // colours.
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
    clearRenderTargets(0, 1, 0, 7);
    drawTexturedQuadDirect(t, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
    std::vector<uint8_t> drawn(8 * 8 * 4);
    for (int y = 0; y < 8; ++y) ASSERT_TRUE(readBackBufferPixels(0, y, 8, 1, &drawn[size_t(y) * 32]));
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 1);
    // Pixels that no block compression could keep come back exactly.
    EXPECT_EQ(drawn, image.bgra);
    destroyDeviceTexture(t);
}

TEST_F(OpenGlTextures, RenderTargetDrawingReachesItsTextureWhenSampled) {
    // An immediate target has its device object from the start. A deferred one gets it from
    // bindRenderTarget, which is why the object is checked only after that call.
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "immediate");
        deferredTextureCreation = deferred;
        int32_t id = createRenderTargetTexture(16, 8, true, false, 0);
        DeviceTexture* t = getDeviceTexture(id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->width(), 16);
        ASSERT_TRUE(pushRenderTargets());
        ASSERT_TRUE(bindRenderTarget(0, t));
        ASSERT_NE(t->texture(), nullptr);
        // The viewport is set to the target's size here and set back to the window's after the
        // pop, because drawnPixel needs the whole back buffer.
        EXPECT_EQ(renderDevice.device->setViewport(platform::RenderViewport{0, 0, 16, 8, 0, 1}), platform::kRenderOk);
        clearRenderTargets(0xFF0000FF, 1, 0, 1);  // red, as 0x00BBGGRR
        ASSERT_TRUE(popRenderTargets());
        ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
        // The flag says that the target holds drawing its texture has not received yet. Sampling
        // it in drawnPixel copies the drawing over and clears the flag.
        EXPECT_TRUE(t->flags & DeviceTexture::kTargetWritten);
        EXPECT_EQ(drawnPixel(t, 10, 10), 0xFFFF0000u);
        EXPECT_FALSE(t->flags & DeviceTexture::kTargetWritten);
        std::vector<uint8_t> red;
        for (int i = 0; i < 16 * 8; ++i) red.insert(red.end(), {0, 0, 0xFF, 0xFF});
        // This reads the sampled texture itself, so it shows that the copy reached all 128 pixels
        // and not just the one drawn.
        EXPECT_EQ(textureBytes(t, 16, 8), red);
        bindTexture(0, nullptr);
        freeTexture(id);
    }
}

// A builder-made file with a RAW entry and a Pillow PNG entry loads through the
// table's creator; its page records then hold the ids the table gave.
TEST_F(OpenGlTextures, DataFileTexturePagesHoldTheTableIds) {
    PillowImage image = pillowPng(8, 4, 1, false);
    ASSERT_FALSE(image.file.empty()) << "python3 with Pillow is needed";
    // Makes the loader create its textures in the texture table. The last line of this test sets a
    // plain creator again.
    installTextureTableHooks();
    // Two of the three records name texture 1, so the test also covers entries that share a
    // texture.
    TexturePageRecord raw, png, png2;
    raw.texture = 0;
    png.texture = 1;
    png2.texture = 1;
    std::vector<uint8_t> rawPayload = rawTexturePayload(2, 1, 0, {10, 20, 30, 40, 50, 60, 70, 80});
    std::vector<uint8_t> file = buildForm({{"TPAG", texturePageChunkPayload({raw, png, png2})},
                                          {"TXTR", textureChunkPayload({{0, rawPayload}, {0, image.file}})}});
    // The order matters: the bytes are adopted, then scanned, then their chunks are loaded.
    ASSERT_TRUE(adoptGameDataBytes(file.data(), file.size(), "textures.form"));
    ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
    ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
    ASSERT_EQ(gameData.textureIds.size(), 2u);
    const std::vector<int32_t> ids = gameData.textureIds;
    EXPECT_TRUE(textureExists(ids[0]));
    EXPECT_TRUE(textureExists(ids[1]));
    EXPECT_NE(ids[0], ids[1]);
    // The payload begins with a 4-byte count and three 4-byte offsets, so the first record is 16
    // bytes in and the others follow it directly.
    auto* pages = reinterpret_cast<TexturePageEntry*>(gameData.bytes + payloadOffset(file, "TPAG") + 4 + 3 * 4);
    // Loading replaces the texture index stored in the file with the id from the table.
    EXPECT_EQ(pages[0].texture(), ids[0]);
    EXPECT_EQ(pages[1].texture(), ids[1]);
    EXPECT_EQ(pages[2].texture(), ids[1]);
    // RAW bytes are R, G, B, A, so 10, 20, 30, 40 is read back as 30, 20, 10, 40.
    EXPECT_EQ(textureBytes(getDeviceTexture(ids[0]), 2, 1), (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
    EXPECT_EQ(textureBytes(getDeviceTexture(ids[1]), 8, 4), image.bgra);
    freeGameData();

    // A RAW header larger than its bytes, as the chunk's last entry, fails the
    // load with an error naming the entry.
    std::vector<uint8_t> shortPayload = rawTexturePayload(4, 4, 0, std::vector<uint8_t>(4 * 4 * 4 - 1));
    file = buildForm({{"TPAG", texturePageChunkPayload({raw, png})},
                      {"TXTR", textureChunkPayload({{0, image.file}, {0, shortPayload}})}});
    ASSERT_TRUE(adoptGameDataBytes(file.data(), file.size(), "textures.form"));
    // The load runs only if the scan passed, so the test accepts a refusal from either of them.
    EXPECT_FALSE(prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size));
    EXPECT_NE(gameData.error.message.find("texture entry 1"), std::string::npos) << gameData.error.message;
    freeGameData();
    // Other tests in this process get a creator that only returns the entry's index and makes no
    // textures.
    textureCreator = [](const uint8_t*, uint32_t, int32_t, bool, uint32_t index) -> int32_t { return int32_t(index); };
}

}  // namespace
