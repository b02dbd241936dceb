// Elements made by the layer built-ins, drawn by the room drawing on a real
// OpenGL context and read back: a background tiled both ways, a scaled and
// turned sprite on a nearer layer, the forced draw depth over both, script-made
// tilemaps under the global mask and a smaller tile set, and tiles drawn by a
// draw event, against Pillow composing the same picture from the source pixels.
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
#include "graphics/shaders/shader_table.h"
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
#include "vm/builtins/constants.h"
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
        setTileMask(0x7FFFFFFF);
    }
    void TearDown() override {
        setTileMask(0x7FFFFFFF);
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
        loaderHooks.loadShaderChunk = nullptr;
        loaderHooks.freeShaders = nullptr;
        assetNameLookups[AssetNameShader] = nullptr;
        renderDeviceHooks.uploadShaderTransforms = nullptr;
    }

    // A layer room with an empty far layer and an empty near one. Game text,
    // when given, adds code and objects; object 0 then stands on the near layer.
    // Shader text, when given, adds its shader blocks.
    void play(const std::string& text = "", const std::string& shaders = "") {
        GameDescription game;
        if (!text.empty()) {
            std::string error;
            ASSERT_TRUE(parseGameText(text, game, error)) << error;
        }
        if (!shaders.empty()) {
            GameDescription shaderGame;
            std::string error;
            ASSERT_TRUE(parseGameText(shaders, shaderGame, error)) << error;
            game.shaders = shaderGame.shaders;
        }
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
        // The same picture as a tile set of only its first two tiles.
        set.name = "two_tiles";
        set.tileCount = 2;
        set.frames = {0, 1};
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
            if (!text.empty() && id == 2) layer.instances = {100001};
            room.layers.layers.push_back(layer);
        }
        if (!text.empty()) room.instances.push_back({0, 0, 0, 100001, "-", 1, 1, 0xFFFFFFFF, 0});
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

// Pillow steps placing tile t of the tile set (the test image) at (x, y), with
// its mirror, flip and quarter turn applied in that order.
const char* kPlaceTile =
    "def place(t, x, y, mirror=0, flip=0, rotate=0):\n"
    "    c, r = t % 2, t // 2\n"
    "    p = im.crop((1 + c * 10, 1 + r * 10, 9 + c * 10, 9 + r * 10))\n"
    "    if mirror: p = p.transpose(Image.Transpose.FLIP_LEFT_RIGHT)\n"
    "    if flip: p = p.transpose(Image.Transpose.FLIP_TOP_BOTTOM)\n"
    "    if rotate: p = p.transpose(Image.Transpose.ROTATE_270)\n"
    "    canvas.paste(p, (x, y))\n"
    "canvas.paste((16, 32, 48, 255), (0, 0, 96, 32))\n";

// Pillow's picture of the steps, with the tile set as `im`.
std::vector<uint8_t> tilesetFrame(const char* name, const std::string& steps) {
    return pillowFrame(name, tilesetRgba(), kSetSize, kSetSize, "RGBA", kWidth, kHeight, steps);
}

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
        }() + "'))\n" + kPlaceTile +
        "place(1, 7, 7)\nplace(2, 15, 7, mirror=1)\nplace(3, 23, 7, flip=1)\nplace(1, 31, 7, rotate=1)\n"
        "place(1, 7, 15, 1, 1, 1)\nplace(3, 23, 15)\nplace(2, 31, 15)\n"
        "canvas.paste(sprite.crop((3, 0, 6, 4)).resize((6, 8), Image.NEAREST), (63, 12))\n";
    const std::vector<uint8_t> want =
        tilesetFrame("layer_tiles", steps);
    ASSERT_EQ(want.size(), size_t(kWidth) * kHeight * 4) << "python3 with Pillow is needed";
    const std::vector<uint8_t> got = drawnFrame();
    EXPECT_LE(meanDifference(got, want), 2);
    EXPECT_LE(meanDifference(got, want, 7, 7, 32, 16), 2) << "the tilemap's own rectangle";
    EXPECT_LE(meanDifference(got, want, 63, 12, 6, 8), 2) << "the tile's own rectangle";
}

