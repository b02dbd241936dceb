#pragma once
// The frame tick's start of running: the game is marked running and its
// first room entered once. (Pacing, the game step and room requests between
// frames join this file.)

// Called once by the game load when every game data is loaded and prepared.
void beginRunning();
