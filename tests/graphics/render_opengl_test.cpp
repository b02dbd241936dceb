// The render device on a real OpenGL 3.3 context (Mesa on the offscreen
// driver): pixels are read back through the layer and checked against
// Pillow where an image is pasted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/process_control.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "platform/error_dialog.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// A fixture around one window and device that the whole suite shares. SetUp puts that device into
// a known state and opens a frame, the test body runs inside the open frame, and TearDown closes
// and presents it. A test that has to reset the device must therefore end the frame first and
// begin a new one before it returns.
class OpenGlDevice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        openTestDevice(window, "render test", kWidth, kHeight);
    }
    static void TearDownTestSuite() {
        closeTestDevice(window);
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // device without checking it again.
        ASSERT_NE(renderDevice.device, nullptr);
        // The cache's reset states, with blending off: the scenes here compare
        // unblended pixels, and the batch sends the requested states at its flushes.
        renderStateCache.reset();
        renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
        renderStateCache.apply();
        beginRenderFrame();
        ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
        renderDevice.halfPixelCorrection = true;
        // With slots 0 and 2 at identity, slot 1 alone maps the vertices, so a test gives its
        // coordinates directly in pixels of the 64 x 48 target.
        setTransform(0, identityMatrix4());
        setTransform(2, identityMatrix4());
        setTransform(1, screenProjection(kWidth, kHeight));
        // Leaves every pixel at 0, alpha included. Tests that expect 0u outside their shapes
        // depend on this clear.
        clearRenderTargets(0, 1, 0, 7);
    }
    void TearDown() override {
        endRenderFrame();
        presentRenderFrame();
    }
    // Reads the whole target as 64 * 48 * 4 = 12288 bytes, rows from the top. The read is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
    // read the test goes on with the buffer as it is, but is marked failed.
    static std::vector<uint8_t> pixels() {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        return bytes;
    }
    // Joins the bytes blue, green, red, alpha into a word 0xAARRGGBB, so 00 00 FF FF becomes
    // 0xFFFF0000, opaque red. This is the order of vertex colours, while clears take red and blue
    // the other way round. There is no bounds check: x must be below 64 and y below 48.
    static uint32_t pixelAt(const std::vector<uint8_t>& bytes, int x, int y) {
        const uint8_t* p = &bytes[(size_t(y) * kWidth + x) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static void* window;
};
void* OpenGlDevice::window = nullptr;

TEST_F(OpenGlDevice, ClearConvertsTheColourWithTheTopByteAsAlpha) {
    // Engine colour 0xAABBGGRR -> bytes blue, green, red, alpha.
    const uint32_t colours[] = {0x80112233, 0xFF0000FF, 0x00FF0000, 0x7F00FF00, 0xFFFFFFFF};
    for (uint32_t colour : colours) {
        clearRenderTargets(colour, 1, 0, 1);
        auto bytes = pixels();
        // For 0x80112233 the expected bytes are 11 22 33 80: blue comes from bits 16 to 23, green
        // from 8 to 15, red from the low byte and alpha from the top.
        const uint8_t expected[4] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), uint8_t(colour >> 24)};
        // Samples the first pixel, pixel 1536 at the start of row 24, and the last pixel, 3071, so
        // a clear that covers only part of the target is noticed.
        for (int i : {0, kWidth * kHeight / 2, kWidth * kHeight - 1})
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(bytes[size_t(i) * 4 + c], expected[c]) << std::hex << colour << " pixel " << i << " byte " << c;
    }
}

TEST_F(OpenGlDevice, ViewportLimitsTheClearToItsRectangle) {
    clearRenderTargets(0xFF000000, 1, 0, 1);
    // The arguments are left, top, width and height, so the rectangle covers the pixels 10 to 29
    // both ways.
    ASSERT_TRUE(setDeviceViewport(10, 10, 20, 20));
    clearRenderTargets(0xFF0000FF, 1, 0, 1);  // red
    auto bytes = pixels();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The far edges are exclusive: 10 + 20 = 30 is the first column and row that must keep
            // the earlier black.
            bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
            ASSERT_EQ(pixelAt(bytes, x, y), inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
        }
}

TEST_F(OpenGlDevice, ViewportLeavingTheTargetIsRefused) {
    // Each call breaks one kind of limit: here 50 + 20 = 70 passes the width of 64 and 40 + 20 =
    // 60 the height of 48, then comes a negative origin, then a width of zero.
    EXPECT_FALSE(setDeviceViewport(50, 40, 20, 20));
    EXPECT_FALSE(setDeviceViewport(-1, 0, 10, 10));
    EXPECT_FALSE(setDeviceViewport(0, 0, 0, 10));
    // A refused call must leave the stored viewport alone, so the width is still the one SetUp
    // set.
    EXPECT_EQ(renderDevice.viewport.width, kWidth);
    EXPECT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
}

