#pragma once
// The pending room change that the frame tick acts on, and the end-of-game request.
#include <cstdint>

// Codes of the pending room change; room indexes (0 and up) request that room.
namespace PendingRoomCode {
constexpr int32_t None = -1;
constexpr int32_t EndGame = -100;
constexpr int32_t RestartGame = -200;
constexpr int32_t LoadGame = -300;
constexpr int32_t Abort = -400;  // stop at once: fatal error, failed room request, game switch
}  // namespace PendingRoomCode

extern int32_t pendingRoomCode;

// Requests the end of the game (used instead of ending the process when the
// game was launched from another game).
void quitGame();
