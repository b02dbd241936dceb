#pragma once
// How the tilemap built-ins draw at once in a draw event: graphics/ fills
// these at start-up (world/ may not include graphics/). A null member draws
// nothing.
#include <cstdint>

struct Background;
struct TilemapElement;

struct TilemapDrawingHooks {
    // The whole tilemap at a position and depth, within the current visible rectangle.
    void (*drawTilemapAt)(const TilemapElement* element, float x, float y, float depth) = nullptr;
    // One tile of a tile set at a position and depth, within the current visible rectangle.
    void (*drawTileData)(const Background* tileset, uint32_t tileData, int32_t frame, float x, float y,
                         float depth) = nullptr;
};
extern TilemapDrawingHooks tilemapDrawingHooks;
