// Whole frames of builder-made rooms drawn on a real OpenGL context (Mesa on
// the offscreen driver) and read back, against Pillow composing the same
// images: views side by side, one turned by a quarter, one scaled, one into
// a surface; and a sprite instance shown by a room without and with layers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw3d/camera_device_hooks.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/images/dib_image.h"
#include "graphics/scene/layer_element_drawing.h"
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
#include "world/builtins/instance_variables.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

// The window is three 32-pixel squares wide, so three views of the 32x32 room fit side by side.
// Each expected image is composed at the same size as what is read back, because expectPixels
// compares the two byte by byte.
constexpr int kWidth = 96, kHeight = 32;
constexpr int kRoomSize = 32;
constexpr int kSpriteWidth = 6, kSpriteHeight = 4;

// Every pixel of the room image distinct enough to show a turn or a shift.
std::vector<uint8_t> roomRgba() {
    // Rows run from the top, four bytes per pixel. Red grows with x and green with y, both at most
    // 31 * 8 = 248, so neither wraps in a byte. Blue flips between 30 and 230 in 4-pixel squares:
    // pixel (5, 2) gives 40, 16 and, since 1 + 0 is odd, 230.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kRoomSize; ++y)
        for (int x = 0; x < kRoomSize; ++x)
            rgba.insert(rgba.end(), {uint8_t(x * 8), uint8_t(y * 8), uint8_t(((x / 4 + y / 4) % 2) * 200 + 30), 255});
    return rgba;
}

// Same layout as roomRgba. Red runs from 40 to 240 and green from 220 down to 70, so every pixel
// differs and a mirrored or shifted sprite shows up in the comparison.
std::vector<uint8_t> spriteRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSpriteHeight; ++y)
        for (int x = 0; x < kSpriteWidth; ++x) rgba.insert(rgba.end(), {uint8_t(40 + x * 40), uint8_t(220 - y * 50), 90, 255});
    return rgba;
}

// A GUI event's drawing: the sprite at a GUI position.
void builtinDrawGui(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Needs a loaded game that has a sprite at index 0. The position is in GUI units, so where it
    // lands in the window depends on guiDisplaySettings.
    drawSpriteTransformed(*getSprite(0), 0, 20, 5, 1, 1, 0, 0xFFFFFF, 1);
    *result = Value::makeReal(0);
}
void registerTestBuiltins() { registerBuiltin("test_draw_gui", builtinDrawGui, 0, 0); }

// One window and device serve the whole suite, while game, hooks and drawing state are rebuilt
// around each test. A test describes a game, hands it to play, then compares drawnFrame with a
// Pillow image through expectPixels.
class RoomDrawingPixels : public testing::Test {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "room drawing test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin(registerTestBuiltins);
        consoleEchoOff = true;
        initBuiltinVariables();
        initGameGlobals();
        // The reset comes before the install calls, since doing it after them would wipe any entry
        // they put there.
        gameRunHooks = GameRunHooks{};
        installSceneHooks();
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installBackgroundGraphicsHooks();
        installSurfaceHooks();
        installCameraDeviceHooks();
        applicationSurface = ApplicationSurfaceState{};
        // The scaled images are expected as plain pixel repeats (Image.NEAREST), so blended texels
        // would fail the exact comparison.
        setTextureInterpolation(false);
        setTransform(int32_t(TransformKind::World), identityMatrix4());
    }
    void TearDown() override {
        // Batched vertices go out first, while the textures and render targets they were queued
        // for still exist.
        flushBatch();
        popAllRenderTargets();
        surfaceViewStack.depth = 0;
        scope.endRunningGame();
        // Surface textures are released while the map that lists the surfaces is still there;
        // destroying the map comes after.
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
        currentView2D = View2D{};  // later suites in the same process start from no view
    }

    // Overwrites the window size and room order of the description it is given, so the game
    // matches the test window and starts in the first room pushed. It then builds the data file in
    // memory, loads it and enters that room. Changes to live state, such as a view's angle, belong
    // after this call.
    void play(GameDescription& game) {
        game.writeDebugFile = false;
        game.general.windowWidth = kWidth;
        game.general.windowHeight = kHeight;
        game.general.roomOrder = {0};
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "rooms.data")) << scope.loadError;
        beginRunning();
        ASSERT_NE(currentRoom, nullptr);
    }

    // One whole frame, read back from the window.
    static std::vector<uint8_t> drawnFrame() {
        beginRenderFrame();
        // Opaque black, so parts of the window that nothing draws on do not keep pixels of an
        // earlier frame.
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        drawFrame();
        // Drawing is batched, so the last vertices must be sent before the read back or their
        // pixels would be missing from it.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        // Read before presenting, as the contents of a back buffer are not dependable once it has
        // been shown.
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        endRenderFrame();
        presentRenderFrame();
        return pixels;
    }
    static void expectPixels(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width) {
        // An empty expected image means that Pillow gave no result, hence the message. The check
        // also keeps the loop below from reading past the end of want.
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        // Bytes are in blue, green, red, alpha order, and alpha is not compared. The loop stops
        // after five wrong pixels to keep the log short. With a width of 96, i = 400 is pixel 100,
        // reported as (4, 1).
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            for (int k = 0; k < 3; ++k)
                if (got[i + k] != want[i + k]) {
                    ++wrong;
                    ADD_FAILURE() << "pixel (" << (i / 4) % width << ", " << (i / 4) / width << ") drawn "
                                  << int(got[i + 2]) << "," << int(got[i + 1]) << "," << int(got[i]) << " expected "
                                  << int(want[i + 2]) << "," << int(want[i + 1]) << "," << int(want[i]);
                    // One report per pixel, however many of its channels differ.
                    break;
                }
    }

    static void* window;
    BuiltGameScope scope;
};
void* RoomDrawingPixels::window = nullptr;

