#include "world/loop/frame_tick.h"

#include "world/game_control.h"
#include "world/rooms/room_transitions.h"

FrameTickState frameTickState;
FrameTimer gameFrameTimer;

void beginRunning() {
    if (!gameGlobals.running) {
        gameGlobals.running = true;
        startGame();
    }
    gameGlobals.running = true;
    gameGlobals.debuggerHold = false;
}
