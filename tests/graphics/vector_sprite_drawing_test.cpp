// Vector sprites drawn: games built by the data-file builder and played
// headless, their last frame checked against shapely and numpy (solid fills
// placed, scaled, turned and mirrored, bitmap fills repeated and stretched,
// gradients, masks and nested masks, the anti-aliased fringe); and the
// triangles drawShapeRef writes, counted on the recording fake device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/sprite_table.h"
#include "data/vector_sprite.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/vector_sprite_drawing.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"
#include "tools/vector_block.h"

namespace {

using game_text::runReals;

// One draw_sprite_full call and the scene entry the checker places the same way.
struct Draw {
    int frame;
    // A negative scale mirrors the sprite about its origin; the angle is in degrees.
    double x, y, xs, ys, angle;
    // Red is in the low byte: 0x40C0FF is red 255, green 192, blue 64.
    int colour;
    double alpha;
};

// The sprite's items and frames; the origin is 8, 4 pixels.
std::string spriteText(const std::string& dir) {
    // Frames count from 0 in the order of the vframe lines. A place line gives the shape, its
    // depth, the depth up to which it masks (0 for no mask) and a matrix. In frame 3, shape 5
    // masks up to depth 5, so shape 7 at depth 2 is cut and shape 8 at depth 6 is not. Bitmap 3
    // and shape 3 are numbered separately. The polygons, matrices and colours are repeated in
    // layers() and its constants, so change both together.
    return "sprite vec\n    origin 8 4\n    layout extended 1\n"
           "    vbitmap 3 6 " + dir + "/tex.png\n"
           "    vshape 1 -20 -20 160 120\n    subshape\n    fill solid 200 60 30 255\n"
           "    polygon 0 -1 0 0 120 -20 160 60 80 120 -20 70\n"
           "    vshape 2 0 0 64 64\n    subshape\n    fill bitmap 0 3 0.125 0 0 0 0.125 0\n"
           "    polygon 0 -1 0 0 64 0 64 64 0 64\n"
           "    vshape 3 0 0 64 64\n    subshape\n    fill bitmap 1 3 0.125 0 -2 0 0.125 -2\n"
           "    polygon 0 -1 0 0 64 0 64 64 0 64\n"
           "    vshape 4 0 0 160 40\n    subshape\n    fill gradient 0 0.0125 0 -1 0 0.0125 0 0 255 0 0 255 255 0 0 255 255\n"
           "    polygon 0 -1 0 0 160 0 160 40 0 40\n"
           "    vshape 5 0 0 80 80\n    subshape\n    fill solid 255 255 255 255\n    polygon 0 -1 0 0 80 0 80 80 0 80\n"
           "    vshape 6 40 40 120 120\n    subshape\n    fill solid 255 255 255 255\n"
           "    polygon 0 -1 40 40 120 40 120 120 40 120\n"
           "    vshape 7 0 0 160 160\n    subshape\n    fill solid 30 200 60 255\n"
           "    polygon 0 -1 0 0 160 0 160 160 0 160\n"
           "    vshape 8 120 0 160 40\n    subshape\n    fill solid 40 60 220 255\n"
           "    polygon 0 -1 120 0 160 0 160 40 120 40\n"
           "    vframe -20 -20 160 120\n    place 1 1 0 1 0 0 0 1 0 MULT 256 200 128 256 ADD 0 10 -20 0\n"
           "    vframe 0 0 160 64\n    place 2 1 0 1 0 0 0 1 0\n    place 3 2 0 1 0 96 0 1 0\n"
           "    vframe 0 0 160 40\n    place 4 1 0 1 0 0 0 1 0\n"
           "    vframe 0 0 160 160\n    place 5 1 5 1 0 0 0 1 0\n    place 7 2 0 1 0 0 0 1 0\n"
           "    place 8 6 0 1 0 0 0 1 0\n"
           "    vframe 0 0 160 160\n    place 5 1 10 1 0 0 0 1 0\n    place 6 2 10 1 0 0 0 1 0\n"
           "    place 7 3 0 1 0 0 0 1 0\n"
           "end\n";
}

// Builds a one-room game whose single object makes the calls in its draw event. The text in
// `before` runs first, so the settings it makes hold for each sprite drawn.
std::string game(const std::string& dir, const std::vector<Draw>& draws, const std::string& before) {
    std::string text = "general\n    version 15\n    name \"vector game\"\n    window 256 192\n    room_order 0\nend\n" +
                       spriteText(dir) + "code painter_draw\n" + before;
    // The leading 0 is the sprite index, as vec is the only sprite. Calls keep the order of the
    // list, which decides what covers what where sprites overlap.
    for (const Draw& d : draws)
        text += runReals("draw_sprite_full", {0, double(d.frame), d.x, d.y, d.xs, d.ys, d.angle, double(d.colour), d.alpha});
    // The room colour has blue in its high byte: 0x604020 is red 32, green 64, blue 96, the
    // background that scene() gives the checker.
    text += "    exit.i\nend\nobject painter\n    event 8 0 painter_draw\nend\n"
            "room r0\n    size 256 192\n    colour 0x604020\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

// The outlines of shapes 1, 2 and 3, 5 and 6 from spriteText, in the same units.
const char* const kPentagon = "[[0,0],[120,-20],[160,60],[80,120],[-20,70]]";
const char* const kSquare64 = "[[0,0],[64,0],[64,64],[0,64]]";
const char* const kMask1 = "[[0,0],[80,0],[80,80],[0,80]]";
const char* const kMask2 = "[[40,40],[120,40],[120,120],[40,120]]";
// The layer's object is left open after its fill, so that layers() can append a clip list; whoever
// uses it must add the closing brace.
const char* const kGreen = "{\"points\": [[0,0],[160,0],[160,160],[0,160]], \"fill\": {\"solid\": [60,200,30,255], "
                           "\"mult\": [256,256,256,256], \"add\": [0,0,0,0]}";

// The checker's layers of a frame (colours blue, green, red, alpha as the runtime keeps them).
std::string layers(int frame, const std::string& dir) {
    switch (frame) {
        case 0:
            // Colour, MULT and ADD are in the reverse channel order of the sprite text. Blue comes
            // to 30 x 128 / 256 - 20 = -5, so this frame also tests the lower limit of a channel.
            return std::string("[{\"points\": ") + kPentagon +
                   ", \"fill\": {\"solid\": [30,60,200,255], \"mult\": [128,200,256,256], \"add\": [-20,10,0,0]}}]";
        case 1:
            // Over 64 units the first bitmap matrix runs from 0 to 8 and the second from -2 to 6,
            // so both squares reach past the image and the flag decides what shows there. The 96
            // in the second layer's matrix is the offset from its place line.
            return std::string("[{\"points\": ") + kSquare64 + ", \"fill\": {\"bitmap\": \"" + dir +
                   "/tex.png\", \"bmatrix\": [0.125,0,0,0,0.125,0], \"flags\": 0}}, {\"points\": " + kSquare64 +
                   ", \"matrix\": [1,0,96,0,1,0], \"fill\": {\"bitmap\": \"" + dir +
                   "/tex.png\", \"bmatrix\": [0.125,0,-2,0,0.125,-2], \"flags\": 1}}]";
        case 2:
            // The matrix takes x = 0 to -1 and x = 160 to 160 x 0.0125 - 1 = 1, so the rectangle
            // spans the whole ramp. Unlike the solid fills, the stops are in the same channel
            // order as in the sprite text.
            return "[{\"points\": [[0,0],[160,0],[160,40],[0,40]], \"fill\": {\"gradient\": [[0,[255,0,0,255]],"
                   "[255,[0,0,255,255]]], \"gmatrix\": [0.0125,0,-1,0,0.0125,0]}}]";
        case 3:
            // Only the green square carries the clip, as the other shape lies above the mask's
            // depth range.
            return std::string("[") + kGreen + ", \"clip\": [" + kMask1 +
                   "]}, {\"points\": [[120,0],[160,0],[160,40],[120,40]], \"fill\": {\"solid\": [220,60,40,255], "
                   "\"mult\": [256,256,256,256], \"add\": [0,0,0,0]}}]";
        default:
            // Both masks apply, which leaves the overlap from 40 to 80 on each axis. A frame added
            // to the sprite needs its own case, or it is checked as this one.
            return std::string("[") + kGreen + ", \"clip\": [" + kMask1 + ", " + kMask2 + "]}]";
    }
}

// Writes the JSON scene for the checker. `extra` must be empty or begin with a comma, since it
// follows the scale value directly. The origin repeats the one in spriteText.
std::string scene(const std::string& dir, const std::vector<Draw>& draws, const std::string& extra) {
    std::ostringstream s;
    // Seventeen significant digits carry a double through text unchanged, so the checker places
    // sprites with the same numbers as the game.
    s.precision(17);
    s << "{\"frame\": \"" << dir << "/frame.png\", \"background\": [32, 64, 96], \"scale\": " << kVectorScale << extra
      << ", \"draws\": [";
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& d = draws[i];
        s << (i ? ", " : "") << "{\"origin\": [8, 4], \"pos\": [" << d.x << ", " << d.y << "], \"scale\": [" << d.xs
          << ", " << d.ys << "], \"angle\": " << d.angle << ", \"colour\": " << d.colour << ", \"alpha\": " << d.alpha
          << ", \"layers\": " << layers(d.frame, dir) << "}";
    }
    return s.str() + "]}";
}

// gtest makes a new fixture for each test, so each has its own game folder. SetUp writes the
// texture that the sprite text names, then playAndCheck builds and plays the game and compares its
// last frame with the scene.
class VectorSpriteGame : public ::testing::Test {
protected:
    PlayedGameFolder folder{"playform-vector-game"};
    void SetUp() override {
        std::string output;
        // A 4 x 4 texture of sixteen opaque colours.
        ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from PIL import Image\n"
                             "im = Image.new('RGBA', (4, 4))\n"
                             "im.putdata([(40 + 60 * (i % 4), 30 + 60 * (i // 4), 200 - 40 * (i % 3), 255) for i in range(16)])\n"
                             "im.save('" + folder.dir() + "/tex.png')\" 2>&1",
                             output),
                  0)
            << output;
    }
    void playAndCheck(const std::vector<Draw>& draws, const std::string& before, const std::string& extra) {
        const std::string& dir = folder.dir();
        std::string errors, output;
        // Playing comes first because it writes the frame.png that the checker opens.
        ASSERT_EQ(folder.play(game(dir, draws, before), 2, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;
        ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/vector_frame_check.py",
                                      scene(dir, draws, extra), dir + "/scene.json", output),
                  0)
            << output;
        // The checker must also stay silent: text printed with exit code 0 still fails the test.
        EXPECT_EQ(output, "");
    }
};