// A texture size and the edges of the quad it is drawn into, in target pixels; right and bottom
// are exclusive.
struct QuadCase {
    int textureWidth, textureHeight;
    float left, top, right, bottom;
};

TEST_F(OpenGlDevice, TexturedQuadAtWholeCoordinatesEqualsPillowsPaste) {
    // The first two cases draw a texture at its own size, one of them with odd sides and at the
    // origin. The third stretches 8 x 6 texels over 16 x 12 pixels, so each texel has to fill a 2
    // x 2 block, as Pillow's nearest resize does.
    const QuadCase cases[] = {{8, 6, 10, 12, 18, 18}, {5, 7, 0, 0, 5, 7}, {8, 6, 30, 20, 46, 32}};
    int run = 0;
    for (const QuadCase& c : cases) {
        DeviceTexture texture;
        texture.setWidth(c.textureWidth);
        texture.setHeight(c.textureHeight);
        std::vector<uint8_t> texels(size_t(c.textureWidth) * c.textureHeight * 4);
        // 37 is odd, so the byte values do not repeat within 256 steps, and the largest texture
        // here has 8 * 6 * 4 = 192 bytes. A shifted row or a swapped channel therefore changes the
        // picture. The term with run gives each case different texels from the one before.
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t((i * 37 + 11 + run * 5) & 0xFF);
        ASSERT_TRUE(createDeviceTextureObject(&texture, texels.data(), c.textureWidth * 4));
        clearRenderTargets(0, 1, 0, 1);
        // The texture coordinates span the whole texture and the colour is opaque white, which
        // leaves the texels unchanged when multiplied in.
        drawTexturedQuadDirect(&texture, c.left, c.top, c.right, c.bottom, 0, 0, 1, 1, 0xFFFFFFFF);
        auto drawn = pixels();
        // Released ahead of the assertions below, since a failing ASSERT returns from the test and
        // would skip this call.
        releaseDeviceTextureObject(&texture);

        // The process id and the case number keep the file names apart when several test processes
        // share a directory. run is advanced here, so the failure message further down counts the
        // cases from 1.
        std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/playform_quad_" +
                           std::to_string(getpid()) + "_" + std::to_string(run++);
        FILE* f = std::fopen((base + ".raw").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(texels.data(), 1, texels.size(), f);
        std::fclose(f);
        char command[1024];
        // Builds the reference picture: the raw texels are read as BGRA, scaled with nearest
        // sampling and pasted onto a transparent black canvas of the target's size. A paste
        // without a mask copies alpha too, which matches drawing with blending off, and the result
        // is written as BGRA, like the read-back.
        std::snprintf(command, sizeof command,
                      "/usr/bin/python3 -c \"from PIL import Image\n"
                      "t=Image.frombytes('RGBA',(%d,%d),open('%s.raw','rb').read(),'raw','BGRA')\n"
                      "t=t.resize((%d,%d),Image.NEAREST)\n"
                      "b=Image.new('RGBA',(%d,%d),(0,0,0,0))\n"
                      "b.paste(t,(%d,%d))\n"
                      "open('%s.out','wb').write(b.tobytes('raw','BGRA'))\"",
                      c.textureWidth, c.textureHeight, base.c_str(), int(c.right - c.left), int(c.bottom - c.top),
                      kWidth, kHeight, int(c.left), int(c.top), base.c_str());
        std::string output;
        ASSERT_EQ(runProcess(command, output), 0) << output;
        std::string expected = readAll(base + ".out");
        std::remove((base + ".raw").c_str());
        std::remove((base + ".out").c_str());
        // The loop below indexes both buffers by the same offset, so their sizes must agree before
        // it starts.
        ASSERT_EQ(expected.size(), drawn.size());
        // Each differing pixel is counted, but only the first five are reported, which keeps the
        // output short when a whole quad is wrong.
        int wrong = 0;
        for (size_t i = 0; i < drawn.size(); i += 4)
            if (std::memcmp(&drawn[i], &expected[i], 4) != 0 && wrong++ < 5)
                ADD_FAILURE() << "pixel " << (i / 4) % kWidth << "," << (i / 4) / kWidth << " case " << run;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(OpenGlDevice, PreTransformedPositionsSkipTheTransforms) {
    // Screen pixels: a quad from (5, 5) to (15, 10) covers the pixels 5..14 and 5..9.
    struct ScreenVertex {
        // The member order must follow the layout given to setFvf below: position with rhw first,
        // then the colour, 20 bytes in all with no padding.
        float x, y, z, rhw;
        uint32_t colour;
    };
    setTransform(1, identityMatrix4());  // ignored for positions already on the screen
    const uint32_t green = 0xFF00FF00;
    // Strip order runs in a zigzag: top left, top right, bottom left, bottom right. Four vertices
    // then give the two triangles requested in the draw call.
    ScreenVertex strip[4] = {{5, 5, 0, 1, green}, {15, 5, 0, 1, green}, {5, 10, 0, 1, green}, {15, 10, 0, 1, green}};
    renderDevice.device->setFvf(platform::kFvfXyzRhw | platform::kFvfDiffuse);
    // With no texture bound, the vertex colour alone decides the pixels, so they can be compared
    // exactly.
    bindTexture(0, nullptr);
    ASSERT_EQ(renderDevice.device->drawPrimitiveUp(5, 2, strip, sizeof(ScreenVertex)), platform::kRenderOk);
    auto bytes = pixels();
    // Checks a 20 x 16 corner that includes a border on every side of the quad, so an edge that is
    // off by one pixel shows.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            bool inside = x >= 5 && x < 15 && y >= 5 && y < 10;
            ASSERT_EQ(pixelAt(bytes, x, y), inside ? green : 0u) << x << "," << y;
        }
}

// With separate alpha on, colour blends by the colour pair and alpha by its
// own pair; the result is numpy's blend of the two within 1.
TEST_F(OpenGlDevice, SeparateAlphaBlendingBlendsAlphaByItsOwnFactors) {
    // 20 bytes, in the order of the pre-transformed layout with a diffuse colour.
    struct ScreenVertex {
        float x, y, z, rhw;
        uint32_t colour;
    };
    // The clear takes an engine colour (0xAABBGGRR), the vertices device colours (0xAARRGGBB).
    const uint32_t background = 0x50204060, quad = 0x80C0A0E0;
    // The background is alpha 0x50, blue 0x20, green 0x40, red 0x60, and the quad alpha 0x80, red
    // 0xC0, green 0xA0, blue 0xE0. The script below lists both as red, green, blue, alpha.
    clearRenderTargets(background, 1, 0, 7);
    setTransform(1, identityMatrix4());
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 1);
    renderStateCache.setRenderState(kRenderStateSourceBlend, 5);       // source alpha
    renderStateCache.setRenderState(kRenderStateDestinationBlend, 6);  // inverse source alpha
    renderStateCache.setRenderState(kRenderStateAlphaSourceBlend, 2);  // one
    renderStateCache.setRenderState(kRenderStateAlphaDestinationBlend, 2);
    // The switch makes alpha use its own pair. With one and one, alpha is 0x80 + 0x50 = 0xD0
    // (208); under the colour pair it would come out near 104, so the two cannot be confused.
    renderStateCache.setRenderState(kRenderStateSeparateAlphaBlend, 1);
    // The draw below goes straight to the device and not through the batch, so no flush sends the
    // requested states; without this call it would use the old ones.
    renderStateCache.apply();
    ScreenVertex strip[4] = {{0, 0, 0, 1, quad}, {8, 0, 0, 1, quad}, {0, 8, 0, 1, quad}, {8, 8, 0, 1, quad}};
    renderDevice.device->setFvf(platform::kFvfXyzRhw | platform::kFvfDiffuse);
    bindTexture(0, nullptr);
    ASSERT_EQ(renderDevice.device->drawPrimitiveUp(5, 2, strip, sizeof(ScreenVertex)), platform::kRenderOk);
    const uint32_t got = pixelAt(pixels(), 3, 3);
    // Blending is switched off again before the script runs, because the assertions on its result
    // may leave the test early. The blend factors stay requested until the next SetUp resets the
    // cache.
    renderStateCache.setRenderState(kRenderStateSeparateAlphaBlend, 0);
    renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
    renderStateCache.apply();

    // Red, for example, is 192 * 128/255 + 96 * 127/255, about 144. The sum for alpha is limited
    // to 1, as a render target with eight bits per channel limits it.
    const std::string script =
        "import numpy as np\n"
        "s = np.array([0xC0, 0xA0, 0xE0, 0x80], dtype=np.float32) / 255\n"
        "d = np.array([0x60, 0x40, 0x20, 0x50], dtype=np.float32) / 255\n"
        "rgb = s[:3] * s[3] + d[:3] * (1 - s[3])\n"
        "a = min(s[3] + d[3], 1.0)\n"
        "print(' '.join(str(int(round(v * 255))) for v in list(rgb) + [a]))\n";
    std::string output;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 -", script, testing::TempDir() + "separate_blend.py", output), 0)
        << output;
    int want[4] = {};
    // All four numbers must parse, otherwise the zeros that want starts with would be compared as
    // results.
    ASSERT_EQ(std::sscanf(output.c_str(), "%d %d %d %d", &want[0], &want[1], &want[2], &want[3]), 4) << output;
    // Takes the channels out as red, green, blue, alpha, the order in which the script prints
    // them.
    const int channel[4] = {int(got >> 16 & 0xFF), int(got >> 8 & 0xFF), int(got & 0xFF), int(got >> 24)};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(channel[k], want[k], 1) << "channel " << k << " of " << std::hex << got;
}

TEST_F(OpenGlDevice, ColourAndLitLayoutsDrawTheirColour) {
    // Layout 0x42 and 0x152, top-left half and bottom-right half of a 10 x 10 square.
    const uint32_t blue = 0xFF0000FF, red = 0xFFFF0000;
    // The two triangles share the diagonal from (30, 20) to (20, 30). The pixels probed below keep
    // off that line, so the outcome does not depend on which triangle owns it.
    ColourVertex colourTriangle[3] = {{20, 20, 0, blue}, {30, 20, 0, blue}, {20, 30, 0, blue}};
    // Each vertex holds a position, a normal, a colour and texture coordinates. The red is
    // expected back exactly, so the normal must not shade it.
    LitTexturedVertex litTriangle[3] = {{30, 20, 0, 0, 0, -1, red, 0, 0},
                                        {30, 30, 0, 0, 0, -1, red, 0, 0},
                                        {20, 30, 0, 0, 0, -1, red, 0, 0}};
    bindTexture(0, nullptr);
    renderDevice.device->setFvf(kColourVertexLayout);
    ASSERT_EQ(renderDevice.device->drawPrimitiveUp(4, 1, colourTriangle, sizeof(ColourVertex)), platform::kRenderOk);
    renderDevice.device->setFvf(kLitTexturedVertexLayout);
    ASSERT_EQ(renderDevice.device->drawPrimitiveUp(4, 1, litTriangle, sizeof(LitTexturedVertex)), platform::kRenderOk);
    auto bytes = pixels();
    EXPECT_EQ(pixelAt(bytes, 21, 21), blue);
    EXPECT_EQ(pixelAt(bytes, 28, 28), red);
    // The square covers the pixels 20 to 29, so 19 and 31 lie just outside it at opposite corners.
    EXPECT_EQ(pixelAt(bytes, 19, 19), 0u);
    EXPECT_EQ(pixelAt(bytes, 31, 31), 0u);
    // Rows run top-down: the blue half touches the top edge at row 20.
    EXPECT_EQ(pixelAt(bytes, 25, 20), blue);
    // Together with the probe above this fixes the top edge between rows 19 and 20; a picture that
    // is upside down or moved by a row would fail.
    EXPECT_EQ(pixelAt(bytes, 25, 19), 0u);
}

TEST_F(OpenGlDevice, DiscardingLocksNeverChangeWhatEarlierDrawsRead) {
    // Six discarding locks of one buffer in one frame, each drawing a square of its
    // own colour and place, then a no-overwrite append: every square keeps its colour
    // however the buffer's stores are reused.
    platform::RenderVertexBuffer* buffer = nullptr;
    // Room for two squares of six vertices. The discarding locks write the first half, and the
    // last lock appends into the second.
    const uint32_t length = 12 * sizeof(ColourVertex);
    ASSERT_EQ(renderDevice.device->createVertexBuffer(length, platform::kUsageDynamic | platform::kUsageWriteOnly,
                                                      kColourVertexLayout, platform::kPoolDefault, &buffer),
              platform::kRenderOk);
    bindTexture(0, nullptr);
    renderDevice.device->setFvf(kColourVertexLayout);
    // Writes a 6 x 6 square as two separate triangles, six vertices in all, with its top left
    // corner at (x, y).
    auto square = [](ColourVertex* v, float x, float y, uint32_t colour) {
        const float corners[6][2] = {{0, 0}, {6, 0}, {0, 6}, {6, 0}, {6, 6}, {0, 6}};
        for (int k = 0; k < 6; ++k) v[k] = ColourVertex{x + corners[k][0], y + corners[k][1], 0, colour};
    };
    std::vector<uint32_t> colours;
    for (int k = 0; k < 7; ++k) {
        // Red climbs from 0x20 to 0xC8 and green falls from 0xF0 to 0x8A over the seven squares,
        // so no byte overflows into its neighbour and each square has its own colour.
        const uint32_t colour = 0xFF000000u | uint32_t(0x20 + k * 0x1C) << 16 | uint32_t(0xF0 - k * 0x11) << 8 | 0x40;
        colours.push_back(colour);
        const bool append = k == 6;
        // The append starts at byte 6 * 16 = 96, behind the vertices of the sixth square, which a
        // no-overwrite lock promises not to touch.
        const uint32_t offset = append ? 6 * sizeof(ColourVertex) : 0;
        void* data = nullptr;
        ASSERT_EQ(buffer->lock(offset, 6 * sizeof(ColourVertex), &data,
                               append ? platform::kLockNoOverwrite : platform::kLockDiscard),
                  platform::kRenderOk);
        // Squares start 8 pixels apart and are 6 wide, so they do not overlap; the last one covers
        // the columns 50 to 55.
        square(static_cast<ColourVertex*>(data), float(2 + k * 8), 10, colour);
        ASSERT_EQ(buffer->unlock(), platform::kRenderOk);
        ASSERT_EQ(renderDevice.device->setStreamSource(0, buffer, 0, sizeof(ColourVertex)), platform::kRenderOk);
        // The start vertex has to match the lock's offset: the appended square begins at vertex 6,
        // the others at 0.
        ASSERT_EQ(renderDevice.device->drawPrimitive(4, append ? 6 : 0, 2), platform::kRenderOk);
    }
    // The pixels are read only after the last lock. A draw that saw memory rewritten by a later
    // lock would have lost its square or shown another colour.
    auto bytes = pixels();
    for (int k = 0; k < 7; ++k) EXPECT_EQ(pixelAt(bytes, 2 + k * 8 + 3, 13), colours[size_t(k)]) << "square " << k;
    // Stream 0 is unbound first, so the device no longer refers to the buffer when the test gives
    // up its own reference.
    renderDevice.device->setStreamSource(0, nullptr, 0, 0);
    buffer->release();
}

TEST_F(OpenGlDevice, DeviceFactsOfTheOffscreenDriver) {
    // Stops here if the list is empty, because the checks below index the first adapter.
    ASSERT_FALSE(renderDevice.adapters.empty());
    EXPECT_EQ(renderDevice.adapters[0].bitsPerPixel, 32);
    EXPECT_EQ(renderDevice.adapters[0].refreshRate, 0);
    EXPECT_GE(renderDevice.adapters[0].modeCount, 1);
    EXPECT_LE(renderDevice.caps.maxTextureWidth, 8192);
    EXPECT_EQ(renderDevice.caps.vertexShaderVersion, platform::kVertexShaderVersion3);
    EXPECT_EQ(renderDevice.caps.pixelShaderVersion, platform::kPixelShaderVersion3);
    EXPECT_TRUE(supportsShaderModel2());
    EXPECT_EQ(renderDevice.multisampleMask & 4, 4);  // 3.3 promises 4 samples
    EXPECT_FALSE(renderDevice.plainInUse);
}

TEST_F(OpenGlDevice, MultisampledBackBufferResolvesOnReadBack) {
    renderDevice.configuredMultiSample = 4;
    // The reset happens between two frames: the one SetUp began is ended here, and a new one is
    // begun afterwards for the drawing.
    endRenderFrame();
    ASSERT_TRUE(resetRenderDevice());
    EXPECT_EQ(renderDevice.presentParameters.multiSampleType, 4);
    beginRenderFrame();
    clearRenderTargets(0xFF332211, 1, 0, 1);
    auto bytes = pixels();
    // The engine colour 0xFF332211 has red 0x11, green 0x22 and blue 0x33, which reads back as
    // 0xFF112233. Equal samples must resolve to exactly that value.
    EXPECT_EQ(pixelAt(bytes, 3, 3), 0xFF112233u);
    EXPECT_TRUE(presentRenderFrame());
    // The device is shared by the suite, so the sample count goes back to 0 with a second reset.
    // The frame begun last is left open for TearDown to end.
    renderDevice.configuredMultiSample = 0;
    endRenderFrame();
    ASSERT_TRUE(resetRenderDevice());
    beginRenderFrame();
}

// One scene through the batch: textured quads of two textures, lines, a
// strip, a fan, points and a triangle of a script vertex format.
void drawBatchScene(DeviceTexture* first, DeviceTexture* second, VertexFormat* format) {
    // Two rows of six quads, 10 pixels apart and 8 wide. Quads 3, 7 and 11 use the second texture,
    // so the batch has to deal with a change of texture in the middle of a run.
    for (int i = 0; i < 12; ++i) {
        float x = float(2 + (i % 6) * 10), y = float(2 + (i / 6) * 10);
        auto* v = static_cast<TexturedVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleList, i % 4 == 3 ? second : first, 24, 6));
        // This ASSERT returns from the helper only; the calling test would go on, marked as
        // failed.
        ASSERT_NE(v, nullptr);
        const float xs[6] = {x, x + 8, x + 8, x + 8, x, x}, ys[6] = {y, y, y + 8, y + 8, y + 8, y};
        const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
        // Only the blue byte changes: quad 11 takes away 0xB0 and ends at 0x4F, without borrowing
        // from green. Each quad thus has its own tint, and quads drawn out of place show up.
        for (int k = 0; k < 6; ++k) v[k] = TexturedVertex{xs[k], ys[k], 0, 0xFFFFFFFF - uint32_t(i) * 0x10, us[k], vs[k]};
    }
    for (int i = 0; i < 4; ++i) {
        auto* line = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::LineList, nullptr, 16, 2));
        line[0] = ColourVertex{0.0f, float(24 + i * 2), 0, 0xFF00FF00u};
        line[1] = ColourVertex{60.0f, float(24 + i * 2), 0, 0xFFFF00FFu};
    }
    auto* strip = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::TriangleStrip, nullptr, 16, 4));
    strip[0] = {2, 34, 0, 0xFF0000FF};
    strip[1] = {20, 34, 0, 0xFF00FFFF};
    strip[2] = {2, 46, 0, 0xFFFFFF00};
    strip[3] = {20, 46, 0, 0xFFFF0000};
    // A fan lists the corners around the edge, unlike the zigzag of the strip above; both are four
    // vertices of the same layout, so the batch must keep the two kinds apart.
    auto* fan = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::TriangleFan, nullptr, 16, 4));
    fan[0] = {24, 34, 0, 0xFF808080};
    fan[1] = {40, 34, 0, 0xFF203040};
    fan[2] = {40, 46, 0, 0xFF405060};
    fan[3] = {24, 46, 0, 0xFF607080};
    auto* points = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::PointList, nullptr, 16, 3));
    for (int i = 0; i < 3; ++i) points[i] = ColourVertex{float(44 + i * 3), 40, 0, 0xFFFFFFFF};
    // 12 bytes, matching the two elements the calling test adds to the format: a position of two
    // floats and then a colour.
    struct Custom {
        float x, y;
        uint32_t colour;
    };
    // This call passes the format's handle where the others pass a vertex size, so the batch has
    // to work with a layout described at run time.
    auto* custom = static_cast<Custom*>(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, format->handle, 3));
    custom[0] = {52, 34, 0xFF3366CC};
    custom[1] = {62, 34, 0xFF3366CC};
    custom[2] = {52, 46, 0xFF3366CC};
    // Sends whatever is still collected, so that the caller's read-back sees the whole scene.
    flushBatch();
}

