#include "graphics/scene/layer_element_drawing.h"

#include <algorithm>
#include <cmath>

#include "data/background.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/background_drawing.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"
#include "vm/real_conversions.h"
#include "world/instances/instance.h"
#include "world/rooms/layers.h"

ParticleDrawingHooks particleDrawingHooks;

static_assert(sizeof(LayerVertex) == sizeof(TexturedVertex));

namespace {

constexpr int32_t kDrawEventKind = 8;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr int32_t kWhiteColour = 0xFFFFFF;
// The slow tile path's quarter turn clockwise, as a counter-clockwise angle in degrees.
constexpr float kClockwiseQuarterTurn = 270.0f;

// The transforms the viewport fill replaced (view, projection, world), as
// stored, so they go back without a second half-pixel correction.
Matrix4 savedTransforms[3];
bool savedHalfPixelCorrection = true;

const TextureTableEntry* loadedSlot(int32_t id) {
    return textureExists(id) ? textureTable.entries[size_t(id)].get() : nullptr;
}

// Room for count vertices of a triangle list on a texture id; null when none.
LayerVertex* allocTriangles(int32_t texture, int32_t count) {
    const TextureTableEntry* slot = loadedSlot(texture);
    if (!slot) return nullptr;
    return static_cast<LayerVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, slot->texture, 24, count));
}

// Saves the world, view and projection transforms and sets all three to
// identity; the restore puts the saved ones back.
void saveTransformsAsIdentity() {
    RenderDevice& d = renderDevice;
    savedHalfPixelCorrection = d.halfPixelCorrection;
    d.halfPixelCorrection = false;
    for (int32_t kind = 0; kind < 3; ++kind) {
        savedTransforms[kind] = d.transforms[kind];
        setTransform(kind, identityMatrix4());
    }
}
void restoreTransforms() {
    RenderDevice& d = renderDevice;
    for (int32_t kind = 0; kind < 3; ++kind) setTransform(kind, savedTransforms[kind]);
    d.halfPixelCorrection = savedHalfPixelCorrection;
}

float layerX(const Layer* layer) { return layer ? layer->x : 0.0f; }
float layerY(const Layer* layer) { return layer ? layer->y : 0.0f; }

// Tile sets with no tile size, no tiles per row or no frames per tile (a
// damaged file) would divide by zero; they draw nothing.
bool tilesetDrawable(const Background& t) {
    return t.tileWidth > 0 && t.tileHeight > 0 && t.tileColumns > 0 && t.framesPerTile > 0;
}

// The frame-table entry at a position (index x frames per tile + frame); 0,
// which draws nothing, outside the table.
int32_t frameTableEntry(const Background& t, int64_t position) {
    if (position < 0 || position >= int64_t(t.tileCount) * t.framesPerTile) return 0;
    return t.tileFrame(int32_t(position / t.framesPerTile), int32_t(position % t.framesPerTile));
}

// The tile a cell shows at an animation position, 0 for none.
uint32_t tileOfCell(const Background& t, uint32_t cell, int64_t frame, bool frameWithinTile) {
    const uint32_t index = cell & kTileIndexMask;
    if (index == 0 || int64_t(index) >= int64_t(t.tileCount)) return 0;
    // The single-tile draw keeps the frame within the tile's own entries; the
    // remainder takes the frame's sign.
    if (frameWithinTile) frame %= t.framesPerTile;
    return uint32_t(frameTableEntry(t, int64_t(index) * t.framesPerTile + frame));
}

