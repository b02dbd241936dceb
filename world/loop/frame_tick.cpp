/*
 * Runs the game tick by tick: waits out the frame period, runs one game step, then acts on what
 * that step asked for. Requests leave a code in pendingRoomCode; runFrame and runLoopIteration
 * read it after the step and end, load, restart or change room. beginRunning starts the game and
 * resets the clock fields in frameTickState by which runFrame paces and counts. Clearing
 * gameGlobals.running stops the stepping. Host work goes through frameLoopHooks, many of which may
 * be empty.
 */
#include "world/loop/frame_tick.h"

#include "base/allocation_count.h"
#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/game_data.h"
#include "script_objects/math_object.h"
#include "vm/profile_sections.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/loop/game_step.h"
#include "world/loop/loop_hooks.h"
#include "world/loop/profiled_section.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/room_transitions.h"
#include "world/rooms/saved_game.h"

FrameTickState frameTickState;
FrameTimer gameFrameTimer;

// These defaults must stay filled: runFrame calls the clock, sleep and timer hooks without
// checking for null. A timer without a fixed rate reports 0, which runFrame takes as no pacing in
// layer mode.
FrameLoopHooks::FrameLoopHooks()
    : microseconds(getMicroseconds),
      sleepMicroseconds(::sleepMicroseconds),
      timerTick([] { gameFrameTimer.tick(); }),
      timerRate([] { return gameFrameTimer.currentRate(); }),
      timerFixedRate([] { return gameFrameTimer.hasFixedRate() ? gameFrameTimer.rate : 0.0; }) {}

FrameLoopHooks frameLoopHooks;

namespace {

constexpr double kOneSecond = 1000000.0;

// The process-wide per-frame service is not built yet.
// Memory no allocation of this thread met (other threads, drivers) is checked once a frame.
void perFrameService() { checkMemoryCeilingNow(true); }
void updateAudio() {
    ProfiledSection section(kProfileAudioUpdate);
    callHook(frameLoopHooks.updateAudio);
}

bool queryOr(bool (*query)(), bool fallback) { return query ? query() : fallback; }

// The game-speed rate as an integer, through the script conversion (defined for NaN and infinities).
int32_t truncatedRate(double rate) { return Value::makeReal(rate).toInt(); }

// The pacing rate of the current room; a speed below 1 is raised to 1 in the room itself.
int32_t roomRate() {
    Room* room = currentRoom;
    if (!room) return int32_t(kDefaultFrameRate);
    if (room->speed < 1) room->speed = 1;
    return room->speed;
}

// The frames-per-second window closes at the first tick of each new whole second.
void countFrame(int64_t now) {
    FrameTickState& s = frameTickState;
    if (now < s.fpsWindowStart) s.fpsWindowStart = now;
    // Compares whole seconds, not elapsed time: a window begun at 1900000 closes at 2000100, after
    // a tenth of a second. The closing tick itself is counted in the new window.
    if (now / 1000000 > s.fpsWindowStart / 1000000) {
        s.framesPerSecond = s.framesInWindow;
        s.framesInWindow = 0;
        s.fpsWindowStart = now;
    }
    ++s.framesInWindow;
}

void restartGame() {
    endGame();
    callHook(frameLoopHooks.postGamepadDiscoveredEvents);
    startGame();
    // Seeded after startGame, so random numbers drawn during the start do not shift the sequence
    // the restarted game goes on with.
    seedMathRandom(MathRandomSeed);
}

void enterRoom(int32_t index) {
    debugOutputStream.print("Entering room %s\n", roomName(index));
    leaveRoom(false);
    gotoRoom(index, false);
}

void raiseRoomOrderError(const char* message) {
    raiseRuntimeError(message, true);
    pendingRoomCode = PendingRoomCode::Abort;
}

}  // namespace

// ---------------------------------------------------------------- requests

void requestRoomRestart() { requestRoomGoto(gameGlobals.roomIndex); }

