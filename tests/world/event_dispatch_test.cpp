// The per-step event passes over builder-made games, with prepared input
// states and handlers observed through script tracing: keyboard, mouse,
// alarms, the common pass, the outside-room, boundary and view events, the
// instance pass of asynchronous events and timelines (also against a Python
// model), and playform playing back an input recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "graphics/draw3d/camera_device_hooks.h"
#include "host/input_state.h"
#include "io/async_operations.h"
#include "io/container_tables.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/variables.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/event_dispatch.h"
#include "world/loop/frame_tick.h"
#include "world/loop/game_step.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace fs = std::filesystem;

namespace {

// Traced code names in the order they ran, and notes of the test built-ins.
std::vector<std::string> gLog;
// play fills this with the names of the game's code entries. captureLine keeps a debug line if it
// equals one of them and drops other output; a name listed twice would be logged twice.
std::vector<std::string> gCodeNames;
void captureLine(const char* text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (const std::string& name : gCodeNames)
        if (line == name) gLog.push_back(line);
}

// The pointer's place in the room, handed out by the two hooks that SetUp installs, whatever
// argument they are given. A test sets these before it dispatches.
int32_t gMouseX = 0, gMouseY = 0;
int gCreations = 0;  // instances test_create_once may still make

// test_create_once(object): one instance of the object at (0, 0), its alarm 1 at 1.
void builtinCreateOnce(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    // The count keeps creation bounded: the made instance may be of an object with this same
    // handler, and without the limit each later pass would make more of them.
    if (gCreations > 0) {
        --gCreations;
        if (Instance* made = createInstanceAt(int32_t(args[0].real), 0, 0)) made->alarms[1] = 1;
    }
    *result = Value::makeReal(0);
}
// test_note_map(): notes the map of the asynchronous event being performed.
void builtinNoteMap(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Tracing logs the name of a handler before its body runs, so a handler that calls this leaves
    // two entries: its name, then map and the id.
    gLog.push_back("map " + std::to_string(currentAsyncMapId));
    *result = Value::makeReal(0);
}
void registerTestBuiltins() {
    registerBuiltin("test_create_once", builtinCreateOnce, 1, 0);
    registerBuiltin("test_note_map", builtinNoteMap, 0, 0);
}

std::string traced(const std::string& name) { return "code " + name + "\n    exit.i\nend\n"; }
std::string createOnce(const std::string& name, int object) {
    return "code " + name + "\n    push.d " + std::to_string(object) +
           "\n    conv.d.v\n    call.i test_create_once(1)\n    popz.v\n    exit.i\nend\n";
}
std::string noteMap(const std::string& name) {
    return "code " + name + "\n    call.i test_note_map(0)\n    popz.v\n    exit.i\nend\n";
}
std::string header(int mode = 0) {
    return "general\n    version 15\n    name \"events\"\n    mode " + std::to_string(mode) +
           "\n    room_order 0\nend\n";
}
std::string instanceLine(int object, int id, int x = 0, int y = 0) {
    return "    instance " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(object) + " " +
           std::to_string(id) + " - 1 1 0xFFFFFFFF 0\n";
}
// An object block: each entry is "KIND SUBTYPE CODE".
std::string objectBlock(const std::string& name, const std::vector<std::string>& events) {
    // Every object built here uses sprite 0, which play puts in place after loading, so its
    // instances have a 16 x 16 box unless a test takes the sprite away.
    std::string text = "object " + name + "\n    sprite 0\n";
    for (const std::string& e : events) text += "    event " + e + "\n";
    return text + "end\n";
}

class EventDispatch : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerTestBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        gLog.clear();
        gCodeNames.clear();
        // These settings form the path of observation: tracing writes the name of each code entry
        // that runs as a debug line, the capture switch passes debug lines on, and captureLine
        // puts the known names in gLog.
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
        scriptTracing = true;
        inputState = InputState{};
        gMouseX = gMouseY = 0;
        gCreations = 0;
        globalVariableHooks.mouseRoomX = [](int32_t) { return gMouseX; };
        globalVariableHooks.mouseRoomY = [](int32_t) { return gMouseY; };
        asyncPhaseHooks = AsyncPhaseHooks{};
        // Asynchronous dispatch reaches the instances through this hook, which leads to the pass
        // under test.
        asyncPhaseHooks.performOnInstances = performAsyncEventOnInstances;
    }
    void TearDown() override {
        // Operations may still be pending here, such as the transfer that
        // AProgressNodeBeforeADoneNodeGivesTwoProgressEvents leaves unfinished; they go first,
        // before the game is ended. The hooks, switches and input state are globals, so they are
        // put back for the next test in the process.
        deleteAllAsyncOperations();
        asyncPhaseHooks = AsyncPhaseHooks{};
        globalVariableHooks = GlobalVariableHooks{};
        inputState = InputState{};
        scriptTracing = false;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        resetSprites();
        gameData.layerMode = false;
        end();
    }

    // Loads the game and starts it in its first room; then sprite 0 is a
    // 16 x 16 box at the origin with one frame.
    void play(const std::string& text) {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        for (const auto& code : game.code) gCodeNames.push_back(code.name);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "events.form")) << loadError;
        beginRunning();
        // The sprite table is emptied so that the next sprite added gets index 0, the one that
        // objectBlock names.
        resetSprites();
        Sprite* sprite = getSprite(addEmptySprite());
        sprite->frameCount = 1;
        sprite->width = sprite->height = 16;
        sprite->bboxLeft = sprite->bboxTop = 0;
        sprite->bboxRight = sprite->bboxBottom = 15;
        // The instances were placed before the sprite had its size, so their bounds are marked to
        // be computed again; stale boxes would upset the position tests.
        for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) i->boundsDirty = 1;
        gLog.clear();
    }

    static Instance* byId(int32_t id) { return findInstanceById(id); }
    // The log since the last call.
    static std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(gLog);
        return out;
    }
};

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- keyboard