// Assembler text calling a built-in with numeric arguments (argument 0 pushed
// last, so it is on top) and leaving its result on the stack.
std::string callText(const std::string& name, std::vector<std::string> arguments) {
    std::string text;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(arguments.size()) + ")\n";
}
std::string realText(double d) { return "    push.d " + std::to_string(d) + "\n    conv.d.v\n"; }
const char* kMapText = "    push.v global.map\n";

// An object whose create event makes a tilemap on the far layer at (2, 3) and
// whose draw event draws it a second time at (40, 4), one mirrored tile at
// (80, 20) and a tile past the tile count (nothing).
TEST_F(LayerBuiltinsDrawing, ADrawEventDrawsATilemapAndSingleTilesAtOnce) {
    std::string create = "code create\n" +
                         callText("layer_tilemap_create", {"    push.s \"far\"\n    conv.s.v\n", realText(2),
                                                           realText(3), realText(0), realText(3), realText(2)}) +
                         "    pop.v.v global.map\n";
    const std::string flipped = callText("layer_tiledata_set_flip", {realText(3), realText(1)});
    const std::string cells[6] = {realText(1), realText(2), flipped, realText(3), realText(0), realText(1)};
    for (int k = 0; k < 6; ++k)
        create += callText("layer_tilemap_set", {kMapText, cells[k], realText(k % 3), realText(k / 3)}) +
                  "    popz.v\n";
    create += "    exit.i\nend\n";
    const std::string mirrored = callText("layer_tiledata_set_mirror", {realText(2), realText(1)});
    const std::string draw =
        "code draw\n" + callText("layer_tilemap_draw", {kMapText, realText(40), realText(4)}) + "    popz.v\n" +
        callText("layer_tiledata_draw", {realText(0), mirrored, realText(0), realText(80), realText(20)}) +
        "    popz.v\n" +
        callText("layer_tiledata_draw", {realText(0), realText(4), realText(0), realText(60), realText(20)}) +
        "    popz.v\n    exit.i\nend\n";
    play("general\n    version 15\n    mode 2\nend\nglobals map\n" + create + draw +
         "object drawer\n    event 0 0 create\n    event 8 0 draw\nend\n");

    const std::string steps = std::string(kPlaceTile) +
                              "for (ox, oy) in ((2, 3), (40, 4)):\n"
                              "    place(1, ox, oy)\n    place(2, ox + 8, oy)\n    place(3, ox + 16, oy, flip=1)\n"
                              "    place(3, ox, oy + 8)\n    place(1, ox + 16, oy + 8)\n"
                              "place(2, 80, 20, mirror=1)\n";
    const std::vector<uint8_t> want =
        tilesetFrame("layer_draw_event", steps);
    ASSERT_EQ(want.size(), size_t(kWidth) * kHeight * 4) << "python3 with Pillow is needed";
    const std::vector<uint8_t> got = drawnFrame();
    EXPECT_LE(meanDifference(got, want), 2);
    EXPECT_LE(meanDifference(got, want, 2, 3, 24, 16), 2) << "the tilemap drawn by its layer";
    EXPECT_LE(meanDifference(got, want, 40, 4, 24, 16), 2) << "the tilemap drawn by the event";
    EXPECT_LE(meanDifference(got, want, 80, 20, 8, 8), 2) << "the mirrored tile drawn by the event";
    EXPECT_LE(meanDifference(got, want, 60, 20, 8, 8), 2) << "no tile past the tile count";
}