// Six vertices of one tile quad: mirror exchanges the left and right texture
// corners, flip the top and bottom, and the rotation turns them a quarter
// clockwise.
void writeTileQuad(LayerVertex* v, const TilesetTexCoords& c, uint32_t columns, uint32_t tile, uint32_t cell, float x0,
                   float y0, float x1, float y1, float z) {
    const float u0 = c.originU + float(tile % columns) * c.stepU, v0 = c.originV + float(tile / columns) * c.stepV;
    const float u1 = u0 + c.tileU, v1 = v0 + c.tileV;
    struct Uv {
        float u, v;
    };
    Uv tl{u0, v0}, tr{u1, v0}, bl{u0, v1}, br{u1, v1};
    if (cell & kTileMirrorBit) {
        std::swap(tl, tr);
        std::swap(bl, br);
    }
    if (cell & kTileFlipBit) {
        std::swap(tl, bl);
        std::swap(tr, br);
    }
    if (cell & kTileRotateBit) {
        const Uv oldTl = tl;
        tl = bl;
        bl = br;
        br = tr;
        tr = oldTl;
    }
    const LayerVertex topLeft{x0, y0, z, kOpaqueWhite, tl.u, tl.v};
    const LayerVertex topRight{x1, y0, z, kOpaqueWhite, tr.u, tr.v};
    const LayerVertex bottomLeft{x0, y1, z, kOpaqueWhite, bl.u, bl.v};
    const LayerVertex bottomRight{x1, y1, z, kOpaqueWhite, br.u, br.v};
    v[0] = topLeft;
    v[1] = topRight;
    v[2] = bottomLeft;
    v[3] = bottomLeft;
    v[4] = topRight;
    v[5] = bottomRight;
}

// One tile through the background's general draw (trimmed pages): the tile's
// rectangle of the full frame, mirrored and flipped by negative scales and
// turned by the angle, placed so that it covers the cell as the fast path's quad does.
void drawSlowTile(const Background& t, uint32_t tile, uint32_t cell, float x, float y) {
    const uint32_t columns = uint32_t(t.tileColumns);
    const float w = float(t.tileWidth), h = float(t.tileHeight);
    const float left = float(t.tileBorderX) + float(tile % columns) * (w + 2.0f * float(t.tileBorderX));
    const float top = float(t.tileBorderY) + float(tile / columns) * (h + 2.0f * float(t.tileBorderY));
    const bool mirror = cell & kTileMirrorBit, flip = cell & kTileFlipBit, rotate = cell & kTileRotateBit;
    const float xs = mirror ? -1.0f : 1.0f, ys = flip ? -1.0f : 1.0f;
    // Unrotated, a negative scale draws toward the left (or up) of the position;
    // the quarter turn maps the quad's own (lx, ly) to (-ly, lx).
    float px = x, py = y;
    if (rotate) {
        if (!flip) px += h;
        if (mirror) py += w;
    } else {
        if (mirror) px += w;
        if (flip) py += h;
    }
    drawBackgroundGeneral(t, left, top, w, h, px, py, xs, ys, rotate ? kClockwiseQuarterTurn : 0.0f, kWhiteColour,
                          kWhiteColour, kWhiteColour, kWhiteColour, 1.0f);
}

// Batch space for the fast path's quads: pieces of at most the batch's
// capacity, the last one's unused quads handed back.
class QuadWriter {
public:
    QuadWriter(int32_t texture, int64_t cellsToVisit) : texture_(texture), cellsLeft_(cellsToVisit) {
        const int32_t most = getMaxBatchVertices() / 6;
        perPiece_ = std::max(most, 1);
    }
    ~QuadWriter() {
        if (free_ > 0) returnBatchVertices(int32_t(free_ * 6));
    }
    // Room for one quad of the cell being visited; null when the batch gives none.
    LayerVertex* next() {
        if (free_ == 0) {
            if (cellsLeft_ <= 0) return nullptr;
            const int64_t quads = std::min<int64_t>(perPiece_, cellsLeft_);
            cursor_ = allocTriangles(texture_, int32_t(quads * 6));
            if (!cursor_) return nullptr;
            free_ = quads;
        }
        LayerVertex* quad = cursor_;
        cursor_ += 6;
        --free_;
        return quad;
    }
    // A visited cell leaves the estimate, drawn or not.
    void visited() { --cellsLeft_; }

private:
    int32_t texture_;
    int64_t cellsLeft_;
    int64_t perPiece_ = 1;
    LayerVertex* cursor_ = nullptr;
    int64_t free_ = 0;
};

// Integer division truncating toward zero, of 64-bit values.
int64_t divide(int64_t a, int64_t b) { return a / b; }

