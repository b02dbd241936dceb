#pragma once
// Fills data/'s text hooks with the batch, the texture table, the draw colour
// and depth, and the embedded built-in font texture.
void installTextGraphicsHooks();
