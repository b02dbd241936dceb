/*
 * Draws a shape through the render device and reads it back as packed colours, while a python3
 * child process rasterises the same shape from a text description. expectPicture compares the two
 * lists index by index, so both hold kWidth * kHeight entries, row by row. The camera is stated
 * twice, as numbers in lookAt and as text in kView, and the two must change together. One window
 * serves the whole suite, while the global render state is set up afresh for each test.
 */
#pragma once
// A 96 x 72 offscreen 3D scene under a perspective look-at, and numpy's picture of
// the same scene (tests/graphics/shapes_3d_reference.py) to compare it with.
#include <gtest/gtest.h>

#include <cstdio>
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
#include "graphics/draw3d/world_transforms.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"

namespace scene3d {

inline constexpr int kWidth = 96, kHeight = 72;
inline const std::string kScript = "/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/shapes_3d_reference.py ";
// The same numbers in the same order as lookAt's arguments. 1.33333333 is 96 / 72 written out, so
// a new kWidth or kHeight needs a new value here, while lookAt works it out.
inline const std::string kView = "lookat 12 -16 18 0 0 0 0 0 1 50 1.33333333 1 200";

inline void lookAt() { setProjectionLookAtPerspective(12, -16, 18, 0, 0, 0, 0, 0, 1, 50, float(kWidth) / kHeight, 1, 200); }

// numpy's picture: per pixel "RRGGBB", "-" (not covered) or "e" (either way).
inline std::vector<std::string> numpyPicture(const std::string& options, const std::string& shape) {
    std::string out;
    // The quotes around each semicolon make it an argument of the script; bare, it would end the
    // shell command.
    EXPECT_EQ(runProcess(kScript + "raster " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + kView +
                             " \";\" " + options + " \";\" " + shape,
                         out),
              0)
        << "python3 with numpy is needed";
    std::istringstream in(out);
    std::vector<std::string> pixels{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    EXPECT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    // Short output has already failed the size check; padding with "e", which expectPicture skips,
    // keeps its indexing in range.
    pixels.resize(size_t(kWidth) * kHeight, "e");
    return pixels;
}

class Scene3DOpenGl : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "3D scene test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        // Without a device this fatal failure skips the rest of SetUp and the test body.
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
        // The background must stay black, because expectPicture expects 0 where numpy has "-".
        clearRenderTargets(0xFF000000u, 1, 0, 7);
    }
    // The first flush draws what is still batched before the states it was queued under are reset.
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
        // Bytes arrive as blue, green, red, alpha: 10 20 30 FF becomes 0x302010, with alpha
        // dropped.
        for (size_t i = 0; i < bytes.size(); i += 4)
            out.push_back(uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i]);
        return out;
    }
    // Every pixel numpy is sure of matches within 2 per channel; returns how many were covered.
    static int expectPicture(const std::vector<std::string>& want, const std::vector<uint32_t>& got,
                             const std::string& what) {
        int bad = 0, covered = 0;
        // Stops after six bad pixels, so the covered count is then only partial.
        for (int i = 0; i < kWidth * kHeight && bad < 6; ++i) {
            if (want[i] == "e") continue;
            uint32_t expect = want[i] == "-" ? 0 : uint32_t(std::stoul(want[i], nullptr, 16));
            covered += want[i] != "-";
            for (int shift : {0, 8, 16}) {
                int a = int(got[i] >> shift & 0xFF), b = int(expect >> shift & 0xFF);
                // 0x7F80FF against 0x8080FC fails on blue (255 - 252 = 3), while red, 1 apart,
                // passes. The break leaves one report per pixel.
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

    inline static void* window = nullptr;
};

}  // namespace scene3d