void requestPreviousRoom() {
    const int32_t current = gameGlobals.roomIndex;
    if (current == firstRoomInOrder()) {
        raiseRoomOrderError("Moving to the previous room before the first room");
        return;
    }
    requestRoomGoto(previousRoomInOrder(current));
}

void requestNextRoom() {
    const int32_t current = gameGlobals.roomIndex;
    if (current == lastRoomInOrder()) {
        raiseRoomOrderError("Moving to the next room after the last room");
        return;
    }
    requestRoomGoto(nextRoomInOrder(current));
}

// This and the restart request write the same single slot, so the later of the two in a step wins.
void requestGameEnd() { pendingRoomCode = PendingRoomCode::EndGame; }
void requestGameRestart() { pendingRoomCode = PendingRoomCode::RestartGame; }

// ---------------------------------------------------------------- the tick

void switchToRoom(int32_t index) { enterRoom(index); }

void loadPendingGameFile() {
    pendingRoomCode = PendingRoomCode::None;
    callHook(gameRunHooks.clearInputState);
    loadGameFromFile(gameGlobals.loadRequestFileName);
}

int64_t runFrame() {
    FrameLoopHooks& h = frameLoopHooks;
    FrameTickState& s = frameTickState;
    callHook(h.profilerBeginFrame);
    perFrameService();

    const int64_t now = h.microseconds();
    // A clock that went back would make elapsed negative and lengthen the sleep; this makes
    // elapsed 0.
    if (now < s.lastFrameTime) s.lastFrameTime = now;

    double fixedRate = 0;
    int32_t rate;
    if (gameData.layerMode) {
        h.timerTick();
        fixedRate = h.timerFixedRate();
        rate = fixedRate > 0 ? truncatedRate(h.timerRate()) : int32_t(kDefaultFrameRate);
    } else {
        rate = roomRate();
    }
    s.currentFrameRate = rate;

    const int64_t elapsed = now - s.lastFrameTime;
    int64_t sleep = 0;
    if (!(gameData.layerMode && fixedRate <= 0)) {
        // At a rate of 60 the period is about 16667, so 10000 already elapsed leaves a sleep of
        // 6666. An overrun gives 0 and is not carried into the next frame.
        const double period = kOneSecond / double(rate);
        double remaining = period - double(elapsed);
        if (remaining < 0) remaining = 0;
        // Compared before converting: a rate of 0 makes the period infinite.
        sleep = remaining < kOneSecond ? int64_t(remaining) : kFallbackSleepMicroseconds;
    }
    if (queryOr(h.frameRateLimitOn, true)) {
        if (queryOr(h.flipExPresent, false)) sleep = 0;
        if (h.beginOverlayZone) h.beginOverlayZone(0xFF804040, "frame sleep");
        {
            ProfiledSection section(kProfileFrameSleep);
            h.sleepMicroseconds(sleep);
        }
        callHook(h.endOverlayZone);
    }

    if (!gameGlobals.running) {
        callHook(h.profilerCaptureFrame);
        return kDefaultFrameRate;
    }

    // Read again after the sleep, so the next tick's elapsed time covers this step's work but not
    // this sleep.
    s.lastFrameTime = h.microseconds();
    countFrame(s.lastFrameTime);
    updateAudio();

    if (!gameGlobals.debuggerHold) {
        // Counting from 3, the placement is applied on two ticks, the device is reset on the
        // third, when the value is 1, and 0 is idle.
        if (int32_t* countdown = h.windowChangedCountdown) {
            if (*countdown > 1) {
                callHook(h.applyPendingWindowPlacement);
                --*countdown;
            } else if (*countdown == 1) {
                callHook(h.resetGraphicsDevice);
                *countdown = 0;
            }
        }

        callHook(h.beginDrawFrame);
        runGameStep();
        callHook(h.drawVirtualKeys);
        // A pending room index, 0 or above, keeps this frame from being presented; a negative code
        // lets it through when automatic drawing is on.
        const bool present = pendingRoomCode < 0 && gameGlobals.automaticDrawing;
        if (h.endDrawFrame) h.endDrawFrame(present);

        ++s.ticksRun;
        // The frame limit and then the game switch overwrite whatever the step requested, so both
        // must come before the code is read.
        if (s.frameLimit > 0 && s.ticksRun >= s.frameLimit) pendingRoomCode = PendingRoomCode::EndGame;
        if (queryOr(h.gameSwitchPending, false)) pendingRoomCode = PendingRoomCode::Abort;

        const int32_t code = pendingRoomCode;
        if (code == PendingRoomCode::Abort || code == PendingRoomCode::EndGame) {
            gameGlobals.running = false;
            return kDefaultFrameRate;
        }
        if (code == PendingRoomCode::LoadGame) {
            loadPendingGameFile();
        } else if (code == PendingRoomCode::RestartGame) {
            restartGame();
        } else if (code != PendingRoomCode::None) {
            // Whatever is left is taken as a room index, so the special codes must be tested
            // first.
            switchToRoom(code);
        }
    }

    callHook(h.profilerCaptureFrame);
    // Reached while the debugger holds the game too, so polling goes on although no step runs.
    callHook(h.pollDebugger);
    if (gameData.layerMode) return truncatedRate(h.timerRate());
    return roomRate();
}