// The first four numbers are the area of the room shown, the last four the place in the window it
// fills; different sizes scale the picture.
RoomViewDeclaration viewOf(int x, int y, int w, int h, int portX, int portY, int portW, int portH) {
    RoomViewDeclaration v;
    v.visible = true;
    v.viewX = x, v.viewY = y, v.viewWidth = w, v.viewHeight = h;
    v.portX = portX, v.portY = portY, v.portWidth = portW, v.portHeight = portH;
    return v;
}

}  // namespace

TEST_F(RoomDrawingPixels, ViewsSideBySideTurnedScaledAndIntoASurface) {
    GameDescription game;
    game.general.modeField = 0;
    BackgroundDeclaration image;
    image.name = "room";
    image.image = {"", kRoomSize, kRoomSize, roomRgba()};
    game.backgrounds.push_back(image);
    RoomDeclaration room;
    room.name = "views";
    room.width = room.height = kRoomSize;
    room.colour = 0;
    room.flags = 1;  // views on
    RoomBackgroundDeclaration slot;
    slot.visible = true;
    slot.index = 0;
    // The image is as large as the room, so a single untiled copy covers it exactly.
    slot.tileX = slot.tileY = false;
    room.backgrounds.push_back(slot);
    room.views.push_back(viewOf(0, 0, 32, 32, 0, 0, 32, 32));   // as it is
    room.views.push_back(viewOf(0, 0, 32, 32, 32, 0, 32, 32));  // turned by 90 degrees below
    room.views.push_back(viewOf(8, 8, 16, 16, 64, 0, 32, 32));  // the middle at twice the size
    // Its port lies over the first view's corner with the same pixels, so the window alone cannot
    // tell where it was drawn; the surface read back further down does.
    room.views.push_back(viewOf(0, 0, 16, 16, 0, 0, 16, 16));   // into a surface below
    game.rooms.push_back(room);
    play(game);
    // Views keep the order they were pushed in, so index 1 is the one at x = 32 and index 3 the
    // one meant for the surface.
    currentRoom->views[1].angle = 90;
    // As large as the fourth view and its port, so room pixels land in it one to one.
    const int32_t surface = createSurface(16, 16, -1);
    ASSERT_GE(surface, 0);
    currentRoom->views[3].extraId = surface;

    // A view turned by 90 degrees shows the room turned counter-clockwise,
    // as the host's mapping of a port point into a turned view assumes.
    const std::vector<uint8_t> want =
        pillowFrame("views", roomRgba(), kRoomSize, kRoomSize, "RGBA", kWidth, kHeight,
                    "canvas.paste(im, (0, 0))\n"
                    "canvas.paste(im.rotate(90), (32, 0))\n"
                    "canvas.paste(im.crop((8, 8, 24, 24)).resize((32, 32), Image.NEAREST), (64, 0))\n");
    // This draws the frame that also fills the surface, so it has to run before the surface is
    // read.
    expectPixels(drawnFrame(), want, kWidth);

    // The surface holds the top-left quarter of the room, and only that view.
    std::unique_ptr<DibImage> dib = readSurfaceRegionAsDib(surface, 0, 0, 16, 16);
    ASSERT_NE(dib, nullptr);
    int rowSize = 0;
    const uint8_t* rows = dib->lockRows(0, nullptr, &rowSize);
    ASSERT_NE(rows, nullptr);
    // 16 pixels of 4 bytes with no padding, which lets the rows be copied as one block of 1024
    // bytes.
    ASSERT_EQ(rowSize, 64);
    const std::vector<uint8_t> got(rows, rows + 16 * 64);
    expectPixels(got, pillowFrame("surface", roomRgba(), kRoomSize, kRoomSize, "RGBA", 16, 16,
                                  "canvas.paste(im.crop((0, 0, 16, 16)), (0, 0))\n"),
                 16);
    // After the frame no surface may be left on the stack, or later drawing would still go to it.
    EXPECT_EQ(surfaceViewStack.depth, 0);
}

