#include "world/loop/frame_tick.h"

#include "world/game_control.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room_transitions.h"

FrameTickState frameTickState;
FrameTimer gameFrameTimer;

FrameLoopHooks::FrameLoopHooks()
    : microseconds(getMicroseconds),
      sleepMicroseconds(::sleepMicroseconds),
      timerTick([] { gameFrameTimer.tick(); }),
      timerRate([] { return gameFrameTimer.currentRate(); }),
      timerFixedRate([] { return gameFrameTimer.hasFixedRate() ? gameFrameTimer.rate : 0.0; }) {}

FrameLoopHooks frameLoopHooks;

void beginRunning() {
    if (!gameGlobals.running) {
        gameGlobals.running = true;
        startGame();
    }
    gameGlobals.running = true;
    gameGlobals.debuggerHold = false;
}