void drawTilemap(const ViewRect& rect, const TilemapElement& element, float x, float y, float depth) {
    const Background* tileset = getBackground(element.tilesetIndex);
    if (!tileset || !element.cells || element.width <= 0 || element.height <= 0) return;
    const TilesetTexCoords coords = tilesetTexCoords(tileset);
    if (coords.form == TilesetTexCoords::Form::None || !tilesetDrawable(*tileset)) return;
    const Background& t = *tileset;
    const uint32_t mask = element.mask & tileMask();
    const int64_t width = element.width, height = element.height;
    const float tw = float(t.tileWidth), th = float(t.tileHeight);

    if (coords.form == TilesetTexCoords::Form::Slow) {
        for (int64_t row = 0; row < height; ++row)
            for (int64_t column = 0; column < width; ++column) {
                const uint32_t cell = element.cells[row * width + column] & mask;
                const uint32_t tile = tileOfCell(t, cell, element.frame, false);
                if (tile) drawSlowTile(t, tile, cell, x + float(column) * tw, y + float(row) * th);
            }
        return;
    }

    const int64_t xi = truncateToInt32(double(x)), yi = truncateToInt32(double(y));
    const int64_t firstColumn = std::max<int64_t>(divide(int64_t(rect.left) - xi, t.tileWidth), 0);
    const int64_t lastColumn = std::min<int64_t>(divide(int64_t(rect.right) + t.tileWidth - xi, t.tileWidth), width);
    const int64_t firstRow = std::max<int64_t>(divide(int64_t(rect.top) - yi, t.tileHeight), 0);
    const int64_t lastRow = std::min<int64_t>(divide(int64_t(rect.bottom) + t.tileHeight - yi, t.tileHeight), height);
    if (firstColumn >= lastColumn || firstRow >= lastRow) return;

    QuadWriter writer(coords.texture, (lastColumn - firstColumn) * (lastRow - firstRow));
    const uint32_t columns = uint32_t(t.tileColumns);
    for (int64_t row = firstRow; row < lastRow; ++row) {
        const float y0 = y + float(row) * th;
        for (int64_t column = firstColumn; column < lastColumn; ++column) {
            const uint32_t cell = element.cells[row * width + column] & mask;
            const uint32_t tile = tileOfCell(t, cell, element.frame, false);
            if (tile) {
                LayerVertex* v = writer.next();
                if (!v) return;
                const float x0 = x + float(column) * tw;
                writeTileQuad(v, coords, columns, tile, cell, x0, y0, x0 + tw, y0 + th, depth);
            }
            writer.visited();
        }
    }
}

// Sets the draw depth for an explicit-depth draw and answers the depth in force.
float enterDepth(float depth) {
    setDrawDepth(depth);
    return getDrawDepth();
}

// The culling of tiles: the box from (x, y) to (x + width x xs, y + height x ys),
// whatever the scales' signs, against the visible rectangle.
bool tileOutside(const ViewRect& rect, float x, float y, int32_t width, int32_t height, float xs, float ys) {
    const double x2 = double(x) + double(width) * xs, y2 = double(y) + double(height) * ys;
    const double left = std::min<double>(x, x2), right = std::max<double>(x, x2);
    const double top = std::min<double>(y, y2), bottom = std::max<double>(y, y2);
    return left > rect.right || top > rect.bottom || right < rect.left || bottom < rect.top;
}

}  // namespace

TilesetTexCoords tilesetTexCoords(const Background* tileset) {
    TilesetTexCoords c;
    if (!tileset) return c;
    const TexturePageEntry* entry = tileset->pageEntry;
    const int32_t texture = entry ? entry->texture() : tileset->texture;
    float texelWidth = 0, texelHeight = 0;
    const TextureTableEntry* slot = loadedSlot(texture);
    if (!slot || !slot->texture) return c;
    texelWidth = slot->texelWidth;
    texelHeight = slot->texelHeight;
    c.texture = texture;
    float originX = 0, originY = 0;
    if (entry) {
        if (entry->targetWidth() == 0 || entry->targetHeight() == 0) return c;
        c.pageScaleX = float(entry->sourceWidth()) / float(entry->targetWidth());
        c.pageScaleY = float(entry->sourceHeight()) / float(entry->targetHeight());
        const bool trimmed = entry->targetX() != 0 || entry->targetY() != 0 ||
                             entry->targetWidth() != entry->boundingWidth() ||
                             entry->targetHeight() != entry->boundingHeight();
        if (trimmed) {
            c.form = TilesetTexCoords::Form::Slow;
            return c;
        }
        originX = float(entry->sourceX());
        originY = float(entry->sourceY());
    }
    c.form = TilesetTexCoords::Form::Fast;
    const float unitX = texelWidth * c.pageScaleX, unitY = texelHeight * c.pageScaleY;
    c.tileU = float(tileset->tileWidth) * unitX;
    c.tileV = float(tileset->tileHeight) * unitY;
    c.borderU = float(tileset->tileBorderX) * unitX;
    c.borderV = float(tileset->tileBorderY) * unitY;
    c.stepU = c.tileU + 2.0f * c.borderU;
    c.stepV = c.tileV + 2.0f * c.borderV;
    c.originU = originX * texelWidth + c.borderU;
    c.originV = originY * texelHeight + c.borderV;
    return c;
}

