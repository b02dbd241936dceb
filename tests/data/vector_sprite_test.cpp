// Vector sprites: blocks of versions 4, 5 and 6 written by the builder read back
// from the data file and from a vector file, bad blocks refused, the gradient
// ramp and textures against a numpy transcription, and the listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "data/collision_mask.h"
#include "data/sprite_table.h"
#include "data/vector_sprite.h"
#include "graphics/images/sprite_making.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"
#include "tools/vector_block.h"

namespace {

// Describes sprite blocks as lines of text, turns them into bytes, reads them back and compares
// the resulting sprite with values worked out by hand. The same lines can travel two ways:
// vectorGame and buildText put them in a data file, while blockOf prepares them for the
// vector-file writer. expectSampleShapes holds the expectations both ways share. Bounding radii
// and gradient colours are compared with the answers of a Python script. A test that loads several
// data files must end and begin the fixture's scope between them.
const std::string kReference = "/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/data/vector_reference.py";

// Sends the whole input in one run and returns everything printed. A failed run is recorded
// without stopping the test, since ASSERT cannot be used in a function that returns a value. The
// process id in the scratch name keeps test processes running side by side apart.
std::string python(const std::string& input) {
    std::string output;
    const std::string scratch = testing::TempDir() + "vector_reference_" + std::to_string(getpid());
    EXPECT_EQ(runProcessWithInput(kReference, input, scratch, output), 0) << output;
    return output;
}

// The lines of the sample block: two bitmaps with one id, a shape with a
// solid, a gradient, a null and a bitmap fill, an outline with line fringe,
// two frames and two masks.
const char* const kBlockLines =
    "    vbitmap_raw 3 6 2 1 FF0000FF00FF00FF - -\n"
    "    vbitmap_raw 3 6 1 1 0000FFFF - -\n"
    "    vitem 9 12\n"
    "    vshape 7 0 0 160 80\n"
    "    subshape\n"
    "    fill solid 255 0 0 255\n"
    "    fill gradient 1 0.01 0 0 0 0.01 0 0 255 0 0 255 255 0 255 0 255\n"
    "    fill type 9\n"
    "    fill bitmap 1 3 2 0 0 0 2 0\n"
    "    line_colour 0 0 255 255\n"
    "    polygon 0 0 0 0 160 0 160 80 0 80\n"
    "    list 3 0 17\n"
    "    vertices 0 0 8 0 0 8\n"
    "    triangles 0 1 2\n"
    "    line_vertices 0 0 4 0 0 4\n"
    "    line_triangles 0 1 2\n"
    "    line_fringe 0 1\n"
    "    line_fringe_offsets 0 -1 1 0 0 0\n"
    "    vframe -8 -4 160 80\n"
    "    place 3 1 0 1 0 0 0 1 0 MULT 10 20 30 40 ADD 1 2 3 4\n"
    "    vframe 0 0 80 40\n"
    "    place 3 2 0 2 0 4 0 2 8\n"
    "    vmask 40 20 255 255 255 255 255 255 31\n"
    "    vmask 40 20 127 255\n";

// Places the lines inside the sprite section, so each must end with a newline before the closing
// end. The box 1 2 3 4 differs on purpose from the sample frames' bounds, which lets a test tell
// which of the two a sprite took.
std::string vectorGame(int version, const std::string& lines, bool precise = true) {
    return "general\n    mode 2\nend\nsprite vec\n    origin 6 3\n    box 1 2 3 4\n    precise " +
           std::string(precise ? "1" : "0") + "\n    layout extended 1\n    vector_version " + std::to_string(version) +
           "\n" + lines + "end\nnodebug\n";
}

std::vector<uint8_t> buildText(const std::string& text) {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files.dataFile;
}

// The block of a sprite block's lines, as the vector-file writer writes it.
VectorBlockDeclaration blockOf(int version, const std::string& lines) {
    // Collects what all the lines declare; each call to parseVectorBlockLine adds to the same
    // block.
    VectorBlockDeclaration block;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        std::string problem;
        EXPECT_TRUE(parseVectorBlockLine(w, block, problem)) << line << ": " << problem;
    }
    // The lines themselves name no version, so the caller's is set here.
    block.version = version;
    return block;
}

// The index must be that of a shape item, because the cast relies on the kind checked just before
// it.
const VectorShapeItem& shapeAt(const Sprite& s, int i) {
    EXPECT_EQ(s.shapeItems[i]->kind, kVectorItemShape);
    return *static_cast<const VectorShapeItem*>(s.shapeItems[i]);
}