TEST_F(RoomDrawingPixels, ASpriteInstanceShowsInRoomsWithoutAndWithLayers) {
    // The expected picture is the same for both modes; only the way the instance reaches the
    // screen differs.
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode ? "layers" : "no layers");
        GameDescription game;
        game.general.modeField = mode;
        SpriteDeclaration sprite;
        sprite.name = "ship";
        sprite.images.push_back({"", kSpriteWidth, kSpriteHeight, spriteRgba()});
        game.sprites.push_back(sprite);
        ObjectDeclaration object;
        object.name = "ship";
        object.sprite = 0;
        game.objects.push_back(object);
        RoomDeclaration room;
        room.name = "r";
        room.width = kWidth;
        room.height = kHeight;
        // Red is the lowest byte: 0x302010 is red 16, green 32, blue 48, the fill colour in the
        // expected image.
        room.colour = 0x302010;
        RoomInstanceDeclaration instance;
        instance.x = 20, instance.y = 9, instance.object = 0, instance.id = 100001;
        room.instances.push_back(instance);
        if (mode) {
            room.format = 2;
            LayerDeclaration layer;
            layer.name = "things";
            layer.id = 1;
            layer.type = 2;
            // Refers to the instance by the id given above, so the two numbers must stay equal.
            layer.instances = {100001};
            room.layers.layers.push_back(layer);
        }
        game.rooms.push_back(room);
        play(game);
        // Makes sure that the mode took effect; otherwise both passes could go through the same
        // drawing path and still match.
        ASSERT_EQ(gameData.layerMode, mode != 0);
        const std::vector<uint8_t> want =
            pillowFrame("instance", spriteRgba(), kSpriteWidth, kSpriteHeight, "RGBA", kWidth, kHeight,
                        "canvas.paste((16, 32, 48, 255), (0, 0, 96, 32))\ncanvas.paste(im, (20, 9))\n");
        expectPixels(drawnFrame(), want, kWidth);
        // Gives the next mode a fresh game on the same window. After the last pass the fixture is
        // left set up, ready for the TearDown that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

TEST_F(RoomDrawingPixels, TheGuiPassAndTheCursorDrawOverTheCopiedRoom) {
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText("general\n    version 15\n    name \"gui\"\n    mode 0\nend\n"
                              "code c_gui\n    call.i test_draw_gui(0)\n    popz.v\n    exit.i\nend\n"
                              "object painter\n    event 8 64 c_gui\nend\n"
                              "room r\n    size 96 32\n    colour 0x302010\n"
                              "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n",
                              game, error))
        << error;
    // The text declares no sprites, so this one gets index 0, the index used by both test_draw_gui
    // and the cursor below.
    SpriteDeclaration sprite;
    sprite.name = "ship";
    sprite.images.push_back({"", kSpriteWidth, kSpriteHeight, spriteRgba()});
    game.sprites.push_back(sprite);
    play(game);
    gameGlobals.cursorSprite = 0;
    // Stands in for a real mouse at window pixel (70, 20). TearDown puts the default hooks back.
    roomDrawingHooks.mouseWindowX = [] { return 70; };
    roomDrawingHooks.mouseWindowY = [] { return 20; };
    // A GUI of half the window's size: GUI coordinates count twice.
    guiDisplaySettings.width = kWidth / 2;
    guiDisplaySettings.height = kHeight / 2;
    const std::vector<uint8_t> want =
        pillowFrame("gui", spriteRgba(), kSpriteWidth, kSpriteHeight, "RGBA", kWidth, kHeight,
                    "canvas.paste((16, 32, 48, 255), (0, 0, 96, 32))\n"
                    "big = im.resize((12, 8), Image.NEAREST)\n"
                    "canvas.paste(big, (40, 10))\n"
                    "canvas.paste(im, (70, 20))\n");
    expectPixels(drawnFrame(), want, kWidth);
    // TearDown does not reset these settings, so the test does. A mismatch above does not skip
    // this line, as expectPixels returns normally after reporting.
    guiDisplaySettings = GuiDisplaySettings{};
}
