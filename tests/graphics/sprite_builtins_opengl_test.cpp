// The sprite built-ins as game text calls them: one script per built-in,
// assembled by the data-file builder and run in process on a real OpenGL
// context (Mesa on the offscreen driver). Screen and surface grabs against the
// pixels drawn, prefetch and flush over the texture table, the instances the
// setters mark, and the missing-sprite answers, kind errors and older
// argument layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_options.h"
#include "data/sprite_table.h"
#include "graphics/device/frame.h"
#include "graphics/images/pixel_image.h"
#include "graphics/images/sprite_making.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "host/startup.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/script_table.h"
#include "world/builtins/instance_variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

constexpr int kWidth = 48, kHeight = 36;
constexpr int kPicWidth = 6, kPicHeight = 4;

// The data file's sprite: opaque pixels, no two alike.
uint32_t picPixel(int x, int y) {  // 0xAARRGGBB
    return 0xFF000000u | uint32_t(40 + x * 35) << 16 | uint32_t(20 + y * 50) << 8 | uint32_t(200 - x * 10 - y * 5);
}
std::vector<uint8_t> picRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kPicHeight; ++y)
        for (int x = 0; x < kPicWidth; ++x) {
            const uint32_t p = picPixel(x, y);
            rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
        }
    return rgba;
}
std::vector<uint32_t> picPixels() {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kPicHeight; ++y)
        for (int x = 0; x < kPicWidth; ++x) pixels.push_back(picPixel(x, y));
    return pixels;
}

// The built-ins the scripts call, each with the argument counts called with.
const std::vector<std::pair<std::string, std::vector<int>>> kCalled = {
    {"draw_sprite", {4}},
    {"sprite_create_from_screen", {8, 10, 5}},
    {"sprite_add_from_screen", {7}},
    {"sprite_create_from_surface", {9, 11}},
    {"sprite_add_from_surface", {8}},
    {"sprite_prefetch", {1}},
    {"sprite_flush", {1}},
    {"sprite_prefetch_multi", {1}},
    {"sprite_flush_multi", {1}},
    {"sprite_set_offset", {3}},
    {"sprite_set_bbox_mode", {2}},
    {"sprite_set_bbox", {5}},
    {"sprite_set_precise", {2}},
    {"sprite_collision_mask", {9}},
    {"sprite_set_alpha_from_sprite", {2}},
    {"sprite_add", {6, 8, 7}},
    {"sprite_replace", {7, 9, 8}},
    {"sprite_save_strip", {2}},
    {"sprite_save", {3}},
    {"sprite_delete", {1}},
    {"sprite_duplicate", {1}},
    {"sprite_assign", {2}},
    {"sprite_merge", {2}},
    {"sprite_get_name", {1}},
    {"sprite_exists", {1}},
    {"sprite_get_number", {1}},
    {"sprite_get_width", {1}},
    {"sprite_get_height", {1}},
    {"sprite_get_transparent", {1}},
    {"sprite_get_smooth", {1}},
    {"sprite_get_preload", {1}},
    {"sprite_get_xoffset", {1}},
    {"sprite_get_yoffset", {1}},
    {"sprite_get_bbox_mode", {1}},
    {"sprite_get_bbox_left", {1}},
    {"sprite_get_bbox_right", {1}},
    {"sprite_get_bbox_top", {1}},
    {"sprite_get_bbox_bottom", {1}},
    {"sprite_get_precise", {1}},
};

std::string scriptName(const std::string& builtin, int count) { return builtin + "_" + std::to_string(count); }