void drawBackgroundElement(const ViewRect& rect, const Layer* layer, const BackgroundElement* element) {
    if (!element || !element->background) return;
    const LayerBackground& b = *element->background;
    if (!b.visible) return;
    if (const Sprite* sprite = getSprite(b.spriteIndex)) {
        drawSpriteTiled(*sprite, truncateToInt32(double(b.frame)), layerX(layer), layerY(layer), b.xScale, b.yScale,
                        b.tileX, b.tileY, float(rect.left), float(rect.top), float(int64_t(rect.right) - rect.left),
                        float(int64_t(rect.bottom) - rect.top), b.colour, b.alpha);
        return;
    }
    // No sprite: the colour over the whole viewport, drawn in clip space with
    // culling off, on the white texture (untextured without one).
    saveTransformsAsIdentity();
    renderStateCache.push();
    renderStateCache.setRenderState(kRenderStateCulling, 0);
    if (auto* v = static_cast<LayerVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleStrip, graphicsState.whiteDeviceTexture, 24, 4))) {
        const uint32_t colour = packColourWithAlpha(uint32_t(b.colour), b.alpha);
        v[0] = LayerVertex{-1.0f, 1.0f, 1.0f, colour, 0.0f, 0.0f};
        v[1] = LayerVertex{1.0f, 1.0f, 1.0f, colour, 1.0f, 0.0f};
        v[2] = LayerVertex{-1.0f, -1.0f, 1.0f, colour, 0.0f, 1.0f};
        v[3] = LayerVertex{1.0f, -1.0f, 1.0f, colour, 1.0f, 1.0f};
    }
    // Drawn before the transforms and states it needs go back.
    flushBatch();
    restoreTransforms();
    renderStateCache.pop();
}

void drawInstanceOrItsSprite(Instance* instance) {
    if (!instance || !instance->objectType) return;
    // Recorded around the draw event too, so that the event's own sprite
    // drawing finds the instance.
    Instance* const outer = drawingInstance;
    drawingInstance = instance;
    if (instance->objectType->hasEvent(kDrawEventKind, 0)) {
        performEventForInstance(instance, instance, kDrawEventKind, 0);
    } else if (const Sprite* sprite = getSprite(instance->spriteIndex)) {
        const Instance& i = *instance;
        if (i.imageXScale == 1 && i.imageYScale == 1 && i.imageAngle == 0 && i.imageBlend == kWhiteColour &&
            i.imageAlpha == 1)
            drawSpriteAt(*sprite, truncateToInt32(std::floor(double(i.imageIndex))), i.x, i.y);
        else
            drawSpriteTransformed(*sprite, truncateToInt32(double(i.imageIndex)), i.x, i.y, i.imageXScale,
                                  i.imageYScale, i.imageAngle, i.imageBlend, i.imageAlpha);
    }
    drawingInstance = outer;
}

void drawInstanceElement(const ViewRect&, const Layer*, const InstanceElement* element) {
    if (!element) return;
    Instance* instance = element->instance;
    if (!instance || instance->destroyed || instance->deactivated || !instance->visible || !instance->objectType)
        return;
    drawInstanceOrItsSprite(instance);
}

void drawSpriteElement(const ViewRect&, const Layer* layer, const SpriteElement* element) {
    if (!element) return;
    if (const Sprite* sprite = getSprite(element->spriteIndex))
        drawSpriteTransformed(*sprite, truncateToInt32(double(element->frame)), element->x + layerX(layer),
                              element->y + layerY(layer), element->xScale, element->yScale, element->angle,
                              element->colour, element->alpha);
}

void drawTilemapElement(const ViewRect& rect, const Layer* layer, const TilemapElement* element) {
    if (!element) return;
    drawTilemap(rect, *element, element->x + layerX(layer), element->y + layerY(layer), getDrawDepth());
}