// What every version reads the same way.
void expectSampleShapes(const Sprite& s, int version) {
    ASSERT_EQ(s.kind, SpriteKind::Vector);
    ASSERT_EQ(s.shapeItemCount, 4);
    EXPECT_EQ(s.shapeItems[0]->kind, kVectorItemBitmap);
    EXPECT_EQ(s.shapeItems[0]->id, 3);
    EXPECT_EQ(s.shapeItems[2]->kind, 9);
    EXPECT_EQ(s.shapeItems[2]->id, 12);
    const VectorShapeItem& shape = shapeAt(s, 3);
    EXPECT_EQ(shape.id, 7);
    // The text gives 0 0 160 80 with the top second, but the stored order puts the right edge
    // there, so index 1 holds 160.
    EXPECT_FLOAT_EQ(shape.bounds[1], 160.0f) << "bounds as stored: left, right, top, bottom";
    ASSERT_EQ(shape.subShapes.size(), 1u);
    const VectorSubShape& sub = shape.subShapes[0];
    ASSERT_EQ(sub.fills.size(), 4u);
    EXPECT_EQ(sub.fills[0]->type, kVectorFillSolid);
    // The text lists red, green, blue, alpha; the stored word has alpha in its top byte, then red,
    // green and blue. So 255 0 0 255 becomes FFFF0000.
    EXPECT_EQ(sub.fills[0]->colour, 0xFFFF0000u);
    EXPECT_EQ(sub.fills[1]->type, kVectorFillGradient);
    EXPECT_EQ(sub.fills[1]->gradientKind, 1);
    ASSERT_EQ(sub.fills[1]->stops.size(), 2u);
    EXPECT_EQ(sub.fills[1]->stops[1].ratio, 255);
    EXPECT_EQ(sub.fills[1]->stops[1].colour, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(sub.fills[1]->matrix.m[0], 0.01f);
    // The null style keeps its place in the list. Without it the bitmap fill would move to index
    // 2, and the triangle list that names fill 3 would point past the end.
    EXPECT_EQ(sub.fills[2], nullptr) << "an unknown fill type is a null style";
    EXPECT_EQ(sub.fills[3]->type, kVectorFillBitmap);
    EXPECT_EQ(sub.fills[3]->flags, 1);
    EXPECT_EQ(sub.fills[3]->bitmapIndex, 0) << "the first bitmap item with the id";
    EXPECT_FLOAT_EQ(sub.fills[3]->matrix.m[0], 2.0f);
    ASSERT_EQ(sub.lineColours.size(), 1u);
    EXPECT_EQ(sub.lineColours[0], 0xFF0000FFu);
    ASSERT_EQ(sub.lists.size(), 2u);
    const VectorTriangleList& polygon = sub.lists[0];
    // Fringe offsets are one per vertex (or none before the versions that have them).
    const int fringes = version >= 5 ? 4 : 0, lineFringes = version >= 6 ? 3 : 0;
    // The polygon line gives only four corners; the builder makes the two triangles from them, and
    // from version 5 a fringe edge and an offset for each corner.
    EXPECT_EQ(polygon.vertexCount(), 4);
    EXPECT_EQ(polygon.triangleCount(), 2);
    EXPECT_EQ(polygon.fringeEdgeCount(), fringes);
    EXPECT_EQ(polygon.fringeOffsetCount(), fringes);
    if (fringes) {
        // The offset is a unit vector along the diagonal: one divided by the square root of two,
        // negative both ways because the corner is at 0 0.
        EXPECT_NEAR(polygon.fringeOffsets[0].x, -0.70710677f, 1e-6) << "outward at the top-left corner";
        EXPECT_NEAR(polygon.fringeOffsets[0].y, -0.70710677f, 1e-6);
    }
    const VectorTriangleList& raw = sub.lists[1];
    // This list comes from the line "list 3 0 17", which gives fill 3, line colour 0 and the value
    // 17.
    EXPECT_EQ(raw.value0, 17);
    EXPECT_EQ(raw.fillIndex, 3);
    EXPECT_EQ(raw.lineIndex, 0);
    EXPECT_EQ(raw.lineVertexCount(), 3);
    EXPECT_EQ(raw.lineTriangleCount(), 1);
    // The block text always has the line fringe, but before version 6 it does not reach the
    // sprite.
    EXPECT_EQ(raw.lineFringeEdgeCount(), version >= 6 ? 1 : 0);
    EXPECT_EQ(raw.lineFringeOffsetCount(), lineFringes);

    ASSERT_NE(s.vectorFrames, nullptr);
    const VectorFrameSet& set = *s.vectorFrames;
    EXPECT_EQ(s.frameCount, 2);
    // The second frame, 0 0 80 40, lies inside the first, so the bounds of the set equal those of
    // the first frame.
    EXPECT_FLOAT_EQ(set.left, -8 * kVectorScale);
    EXPECT_FLOAT_EQ(set.top, -4 * kVectorScale);
    EXPECT_FLOAT_EQ(set.right, 160 * kVectorScale);
    EXPECT_FLOAT_EQ(set.bottom, 80 * kVectorScale);
    ASSERT_EQ(set.frames.size(), 2u);
    EXPECT_FLOAT_EQ(set.frames[1].right, 80 * kVectorScale);
    const VectorShapeRef& ref = set.frames[0].refs[0];
    EXPECT_EQ(ref.itemIndex, 3);
    const int32_t multiply[4] = {30, 20, 10, 40}, add[4] = {3, 2, 1, 4};  // blue, green, red, alpha
    // The text gives 10 20 30 40 with red first, so red and blue trade places in the stored array.
    // The fringe's add values start out equal to the ordinary ones.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ref.multiply[k], multiply[k]);
        EXPECT_EQ(ref.add[k], add[k]);
        EXPECT_EQ(ref.fringeAdd[k], add[k]);
    }
    const VectorShapeRef& moved = set.frames[1].refs[0];
    EXPECT_EQ(moved.depth, 2);
    // The matrix is written in rows with the shift last: 2 0 4 and 0 2 8. The point 1 1 therefore
    // lands on 6 10.
    const VectorPoint p = moved.matrix.apply({1, 1});
    EXPECT_FLOAT_EQ(p.x, 2 * 1 + 0 * 1 + 4);
    EXPECT_FLOAT_EQ(p.y, 0 * 1 + 2 * 1 + 8);
    // Frame bounds truncated toward zero.
    int32_t* bounds = s.frameBounds(0);
    // The scale works out at a quarter here: -8 becomes -2 and 160 becomes 40.
    EXPECT_EQ(bounds[0], -2);
    EXPECT_EQ(bounds[1], -1);
    EXPECT_EQ(bounds[2], 40);
    EXPECT_EQ(bounds[3], 20);
    // frameBounds hands over an array that the caller must release.
    delete[] bounds;
}