TEST_F(VectorSpriteGame, FillsMasksAndTransformsMatchTheReferences) {
    // Between them the draws cover uneven scale, rotation with a tint and half alpha, and
    // mirroring, then each of the other frames.
    const std::vector<Draw> draws = {
        {0, 40, 40, 1.5, 1, 0, 0xFFFFFF, 1},    {0, 150, 50, 1, 1, 30, 0x40C0FF, 0.5},
        {0, 230, 30, -1, 1.25, 0, 0xFFFFFF, 1}, {1, 20, 100, 2, 2, 0, 0xFFFFFF, 1},
        {2, 110, 100, 2, 2, 0, 0xFFFFFF, 1},    {3, 20, 150, 1, 1, 0, 0xFFFFFF, 1},
        // Drawn over the first: its masks must find the stencil as it was.
        {3, 30, 155, 1, 1, 0, 0xFFFFFF, 1},     {4, 90, 150, 1, 1, 0, 0xFFFFFF, 1},
    };
    // With smoothing off, texels keep hard edges instead of blending into their neighbours.
    playAndCheck(draws, runReals("draw_texture_set_smoothing", {0}), "");
}

TEST_F(VectorSpriteGame, TheFringeFallsOffWithTheDistanceToTheEdge) {
    // The second draw is mirrored vertically as well as turned, which reverses the winding of its
    // outline; the fringe must still lie outside the shape.
    const std::vector<Draw> draws = {{0, 70, 60, 3, 3, 0, 0xFFFFFF, 1}, {0, 120, 130, 2, -2, 20, 0xFFFFFF, 1}};
    // The width is given twice, to the game and to the checker, and the two must agree.
    playAndCheck(draws, runReals("draw_vector_set_antialias", {1}) + runReals("draw_vector_set_antialias_width", {1}),
                 ", \"fringe\": true, \"width\": 1, \"tolerance\": 40");
}