// The global mask in a drawn frame, then a tile set of two tiles put under
// cells holding indices up to 3: only indices below its count are drawn.
TEST_F(LayerBuiltinsDrawing, TheGlobalMaskAndASmallerTileSetLimitWhatIsDrawn) {
    play();
    const double map = call("layer_tilemap_create", {text("near"), n(8), n(8), n(0), n(4), n(2)});
    ASSERT_GT(map, 0);
    const double mirrored = call("layer_tiledata_set_mirror", {n(3), n(1)});
    const double cells[8] = {1, 2, 3, mirrored, 3, 2, 1, 0};
    for (int k = 0; k < 8; ++k) call("layer_tilemap_set", {n(map), n(cells[k]), n(k % 4), n(k / 4)});
    const std::string placeAll =
        "for k, (t, m) in enumerate(((1, 0), (2, 0), (3, 0), (3, 1), (3, 0), (2, 0), (1, 0), (0, 0))):\n"
        "    if t: place(t, 8 + k % 4 * 8, 8 + k // 4 * 8, mirror=m)\n";
    const std::vector<uint8_t> whole = tilesetFrame("layer_mask_all", std::string(kPlaceTile) + placeAll);
    ASSERT_EQ(whole.size(), size_t(kWidth) * kHeight * 4) << "python3 with Pillow is needed";
    EXPECT_LE(meanDifference(drawnFrame(), whole), 2);

    // Mask 1 keeps bit 0 of each cell: 1 and 3 draw tile 1, without the mirror; 2 draws nothing.
    call("layer_tiledata_set_global_mask", {n(1)});
    const std::vector<uint8_t> masked =
        tilesetFrame("layer_mask_one", std::string(kPlaceTile) +
                                           "for k, t in enumerate((1, 2, 3, 3, 3, 2, 1, 0)):\n"
                                           "    if t % 2: place(1, 8 + k % 4 * 8, 8 + k // 4 * 8)\n");
    EXPECT_LE(meanDifference(drawnFrame(), masked), 2);
    EXPECT_LE(meanDifference(drawnFrame(), masked, 8, 8, 32, 16), 2) << "the tilemap's own rectangle";
    call("layer_tiledata_set_global_mask", {n(2147483647)});
    EXPECT_LE(meanDifference(drawnFrame(), whole), 2) << "the default mask draws everything again";

    // The two-tile set under the same cells: indices 2 and 3 are skipped, the cells kept.
    call("layer_tilemap_set_tileset", {n(map), n(1)});
    const std::vector<uint8_t> fewer =
        tilesetFrame("layer_fewer_tiles", std::string(kPlaceTile) +
                                              "for k, t in enumerate((1, 2, 3, 3, 3, 2, 1, 0)):\n"
                                              "    if t == 1: place(1, 8 + k % 4 * 8, 8 + k // 4 * 8)\n");
    EXPECT_LE(meanDifference(drawnFrame(), fewer), 2);
    EXPECT_LE(meanDifference(drawnFrame(), fewer, 8, 8, 32, 16), 2) << "the tilemap's own rectangle";
    EXPECT_EQ(call("layer_tilemap_get", {n(map), n(2), n(0)}), 3) << "the cell itself is unchanged";
    call("layer_tilemap_set_tileset", {n(map), n(0)});
    EXPECT_LE(meanDifference(drawnFrame(), whole), 2) << "the full set draws them all again";
}

}  // namespace

// A layer with a shader draws through it: its sprite comes out in the shader's
// solid green; the nearer layer after it, without a shader, draws as usual.
TEST_F(LayerBuiltinsDrawing, ALayerWithAShaderDrawsThroughItAndTheNextLayerWithout) {
    installShaderTableHooks();
    play("",
         "shader green\n    vertex\nfloat4x4 pf_Matrices[5];\n"
         "float4 main(float4 pos : POSITION) : POSITION { return mul(pf_Matrices[4], pos); }\n    end_vertex\n"
         "    pixel\nfloat4 main() : COLOR0 { return float4(0, 1, 0, 1); }\n    end_pixel\nend\n");
    ASSERT_TRUE(shaderExists(0));
    ASSERT_TRUE(getShader(0)->errorText.empty()) << getShader(0)->errorText;
    ASSERT_GT(call("layer_sprite_create", {text("far"), n(10), n(8), n(0)}), 0);
    ASSERT_GT(call("layer_sprite_create", {text("near"), n(40), n(8), n(0)}), 0);
    call("layer_set_shader", {text("far"), n(0)});
    const std::vector<uint8_t> frame = drawnFrame();
    const std::vector<uint8_t> sprite = spriteRgba();
    for (int y = 0; y < kSpriteHeight; ++y)
        for (int x = 0; x < kSpriteWidth; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const uint8_t* shaded = &frame[(size_t(8 + y) * kWidth + size_t(10 + x)) * 4];
            EXPECT_EQ(shaded[0], 0);  // B, G, R
            EXPECT_EQ(shaded[1], 255);
            EXPECT_EQ(shaded[2], 0);
            const uint8_t* plain = &frame[(size_t(8 + y) * kWidth + size_t(40 + x)) * 4];
            const uint8_t* source = &sprite[(size_t(y) * kSpriteWidth + size_t(x)) * 4];
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(plain[2 - k], source[k], 2) << "channel " << k;
        }
    EXPECT_EQ(activeShader, nullptr);  // reset after its layer
}