// Script builtin_N passes its N arguments on to the built-in and returns its result.
std::string callerScripts() {
    std::string text = "builtin argument\n";
    for (const auto& [builtin, counts] : kCalled)
        for (int n : counts) {
            const std::string name = scriptName(builtin, n);
            text += "code " + name + "\n";
            for (int k = n - 1; k >= 0; --k)
                text += "    pushi.e " + std::to_string(k) + "\n    push.v builtin.argument[]\n";
            text += "    call.i " + builtin + "(" + std::to_string(n) + ")\n    ret.v\nend\nscript " + name + " " + name +
                    "\n";
        }
    // A one-row array of sprite indices (argument 0 and 1, with a text between)
    // and a two-row array, handed to the array form named by the script.
    for (const char* form : {"sprite_prefetch_multi", "sprite_flush_multi"}) {
        const std::string one = std::string(form) + "_row", two = std::string(form) + "_grid";
        text += "code " + one + " locals 1\n    .locals a\n"
                "    pushi.e 0\n    push.v builtin.argument[]\n    pushi.e 0\n    pop.v.v local.a[]\n"
                "    push.s \"not a sprite\"\n    conv.s.v\n    pushi.e 1\n    pop.v.v local.a[]\n"
                "    pushi.e 1\n    push.v builtin.argument[]\n    pushi.e 2\n    pop.v.v local.a[]\n"
                "    pushloc.v local.a\n    call.i " + form + "(1)\n    ret.v\nend\nscript " + one + " " + one + "\n";
        text += "code " + two + " locals 1\n    .locals a\n"
                "    pushi.e 0\n    push.v builtin.argument[]\n    pushi.e 0\n    pop.v.v local.a[]\n"
                "    pushi.e 0\n    push.v builtin.argument[]\n    push.i 32000\n    pop.v.v local.a[]\n"
                "    pushloc.v local.a\n    call.i " + form + "(1)\n    ret.v\nend\nscript " + two + " " + two + "\n";
    }
    return text;
}

std::vector<std::string> errorsSeen;
std::vector<std::string> linesLogged;

std::string allErrors() {
    std::string text;
    for (const std::string& e : errorsSeen) text += e;
    return text;
}

class SpriteScripts : public testing::Test, protected BuiltGameScope {
protected:
    static void SetUpTestSuite() { openTestDevice(window, "sprite script test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        begin(registerAllBuiltins);
        initBuiltinVariables();
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installSurfaceHooks();
        errorsSeen.clear();
        linesLogged.clear();
        // Error reports and logged lines, told apart by the report's heading.
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) {
            (std::string(text).find("ERROR") != std::string::npos ? errorsSeen : linesLogged).emplace_back(text);
        };
        graphicsState.renderWidth = kWidth;
        graphicsState.renderHeight = kHeight;
        beginPixelTestFrame(kWidth, kHeight);
        setViewport(0, 0, kWidth, kHeight);
    }
    void TearDown() override {
        endPixelTestFrame();
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        currentRoom = nullptr;
        gameOptions.flags &= ~kOptionCollisionTree;
        destroySurfaceMap();
        end();
        destroyAllTextures();
        clearPageEntryRegistry();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        deferredTextureCreation = false;
    }