TEST_F(OpenGlDevice, OneSceneReadsBackIdenticallyInEveryStorageMode) {
    DeviceTexture first, second;
    std::vector<uint8_t> texels(8 * 8 * 4);
    // 29 is odd, so the 256 bytes of an 8 x 8 texture are all different.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 29 + 7);
    for (DeviceTexture* t : {&first, &second}) {
        t->setWidth(8);
        t->setHeight(8);
        ASSERT_TRUE(createDeviceTextureObject(t, texels.data(), 32));
        // Inverts the texels after each upload, so the second texture gets the complement of the
        // first and a mix-up of the two is visible.
        for (uint8_t& b : texels) b = uint8_t(255 - b);
    }
    // The elements are added before the declaration is created from them. At the end the order is
    // reversed: the declaration is released while the format still exists.
    auto* format = new VertexFormat;
    format->addElement(2, 1, 1);
    format->addElement(5, 2, 2);
    registerVertexFormat(format);
    createVertexDeclaration(format);

    std::vector<std::vector<uint8_t>> images;
    // Mode 2 runs first, so images[0] is the reference the two buffered modes are compared with.
    for (int mode : {2, 0, 1}) {  // user memory, shared buffer, pooled buffers
        setBatchBufferMode(mode);
        clearRenderTargets(0xFF000000, 1, 0, 1);
        drawBatchScene(&first, &second, format);
        images.push_back(pixels());
        // The next frame appends behind what this one drew.
        endRenderFrame();
        beginRenderFrame();
        clearRenderTargets(0xFF000000, 1, 0, 1);
        drawBatchScene(&first, &second, format);
        // The same scene must look the same from a different place in the buffer, which catches a
        // wrong start vertex or offset.
        EXPECT_EQ(pixels(), images.back()) << "mode " << mode << ", second frame";
    }
    EXPECT_EQ(images[1], images[0]) << "shared buffer against user memory";
    EXPECT_EQ(images[2], images[0]) << "pooled buffers against user memory";
    // The scene is there: a quad's centre is textured, a line is drawn, the script format's triangle has its colour.
    EXPECT_NE(pixelAt(images[0], 6, 6), 0xFF000000u);
    // The first line lies at y = 24, on the border between two pixel rows, so either of them may
    // hold it.
    EXPECT_TRUE(pixelAt(images[0], 30, 23) != 0xFF000000u || pixelAt(images[0], 30, 24) != 0xFF000000u);
    EXPECT_EQ(pixelAt(images[0], 54, 36), 0xFF3366CCu);

    releaseVertexDeclaration(format);
    destroyVertexFormat(format);
    releaseDeviceTextureObject(&first);
    releaseDeviceTextureObject(&second);
    // SetUp does not touch the buffer mode, so the test leaves mode 2 for those that follow.
    setBatchBufferMode(2);
}

