#pragma once
// Backgrounds: image assets drawn behind or in front of a room, and the tile
// sets of tilemaps.
#include <cstdint>

// An engine colour (0x00BBGGRR) and an alpha 0..1 as a vertex colour
// 0xAARRGGBB: red and blue exchanged, the colour's top byte dropped, alpha x 255
// truncated toward zero and limited to 0..255 (NaN gives 0).
uint32_t packColourWithAlpha(uint32_t colour, float alpha);
