#pragma once
// Drawing of one layer element by kind, for the layer walk of room drawing,
// and the single-tile draw of the tile built-ins.
#include <cstdint>

#include "world/rooms/room_drawing.h"

struct Background;
struct Instance;
struct Layer;
struct LayerElement;
struct BackgroundElement;
struct InstanceElement;
struct SpriteElement;
struct TilemapElement;
struct TileElement;
struct LegacyTilesElement;

void drawBackgroundElement(const ViewRect& rect, const Layer* layer, const BackgroundElement* element);
void drawInstanceElement(const ViewRect& rect, const Layer* layer, const InstanceElement* element);
void drawSpriteElement(const ViewRect& rect, const Layer* layer, const SpriteElement* element);
void drawTilemapElement(const ViewRect& rect, const Layer* layer, const TilemapElement* element);
// The tilemap built-in's form: no layer, an explicit position and depth.
void drawTilemapElementAt(const ViewRect& rect, const TilemapElement* element, float x, float y, float depth);
void drawTileElement(const ViewRect& rect, const Layer* layer, const TileElement* element);
void drawLegacyTilesElement(const ViewRect& rect, const Layer* layer, const LegacyTilesElement* element);
// Hands an element to the routine of its kind (particle systems included).
void drawLayerElement(const ViewRect& rect, const Layer* layer, const LayerElement* element);

// An instance's draw event when its object has one, else its sprite; the
// legacy drawing order draws instances through this too.
void drawInstanceOrItsSprite(Instance* instance);

// One tile of a tile set at a position with an explicit depth.
void drawTile(const ViewRect& rect, const Background* tileset, uint32_t tileData, int32_t frame, float x, float y,
              float depth);
