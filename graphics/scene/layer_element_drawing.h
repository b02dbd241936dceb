#pragma once
// Drawing of one layer element by kind, for the layer walk of room drawing,
// and the single-tile draw of the tile built-ins.
#include <cstdint>

#include "graphics/scene/room_drawing.h"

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

// Tilemap cell bits: the tile index, then mirror, flip and a quarter turn clockwise.
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirrorBit = 1u << 28;
constexpr uint32_t kTileFlipBit = 1u << 29;
constexpr uint32_t kTileRotateBit = 1u << 30;

// Where a tile set's tiles lie in its texture, computed at each draw. The fast
// form (an untrimmed image) writes tile quads straight into the batch; the slow
// form (a trimmed page entry) draws tiles one by one through the background.
struct TilesetTexCoords {
    enum class Form : int32_t { None, Fast, Slow };
    Form form = Form::None;  // None: the tile set has no texture
    int32_t texture = -1;    // texture-table id
    // Fast form, in texture units: one tile, one border, the step between
    // neighbouring tiles and the first tile's top-left corner.
    float tileU = 0, tileV = 0;
    float borderU = 0, borderV = 0;
    float stepU = 0, stepV = 0;
    float originU = 0, originV = 0;
    // Page pixels per frame pixel of the stored image (1 unless it was stored scaled).
    float pageScaleX = 1, pageScaleY = 1;
};
TilesetTexCoords tilesetTexCoords(const Background* tileset);

// One textured vertex as the batch takes it (24 bytes).
struct LayerVertex {
    float x, y, z;
    uint32_t colour;  // 0xAARRGGBB
    float u, v;
};
static_assert(sizeof(LayerVertex) == 24);

// Particle systems are drawn by their own subsystem, which fills this at
// start-up: as layer elements, and interleaved by depth in rooms without
// layers (the depths are kNoParticleDepth when there is no further system).
// A null hook draws none and a null query answers kNoParticleDepth.
struct ParticleDrawingHooks {
    void (*drawParticleSystemIfAutomatic)(int32_t systemIndex) = nullptr;
    float (*highestParticleDepth)() = nullptr;
    float (*nextParticleDepthBelow)(float depth) = nullptr;
    void (*drawParticleSystemsAtDepth)(float depth) = nullptr;
};
extern ParticleDrawingHooks particleDrawingHooks;
