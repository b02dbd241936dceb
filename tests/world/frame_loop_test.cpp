// The frame tick and the game step over builder-made games, with a fake clock
// advanced by each sleep and recording fakes for the render frame, the window
// and the host: pacing, frame counting, the pending room codes, the order of
// a step's phases read from script tracing, motion and animation, and
// playform itself run for a fixed number of frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "script_objects/math_object.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/variables.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/loop/event_passes.h"
#include "world/loop/frame_tick.h"
#include "world/loop/game_step.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace fs = std::filesystem;

namespace {

// Everything the loop did, in order: traced code names, and the fakes' calls.
std::vector<std::string> gLog;
// Names of the code entries of the loaded game, appended by play(). They are the filter that tells
// a trace line from other debug output, both in captureLine() and in traceOnly().
std::vector<std::string> gCodeNames;
// Receives debug output while capture is on. The line ends are stripped, and the rest enters gLog
// only if it equals a known code name in full, so "a_step" matches and "a_step begins" does not. A
// name held twice in gCodeNames would be logged twice, because the loop does not stop at a match.
void captureLine(const char* text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (const std::string& name : gCodeNames)
        if (line == name) gLog.push_back(line);
}
void note(const std::string& call) { gLog.push_back(call); }
// Counts entries equal to the whole string, so "end frame" does not count "end frame, present".
int count(const std::string& call) { return int(std::count(gLog.begin(), gLog.end(), call)); }

// The fake clock: each sleep advances it by its length and is recorded.
int64_t gNow = 0;
// Holds the length of each sleep asked for, a length of 0 included, so an empty list means that no
// sleep call was made at all.
std::vector<int64_t> gSleeps;
int gTimerTicks = 0;
double gTimerRate = 60;
// The pacing tests use 0 for a timer that follows the clock and a positive value for a timer held
// at that rate.
double gTimerFixedRate = 0;
bool gFlipEx = false;
bool gLimitOn = true;
bool gSwitchPending = false;
bool gFocused = true;
// The hook table holds this variable's address, so the tick counts it down in place and a test can
// both set it and read it back.
int32_t gCountdown = 0;

// Starts from a default hook table, so a hook that an earlier test replaced cannot survive, then
// resets every variable the fakes read. The lambdas capture nothing and keep their state in the
// globals above. A test changes those globals, or a single hook, after this call.
void installFakes() {
    FrameLoopHooks& h = frameLoopHooks;
    h = FrameLoopHooks{};
    h.microseconds = [] { return gNow; };
    // A negative length is recorded but does not turn the clock back, so a wrong length shows in
    // gSleeps without disturbing later readings.
    h.sleepMicroseconds = [](int64_t d) {
        gSleeps.push_back(d);
        if (d > 0) gNow += d;
    };
    h.timerTick = [] { ++gTimerTicks; };
    h.timerRate = [] { return gTimerRate; };
    h.timerFixedRate = [] { return gTimerFixedRate; };
    h.beginDrawFrame = [] { note("begin frame"); };
    h.endDrawFrame = [](bool present) { note(present ? "end frame, present" : "end frame"); };
    h.applyPendingWindowPlacement = [] { note("place window"); };
    h.resetGraphicsDevice = [] { note("reset device"); };
    h.drawFrame = [] { note("draw room"); };
    h.windowChangedCountdown = &gCountdown;
    h.flipExPresent = [] { return gFlipEx; };
    h.frameRateLimitOn = [] { return gLimitOn; };
    h.gameSwitchPending = [] { return gSwitchPending; };
    h.mainWindowHasFocus = [] { return gFocused; };
    h.updateInputForStep = [] { note("latch input"); };
    h.postGamepadDiscoveredEvents = [] { note("gamepads"); };
    h.profilerCaptureFrame = [] { note("capture"); };
    h.pollDebugger = [] { note("poll debugger"); };
    gNow = 0;
    gSleeps.clear();
    gTimerTicks = 0;
    gTimerRate = 60;
    gTimerFixedRate = 0;
    gFlipEx = false;
    gLimitOn = true;
    gSwitchPending = false;
    gFocused = true;
    gCountdown = 0;
}

// Built-ins the test games call for their requests.
void builtinGotoRoom(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    // Reads the argument as a real without checking its kind. This relies on gotoCode() pushing a
    // double and converting it before the call.
    requestRoomGoto(int32_t(args[0].real));
    *result = Value::makeReal(0);
}
void builtinRestart(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    requestGameRestart();
    *result = Value::makeReal(0);
}
void registerTestBuiltins() {
    // The 1 and 0 after the functions match the argument counts in the test code,
    // test_goto_room(1) and test_restart(0). Registration has to come before a game that calls
    // them is loaded, so SetUp() passes this function to begin().
    registerBuiltin("test_goto_room", builtinGotoRoom, 1, 0);
    registerBuiltin("test_restart", builtinRestart, 0, 0);
}

// A code entry that does nothing but exit. Its use is its name, which script tracing prints when
// the entry runs.
std::string traced(const std::string& name) { return "code " + name + "\n    exit.i\nend\n"; }
// Code that pushes the room index as a double, converts it to a variable, calls the built-in and
// pops the result, so the stack is level again at the exit. The call only leaves a request; the
// room changes later, when the tick acts on the pending code.
std::string gotoCode(const std::string& name, int room) {
    return "code " + name + "\n    push.d " + std::to_string(room) +
           "\n    conv.d.v\n    call.i test_goto_room(1)\n    popz.v\n    exit.i\nend\n";
}
std::string header(const char* order) {
    return std::string("general\n    version 15\n    name \"loop\"\n    mode 0\n    room_order ") + order + "\nend\n";
}
// One instance line for a room block. Only the object index and the instance id vary. Tests find
// the instance again by that id.
std::string instanceLine(int32_t object, int32_t id) {
    return "    instance 0 0 " + std::to_string(object) + " " + std::to_string(id) + " - 1 1 0xFFFFFFFF 0\n";
}

// One traced handler per phase that the step runs; the draw event 65 is the resize notice's.
const char* kPhaseCode =
    "code a_begin\n    exit.i\nend\ncode a_step\n    exit.i\nend\ncode a_end\n    exit.i\nend\n"
    "code a_animation_end\n    exit.i\nend\ncode a_resize\n    exit.i\nend\n"
    "code a_game_start\n    exit.i\nend\ncode a_game_end\n    exit.i\nend\ncode b_room_start\n    exit.i\nend\n";
// The order of these lines is not the order of a step: a_animation_end is listed after a_end here,
// yet runs before a_begin. The expected logs in the tests carry the real order.
const char* kPhaseEvents =
    "    event 3 1 a_begin\n    event 3 0 a_step\n    event 3 2 a_end\n    event 7 7 a_animation_end\n"
    "    event 8 65 a_resize\n    event 7 2 a_game_start\n    event 7 3 a_game_end\n";

// Gives each test a game built from text, the fakes in place of the host, and gLog as the single
// ordered record. Script tracing writes code names to the debug output, captureLine() picks them
// out, and the hooks add their own notes to the same list, so one comparison checks the order of
// both.
class FrameLoop : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerTestBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        gameRunHooks.clearInputState = [] { note("clear input"); };
        commandLineSwitches = CommandLineSwitches{};
        installFakes();
        frameTickState = FrameTickState{};
        gLog.clear();
        gCodeNames.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
        scriptTracing = true;
    }
    // Tracing and capture go off before the game is ended, so its closing events are not recorded.
    // The hook table is reset only after that, so ending the game still meets the fakes.
    void TearDown() override {
        scriptTracing = false;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        frameLoopHooks = FrameLoopHooks{};
        frameTickState = FrameTickState{};
        resetSprites();
        end();
    }

    // Loads the game and starts it running in its first room, as game load does.
    void play(const std::string& text) {
        GameDescription game;
        std::string error;
        // A failed ASSERT in a helper leaves only the helper and the test itself goes on. That is
        // why the tests check currentRoom or the instance they look up before using it.
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        // The names are collected before the game runs, since captureLine() drops a line whose
        // name it does not yet know.
        for (const auto& code : game.code) gCodeNames.push_back(code.name);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "loop.form")) << loadError;
        beginRunning();
        // Entering the first room already runs events and hooks. Clearing here makes the log start
        // at the test's own first call.
        gLog.clear();
        gSleeps.clear();
    }

    // A game with one object handling every phase, one instance of it in room 0, and room 1.
    // Its sprite has one frame, so every step ends an animation.
    void playPhaseGame(const std::string& extraCode = "", const std::string& extraEvents = "") {
        // Extra code goes before the objects that name it, and extra events go at the end of
        // object a's list. An extra event with the same two numbers as one in kPhaseEvents takes
        // its place, as the expected logs of the tests that do so show.
        play(header("0 1") + kPhaseCode + extraCode + "object a\n    sprite 0\n" + kPhaseEvents + extraEvents +
             "end\nobject b\n    event 7 4 b_room_start\nend\n"
             "room r0\n" +
             instanceLine(0, 100001) + "end\nroom r1\n" + instanceLine(1, 100002) + "end\n");
        // The table is emptied first so that the added sprite gets index 0, the one object a
        // names. With a frame count of 1, an image index going from 0 to 1 is already past the
        // last frame.
        resetSprites();
        getSprite(addEmptySprite())->frameCount = 1;
    }
};

