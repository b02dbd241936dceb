#pragma once
// The frame tick: paces each frame against the microsecond clock, counts
// frames per second, runs one game step between the render frame's begin and
// end, and then acts on the pending room code, so rooms change only between
// frames. Also the room requests that set the code, the start and stop of
// running, and the paused single step the remote debugger asks for.
#include <cstdint>

#include "base/timing.h"
#include "world/rooms/game_control.h"

struct FrameTickState {
    int64_t lastFrameTime = 0;   // microseconds, read right after the previous tick's sleep
    int64_t fpsWindowStart = 0;  // microseconds
    int32_t framesInWindow = 0;
    int32_t framesPerSecond = 0;   // frames of the last finished one-second window
    int32_t currentFrameRate = 0;  // the rate this tick paces at
    int64_t gameStartTime = 0;     // microseconds; moved to the start of every step
    int64_t frameLimit = 0;        // ticks after which the game ends (0: no limit)
    int64_t ticksRun = 0;          // ticks that ran a step since running began
};
extern FrameTickState frameTickState;

// The game-speed timer that layer-mode games pace by.
extern FrameTimer gameFrameTimer;

// The sleep that replaces a computed sleep of a second or more.
constexpr int64_t kFallbackSleepMicroseconds = 16667;
// The rate the tick returns when the game stops or has no room.
constexpr int64_t kDefaultFrameRate = 60;

// One tick; the frame rate for the host's main loop.
int64_t runFrame();
// One step without pacing (the single step taken while the debugger holds the game).
void runLoopIteration();
// runLoopIteration while the game runs and the debugger holds it.
void runPausedLoopIteration();
// Leaves the current room and enters the room index, with a trace line.
void switchToRoom(int32_t index);
// Starts loading the saved game named by the load request (applied at the next step).
void loadPendingGameFile();

// Room requests (requestRoomGoto is in world/rooms/game_control.h). Past either end
// of the room order, previous and next raise a fatal runtime error and ask
// for the abort.
void requestRoomRestart();
void requestPreviousRoom();
void requestNextRoom();
void requestGameEnd();
void requestGameRestart();

// Called once by the game load when every game data is loaded and prepared:
// the game is marked running and its first room entered once.
void beginRunning();
// Stops running; outside development mode the game ends and the run ends.
void stopGame();
// Frame timing from now: clock marks, frame counts and the step start time.
void resetFrameTiming();
