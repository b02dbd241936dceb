/*
 * Holds the pending room code; a quit request overwrites whatever was pending.
 */
#include "world/game_control.h"

int32_t pendingRoomCode = PendingRoomCode::None;

void quitGame() {
    pendingRoomCode = PendingRoomCode::EndGame;
}
