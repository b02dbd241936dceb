// 3D models on the real device against numpy's rasteriser: a textured model
// built by calls, saved, loaded into a second model and drawn at an offset
// under a perspective look-at, and one model drawn at two places in a frame.
// Interior pixels within 2 per channel; pixels near an edge, a texel boundary
// or a depth tie aside.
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
#include "graphics/draw3d/models_3d.h"
#include "graphics/draw3d/world_transforms.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tests/support/scene_3d_opengl.h"

using namespace scene3d;

namespace {

// Checks drawn pixels against pictures computed by an outside Python process. Each test writes a
// checker texture to disk, loads those bytes as a device texture, draws a cached model and gives
// numpyPicture the same texture file and a block already moved to its final place. The texture
// file must therefore stay until the last numpyPicture call. Models live in a global table, so
// each test ends with destroyAllModels.
class Models3DOpenGl : public Scene3DOpenGl {};

// A Pillow-made checkerboard as a texture; its path for numpy.
int32_t checkerTexture(const std::string& path) {
    std::string ignored;
    EXPECT_EQ(runProcess(kScript + "checker " + path + " 16 4", ignored), 0) << "python3 with Pillow is needed";
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.size(), 16u * 16 * 4);
    // A wrong byte count (anything but 16 * 16 * 4 = 1024) gives -1, which stops the caller at its
    // ASSERT on textureExists. EXPECT is used above because gtest's ASSERT macros need a void
    // function.
    return bytes.size() == 16u * 16 * 4 ? createTextureFromPixels(16, 16, bytes.data(), bytes.size()) : -1;
}

TEST_F(Models3DOpenGl, ASavedAndLoadedModelDrawsAtItsOffset) {
    const std::string texturePath = std::string(PLAYFORM_BINARY_DIR) + "/models_3d_checker.rgba";
    const std::string modelPath = testing::TempDir() + "models_3d_opengl.txt";
    const int32_t texture = checkerTexture(texturePath);
    ASSERT_TRUE(textureExists(texture));
    const int32_t built = createModel();
    addModelBlock(built, -6, -7, -5, 5, 4, 6, 2, 1.5f);
    ASSERT_TRUE(saveModel(built, modelPath));
    const int32_t loaded = createModel();
    ASSERT_TRUE(loadModel(loaded, modelPath));

    drawModel(loaded, 1, 2, 1.5f, texture);
    EXPECT_FALSE(isTextureRepeatOn());
    // The block's corners plus the draw offset (1, 2, 1.5): x -6..5 becomes -5..6, y -7..4 becomes
    // -5..6, z -5..6 becomes -3.5..7.5.
    auto want = numpyPicture("texture " + texturePath + " 16", "block -5 -5 -3.5 6 6 7.5 2 1.5");
    EXPECT_GT(expectPicture(want, pixels(), "loaded box"), 800);
    destroyAllModels();
    std::remove(texturePath.c_str());
    std::remove(modelPath.c_str());
}

TEST_F(Models3DOpenGl, OneModelAtTwoPlacesInAFrame) {
    const std::string texturePath = std::string(PLAYFORM_BINARY_DIR) + "/models_3d_checker2.rgba";
    const int32_t texture = checkerTexture(texturePath);
    ASSERT_TRUE(textureExists(texture));
    const int32_t index = createModel();
    addModelBlock(index, -3, -3, -3, 3, 3, 3, 1, 1);
    drawModel(index, -9, -9, 0, texture);
    drawModel(index, 9, 9, 0, texture);
    // Both draws use one texture and so share one node; the offset is not part of what is cached.
    EXPECT_EQ(getModel(index)->nodes.count, 1);

    const std::string options = "texture " + texturePath + " 16";
    const auto first = numpyPicture(options, "block -12 -12 -3 -6 -6 3 1 1");
    const auto second = numpyPicture(options, "block 6 6 -3 12 12 3 1 1");
    std::vector<std::string> want(first.size());
    int both = 0, seenFirst = 0, seenSecond = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const bool a = first[i] != "-", b = second[i] != "-";
        // "-" is a pixel the block does not cover and "e" one left out of the comparison. Only
        // pixels solid in both pictures count as overlap.
        both += a && b && first[i] != "e" && second[i] != "e";
        seenFirst += a && first[i] != "e";
        seenSecond += b && second[i] != "e";
        // Where both blocks touch a pixel it is marked "e", since neither picture alone can say
        // which colour wins; otherwise the covering block's value is taken, or "-" from the
        // second.
        want[i] = a && b ? "e" : a ? first[i] : second[i];
    }
    EXPECT_EQ(both, 0) << "the two places do not overlap";
    EXPECT_GT(seenFirst, 100);
    EXPECT_GT(seenSecond, 100);
    EXPECT_GT(expectPicture(want, pixels(), "two boxes"), 200);
    destroyAllModels();
    std::remove(texturePath.c_str());
}

}  // namespace
