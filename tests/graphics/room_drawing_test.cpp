// Room drawing over builder-made games on the recording fake device: the
// order of clears, passes, target changes and copies read from the device's
// log merged with the traced event lines; the legacy depth merge read from
// the quads it queues; layer scripts' event context; a surface target left
// set; views with none visible; scripts that destroy or re-sort layers
// mid-walk; view following, render sizing and the application-surface copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/background.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/scene/layer_element_drawing.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/surfaces.h"
#include "platform/fake_render.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/fake_batch_device.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/variables.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

// The same size as the "window 320 240" line in header(), so the device's back buffer and the
// game's window agree; the first test also expects the application surface to be this wide.
constexpr int32_t kWindowWidth = 320, kWindowHeight = 240;
// The window colour: grey, so that its clears stand apart from the room's.
constexpr uint32_t kWindowColour = 0xFF404040u;

// The trace callback, the test built-ins and the device drain all append here, so the order of its
// lines is the order of events. It sits at file scope because plain function callbacks have no
// fixture to reach.
std::vector<std::string> gLog;
// Filled by play() with the code entry names of the loaded game; captureLine keeps a trace line
// when it equals one of these. While it is empty, no trace line is kept.
std::vector<std::string> gCodeNames;
// Appends without draining the device. A built-in may call it directly, because the trace line of
// the code calling it has already drained what came before.
void note(const std::string& line) { gLog.push_back(line); }

// What the frame did since the last look, as lines of the log: clears (of
// the window colour or another), target changes, draws, and each quad queued
// as "quad <depth>" (read from the draw that took it, else from the batch).
int64_t gNotedVertices = 0;  // of the pending batch, already noted
// A triangle list holds quads of six vertices; a fan (a tiled background's
// piece) is one quad of four.
void noteQuads(const uint8_t* bytes, int64_t vertices, int32_t kind) {
    // The kind decides how many vertices make one log line: 12 vertices give two lines as a
    // triangle list, while a fan of 4 gives one.
    const int64_t perQuad = kind == int32_t(PrimitiveKind::TriangleFan) ? 4 : 6;
    // Starts at the first vertex not yet noted and takes whole quads, so looking at a growing
    // batch several times notes each quad once. With 6 of 12 vertices noted, one more line is
    // written.
    for (; gNotedVertices + perQuad <= vertices; gNotedVertices += perQuad) {
        // Copied out because the byte buffer carries no alignment promise for a vertex. The first
        // vertex's z stands for the whole quad.
        TexturedVertex v;
        std::memcpy(&v, bytes + gNotedVertices * 24, sizeof v);
        note("quad " + std::to_string(int(v.z)));
    }
}
// Draws already submitted are older than vertices still queued, so the device's log is read first
// and the pending batch last. Both fake logs are emptied by this, which makes each call report
// what happened since the previous one.
void noteEverything() {
    char windowClear[32];
    // Formats the window colour the way the device writes it in a clear line, here
    // "colour=0xff404040"; a clear whose line lacks that text counts as a view clear.
    std::snprintf(windowClear, sizeof windowClear, "colour=0x%08x", kWindowColour);
    // Taken together with the render log so that the two stay paired: the first "drawPrimitiveUp"
    // line below belongs to draws[0], the second to draws[1]. Draining one without the other would
    // shift the pairs.
    const std::vector<platform::FakeDraw> draws = platform::takeFakeMemoryDraws();
    size_t nextDraw = 0;
    for (const std::string& line : platform::takeFakeRenderLog()) {
        // rfind with position 0 can match at the start alone, so this is a prefix test.
        if (line.rfind("clear ", 0) == 0) {
            note(line.find(windowClear) != std::string::npos ? "clear screen" : "clear view");
        } else if (line.rfind("setRenderTarget 0 ", 0) == 0) {
            // The prefix "setRenderTarget 0 " is 18 characters long, so the comparison starts at
            // the target's name. Changes to other target slots do not match the prefix and are
            // left out of the log.
            note(line.compare(18, 4, "back") == 0 ? "reset target" : "target");
        } else if (line.rfind("drawPrimitiveUp", 0) == 0) {
            // A draw with another vertex stride cannot be read as TexturedVertex, so its quads are
            // skipped; it still counts as a "draw" and still advances nextDraw, which keeps the
            // pairing.
            if (nextDraw < draws.size() && draws[nextDraw].stride == 24) {
                const platform::FakeDraw& d = draws[nextDraw];
                noteQuads(d.bytes.data(), int64_t(d.bytes.size() / 24), d.kind);
            }
            ++nextDraw;
            // The batch that was partly noted is now submitted, and the next one starts from
            // vertex 0. With a stale count the first quads of the next batch would go missing.
            gNotedVertices = 0;
            note("draw");
        }
    }
    // Reads the queued vertices without flushing them. A flush here would split batches and change
    // the number of draws the tests count.
    if (vertexBatch.primitiveKind != PrimitiveKind::None && vertexBatch.stride == 24)
        noteQuads(vertexBatch.start, vertexBatch.written, int32_t(vertexBatch.primitiveKind));
}
// Receives the traced text through appendDebuggerCapture. It drains the device before looking at
// the text, so a clear or target change made before an event starts stands ahead of that event's
// line.
void captureLine(const char* text) {
    noteEverything();
    // The names in gCodeNames carry no line ending, so the trailing ones are cut off to let the
    // exact comparison below succeed. Other trace output matches no name and is dropped.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (const std::string& name : gCodeNames)
        if (line == name) gLog.push_back(line);
}
// Compares whole lines, so "draw" does not count "c_draw".
int count(const std::string& line) { return int(std::count(gLog.begin(), gLog.end(), line)); }
// Position of the first line equal to text, -1 when absent.
int at(const std::string& text) {
    // Finds the first occurrence. Two positions that differ by one therefore show that nothing was
    // logged between those two lines.
    auto it = std::find(gLog.begin(), gLog.end(), text);
    return it == gLog.end() ? -1 : int(it - gLog.begin());
}

// A frame, with what it did noted in the log.
void drawNotedFrame() {
    // Trace lines drain the device as the frame runs, but work after the last traced event, such
    // as a cursor's quad, would stay unread without the final drain.
    drawFrame();
    noteEverything();
}

// Lets a test stop its post-draw handler from setting the target again on a later frame without
// loading another game.
bool gSetTargetArmed = true;
int32_t gLeftTarget = -1;  // the surface the set-target built-in leaves as the target

// Replaces the whole hook tables before setting the colour, so a hook installed by an earlier test
// cannot survive into this one.
void installWindowHooks() {
    roomDrawingHooks = RoomDrawingHooks{};
    particleDrawingHooks = ParticleDrawingHooks{};
    roomDrawingHooks.windowColour = [] { return kWindowColour; };
    gSetTargetArmed = true;
    gLeftTarget = -1;
}