// After a clear of colour black and depth 0.25: a red square at depth 0.5
// (behind) and a green one at 0.2 (in front), depth-tested without writing.
std::vector<uint8_t> clearThenDrawBehindAndInFront() {
    // At 0.25 the cleared depth lies between the two squares: 0.5 fails the less-or-equal test and
    // leaves the left half black, while 0.2 passes and turns the right half green.
    clearRenderTargets(0xFF000000, 0.25f, 0, 3);
    renderStateCache.push();
    renderStateCache.setRenderState(kRenderStateDepthTest, 1);
    renderStateCache.setRenderState(kRenderStateDepthFunction, 4);  // less or equal
    renderStateCache.setRenderState(kRenderStateDepthWrite, 0);
    for (int side = 0; side < 2; ++side) {
        float left = side ? 32 : 0, z = side ? 0.2f : 0.5f;
        uint32_t colour = side ? 0xFF00FF00u : 0xFFFF0000u;
        auto* v = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 16, 6));
        const float xs[6] = {left, left + 32, left + 32, left + 32, left, left}, ys[6] = {0, 0, 48, 48, 48, 0};
        for (int k = 0; k < 6; ++k) v[k] = ColourVertex{xs[k], ys[k], z, colour};
    }
    // The flush has to come before the pop, because the batch sends the requested states when it
    // flushes; the other way round, the squares would be drawn without the depth test set up here.
    flushBatch();
    renderStateCache.pop();
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
    readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data());
    return bytes;
}