    // Builds and loads the game: the sprite "pic" (index 0) and the caller scripts.
    void load() {
        GameDescription game;
        std::string error;
        // Not a layer game: a surface target sets the plain 2D view.
        ASSERT_TRUE(parseGameText("general\n    version 15\n    name \"sprite scripts\"\n    mode 1\nend\n" +
                                      callerScripts(),
                                  game, error))
            << error;
        game.writeDebugFile = false;
        SpriteDeclaration pic;
        pic.name = "pic";
        pic.transparent = false;
        pic.precise = false;
        pic.preload = false;
        pic.images.push_back({"", kPicWidth, kPicHeight, picRgba()});
        game.sprites.push_back(pic);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "sprite_scripts.data")) << loadError;
        ASSERT_EQ(findSpriteByName("pic"), 0);
    }

    // Runs the caller script of the built-in with these arguments; its result.
    static Value run(const std::string& builtin, std::initializer_list<Arg> arguments) {
        std::vector<Value> values;
        for (const Arg& a : arguments) values.push_back(a.v);
        return runScript(scriptName(builtin, int(values.size())), values);
    }
    static Value runScript(const std::string& name, std::vector<Value>& values) {
        const int32_t index = findScriptByName(name.c_str());
        EXPECT_GE(index, 0) << name;
        ScriptArgumentRow row{int32_t(values.size()), values.data()};
        Value result = Value::makeReal(0);
        EXPECT_TRUE(callScript(index, GlobalObject, GlobalObject, int32_t(values.size()), &result, &row)) << name;
        return result;
    }
    // The result as a real (-999 for another kind).
    static double real(const std::string& builtin, std::initializer_list<Arg> arguments) {
        Value v = run(builtin, arguments);
        const double d = v.is(ValueKind::Real) ? v.real : -999;
        v.release();
        return d;
    }
    static Value r(double d) { return Value::makeReal(d); }

    static std::vector<uint32_t> framePixels(int32_t sprite, int32_t frame) {
        const Sprite* s = getSprite(sprite);
        if (!s || frame >= s->frameImageCount || !s->frameImages[frame] || !s->frameImages[frame]->valid()) return {};
        const PixelImage& image = *s->frameImages[frame];
        return {image.pixels(), image.pixels() + size_t(image.width()) * size_t(image.height())};
    }
    // A vector and a skeletal sprite after the data file's (indices 1 and 2).
    static void addOtherKinds() {
        ASSERT_EQ(addEmptySprite(), 1);
        getSprite(1)->kind = SpriteKind::Vector;
        getSprite(1)->frameCount = 1;
        ASSERT_EQ(addEmptySprite(), 2);
        getSprite(2)->kind = SpriteKind::Skeleton;
        getSprite(2)->frameCount = 1;
    }
    static bool errorSeenWith(const std::string& part) {
        return std::any_of(errorsSeen.begin(), errorsSeen.end(),
                           [&](const std::string& e) { return e.find(part) != std::string::npos; });
    }
    static bool lineLoggedWith(const std::string& part) {
        return std::any_of(linesLogged.begin(), linesLogged.end(),
                           [&](const std::string& e) { return e.find(part) != std::string::npos; });
    }

    static void* window;
};
void* SpriteScripts::window = nullptr;