// Joins two expected logs. The left one is taken by value, so the caller's list stays as it was.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the traced code names and drops the notes of the fakes, for tests that care about the
// events but not about the drawing and input calls between them.
std::vector<std::string> traceOnly(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& line : log)
        for (const std::string& name : gCodeNames)
            if (line == name) out.push_back(line);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- pacing

TEST_F(FrameLoop, PacingSleepsTheRestOfThePeriodAndReturnsTheRate) {
    // The period is a million microseconds divided by the speed, in whole numbers, and the sleep
    // is what the elapsed time leaves of it. Speed 30 gives 33333 - 1000 = 32333, speed 60 gives
    // 16666 - 1000 = 15666, and speed 0 is first raised to 1, giving 1000000 - 1000 = 999000.
    play(header("0") + "room r0\n    speed 30\nend\n");
    Room* room = currentRoom;
    ASSERT_NE(room, nullptr);
    struct Row {
        const char* scenario;
        bool layerMode;
        int32_t roomSpeed;  // -1: no room
        double fixedRate;   // layer mode
        int64_t elapsed;
        bool flipEx, limitOn;
        int64_t sleep;  // -1: no sleep call
        int64_t rate;
    };
    // In the last row, 0.5 frames per second makes a period of 2000000, so 1999000 would remain.
    // That is over a second, so the fallback length is slept instead, and the returned rate is 0.5
    // cut to the whole number 0.
    const Row rows[] = {
        {"room speed 30", false, 30, 0, 1000, false, true, 32333, 30},
        {"room speed 60", false, 60, 0, 1000, false, true, 15666, 60},
        {"room speed 0 paces at one frame per second", false, 0, 0, 1000, false, true, 999000, 1},
        {"a whole second to sleep is replaced by the fallback", false, 1, 0, 0, false, true,
         kFallbackSleepMicroseconds, 1},
        {"no room: 60", false, -1, 0, 1000, false, true, 15666, 60},
        {"a step longer than the period sleeps 0, the call still made", false, 60, 0, 20000, false, true, 0, 60},
        {"flip-ex presents and paces itself", false, 30, 0, 1000, true, true, 0, 30},
        {"limit off: no sleep call", false, 30, 0, 1000, false, false, -1, 30},
        {"layer mode following the clock", true, 30, 0, 1000, false, true, 0, 60},
        {"layer mode at a fixed 30", true, 30, 30, 1000, false, true, 32333, 30},
        {"layer mode below one frame per second", true, 30, 0.5, 1000, false, true, kFallbackSleepMicroseconds, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        gameData.layerMode = row.layerMode;
        currentRoom = row.roomSpeed < 0 ? nullptr : room;
        // The row without a room still puts a valid speed into the saved room object, so a 0 left
        // by an earlier row cannot reach a later one.
        room->speed = row.roomSpeed < 0 ? 30 : row.roomSpeed;
        gTimerFixedRate = row.fixedRate;
        gTimerRate = row.fixedRate > 0 ? row.fixedRate : 60;
        gFlipEx = row.flipEx;
        gLimitOn = row.limitOn;
        // Both marks are set by hand, so the elapsed time is exactly the row's value, whatever the
        // sleep of the row before did to the clock.
        frameTickState.lastFrameTime = 5000000;
        gNow = 5000000 + row.elapsed;
        gSleeps.clear();
        gTimerTicks = 0;
        // This runs a whole tick, game step included, not only the pacing. The result is the rate
        // in frames per second, not the time slept.
        EXPECT_EQ(runFrame(), row.rate);
        if (row.sleep < 0) {
            EXPECT_TRUE(gSleeps.empty());
        } else {
            EXPECT_EQ(gSleeps, std::vector<int64_t>{row.sleep});
        }
        EXPECT_EQ(gTimerTicks, row.layerMode ? 1 : 0);
        if (row.roomSpeed == 0) {
            EXPECT_EQ(room->speed, 1) << "raised in the room itself";
        }
        EXPECT_EQ(frameTickState.lastFrameTime, gNow) << "read again after the sleep";
    }
    // The last row leaves layer mode on and an earlier one took the room away. Both are put back
    // so that TearDown() ends the game in the state it was loaded in.
    gameData.layerMode = false;
    currentRoom = room;
}

// A layer-mode game paces itself at the general block's speed from its first
// frame: the loader sets the game timer's rate, so the tick sleeps the rest of
// the period instead of running as fast as the display allows.
TEST_F(FrameLoop, LayerModeGamesSleepAtTheirOwnGameSpeed) {
    // A speed of 0, one that is not a number and a negative one all end as rate 0, for which the
    // tick asks for a sleep of 0.
    struct Row {
        const char* speedLine;
        double rate;
        int64_t sleep;
    } rows[] = {
        {"    game_speed 60\n", 60, 16666 - 1000},
        {"    game_speed 30\n", 30, 33333 - 1000},
        {"    game_speed 0\n", 0, 0},
        {"    game_speed nan\n", 0, 0},
        {"    game_speed -30\n", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.speedLine);
        // Clears the rate of the row before, so the value checked below can only come from loading
        // this row's game.
        gameFrameTimer.setRate(0);
        play(std::string("general\n    version 15\n    name \"paced\"\n    mode 2\n") + row.speedLine +
             "    room_order 0\nend\nroom r0\nend\n");
        EXPECT_EQ(gameFrameTimer.rate, row.rate);
        // The real game timer, with the fake clock for the tick's own readings.
        FrameLoopHooks real;
        // Only the three timer hooks go back to their defaults. The clock and the sleep stay fake,
        // so the sleep can still be compared exactly.
        frameLoopHooks.timerTick = real.timerTick;
        frameLoopHooks.timerRate = real.timerRate;
        frameLoopHooks.timerFixedRate = real.timerFixedRate;
        frameTickState.lastFrameTime = gNow;
        gNow += 1000;
        gSleeps.clear();
        runFrame();
        EXPECT_EQ(gSleeps, std::vector<int64_t>{row.sleep});
        // Each row loads its own game, so this one is ended first. The fakes are then installed
        // again because the timer hooks were swapped and the clock has moved.
        endRunningGame();
        installFakes();
    }
    gameFrameTimer.setRate(0);
    gameData.layerMode = false;
}

TEST_F(FrameLoop, FramesPerSecondCloseAtEachWholeSecondOfTheClock) {
    play(header("0") + "room r0\nend\n");
    // With the limit off no sleep is made, so the clock reads exactly the times in the table.
    gLimitOn = false;
    gNow = 500000;
    resetFrameTiming();
    struct Tick {
        int64_t at;
        int32_t framesPerSecond, framesInWindow;
    };
    // Windows close where the clock's whole second changes, not a second after the start at
    // 500000. The tick at 1000000 closes a window of 2 frames and is itself frame 1 of the next.
    // At 4200000 the seconds in between had no frame, yet the rate becomes 1, the count of the
    // window opened at 2000001, and not 0.
    const Tick ticks[] = {
        {600000, 0, 1}, {999999, 0, 2},  {1000000, 2, 1}, {1500000, 2, 2},
        {1999999, 2, 3}, {2000001, 3, 1}, {4200000, 1, 1}, {4300000, 1, 2},
    };
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(tick.at);
        gNow = tick.at;
        runFrame();
        EXPECT_EQ(frameTickState.framesPerSecond, tick.framesPerSecond);
        EXPECT_EQ(frameTickState.framesInWindow, tick.framesInWindow);
    }
}

