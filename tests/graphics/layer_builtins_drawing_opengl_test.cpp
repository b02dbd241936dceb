// Elements made by the layer built-ins, drawn by the room drawing on a real
// OpenGL context and read back: a background tiled both ways, a scaled and
// turned sprite on a nearer layer, and the forced draw depth over both,
// against Pillow composing the same picture from the sprite's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/camera_device_hooks.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"
#include "world/builtins/instance_variables.h"
#include "world/builtins/layer_builtins.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

constexpr int kWidth = 96, kHeight = 32;
constexpr int kSpriteWidth = 6, kSpriteHeight = 4;

std::vector<uint8_t> spriteRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSpriteHeight; ++y)
        for (int x = 0; x < kSpriteWidth; ++x)
            rgba.insert(rgba.end(), {uint8_t(30 + x * 40), uint8_t(230 - y * 60), uint8_t(60 + (x + y) % 2 * 120), 255});
    return rgba;
}

// A tile set of 2 x 2 cells of 8 x 8 tiles with a 1-pixel border; every
// interior pixel distinct, borders magenta.
constexpr int kTile = 8, kSetSize = 20;
std::vector<uint8_t> tilesetRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSetSize; ++y)
        for (int x = 0; x < kSetSize; ++x) {
            const int cx = x % 10, cy = y % 10;
            if (cx == 0 || cy == 0 || cx == 9 || cy == 9)
                rgba.insert(rgba.end(), {255, 0, 255, 255});
            else
                rgba.insert(rgba.end(), {uint8_t(10 + x * 12), uint8_t(10 + y * 12), uint8_t((x * 7 + y * 13) % 200 + 40), 255});
        }
    return rgba;
}

class LayerBuiltinsDrawing : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "layer built-ins drawing test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin(registerLayerBuiltins);
        consoleEchoOff = true;
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        installSceneHooks();
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        installSurfaceHooks();
        installCameraDeviceHooks();
        applicationSurface = ApplicationSurfaceState{};
        setTextureInterpolation(false);
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        setDrawDepthOverride(false, 0);
    }
    void TearDown() override {
        setDrawDepthOverride(false, 0);
        flushBatch();
        popAllRenderTargets();
        surfaceViewStack.depth = 0;
        scope.endRunningGame();
        releaseAllSurfaceTextures();
        destroySurfaceMap();
        applicationSurface = ApplicationSurfaceState{};
        cameraManager.clear();
        defaultCameraId = -1;
        scope.end();
        destroyAllTextures();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        roomDrawingHooks = RoomDrawingHooks{};
        gameData.layerMode = false;
    }

    // A layer room with an empty far layer and an empty near one.
    void play() {
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = 2;
        game.general.windowWidth = kWidth;
        game.general.windowHeight = kHeight;
        game.general.roomOrder = {0};
        SpriteDeclaration sprite;
        sprite.name = "tile";
        sprite.images.push_back({"", kSpriteWidth, kSpriteHeight, spriteRgba()});
        game.sprites.push_back(sprite);
        BackgroundDeclaration set;
        set.name = "tiles";
        set.image = {"", kSetSize, kSetSize, tilesetRgba()};
        set.format = 2;
        set.tileWidth = set.tileHeight = kTile;
        set.borderX = set.borderY = 1;
        set.columns = 2;
        set.framesPerTile = 1;
        set.tileCount = 4;
        set.frames = {0, 1, 2, 3};
        game.backgrounds.push_back(set);
        RoomDeclaration room;
        room.name = "r";
        room.width = kWidth;
        room.height = kHeight;
        room.colour = 0x302010;
        room.format = 2;
        for (auto [name, id, depth] : {std::tuple{"far", 1, 200}, std::tuple{"near", 2, 100}}) {
            LayerDeclaration layer;
            layer.name = name;
            layer.id = id;
            layer.depth = depth;
            layer.type = 2;
            room.layers.layers.push_back(layer);
        }
        game.rooms.push_back(room);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "layers.data")) << scope.loadError;
        beginRunning();
        ASSERT_NE(currentRoom, nullptr);
    }

    static double call(const char* name, std::vector<Value> arguments) {
        FunctionId id = -1;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        std::vector<Value*> pointers;
        for (Value& v : arguments) pointers.push_back(&v);
        Value result = Value::makeReal(0);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(arguments.size()), id, pointers.data());
        for (Value& v : arguments) v.release();
        const double d = result.kind() == ValueKind::Real ? result.real : -999999;
        result.release();
        return d;
    }
    static Value n(double d) { return Value::makeReal(d); }
    static Value text(const char* s) {
        Value v;
        v.initString(s);
        return v;
    }

    static std::vector<uint8_t> drawnFrame() {
        beginRenderFrame();
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        drawFrame();
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        endRenderFrame();
        presentRenderFrame();
        return pixels;
    }
    // Mean absolute difference per colour channel, over the whole frame or a rectangle of it.
    static double meanDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int left = 0,
                                 int top = 0, int width = kWidth, int height = kHeight) {
        double sum = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                for (int k = 0; k < 3; ++k) {
                    const size_t i = (size_t(y) * kWidth + size_t(x)) * 4 + size_t(k);
                    sum += std::abs(int(got[i]) - int(want[i]));
                }
        return sum / double(width * height * 3);
    }

    static void* window;
    BuiltGameScope scope;
};
void* LayerBuiltinsDrawing::window = nullptr;

