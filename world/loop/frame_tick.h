#pragma once
// The frame tick's counters, the game-speed timer and the start of running.
// (The tick itself, which paces frames and acts on the pending room code,
// joins this file.)
#include <cstdint>

#include "host/timing.h"

struct FrameTickState {
    int64_t lastFrameTime = 0;   // microseconds, read right after the previous tick's sleep
    int64_t fpsWindowStart = 0;  // microseconds
    int32_t framesInWindow = 0;
    int32_t framesPerSecond = 0;   // frames of the last finished one-second window
    int32_t currentFrameRate = 0;  // the rate this tick paces at
    int64_t gameStartTime = 0;     // microseconds; moved to the start of every step
};
extern FrameTickState frameTickState;

// The game-speed timer that layer-mode games pace by.
extern FrameTimer gameFrameTimer;

// Called once by the game load when every game data is loaded and prepared:
// the game is marked running and its first room entered once.
void beginRunning();