TEST_F(OpenGlDevice, ClearByDrawingGivesANormalClearsColourAndDepth) {
    // The transforms and requested states are copied now and compared bit by bit at the end, since
    // clearing by drawing must give back whatever it changes.
    Matrix4 before[3] = {renderDevice.transforms[0], renderDevice.transforms[1], renderDevice.transforms[2]};
    uint32_t statesBefore[kEngineRenderStateCount];
    std::memcpy(statesBefore, renderStateCache.requested, sizeof statesBefore);
    for (uint32_t colour : {0x80112233u, 0xFF0000FFu, 0x00FFFFFFu}) {
        clearRenderTargets(colour, 1, 0, 1);
        auto normal = pixels();
        // Black in between, so the drawn clear cannot pass on pixels left by the normal one.
        clearRenderTargets(0xFF000000, 1, 0, 1);
        renderDevice.clearByDrawing = true;
        clearRenderTargets(colour, 1, 0, 1);
        renderDevice.clearByDrawing = false;
        EXPECT_EQ(pixels(), normal) << std::hex << colour;
    }
    // The scene is built once after a normal clear and once after a drawn one. Equal pictures mean
    // that the drawn clear wrote the depth as well as the colour.
    auto normal = clearThenDrawBehindAndInFront();
    renderDevice.clearByDrawing = true;
    auto drawn = clearThenDrawBehindAndInFront();
    renderDevice.clearByDrawing = false;
    EXPECT_EQ(drawn, normal);
    EXPECT_EQ(pixelAt(drawn, 10, 20), 0xFF000000u);  // behind the cleared depth
    EXPECT_EQ(pixelAt(drawn, 50, 20), 0xFF00FF00u);  // in front of it
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_EQ(std::memcmp(renderDevice.transforms[kind].m, before[kind].m, sizeof before[kind].m), 0) << kind;
    EXPECT_EQ(std::memcmp(renderStateCache.requested, statesBefore, sizeof statesBefore), 0);
    EXPECT_TRUE(renderDevice.halfPixelCorrection);
}