// Works from the box and origin the sprite ended up with, so it checks the radius alone; the
// callers check the box and origin separately.
int32_t referenceRadius(const Sprite& s) {
    return std::stoi(python("radius " + std::to_string(s.bboxLeft) + " " + std::to_string(s.bboxTop) + " " +
                            std::to_string(s.bboxRight) + " " + std::to_string(s.bboxBottom) + " " +
                            std::to_string(s.xOrigin) + " " + std::to_string(s.yOrigin) + "\n"));
}

class VectorSprites : public ::testing::Test {
protected:
    BuiltGameScope scope;
    std::string dir;
    // Making the scratch directory the data file directory lets the tests write a file by its full
    // path and load it by its bare name.
    void SetUp() override {
        scope.begin();
        dir = testing::TempDir() + "vector_sprites_" + std::to_string(getpid());
        std::string out;
        runProcess("mkdir -p '" + dir + "'", out);
        setDataFileDirectory(dir);
    }
    // The scope ends before the directory is removed, so the files outlast whatever the test
    // loaded.
    void TearDown() override {
        scope.end();
        std::string out;
        runProcess("rm -rf '" + dir + "'", out);
    }
};

TEST_F(VectorSprites, BlocksOfEveryVersionReadBackFromTheDataFile) {
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE("version " + std::to_string(version));
        // The block is the same in both rounds and always carries two masks; only the data file's
        // precise flag differs.
        for (bool precise : {true, false}) {
            SCOPED_TRACE(precise ? "precise" : "not precise");
            ASSERT_TRUE(scope.loadBytes(buildText(vectorGame(version, kBlockLines, precise)), "vector.data"))
                << scope.loadError;
            const Sprite& s = *getSprite(0);
            expectSampleShapes(s, version);
            EXPECT_TRUE(s.vectorFromData);
            // The box runs from -2 to 40, which would be 42 wide, so the width is not the distance
            // between its edges.
            EXPECT_EQ(s.width, 40) << "the masks' size";
            EXPECT_EQ(s.height, 20);
            EXPECT_EQ(s.precise, precise) << "the data file's flag stays";
            if (precise) {
                // In a run byte the top bit is the value and the other seven the length less one:
                // 255 stands for 128 set and 31 for 32 clear. Six times 128 plus 32 is 800, the 40
                // x 20 pixels of the mask.
                EXPECT_EQ(s.maskCount, 2);
                // Six runs of 128 set bytes, then 32 clear; 128 clear, then 128 set.
                EXPECT_EQ(s.masks[0].bits[767], 1);
                EXPECT_EQ(s.masks[0].bits[768], 0);
                EXPECT_EQ(s.masks[1].bits[127], 0);
                EXPECT_EQ(s.masks[1].bits[128], 1);
                // The box is the set's bounds; the origin the entry's.
                EXPECT_EQ(s.bboxLeft, -2);
                EXPECT_EQ(s.bboxTop, -1);
                EXPECT_EQ(s.bboxRight, 40);
                EXPECT_EQ(s.bboxBottom, 20);
            } else {
                // The block's masks are not kept when the flag is off.
                EXPECT_EQ(s.maskCount, 0);
                EXPECT_EQ(s.bboxLeft, 1) << "the data file's box stays";
                EXPECT_EQ(s.bboxBottom, 4);
            }
            EXPECT_EQ(s.xOrigin, 6);
            EXPECT_EQ(s.yOrigin, 3);
            EXPECT_EQ(s.boundingRadius, referenceRadius(s));
            // Starts the next round afresh, so its sprite is again found at index 0.
            scope.end();
            scope.begin();
        }
    }
}