TEST_F(FrameLoop, ResetFrameTimingReadsTheClockPumpsOncePrintsTheBannerThenMarksTheStart) {
    // Each reading moves the clock on by 10, so a stored mark tells which reading it came from: 10
    // is the one before the message pump, 20 the one after the banner.
    frameLoopHooks.microseconds = [] {
        note("clock");
        return gNow += 10;
    };
    frameLoopHooks.pumpMessages = [] { note("pump"); };
    // Values other than 0, so the zeros checked below show a real reset and not an untouched
    // start.
    frameTickState.framesPerSecond = 9;
    frameTickState.framesInWindow = 4;
    debuggerCaptureOn = true;
    // Takes the place of captureLine(), which would drop the banner because its text is not a code
    // name.
    appendDebuggerCapture = [](const char* text) { note(std::string("out ") + text); };
    resetFrameTiming();
    debuggerCaptureOn = false;
    appendDebuggerCapture = nullptr;
    const std::string rule = "out ----------------------------------------\n";
    EXPECT_EQ(gLog, (std::vector<std::string>{"clock", "pump", rule, "out The game is running\n", rule, "clock"}));
    EXPECT_EQ(frameTickState.lastFrameTime, 10);
    EXPECT_EQ(frameTickState.fpsWindowStart, 10);
    EXPECT_EQ(frameTickState.framesPerSecond, 0);
    EXPECT_EQ(frameTickState.framesInWindow, 0);
    EXPECT_EQ(frameTickState.gameStartTime, 20);
}