// Level 0 of a texture as B, G, R, A words, width x height from the top left.
std::vector<uint32_t> texturePixels(DeviceTexture* t, int width, int height) {
    std::vector<uint32_t> out;
    platform::LockedRect locked;
    platform::RenderRect rect{0, 0, width, height};
    // A missing texture or a failed lock gives an empty vector, which differs from any expected
    // picture, so the caller's comparison fails without reading invalid memory.
    if (!t || !t->texture() || platform::renderFailed(t->texture()->lockRect(0, locked, &rect, 0))) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are stepped by the pitch the lock returns, which may be larger than width * 4.
            const uint8_t* p = locked.bits + size_t(y) * size_t(locked.pitch) + size_t(x) * 4;
            out.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        }
    t->texture()->unlockRect(0);
    return out;
}

TEST_F(OpenGlDevice, ClearByDrawingWithTwoBoundTargetsClearsBothAndRestoresThem) {
    ASSERT_GE(renderDevice.renderTargetCount, 2);
    int32_t ids[2] = {createRenderTargetTexture(16, 8, true, false, 0), createRenderTargetTexture(16, 8, true, false, 0)};
    DeviceTexture* targets[2] = {getDeviceTexture(ids[0]), getDeviceTexture(ids[1])};
    ASSERT_TRUE(targets[0] && targets[1]);
    // Saves the current targets, so that the pop further down can bring the back buffer back.
    ASSERT_TRUE(pushRenderTargets());
    ASSERT_TRUE(bindRenderTarget(0, targets[0]));
    ASSERT_TRUE(bindRenderTarget(1, targets[1]));
    // Clears are limited to the viewport, which is therefore set to the 16 x 8 size of these
    // targets.
    ASSERT_TRUE(setDeviceViewport(0, 0, 16, 8));
    // If the drawn clear reached only slot 0, slot 1 would keep this green and fail the comparison
    // with red at the end.
    clearRenderTargets(0xFF00FF00, 1, 0, 3);  // a normal clear to green first
    Matrix4 before[3] = {renderDevice.transforms[0], renderDevice.transforms[1], renderDevice.transforms[2]};
    uint32_t statesBefore[kEngineRenderStateCount];
    std::memcpy(statesBefore, renderStateCache.requested, sizeof statesBefore);
    renderDevice.clearByDrawing = true;
    clearRenderTargets(0xFF0000FF, 1, 0, 3);  // red, as 0x00BBGGRR
    renderDevice.clearByDrawing = false;
    // The bound targets, states and transforms are as they were.
    for (int slot = 0; slot < 2; ++slot) {
        platform::RenderSurface* bound = nullptr;
        ASSERT_EQ(renderDevice.device->getRenderTarget(slot, &bound), platform::kRenderOk) << slot;
        EXPECT_EQ(bound, targets[slot]->colourSurface) << slot;
        // getRenderTarget hands out a reference of its own, which has to be given back.
        if (bound) bound->release();
        EXPECT_EQ(boundTargetTextures[slot], targets[slot]) << slot;
    }
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_EQ(std::memcmp(renderDevice.transforms[kind].m, before[kind].m, sizeof before[kind].m), 0) << kind;
    EXPECT_EQ(std::memcmp(renderStateCache.requested, statesBefore, sizeof statesBefore), 0);
    EXPECT_TRUE(renderDevice.halfPixelCorrection);
    // Slot 1 is emptied before the pop, and the full viewport is set afterwards, so later drawing
    // has the back buffer alone and its whole area.
    ASSERT_TRUE(bindRenderTarget(1, nullptr));
    ASSERT_TRUE(popRenderTargets());
    ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
    for (int slot = 0; slot < 2; ++slot) {
        // The target's contents are resolved into its texture before that texture is locked and
        // read.
        resolveTargetTexture(targets[slot]);
        EXPECT_EQ(texturePixels(targets[slot], 16, 8), std::vector<uint32_t>(16 * 8, 0xFFFF0000u)) << slot;
    }
    bindTexture(0, nullptr);
    freeTexture(ids[0]);
    freeTexture(ids[1]);
}

TEST(OpenGlDeviceWithoutGl, DummyDriverShowsTheBoxAndExitsMinusOne) {
    // The dummy video driver has no OpenGL: the device cannot be made. The child
    // starts afresh so that no SDL video from other tests is running in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code shows how far it got: 3 means that a window was made after all, 4 that
    // createRenderDevice returned, and 255 is the low byte of the expected -1. The text is matched
    // against what the child writes to its error output.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            // The child ends with _exit, never running the GL driver's exit handlers.
            setProcessExitHandler([](int code) {
                std::fflush(nullptr);
                std::_Exit(code);
            });
            platform::useOpenGlRender();
            platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
            void* window = platform::createOpenGlWindow("no gl", 32, 32);
            if (window) std::_Exit(3);
            createRenderDevice(window, 32, 32, 0);
            std::_Exit(4);
        },
        testing::ExitedWithCode(255), "could not be created");
}

}  // namespace