// ---- triangles written, on the recording fake ----

class VectorShapeTriangles : public ::testing::Test {
protected:
    FakeBatchDevice device;
    Sprite sprite;
    void SetUp() override { device.open(640, 480); }
    void TearDown() override { device.close(); }

    // Encodes the declaration and parses it into the fixture's sprite, as loading a data file
    // would.
    void load(const VectorBlockDeclaration& block) {
        std::vector<uint8_t> bytes = vectorBlockBytes(block);
        DataError error;
        ByteReader reader(bytes.data(), uint32_t(bytes.size()), 0, uint32_t(bytes.size()), &error, "test", "vector");
        // Moving a vector hands over its buffer without relocating it, so the pointer the reader
        // took above stays valid. As a member, the buffer then lasts as long as the test.
        bytesHeld = std::move(bytes);
        ASSERT_TRUE(parseVectorShapes(sprite, reader, 0, 0)) << error.message;
    }
    std::vector<uint8_t> bytesHeld;
};

// Wraps one list in the smallest complete block: one item, one sub-shape, one opaque green fill,
// and one frame with one place. The list's fill must be 0, the only fill there is.
VectorBlockDeclaration oneShape(VectorListDeclaration list) {
    VectorBlockDeclaration block;
    block.items.resize(1);
    block.items[0].subShapes.resize(1);
    block.items[0].subShapes[0].fills.resize(1);
    block.items[0].subShapes[0].fills[0].colour = 0xFF00FF00;
    block.items[0].subShapes[0].lists.push_back(std::move(list));
    block.frames.resize(1);
    block.frames[0].places.resize(1);
    return block;
}