TEST_F(FrameLoop, AClockThatStepsBackRestartsTheFrameMarks) {
    play(header("0") + "room r0\n    speed 50\nend\n");
    // A plain subtraction would give an elapsed time of -8000000 and leave 8020000 to sleep. At
    // speed 50 the whole period is 1000000 / 50 = 20000, and that is what the tick asks for.
    frameTickState.lastFrameTime = 9000000;
    gNow = 1000000;
    runFrame();
    EXPECT_EQ(gSleeps, std::vector<int64_t>{20000}) << "a whole period, not a negative elapsed time";
}

// ---------------------------------------------------------------- codes

TEST_F(FrameLoop, EachPendingCodeIsActedOnAtTheEndOfTheTick) {
    // A code of 0 or more is a room index and the negative codes are requests. The rate tells what
    // the tick left behind: 30 is the speed of the room, while 60 is the rate used when there is
    // no room, as after an end or an abort.
    struct Row {
        const char* scenario;
        int32_t code;
        std::vector<std::string> expected;  // after the step's own traces
        bool running;
        int64_t rate;
    };
    // The log of a step that nothing interrupts. "begin frame" belongs to the tick and the rest up
    // to "draw room" to the step. A pending code leaves only the first two entries.
    const std::vector<std::string> wholeStep = {"begin frame", "latch input", "a_animation_end", "a_begin",
                                                "a_step",      "a_end",       "draw room"};
    const Row rows[] = {
        {"nothing pending: present, capture, poll", -1,
         wholeStep + std::vector<std::string>{"end frame, present", "capture", "poll debugger"}, true, 30},
        {"a room index: no present, the room is entered", 1,
         {"end frame", "b_room_start", "capture", "poll debugger"}, true, 30},
        {"restart: end, gamepads, start, all in this tick", -200,
         {"end frame, present", "a_game_end", "gamepads", "clear input", "a_game_start", "capture", "poll debugger"}, true, 30},
        {"end: no capture, no poll", -100, {"end frame, present"}, false, 60},
        {"abort: no capture, no poll", -400, {"end frame, present"}, false, 60},
        {"load: the code clears and input is cleared", -300,
         {"end frame, present", "clear input", "capture", "poll debugger"}, true, 30},
    };
    playPhaseGame();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        // The code is set before the tick, as if a request had been left over, so the step already
        // sees it at its first check.
        pendingRoomCode = row.code;
        gLog.clear();
        const int64_t rate = runFrame();
        // With a code pending the step's events are held and it stops at its first check.
        std::vector<std::string> expected = row.code == -1 ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"begin frame", "latch input"};
        // The end and abort rows hold no a_game_end: the tick only clears the running flag, and
        // the game-end events are left to whoever stops the game. A restart is different, since it
        // runs a_game_end and a_game_start inside the tick.
        EXPECT_EQ(gLog, expected + row.expected);
        EXPECT_EQ(gameGlobals.running, row.running);
        EXPECT_EQ(rate, row.rate);
        if (row.code == 1) {
            EXPECT_EQ(gameGlobals.roomIndex, 1);
        }
        if (row.running) {
            EXPECT_EQ(pendingRoomCode, PendingRoomCode::None);
        }
        // The next row starts from a fresh run in the first room.
        endGame();
        // Ending and starting again writes to gLog too, but the next row clears the log before its
        // tick.
        gameGlobals.running = false;
        pendingRoomCode = PendingRoomCode::None;
        beginRunning();
    }
}

