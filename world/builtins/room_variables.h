#pragma once
// The current room's background and view variables (ids 136 to 169): arrays
// of 8 over the room's background and view slots, an index outside 0 to 7 (or
// none) selecting slot 0, plus the views switch and the view being drawn.
// Without a current room they read 0 and refuse writes.

// Registers ids 136 to 169 in order (called by registerGlobalVariables).
void registerRoomVariables();