TEST_F(VectorShapeTriangles, TheSwitchDecidesTheFringeAndLongListsStopAtTheScratchSize) {
    VectorListDeclaration square;
    square.fill = 0;
    square.vertices = {0, 0, 40, 0, 40, 40, 0, 40};
    square.triangles = {0, 1, 2, 0, 2, 3};
    // Pairs of vertex indices, one pair for each side of the square; the offsets below hold one
    // outward direction for each vertex.
    square.fringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    square.fringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    load(oneShape(square));
    const VectorShapeRef& ref = sprite.vectorFrames->frames[0].refs[0];
    const Matrix4 identity = identityMatrix4();
    const uint8_t set1[4] = {255, 255, 255, 255}, set2[4] = {255, 255, 255, 0};
    EXPECT_EQ(drawShapeRef(sprite, ref, identity, identity, set1, set2, false), 2);
    EXPECT_EQ(FakeBatchDevice::take().size() + 0, 0u) << "colour vertices without a shader";
    // Each of the four edges adds a quad of two triangles, hence 8 on top of the square's 2.
    EXPECT_EQ(drawShapeRef(sprite, ref, identity, identity, set1, set2, true), 2 + 8);
    // Empties the batch, so that the vertex counts below cover one draw each.
    FakeBatchDevice::take();

    // The frame: the switch off writes no fringe whatever the width.
    graphicsState.vectorAntiAlias = false;
    // drawVectorFrame takes the fringe switch from graphicsState, where drawShapeRef gets it as
    // its last argument.
    sprite.drawVectorFrame(0, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(vertexBatch.written, 6);
    FakeBatchDevice::take();
    graphicsState.vectorAntiAlias = true;
    sprite.drawVectorFrame(0, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    // Six vertices for the square and six for each of its four fringe edges, 30 in all.
    EXPECT_EQ(vertexBatch.written, 6 + 4 * 6);
    FakeBatchDevice::take();

    // 70,000 vertices: the triangles over the first 65,536 are drawn, the rest not.
    VectorListDeclaration huge;
    huge.fill = 0;
    // Vertices fill rows of 300, so vertex 300 is (0, 1) and the first triangle has an area. The
    // second uses 65535, the last index inside the limit; its corners lie on one line at y = 218,
    // but the result counts triangles, not pixels.
    for (int i = 0; i < 70000; ++i) huge.vertices.insert(huge.vertices.end(), {float(i % 300), float(i / 300)});
    huge.triangles = {0, 1, 300, 65533, 65534, 65535};
    Sprite big;
    std::vector<uint8_t> bytes = vectorBlockBytes(oneShape(huge));
    DataError error;
    ByteReader reader(bytes.data(), uint32_t(bytes.size()), 0, uint32_t(bytes.size()), &error, "test", "vector");
    ASSERT_TRUE(parseVectorShapes(big, reader, 0, 0)) << error.message;
    // The fringe is on, but this list has no fringe edges, so just its two triangles are counted.
    EXPECT_EQ(drawShapeRef(big, big.vectorFrames->frames[0].refs[0], identity, identity, set1, set2, true), 2);
    FakeBatchDevice::take();
}

TEST_F(VectorShapeTriangles, TilingWithAMirroredScaleStepsBySpriteWidth) {
    VectorListDeclaration square;
    square.fill = 0;
    square.vertices = {0, 0, 40, 0, 40, 40, 0, 40};
    square.triangles = {0, 1, 2, 0, 2, 3};
    load(oneShape(square));
    // The tile step comes from this size and not from the shape's own extent; nothing else sets
    // it, as the sprite is built by hand.
    sprite.width = 10;
    sprite.height = 10;
    // One row (no vertical tiling), columns over 25 pixels: ceil(25 / 10) + 1 tiles 10 apart.
    sprite.drawVectorTiled(0, 3, 0, -1, 1, true, false, 0, 0, 25, 10, 0xFFFFFF, 1);
    // ceil(25 / 10) + 1 = 4 tiles. The square has no fringe edges, so each tile is six vertices
    // whatever the anti-alias switch says.
    ASSERT_EQ(vertexBatch.written, 4 * 6);
    std::vector<float> lefts;
    // Points into the waiting batch, so it must be read before take() empties it below.
    const auto* v = reinterpret_cast<const ColourVertex*>(vertexBatch.start);
    for (int tile = 0; tile < 4; ++tile) {
        float left = 1e9f;
        // Mirroring changes which vertex is leftmost, so the smallest x of the six is taken.
        for (int k = 0; k < 6; ++k) left = std::min(left, v[tile * 6 + k].x);
        lefts.push_back(left);
    }
    // Comparing neighbours leaves out where the row starts. The step must be +10 although the x
    // scale is -1; a step that kept the sign would give -10.
    for (int tile = 1; tile < 4; ++tile) EXPECT_FLOAT_EQ(lefts[size_t(tile)] - lefts[size_t(tile) - 1], 10.0f);
    FakeBatchDevice::take();
}

}  // namespace