TEST_F(FrameLoop, ARestartReseedsTheObjectModelGenerator) {
    // Takes the first number that the fixed seed produces, as the value to expect after the
    // restart.
    seedMathRandom(MathRandomSeed);
    const double first = nextMathRandom();
    playPhaseGame("code restart\n    call.i test_restart(0)\n    popz.v\n    exit.i\nend\n",
                  "    event 3 0 restart\n");
    // Moves the generator to another seed. Without this, the last check could not tell a reseed
    // from a generator that was never touched.
    seedMathRandom(7);
    runFrame();
    EXPECT_EQ(gameGlobals.running, true);
    EXPECT_EQ(nextMathRandom(), first);
}

TEST_F(FrameLoop, TheDebuggerHoldFreezesTheGameButNotTheClock) {
    play(header("0") + "room r0\nend\n");
    // A held tick opens no frame, latches no input and leaves the countdown alone, but still
    // captures, polls the debugger and counts as a frame of the current window.
    gameGlobals.debuggerHold = true;
    gCountdown = 5;
    runFrame();
    EXPECT_EQ(gCountdown, 5);
    EXPECT_EQ(gLog, (std::vector<std::string>{"capture", "poll debugger"}));
    EXPECT_EQ(frameTickState.framesInWindow, 1);
}

TEST_F(FrameLoop, AResizeCountdownPlacesTheWindowNineTimesThenResetsTheDevice) {
    play(header("0") + "room r0\nend\n");
    // From 10, nine ticks place the window and the tenth resets the device, which uses up the
    // countdown. The loop runs 12 ticks, so the last two show that nothing more happens at 0.
    gCountdown = 10;
    for (int k = 0; k < 12; ++k) runFrame();
    EXPECT_EQ(count("place window"), 9);
    EXPECT_EQ(count("reset device"), 1);
    EXPECT_EQ(gCountdown, 0);
    const auto reset = std::find(gLog.begin(), gLog.end(), "reset device");
    EXPECT_EQ(std::count(reset, gLog.end(), "place window"), 0) << "the reset comes after every placement";
}

TEST_F(FrameLoop, APendingGameSwitchAbortsTheGame) {
    play(header("0") + "room r0\nend\n");
    // The switch is noticed within one tick. It leaves the abort code pending and returns 60, the
    // rate without a room, and not the room's 30.
    gSwitchPending = true;
    EXPECT_EQ(runFrame(), 60);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort);
    EXPECT_FALSE(gameGlobals.running);
}

TEST_F(FrameLoop, AFrameLimitEndsTheGameTheOrdinaryWay) {
    play(header("0") + "room r0\nend\n");
    // The limit counts whole frames: the third one is still opened and run, and only then does the
    // game end, with the same code that requestGameEnd() leaves.
    frameTickState.frameLimit = 3;
    runFrame();
    runFrame();
    EXPECT_TRUE(gameGlobals.running);
    runFrame();
    EXPECT_FALSE(gameGlobals.running);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::EndGame);
    EXPECT_EQ(count("begin frame"), 3);
}