TEST_F(SpriteScripts, ScreenGrabsHoldThePixelsDrawn) {
    load();
    run("draw_sprite", {r(0), r(0), r(10), r(5)}).release();
    // Registered layout: (x, y, w, h, remove-back, smooth, x origin, y origin).
    const double a = real("sprite_create_from_screen", {r(10), r(5), r(6), r(4), r(0), r(0), r(1), r(2)});
    ASSERT_EQ(a, 1);
    const Sprite* grabbed = getSprite(1);
    ASSERT_NE(grabbed, nullptr);
    EXPECT_EQ(grabbed->frameCount, 1);
    EXPECT_EQ(grabbed->width, kPicWidth);
    EXPECT_EQ(grabbed->height, kPicHeight);
    EXPECT_EQ(grabbed->xOrigin, 1);
    EXPECT_EQ(grabbed->yOrigin, 2);
    EXPECT_TRUE(grabbed->precise);
    EXPECT_TRUE(grabbed->preload);
    EXPECT_EQ(framePixels(1, 0), picPixels());

    // A second frame from a region shifted by one column: the pic's columns 1..5, then the black clear.
    run("sprite_add_from_screen", {r(a), r(11), r(5), r(6), r(4), r(0), r(0)}).release();
    ASSERT_EQ(getSprite(1)->frameCount, 2);
    std::vector<uint32_t> shifted;
    for (int y = 0; y < kPicHeight; ++y)
        for (int x = 0; x < kPicWidth; ++x) shifted.push_back(x + 1 < kPicWidth ? picPixel(x + 1, y) : 0xFF000000u);
    EXPECT_EQ(framePixels(1, 1), shifted);

    // Remove-back keys out the bottom-left colour; the older layout of ten
    // arguments takes precise and preload from its own arguments.
    const double keyed = real("sprite_create_from_screen", {r(10), r(5), r(6), r(4), r(0), r(1), r(0), r(0), r(3), r(1)});
    ASSERT_EQ(keyed, 2);
    const std::vector<uint32_t> pixels = framePixels(2, 0);
    ASSERT_EQ(pixels.size(), size_t(kPicWidth * kPicHeight));
    // The keyed pixel is clear (taking a neighbour's colour); the rest stay.
    for (size_t i = 0; i < pixels.size(); ++i)
        if (i == size_t(kPicWidth * (kPicHeight - 1))) {
            EXPECT_EQ(pixels[i] >> 24, 0u);
        } else {
            EXPECT_EQ(pixels[i], picPixels()[i]) << i;
        }
    EXPECT_FALSE(getSprite(2)->precise);
    EXPECT_FALSE(getSprite(2)->preload);
    EXPECT_TRUE(getSprite(2)->transparent);
    EXPECT_EQ(getSprite(2)->xOrigin, 3);

    // Off the screen: still a new slot, without frames; adding such a region adds nothing.
    const double off = real("sprite_create_from_screen", {r(1000), r(1000), r(6), r(4), r(0), r(0), r(0), r(0)});
    EXPECT_EQ(off, 3);
    ASSERT_NE(getSprite(3), nullptr);
    EXPECT_EQ(getSprite(3)->frameCount, 0);
    run("sprite_add_from_screen", {r(a), r(kWidth + 10), r(0), r(6), r(4), r(0), r(0)}).release();
    EXPECT_EQ(getSprite(1)->frameCount, 2);
    EXPECT_EQ(spriteCount(), 4);
    EXPECT_TRUE(errorsSeen.empty()) << allErrors();
}

TEST_F(SpriteScripts, SurfaceGrabsHoldThePixelsDrawnIntoTheSurface) {
    load();
    const int32_t surface = createSurface(16, 12, -1);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(setSurfaceTarget(0, surface));
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    run("draw_sprite", {r(0), r(0), r(2), r(3)}).release();
    ASSERT_TRUE(resetSurfaceTarget());

    const double a = real("sprite_create_from_surface", {r(surface), r(2), r(3), r(6), r(4), r(0), r(0), r(4), r(1)});
    ASSERT_EQ(a, 1);
    EXPECT_EQ(framePixels(1, 0), picPixels());
    EXPECT_EQ(getSprite(1)->xOrigin, 4);
    EXPECT_TRUE(getSprite(1)->precise);
    EXPECT_FALSE(getSprite(1)->preload);

    run("sprite_add_from_surface", {r(a), r(surface), r(2), r(3), r(6), r(4), r(0), r(0)}).release();
    ASSERT_EQ(getSprite(1)->frameCount, 2);
    EXPECT_EQ(framePixels(1, 1), picPixels());

    // Eleven arguments: (surface, x, y, w, h, precise, transparent, smooth, preload, x origin, y origin).
    const double b = real("sprite_create_from_surface",
                          {r(surface), r(2), r(3), r(6), r(4), r(0), r(0), r(0), r(1), r(5), r(2)});
    ASSERT_EQ(b, 2);
    EXPECT_FALSE(getSprite(2)->precise);
    EXPECT_TRUE(getSprite(2)->preload);
    EXPECT_EQ(getSprite(2)->yOrigin, 2);
    EXPECT_EQ(framePixels(2, 0), picPixels());

    // No such surface: a new empty slot; nothing added to an existing sprite.
    EXPECT_EQ(real("sprite_create_from_surface", {r(999), r(0), r(0), r(6), r(4), r(0), r(0), r(0), r(0)}), 3);
    EXPECT_EQ(getSprite(3)->frameCount, 0);
    run("sprite_add_from_surface", {r(a), r(999), r(0), r(0), r(6), r(4), r(0), r(0)}).release();
    EXPECT_EQ(getSprite(1)->frameCount, 2);
    EXPECT_TRUE(errorsSeen.empty()) << allErrors();
}

