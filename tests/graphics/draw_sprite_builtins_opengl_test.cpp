// The sprite and background members of the draw family, called through the
// registry over a builder-made game on a real OpenGL context (Mesa on the
// offscreen driver): pixels against Pillow pasting, rotating and resizing the
// same frames; the missing-asset and sprite-kind errors; the corner ids and
// corner colours in the batch's vertices; the anti-alias settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/images/pixel_image.h"
#include "graphics/images/sprite_making.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tools/data_file_builder.h"
#include "vm/script_object.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// The Pillow scripts below repeat these sizes as literals (6, 4, 5 and, for the tiling, 48 and
// 36), so a change here has to be carried into those strings too.
constexpr int kWidth = 48, kHeight = 36;
constexpr int kFrameWidth = 6, kFrameHeight = 4, kFrames = 5;
constexpr int kWallWidth = 8, kWallHeight = 6;

// Opaque frames whose pixels differ within a frame and between frames.
std::vector<uint8_t> frameRgba(int frame) {
    // Red tells the frame, green the column and blue the row, so a wrong frame, a shift or a flip
    // each shows in its own channel. The largest values are 240, 230 and 200; a sixth frame would
    // give red 290, which the cast wraps to 34.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            rgba.insert(rgba.end(), {uint8_t(40 + frame * 50), uint8_t(30 + x * 40), uint8_t(20 + y * 60), 255});
    return rgba;
}

// The frames side by side, as Pillow's test image; `f[i]` is frame i there.
std::vector<uint8_t> stripRgba() {
    // Rows have to run across the whole strip, so row y of each frame is appended in turn before
    // row y + 1 begins. One frame row is 6 * 4 = 24 bytes; row 2 of a frame is bytes 48 to 71.
    std::vector<uint8_t> strip;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int f = 0; f < kFrames; ++f) {
            const std::vector<uint8_t> frame = frameRgba(f);
            strip.insert(strip.end(), frame.begin() + y * kFrameWidth * 4, frame.begin() + (y + 1) * kFrameWidth * 4);
        }
    return strip;
}

std::vector<uint8_t> wallRgba() {
    // Here red falls with x, green rises with y and blue rises with both. At the last pixel (7, 5)
    // they are 60, 210 and 213, so no channel wraps.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kWallHeight; ++y)
        for (int x = 0; x < kWallWidth; ++x)
            rgba.insert(rgba.end(), {uint8_t(200 - x * 20), uint8_t(10 + y * 40), uint8_t(x * 9 + y * 30), 255});
    return rgba;
}

// Puts a common prelude before the given steps: `f` is the list of frames cut out of the strip,
// and `tint` zeroes each band whose keep flag is 0. The flags are in the order red, green, blue,
// alpha, so the last one stays 1 to keep the image opaque.
std::vector<uint8_t> pillowSprites(const std::string& steps) {
    return pillowFrame("sprite_builtins", stripRgba(), kFrameWidth * kFrames, kFrameHeight, "RGBA", kWidth, kHeight,
                       "f = [im.crop((6 * i, 0, 6 * i + 6, 4)) for i in range(5)]\n"
                       "def tint(image, keep):\n"
                       "    bands = [b if k else b.point(lambda v: 0) for b, k in zip(image.split(), keep)]\n"
                       "    return Image.merge('RGBA', bands)\n" +
                           steps);
}

// What the test's vector and skeleton drawers were handed.
struct KindCall {
    // The starting values differ from what the tests expect (frame 0, left 0, top 0), so a drawer
    // that was not called cannot pass for one that was handed zeros.
    int32_t frame = -99;
    float left = -1, top = -1, width = -1, height = -1;
    int calls = 0;
};
// These live at namespace scope because the drawers installed in SetUp are lambdas without
// captures and can write only to static storage.
KindCall vectorCall, skeletonCall;
const Instance* skeletonDrawnFor = nullptr;  // drawingInstance while the skeleton drew