TEST_F(FrameLoop, RequestsPastTheEndsOfTheRoomOrderAbort) {
    play(header("0 1") + "room r0\nend\nroom r1\nend\n");
    struct Row {
        const char* scenario;
        int32_t current;
        // The request is a plain function pointer without arguments, so each row calls the real
        // function against the room index set just before.
        void (*request)();
        int32_t code;
    };
    const Row rows[] = {
        {"next from the first", 0, requestNextRoom, 1},
        {"next from the last", 1, requestNextRoom, PendingRoomCode::Abort},
        {"previous from the last", 1, requestPreviousRoom, 0},
        {"previous from the first", 0, requestPreviousRoom, PendingRoomCode::Abort},
        {"restart the room", 1, requestRoomRestart, 1},
        {"end", 0, requestGameEnd, PendingRoomCode::EndGame},
        {"restart the game", 0, requestGameRestart, PendingRoomCode::RestartGame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        gameGlobals.roomIndex = row.current;
        pendingRoomCode = PendingRoomCode::None;
        row.request();
        EXPECT_EQ(pendingRoomCode, row.code);
        // True on both sides or false on both: a report must exist for an abort and must not exist
        // for a request that succeeds.
        EXPECT_EQ(ErrorCapture::lastReport().empty(), row.code != PendingRoomCode::Abort) << ErrorCapture::lastReport();
        // Drops the report, so a row that should be silent does not see the one from the row
        // before.
        resetRuntimeErrorState();
    }
    pendingRoomCode = PendingRoomCode::None;
    gameGlobals.roomIndex = 0;
}

TEST_F(FrameLoop, APausedIterationRunsOneStepOnlyWhileTheDebuggerHolds) {
    playPhaseGame();
    // Without the debugger hold the call does nothing. With it, exactly one step runs, the open
    // frame is presented and a new one is begun, and no sleep is made.
    runPausedLoopIteration();
    EXPECT_TRUE(gLog.empty());
    gameGlobals.debuggerHold = true;
    runPausedLoopIteration();
    EXPECT_EQ(traceOnly(gLog), (std::vector<std::string>{"a_animation_end", "a_begin", "a_step", "a_end"}));
    EXPECT_EQ(count("end frame, present"), 1);
    EXPECT_EQ(count("begin frame"), 1) << "the next step draws into an open frame";
    EXPECT_TRUE(gSleeps.empty());
}

TEST_F(FrameLoop, StoppingEndsTheGameUnlessInDevelopmentMode) {
    playPhaseGame();
    frameLoopHooks.endRun = [] { note("end run"); };
    // In development mode the game stays in its room.
    commandLineSwitches.developmentMode = true;
    gameGlobals.debuggerHold = true;
    stopGame();
    EXPECT_FALSE(gameGlobals.running);
    EXPECT_FALSE(gameGlobals.debuggerHold);
    EXPECT_TRUE(gLog.empty());
    EXPECT_NE(currentRoom, nullptr);
    commandLineSwitches.developmentMode = false;
    // The running flag is already false here, from the call above. Stopping still runs the
    // game-end event, calls the host and leaves no room.
    stopGame();
    EXPECT_EQ(gLog, (std::vector<std::string>{"a_game_end", "end run"}));
    EXPECT_EQ(currentRoom, nullptr);
}

// ---------------------------------------------------------------- the step

TEST_F(FrameLoop, EachStepRunsItsPhasesInOrder) {
    playPhaseGame();
    // Calls the step directly, so the log has none of the tick's own entries such as "begin
    // frame". Two steps show that the order repeats and that the cursor frame goes up by one per
    // step.
    runGameStep();
    runGameStep();
    const std::vector<std::string> step = {"latch input", "a_animation_end", "a_begin", "a_step", "a_end", "draw room"};
    std::vector<std::string> both = step;
    both.insert(both.end(), step.begin(), step.end());
    EXPECT_EQ(gLog, both);
    EXPECT_EQ(gameGlobals.cursorFrame, 2);
}

TEST_F(FrameLoop, TheOnlineServiceCallbacksFollowTheNetworkPollBeforeTheAsynchronousPhase) {
    playPhaseGame();
    frameLoopHooks.updateNetwork = [] { note("network"); };
    frameLoopHooks.serviceOnlineCallbacks = [] { note("online service"); };
    frameLoopHooks.dispatchAsyncEvents = [] { note("asynchronous phase"); };
    runGameStep();
    std::vector<std::string> polled;
    // Only the order of these three calls to each other is checked, so the other entries of the
    // step are left out.
    for (const std::string& line : gLog)
        if (line == "network" || line == "online service" || line == "asynchronous phase") polled.push_back(line);
    EXPECT_EQ(polled, (std::vector<std::string>{"network", "online service", "asynchronous phase"}));
}

TEST_F(FrameLoop, ARoomChangeAtBeginStepStopsTheStep) {
    // The extra event has the numbers 3 1, as a_begin has, so object a runs "go" at begin step and
    // a_begin does not appear in the log.
    playPhaseGame(gotoCode("go", 1), "    event 3 1 go\n");
    Instance* a = findInstanceById(100001);
    ASSERT_NE(a, nullptr);
    a->setPosition(40, 50);
    a->imageIndex = 0;
    // Half a frame per step takes the index from 0 to 0.5, short of the sprite's one frame. The
    // animation therefore moves without raising its end event, which would otherwise stand before
    // "go" in the log.
    a->imageSpeed = 0.5f;
    gameGlobals.cursorFrame = 0;
    runGameStep();
    EXPECT_EQ(gLog, (std::vector<std::string>{"latch input", "go"})) << "nothing later, no draw";
    EXPECT_EQ(pendingRoomCode, 1);
    // The previous position was taken before begin step ran, so stopping the step there does not
    // lose it. The cursor frame stays at 0, since it is counted later in the step.
    EXPECT_EQ(a->previousX, 40);
    EXPECT_EQ(a->previousY, 50);
    EXPECT_EQ(a->imageIndex, 0.5f) << "the animation was advanced";
    EXPECT_EQ(gameGlobals.cursorFrame, 0);
}

TEST_F(FrameLoop, UnfocusedPauseStillLatchesInput) {
    playPhaseGame();
    // The pause needs both the option and the lost focus. Input is latched before the check, so a
    // paused step leaves that one entry and runs no event.
    gameOptions.flags |= kOptionFreezeWhenInactive;
    gFocused = false;
    runGameStep();
    EXPECT_EQ(gLog, std::vector<std::string>{"latch input"});
    gFocused = true;
    runGameStep();
    // The log still holds the entry of the paused step. traceOnly() removes it, so only the events
    // of the second step are compared.
    EXPECT_EQ(traceOnly(gLog), (std::vector<std::string>{"a_animation_end", "a_begin", "a_step", "a_end"}));
    // Without the option the focus does not matter.
    gameOptions.flags &= ~kOptionFreezeWhenInactive;
    gFocused = false;
    gLog.clear();
    runGameStep();
    EXPECT_EQ(traceOnly(gLog).size(), 4u);
}

TEST_F(FrameLoop, AResizeNoticeGivesTheResizeDrawEventOnce) {
    playPhaseGame();
    // Entry 0 of the log is the input latch, so the resize event at entry 1 is the first event of
    // the step. The first step uses the notice up, and the second raises no such event.
    setResizeNotice();
    runGameStep();
    runGameStep();
    EXPECT_EQ(count("a_resize"), 1);
    EXPECT_EQ(gLog[1], "a_resize") << "before the animation pass";
    EXPECT_FALSE(resizeNoticePending());
}

TEST_F(FrameLoop, TheFrameDeltaIsTheTimeBetweenStepStarts) {
    play(header("0") + "room r0\nend\n");
    gNow = 1000;
    runGameStep();
    // 2 to the power 33 is 8589934592 microseconds, more than 32 bits can hold; cut to 32 bits it
    // would read as 0. The delta therefore has to be kept in 64 bits from end to end.
    gNow = 1000 + (int64_t(1) << 33);
    runGameStep();
    EXPECT_EQ(stepDeltaMicroseconds, int64_t(1) << 33);
    EXPECT_EQ(frameTickState.gameStartTime, gNow);
}

TEST_F(FrameLoop, PendingDepthChangesResortTheActiveList) {
    play(header("0") + "object a\nend\nroom r0\n" + instanceLine(0, 100001) + instanceLine(0, 100002) +
         instanceLine(0, 100003) + "end\n");
    Instance* first = findInstanceById(100001);
    Instance* third = findInstanceById(100003);
    ASSERT_NE(first, nullptr);
    // The list runs from low to high depth. The room starts as 100001, 100002, 100003, and depth
    // 10 sends the first to the tail. The third, at -10, would go to the head if it were sorted,
    // but a deactivated instance keeps its place behind 100002.
    first->depth = 10;
    PendingDepthChanges.add(first);
    third->depth = -10;
    third->deactivated = 1;  // stays where it is
    PendingDepthChanges.add(third);
    flushPendingInstanceChanges();
    std::vector<int32_t> ids;
    for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) ids.push_back(i->id);
    EXPECT_EQ(ids, (std::vector<int32_t>{100002, 100003, 100001}));
    // Moving an instance takes it out and puts it in again, so the count and the tail are checked
    // as well as the order.
    EXPECT_EQ(currentRoom->activeInstances.count, 3);
    EXPECT_EQ(currentRoom->activeInstances.tail, first);
    EXPECT_EQ(PendingDepthChanges.count, 0);
    // Makes the instance active again before TearDown() ends the game.
    third->deactivated = 0;
}