TEST_F(SpriteScripts, PrefetchAndFlushMakeAndReleaseTheFramesTextures) {
    deferredTextureCreation = true;
    load();
    // A run-time sprite of two frames beside the data file's sprite.
    const std::vector<uint32_t> pixels = picPixels();
    const int32_t made = addSpriteFromPixels(pixels.data(), kPicWidth, kPicHeight, 1, false, false, 0, 0);
    ASSERT_EQ(made, 1);
    getSprite(made)->appendFrames(*getSprite(made));
    ASSERT_EQ(getSprite(made)->frameCount, 2);
    auto created = [](int32_t sprite, int32_t frame) {
        const int32_t id = textureSlotOfHandle(getSprite(sprite)->frameTextureHandle(frame));
        EXPECT_GE(id, 0) << "sprite " << sprite << " frame " << frame;
        return id >= 0 && getDeviceTexture(id) && getDeviceTexture(id)->texture() != nullptr;
    };
    // The data file's texture waits for its first use; the run-time frames are let go first.
    EXPECT_FALSE(created(0, 0));
    EXPECT_EQ(real("sprite_flush", {r(made)}), 0);
    EXPECT_FALSE(created(made, 0));
    EXPECT_FALSE(created(made, 1));

    EXPECT_EQ(real("sprite_prefetch", {r(0)}), 0);
    EXPECT_TRUE(created(0, 0));
    EXPECT_EQ(real("sprite_flush", {r(0)}), 0);
    EXPECT_FALSE(created(0, 0));

    // One row naming both sprites, with a text between them that is skipped.
    std::vector<Value> both = {r(0), r(made)};
    Value result = runScript("sprite_prefetch_multi_row", both);
    EXPECT_EQ(result.real, 0);
    EXPECT_TRUE(created(0, 0));
    EXPECT_TRUE(created(made, 0));
    EXPECT_TRUE(created(made, 1));
    EXPECT_TRUE(lineLoggedWith("element 1"));
    both = {r(made), r(0)};
    result = runScript("sprite_flush_multi_row", both);
    EXPECT_EQ(result.real, 0);
    EXPECT_FALSE(created(0, 0));
    EXPECT_FALSE(created(made, 1));

    // Two rows: a logged line and the no-asset answer, nothing made.
    linesLogged.clear();
    std::vector<Value> one = {r(0)};
    result = runScript("sprite_prefetch_multi_grid", one);
    EXPECT_EQ(result.real, -1);
    EXPECT_FALSE(created(0, 0));
    EXPECT_TRUE(lineLoggedWith("array of one row"));

    // A missing sprite logs and answers 0; a vector sprite stops the call at once.
    linesLogged.clear();
    EXPECT_EQ(real("sprite_prefetch", {r(77)}), 0);
    EXPECT_TRUE(lineLoggedWith("77"));
    const int32_t vector = addEmptySprite();
    getSprite(vector)->kind = SpriteKind::Vector;
    EXPECT_EQ(real("sprite_flush", {r(vector)}), -1);
    std::vector<Value> vectorFirst = {r(vector), r(0)};
    result = runScript("sprite_prefetch_multi_row", vectorFirst);
    EXPECT_EQ(result.real, -1);
    EXPECT_FALSE(created(0, 0));
    EXPECT_TRUE(errorsSeen.empty()) << allErrors();
}