TEST_F(VectorSprites, VectorFilesAddSpritesWithTheirOwnBoxAndPreciseRules) {
    std::string error;
    // The file gets the same lines as the data file in the test above, which is why
    // expectSampleShapes fits both.
    ASSERT_TRUE(writeVectorFile(dir + "/shape.vsprite", blockOf(6, kBlockLines), error)) << error;
    // Without masks the file's sprite is not precise and its size is the set's far bounds.
    std::string unmasked = kBlockLines;
    // Cuts everything from the first mask line on, so the mask lines must stay last in
    // kBlockLines.
    unmasked = unmasked.substr(0, unmasked.find("    vmask"));
    // The upper-case ending checks that the file is still recognised as a vector file.
    ASSERT_TRUE(writeVectorFile(dir + "/plain.VSPRITE", blockOf(5, unmasked), error)) << error;

    // The first flag is false here and true for the plain file below, yet precise comes out the
    // other way round both times. It follows the masks and not that flag.
    const int32_t index = addSpriteFromFile("shape.vsprite", 1, false, false, false, false, 11, -5);
    ASSERT_GE(index, 0);
    const Sprite& s = *getSprite(index);
    expectSampleShapes(s, 6);
    EXPECT_FALSE(s.vectorFromData);
    EXPECT_TRUE(s.precise) << "masks make a file's sprite precise";
    EXPECT_EQ(s.maskCount, 2);
    EXPECT_EQ(s.bboxMode, int32_t(BoundingBoxMode::Automatic));
    EXPECT_TRUE(s.preload);
    EXPECT_EQ(s.xOrigin, 11);
    EXPECT_EQ(s.yOrigin, -5);
    EXPECT_EQ(s.bboxRight, 40);
    EXPECT_EQ(s.boundingRadius, referenceRadius(s));

    const int32_t plain = addSpriteFromFile("plain.VSPRITE", 1, true, false, false, false, 0, 0);
    ASSERT_GE(plain, 0);
    const Sprite& p = *getSprite(plain);
    EXPECT_FALSE(p.precise);
    // With no masks to give a size, the far edges do: 160 and 80 at a quarter are 40 and 20.
    EXPECT_EQ(p.width, 40);
    EXPECT_EQ(p.height, 20);
    EXPECT_EQ(p.boundingRadius, referenceRadius(p));

    const int32_t count = spriteCount();
    // The return value alone would not show a slot left behind by the failed load, so the count is
    // compared too.
    EXPECT_EQ(addSpriteFromFile("missing.vsprite", 1, false, false, false, false, 0, 0), -1);
    EXPECT_EQ(spriteCount(), count) << "the slot is given up";
}

