// The 3D shapes on the real device against numpy's rasteriser: a box, cones, a
// wall and a floor with a Pillow-made checkerboard under a perspective look-at,
// and every curved and flat shape lit by one directional light, with culling on. Interior pixels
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

// The remaining shapes with the checkerboard, so their texture coordinates are
// checked as well as their outlines; both windings of the wall and the floor
// (one of each is culled away, and numpy drops the same one).
TEST_F(Shapes3DOpenGl, CheckeredConeWallAndFloor) {
    const std::string path = std::string(PLAYFORM_BINARY_DIR) + "/shapes_3d_checker_rest.rgba";
    std::string ignored;
    ASSERT_EQ(runProcess(kScript + "checker " + path + " 16 4", ignored), 0) << "python3 with Pillow is needed";
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), 16u * 16 * 4);
    const int32_t texture = createTextureFromPixels(16, 16, bytes.data(), bytes.size());
    ASSERT_TRUE(textureExists(texture));
    struct Case {
        const char* shape;
        void (*draw)(int32_t texture);
        int covered;  // at least this many pixels numpy is sure of are drawn
    };
    const Case cases[] = {
        {"cone -8 -6 -9 6 8 7 2 1 1 24", [](int32_t t) { drawCone3D(-8, -6, -9, 6, 8, 7, t, 2, 1, true, 24); }, 800},
        {"cone -8 -6 -9 6 8 7 2 1 0 7", [](int32_t t) { drawCone3D(-8, -6, -9, 6, 8, 7, t, 2, 1, false, 7); }, 800},
        {"wall -9 -4 -6 9 6 8 2 1.5", [](int32_t t) { drawWall3D(-9, -4, -6, 9, 6, 8, t, 2, 1.5f); }, 800},
        {"wall 9 6 -6 -9 -4 8 2 1.5", [](int32_t t) { drawWall3D(9, 6, -6, -9, -4, 8, t, 2, 1.5f); }, 0},
        {"floor -9 9 -4 8 -7 5 1.5 2", [](int32_t t) { drawFloor3D(-9, 9, -4, 8, -7, 5, t, 1.5f, 2); }, 800},
        {"floor -9 -7 -4 8 9 5 1.5 2", [](int32_t t) { drawFloor3D(-9, -7, -4, 8, 9, 5, t, 1.5f, 2); }, 0},
    };
    for (const Case& c : cases) {
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        c.draw(texture);
        const int covered = expectPicture(numpyPicture("texture " + path + " 16", c.shape), pixels(), c.shape);
        if (c.covered) EXPECT_GT(covered, c.covered) << c.shape;
        else EXPECT_EQ(covered, 0) << c.shape;
    }
    std::remove(path.c_str());
}

TEST_F(Shapes3DOpenGl, EveryShapeLitByADirectionalLight) {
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
        // Few steps: large triangles, whose colours vary most across them.
        {"ellipsoid -9 -7 -8 9 7 9 1 1 6", [] { drawEllipsoid3D(-9, -7, -8, 9, 7, 9, -1, 1, 1, 6); }},
        {"cone -8 -6 -9 6 8 7 1 1 1 24", [] { drawCone3D(-8, -6, -9, 6, 8, 7, -1, 1, 1, true, 24); }},
        {"wall -9 -4 -6 9 6 8 1 1", [] { drawWall3D(-9, -4, -6, 9, 6, 8, -1, 1, 1); }},
        {"floor -9 9 -4 8 -7 5 1 1", [] { drawFloor3D(-9, 9, -4, 8, -7, 5, -1, 1, 1); }},
    };
    for (const Case& c : cases) {
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        c.draw();
        EXPECT_GT(expectPicture(numpyPicture(light, c.shape), pixels(), c.shape), 800) << c.shape;
    }
}

}  // namespace
