#pragma once
// Fills data/'s sprite hooks with the texture table, pixel images, the view
// state and the quad drawers.
void installSpriteGraphicsHooks();
