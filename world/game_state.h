#pragma once
// The game-wide values behind the global built-in variables.
#include <cstdint>

struct GameState {
    int32_t score = 0;  // the game's current score
};
extern GameState gameState;
