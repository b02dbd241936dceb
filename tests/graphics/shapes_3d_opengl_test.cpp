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
#include "tests/support/scene_3d_opengl.h"

using namespace scene3d;

namespace {

class Shapes3DOpenGl : public Scene3DOpenGl {};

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
