#pragma once
// Fills data/'s text hooks with the batch, the texture table, the draw colour
// and depth.
void installTextGraphicsHooks();