// Built-ins the test games call.
void builtinEvent(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Written as kind, subtype, object index. In a layer script the last number is the layer's id,
    // so "event 8 76 7" is a script of layer 7 in the pre-draw pass.
    note("event " + std::to_string(CurrentEvent.kind) + " " + std::to_string(CurrentEvent.subtype) + " " +
         std::to_string(CurrentEvent.objectIndex));
    *result = Value::makeReal(0);
}
// Sets a surface target and leaves it set, while armed.
void builtinSetTarget(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // The result is discarded, as the tests look at how the frame ends with the target still set.
    if (gSetTargetArmed) (void)setSurfaceTarget(0, gLeftTarget);
    *result = Value::makeReal(0);
}
// Notes the 2D view in force.
void builtinView(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    const View2D& v = currentView2D;
    note("view " + std::to_string(int(v.x)) + " " + std::to_string(int(v.y)) + " " + std::to_string(int(v.width)) +
         " " + std::to_string(int(v.height)));
    *result = Value::makeReal(0);
}
// Notes the draw depth in force.
void builtinDepth(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    note("depth " + std::to_string(int(getDrawDepth())));
    *result = Value::makeReal(0);
}
// Destroys the calling instance's own layer.
void builtinDestroyOwnLayer(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    // The cast needs the caller to be an instance, so this built-in belongs in object events and
    // not in layer or camera scripts.
    auto* instance = static_cast<Instance*>(self);
    // Noted before the layer goes, so the line is there whatever the destruction itself sets off.
    note("destroy layer");
    currentRoom->destroyLayer(instance->layerId);
    *result = Value::makeReal(0);
}
// In a layer script: moves the running layer to the depth given.
void builtinMoveLayer(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    // Takes the layer's id from the event context, which holds one while a layer script runs; in
    // an object event the same field is an object index. The depth is read directly as a real, so
    // the script must pass a number of that kind.
    note("move layer");
    currentRoom->setLayerDepthById(CurrentEvent.objectIndex, int32_t(args[0].real), false);
    *result = Value::makeReal(0);
}
// In a camera script: destroys the camera drawing the view.
void builtinDestroyCamera(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Noted even when no camera is active, so the count of these lines is the number of calls, not
    // of cameras destroyed.
    note("destroy camera");
    if (Camera* camera = cameraManager.activeCamera()) cameraManager.destroyCamera(camera->id);
    *result = Value::makeReal(0);
}
// Marks an instance destroyed, as destroying one does until the removal point.
void builtinMarkDestroyed(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    // Sets the flag and leaves the instance in place, so the walk that is under way still meets it
    // and has to check the flag. An unknown id does nothing.
    if (Instance* instance = findInstanceById(int32_t(args[0].real))) instance->destroyed = 1;
    *result = Value::makeReal(0);
}
// Handed to begin() in SetUp. The names must match the call.i lines in the game texts, and the
// first number is the argument count: 1 for the two built-ins that read args[0], 0 for the rest.
void registerTestBuiltins() {
    registerBuiltin("test_event", builtinEvent, 0, 0);
    registerBuiltin("test_mark_destroyed", builtinMarkDestroyed, 1, 0);
    registerBuiltin("test_destroy_camera", builtinDestroyCamera, 0, 0);
    registerBuiltin("test_set_target", builtinSetTarget, 0, 0);
    registerBuiltin("test_destroy_own_layer", builtinDestroyOwnLayer, 0, 0);
    registerBuiltin("test_move_layer", builtinMoveLayer, 1, 0);
    registerBuiltin("test_depth", builtinDepth, 0, 0);
    registerBuiltin("test_view", builtinView, 0, 0);
}

// Wraps a body in a code entry that ends with exit.i. The body has to bring its own indentation
// and final newline; an empty one gives a handler that leaves nothing but its trace line.
std::string code(const std::string& name, const std::string& body = "") {
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}
// A call without arguments. popz.v drops the returned value, so that calls can follow one another
// without leaving values on the stack.
std::string call(const std::string& builtin) { return "    call.i " + builtin + "(0)\n    popz.v\n"; }
// The tests pass mode 0 for rooms whose objects and tiles carry depths, and mode 2 for "format 2"
// rooms with layers. The game has one room, index 0.
std::string header(int mode) {
    return "general\n    version 15\n    name \"draw\"\n    mode " + std::to_string(mode) +
           "\n    window 320 240\n    room_order 0\nend\n";
}

// Each test gets an opened fake device, empty surface and hook state and tracing into gLog, then
// usually loads a game with play(). Most of the state is global, so what SetUp and TearDown do not
// reset, such as the 3D mode, the test itself must put back.
class RoomDrawing : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerTestBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        device.open(kWindowWidth, kWindowHeight);
        resetSurfaces();
        installWindowHooks();
        guiDisplaySettings = GuiDisplaySettings{};
        // Goes with the empty batch at the start; a count left by another test would hide this
        // test's first quads.
        gNotedVertices = 0;
        gLog.clear();
        gCodeNames.clear();
        // Three settings work together: the two switches turn tracing and capture on, and the
        // pointer names the function that receives the text.
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
        scriptTracing = true;
    }
    void TearDown() override {
        // Switched off first, so ending the game below runs without adding lines to the log.
        scriptTracing = false;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        roomDrawingHooks = RoomDrawingHooks{};
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        resetSprites();
        resetBackgroundTable();
        cameraManager.clear();
        // The id would otherwise name a camera that the line above has just cleared.
        defaultCameraId = -1;
        end();
        // Targets are popped before the surface textures are released, and the surface map is
        // dropped after that, since it is what knows the textures. The device closes last because
        // the releases still need it.
        popAllRenderTargets();
        releaseAllSurfaceTextures();
        resetSurfaces();
        device.close();
    }
    // Run before and after each test. Restarting the ids at 0 makes them predictable: the first
    // test expects its application surface to be surface 0.
    static void resetSurfaces() {
        destroySurfaceMap();
        nextSurfaceId = 0;
        std::fill(std::begin(boundSurfaceIds), std::end(boundSurfaceIds), -1);
        surfaceViewStack.depth = 0;
        applicationSurface = ApplicationSurfaceState{};
        customProjectionFlag = false;
    }
    // Parses the text, builds a data file from it, loads that and starts the game, leaving
    // currentRoom at the first room. It returns void because the ASSERT macros leave a function
    // with a plain return.
    void play(const std::string& text) {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        // The names come from the parsed game, so a new code entry in a test's text is traced
        // without being listed anywhere else. It has to happen before the game runs.
        for (const auto& c : game.code) gCodeNames.push_back(c.name);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "draw.form")) << loadError;
        beginRunning();
        ASSERT_NE(currentRoom, nullptr);
        // Starting the game may already have drawn and logged something. The batch and the
        // device's logs are drained first and the log is cleared after that; the other way round,
        // the drained lines would end up in the test's log.
        FakeBatchDevice::take();
        noteEverything();
        gLog.clear();
    }
    // Keeps order and repeats, so a line that occurs twice when once was expected still fails the
    // comparison. Lines a test does not name, such as quads, do not disturb it.
    std::vector<std::string> only(const std::vector<std::string>& keep) const {
        std::vector<std::string> out;
        for (const std::string& line : gLog)
            if (std::find(keep.begin(), keep.end(), line) != keep.end()) out.push_back(line);
        return out;
    }

    // Declared as a member, so each test has its own; SetUp opens it and TearDown closes it.
    FakeBatchDevice device;
};