TEST_F(LayerBuiltinsDrawing, ATiledBackgroundAndATurnedScaledSpriteMadeByScript) {
    play();
    const double background = call("layer_background_create", {text("far"), n(0)});
    ASSERT_GT(background, 0);
    call("layer_background_set_htiled", {n(background), n(1)});
    call("layer_background_set_vtiled", {n(background), n(1)});
    const double sprite = call("layer_sprite_create", {text("near"), n(40), n(24), n(0)});
    ASSERT_GT(sprite, 0);
    call("layer_sprite_set_xscale", {n(sprite), n(3)});
    call("layer_sprite_set_yscale", {n(sprite), n(3)});
    call("layer_sprite_set_angle", {n(sprite), n(90)});

    // A quarter turn anticlockwise about the origin: the 18 x 12 scaled sprite
    // stands on the origin's row, 12 wide and 18 tall.
    const std::string steps =
        "for y in range(0, 32, 4):\n"
        "    for x in range(0, 96, 6):\n"
        "        canvas.paste(im, (x, y))\n"
        "turned = im.resize((18, 12), Image.NEAREST).transpose(Image.ROTATE_90)\n"
        "canvas.paste(turned, (40, 6))\n";
    const std::vector<uint8_t> want =
        pillowFrame("layer_builtins", spriteRgba(), kSpriteWidth, kSpriteHeight, "RGBA", kWidth, kHeight, steps);
    ASSERT_EQ(want.size(), size_t(kWidth) * kHeight * 4) << "python3 with Pillow is needed";
    const std::vector<uint8_t> plain = drawnFrame();
    EXPECT_LE(meanDifference(plain, want), 2);
    EXPECT_LE(meanDifference(plain, want, 40, 6, 12, 18), 2) << "the turned sprite's own rectangle";

    // Both layers forced to one depth: still drawn in list order, nothing lost.
    call("layer_force_draw_depth", {n(1), n(-50)});
    EXPECT_LE(meanDifference(drawnFrame(), want), 2);
    // The near layer moved behind the far one: the background covers the sprite.
    call("layer_force_draw_depth", {n(0), n(0)});
    call("layer_set_depth", {text("near"), n(300)});
    const std::vector<uint8_t> tiledOnly =
        pillowFrame("layer_builtins_hidden", spriteRgba(), kSpriteWidth, kSpriteHeight, "RGBA", kWidth, kHeight,
                    "for y in range(0, 32, 4):\n"
                    "    for x in range(0, 96, 6):\n"
                    "        canvas.paste(im, (x, y))\n");
    const std::vector<uint8_t> hidden = drawnFrame();
    EXPECT_LE(meanDifference(hidden, tiledOnly), 2);
    EXPECT_LE(meanDifference(hidden, tiledOnly, 40, 6, 12, 18), 2);
}