TEST_F(EventDispatch, KeyboardEventsFollowTheKeyArrays) {
    // Kind 5 is a held key, 9 a press and 10 a release; as subtype, 65 is the key A, 1 stands for
    // any key and 0 for none.
    play(header() + traced("k_a") + traced("k_b") + traced("k_any") + traced("k_none") + traced("p_a") +
         traced("p_any") + traced("p_none") + traced("r_a") + traced("r_any") + traced("r_none") +
         objectBlock("a", {"5 65 k_a", "5 66 k_b", "5 1 k_any", "5 0 k_none", "9 65 p_a", "9 1 p_any", "9 0 p_none",
                           "10 65 r_a", "10 1 r_any", "10 0 r_none"}) +
         "room r0\n" + instanceLine(0, 100001) + "end\n");
    struct Case {
        const char* name;
        std::vector<int> down, pressed, released;
        Lines expected;
    };
    // The lists fix the order too: first the events of single keys, then one any or none event for
    // held, pressed and released in turn. For the press of A that is k_a and p_a, then k_any,
    // p_any and r_none.
    const Case cases[] = {
        {"two keys held", {65, 66}, {}, {}, {"k_a", "k_b", "k_any", "p_none", "r_none"}},
        {"none held", {}, {}, {}, {"k_none", "p_none", "r_none"}},
        {"a press", {65}, {65}, {}, {"k_a", "p_a", "k_any", "p_any", "r_none"}},
        {"pressed but not held counts as held", {}, {65}, {}, {"k_a", "p_a", "k_any", "p_any", "r_none"}},
        {"a release", {}, {}, {65}, {"r_a", "k_none", "p_none", "r_any"}},
        {"codes below 8 are not keys", {7}, {7}, {7}, {"k_none", "p_none", "r_none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputState.frame = InputFrameSide{};
        for (int k : c.down) inputState.frame.keyDown[k] = 1;
        for (int k : c.pressed) inputState.frame.keyPressed[k] = 1;
        for (int k : c.released) inputState.frame.keyReleased[k] = 1;
        dispatchKeyboardEvents();
        EXPECT_EQ(take(), c.expected);
    }
}

// ---------------------------------------------------------------- mouse

class MouseEvents : public EventDispatch {
protected:
    void SetUp() override {
        EventDispatch::SetUp();
        // Subtypes 10 and 11 are left out: entering and leaving depend on the step before and have
        // a test of their own.
        const int subtypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61};
        std::string code, events;
        std::vector<std::string> list;
        for (int s : subtypes) {
            code += traced("m" + std::to_string(s));
            list.push_back("6 " + std::to_string(s) + " m" + std::to_string(s));
        }
        // Object b stands away from the pointer: its position-tested handlers never run.
        play(header() + code + traced("b0") + traced("b3") + traced("b4") + traced("b53") + objectBlock("a", list) +
             objectBlock("b", {"6 0 b0", "6 3 b3", "6 4 b4", "6 53 b53"}) + "room r0\n" +
             instanceLine(0, 100001, 100, 100) + instanceLine(1, 100002, 300, 300) + "end\n");
        // The point (108, 104) lies in a's box, 100 to 115 both ways, and outside b's, which
        // starts at 300. Subtype 53 does not look at the position, so b53 still runs on a left
        // press.
        gMouseX = 108;
        gMouseY = 104;
    }
};

TEST_F(MouseEvents, SubtypesByButtonAndEdge) {
    struct Case {
        const char* name;
        std::vector<int> down, pressed, released;
        bool wheelUp, wheelDown;
        Lines expected;
    };
    // For button n the events are n - 1 and 49 + n while held, 3 + n and 52 + n when pressed, 6 +
    // n and 55 + n when released. Releasing button 2 thus gives m8 and m57, with m13 for any
    // release between them and m3 in front because no button is down. Two buttons pressed together
    // run m12 twice, once for each.
    const Case cases[] = {
        {"left held", {1}, {}, {}, false, false, {"m0", "m50"}},
        {"right held", {2}, {}, {}, false, false, {"m1", "m51"}},
        {"middle held", {3}, {}, {}, false, false, {"m2", "m52"}},
        {"no button", {}, {}, {}, false, false, {"m3"}},
        {"left pressed", {1}, {1}, {}, false, false, {"m0", "m50", "m4", "m12", "m53", "b53"}},
        {"middle pressed", {3}, {3}, {}, false, false, {"m2", "m52", "m6", "m12", "m55"}},
        {"right released", {}, {}, {2}, false, false, {"m3", "m8", "m13", "m57"}},
        {"left released", {}, {}, {1}, false, false, {"m3", "m7", "m13", "m56"}},
        {"wheel up while middle held", {3}, {}, {}, true, false, {"m2", "m52", "m60"}},
        {"wheel down", {}, {}, {}, false, true, {"m3", "m61"}},
        {"left and right pressed together",
         {1, 2},
         {1, 2},
         {},
         false,
         false,
         {"m0", "m50", "m1", "m51", "m4", "m12", "m53", "b53", "m5", "m12", "m54"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputState.frame = InputFrameSide{};
        // Buttons count from 1 in the table and from 0 in the frame arrays, hence the minus one.
        for (int b : c.down) inputState.frame.buttonDown[0][b - 1] = 1;
        for (int b : c.pressed) inputState.frame.buttonPressed[0][b - 1] = 1;
        for (int b : c.released) inputState.frame.buttonReleased[0][b - 1] = 1;
        inputState.frame.wheelUp[0] = c.wheelUp;
        inputState.frame.wheelDown[0] = c.wheelDown;
        dispatchMouseEvents();
        EXPECT_EQ(take(), c.expected);
    }
    EXPECT_EQ(mouseStepX, 108);
    EXPECT_EQ(mouseStepY, 104);
}

TEST_F(MouseEvents, NothingWhileTheSwitchIsOff) {
    inputState.mouseEventsEnabled = 0;
    inputState.frame.buttonDown[0][0] = inputState.frame.buttonPressed[0][0] = 1;
    // The refused dispatch must leave the frame as it is: the second call, with the switch on
    // again, still finds the same press.
    dispatchMouseEvents();
    EXPECT_EQ(take(), Lines{});
    inputState.mouseEventsEnabled = 1;
    dispatchMouseEvents();
    EXPECT_EQ(take(), (Lines{"m0", "m50", "m4", "m12", "m53", "b53"}));
}

TEST_F(EventDispatch, EnterAndLeaveUpdateOnceAndGiveAtMostOneEventPerStep) {
    play(header() + traced("enter") + traced("leave") + objectBlock("a", {"6 10 enter", "6 11 leave"}) +
         "room r0\n" + instanceLine(0, 100001, 100, 100) + "end\n");
    Instance* a = byId(100001);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mouseState, 2);
    struct Step {
        int32_t x;
        Lines expected;
        int32_t state;
    };
    // The state is 1 inside and 2 outside, with 12 added in the step of a change: 13 on coming in,
    // 14 on going out. Each row starts from the state the row before it left, so the order of the
    // rows matters.
    const Step steps[] = {
        {50, {}, 2},            // outside, as it started
        {105, {"enter"}, 13},   // came in: changed and inside
        {106, {}, 1},           // still inside
        {200, {"leave"}, 14},   // went out: changed and outside
        {201, {}, 2},
        {110, {"enter"}, 13},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.x);
        gMouseX = s.x;
        gMouseY = 105;
        dispatchMouseEvents();
        EXPECT_EQ(take(), s.expected);
        EXPECT_EQ(a->mouseState, s.state);
    }
}

// ---------------------------------------------------------------- alarms

TEST_F(EventDispatch, AlarmsCountDownAndFireAtZero) {
    play(header() + traced("a0") + traced("a3") + objectBlock("a", {"2 0 a0", "2 3 a3"}) + "room r0\n" +
         instanceLine(0, 100001) + "end\n");
    Instance* a = byId(100001);
    struct Case {
        const char* name;
        int32_t start;
        std::vector<int> firesAt;  // the dispatch calls (1-based) on which alarm 0 fires
        int32_t after;             // alarm 0 after four calls
    };
    // From 3, the first two calls leave 2 and 1, the third reaches 0 and fires, and after the
    // fourth the alarm rests at -1. A start of 0 goes to -1 without an event, and a value already
    // below 0 is left alone, as -5 shows.
    const Case cases[] = {
        {"set to 1 fires next step", 1, {1}, -1},
        {"set to 3", 3, {3}, -1},
        {"set to 0 never fires", 0, {}, -1},
        {"-1 stays", -1, {}, -1},
        {"-5 stays", -5, {}, -5},
        {"far off", 100, {}, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->alarms[0] = c.start;
        std::vector<int> fired;
        for (int call = 1; call <= 4; ++call) {
            dispatchAlarmEvents();
            for (const std::string& line : take()) {
                EXPECT_EQ(line, "a0");
                fired.push_back(call);
            }
        }
        EXPECT_EQ(fired, c.firesAt);
        EXPECT_EQ(a->alarms[0], c.after);
    }
    // An alarm of a type without that alarm's handler is not counted down.
    a->alarms[5] = 1;
    dispatchAlarmEvents();
    EXPECT_EQ(a->alarms[5], 1);
}

TEST_F(EventDispatch, AnInstanceMadeByAnAlarmIsSkippedByTheLaterAlarmsOfThatStep) {
    play(header() + createOnce("a0", 1) + traced("b1") + objectBlock("a", {"2 0 a0"}) +
         objectBlock("b", {"2 1 b1"}) + "room r0\n" + instanceLine(0, 100001) + "end\n");
    // Alarm 0 is handled before alarm 1 in the same call, so b exists by the time alarm 1 comes
    // up. Were b counted there, its alarm would go from 1 to 0 and b1 would show in the first
    // list.
    gCreations = 1;
    byId(100001)->alarms[0] = 1;
    dispatchAlarmEvents();  // a0 makes b with alarm 1 at 1; b is not counted down this step
    EXPECT_EQ(take(), Lines{"a0"});
    dispatchAlarmEvents();
    EXPECT_EQ(take(), Lines{"b1"});
}

// ---------------------------------------------------------------- the common pass

TEST_F(EventDispatch, TheCommonPassSkipsNewDestroyedAndDeactivatedInstances) {
    play(header() + createOnce("s", 0) + objectBlock("a", {"3 0 s"}) + "room r0\n" + instanceLine(0, 100001) +
         instanceLine(0, 100002) + instanceLine(0, 100003) + "end\n");
    // The step handler of object a makes another a, so the limit of one is what keeps the counts
    // at three and then four.
    gCreations = 1;
    dispatchStepEvents(0);  // the instance it makes is not met by this pass
    EXPECT_EQ(take(), (Lines{"s", "s", "s"}));
    dispatchStepEvents(0);  // but by the next
    EXPECT_EQ(take(), (Lines{"s", "s", "s", "s"}));
    // The flags are set by hand, without a real destroy or deactivate call, to show that the pass
    // itself looks at them: two of the four instances remain.
    byId(100001)->destroyed = 1;
    byId(100002)->deactivated = 1;
    dispatchStepEvents(0);
    EXPECT_EQ(take(), (Lines{"s", "s"}));
    dispatchStepEvents(1);  // no begin-step handler: nothing
    EXPECT_EQ(take(), Lines{});
}

TEST_F(EventDispatch, AsynchronousEventsRunWhileARoomChangeIsPendingStepEventsDoNot) {
    play(header() + traced("s") + noteMap("http") + objectBlock("a", {"3 0 s", "7 62 http"}) + "room r0\n" +
         instanceLine(0, 100001) + "end\n");
    // Room 0 is the room being played, yet a request for it still counts as a pending change and
    // holds back the step event.
    pendingRoomCode = 0;
    dispatchStepEvents(0);
    EXPECT_EQ(take(), Lines{});
    const int32_t map = createValueMap();
    postAsyncEvent(map, 62);
    dispatchAsyncEvents();
    EXPECT_EQ(take(), (Lines{"http", "map " + std::to_string(map)}));
    pendingRoomCode = PendingRoomCode::None;
}

TEST_F(EventDispatch, TheGameStepRunsThePassesInTheirPlaces) {
    play(header() + traced("begin") + traced("alarm") + traced("no_key") + traced("click") + traced("step") +
         traced("out") + noteMap("http") + traced("end_step") +
         objectBlock("a", {"3 1 begin", "2 0 alarm", "5 0 no_key", "6 53 click", "3 0 step", "7 0 out",
                           "7 62 http", "3 2 end_step"}) +
         "room r0\n" + instanceLine(0, 100001, -100, -100) + "end\n");
    frameLoopHooks.dispatchAsyncEvents = dispatchAsyncEvents;
    // The one instance gets something to do in each pass: its alarm is at 1, a button press is in
    // the frame, no key is down, and its place at (-100, -100) puts the box wholly outside the
    // room. click is subtype 53 and so needs no pointer over the instance.
    byId(100001)->alarms[0] = 1;
    inputState.frame.buttonPressed[0][0] = 1;
    const int32_t map = createValueMap();
    postAsyncEvent(map, 62);
    runGameStep();
    frameLoopHooks.dispatchAsyncEvents = nullptr;
    EXPECT_EQ(take(), (Lines{"begin", "alarm", "no_key", "click", "step", "out", "http", "map " + std::to_string(map),
                             "end_step"}));
}

// ---------------------------------------------------------------- other events

TEST_F(EventDispatch, OutsideRoomFiresOncePerExitBoundaryEveryStep) {
    play(header() + traced("out") + traced("edge") + objectBlock("a", {"7 0 out", "7 1 edge"}) +
         "room r0\n    size 200 100\n" + instanceLine(0, 100001, 50, 50) + "end\n");
    Instance* a = byId(100001);
    // The outside event remembers whether the box was out at the last call, so the rows build on
    // one another: 201 fires it, 250 does not because the box is still out, and -15 brings it back
    // so that -16 can fire again. The boundary event has no such memory. In this room, 200 wide, x
    // = 185 puts the right edge at 200, still within, and 186 puts it at 201.
    struct Case {
        float x, y;
        Lines expected;
    };
    // The box is x .. x + 15, y .. y + 15.
    const Case cases[] = {
        {50, 50, {}},
        {190, 50, {"edge"}},          // half out: boundary only
        {190, 50, {"edge"}},          // every step
        {201, 50, {"out", "edge"}},  // wholly out
        {250, 50, {"edge"}},          // still out: no second outside event
        {-15, 50, {"edge"}},          // right edge at 0 counts as inside
        {-16, 50, {"out", "edge"}},
        {184, 84, {}},                // right 199, bottom 99: inside
        {185, 84, {}},                // right 200 on the edge: still within
        {186, 84, {"edge"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        a->setPosition(c.x, c.y);
        dispatchOtherEvents();
        EXPECT_EQ(take(), c.expected);
    }
    // Without a shape the point decides, bounds inclusive.
    a->spriteIndex = -1;
    a->maskIndex = -1;
    // The last row above left the instance in the room, and (0, 0) brings it back between the two
    // outside points, so both of them give an outside event.
    const Case points[] = {{200, 100, {}}, {200.5f, 100, {"out", "edge"}}, {0, 0, {}}, {0, -0.5f, {"out", "edge"}}};
    for (const Case& c : points) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        a->setPosition(c.x, c.y);
        dispatchOtherEvents();
        EXPECT_EQ(take(), c.expected);
    }
}

TEST_F(EventDispatch, ViewEventsUseTheViewRectangleRoundedHalfToEven) {
    // View 0 at (10.5, 20.5) sized 100 x 50: rounded to 10 .. 110 and 20 .. 70 (halves to even);
    // view 1 is invisible.
    play(header() + traced("out0") + traced("out1") + traced("edge0") +
         objectBlock("a", {"7 40 out0", "7 41 out1", "7 50 edge0"}) +
         "room r0\n    flags 1\n    view 1 10 20 100 50 0 0 100 50 32 32 -1 -1 -1\n"
         "    view 0 0 0 100 50 0 0 100 50 32 32 -1 -1 -1\n" +
         instanceLine(0, 100001, 20, 30) + "end\n");
    currentRoom->views[0].viewX = 10.5f;
    currentRoom->views[0].viewY = 20.5f;
    const ViewRectangle r = viewRectangle(0);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 110);
    EXPECT_EQ(r.bottom, 70);
    // Both 10.5 to 10 and 11.5 to 12 are needed: rounding halves up would give 11 for the first,
    // and truncating would give 11 for the second.
    currentRoom->views[0].viewX = 11.5f;
    EXPECT_EQ(viewRectangle(0).left, 12);
    currentRoom->views[0].viewX = 10.5f;

    Instance* a = byId(100001);
    struct Case {
        float x, y;
        Lines expected;
    };
    // Subtypes 40 and 50 plus the view number mean outside the view and across its boundary.
    // Touching counts as overlap: with y = 5 the box ends at 20, the top of the view, and there is
    // no outside event, while with y = 4 it ends at 19 and there is. out1 is in no list, since
    // view 1 is invisible.
    const Case cases[] = {
        {20, 30, {}},                      // box 20..35 x 30..45: inside view 0
        {100, 30, {"edge0"}},              // overlaps the right edge
        {110, 30, {"edge0"}},              // left edge on 110 still overlaps
        {111, 30, {"out0", "edge0"}},      // beyond
        {-5, 5, {"edge0"}},                // bottom 20 touches the top
        {-6, 4, {"out0", "edge0"}},
        {111, 30, {"out0", "edge0"}},      // every step: no flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        a->setPosition(c.x, c.y);
        dispatchOtherEvents();
        EXPECT_EQ(take(), c.expected);
    }
    // The switch for the whole room silences a view that is itself visible: the instance still
    // stands outside view 0, where the last row gave both events.
    currentRoom->viewsEnabled = false;
    dispatchOtherEvents();
    EXPECT_EQ(take(), Lines{});
}

TEST_F(EventDispatch, LayerModeViewsTakeTheirCameraAndAMissingCameraGivesAnEmptyRectangle) {
    play(header(2) + traced("out0") + objectBlock("a", {"7 40 out0"}) +
         "room r0\n    flags 1\n    view 1 0 0 100 50 0 0 100 50 32 32 -1 -1 -1\n" +
         instanceLine(0, 100001, 20, 30) + "end\n");
    gameData.layerMode = true;
    // The view's own fields in the room, 0 to 100 by 0 to 50, must not serve as a fallback: the
    // point (1, 0) lies within them, yet below it counts as outside.
    currentRoom->views[0].cameraId = 12345;  // no such camera
    ViewRectangle r = viewRectangle(0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 0);
    Instance* a = byId(100001);
    a->spriteIndex = a->maskIndex = -1;
    a->setPosition(0, 0);  // the point on the empty rectangle is in it
    dispatchOtherEvents();
    EXPECT_EQ(take(), Lines{});
    a->setPosition(1, 0);
    dispatchOtherEvents();
    EXPECT_EQ(take(), Lines{"out0"});

    // A camera centred on (100.75, 50) showing 64 x 32: rows are (x, y, z, w) vectors
    // times the view and then the projection matrix.
    installCameraDeviceHooks();  // the product of the view and the projection
    Camera* camera = cameraManager.createCamera();
    // Vectors are rows, so the translation stands in the last row; it moves the camera's centre to
    // the origin.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -100.75f, -50, 0, 1};
    // The scales 2/64 and 2/32 map a half width of 32 and a half height of 16 to 1. The rectangle
    // is thus 100.75 - 32 = 68.75 to 132.75 across and 34 to 66 down. It is truncated, not rounded
    // as it is without a camera: rounding would give 69 and 133.
    const float projection[16] = {2.0f / 64, 0, 0, 0, 0, 2.0f / 32, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    camera->setView(view);
    camera->setProjection(projection);
    currentRoom->views[0].cameraId = camera->id;
    r = viewRectangle(0);
    EXPECT_EQ(r.left, 68);  // 68.75 truncated
    EXPECT_EQ(r.top, 34);
    EXPECT_EQ(r.right, 132);  // 132.75 truncated
    EXPECT_EQ(r.bottom, 66);
    cameraManager.destroyCamera(camera->id);
    cameraDeviceHooks = CameraDeviceHooks{};
}

// ---------------------------------------------------------------- asynchronous results

TEST_F(EventDispatch, AsynchronousResultsReachInstancesWithTheirMaps) {
    play(header() + noteMap("http") + noteMap("dialog") + noteMap("other") +
         objectBlock("a", {"7 62 http", "7 63 dialog", "7 65 other", "7 66 other", "7 68 other", "7 50 other"}) +
         "room r0\n" + instanceLine(0, 100001) + instanceLine(0, 100002) + "end\n");
    EXPECT_EQ(currentAsyncMapId, -1);
    // Two posted events come in posting order, each to every instance.
    const int32_t first = createValueMap(), second = createValueMap();
    postAsyncEvent(first, 63);
    postAsyncEvent(second, 62);
    dispatchAsyncEvents();
    const std::string f = "map " + std::to_string(first), s = "map " + std::to_string(second);
    // Each event runs on both instances before the next begins, and the two handler calls of one
    // event see the same map. The checks that follow show the map destroyed once the event is
    // over.
    EXPECT_EQ(take(), (Lines{"dialog", f, "dialog", f, "http", s, "http", s}));
    EXPECT_EQ(currentAsyncMapId, -1);
    EXPECT_EQ(getMap(first), nullptr);
    EXPECT_EQ(getMap(second), nullptr);

    // Kinds the instance pass refuses: no event, but the map goes.
    for (int32_t kind : {65, 66, 68, 50}) {
        SCOPED_TRACE(kind);
        const int32_t map = createValueMap();
        postAsyncEvent(map, kind);
        dispatchAsyncEvents();
        EXPECT_EQ(take(), Lines{});
        EXPECT_EQ(getMap(map), nullptr);
        EXPECT_EQ(currentAsyncMapId, -1);
    }
}

// Purchase results (66) are refused by the asynchronous pass and performed by
// the unfiltered one, on every listed instance.
TEST_F(EventDispatch, PurchaseResultsTakeTheUnfilteredPass) {
    play(header() + traced("purchase") + objectBlock("a", {"7 66 purchase"}) + "room r0\n" +
         instanceLine(0, 100001) + instanceLine(0, 100002) + "end\n");
    performAsyncEventOnInstances(66);
    EXPECT_EQ(take(), Lines{});
    performOtherEventPass(66);
    EXPECT_EQ(take(), (Lines{"purchase", "purchase"}));
}

int32_t progressCompletion(AsyncOperation*, void*, int32_t*) { return 0; }

TEST_F(EventDispatch, AProgressNodeBeforeADoneNodeGivesTwoProgressEvents) {
    play(header() + traced("http") + traced("dialog") + objectBlock("a", {"7 62 http", "7 63 dialog"}) +
         "room r0\n" + instanceLine(0, 100001) + "end\n");
    postAsyncEvent(createValueMap(), 63);  // the done node, at the tail
    AsyncOperation* transfer = new AsyncOperation();
    transfer->init("http://127.0.0.1/x", 0, progressCompletion, nullptr, nullptr, false);  // at the head
    transfer->storeStatus(AsyncStatus::Progress);
    dispatchAsyncEvents();
    // The walk starts again from the head once the done node is finished.
    EXPECT_EQ(take(), (Lines{"http", "dialog", "http"}));
    // With the done node gone the walk is not repeated, and the unfinished transfer gives one
    // event for the call. It stays in the list until TearDown deletes it.
    dispatchAsyncEvents();
    EXPECT_EQ(take(), Lines{"http"});
    EXPECT_EQ(currentAsyncMapId, -1);
}

// ---------------------------------------------------------------- timelines

class Timelines : public EventDispatch {
protected:
    Instance* a = nullptr;
    void SetUp() override {
        EventDispatch::SetUp();
        play(header() + traced("t0") + traced("t3") + traced("t5") + traced("t10") +
             "timeline t\n    moment 0 t0\n    moment 3 t3\n    moment 5 t5\n    moment 10 t10\nend\n" +
             objectBlock("a", {}) + "room r0\n" + instanceLine(0, 100001) + "end\n");
        a = byId(100001);
        a->timelineIndex = 0;
        a->timelineRunning = 1;
    }
    void start(float position, float speed, bool loop) {
        // Position and previous position are set alike, so the first step sees no jump made by a
        // script.
        a->timelinePosition = a->timelinePreviousPosition = position;
        a->timelineSpeed = speed;
        a->timelineLoop = loop;
    }
    // The moments of each of n steps, and the position after them.
    std::vector<Lines> run(int n) {
        std::vector<Lines> out;
        for (int k = 0; k < n; ++k) {
            advanceTimelines();
            out.push_back(take());
        }
        return out;
    }
};

TEST_F(Timelines, ForwardsEachMomentOnceAsThePositionPassesIt) {
    start(0, 2, false);
    // A forward step runs the moments from the old position up to, but not including, the new one.
    // With speed 2 the steps cover 0 to 2, 2 to 4 and so on: 3 falls in the second, 5 in the
    // third, and 10 in the sixth, 10 to 12, not in the fifth, 8 to 10.
    EXPECT_EQ(run(6), (std::vector<Lines>{{"t0"}, {"t3"}, {"t5"}, {}, {}, {"t10"}}));
    EXPECT_EQ(a->timelinePosition, 12);
    EXPECT_EQ(a->timelinePreviousPosition, 10);
    EXPECT_EQ(run(2), (std::vector<Lines>{{}, {}}));
}

TEST_F(Timelines, SpeedZeroRunsTheMomentsAScriptMovedThePositionPast) {
    start(0, 0, false);
    // With speed 0 the range runs from the previous to the current position. At first both are 0
    // and the range is empty, so even the moment at 0 stays silent; after the move to 6 it holds
    // 0, 3 and 5. The step then sets previous to 6, so nothing repeats.
    EXPECT_EQ(run(1), (std::vector<Lines>{{}}));
    a->timelinePosition = 6;  // as timeline_position = 6 does
    EXPECT_EQ(run(2), (std::vector<Lines>{{"t0", "t3", "t5"}, {}}));
    EXPECT_EQ(a->timelinePosition, 6);
    EXPECT_EQ(a->timelinePreviousPosition, 6);
    a->timelinePosition = 2;  // moved back: nothing runs
    EXPECT_EQ(run(1), (std::vector<Lines>{{}}));
}

TEST_F(Timelines, BackwardsRunsEveryMomentCrossedHighestFirst) {
    // Moments farther apart than the speed all run, each once, at the step that reaches it.
    start(10, -1, false);
    std::vector<Lines> steps = run(12);
    // At speed -1 the step with index k starts at 10 - k, and a moment runs in the step that
    // starts on it: 5 at index 5, 3 at index 7 and 0 at index 10.
    EXPECT_EQ(steps[0], Lines{"t10"});
    EXPECT_EQ(steps[5], Lines{"t5"});
    EXPECT_EQ(steps[7], Lines{"t3"});
    EXPECT_EQ(steps[10], Lines{"t0"});
    int total = 0;
    for (const Lines& s : steps) total += int(s.size());
    EXPECT_EQ(total, 4);
    // A long stride: q < step <= p, descending.
    start(10, -7, false);
    // The first stride goes from 10 to 3 and leaves 3 out; the second starts at 3, runs it and
    // goes on to -4.
    EXPECT_EQ(run(2), (std::vector<Lines>{{"t10", "t5"}, {"t3", "t0"}}));
    EXPECT_EQ(a->timelinePosition, -4);
}

TEST_F(Timelines, LoopingWrapsBothWays) {
    start(9, 2, true);
    // The first step passes the last moment, 10, and wraps to 0 without carrying over the extra 1,
    // so the second step runs t0 and ends at 2. Backwards, 1 - 2 lies below 0, so t0 runs and the
    // position goes to 10, the last moment, which runs next.
    EXPECT_EQ(run(2), (std::vector<Lines>{{"t10"}, {"t0"}}));
    EXPECT_EQ(a->timelinePosition, 2);
    start(1, -2, true);
    EXPECT_EQ(run(1), (std::vector<Lines>{{"t0"}}));
    EXPECT_EQ(a->timelinePosition, 10);
    EXPECT_EQ(run(1), (std::vector<Lines>{{"t10"}}));
    // Stopped or without a timeline: nothing.
    a->timelineRunning = 0;
    EXPECT_EQ(run(1), (std::vector<Lines>{{}}));
    a->timelineRunning = 1;
    a->timelineIndex = 7;
    EXPECT_EQ(run(1), (std::vector<Lines>{{}}));
}

const std::string kTests = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/";

std::string floatText(float v) {
    // Nine significant digits tell any two floats apart, so the model gets the exact value, and
    // equal text means equal floats.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// Long random runs against a model of the rules on Python's bisect.
TEST_F(EventDispatch, TimelinesAgreeWithABisectModel) {
    std::mt19937 random(4646);
    constexpr int kTimelines = 8;
    std::vector<std::vector<int>> moments(kTimelines);
    std::string text = header();
    std::ostringstream input;
    // The model's input is the number of timelines, one line of sorted steps for each, and then
    // one line per run.
    input << kTimelines << "\n";
    for (int k = 0; k < kTimelines; ++k) {
        std::uniform_int_distribution<int> count(1, 7), step(0, 40);
        std::vector<int>& steps = moments[k];
        // The limit is drawn anew on every turn. As it lies between 1 and 7, a timeline gets at
        // least one moment and no more than seven; a step already present is not added a second
        // time.
        while (int(steps.size()) < count(random)) {
            int s = step(random);
            if (std::find(steps.begin(), steps.end(), s) == steps.end()) steps.push_back(s);
        }
        std::sort(steps.begin(), steps.end());
        text += "timeline tl" + std::to_string(k) + "\n";
        for (size_t m = 0; m < steps.size(); ++m) {
            // The number after the underscore is the moment's place in the sorted steps; the
            // comparison below cuts the name down to it.
            const std::string name = "t" + std::to_string(k) + "_" + std::to_string(m);
            text += "    moment " + std::to_string(steps[m]) + " " + name + "\n";
            input << steps[m] << (m + 1 < steps.size() ? " " : "\n");
        }
        text += "end\n";
        for (size_t m = 0; m < steps.size(); ++m) text += traced("t" + std::to_string(k) + "_" + std::to_string(m));
    }
    play(text + objectBlock("a", {}) + "room r0\n" + instanceLine(0, 100001) + "end\n");
    Instance* a = byId(100001);
    a->timelineRunning = 1;

    constexpr int kRuns = 400, kSteps = 8;
    // Zero and 1 stand twice and so come up twice as often as the others. 0.1 has no exact binary
    // value, so adding it also tests that the model rounds as a float does.
    const float speeds[] = {-7, -3, -1.5f, -1, -0.25f, 0, 0, 0.5f, 1, 1, 2.5f, 7, 0.1f};
    std::uniform_int_distribution<int> pick(0, kTimelines - 1), speedPick(0, int(std::size(speeds)) - 1), coin(0, 1);
    // Quarters from -20 to 180 give positions from -5 to 45, beyond the possible steps of 0 to 40
    // at both ends.
    std::uniform_int_distribution<int> quarter(-20, 180);
    struct Run {
        int timeline;
        float position, previous, speed;
        int loop;
    };
    std::vector<Run> runs;
    for (int r = 0; r < kRuns; ++r) {
        // Position and previous position are drawn apart, so the runs include jumps such as a
        // script makes, forwards and back. Values in braces are evaluated from left to right,
        // which keeps the draws in a fixed order.
        Run run{pick(random), quarter(random) / 4.0f, quarter(random) / 4.0f, speeds[speedPick(random)], coin(random)};
        runs.push_back(run);
        input << run.timeline << " " << floatText(run.position) << " " << floatText(run.previous) << " "
              << floatText(run.speed) << " " << run.loop << " " << kSteps << "\n";
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("python3 " + kTests + "timeline_model.py", input.str(),
                                  testing::TempDir() + "timeline_input", output),
              0)
        << output;
    std::istringstream expected(output);
    for (int r = 0; r < kRuns; ++r) {
        const Run& run = runs[size_t(r)];
        a->timelineIndex = run.timeline;
        a->timelinePosition = run.position;
        a->timelinePreviousPosition = run.previous;
        a->timelineSpeed = run.speed;
        a->timelineLoop = uint8_t(run.loop);
        for (int s = 0; s < kSteps; ++s) {
            advanceTimelines();
            std::string got;
            for (const std::string& line : take()) got += line.substr(line.find('_') + 1) + " ";
            // A step that runs moments 0 and 2 and moves from 10 to 12 reads 0 2 | 12 10; one that
            // runs nothing starts with the bar.
            got += "| " + floatText(a->timelinePosition) + " " + floatText(a->timelinePreviousPosition);
            std::string want;
            ASSERT_TRUE(std::getline(expected, want));
            // This is an ASSERT because each step builds on the one before: after one difference
            // the rest of the run would be compared from a wrong state.
            ASSERT_EQ(got, want) << "run " << r << " step " << s << ": timeline " << run.timeline << " from "
                                 << run.position << " (previous " << run.previous << ") speed " << run.speed
                                 << " loop " << run.loop;
        }
    }
}

// ---------------------------------------------------------------- playform playing a recording

TEST(PlayformInputPlayback, ARecordedKeyAndClickGiveTheExpectedTrace) {
    std::string dir = testing::TempDir() + "playform-events-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    fs::create_directories(dir + "/tmp");
    GameDescription game;
    std::string error;
    std::string text = header();
    for (const char* name : {"k_a", "k_none", "p_a", "r_a", "click", "no_click"}) text += traced(name);
    text += objectBlock("a", {"5 65 k_a", "5 0 k_none", "9 65 p_a", "10 65 r_a", "6 53 click", "6 59 no_click"}) +
            "room r0\n    speed 60\n" + instanceLine(0, 100001) + "end\n";
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    const std::string path = dir + "/game.form";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    // Frames: A pressed, A held, A released with a left click, nothing.
    const std::string recording = dir + "/input.rec";
    std::string output;
    // Each line of the input describes one frame, the last of them empty, and the game below is
    // run for the same four frames.
    ASSERT_EQ(runProcessWithInput("python3 " + kTests + "write_input_recording.py " + recording,
                                  "down=65 pressed=65\ndown=65\nreleased=65 button_pressed=1 button_down=1\n\n",
                                  dir + "/frames.txt", output),
              0)
        << output;
    const std::string log = dir + "/out.log";
    // The trace goes to the log file that is read below, while output collects both standard
    // streams with any error reports. SDL draws offscreen, so no display is needed.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir +
                                "/tmp' XDG_DATA_HOME='" + dir + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                "/app/playform' -frames 4 -tracescripts -playinput '" +
                                recording + "' -outputlog '" + log + "' -datafile '" + path + "' 2>&1";
    EXPECT_EQ(runProcess(command, output), 0) << output;
    std::istringstream lines(readAll(log));
    Lines trace;
    for (std::string line; std::getline(lines, line);)
        for (const char* name : {"k_a", "k_none", "p_a", "r_a", "click", "no_click"})
            if (line == name) trace.push_back(line);
    // By frame: k_a and p_a; k_a; r_a, k_none and click; k_none. Key events come before mouse
    // events within a frame. no_click has a handler on subtype 59 but must not run.
    EXPECT_EQ(trace, (Lines{"k_a", "p_a", "k_a", "r_a", "k_none", "click", "k_none"})) << readAll(log);
    // A sanitizer report fails the test even where the process still ends with code 0.
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
    fs::remove_all(dir);
}

}  // namespace