// One object with a traced handler for every draw pass.
const std::string kPassCode = code("c_pre") + code("c_begin") + code("c_draw") + code("c_end") + code("c_post") +
                              code("c_gui_begin") + code("c_gui") + code("c_gui_end");
// The names must be those defined in kPassCode. The subtypes are listed in the order the passes
// run: 76, 72, 0, 73 for the room, 77 after it, then 74, 64, 75 for the GUI.
const std::string kPassEvents =
    "    event 8 76 c_pre\n    event 8 72 c_begin\n    event 8 0 c_draw\n    event 8 73 c_end\n"
    "    event 8 77 c_post\n    event 8 74 c_gui_begin\n    event 8 64 c_gui\n    event 8 75 c_gui_end\n";

}  // namespace

// The expected list fixes three things at once: pre-draw comes before the surface becomes the
// target, the room's passes lie between target and reset, and the copy falls between post-draw and
// the GUI.
TEST_F(RoomDrawing, AFrameRunsThePassesInOrderAroundTheViewAndTheCopy) {
    play(header(0) + kPassCode + "object a\n" + kPassEvents + "end\nroom r\n    size 320 240\n"
         "    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n");
    drawNotedFrame();
    // The one draw of the frame is the copy of the application surface.
    const std::vector<std::string> expected = {"c_pre",  "target",      "clear view",   "c_begin",
                                               "c_draw", "c_end",       "reset target", "c_post",
                                               "draw",   "c_gui_begin", "c_gui",        "c_gui_end"};
    EXPECT_EQ(only({"c_pre", "target", "clear view", "c_begin", "c_draw", "c_end", "reset target", "c_post", "draw",
                    "c_gui_begin", "c_gui", "c_gui_end"}),
              expected);
    // The first id handed out after SetUp restarted the surface ids, so no other surface was made
    // before it.
    EXPECT_EQ(applicationSurface.surfaceId, 0);
    EXPECT_EQ(applicationSurface.width, kWindowWidth);
    // The view index and the GUI flag change during a frame and must be back at rest afterwards.
    EXPECT_EQ(currentViewIndex, 0);
    EXPECT_FALSE(guiDisplaySettings.drawing);

    // Switched off: the surface is freed and nothing is copied.
    applicationSurface.use = false;
    gLog.clear();
    drawNotedFrame();
    // Turning the surface off takes effect in the next frame: its id is given up and the surface
    // destroyed. The room is then drawn straight to the window, so no target change is logged
    // while c_draw still runs.
    EXPECT_EQ(applicationSurface.surfaceId, kNoApplicationSurface);
    EXPECT_FALSE(surfaceExists(0));
    EXPECT_EQ(count("draw"), 0);
    EXPECT_EQ(count("target"), 0);
    EXPECT_EQ(count("c_draw"), 1);
}

