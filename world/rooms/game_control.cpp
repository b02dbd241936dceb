/*
 * Records a requested room change or game end in pendingRoomCode for the frame tick to act on, and
 * turns a request for a missing room into an error and an abort.
 */
#include "world/rooms/game_control.h"

#include <cstdio>

#include "vm/runtime_error.h"
#include "world/rooms/room_table.h"

int32_t pendingRoomCode = PendingRoomCode::None;
GameGlobals gameGlobals;
ExternalCallHooks externalCallHooks;
GameControlHostHooks gameControlHostHooks;

void quitGame() {
    pendingRoomCode = PendingRoomCode::EndGame;
}

void requestRoomGoto(int32_t index) {
    pendingRoomCode = index;
    gameGlobals.transitionKind = 0;
    if (!roomExists(index)) {
        char message[64];
        std::snprintf(message, sizeof message, "Unable to find room index %d", index);
        raiseRuntimeError(message, true);
        // Replaces the invalid index stored above.
        pendingRoomCode = PendingRoomCode::Abort;
    }
}