// Blocks whose indices or counts are wrong: a load error naming SPRT and the
// place from the data file, false and no sprite from a file.
TEST_F(VectorSprites, BadBlocksAreRefusedBeforeAnythingIsAllocated) {
    // A shape with three vertices, so that 0 to 2 are the valid indices. It stops before the
    // triangles, because each case adds its own lines and then the frame.
    const std::string triangle = "    vshape 1 0 0 8 8\n    subshape\n    fill solid 1 2 3 4\n    list 0 -1\n"
                                 "    vertices 0 0 8 0 0 8\n";
    const std::string frame = "    vframe 0 0 8 8\n    place 0 1 0 1 0 0 0 1 0\n";
    // Each case pairs the lines of a bad block with a piece of the message that must name the
    // problem. For example, eight numbers after fringe_offsets are four offsets, one more than the
    // three vertices. Index 65535 would be -1 as a signed 16-bit word and could slip under a check
    // of the upper limit alone.
    struct Text {
        const char* what;
        std::string lines;
        const char* says;
    } texts[] = {
        {"triangle index past the vertices", triangle + "    triangles 0 1 3\n" + frame, "triangle index 3"},
        {"index words are unsigned", triangle + "    triangles 0 1 65535\n" + frame, "triangle index 65535"},
        {"fringe edge past the vertices", triangle + "    triangles 0 1 2\n    fringe 0 7\n" + frame,
         "fringe edge index 7"},
        {"more fringe offsets than vertices",
         triangle + "    triangles 0 1 2\n    fringe_offsets 0 1 0 1 0 1 0 1\n" + frame, "4 fringe offsets for 3"},
        {"fewer fringe offsets than vertices", triangle + "    triangles 0 1 2\n    fringe_offsets 0 1 0 1\n" + frame,
         "2 fringe offsets for 3"},
        {"fewer line fringe offsets than line vertices",
         triangle + "    line_vertices 0 0 1 1 2 2\n    line_fringe_offsets 0 1\n" + frame,
         "1 line fringe offsets for 3"},
        {"line triangle past the line vertices",
         triangle + "    line_vertices 0 0 1 1\n    line_triangles 0 1 2\n" + frame, "line triangle index 2"},
        {"line fringe past the line vertices", triangle + "    line_vertices 0 0\n    line_fringe 0 1\n" + frame,
         "line fringe edge index 1"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.what);
        EXPECT_FALSE(scope.loadBytes(buildText(vectorGame(6, t.lines)), "bad.data"));
        EXPECT_NE(scope.loadError.find("SPRT"), std::string::npos) << scope.loadError;
        EXPECT_NE(scope.loadError.find(t.says), std::string::npos) << scope.loadError;
        // The message must also give a position in hexadecimal.
        EXPECT_NE(scope.loadError.find("0x"), std::string::npos) << scope.loadError;
        scope.end();
        scope.begin();
        std::string error;
        // Writing has to succeed: the writer takes these lines as they are, and it is the reader
        // that refuses them.
        ASSERT_TRUE(writeVectorFile(dir + "/bad.vsprite", blockOf(6, t.lines), error)) << error;
        Sprite sprite;
        EXPECT_FALSE(sprite.loadVectorFromFile("bad.vsprite", 0, 0));
        // A refused load must leave neither items nor frames on the sprite.
        EXPECT_EQ(sprite.shapeItems, nullptr);
        EXPECT_EQ(sprite.vectorFrames, nullptr);
    }

    // Counts and lengths patched in a good block (offsets inside the block):
    // flag, version, item count, a bitmap item, then the shape.
    const std::string lines = "    vbitmap_raw 4 6 1 1 01020304 - -\n" + triangle + "    triangles 0 1 2\n" + frame;
    const std::vector<uint8_t> good = vectorBlockBytes(blockOf(6, lines));
    // Offsets in bytes from the start of the block. They hold only for these exact lines: a larger
    // bitmap or another fill would shift all that follows. The list starts at 48 + 48 = 96, and
    // the frame count lies at 96 + 48 + 24 + 12 + 4 = 188.
    constexpr size_t kBitmapLength = 32, kShape = 48, kList = kShape + 48;
    // One four-byte word to overwrite: its offset, the value expected there, the bad value and a
    // piece of the message. The huge values also test the arithmetic on sizes: 0x20000000 vertices
    // of eight bytes make 2 to the power of 32, which wraps to 0 in 32 bits.
    struct Patch {
        const char* what;
        size_t at;
        int32_t was, value;
        const char* says;
    } patches[] = {
        {"item count", 8, 2, 0x10000000, "item count"},
        {"bitmap length", kBitmapLength, 4, 0x7FFFFFF0, "bitmap of"},
        {"sub-shape count", kShape + 24, 1, 0x01000000, "sub-shape count"},
        {"fill count", kShape + 28, 1, -1, "sub-shape counts"},
        {"vertex count", kList + 12, 3, 0x20000000, "triangle list of"},
        {"negative triangle count", kList + 20, 1, -3, "negative triangle-list count"},
        {"frame count", kList + 48 + 24 + 12 + 4, 1, 0x7FFFFFFF, "frame count"},
        {"mask count", kList + 48 + 24 + 12 + 24, 0, 1000000, "masks of"},
        {"reference count", kList + 48 + 24 + 12 + 36, 1, 1000, "shape reference count"},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> bad = good;
        int32_t was;
        // Copied byte by byte, since an offset into a byte vector need not suit an aligned read.
        std::memcpy(&was, &bad[p.at], 4);
        // Stops the test if the layout has moved, before a patch can land on some other field and
        // be refused for the wrong reason.
        ASSERT_EQ(was, p.was) << "the patched word";
        std::memcpy(&bad[p.at], &p.value, 4);
        std::string error;
        std::vector<uint8_t> bytes = bad;
        ASSERT_TRUE(writeFileBytes(dir + "/patched.vsprite", bytes, error)) << error;
        Sprite sprite;
        EXPECT_FALSE(sprite.loadVectorFromFile("patched.vsprite", 0, 0));
        EXPECT_EQ(sprite.shapeItems, nullptr);
        DataError dataError;
        // The load from a file only answers false, so the same bytes are parsed again directly to
        // get at the message.
        ByteReader reader(bad.data(), uint32_t(bad.size()), 0, uint32_t(bad.size()), &dataError, "block", "SPRT");
        Sprite inPlace;
        inPlace.vectorFromData = true;
        EXPECT_FALSE(parseVectorShapes(inPlace, reader, 0, 0));
        EXPECT_NE(dataError.message.find(p.says), std::string::npos) << dataError.message;
    }
    // The good block reads.
    DataError dataError;
    std::vector<uint8_t> copy = good;
    ByteReader reader(copy.data(), uint32_t(copy.size()), 0, uint32_t(copy.size()), &dataError, "block", "SPRT");
    Sprite sprite;
    // Shows that the refusals above come from the patches; a reader that refused every block would
    // pass the loop.
    EXPECT_TRUE(parseVectorShapes(sprite, reader, 0, 0)) << dataError.message;
}