TEST_F(SpriteScripts, SettersMarkEveryInstanceShowingTheSprite) {
    load();
    gameOptions.flags |= kOptionCollisionTree;
    Room room;
    currentRoom = &room;
    const std::vector<uint32_t> pixels = picPixels();
    const int32_t other = addSpriteFromPixels(pixels.data(), kPicWidth, kPicHeight, 1, false, false, 0, 0);
    Instance* active = new Instance(5, 5, 100001, -1, false);
    Instance* inactive = new Instance(9, 9, 100002, -1, false);
    Instance* elsewhere = new Instance(9, 9, 100003, -1, false);
    active->spriteIndex = inactive->spriteIndex = 0;
    elsewhere->spriteIndex = other;
    room.activeInstances.append(active);
    room.inactiveInstances.append(inactive);
    room.activeInstances.append(elsewhere);
    auto settle = [&] {
        for (Instance* i : {active, inactive, elsewhere}) {
            i->computeBoundingBox(false);
            staleBoxList.unlink(i->staleBoxLink);
        }
    };
    auto marked = [](const Instance* i) { return i->boundsDirty == 1 && staleBoxList.contains(i->staleBoxLink); };

    struct Case {
        const char* builtin;
        std::vector<double> args;
    } cases[] = {
        {"sprite_set_offset", {0, 2, 1}},
        {"sprite_set_bbox", {0, 1, 1, 3, 2}},  // mode 0: the box stays, the users are still marked
        {"sprite_set_bbox_mode", {0, 3}},      // no such mode: nothing stored
        {"sprite_set_bbox_mode", {0, -1}},
        {"sprite_set_bbox_mode", {0, 2}},
        {"sprite_set_bbox", {0, 1, 1, 3, 2}},
        {"sprite_set_precise", {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.builtin << " " << c.args.back());
        const Sprite& sprite = *getSprite(0);
        const int32_t modeBefore = sprite.bboxMode, leftBefore = sprite.bboxLeft, rightBefore = sprite.bboxRight,
                      bottomBefore = sprite.bboxBottom;
        settle();
        std::vector<Value> values;
        for (double d : c.args) values.push_back(r(d));
        runScript(scriptName(c.builtin, int(values.size())), values).release();
        EXPECT_TRUE(marked(active));
        EXPECT_TRUE(marked(inactive));
        EXPECT_FALSE(marked(elsewhere));
        if (std::string(c.builtin) == "sprite_set_bbox_mode" && c.args[1] != 2) {
            EXPECT_EQ(sprite.bboxMode, modeBefore);
        }
        if (std::string(c.builtin) == "sprite_set_bbox") {
            const bool manual = modeBefore == 2;
            EXPECT_EQ(sprite.bboxLeft, manual ? 1 : leftBefore);
            EXPECT_EQ(sprite.bboxRight, manual ? 3 : rightBefore);
            EXPECT_EQ(sprite.bboxBottom, manual ? 2 : bottomBefore);
        }
    }
    EXPECT_EQ(getSprite(0)->xOrigin, 2);
    EXPECT_EQ(getSprite(0)->bboxMode, 2);
    EXPECT_TRUE(getSprite(0)->precise);

    // A missing sprite marks nothing.
    settle();
    run("sprite_set_offset", {r(55), r(1), r(1)}).release();
    EXPECT_FALSE(marked(active));
    room.activeInstances.clear(1);
    room.inactiveInstances.clear(1);
    currentRoom = nullptr;
}

TEST_F(SpriteScripts, EdgeCasesOfTheFamily) {
    load();
    addOtherKinds();
    // Every query of a missing sprite; the name is the empty text.
    for (const auto& [builtin, counts] : kCalled) {
        if (builtin.rfind("sprite_get_", 0) != 0 || builtin == "sprite_get_name") continue;
        SCOPED_TRACE(builtin);
        EXPECT_EQ(real(builtin, {r(40)}), -1);
        EXPECT_EQ(real(builtin, {r(-1)}), -1);
    }
    EXPECT_EQ(real("sprite_exists", {r(40)}), 0);
    Value name = run("sprite_get_name", {r(40)});
    ASSERT_TRUE(name.is(ValueKind::String));
    EXPECT_STREQ(name.str->text, "");
    name.release();
    EXPECT_EQ(real("sprite_delete", {r(40)}), -1);
    EXPECT_EQ(real("sprite_duplicate", {r(40)}), -1);
    EXPECT_EQ(real("sprite_replace", {r(40), "pic.png", r(1), r(0), r(0), r(0), r(0)}), -1);
    EXPECT_EQ(real("sprite_get_transparent", {r(0)}), 0);
    EXPECT_TRUE(errorsSeen.empty()) << allErrors();

    // sprite_set_precise on a vector sprite without masks: an error with 1, nothing with 0.
    getSprite(1)->precise = false;
    run("sprite_set_precise", {r(1), r(1)}).release();
    EXPECT_EQ(errorsSeen.size(), 1u) << allErrors();
    EXPECT_FALSE(getSprite(1)->precise);
    run("sprite_set_precise", {r(1), r(0)}).release();
    EXPECT_EQ(errorsSeen.size(), 1u) << allErrors();

    // Assigning a sprite to itself leaves it as it was.
    const double copy = real("sprite_duplicate", {r(0)});
    ASSERT_EQ(copy, 3);
    const std::vector<uint32_t> before = framePixels(3, 0);
    ASSERT_EQ(before, picPixels());
    run("sprite_assign", {r(copy), r(copy)}).release();
    EXPECT_EQ(getSprite(3)->frameCount, 1);
    EXPECT_EQ(getSprite(3)->width, kPicWidth);
    EXPECT_EQ(framePixels(3, 0), before);
    run("sprite_assign", {r(0), r(0)}).release();
    EXPECT_EQ(getSprite(0)->frameCount, 1);
    EXPECT_EQ(errorsSeen.size(), 1u) << allErrors();

    // Each kind error once, with its own text, and nothing changed.
    struct Case {
        const char* builtin;
        std::vector<double> args;
        const char* error;
    } cases[] = {
        {"sprite_collision_mask", {1, 0, 0, 0, 0, 0, 0, 0, 0}, "only bitmap sprites"},
        {"sprite_set_alpha_from_sprite", {1, 0}, "the target is not"},
        {"sprite_set_alpha_from_sprite", {0, 2}, "the source is not"},
        {"sprite_add_from_screen", {1, 0, 0, 4, 4, 0, 0}, "only a bitmap sprite takes"},
        {"sprite_add_from_surface", {2, 0, 0, 0, 4, 4, 0, 0}, "only a bitmap sprite takes"},
        {"sprite_save_strip", {1}, "only a bitmap sprite can be saved"},
        {"sprite_save", {2, 0}, "only a bitmap sprite can be saved"},
        {"sprite_duplicate", {1}, "vector sprites cannot"},
        {"sprite_duplicate", {2}, "skeletal sprites cannot"},
        {"sprite_assign", {0, 40}, "both sprites"},
        {"sprite_assign", {1, 2}, "the target is a vector"},
        {"sprite_assign", {0, 1}, "the source is a vector"},
        {"sprite_merge", {2, 0}, "the target is a skeletal"},
        {"sprite_merge", {0, 2}, "the source is a skeletal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        errorsSeen.clear();
        std::vector<Value> values;
        for (double d : c.args) values.push_back(r(d));
        if (std::string(c.builtin) == "sprite_save_strip" || std::string(c.builtin) == "sprite_save") {
            Value file;
            file.setRaw(ValueKind::Undefined);
            file.initString("never.png");
            values.push_back(file);
        }
        const int32_t count = spriteCount();
        const int32_t frames = getSprite(0)->frameCount;
        runScript(scriptName(c.builtin, int(values.size())), values).release();
        ASSERT_EQ(errorsSeen.size(), 1u) << allErrors();
        EXPECT_NE(errorsSeen[0].find(c.error), std::string::npos) << errorsSeen[0];
        EXPECT_EQ(spriteCount(), count);
        EXPECT_EQ(getSprite(0)->frameCount, frames);
    }
    EXPECT_FALSE(saveFileExists("never.png"));
}

TEST_F(SpriteScripts, OlderArgumentLayoutsOfAddAndReplace) {
    load();
    // The bundle is the data file's folder: a PNG of the pic's pixels there.
    const std::string bundle = testing::TempDir() + "sprite_scripts_" + std::to_string(getpid());
    std::filesystem::create_directories(bundle);
    {
        std::string output;
        const std::vector<uint8_t> rgba = picRgba();
        std::ofstream(bundle + "/pic.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
        ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from PIL import Image; Image.frombytes('RGBA', (6, 4), open('" +
                                 bundle + "/pic.raw', 'rb').read()).save('" + bundle + "/pic.png')\"",
                             output),
                  0)
            << output;
    }
    setDataFileDirectory(bundle);
    struct Case {
        const char* builtin;
        std::vector<double> args;  // the file name goes in at filePosition
        double answer;
        bool precise, transparent;
        int xOrigin;
    } cases[] = {
        // (file, frames, remove-back, smooth, x, y): precise off.
        {"sprite_add", {1, 1, 0, 4, 2}, 1, false, true, 4},
        // Any other count: (file, frames, precise, transparent, smooth, preload, x, y).
        {"sprite_add", {1, 1, 0, 0, 1, 5, 1}, 2, true, false, 5},
        // (sprite, file, frames, remove-back, smooth, x, y): precise on.
        {"sprite_replace", {1, 0, 0, 7, 0}, 1, true, false, 7},
        // Nine: (sprite, file, frames, precise, transparent, smooth, preload, x, y).
        {"sprite_replace", {1, 0, 1, 0, 0, 8, 0}, 1, false, true, 8},
        // Eight: not a layout; the sprite stays.
        {"sprite_replace", {1, 1, 1, 1, 9, 9}, -1, false, true, 8},
        // Seven: too few for the older layout, the fatal error of a short call (so last).
        {"sprite_add", {1, 0, 1, 0, 0, 6}, -2, false, true, 6},
    };
    for (const Case& c : cases) {
        const bool replace = std::string(c.builtin) == "sprite_replace";
        SCOPED_TRACE(testing::Message() << c.builtin << " with " << c.args.size() + (replace ? 2 : 1));
        errorsSeen.clear();
        std::vector<Value> values;
        if (replace) values.push_back(r(1));
        Value file;
        file.setRaw(ValueKind::Undefined);
        file.initString("pic.png");
        values.push_back(file);
        for (double d : c.args) values.push_back(r(d));
        Value result = runScript(scriptName(c.builtin, int(values.size())), values);
        const double answer = result.is(ValueKind::Real) ? result.real : -999;
        result.release();
        if (c.answer == -2) {
            ASSERT_EQ(errorsSeen.size(), 1u) << allErrors();
            EXPECT_NE(errorsSeen[0].find("8 arguments expected, 7 given"), std::string::npos) << errorsSeen[0];
            EXPECT_EQ(spriteCount(), 3);
            continue;
        }
        EXPECT_EQ(answer, c.answer);
        const int32_t index = replace ? 1 : int32_t(c.answer);
        const Sprite* s = getSprite(index);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->precise, c.precise);
        EXPECT_EQ(s->transparent, c.transparent);
        EXPECT_TRUE(s->preload) << "a sprite from a file is always preloaded";
        EXPECT_EQ(s->xOrigin, c.xOrigin);
        EXPECT_EQ(framePixels(index, 0).size(), size_t(kPicWidth * kPicHeight));
        EXPECT_TRUE(errorsSeen.empty()) << allErrors();
    }
    setDataFileDirectory("");
    std::filesystem::remove_all(bundle);
}

}  // namespace