// ---------------------------------------------------------------- motion and animation

TEST_F(FrameLoop, APhysicsWorldStepsInPlaceOfTheInstanceMotion) {
    play(header("0") + "object a\nend\nroom r0\n    speed 45\n" + instanceLine(0, 100001) + "end\n");
    Instance* a = findInstanceById(100001);
    ASSERT_NE(a, nullptr);
    a->hspeed = 3;
    // Static so that the hook below, which captures nothing, can write to it. It is set to -1 at
    // run time because a static keeps its value if the test runs again in one process.
    static int32_t steppedRate;
    steppedRate = -1;
    frameLoopHooks.stepPhysicsWorld = [](PhysicsWorld*, int32_t rate, bool) { steppedRate = rate; };
    int world = 0;  // stands for the room's world; only its presence is read
    currentRoom->physicsWorld = reinterpret_cast<PhysicsWorld*>(&world);
    // True means that a physics world did the moving. The instance stays at 0 in spite of its
    // hspeed of 3, and only the last call, with the world gone, moves it to 3 and returns false.
    EXPECT_TRUE(updateMotion(false));
    EXPECT_EQ(steppedRate, 45);
    EXPECT_EQ(a->x, 0) << "the world moves its bodies";
    gameData.layerMode = true;
    // In layer mode the rate comes from the timer and not from the room. It is cut and not
    // rounded, so 29.9 reaches the world as 29.
    gTimerRate = 29.9;
    EXPECT_TRUE(updateMotion(false));
    EXPECT_EQ(steppedRate, 29);
    gameData.layerMode = false;
    // The pointer leads to a local int and not to a world, so it has to be gone before the game is
    // ended.
    currentRoom->physicsWorld = nullptr;
    EXPECT_FALSE(updateMotion(false));
    EXPECT_EQ(a->x, 3);
}

namespace {

// Python's sums of two singles in double, stored through struct 'f', as bit patterns.
std::vector<uint32_t> pythonSingleSums(const std::vector<std::pair<float, float>>& pairs) {
    // Gives an independent answer to compare with. The inputs go into the script as the unsigned
    // integers of their bits, so no decimal text can round them. Python then adds in double, and
    // packing as a single rounds once, which is the rule that the motion must follow.
    std::ostringstream script;
    script << "import struct\nfor a, b in [";
    for (const auto& [a, b] : pairs) {
        uint32_t ab, bb;
        std::memcpy(&ab, &a, 4);
        std::memcpy(&bb, &b, 4);
        script << "(" << ab << "," << bb << "),";
    }
    script << "]:\n    f = lambda u: struct.unpack('<f', struct.pack('<I', u))[0]\n"
              "    print(struct.unpack('<I', struct.pack('<f', f(a) + f(b)))[0])\n";
    // The process id keeps test processes that run at the same time from writing the same script.
    const std::string path = testing::TempDir() + "single_sums_" + std::to_string(getpid()) + ".py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python reads it.
    std::ofstream(path) << script.str();
    std::string output;
    // A failure here does not stop the function. It returns what it could read, and the caller's
    // size check ends the test if sums are missing.
    EXPECT_EQ(runProcess("python3 " + path, output), 0);
    std::remove(path.c_str());
    std::vector<uint32_t> out;
    std::istringstream lines(output);
    for (uint32_t v; lines >> v;) out.push_back(v);
    return out;
}

}  // namespace

TEST_F(FrameLoop, MotionSumsInDoubleAndStoresSingle) {
    play(header("0") + "object a\nend\nroom r0\n" + instanceLine(0, 100001) + "end\n");
    Instance* a = findInstanceById(100001);
    ASSERT_NE(a, nullptr);
    // The values are chosen for their rounding. 16777216 + 1 lies halfway between two singles and
    // goes back to 16777216. The literal 16777217 is itself stored as 16777216, and adding 0.5
    // does not move it.
    const std::vector<std::pair<float, float>> cases = {
        {0.1f, 0.2f}, {16777216.0f, 1.0f}, {16777217.0f, 0.5f}, {-3.75f, 1e-8f}, {1e30f, 1e30f}, {123.456f, -0.001f},
    };
    const std::vector<uint32_t> expected = pythonSingleSums(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        // The two axes hold the same pair the other way round, x adding second to first and y
        // adding first to second, so one expected sum checks both.
        a->setPosition(cases[k].first, cases[k].second);
        a->hspeed = cases[k].second;
        a->vspeed = cases[k].first;
        a->speed = 0;
        EXPECT_FALSE(updateMotion(false));
        uint32_t x, y;
        // The bits are compared, not the values, so a difference in the last place fails.
        std::memcpy(&x, &a->x, 4);
        std::memcpy(&y, &a->y, 4);
        EXPECT_EQ(x, expected[k]);
        EXPECT_EQ(y, expected[k]);
    }
}