void drawTilemapElementAt(const ViewRect& rect, const TilemapElement* element, float x, float y, float depth) {
    if (!element) return;
    const float saved = getDrawDepth();
    drawTilemap(rect, *element, x, y, enterDepth(depth));
    setDrawDepth(saved);
}

void drawTileElement(const ViewRect& rect, const Layer* layer, const TileElement* element) {
    if (!element || !element->visible) return;
    const Sprite* sprite = getSprite(element->spriteIndex);
    if (!sprite) return;
    const float x = layerX(layer) + element->x, y = layerY(layer) + element->y;
    if (tileOutside(rect, x, y, element->width, element->height, element->xScale, element->yScale)) return;
    drawSpritePart(*sprite, 0, float(element->sourceLeft), float(element->sourceTop), float(element->width),
                   float(element->height), x, y, element->xScale, element->yScale, element->colour, element->alpha);
}

void drawLegacyTilesElement(const ViewRect& rect, const Layer* layer, const LegacyTilesElement* element) {
    if (!element) return;
    for (const LegacyTileChunk* chunk = element->chunks.first; chunk; chunk = chunk->next)
        for (int32_t n = 0; n < chunk->used && n < LegacyTileChunk::kTiles; ++n) {
            const LegacyRuntimeTile& tile = chunk->tiles[n];
            if (!tile.visible) continue;
            const Sprite* sprite = getSprite(tile.spriteIndex);
            if (!sprite) continue;
            const float x = tile.x + layerX(layer), y = tile.y + layerY(layer);
            if (tileOutside(rect, x, y, tile.width, tile.height, tile.xScale, tile.yScale)) continue;
            drawSpritePart(*sprite, 0, float(tile.sourceLeft), float(tile.sourceTop), float(tile.width),
                           float(tile.height), x, y, tile.xScale, tile.yScale, tile.colour, tile.alpha);
        }
}

void drawLayerElement(const ViewRect& rect, const Layer* layer, const LayerElement* element) {
    if (!element) return;
    switch (element->kind) {
        case LayerElementKind::Background:
            return drawBackgroundElement(rect, layer, static_cast<const BackgroundElement*>(element));
        case LayerElementKind::Instance:
            return drawInstanceElement(rect, layer, static_cast<const InstanceElement*>(element));
        case LayerElementKind::LegacyTiles:
            return drawLegacyTilesElement(rect, layer, static_cast<const LegacyTilesElement*>(element));
        case LayerElementKind::Sprite:
            return drawSpriteElement(rect, layer, static_cast<const SpriteElement*>(element));
        case LayerElementKind::Tilemap:
            return drawTilemapElement(rect, layer, static_cast<const TilemapElement*>(element));
        case LayerElementKind::ParticleSystem:
            if (particleDrawingHooks.drawParticleSystemIfAutomatic)
                particleDrawingHooks.drawParticleSystemIfAutomatic(
                    static_cast<const ParticleSystemElement*>(element)->systemIndex);
            return;
        case LayerElementKind::Tile:
            return drawTileElement(rect, layer, static_cast<const TileElement*>(element));
    }
}

void drawTile(const ViewRect& rect, const Background* tileset, uint32_t tileData, int32_t frame, float x, float y,
              float depth) {
    if (!tileset || !tilesetDrawable(*tileset)) return;
    const TilesetTexCoords coords = tilesetTexCoords(tileset);
    if (coords.form == TilesetTexCoords::Form::None) return;
    const Background& t = *tileset;
    const uint32_t cell = tileData & tileMask();
    const uint32_t tile = tileOfCell(t, cell, frame, true);
    if (!tile) return;
    const float tw = float(t.tileWidth), th = float(t.tileHeight);
    if (coords.form == TilesetTexCoords::Form::Fast && tileOutside(rect, x, y, t.tileWidth, t.tileHeight, 1, 1)) return;
    const float saved = getDrawDepth();
    const float z = enterDepth(depth);
    if (coords.form == TilesetTexCoords::Form::Slow) {
        drawSlowTile(t, tile, cell, x, y);
    } else if (LayerVertex* v = allocTriangles(coords.texture, 6)) {
        writeTileQuad(v, coords, uint32_t(t.tileColumns), tile, cell, x, y, x + tw, y + th, z);
    }
    setDrawDepth(saved);
}