TEST_F(VectorSprites, GradientRampAgreesWithTheNumpyTranscription) {
    // The fixed seed gives the same stops on every run, so a failure can be repeated.
    std::mt19937 random(124);
    // The cases chosen by hand are no stops, a single stop, a ramp over the full range, and two
    // stops sharing ratio 10, where the distance to divide by is zero.
    std::vector<std::vector<GradientStop>> lists = {{}, {{40, 0x80FF2010}}, {{0, 0xFF000000}, {255, 0x00FFFFFF}},
                                                    {{10, 0x11223344}, {10, 0x55667788}, {200, 0xFFFFFFFF}}};
    for (int k = 0; k < 20; ++k) {
        std::vector<GradientStop> stops(size_t(1 + random() % 6));
        int32_t ratio = int32_t(random() % 60);
        for (GradientStop& stop : stops) {
            stop.ratio = ratio;
            stop.colour = uint32_t(random());
            // Adding 0 to 69 keeps the ratios from descending but lets them repeat. They may also
            // pass 255: six stops can reach 59 + 5 * 69 = 404.
            ratio += int32_t(random() % 70);
        }
        lists.push_back(stops);
    }
    std::string input;
    for (const auto& stops : lists) {
        input += "ramp";
        for (const GradientStop& s : stops) input += " " + std::to_string(s.ratio) + " " + std::to_string(s.colour);
        input += " ;";
        // Asks for ratios on both sides of 0 to 255, so lookups before the first stop and after
        // the last are covered. The loop that reads the answers must use the same range.
        for (int r = -5; r <= 300; ++r) input += " " + std::to_string(r);
        input += "\n";
    }
    std::istringstream expected(python(input));
    for (const auto& stops : lists) {
        VectorFillStyle gradient;
        gradient.type = kVectorFillGradient;
        gradient.stops = stops;
        std::string line;
        // The script answers with one line per list, in the order sent, so both loops must walk
        // the lists alike.
        std::getline(expected, line);
        std::istringstream words(line);
        for (int r = -5; r <= 300; ++r) {
            std::string word;
            words >> word;
            // Eight hexadecimal digits and the closing zero.
            char got[9];
            std::snprintf(got, sizeof got, "%08X", gradientColourAt(&gradient, r));
            ASSERT_EQ(got, word) << "ratio " << r << " of " << stops.size() << " stops";
        }
    }
    EXPECT_EQ(gradientColourAt(nullptr, 3), 0u);
}