class OpenGlSpriteBuiltins : public testing::Test {
protected:
    // One window and device serve every test of the suite, so state changed on them has to be put
    // back by each test's TearDown.
    static void SetUpTestSuite() { openTestDevice(window, "sprite built-in test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test draws without a
        // device.
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin();
        consoleEchoOff = true;
        registerDrawBuiltins();
        // Read before the mode is changed below; TearDown hands it back.
        savedBatchMode_ = getBatchBufferMode();
        // Vertices stay readable in user memory until the batch is drawn.
        setBatchBufferMode(int32_t(BatchBufferMode::UserMemory));
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        // The records outlive a test, so counts left by an earlier one are cleared before the
        // drawers are put in place.
        vectorCall = KindCall{};
        skeletonCall = KindCall{};
        // Records only the frame and the count, since the arguments of an untiled vector draw are
        // not checked here.
        spriteDrawHooks.drawVectorFrame = [](const Sprite&, int32_t frame, float, float, float, float, float, float,
                                             float, int32_t, float) {
            vectorCall.frame = frame;
            ++vectorCall.calls;
        };
        spriteDrawHooks.drawVectorTiled = [](const Sprite&, int32_t frame, float, float, float, float, bool, bool,
                                             float left, float top, float width, float height, int32_t, float) {
            // The whole record is replaced, so the count is carried over by hand: the right side
            // reads the old `calls` before the assignment.
            vectorCall = KindCall{frame, left, top, width, height, vectorCall.calls + 1};
        };
        spriteDrawHooks.drawSkeleton = [](const Sprite&, int32_t frame, float, float, float, float, float, int32_t,
                                          float) {
            skeletonCall.frame = frame;
            ++skeletonCall.calls;
            // The drawing instance has to be noted during the call, because draw_own_sprite has
            // cleared it again by the time it returns.
            skeletonDrawnFor = drawingInstance;
        };
        beginPixelTestFrame(kWidth, kHeight);
    }
    void TearDown() override {
        endPixelTestFrame();
        setBatchBufferMode(savedBatchMode_);
        // The corner id test can stop at a failed assertion while this is still on, so it is
        // switched off here and not only in the test.
        encodeCornerIds = false;
        // The tiling test points this at a Room on its own stack, which is gone once the test body
        // returns, so the pointer is dropped before the scope ends.
        currentRoom = nullptr;
        scope.end();
        destroyAllTextures();
        // Default-constructed hooks replace the installed ones, including the recording lambdas,
        // so a later test in the same program does not draw through them.
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        spriteDrawHooks = SpriteDrawHooks{};
        backgroundImageHooks = BackgroundImageHooks{};
    }

    // Builds and loads the sprite "walk" (five frames) and the background
    // "wall"; modeField 2 makes a layer game.
    void loadGame(int32_t modeField = 1) {
        // The assertions below leave only this function when they fail; the calling test goes on
        // with `walk_` still at -1 and reports further failures after the first.
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = modeField;
        SpriteDeclaration walk;
        walk.name = "walk";
        for (int f = 0; f < kFrames; ++f) walk.images.push_back({"", kFrameWidth, kFrameHeight, frameRgba(f)});
        game.sprites.push_back(walk);
        BackgroundDeclaration wall;
        wall.name = "wall";
        wall.image = {"", kWallWidth, kWallHeight, wallRgba()};
        game.backgrounds.push_back(wall);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "sprites.data")) << scope.loadError;
        // Indices are looked up by name instead of assumed. Only `walk_` is asserted here; the
        // background test asserts `wall_` for itself.
        walk_ = findSpriteByName("walk");
        wall_ = findBackgroundByName("wall");
        ASSERT_GE(walk_, 0);
    }

    // Calls registry entry index as the interpreter does; the caller releases the result.
    static Value call(int32_t index, ScriptObject* self, std::vector<Value>& args) {
        // The interpreter passes arguments as an array of pointers, so this one points into
        // `args`, which must not grow or move until the call is over.
        std::vector<Value*> pointers;
        for (Value& v : args) pointers.push_back(&v);
        Value result;
        // Starting as undefined lets a caller see whether the member stored a result.
        result.setRaw(ValueKind::Undefined);
        callBuiltinByIndex(self, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
        return result;
    }
    // Calls a member by name with self and real arguments; false when it raised an error.
    static bool draw(const char* name, ScriptObject* self, std::initializer_list<double> arguments) {
        // Searches the registry by name without stopping at the first hit, so the last entry of
        // that name would be used. An unknown name leaves -1, which is reported and never used as
        // an index.
        int32_t index = -1;
        for (int32_t k = 0; k < builtinRegistry.count; ++k)
            if (std::strcmp(builtinRegistry.entries[k].name, name) == 0) index = k;
        EXPECT_GE(index, 0) << name;
        if (index < 0) return false;
        std::vector<Value> args;
        for (double d : arguments) args.push_back(Value::makeReal(d));
        // Cleared just before the call, so the return value speaks of this call and not of an
        // earlier error.
        errorSeenFlag = 0;
        Value result = call(index, self, args);
        result.release();
        return errorSeenFlag == 0;
    }
    static std::vector<uint8_t> frame() {
        // Quads wait in the batch until it is flushed; without this the read would miss the latest
        // draws.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    // Compares all four bytes of each pixel and stops after five wrong ones to keep the log short.
    // The message shows only red, green and blue, so a difference in alpha alone prints the same
    // three numbers twice. Byte 1000 is pixel 250, reported as (10, 5) since 250 = 5 * 48 + 10.
    static void expectFrame(const std::vector<uint8_t>& want) {
        const std::vector<uint8_t> got = frame();
        // The sizes are compared first because the loop indexes `want` with the positions of
        // `got`.
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            if (std::memcmp(&got[i], &want[i], 4) != 0) {
                ++wrong;
                ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ") drawn " << int(got[i])
                              << "," << int(got[i + 1]) << "," << int(got[i + 2]) << " expected " << int(want[i])
                              << "," << int(want[i + 1]) << "," << int(want[i + 2]);
            }
    }
    // The vertices waiting in the batch, which is then drawn.
    static std::vector<TexturedVertex> takeVertices() {
        std::vector<TexturedVertex> out;
        // The bytes are read as TexturedVertex only if the batch holds something with a 24-byte
        // stride; otherwise the result is empty, which the error cases rely on to show that
        // nothing was drawn.
        if (vertexBatch.primitiveKind != PrimitiveKind::None && vertexBatch.start && vertexBatch.stride == 24) {
            const auto* v = reinterpret_cast<const TexturedVertex*>(vertexBatch.start);
            // The copy is made before the flush, because the pointer refers to the batch's own
            // memory. Flushing afterwards leaves the next call's vertices on their own.
            out.assign(v, v + vertexBatch.written);
        }
        flushBatch();
        return out;
    }

    BuiltGameScope scope;
    // Both stay -1 until loadGame finds the assets.
    int32_t walk_ = -1, wall_ = -1;
    int32_t savedBatchMode_ = 0;
    static void* window;
};
void* OpenGlSpriteBuiltins::window = nullptr;

TEST_F(OpenGlSpriteBuiltins, NegativeFramesTakeTheSelfInstancesFrameAndCornersTheLastFrame) {
    loadGame();
    Instance self{100001, -1};
    // The fraction is dropped, not rounded: frame -1 turns into 3.9 and then frame 3, so f[3] is
    // expected. The second draw names frame 1 and ignores this value.
    self.imageIndex = 3.9f;
    const double walk = walk_;
    EXPECT_TRUE(draw("draw_sprite", &self, {walk, -1, 5, 7}));
    EXPECT_TRUE(draw("draw_sprite", &self, {walk, 1, 20, 7}));
    // On corners the frame goes on unresolved: the sprite wraps -1 to its last frame.
    EXPECT_TRUE(draw("draw_sprite_on_corners", &self, {walk, -1, 30, 20, 36, 20, 36, 24, 30, 24, 1}));
    expectFrame(pillowSprites("canvas.paste(f[3], (5, 7))\n"
                              "canvas.paste(f[1], (20, 7))\n"
                              "canvas.paste(f[4], (30, 20))\n"));
}

TEST_F(OpenGlSpriteBuiltins, TransformedStretchedAndRegionVariantsMatchPillow) {
    loadGame();
    const double walk = walk_;
    // Engine colours 0x00BBGGRR: 0x00FFFF keeps red and green, 0xFF00FF red and blue.
    EXPECT_TRUE(draw("draw_sprite_full", nullptr, {walk, 2, 10, 20, 2, 1, 90, 0x00FFFF, 1}));
    // The sized members take the target size in pixels where the full ones take scale factors, so
    // 12 and 8 here are what Pillow resizes to.
    EXPECT_TRUE(draw("draw_sprite_sized", nullptr, {walk, 0, 30, 2, 12, 8}));
    EXPECT_TRUE(draw("draw_sprite_sized_full", nullptr, {walk, 4, 20, 26, 6, 8, 0xFF00FF, 1}));
    // A region is given as left, top, width and height, while Pillow's crop wants left, top, right
    // and bottom: 1, 1, 3, 2 becomes (1, 1, 4, 3).
    EXPECT_TRUE(draw("draw_sprite_region", nullptr, {walk, 1, 1, 1, 3, 2, 2, 30}));
    EXPECT_TRUE(draw("draw_sprite_region_full", nullptr, {walk, 3, 0, 2, 4, 2, 8, 30, 2, 2, 0x00FFFF, 1}));
    // The turn is about the region's top-left corner, placed at (44, 33). Half a turn puts the 4 x
    // 3 region left of and above that point, so its paste position is (44 - 4, 33 - 3) = (40, 30).
    EXPECT_TRUE(draw("draw_sprite_region_transformed", nullptr,
                     {walk, 3, 2, 0, 4, 3, 44, 33, 1, 1, 180, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF, 1}));
    expectFrame(pillowSprites(
        "canvas.paste(tint(f[2], (1, 1, 0, 1)).resize((12, 4), Image.NEAREST).transpose(Image.ROTATE_90), (10, 8))\n"
        "canvas.paste(f[0].resize((12, 8), Image.NEAREST), (30, 2))\n"
        "canvas.paste(tint(f[4], (1, 0, 1, 1)).resize((6, 8), Image.NEAREST), (20, 26))\n"
        "canvas.paste(f[1].crop((1, 1, 4, 3)), (2, 30))\n"
        "canvas.paste(tint(f[3], (1, 1, 0, 1)).crop((0, 2, 4, 4)).resize((8, 4), Image.NEAREST), (8, 30))\n"
        "canvas.paste(tint(f[3], (1, 0, 1, 1)).crop((2, 0, 6, 3)).transpose(Image.ROTATE_180), (40, 30))\n"));
}

TEST_F(OpenGlSpriteBuiltins, OwnSpriteDrawsTheInstanceWithItsScalesAngleAndBlend) {
    loadGame();
    Instance self{100001, -1};
    self.spriteIndex = walk_;
    // Truncated to frame 2, both in the bitmap draw and in the skeleton call further down.
    self.imageIndex = 2.5f;
    self.x = 12;
    self.y = 14;
    self.imageXScale = -1;
    self.imageYScale = 2;
    self.imageAngle = 270;
    self.imageBlend = 0xFFFF00;  // green and blue
    EXPECT_TRUE(draw("draw_own_sprite", &self, {}));
    EXPECT_EQ(drawingInstance, nullptr) << "cleared after drawing";
    // Mirrored and doubled in height about the origin (0, 0), then a quarter
    // turn clockwise: the 6 x 8 image becomes 8 x 6, left of and above (12, 14).
    expectFrame(pillowSprites("g = tint(f[2], (0, 1, 1, 1)).resize((6, 8), Image.NEAREST)\n"
                              "g = g.transpose(Image.FLIP_LEFT_RIGHT).transpose(Image.ROTATE_270)\n"
                              "canvas.paste(g, (12 - 8, 14 - 6))\n"));

    // A skeletal sprite draws with the instance as the drawing instance.
    getSprite(walk_)->kind = SpriteKind::Skeleton;
    skeletonDrawnFor = nullptr;
    EXPECT_TRUE(draw("draw_own_sprite", &self, {}));
    EXPECT_EQ(skeletonCall.frame, 2);
    EXPECT_EQ(skeletonDrawnFor, &self);
    EXPECT_EQ(drawingInstance, nullptr);
    // An instance without a sprite raises the sprite-missing error.
    self.spriteIndex = -1;
    EXPECT_FALSE(draw("draw_own_sprite", &self, {}));
    EXPECT_NE(ErrorCapture::lastReport().find("sprite -1 does not exist"), std::string::npos);
}

TEST_F(OpenGlSpriteBuiltins, BackgroundsDrawAndInLayerGamesNameSpritesAtFrameZero) {
    loadGame();
    ASSERT_GE(wall_, 0);
    EXPECT_TRUE(draw("draw_background", nullptr, {double(wall_), 3, 4}));
    EXPECT_TRUE(draw("draw_background_sized", nullptr, {double(wall_), 20, 2, 16, 12}));
    // Background members take no frame argument, so the region follows the index directly: left 2,
    // top 1, 4 x 3 pixels, doubled to 8 x 6 at (4, 20).
    EXPECT_TRUE(draw("draw_background_region_full", nullptr, {double(wall_), 2, 1, 4, 3, 4, 20, 2, 2, 0x00FFFF, 1}));
    // The 8 x 6 wall turned by 90 degrees is 6 x 8 and rises from (40, 14), hence the paste at
    // (40, 14 - 8) = (40, 6).
    EXPECT_TRUE(draw("draw_background_full", nullptr, {double(wall_), 40, 14, 1, 1, 90, 0x00FFFF, 1}));
    EXPECT_TRUE(draw("draw_background_region", nullptr, {double(wall_), 0, 0, 3, 3, 14, 28}));
    EXPECT_TRUE(draw("draw_background_region_transformed", nullptr,
                     {double(wall_), 1, 1, 4, 4, 30, 34, 1, 1, 180, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF, 1}));
    EXPECT_TRUE(draw("draw_background_sized_full", nullptr, {double(wall_), 38, 20, 8, 12, 0xFF00FF, 1}));
    expectFrame(pillowFrame("wall_builtins", wallRgba(), kWallWidth, kWallHeight, "RGBA", kWidth, kHeight,
                            "def tint(image, keep):\n"
                            "    bands = [b if k else b.point(lambda v: 0) for b, k in zip(image.split(), keep)]\n"
                            "    return Image.merge('RGBA', bands)\n"
                            "canvas.paste(im, (3, 4))\n"
                            "canvas.paste(im.resize((16, 12), Image.NEAREST), (20, 2))\n"
                            "canvas.paste(tint(im, (1, 1, 0, 1)).crop((2, 1, 6, 4)).resize((8, 6), Image.NEAREST), (4, 20))\n"
                            "canvas.paste(tint(im, (1, 1, 0, 1)).transpose(Image.ROTATE_90), (40, 6))\n"
                            "canvas.paste(im.crop((0, 0, 3, 3)), (14, 28))\n"
                            "canvas.paste(tint(im, (1, 0, 1, 1)).crop((1, 1, 5, 5)).transpose(Image.ROTATE_180), (26, 30))\n"
                            "canvas.paste(tint(im, (1, 0, 1, 1)).resize((8, 12), Image.NEAREST), (38, 20))\n"));
}

TEST_F(OpenGlSpriteBuiltins, LayerGameBackgroundOfAFourFrameSpriteDrawsFrameZero) {
    loadGame(2);
    ASSERT_TRUE(gameData.layerMode);
    Instance self{100001, -1};
    // Frame 3 would show up if the background members took the instance's frame as draw_sprite
    // does for -1; the expected image has only frame 0.
    self.imageIndex = 3;
    EXPECT_TRUE(draw("draw_background", &self, {double(walk_), 4, 4}));
    EXPECT_TRUE(draw("draw_background_full", &self, {double(walk_), 20, 4, 1, 1, 0, 0xFFFFFF, 1}));
    EXPECT_TRUE(draw("draw_background_sized", &self, {double(walk_), 30, 4, 12, 8}));
    EXPECT_TRUE(draw("draw_background_region", &self, {double(walk_), 1, 1, 3, 2, 4, 20}));
    // "walk" is the only sprite in the game, so the next index names none. The failed call must
    // also leave the frame untouched, which the comparison below confirms.
    EXPECT_FALSE(draw("draw_background", &self, {double(walk_ + 1), 4, 4})) << "no sprite of that index";
    expectFrame(pillowSprites("canvas.paste(f[0], (4, 4))\n"
                              "canvas.paste(f[0], (20, 4))\n"
                              "canvas.paste(f[0].resize((12, 8), Image.NEAREST), (30, 4))\n"
                              "canvas.paste(f[0].crop((1, 1, 4, 3)), (4, 20))\n"));
}

TEST_F(OpenGlSpriteBuiltins, RepeatedTilesOverTheRoomWhateverTheView) {
    loadGame();
    Room room;
    // The room is much larger than the 48 x 36 target, so the area checked further down cannot be
    // mistaken for the size of the view.
    room.width = 300;
    room.height = 200;
    currentRoom = &room;
    // Tiles run in both directions from the offset (2, 3). The expected loops therefore start one
    // tile earlier, at (-4, -1), so that the cut-off tiles along the left and top edges are
    // compared as well.
    EXPECT_TRUE(draw("draw_sprite_repeated", nullptr, {double(walk_), 1, 2, 3}));
    expectFrame(pillowSprites("for y in range(3 - 4, 36, 4):\n"
                              "    for x in range(2 - 6, 48, 6):\n"
                              "        canvas.paste(f[1], (x, y))\n"));
    // The area handed on is the room's, not the view's, for every tiled member.
    setView2D(100, 50, kWidth, kHeight, 0);
    // As a vector sprite the tiled call ends in the recording drawer, which receives the area as
    // numbers that can be checked directly.
    getSprite(walk_)->kind = SpriteKind::Vector;
    // The argument lists live as long as the array below because it is initialised in place.
    // Copying a Case somewhere that outlives the array would leave its list dangling; the error
    // test stores vectors for its cases instead.
    struct Case {
        const char* name;
        std::initializer_list<double> args;
    };
    const Case cases[] = {
        {"draw_sprite_repeated", {double(walk_), 1, 2, 3}},
        {"draw_sprite_repeated_full", {double(walk_), 2, 2, 3, 1, 1, 0xFFFFFF, 1}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of 1 and the area belong to this call alone.
        vectorCall = KindCall{};
        EXPECT_TRUE(draw(c.name, nullptr, c.args)) << c.name;
        EXPECT_EQ(vectorCall.calls, 1) << c.name;
        EXPECT_EQ(vectorCall.left, 0) << c.name;
        EXPECT_EQ(vectorCall.top, 0) << c.name;
        EXPECT_EQ(vectorCall.width, 300) << c.name;
        EXPECT_EQ(vectorCall.height, 200) << c.name;
    }
    // In a layer game the background members tile the sprite over the room too.
    gameData.layerMode = true;
    vectorCall = KindCall{};
    EXPECT_TRUE(draw("draw_background_repeated", nullptr, {double(walk_), 0, 0}));
    EXPECT_EQ(vectorCall.frame, 0);
    EXPECT_EQ(vectorCall.width, 300);
    EXPECT_EQ(vectorCall.height, 200);
}

TEST_F(OpenGlSpriteBuiltins, MissingAssetsAndRefusedKindsRaiseTheirErrorsAndDrawNothing) {
    loadGame();
    const double walk = walk_, wall = wall_;
    struct Case {
        const char* name;
        std::vector<double> args;
        // Put onto "walk" before the call. Rows that name a missing asset or the wall do not
        // depend on it.
        SpriteKind kind;
        const char* message;  // "" for no error
    };
    // Three groups: missing assets, where the message carries the index as given, negative ones
    // included; partial-frame members, which refuse vector and skeletal sprites and name
    // themselves in the message; and calls that must succeed.
    const std::vector<Case> cases = {
        {"draw_sprite", {99, 0, 5, 5}, SpriteKind::Bitmap, "sprite 99 does not exist"},
        {"draw_sprite_full", {-1, 0, 5, 5, 1, 1, 0, 0xFFFFFF, 1}, SpriteKind::Bitmap, "sprite -1 does not exist"},
        {"draw_sprite_on_corners", {99, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1}, SpriteKind::Bitmap, "sprite 99 does not exist"},
        {"draw_background", {99, 5, 5}, SpriteKind::Bitmap, "background 99 does not exist"},
        {"draw_background_region_transformed", {-3, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, SpriteKind::Bitmap,
         "background -3 does not exist"},
        {"draw_sprite_region", {walk, 0, 0, 0, 2, 2, 5, 5},
         SpriteKind::Vector, "draw_sprite_region cannot draw vector sprite"},
        {"draw_sprite_region", {walk, 0, 0, 0, 2, 2, 5, 5}, SpriteKind::Skeleton,
         "draw_sprite_region cannot draw skeletal sprite"},
        {"draw_sprite_region_full", {walk, 0, 0, 0, 2, 2, 5, 5, 1, 1, 0xFFFFFF, 1}, SpriteKind::Vector,
         "draw_sprite_region_full cannot draw vector sprite"},
        {"draw_sprite_region_transformed", {walk, 0, 0, 0, 2, 2, 5, 5, 1, 1, 0, 0, 0, 0, 0, 1}, SpriteKind::Skeleton,
         "draw_sprite_region_transformed cannot draw skeletal sprite"},
        {"draw_sprite_on_corners", {walk, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1}, SpriteKind::Vector,
         "draw_sprite_on_corners cannot draw vector sprite"},
        {"draw_sprite_on_corners", {walk, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1}, SpriteKind::Skeleton,
         "draw_sprite_on_corners cannot draw skeletal sprite"},
        // The whole-frame members pass every kind on to its drawer.
        {"draw_sprite", {walk, 2, 5, 5}, SpriteKind::Vector, ""},
        {"draw_sprite", {walk, 3, 5, 5}, SpriteKind::Skeleton, ""},
        {"draw_sprite_full", {walk, 2, 5, 5, 1, 1, 0, 0xFFFFFF, 1}, SpriteKind::Vector, ""},
        {"draw_sprite_sized", {walk, 2, 5, 5, 4, 4}, SpriteKind::Vector, ""},
        {"draw_background_sized", {wall, 5, 5, 4, 4}, SpriteKind::Bitmap, ""},
    };
    for (const Case& c : cases) {
        // Set on every pass, so no row inherits the kind left by the one before it.
        getSprite(walk_)->kind = c.kind;
        vectorCall = KindCall{};
        skeletonCall = KindCall{};
        // The lookup and call are written out here instead of using `draw`, because the result
        // value is checked too and `draw` releases it.
        int32_t index = -1;
        for (int32_t k = 0; k < builtinRegistry.count; ++k)
            if (std::strcmp(builtinRegistry.entries[k].name, c.name) == 0) index = k;
        ASSERT_GE(index, 0) << c.name;
        std::vector<Value> args;
        for (double d : c.args) args.push_back(Value::makeReal(d));
        errorSeenFlag = 0;
        Value result = call(index, nullptr, args);
        // Taken after every call, even a failing one, so vertices of one case cannot be counted
        // for the next.
        const std::vector<TexturedVertex> drawn = takeVertices();
        if (*c.message) {
            EXPECT_NE(errorSeenFlag, 0) << c.name;
            EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos)
                << c.name << ": " << ErrorCapture::lastReport();
            EXPECT_TRUE(drawn.empty()) << c.name;
            // A refused call must reach neither drawer, just as it must leave no vertices in the
            // batch.
            EXPECT_EQ(vectorCall.calls + skeletonCall.calls, 0) << c.name;
        } else {
            EXPECT_EQ(errorSeenFlag, 0) << c.name << ": " << ErrorCapture::lastReport();
            // Vector and skeletal sprites go to the recording drawers, which emit no vertices, so
            // success shows in their call counts; only bitmap draws are judged by the batch.
            if (c.kind == SpriteKind::Vector) {
                EXPECT_EQ(vectorCall.calls, 1) << c.name;
            } else if (c.kind == SpriteKind::Skeleton) {
                EXPECT_EQ(skeletonCall.calls, 1) << c.name;
                // The single successful skeleton row asks for frame 3; another such row with a
                // different frame would need this number moved into the table.
                EXPECT_EQ(skeletonCall.frame, 3) << c.name;
            } else {
                EXPECT_FALSE(drawn.empty()) << c.name;
            }
        }
        // Undefined and a real 0 both pass; only a non-zero real counts as a result that was set.
        EXPECT_FALSE(result.is(ValueKind::Real) && result.real != 0) << c.name << " sets no result";
        result.release();
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << "every error is non-fatal";
}

TEST_F(OpenGlSpriteBuiltins, CornerIdsAndCornerColoursReachTheVertices) {
    loadGame();
    const double walk = walk_;
    EXPECT_TRUE(draw("draw_set_corner_ids", nullptr, {1}));
    EXPECT_TRUE(encodeCornerIds);
    EXPECT_TRUE(draw("draw_sprite", nullptr, {walk, 0, 4, 4}));
    std::vector<TexturedVertex> v = takeVertices();
    // One quad is two triangles, so two of its four corners occur twice. The lookups below return
    // the first vertex at a position.
    ASSERT_EQ(v.size(), 6u);
    // Top-left red 0 blue 0, top-right blue 1, bottom-right red 1, bottom-left both,
    // in the lowest bits of red (bit 16) and blue (bit 0).
    auto corner = [&](float x, float y) {
        for (const TexturedVertex& t : v)
            if (t.x == x && t.y == y) return int((t.colour >> 16) & 1) << 1 | int(t.colour & 1);
        ADD_FAILURE() << "no vertex at " << x << ", " << y;
        return -1;
    };
    EXPECT_EQ(corner(4, 4), 0);
    EXPECT_EQ(corner(10, 4), 1);
    EXPECT_EQ(corner(10, 8), 2);
    EXPECT_EQ(corner(4, 8), 3);
    // Has to be off before the colour check, since the ids occupy the lowest bits of red and blue
    // and would alter the exact values compared there.
    EXPECT_TRUE(draw("draw_set_corner_ids", nullptr, {0}));
    EXPECT_FALSE(encodeCornerIds);

    // Four corner colours in order top-left, top-right, bottom-right, bottom-left.
    EXPECT_TRUE(draw("draw_sprite_region_transformed", nullptr,
                     {walk, 0, 0, 0, 6, 4, 10, 10, 1, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 1}));
    v = takeVertices();
    ASSERT_EQ(v.size(), 6u);
    // Exact float comparison works because the region is drawn unscaled and unturned at whole
    // coordinates: 10 + 6 = 16 and 10 + 4 = 14.
    auto colourAt = [&](float x, float y) -> uint32_t {
        for (const TexturedVertex& t : v)
            if (t.x == x && t.y == y) return t.colour;
        ADD_FAILURE() << "no vertex at " << x << ", " << y;
        return 0;
    };
    EXPECT_EQ(colourAt(10, 10), 0xFFFF0000u);
    EXPECT_EQ(colourAt(16, 10), 0xFF00FF00u);
    EXPECT_EQ(colourAt(16, 14), 0xFF0000FFu);
    EXPECT_EQ(colourAt(10, 14), 0xFF808080u);
}

TEST_F(OpenGlSpriteBuiltins, ALayerScriptWithoutAnInstanceDrawsFrameZeroAndNoOwnSprite) {
    loadGame();
    // A layer script's self in object-model mode: the game's global object.
    ScriptObject* global = GlobalObject;
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(global->isInstance, 0);
    // Frame -1 asks for self's frame; a self that is no instance has none to give, and frame 0 is
    // drawn instead.
    EXPECT_TRUE(draw("draw_sprite", global, {double(walk_), -1, 4, 4}));
    EXPECT_TRUE(draw("draw_sprite_region", global, {double(walk_), -1, 0, 0, 6, 4, 20, 4}));
    // Both calls must succeed without drawing: the expected frame holds only the two sprites
    // above.
    EXPECT_TRUE(draw("draw_own_sprite", global, {}));
    EXPECT_TRUE(draw("draw_own_sprite", nullptr, {}));
    expectFrame(pillowSprites("canvas.paste(f[0], (4, 4))\n"
                              "canvas.paste(f[0], (20, 4))\n"));
}

// A plain TEST without the fixture: it only reads and writes settings, so it opens no window and
// loads no game.
TEST(DrawVectorSettings, TheAntiAliasWidthIsClampedToZeroToOne) {
    BuiltGameScope scope;
    scope.begin();
    registerDrawBuiltins();
    // The settings are global, so the whole state is copied and put back at the end.
    const GraphicsState saved = graphicsState;
    // Calls the registry function directly, which takes a contiguous array of values instead of
    // the pointers used by the interpreter's entry. The result starts at -7, so a getter that
    // stores nothing returns a number no row expects; a result that is not real gives -99.
    auto call = [](const char* name, std::initializer_list<double> arguments) {
        int32_t index = -1;
        for (int32_t k = 0; k < builtinRegistry.count; ++k)
            if (std::strcmp(builtinRegistry.entries[k].name, name) == 0) index = k;
        EXPECT_GE(index, 0) << name;
        std::vector<Value> args;
        for (double d : arguments) args.push_back(Value::makeReal(d));
        Value result = Value::makeReal(-7);
        builtinRegistry.entries[index].function(&result, nullptr, nullptr, int32_t(args.size()), args.data());
        return result.is(ValueKind::Real) ? result.real : -99.0;
    };
    // Besides both ends and values outside them, NaN has to become 0, and 1e300, which lies beyond
    // the range of a float, has to become 1.
    const struct {
        double given, stored;
    } widths[] = {{2.5, 1}, {-0.1, 0}, {0.25, 0.25}, {1, 1}, {0, 0}, {std::nan(""), 0}, {1e300, 1}};
    for (const auto& w : widths) {
        call("draw_vector_set_antialias_width", {w.given});
        EXPECT_EQ(graphicsState.vectorAntiAliasWidth, float(w.stored)) << w.given;
        // The getter's double is compared exactly, which holds because 0, 0.25 and 1 are the same
        // in float and double. A row such as 0.1 would fail here after its trip through the float
        // field.
        EXPECT_EQ(call("draw_vector_get_antialias_width", {}), w.stored) << w.given;
    }
    call("draw_vector_set_antialias", {1});
    EXPECT_TRUE(graphicsState.vectorAntiAlias);
    call("draw_vector_set_antialias", {0});
    EXPECT_FALSE(graphicsState.vectorAntiAlias);
    graphicsState = saved;
    scope.end();
}

// A data-file sprite's frames lie trimmed on a texture page: duplicating it reads
// them back to the full frame, the trimmed-off area transparent black; a copy
// that shares the page entries outlives the source's deletion.
TEST_F(OpenGlSpriteBuiltins, DuplicatingADataFileSpriteReadsItsFramesBackWhole) {
    // Loads a game of its own instead of calling loadGame, because the frames there are opaque to
    // the edge and leave nothing to trim.
    constexpr int32_t w = 8, h = 6;
    // Frame f: an opaque 3 x 2 block at (1 + f, 2 + f); the rest transparent grey.
    auto framePixels = [&](int32_t f) {
        std::vector<uint8_t> rgba;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // In the 8 x 6 frame the block covers x 1 to 3 and y 2 to 3 for frame 0, and x 2
                // to 4 and y 3 to 4 for frame 1. The differing offsets catch a frame that is read
                // back at the wrong place or at the other frame's.
                const bool inside = x >= 1 + f && x < 4 + f && y >= 2 + f && y < 4 + f;
                rgba.insert(rgba.end(), {uint8_t(inside ? 30 * x : 90), uint8_t(inside ? 40 * y : 90),
                                         uint8_t(inside ? 200 - 50 * f : 90), uint8_t(inside ? 255 : 0)});
            }
        return rgba;
    };
    GameDescription game;
    game.writeDebugFile = false;
    SpriteDeclaration block;
    block.name = "block";
    for (int32_t f = 0; f < 2; ++f) block.images.push_back({"", w, h, framePixels(f)});
    game.sprites.push_back(block);
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "blocks.data")) << scope.loadError;
    const int32_t source = findSpriteByName("block");
    ASSERT_GE(source, 0);
    // The starting condition of the test: the source draws from page entries it does not own. The
    // same field is checked on the duplicate, where it must be true.
    ASSERT_NE(getSprite(source)->pageEntries, nullptr);
    ASSERT_FALSE(getSprite(source)->ownsPageEntries);

    const int32_t copy = duplicateSprite(source);
    ASSERT_GE(copy, 0);
    const Sprite& c = *getSprite(copy);
    ASSERT_EQ(c.frameCount, 2);
    ASSERT_EQ(c.frameImageCount, 2);
    for (int32_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        ASSERT_NE(c.frameImages[f], nullptr);
        ASSERT_EQ(c.frameImages[f]->width(), w);
        ASSERT_EQ(c.frameImages[f]->height(), h);
        const std::vector<uint8_t> rgba = framePixels(f);
        for (int32_t i = 0; i < w * h; ++i) {
            const uint8_t* p = &rgba[size_t(i) * 4];
            // Builds the expected pixel with alpha in the top byte, then red, green and blue.
            // Pixel (1, 2) of frame 0 is 30, 80, 200, 255 and gives 0xFF1E50C8. Transparent pixels
            // must be 0 in every channel, so the grey 90 of the input must not come through.
            const uint32_t want = p[3] ? uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : 0;
            ASSERT_EQ(c.frameImages[f]->pixels()[i], want) << "pixel " << i % w << ", " << i / w;
        }
    }
    // The duplicate has textures and page entries of its own.
    EXPECT_TRUE(c.ownsPageEntries);
    EXPECT_GE(c.frameTextureHandle(1), 0);

    // A copy sharing the data file's entries keeps them after the source goes.
    const int32_t shared = addEmptySprite();
    ASSERT_TRUE(assignSprite(shared, source));
    ASSERT_NE(getSprite(shared)->pageEntries, nullptr);
    // The copy has a pointer array of its own, but the entries those pointers lead to are shared,
    // as the comparison of the first entry after the deletion shows.
    ASSERT_NE(getSprite(shared)->pageEntries, getSprite(source)->pageEntries);
    TexturePageEntry* first = getSprite(shared)->pageEntries[0];
    const int32_t handle = getSprite(shared)->frameTextureHandle(0);
    // Deleting the source must leave the shared entry, its texture handle and the earlier
    // duplicate's images usable, and the next three checks look at each of these.
    ASSERT_TRUE(deleteSprite(source));
    EXPECT_EQ(getSprite(shared)->pageEntries[0], first);
    EXPECT_EQ(getSprite(shared)->frameTextureHandle(0), handle);
    EXPECT_EQ(getSprite(copy)->frameImages[0]->width(), w);
}

}  // namespace