// Runs a step with no sleep and no frame count. It expects a drawing frame to be open already: the
// step draws into it, endDrawFrame closes it and beginDrawFrame opens the next. With a code
// pending, neither is called here.
void runLoopIteration() {
    FrameLoopHooks& h = frameLoopHooks;
    callHook(h.pumpMessages);
    runGameStep();
    if (pendingRoomCode == PendingRoomCode::None && gameGlobals.automaticDrawing) {
        if (h.endDrawFrame) h.endDrawFrame(true);
        callHook(h.beginDrawFrame);  // the next step draws into an open frame
    }
    const int32_t code = pendingRoomCode;
    if (code == PendingRoomCode::Abort || code == PendingRoomCode::EndGame) {
        gameGlobals.running = false;
        return;
    }
    if (code == PendingRoomCode::LoadGame) {
        loadPendingGameFile();
    } else if (code == PendingRoomCode::RestartGame) {
        restartGame();
    } else if (code != PendingRoomCode::None) {
        enterRoom(code);
    }
    callHook(h.pumpMessages);
}

void runPausedLoopIteration() {
    if (gameGlobals.running && gameGlobals.debuggerHold) runLoopIteration();
}

// ---------------------------------------------------------------- running

void resetFrameTiming() {
    FrameTickState& s = frameTickState;
    // Starts both clocks at the present time, so time spent starting the game counts neither as
    // frame time nor in the first window.
    s.lastFrameTime = s.fpsWindowStart = frameLoopHooks.microseconds();
    s.framesPerSecond = 0;
    s.framesInWindow = 0;
    s.ticksRun = 0;
    callHook(frameLoopHooks.pumpMessages);
    debugOutputStream.print("----------------------------------------\n");
    debugOutputStream.print("The game is running\n");
    debugOutputStream.print("----------------------------------------\n");
    processServiceCall(-1, "game running");
    s.gameStartTime = frameLoopHooks.microseconds();
}

void beginRunning() {
    if (!gameGlobals.running) {
        gameGlobals.running = true;
        startGame();
    }
    gameGlobals.running = true;
    gameGlobals.debuggerHold = false;
    resetFrameTiming();
    if (gameRunHooks.debuggerStartWait && gameRunHooks.debuggerStartWait()) {
        // pollDebugger enters the first room once the debugger releases the hold.
        gameGlobals.debuggerHold = true;
        debugErrorStream.print("Waiting for the remote debugger before the first room\n");
    }
    if (gameRunHooks.startProfiler) gameRunHooks.startProfiler(gameGlobals.debuggerHold);
}

void stopGame() {
    gameGlobals.running = false;
    gameGlobals.debuggerHold = false;
    // Development mode returns here, so neither endGame nor the endRun hook is called.
    if (commandLineSwitches.developmentMode) return;
    endGame();
    callHook(frameLoopHooks.endRun);
}
