/*
 * Defines the single shared game state, whose score starts at 0.
 */
#include "world/game_state.h"

GameState gameState;