TEST_F(VectorSprites, GradientTexturesMatchTheNumpyTexels) {
    for (int kind : {0, 1}) {
        for (const std::vector<GradientStop>& stops :
             {std::vector<GradientStop>{{0, 0xFF0000FF}, {128, 0x80FF0000}, {255, 0xFF00FF00}},
              std::vector<GradientStop>{{90, 0xFF102030}}}) {
            VectorFillStyle gradient;
            gradient.type = kVectorFillGradient;
            gradient.gradientKind = kind;
            gradient.stops = stops;
            int32_t w = 0, h = 0;
            const std::vector<uint32_t> pixels = gradientPixels(gradient, w, h);
            // Kind 0 needs only a strip of 256 x 1, while kind 1 fills a square of 64 x 64.
            EXPECT_EQ(w, kind ? 64 : 256);
            EXPECT_EQ(h, kind ? 64 : 1);
            std::string input = "texels " + std::to_string(kind);
            for (const GradientStop& s : stops) input += " " + std::to_string(s.ratio) + " " + std::to_string(s.colour);
            std::istringstream expected(python(input + "\n"));
            // Must hold before the texels are compared, since the loop runs over the pixels that
            // were returned.
            ASSERT_EQ(pixels.size(), size_t(w) * size_t(h));
            for (size_t i = 0; i < pixels.size(); ++i) {
                std::string word;
                expected >> word;
                char got[9];
                std::snprintf(got, sizeof got, "%08X", pixels[i]);
                ASSERT_EQ(got, word) << "texel " << i;
            }
            // Does not depend on the script: with a single stop there is nothing to blend, so each
            // texel must have its colour.
            if (stops.size() == 1) {
                for (uint32_t p : pixels) ASSERT_EQ(p, stops[0].colour) << "one stop gives one colour";
            }
        }
    }
    VectorFillStyle other;
    // There is no texture for kind 2, and the empty result says so.
    other.gradientKind = 2;
    int32_t w, h;
    EXPECT_TRUE(gradientPixels(other, w, h).empty());
}

TEST_F(VectorSprites, GameTextListsAndBuildsAgainToTheSameBytes) {
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE("version " + std::to_string(version));
        // The vtables line is not in the sample block; it is added here so that the round trip
        // covers it too.
        const std::vector<uint8_t> first = buildText(vectorGame(version, "    vtables FFD8FFDB0001FFD9\n" +
                                                                             std::string(kBlockLines)));
        std::string listed, error;
        ASSERT_TRUE(listDataFile(first, nullptr, listed, error)) << error;
        EXPECT_NE(listed.find("    vector_version " + std::to_string(version) + "\n"), std::string::npos) << listed;
        // These are lines of the sample block word for word, so the listing must spell them as the
        // parser reads them.
        EXPECT_NE(listed.find("    vbitmap_raw 3 6 1 1 0000FFFF - -\n"), std::string::npos) << listed;
        EXPECT_NE(listed.find("    place 3 1 0 1 0 0 0 1 0 MULT 10 20 30 40 ADD 1 2 3 4\n"), std::string::npos)
            << listed;
        GameDescription again;
        ASSERT_TRUE(parseGameText(listed, again, error)) << error << "\n" << listed;
        GameFiles second = buildGameFiles(again);
        ASSERT_TRUE(second.ok()) << second.error;
        // Equal bytes show that the listing left out nothing the builder needs, including fields
        // the searches above do not look at.
        EXPECT_EQ(first, second.dataFile) << listed;
    }
}

}  // namespace