TEST_F(RoomDrawing, TheWindowIsClearedOnceBeforeTheFirstPreDrawOrThePostDraw) {
    // Object p has two instances with a pre-draw handler, which lets the test tell "before the
    // first" from "before each"; q has the post-draw handler. The third number of an instance line
    // is the object's index.
    play(header(0) + code("c_pre") + code("c_post") + "object p\n    event 8 76 c_pre\nend\n" +
         "object q\n    event 8 77 c_post\nend\nroom r\n    show_colour 0\n"
         "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n    instance 0 0 0 100002 - 1 1 0xFFFFFFFF 0\n"
         "    instance 0 0 1 100003 - 1 1 0xFFFFFFFF 0\nend\n");
    currentRoom->clearDisplayBuffer = true;
    struct Case {
        const char* what;
        bool preDrawShown;
        bool surface;
        const char* clearBefore;  // the line the one clear precedes; null: no clear
    };
    const Case cases[] = {
        {"a pre-draw handler: just before the first", true, true, "c_pre"},
        {"no pre-draw handler runs: just before the post-draw pass", false, true, "c_post"},
        {"application surface off: no clear", true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An invisible instance runs no draw handler, so hiding both of them gives a frame without
        // any pre-draw code.
        findInstanceById(100001)->visible = c.preDrawShown;
        findInstanceById(100002)->visible = c.preDrawShown;
        applicationSurface.use = c.surface;
        gLog.clear();
        drawNotedFrame();
        if (!c.clearBefore) {
            EXPECT_EQ(count("clear screen"), 0);
        } else {
            EXPECT_EQ(count("clear screen"), 1);
            // The clear must stand directly before the line. With two pre-draw instances at()
            // finds the first, and the count of one shows that the second brings no further clear.
            EXPECT_EQ(at("clear screen") + 1, at(c.clearBefore));
        }
        // Also holds with the application surface off: the handlers run twice there, and just the
        // clear is left out.
        EXPECT_EQ(count("c_pre"), c.preDrawShown ? 2 : 0);
    }
}

TEST_F(RoomDrawing, TheLegacyOrderMergesInstancesParticlesAndTilesByDepth) {
    // Depth 10 for all three: instance, particle systems, tile; a deeper tile
    // (20) goes first and a nearer instance (5) last. Draw events note the
    // depth in force, tiles and backgrounds are seen as the quads they queue.
    play(header(0) + code("c_near", call("test_depth")) + code("c_ten", call("test_depth")) +
         code("c_end", call("test_depth")) + "object ten\n    depth 10\n    event 8 0 c_ten\nend\n" +
         "object near\n    depth 5\n    event 8 0 c_near\n    event 8 73 c_end\nend\n" +
         "room r\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n    instance 0 0 1 100002 - 1 1 0xFFFFFFFF 0\n"
         "    tile 0 0 0 0 0 4 4 10 1 1 1 0xFFFFFFFF\n    tile 0 0 0 0 0 4 4 20 2 1 1 0xFFFFFFFF\nend\n");
    // The game text describes no background, so one is made by hand here with a texture on the
    // fake device; without a texture there would be no quads to read depths from.
    const int32_t index = addEmptyBackground();
    Background* background = getBackground(index);
    ASSERT_NE(background, nullptr);
    background->texture = device.addTexture(8, 8);
    background->width = background->height = 8;
    // A background behind and a foreground in front, neither tiled.
    for (int k : {0, 1}) {
        // Slot 0 lies behind the room and slot 1 in front. Without tiling each gives a single
        // quad, so each adds one line to the list of depths.
        RoomBackground& b = currentRoom->backgrounds[k];
        b.visible = true;
        b.foreground = k == 1;
        b.backgroundIndex = index;
        b.tileX = b.tileY = false;
    }
    // Depths are kept in 3D mode only.
    graphicsState.mode3D = true;
    // Static so that the hook lambdas can use it without a capture. It is filled in a separate
    // statement because a static's initialiser runs just once, even if the test is repeated.
    static std::vector<float> systems;
    systems = {10};
    particleDrawingHooks.highestParticleDepth = [] { return systems.empty() ? kNoParticleDepth : systems.front(); };
    // Reports no further depth, so the merge visits the particles at depth 10 once and then goes
    // on with instances and tiles alone.
    particleDrawingHooks.nextParticleDepthBelow = [](float) { return kNoParticleDepth; };
    particleDrawingHooks.drawParticleSystemsAtDepth = [](float d) {
        // Quads queued before the particles must be noted first; otherwise the tile of depth 20
        // could appear after this line.
        noteEverything();
        note("particles " + std::to_string(int(d)) + " at " + std::to_string(int(getDrawDepth())));
    };
    drawNotedFrame();
    // At equal depth the order is instance, particles, tile. The quads at the background and
    // foreground depths are filtered out here and checked below.
    EXPECT_EQ(only({"c_ten", "c_near", "quad 20", "quad 10", "particles 10 at 10"}),
              (std::vector<std::string>{"quad 20", "c_ten", "particles 10 at 10", "quad 10", "c_near"}));
    // Backgrounds, the items at their depths, foregrounds, then the final depth
    // (the copy of the application surface comes after the room).
    std::vector<std::string> depths;
    // Collects the depth each item was drawn at, whatever its kind. The last "depth" line comes
    // from the draw-end handler of the near object, which runs after the foregrounds and so sees
    // the final depth.
    for (const std::string& line : gLog)
        if (line.rfind("quad ", 0) == 0 || line.rfind("depth ", 0) == 0 || line.rfind("particles ", 0) == 0)
            depths.push_back(line);
    const std::vector<std::string> expectedDepths = {"quad " + std::to_string(int(kLegacyBackgroundDepth)),
                                                     "quad 20",
                                                     "depth 10",
                                                     "particles 10 at 10",
                                                     "quad 10",
                                                     "depth 5",
                                                     "quad " + std::to_string(int(kLegacyForegroundDepth)),
                                                     "depth " + std::to_string(int(kLegacyFinalDepth))};
    // Cuts off later quads such as the surface copy. min keeps a list that is too short as it is,
    // so a missing item fails the comparison instead of being padded with empty strings.
    depths.resize(std::min(depths.size(), expectedDepths.size()));
    EXPECT_EQ(depths, expectedDepths);

    // Without particle systems the instance and tile of equal depth keep their order.
    systems.clear();
    gLog.clear();
    drawNotedFrame();
    EXPECT_EQ(only({"c_ten", "c_near", "quad 20", "quad 10"}),
              (std::vector<std::string>{"quad 20", "c_ten", "quad 10", "c_near"}));
    // The 3D mode is global and TearDown does not set it, so it is switched back here for the
    // tests that follow.
    graphicsState.mode3D = false;
    background->texture = -1;  // the stand-in's slot: nothing to free
}

// One script serves as begin and end script, so each pass logs the layer twice, with the
// instance's own event between the two where it has one.
TEST_F(RoomDrawing, LayerScriptsSeeThePassAndTheLayerAndTheContextIsRestored) {
    play(header(2) + code("s_code", call("test_event")) + "script s s_code\n" +
         code("c_draw", call("test_event")) + code("c_begin", call("test_event")) +
         "object a\n    event 8 0 c_draw\n    event 8 72 c_begin\nend\n"
         "room r\n    format 2\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
         "    layer main 7 2 100\n        instances 100001\n    end\n"
         "    layer hidden 8 2 50\n        visible 0\n    end\nend\n");
    Layer* layer = currentRoom->findLayerById(7);
    ASSERT_NE(layer, nullptr);
    // Index 0 is the one script the text defines. The scripts are attached after loading, directly
    // on the layer record.
    layer->beginScript = 0;
    layer->endScript = 0;
    Layer* hidden = currentRoom->findLayerById(8);
    ASSERT_NE(hidden, nullptr);
    hidden->beginScript = 0;  // an invisible layer runs no script in any pass
    // The fields are in the order object index, kind, subtype, while test_event prints the index
    // last. Three different values that no draw pass uses show whether the frame puts the context
    // back field by field.
    CurrentEvent = CurrentEventRecord{42, 3, 9};
    drawNotedFrame();
    std::vector<std::string> events;
    for (const std::string& line : gLog)
        if (line.rfind("event ", 0) == 0) events.push_back(line);
    // Eight passes with two script calls each, plus two instance events, make 18 lines. The last
    // number is 7 for the layer's scripts and 0 for the object; no line ends in 8, the hidden
    // layer's id.
    const std::vector<std::string> expected = {
        "event 8 76 7", "event 8 76 7",                  // pre-draw: begin and end script
        "event 8 72 7", "event 8 72 0", "event 8 72 7",  // draw begin, the instance between
        "event 8 0 7",  "event 8 0 0",  "event 8 0 7",   // the layer drawn
        "event 8 73 7", "event 8 73 7", "event 8 77 7", "event 8 77 7",
        "event 8 74 7", "event 8 74 7", "event 8 64 7", "event 8 64 7", "event 8 75 7", "event 8 75 7"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(CurrentEvent.objectIndex, 42);
    EXPECT_EQ(CurrentEvent.kind, 3);
    EXPECT_EQ(CurrentEvent.subtype, 9);
}

TEST_F(RoomDrawing, ASurfaceLeftSetEndsTheFrameWithOneErrorAndNoCopyGuiOrCursor) {
    play(header(0) + code("c_post", call("test_set_target")) + code("c_gui") +
         "object a\n    event 8 77 c_post\n    event 8 64 c_gui\nend\n"
         "room r\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n");
    // A cursor whose frame draws a quad of its own texture.
    gameGlobals.cursorSprite = addEmptySprite();
    // A sprite made by hand with one frame and one texture, enough for the cursor to be drawn. The
    // texture array is heap memory held by the sprite.
    Sprite* cursor = getSprite(gameGlobals.cursorSprite);
    cursor->frameCount = 1;
    cursor->textureCount = 1;
    cursor->textures = new int32_t[1]{device.addTexture(4, 4)};
    // Made after the game has started, since the post-draw handler reads the id when the frame
    // runs. The check below matters because a negative id would leave no surface target set.
    gLeftTarget = createSurface(16, 16, -1);
    ASSERT_GE(gLeftTarget, 0);
    static int errors;
    errors = 0;
    // This hook is used as a counter of reported errors. The count is static so that the lambda
    // can reach it without a capture, and it is set to 0 for each run.
    runtimeErrorHooks.clearInputState = [] { ++errors; };
    // A marker value: if the frame made the GUI transform, this element would be overwritten, as
    // the second frame shows when it becomes 1.
    guiDisplaySettings.viewMatrix[0] = 99;  // made again by each GUI transform
    drawNotedFrame();
    EXPECT_EQ(errors, 1);
    // Checks the text as well as the number of errors, so another error raised once in the frame
    // would not pass for this one.
    EXPECT_NE(ErrorCapture::lastReport().find("surface target"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_EQ(count("draw"), 0) << "neither the copy nor the cursor";
    EXPECT_EQ(count("c_gui"), 0);
    EXPECT_EQ(guiDisplaySettings.viewMatrix[0], 99) << "no GUI transform";

    // Once the target is reset, the next frame shows everything again.
    (void)resetSurfaceTarget();
    // Without this the post-draw handler would set the target again, and the second frame would
    // end like the first.
    gSetTargetArmed = false;
    gLog.clear();
    drawNotedFrame();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(count("draw"), 2) << "the copy and the cursor";
    EXPECT_EQ(count("c_gui"), 1);
    EXPECT_EQ(guiDisplaySettings.viewMatrix[0], 1) << "the GUI transform";
    cursor->textureCount = 0;  // the stand-in's slot: nothing to free
}

TEST_F(RoomDrawing, ViewsOnWithNoneVisibleDrawNoRoomButThePasses) {
    play(header(0) + kPassCode + "object a\n" + kPassEvents +
         "end\nroom r\n    flags 1\n    view 0 0 0 160 120 0 0 320 240 32 32 -1 -1 -1\n"
         "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n");
    // "flags 1" turned views on, while the leading 0 of the view line keeps that view invisible.
    // The test means nothing unless both hold.
    ASSERT_TRUE(currentRoom->viewsEnabled);
    drawNotedFrame();
    // The room's own passes are in the filter but not in the expected list, so a single one of
    // them would fail the test. Pre-draw, post-draw and the GUI belong to the frame and not to a
    // view.
    EXPECT_EQ(only({"c_pre", "clear view", "c_begin", "c_draw", "c_end", "c_post", "c_gui_begin", "c_gui", "c_gui_end"}),
              (std::vector<std::string>{"c_pre", "c_post", "c_gui_begin", "c_gui", "c_gui_end"}));
    EXPECT_EQ(portScaleX, 1.0f);
    EXPECT_EQ(portScaleY, 1.0f);

    // One visible view: drawn once, into its port scaled to the surface.
    currentRoom->views[1].visible = true;
    // Uses slot 1, which the text does not describe, so its port size must be given here.
    currentRoom->views[1].portWidth = 160;
    currentRoom->views[1].portHeight = 120;
    gLog.clear();
    drawNotedFrame();
    EXPECT_EQ(count("c_draw"), 1);
    EXPECT_EQ(count("clear view"), 1);
}

TEST_F(RoomDrawing, ScriptsDestroyingAndResortingLayersMidWalkTouchNoFreedRecord) {
    // Layer 1 (depth 100) holds two instances; the first one's draw event
    // destroys their own layer while the layers are drawn, so the second is
    // never reached. Layer 2's begin script moves it in front of layer 1
    // mid-walk; it is still drawn once per pass.
    play(header(2) + code("s_move", "    push.d -50\n    conv.d.v\n    call.i test_move_layer(1)\n    popz.v\n") +
         "script s s_move\n" + code("c_destroy", call("test_destroy_own_layer")) + code("c_second") +
         code("c_other") +
         "object destroyer\n    event 8 0 c_destroy\nend\n"
         "object second\n    event 8 0 c_second\nend\n"
         "object other\n    event 8 72 c_other\n    event 8 0 c_other\nend\n"
         "room r\n    format 2\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
         "    instance 0 0 1 100002 - 1 1 0xFFFFFFFF 0\n    instance 0 0 2 100003 - 1 1 0xFFFFFFFF 0\n"
         "    layer one 1 2 100\n        instances 100001 100002\n    end\n"
         "    layer two 2 2 200\n        instances 100003\n    end\nend\n");
    // Attached as begin script, so it runs in each pass and not just once; the count of moves is
    // therefore checked as at least 1.
    currentRoom->findLayerById(2)->beginScript = 0;
    drawNotedFrame();
    EXPECT_EQ(currentRoom->findLayerById(1), nullptr);
    EXPECT_EQ(count("destroy layer"), 1);
    EXPECT_EQ(count("c_second"), 0);
    // The handler serves both draw begin and draw. A walk that met the moved layer again at its
    // new place would give more than 2.
    EXPECT_EQ(count("c_other"), 2) << "draw begin and draw";
    EXPECT_GE(count("move layer"), 1);
    // The next frame walks what is left.
    gLog.clear();
    drawNotedFrame();
    EXPECT_EQ(count("c_other"), 2);
    // The destroying instance went with its layer, so its handler no longer runs, while the layer
    // that was moved is drawn as before.
    EXPECT_EQ(count("c_destroy"), 0);
}

// The view is 200 by 100 in a room of 1000 by 1000 and follows object 0. A speed of -1 sets no
// limit, as the jump from 100 to 400 shows.
TEST_F(RoomDrawing, ViewsFollowTheirTargetWithinBordersAndSpeeds) {
    play(header(0) + "object a\nend\nroom r\n    size 1000 1000\n    flags 1\n"
         "    view 1 100 100 200 100 0 0 200 100 32 32 -1 -1 0\n"
         "    instance 150 150 0 100001 - 1 1 0xFFFFFFFF 0\nend\n");
    Instance* target = findInstanceById(100001);
    ASSERT_NE(target, nullptr);
    RoomView& view = currentRoom->views[0];
    struct Case {
        const char* what;
        float targetX, targetY;
        int32_t hborder, hspeed, vspeed;
        float viewX, viewY;  // start
        float expectX, expectY;
    };
    // The view spans 100 to 300 across. With a border of 32 a target at 290.7 needs a left edge of
    // 290 + 32 - 200 = 122, the fraction being dropped; at 110 it is 110 - 32 = 78. A border of
    // 100 centres: 500 - 100 = 400. At 5 the result of -27 becomes 0, and at 995 the result of 895
    // becomes 1000 - 200 = 800. Downwards, 250 + 32 - 100 = 182.
    const Case cases[] = {
        {"inside the borders: unchanged", 150, 150, 32, -1, -1, 100, 100, 100, 100},
        {"past the right border", 290.7f, 150, 32, -1, -1, 100, 100, 122, 100},
        {"past the left border", 110, 150, 32, -1, -1, 100, 100, 78, 100},
        {"a border of half the width centres", 500, 150, 100, -1, -1, 100, 100, 400, 100},
        {"speed 0 freezes the axis", 500, 150, 100, 0, -1, 100, 100, 100, 100},
        {"speed 5 limits the move", 500, 150, 100, 5, -1, 100, 100, 105, 100},
        {"clamped at the room's left", 5, 150, 32, -1, -1, 100, 100, 0, 100},
        {"clamped at the room's right", 995, 150, 100, -1, -1, 100, 100, 800, 100},
        {"vertical: below the bottom border", 150, 250, 32, -1, -1, 100, 100, 100, 182},
        {"vertical speed 3", 150, 250, 32, -1, 3, 100, 100, 100, 103},
    };
    // Each case sets the start position again, because updateViews changes the view in place. The
    // vertical border is not part of a case and stays at the 32 of the room text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        target->x = c.targetX;
        target->y = c.targetY;
        view.hborder = c.hborder;
        view.hspeed = c.hspeed;
        view.vspeed = c.vspeed;
        view.viewX = c.viewX;
        view.viewY = c.viewY;
        updateViews();
        EXPECT_EQ(view.viewX, c.expectX);
        EXPECT_EQ(view.viewY, c.expectY);
    }
    // A destroyed target is not followed.
    target->destroyed = 1;
    // A followed target at 900 would pull the view to 900 + 32 - 200 = 732, with the border left
    // by the last case, so an unchanged 100 shows that it was ignored.
    target->x = 900;
    view.viewX = 100;
    updateViews();
    EXPECT_EQ(view.viewX, 100);
    target->destroyed = 0;
}

TEST_F(RoomDrawing, TheRenderSizeFitsTheVisiblePortsOrTheRoom) {
    play(header(0) + "room r\n    size 500 400\nend\n");
    // The screen is the device's first adapter.
    ASSERT_FALSE(renderDevice.adapters.empty());
    AdapterRecord& screen = renderDevice.adapters[0];
    // The display size is what the result is compared with; the adapter's size below is the upper
    // limit. The two are set apart so that each rule can be tested alone.
    roomDrawingHooks.displayWidth = [] { return 320; };
    roomDrawingHooks.displayHeight = [] { return 240; };
    struct Case {
        const char* what;
        bool views;
        std::vector<std::array<int32_t, 4>> ports;  // visible ports x, y, w, h
        int32_t screenW, screenH;
        int32_t expectW, expectH;  // -1: no call
    };
    // The size comes from the farthest right and bottom edges, not from the sum of the ports:
    // max(0 + 100, 150 + 60) = 210 and max(0 + 50, 20 + 200) = 220. They may come from different
    // ports.
    const Case cases[] = {
        {"views off: the room", false, {}, 4000, 4000, 500, 400},
        {"views off, clamped to the screen", false, {}, 450, 300, 450, 300},
        {"the largest port corners", true, {{0, 0, 100, 50}, {150, 20, 60, 200}}, 4000, 4000, 210, 220},
        {"at least 8 each", true, {{0, 0, 3, 2}}, 4000, 4000, 8, 8},
        {"equal to the display: no call", true, {{0, 0, 320, 240}}, 4000, 4000, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the views of the previous case, whose ports would otherwise still count towards
        // the largest corner.
        for (RoomView& v : currentRoom->views) v.visible = false;
        currentRoom->viewsEnabled = c.views;
        for (size_t i = 0; i < c.ports.size(); ++i) {
            RoomView& v = currentRoom->views[i];
            v.visible = true;
            v.portX = c.ports[i][0], v.portY = c.ports[i][1], v.portWidth = c.ports[i][2], v.portHeight = c.ports[i][3];
        }
        screen.width = c.screenW, screen.height = c.screenH;
        graphicsState.renderWidth = graphicsState.renderHeight = -1;  // any size set replaces these
        fitRenderSizeToRoom();
        if (c.expectW < 0) {
            EXPECT_EQ(graphicsState.renderWidth, -1) << "no size set";
        } else {
            EXPECT_EQ(graphicsState.renderWidth, c.expectW);
            EXPECT_EQ(graphicsState.renderHeight, c.expectH);
        }
    }
}

TEST_F(RoomDrawing, TheAspectKeepingCopyCentresTheSurface) {
    // The copy is one draw of the stand-in; its vertices give the rectangle.
    // Before it, the states the copy needs off are switched off on the device;
    // after it, every cached state is sent again.
    struct Case {
        const char* what;
        int32_t sw, sh;
        bool keep, resetStates;
        std::array<float, 4> expect;
    };
    // The target is 400 by 450 at (10, 20). A 320 by 240 surface scales by min(400/320, 450/240) =
    // 1.25 to 400 by 300, leaving 150 rows, 75 of them above. A 100 by 200 surface scales by
    // min(4, 2.25) = 2.25 to 225 by 450, leaving 175 columns, so x is 10 + 87.5 = 97.5.
    const Case cases[] = {
        {"a taller window: bars above and below", 320, 240, true, true, {10, 20 + 75, 400, 300}},
        {"a wider window: bars left and right", 100, 200, true, true, {97.5f, 20, 225, 450}},
        {"stretched without keeping the aspect", 320, 240, false, true, {10, 20, 400, 450}},
        {"the states left alone", 320, 240, false, false, {10, 20, 400, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t surface = createSurface(c.sw, c.sh, -1);
        ASSERT_GE(surface, 0);
        // Vertices already queued are sent now and both logs emptied, so the one draw and the
        // state changes read below belong to the copy.
        flushBatch();
        platform::takeFakeRenderLog();
        platform::takeFakeMemoryDraws();
        drawApplicationSurface(surface, 10, 20, 400, 450, c.keep, c.resetStates);
        const std::vector<platform::FakeDraw> draws = platform::takeFakeMemoryDraws();
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].stride, 24);
        // Starts inverted, so the first vertex replaces all four values. The loop ends with left,
        // top, right, bottom, which the comparison turns into position and size.
        std::array<float, 4> box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (size_t at = 0; at + 24 <= draws[0].bytes.size(); at += 24) {
            TexturedVertex v;
            std::memcpy(&v, draws[0].bytes.data() + at, sizeof v);
            box = {std::min(box[0], v.x), std::min(box[1], v.y), std::max(box[2], v.x), std::max(box[3], v.y)};
        }
        EXPECT_EQ((std::array<float, 4>{box[0], box[1], box[2] - box[0], box[3] - box[1]}), c.expect);
        int statesBefore = 0, statesAfter = 0;
        bool drawn = false;
        for (const std::string& line : platform::takeFakeRenderLog()) {
            // The draw's own line splits the log: state changes before it are those switched off
            // for the copy, the ones after it are the cached states sent again.
            if (line.rfind("drawPrimitiveUp", 0) == 0) drawn = true;
            if (line.rfind("setRenderState ", 0) == 0) ++(drawn ? statesAfter : statesBefore);
        }
        // Exactly seven states are switched before the draw. For the restore it is enough that
        // some are sent, as their number depends on the whole state cache.
        EXPECT_EQ(statesBefore, c.resetStates ? 7 : 0);
        EXPECT_EQ(statesAfter > 0, c.resetStates);
        (void)freeSurface(surface, true);
    }
    drawApplicationSurface(5, 0, 0, 10, 10, true, false);  // no such surface: nothing
    EXPECT_TRUE(platform::takeFakeMemoryDraws().empty());
}

// The expected values come from a separate Python script, not from numbers written here. All cases
// go to it as one input, one line each, and it answers with one line per case in the same order,
// so the process starts once.
TEST_F(RoomDrawing, TheGuiMatrixItsInverseAndRectangleMatchNumpy) {
    struct Case {
        const char* what;
        int32_t w, h, guiW, guiH;
        bool maximise;
        float scaleX, scaleY;
        const char* offsetX;  // "unset" or a number
        const char* offsetY;
        std::array<int32_t, 4> letterbox;
    };
    // The letterbox is input to both sides, given as left, top, right, bottom. For example, a 320
    // by 240 GUI in a 400 by 240 window leaves 80 columns, 40 on each side, so it spans 40 to 360.
    const Case cases[] = {
        {"the window's size", 320, 240, -1, -1, false, 1, 1, "unset", "unset", {0, 0, 320, 240}},
        {"a GUI of half the window", 320, 240, 160, 120, false, 1, 1, "unset", "unset", {0, 0, 320, 240}},
        {"letterboxed left and right", 400, 240, 320, 240, false, 1, 1, "unset", "unset", {40, 0, 360, 240}},
        {"letterboxed above and below, odd sizes", 321, 301, 200, 150, false, 1, 1, "unset", "unset",
         {0, 30, 321, 271}},
        {"maximised, one offset unset", 321, 241, -1, -1, true, 2, 1.5f, "10", "unset", {0, 0, 321, 241}},
        {"maximised with both offsets", 640, 480, -1, -1, true, 0.75f, 3, "-12.5", "7", {0, 0, 640, 480}},
        {"a GUI of size 0", 320, 240, 0, 0, false, 1, 1, "unset", "unset", {0, 0, 320, 240}},
    };
    std::string input;
    for (const Case& c : cases) {
        // The order of the fields is the contract with the script. Offsets are passed on as text,
        // so "unset" reaches it as a word and not as the value of kGuiOffsetUnset.
        input += std::to_string(c.w) + " " + std::to_string(c.h) + " " + std::to_string(c.guiW) + " " +
                 std::to_string(c.guiH) + " " + (c.maximise ? "1 " : "0 ") + std::to_string(c.scaleX) + " " +
                 std::to_string(c.scaleY) + " " + c.offsetX + " " + c.offsetY;
        for (int32_t v : c.letterbox) input += " " + std::to_string(v);
        input += "\n";
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) +
                                      "/tests/world/gui_transform_reference.py",
                                  input, testing::TempDir() + "gui_transform", output),
              0)
        << output;
    std::istringstream lines(output);
    // Static so that the letterbox hook below can read it without a capture; the loop copies each
    // case into it before the transform is made.
    static Case current;
    // The window is the back buffer.
    const int32_t savedWidth = renderDevice.backBufferWidth, savedHeight = renderDevice.backBufferHeight;
    roomDrawingHooks.letterbox = [](int32_t& l, int32_t& t, int32_t& r, int32_t& b) {
        l = current.letterbox[0], t = current.letterbox[1], r = current.letterbox[2], b = current.letterbox[3];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        current = c;
        renderDevice.backBufferWidth = c.w;
        renderDevice.backBufferHeight = c.h;
        GuiDisplaySettings& g = guiDisplaySettings;
        g.width = c.guiW, g.height = c.guiH, g.maximise = c.maximise;
        g.maximiseScaleX = c.scaleX, g.maximiseScaleY = c.scaleY;
        g.maximiseOffsetX = std::string(c.offsetX) == "unset" ? kGuiOffsetUnset : std::stof(c.offsetX);
        g.maximiseOffsetY = std::string(c.offsetY) == "unset" ? kGuiOffsetUnset : std::stof(c.offsetY);
        updateGuiTransform();
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        std::vector<double> ref;
        for (std::string v; values >> v;) ref.push_back(std::stod(v));
        // 16 values of the matrix, 16 of its inverse and 4 of the rectangle. The check comes
        // before the indexing below, which relies on it.
        ASSERT_EQ(ref.size(), 36u) << line;
        for (int32_t i = 0; i < 16; ++i) {
            // A nan equals nothing, not even another nan, so entries the reference gives as nan
            // are not compared.
            if (!std::isnan(ref[i])) {
                EXPECT_FLOAT_EQ(g.viewMatrix[i], float(ref[i])) << "matrix " << i;
            }
            if (!std::isnan(ref[16 + i])) {
                // An absolute tolerance, looser than the comparison above where the entries are
                // small, since inverting adds rounding of its own.
                EXPECT_NEAR(g.inverseViewMatrix[i], ref[16 + i], 1e-5) << "inverse " << i;
            }
            // Exact, since the device should hold a copy of the same matrix. It is not covered by
            // the nan checks, so a nan in the view matrix would fail here.
            EXPECT_EQ(renderDevice.transforms[int32_t(TransformKind::View)].m[i], g.viewMatrix[i])
                << "the matrix handed to the device";
        }
        const ViewRect expected{int32_t(ref[32]), int32_t(ref[33]), int32_t(ref[34]), int32_t(ref[35])};
        EXPECT_EQ(g.visible.left, expected.left);
        EXPECT_EQ(g.visible.top, expected.top);
        EXPECT_EQ(g.visible.right, expected.right);
        EXPECT_EQ(g.visible.bottom, expected.bottom);
        EXPECT_EQ(graphicsState.visibleRectangle.right, expected.right) << "the rectangle becomes the visible one";
    }
    renderDevice.backBufferWidth = savedWidth;
    renderDevice.backBufferHeight = savedHeight;
}

TEST_F(RoomDrawing, TheDefaultCameraIsFoundByIdAndAPlainViewStandsInWhenItIsGone) {
    // The pre-draw, draw and post-draw events note the 2D view in force.
    play(header(2) + code("c_view", call("test_view")) +
         "object a\n    event 8 76 c_view\n    event 8 0 c_view\n    event 8 77 c_view\nend\n"
         "room r\n    format 2\n    size 400 300\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
         "    layer main 1 2 0\n        instances 100001\n    end\nend\n");
    Camera* camera = cameraManager.findCamera(defaultCameraId);
    ASSERT_NE(camera, nullptr) << "made at load";
    // Marker values no view would have, so any write to the plain 2D view shows.
    const View2D none{-1, -1, -1, -1, -1};
    currentView2D = none;
    // Five different numbers, so swapped arguments would be noticed. While the camera exists they
    // go into its fields and currentView2D stays as it was.
    setViewCamera(10, 20, 30, 40, 15);
    EXPECT_EQ(currentView2D.width, none.width) << "no plain 2D view";
    EXPECT_EQ(cameraManager.activeCamera(), camera);
    EXPECT_EQ(camera->viewX, 10);
    EXPECT_EQ(camera->viewY, 20);
    EXPECT_EQ(camera->viewWidth, 30);
    EXPECT_EQ(camera->viewHeight, 40);
    EXPECT_EQ(camera->angle, 15);

    // A script destroyed it: the plain 2D view, and whole frames still draw.
    cameraManager.destroyCamera(defaultCameraId);
    // The same call now finds no camera and writes the plain view, so what a caller sees depends
    // on whether the default camera is still there.
    setViewCamera(10, 20, 30, 40, 0);
    EXPECT_EQ(currentView2D.x, 10);
    EXPECT_EQ(currentView2D.y, 20);
    EXPECT_EQ(currentView2D.width, 30);
    EXPECT_EQ(currentView2D.height, 40);
    gLog.clear();
    drawNotedFrame();
    // The window is 320 by 240 and the room 400 by 300, made different so that the room's view can
    // be told from the two around it.
    EXPECT_EQ(only({"view 0 0 320 240", "view 0 0 400 300"}),
              (std::vector<std::string>{"view 0 0 320 240", "view 0 0 400 300", "view 0 0 320 240"}))
        << "the pre-draw, room and post-draw views";
}

TEST_F(RoomDrawing, APointMarkerIsAWhiteSquareWithTheAlphaOnTop) {
    createWhiteTexture();
    // The alpha goes into the top byte above white: 0.5 gives 127.5, cut to 127 or 0x7F. Values
    // outside the range are limited, 2 to 0xFF and -1 to 0, and a nan counts as 0.
    const struct {
        float alpha;
        uint32_t colour;
    } cases[] = {{1, 0xFFFFFFFF}, {0.5f, 0x7FFFFFFF}, {0, 0x00FFFFFF}, {2, 0xFFFFFFFF}, {-1, 0x00FFFFFF}, {std::nanf(""), 0x00FFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        // Empties the batch, so the six vertices taken after the call, two triangles, are the
        // marker's own.
        FakeBatchDevice::take();
        drawPointMarker(100, 50, c.alpha);
        const std::vector<TexturedVertex> v = FakeBatchDevice::take();
        ASSERT_EQ(v.size(), 6u);
        std::array<float, 4> box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const TexturedVertex& p : v) {
            EXPECT_EQ(p.colour, c.colour);
            box = {std::min(box[0], p.x), std::min(box[1], p.y), std::max(box[2], p.x), std::max(box[3], p.y)};
        }
        EXPECT_EQ(box, (std::array<float, 4>{100 - kPointMarkerHalfSize, 50 - kPointMarkerHalfSize,
                                             100 + kPointMarkerHalfSize, 50 + kPointMarkerHalfSize}));
    }
    // Released in the test, while the device is still open.
    releaseWhiteTexture();
}

TEST_F(RoomDrawing, AViewCameraDestroyedByItsBeginScriptIsNotUsedAfterwards) {
    play(header(2) + code("s_destroy", call("test_destroy_camera")) + "script s s_destroy\n" + code("c_draw") +
         "object a\n    event 8 72 c_draw\nend\n"
         "room r\n    format 2\n    flags 1\n    view 1 0 0 160 120 0 0 320 240 32 32 -1 -1 -1\n"
         "    view 1 0 0 160 120 0 0 320 240 32 32 -1 -1 -1\n"
         "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n    layer main 1 2 0\n        instances 100001\n    end\nend\n");
    // The id is kept because the pointer below is no longer valid once the script has destroyed
    // the camera; later checks look it up again.
    const int32_t first = currentRoom->views[0].cameraId;
    Camera* camera = cameraManager.findCamera(first);
    ASSERT_NE(camera, nullptr);
    camera->beginScript = 0;
    // The same script as at the beginning. If it still ran after the camera was gone, the count
    // below would be 2.
    camera->endScript = 0;
    drawNotedFrame();
    EXPECT_EQ(count("destroy camera"), 1) << "the end script went with its camera";
    EXPECT_EQ(cameraManager.findCamera(first), nullptr);
    // The handler is on draw begin, which runs once for each of the two views; losing the camera
    // during the first view stops neither of them.
    EXPECT_EQ(count("c_draw"), 2) << "both views drawn";
    EXPECT_EQ(cameraManager.activeCamera(), cameraManager.findCamera(defaultCameraId)) << "the window's view";

    // The view now names no camera: the previous transforms stay, nothing breaks.
    gLog.clear();
    drawNotedFrame();
    EXPECT_EQ(count("c_draw"), 2);
}

TEST_F(RoomDrawing, AnInstanceDestroyedByADeeperOnesDrawEventIsNotDrawn) {
    // The script passes the id of the nearer instance, converted to the variable type the call
    // expects. Depth 10 is drawn before depth 5, so the mark is set after the pass has begun and
    // before that instance's turn.
    play(header(0) + code("c_deep", "    push.d 100002\n    conv.d.v\n    call.i test_mark_destroyed(1)\n    popz.v\n") +
         code("c_near") + "object deep\n    depth 10\n    event 8 0 c_deep\nend\n" +
         "object near\n    depth 5\n    event 8 0 c_near\nend\n" +
         "room r\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n    instance 0 0 1 100002 - 1 1 0xFFFFFFFF 0\nend\n");
    drawNotedFrame();
    EXPECT_EQ(count("c_deep"), 1);
    // Fails if the walk tests for destroyed instances just once at its start, because at that
    // moment neither was marked.
    EXPECT_EQ(count("c_near"), 0);
}