TEST_F(FrameLoop, AnimationWrapsOnceByTheFrameCount) {
    play(header("0") + traced("a_animation_end") + "object a\n    event 7 7 a_animation_end\nend\nroom r0\n" +
         instanceLine(0, 100001) + "end\n");
    Instance* a = findInstanceById(100001);
    ASSERT_NE(a, nullptr);
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.frameCount = 3;
    // Used by the layer-mode rows only: a speed of 2 at playback speed 15 and rate 30 moves the
    // index by 2 * 15 / 30 = 1 per step. At rate 0 there is nothing to divide by, and the index
    // stays.
    sprite.playbackSpeed = 15;
    a->spriteIndex = index;
    struct Row {
        const char* scenario;
        bool layerMode;
        double rate;
        float start, speed, end;
        bool event;
    };
    // One frame count is added or taken away at most. 2.5 + 1 - 3 gives 0.5 and 0.2 - 1 + 3 gives
    // 2.2, but 0 + 7 - 3 gives 4, which is still past the last of the 3 frames.
    const Row rows[] = {
        {"within the frames", false, 60, 0.5f, 1, 1.5f, false},
        {"past the last frame wraps down", false, 60, 2.5f, 1, 0.5f, true},
        {"below 0 wraps up", false, 60, 0.2f, -1, 2.2f, true},
        {"a speed beyond the count wraps once, not as a modulo", false, 60, 0, 7, 4, true},
        {"layer mode: playback speed over the rate", true, 30, 0, 2, 1, false},
        {"layer mode at rate 0 keeps the index", true, 0, 1.25f, 1, 1.25f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        gameData.layerMode = row.layerMode;
        gTimerRate = row.rate;
        a->imageIndex = row.start;
        a->imageSpeed = row.speed;
        gLog.clear();
        advanceAnimationFrame(a);
        // Compared with a small tolerance, because a sum such as 0.2 - 1 + 3 is not exact in
        // single precision.
        EXPECT_FLOAT_EQ(a->imageIndex, row.end);
        EXPECT_EQ(count("a_animation_end"), row.event ? 1 : 0);
    }
    // Without a sprite (layer mode) the index stays and the event comes every step.
    gameData.layerMode = true;
    gTimerRate = 60;
    // Index -1 stands for no sprite. The advance has no frame count to wrap by, so two calls give
    // two events and an index still at 0.
    a->spriteIndex = -1;
    a->imageIndex = 0;
    a->imageSpeed = 1;
    gLog.clear();
    advanceAnimationFrame(a);
    advanceAnimationFrame(a);
    EXPECT_EQ(a->imageIndex, 0);
    EXPECT_EQ(count("a_animation_end"), 2);
    gameData.layerMode = false;
}

// ---------------------------------------------------------------- playform run as a player would

TEST(PlayformFrames, AFrameLimitedRunExitsCleanlyAfterItsSteps) {
    // mkdtemp() writes the final name over the X's in this same string, so every path built from
    // dir below must come after the call.
    std::string dir = testing::TempDir() + "playform-frames-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // The run gets this as TMPDIR, so the directory has to exist before the program starts.
    fs::create_directories(dir + "/tmp");
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(header("0") + "code a_begin\n    exit.i\nend\ncode a_end\n    exit.i\nend\n"
                                            "object a\n    event 3 1 a_begin\n    event 3 2 a_end\nend\n"
                                            "room r0\n    speed 60\n" +
                                  instanceLine(0, 100001) + "end\n",
                              game, error))
        << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    const std::string path = dir + "/game.form";
    // As a temporary, the stream is flushed and closed when the statement ends, so the whole data
    // file is there when playform opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    const std::string log = dir + "/out.log";
    // Taking both display variables away and choosing the offscreen driver lets this run without a
    // desktop. Temporary and user data go into the test's own directory. HANG_GUARD and
    // PLAYFORM_BINARY_DIR must be string literals, since they are joined to their neighbours, and
    // 2>&1 brings error output into the text searched below.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir +
                                "/tmp' XDG_DATA_HOME='" + dir + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                "/app/playform' -frames 5 -tracescripts -outputlog '" +
                                log + "' -datafile '" + path + "' 2>&1";
    std::string output;
    EXPECT_EQ(runProcess(command, output), 0) << output;
    std::istringstream lines(readAll(log));
    int begins = 0, ends = 0;
    // Only lines that are exactly a code name count. One instance over five frames gives five of
    // each, so begin step and end step ran in each frame, the last included.
    for (std::string line; std::getline(lines, line);) {
        begins += line == "a_begin";
        ends += line == "a_end";
    }
    EXPECT_EQ(begins, 5) << readAll(log);
    EXPECT_EQ(ends, 5);
    // The output is searched as well as the exit code, since a runtime error can be printed by a
    // program that still exits with 0.
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
    fs::remove_all(dir);
}
