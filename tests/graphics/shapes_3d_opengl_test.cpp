// The 3D shapes on the real device against numpy's rasteriser: a box with a
// Pillow-made checkerboard under a perspective look-at, and a cylinder and an
// ellipsoid lit by one directional light, with culling on. Interior pixels
// within 2 per channel; pixels near an edge, a texel boundary or a depth tie aside.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/shapes_3d.h"
#include "graphics/draw3d/world_transforms.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kWidth = 96, kHeight = 72;
const std::string kScript = "/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/shapes_3d_reference.py ";
const std::string kView = "lookat 12 -16 18 0 0 0 0 0 1 50 1.33333333 1 200";

void lookAt() { setProjectionLookAtPerspective(12, -16, 18, 0, 0, 0, 0, 0, 1, 50, float(kWidth) / kHeight, 1, 200); }

// numpy's picture: per pixel "RRGGBB", "-" (not covered) or "e" (either way).
std::vector<std::string> numpyPicture(const std::string& options, const std::string& shape) {
    std::string out;
    EXPECT_EQ(runProcess(kScript + "raster " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + kView +
                             " \";\" " + options + " \";\" " + shape,
                         out),
              0)
        << "python3 with numpy is needed";
    std::istringstream in(out);
    std::vector<std::string> pixels{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    EXPECT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    pixels.resize(size_t(kWidth) * kHeight, "e");
    return pixels;
}

class Shapes3DOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "3D shapes test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        graphicsState = GraphicsState{};
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        beginRenderFrame();
        resetFrameRenderStates();
        renderStateCache.setRenderState(kRenderStateAlphaBlending, 0);
        ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
        renderDevice.halfPixelCorrection = true;
        setWorldIdentity();
        setMode3D(true);
        setCulling(true);
        setTextureInterpolation(false);
        setDrawColour(0xFFFFFF);
        setDrawAlpha(1.0);
        lookAt();
        clearRenderTargets(0xFF000000u, 1, 0, 7);
    }
    void TearDown() override {
        flushBatch();
        setLighting(false);
        enableLight(0, false);
        setCulling(false);
        setMode3D(false);
        flushBatch();
        endRenderFrame();
        presentRenderFrame();
        destroyAllTextures();
        graphicsState = GraphicsState{};
        customProjectionFlag = false;
    }
    // The back buffer as 0xRRGGBB per pixel.
    static std::vector<uint32_t> pixels() {
        flushBatch();
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        std::vector<uint32_t> out;
        for (size_t i = 0; i < bytes.size(); i += 4)
            out.push_back(uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i]);
        return out;
    }
    // Every pixel numpy is sure of matches within 2 per channel; returns how many were covered.
    static int expectPicture(const std::vector<std::string>& want, const std::vector<uint32_t>& got,
                             const std::string& what) {
        int bad = 0, covered = 0;
        for (int i = 0; i < kWidth * kHeight && bad < 6; ++i) {
            if (want[i] == "e") continue;
            uint32_t expect = want[i] == "-" ? 0 : uint32_t(std::stoul(want[i], nullptr, 16));
            covered += want[i] != "-";
            for (int shift : {0, 8, 16}) {
                int a = int(got[i] >> shift & 0xFF), b = int(expect >> shift & 0xFF);
                if (std::abs(a - b) > 2) {
                    ++bad;
                    char text[64];
                    std::snprintf(text, sizeof text, "%06x, numpy says %06x", got[i], expect);
                    ADD_FAILURE() << what << ": pixel " << i % kWidth << "," << i / kWidth << " is " << text;
                    break;
                }
            }
        }
        return covered;
    }

    static void* window;
};
void* Shapes3DOpenGl::window = nullptr;

TEST_F(Shapes3DOpenGl, CheckeredBoxUnderAPerspectiveLookAt) {
    const std::string path = std::string(PLAYFORM_BINARY_DIR) + "/shapes_3d_checker.rgba";
    std::string ignored;
    ASSERT_EQ(runProcess(kScript + "checker " + path + " 16 4", ignored), 0) << "python3 with Pillow is needed";
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), 16u * 16 * 4);
    int32_t texture = createTextureFromPixels(16, 16, bytes.data(), bytes.size());
    ASSERT_TRUE(textureExists(texture));

    drawBlock3D(-6, -7, -5, 7, 6, 8, texture, 2, 1.5f);
    EXPECT_FALSE(isTextureRepeatOn());
    auto want = numpyPicture("texture " + path + " 16", "block -6 -7 -5 7 6 8 2 1.5");
    EXPECT_GT(expectPicture(want, pixels(), "checkered box"), 800);
    std::remove(path.c_str());
}

TEST_F(Shapes3DOpenGl, LitCylinderAndEllipsoid) {
    // Engine colours 0x00BBGGRR; numpy takes them as 0xRRGGBB.
    setDrawColour(0x80C0F0);
    setLighting(true);
    setAmbientLight(0x302010);
    setDirectionalLight(0, -0.5f, 0.8f, -0.6f, 0xC0E0FF);
    enableLight(0, true);
    const std::string light = "colour FFF0C080 light 102030 -0.5 0.8 -0.6 FFE0C0";
    struct Case {
        const char* shape;
        void (*draw)();
    };
    const Case cases[] = {
        {"cylinder -8 -6 -9 6 8 7 1 1 1 24", [] { drawCylinder3D(-8, -6, -9, 6, 8, 7, -1, 1, 1, true, 24); }},
        // Open: through the top the inside shows only back faces, which culling drops.
        {"cylinder -8 -6 -9 6 8 7 1 1 0 24", [] { drawCylinder3D(-8, -6, -9, 6, 8, 7, -1, 1, 1, false, 24); }},
        {"ellipsoid -9 -7 -8 9 7 9 1 1 20", [] { drawEllipsoid3D(-9, -7, -8, 9, 7, 9, -1, 1, 1, 20); }},
    };
    for (const Case& c : cases) {
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        c.draw();
        EXPECT_GT(expectPicture(numpyPicture(light, c.shape), pixels(), c.shape), 800) << c.shape;
    }
}

}  // namespace