TEST_F(LayerBuiltinsDrawing, AScriptMadeTilemapWithTurnedTilesAndATileElement) {
    play();
    call("layer_set_x", {text("near"), n(3)});
    call("layer_set_y", {text("near"), n(2)});
    const double map = call("layer_tilemap_create", {text("near"), n(4), n(5), n(0), n(4), n(2)});
    ASSERT_GT(map, 0);
    // Tile data built by the tile-data rows: plain, mirrored, flipped, turned.
    const double mirrored = call("layer_tiledata_set_mirror", {n(2), n(1)});
    const double flipped = call("layer_tiledata_set_flip", {n(3), n(1)});
    const double turned = call("layer_tiledata_set_rotate", {n(1), n(1)});
    const double all = call("layer_tiledata_set_flip", {n(call("layer_tiledata_set_mirror", {n(turned), n(1)})), n(1)});
    const double cells[8] = {1, mirrored, flipped, turned, all, 0, 3, 2};
    for (int k = 0; k < 8; ++k) call("layer_tilemap_set", {n(map), n(cells[k]), n(k % 4), n(k / 4)});
    // A tile element: the sprite's right half, doubled.
    const double tile = call("layer_tile_create", {text("near"), n(60), n(10), n(0), n(3), n(0), n(3), n(4)});
    ASSERT_GT(tile, 0);
    call("layer_tile_set_xscale", {n(tile), n(2)});
    call("layer_tile_set_yscale", {n(tile), n(2)});

    const std::string steps =
        "sprite = Image.frombytes('RGBA', (6, 4), bytes.fromhex('" + [] {
            std::string hex;
            char b[3];
            for (uint8_t v : spriteRgba()) snprintf(b, sizeof b, "%02x", v), hex += b;
            return hex;
        }() + "'))\n"
        "def place(t, x, y, mirror=0, flip=0, rotate=0):\n"
        "    c, r = t % 2, t // 2\n"
        "    p = im.crop((1 + c * 10, 1 + r * 10, 9 + c * 10, 9 + r * 10))\n"
        "    if mirror: p = p.transpose(Image.Transpose.FLIP_LEFT_RIGHT)\n"
        "    if flip: p = p.transpose(Image.Transpose.FLIP_TOP_BOTTOM)\n"
        "    if rotate: p = p.transpose(Image.Transpose.ROTATE_270)\n"
        "    canvas.paste(p, (x, y))\n"
        "canvas.paste((16, 32, 48, 255), (0, 0, 96, 32))\n"
        "place(1, 7, 7)\nplace(2, 15, 7, mirror=1)\nplace(3, 23, 7, flip=1)\nplace(1, 31, 7, rotate=1)\n"
        "place(1, 7, 15, 1, 1, 1)\nplace(3, 23, 15)\nplace(2, 31, 15)\n"
        "canvas.paste(sprite.crop((3, 0, 6, 4)).resize((6, 8), Image.NEAREST), (63, 12))\n";
    const std::vector<uint8_t> want =
        pillowFrame("layer_tiles", tilesetRgba(), kSetSize, kSetSize, "RGBA", kWidth, kHeight, steps);
    ASSERT_EQ(want.size(), size_t(kWidth) * kHeight * 4) << "python3 with Pillow is needed";
    const std::vector<uint8_t> got = drawnFrame();
    EXPECT_LE(meanDifference(got, want), 2);
    EXPECT_LE(meanDifference(got, want, 7, 7, 32, 16), 2) << "the tilemap's own rectangle";
    EXPECT_LE(meanDifference(got, want, 63, 12, 6, 8), 2) << "the tile's own rectangle";
}

}  // namespace
