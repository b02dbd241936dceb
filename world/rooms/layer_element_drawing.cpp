#include "world/rooms/layer_element_drawing.h"

// Element drawing is filled in by the layer element drawing work; until then
// every routine draws nothing.
void drawBackgroundElement(const ViewRect&, const Layer*, const BackgroundElement*) {}
void drawInstanceElement(const ViewRect&, const Layer*, const InstanceElement*) {}
void drawSpriteElement(const ViewRect&, const Layer*, const SpriteElement*) {}
void drawTilemapElement(const ViewRect&, const Layer*, const TilemapElement*) {}
void drawTilemapElementAt(const ViewRect&, const TilemapElement*, float, float, float) {}
void drawTileElement(const ViewRect&, const Layer*, const TileElement*) {}
void drawLegacyTilesElement(const ViewRect&, const Layer*, const LegacyTilesElement*) {}
void drawLayerElement(const ViewRect&, const Layer*, const LayerElement*) {}
void drawInstanceOrItsSprite(Instance*) {}
void drawTile(const ViewRect&, const Background*, uint32_t, int32_t, float, float, float) {}
