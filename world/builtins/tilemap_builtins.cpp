// The layer family's tilemap rows (cells by column and row or by room
// position, clearing, drawing at once, masks) and its tile-data rows (pure
// operations on the 32-bit cell value).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/background.h"
#include "world/builtins/layer_builtin_rows.h"
#include "world/builtins/tilemap_drawing_hooks.h"
#include "world/instances/instance.h"

// Both drawing rows test their hook before calling it, so they draw nothing while it is null.
TilemapDrawingHooks tilemapDrawingHooks;

namespace layer_builtins {
namespace {

// The low 19 bits hold the tile index, 0 to 524287, and bits 28 to 30 the three flags. The value
// 0x10000005 is thus tile 5 with the mirror bit set.
constexpr uint32_t kIndexBits = 0x7FFFF;
constexpr uint32_t kMirrorBit = 1u << 28;
constexpr uint32_t kFlipBit = 1u << 29;
constexpr uint32_t kRotateBit = 1u << 30;
// Above this a flag argument sets its bit (the truth threshold of booleans).
constexpr float kFlagThreshold = 0.5f;
// The most cells a script may ask for in one tilemap (64 MiB of cells).
constexpr int64_t kMostCells = int64_t(1) << 24;

using Tilemap = TilemapElement;

// Silent on a missing element; tilemapOrLog adds the log for the rows that want one. The owning
// layer comes back through layerOut when a caller asks for it.
Tilemap* tilemapArg(LayerCall& c, Layer** layerOut = nullptr) {
    return elementOfKind<Tilemap, LayerElementKind::Tilemap>(c, 0, layerOut);
}

// The tilemap of argument 0, or a log naming it missing.
Tilemap* tilemapOrLog(LayerCall& c, Layer** layerOut = nullptr) {
    Tilemap* map = tilemapArg(c, layerOut);
    if (!map) logLine("element not found");
    return map;
}

// The calling instance's depth; 0 for a caller that is not an instance.
float callerDepth(const LayerCall& c) {
    // The isInstance test must come before the cast, since self may be some other script object
    // that has no depth to read.
    return c.self && c.self->isInstance ? static_cast<Instance*>(c.self)->depth : 0.0f;
}

// ---------------------------------------------------------------- tilemaps

void getId(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    // The tilemap meant is the element bearing the layer's own name; when that element is of
    // another kind, nothing is answered.
    LayerElement* element = layer->findElementByName(layer->name);
    if (element && element->kind == LayerElementKind::Tilemap) answer(c, element->id);
}

void exists(LayerCall& c) {
    // The layer is looked up here just for the log; elementExists then works from the same
    // arguments.
    if (!layerOrLog(c)) return;
    elementExists<LayerElementKind::Tilemap>(c);
}

void create(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    const int32_t width = getArgInt32(c.args, 4), height = getArgInt32(c.args, 5);
    // The product is taken in 64 bits, since 65536 x 65536 would overflow 32. A map of 4096 x 4096
    // has exactly 16777216 cells and passes, while 4097 x 4096 is refused. Testing before an
    // element is acquired means that a refusal leaves nothing to give back.
    if (width < 1 || height < 1 || int64_t(width) * height > kMostCells)
        return reportError("the size must be at least 1 x 1 and at most 16777216 cells");
    Tilemap* map = acquireTilemapElement();
    map->tilesetIndex = getArgInt32(c.args, 3);
    map->x = getArgFloat(c.args, 1);
    map->y = getArgFloat(c.args, 2);
    map->width = width;
    map->height = height;
    // The trailing () zeroes the array, so each cell of a new map starts with index 0 and no
    // flags. ownsCells then marks the array as this element's own.
    map->cells = new uint32_t[size_t(width) * size_t(height)]();
    map->ownsCells = true;
    addElement(c, layer, map);
}

template <auto Field, auto Read>
void setField(LayerCall& c) {
    if (Tilemap* map = tilemapArg(c)) map->*Field = Read(c.args, 1);
}
template <auto Field>
void getField(LayerCall& c) {
    if (Tilemap* map = tilemapArg(c)) answer(c, double(map->*Field));
}

void tileSize(LayerCall& c, bool width) {
    Tilemap* map = tilemapArg(c);
    if (!map) return;
    // The size belongs to the tile set and not to the map, so a tilemap that was found can still
    // fail here when its tilesetIndex names no tile set.
    const Background* tileset = getBackground(map->tilesetIndex);
    if (!tileset) return reportError("tile set not found");
    answer(c, width ? tileset->tileWidth : tileset->tileHeight);
}
void getTileWidth(LayerCall& c) { tileSize(c, true); }
void getTileHeight(LayerCall& c) { tileSize(c, false); }

// The index of the cell of the column and row arguments at `at`, or -1
// after the row's log.
int64_t cellIndex(LayerCall& c, const Tilemap* map, int32_t at) {
    // The column is checked before the row, so when both are out of range only the column is
    // logged. Cells lie row by row: in a map 10 wide, column 3 of row 2 is 2 * 10 + 3 = 23.
    const int32_t column = getArgInt32(c.args, at), row = getArgInt32(c.args, at + 1);
    if (column < 0) return logLine("column below 0"), -1;
    if (column >= map->width) return logLine("column past the width"), -1;
    if (row < 0) return logLine("row below 0"), -1;
    if (row >= map->height) return logLine("row past the height"), -1;
    return int64_t(row) * map->width + column;
}

// A tile index the tile set has (any index when there is no tile set).
bool indexFits(const Tilemap* map, uint32_t tileData) {
    const Background* tileset = getBackground(map->tilesetIndex);
    // The flags are masked off before the comparison, so 0x10000005 is tested as 5: it fits a set
    // of 6 tiles but not one of 5.
    return !tileset || int64_t(tileData & kIndexBits) < tileset->tileCount;
}

void set(LayerCall& c) {
    Tilemap* map = tilemapOrLog(c);
    if (!map) return;
    if (!map->cells) return reportError("the tilemap has no cells");
    const uint32_t tileData = uint32_t(getArgInt32(c.args, 1));
    const int64_t index = cellIndex(c, map, 2);
    if (index < 0) return;
    if (!indexFits(map, tileData)) return logLine("tile index past the tile set");
    // The writable array is asked for only once each check has passed, so a refused call leaves
    // the cells as they were.
    map->writableCells()[index] = tileData;
}

void get(LayerCall& c) {
    Tilemap* map = tilemapOrLog(c);
    if (!map) return;
    if (!map->cells) return reportError("the tilemap has no cells");
    const int64_t index = cellIndex(c, map, 1);
    // The cell is answered unsigned, whereas the tile-data rows answer signed: 0x80000000 reads
    // 2147483648 here and -2147483648 there.
    if (index >= 0) answer(c, double(map->cells[index]));
}

// Where a room position falls on a tilemap.
struct CellAtPixel {
    // False means that the position misses the map; column and row then stay 0 and name no cell.
    bool inside = false;
    int32_t column = 0, row = 0;
};

// The room-position rows' shared steps: their log and errors, then the cell
// under (x, y), unclamped.
bool cellAtPixel(LayerCall& c, int32_t at, Tilemap*& map, CellAtPixel& cell) {
    // Two outcomes besides a hit: false once a log or error has been given, and true with
    // cell.inside false when the position is off the map, which is no error. Callers have to test
    // both.
    Layer* layer = nullptr;
    map = tilemapArg(c, &layer);
    if (!map || !layer) return logLine("element not found"), false;
    if (!map->cells) return reportError("the tilemap has no cells"), false;
    const Background* tileset = getBackground(map->tilesetIndex);
    if (!tileset) return reportError("tile set not found"), false;
    // The layer's offset is added to the map's own, so moving a layer carries its cells along.
    const float originX = map->x + layer->x, originY = map->y + layer->y;
    const float localX = getArgFloat(c.args, at) - originX, localY = getArgFloat(c.args, at + 1) - originY;
    const float tileWidth = float(tileset->tileWidth), tileHeight = float(tileset->tileHeight);
    // The left and top edges belong to the map, the right and bottom ones do not. A tile width or
    // height of 0 makes the span 0, so positions are turned away before the division below.
    if (localX < 0 || localX >= tileWidth * float(map->width) || localY < 0 || localY >= tileHeight * float(map->height))
        return true;
    cell.inside = true;
    // With tiles 16 wide and an origin of 8, x = 60 gives 52 / 16 = 3.25 and so column 3.
    cell.column = int32_t(std::floor(localX * (1.0f / tileWidth)));
    cell.row = int32_t(std::floor(localY * (1.0f / tileHeight)));
    return true;
}

// Multiplying by a rounded reciprocal can carry a position just inside the right or bottom edge to
// one past the last cell. The clamp brings it back, so the index stays within the array.
size_t clampedIndex(const Tilemap* map, const CellAtPixel& cell) {
    const int32_t column = std::clamp(cell.column, 0, map->width - 1), row = std::clamp(cell.row, 0, map->height - 1);
    return size_t(row) * size_t(map->width) + size_t(column);
}

void setAtPixel(LayerCall& c) {
    Tilemap* map = nullptr;
    CellAtPixel cell;
    // Argument 1 is the tile data, so the position starts at 2; the reading rows have it at 1.
    if (!cellAtPixel(c, 2, map, cell) || !cell.inside) return;
    const uint32_t tileData = uint32_t(getArgInt32(c.args, 1));
    if (!indexFits(map, tileData)) return logLine("tile index past the tile set");
    map->writableCells()[clampedIndex(map, cell)] = tileData;
}

void getAtPixel(LayerCall& c) {
    Tilemap* map = nullptr;
    CellAtPixel cell;
    if (cellAtPixel(c, 1, map, cell) && cell.inside) answer(c, double(map->cells[clampedIndex(map, cell)]));
}

void cellXAtPixel(LayerCall& c) {
    Tilemap* map = nullptr;
    CellAtPixel cell;
    // The shared steps run in full, so this row too needs a map with cells and a tile set,
    // although only a column is answered.
    if (cellAtPixel(c, 1, map, cell) && cell.inside) answer(c, cell.column);
}

void cellYAtPixel(LayerCall& c) {
    Tilemap* map = nullptr;
    CellAtPixel cell;
    if (cellAtPixel(c, 1, map, cell) && cell.inside) answer(c, cell.row);
}

void clear(LayerCall& c) {
    Layer* layer = nullptr;
    Tilemap* map = tilemapArg(c, &layer);
    if (!map || !layer) return;
    if (!map->cells) return reportError("the tilemap has no cells");
    // The value goes into the whole map as given, flags included, and is not compared with the
    // tile count.
    const uint32_t tileData = uint32_t(getArgInt32(c.args, 1));
    uint32_t* cells = map->writableCells();
    std::fill(cells, cells + size_t(map->width) * size_t(map->height), tileData);
}

void draw(LayerCall& c) {
    Tilemap* map = tilemapOrLog(c);
    if (!map) return;
    if (!map->cells) return reportError("the tilemap has no cells");
    if (tilemapDrawingHooks.drawTilemapAt)
        tilemapDrawingHooks.drawTilemapAt(map, getArgFloat(c.args, 1), getArgFloat(c.args, 2), callerDepth(c));
}

void drawTileData(LayerCall& c) {
    const Background* tileset = getBackground(getArgInt32(c.args, 0));
    if (!tileset) return logLine("tile set not found");
    const uint32_t tileData = uint32_t(getArgInt32(c.args, 1));
    // A tile set is required here, unlike in indexFits, where a missing one lets any index pass.
    if (int64_t(tileData & kIndexBits) >= tileset->tileCount) return logLine("tile index past the tile set");
    if (tilemapDrawingHooks.drawTileData)
        tilemapDrawingHooks.drawTileData(tileset, tileData, getArgInt32(c.args, 2), getArgFloat(c.args, 3),
                                         getArgFloat(c.args, 4), callerDepth(c));
}

// Masks are read and answered as unsigned 32-bit numbers, so one with its top bit set comes back
// positive. This one is global; setMask stores one for a single tilemap.
void setGlobalMask(LayerCall& c) { setTileMask(getArgUInt32(c.args, 0)); }
void getGlobalMask(LayerCall& c) { answer(c, double(tileMask())); }

void setMask(LayerCall& c) {
    if (Tilemap* map = tilemapOrLog(c)) map->mask = getArgUInt32(c.args, 1);
}
void getMask(LayerCall& c) {
    if (Tilemap* map = tilemapOrLog(c)) answer(c, double(map->mask));
}
void getFrame(LayerCall& c) {
    if (Tilemap* map = tilemapOrLog(c)) answer(c, map->frame);
}

// ---------------------------------------------------------------- tile data

uint32_t tileDataArg(const LayerCall& c) { return uint32_t(getArgInt32(c.args, 0)); }
// Answers signed, to match getArgInt32, by which these rows read their tile data; a result can so
// be passed straight on to the next row.
void answerTileData(LayerCall& c, uint32_t tileData) { answer(c, double(int32_t(tileData))); }

// Only the index is cleared: 0x10000005 becomes 0x10000000 and keeps its mirror bit.
void setEmpty(LayerCall& c) { answerTileData(c, tileDataArg(c) & ~kIndexBits); }
// The index is not masked: its bits above the index reach the flags.
void setIndex(LayerCall& c) { answerTileData(c, uint32_t(getArgInt32(c.args, 1)) | (tileDataArg(c) & 0xFFF80000u)); }

template <uint32_t Bit>
void setFlag(LayerCall& c) {
    const uint32_t tileData = tileDataArg(c);
    // The comparison is strict, so 0.5 clears the bit and 1 sets it. The other bits pass through
    // unchanged.
    answerTileData(c, getArgFloat(c.args, 1) > kFlagThreshold ? tileData | Bit : tileData & ~Bit);
}
template <uint32_t Bit>
void getFlag(LayerCall& c) {
    answer(c, (tileDataArg(c) & Bit) ? 1 : 0);
}
// Emptiness is judged by the index alone, so 0x10000000 counts as empty although its mirror bit is
// set.
void getEmpty(LayerCall& c) { answer(c, (tileDataArg(c) & kIndexBits) == 0 ? 1 : 0); }
// The mask leaves at most 524287, so the signed answer cannot be negative.
void getIndex(LayerCall& c) { answerTileData(c, tileDataArg(c) & kIndexBits); }

constexpr auto readInt = getArgInt32;
constexpr auto readFloat = getArgFloat;

}  // namespace

// The flip, mirror and rotate rows share setFlag and getFlag and differ only in the bit named
// here, so a set row and its get row must name the same one.
const BuiltinTableRow kTilemapRows[] = {
    row<1, getId>("layer_tilemap_get_id", "layer"),
    row<2, exists, 0>("layer_tilemap_exists", "layer, element id"),
    row<6, create>("layer_tilemap_create", "layer, x, y, tile set, width, height"),
    row<1, destroyElement>("layer_tilemap_destroy", "element"),
    row<2, setField<&Tilemap::tilesetIndex, readInt>>("layer_tilemap_set_tileset", "element, tile set"),
    row<2, setField<&Tilemap::x, readFloat>>("layer_tilemap_set_x", "element, x"),
    row<2, setField<&Tilemap::y, readFloat>>("layer_tilemap_set_y", "element, y"),
    row<4, set>("layer_tilemap_set", "element, tile data, column, row"),
    row<4, setAtPixel>("layer_tilemap_set_at_pixel", "element, tile data, x, y"),
    row<1, getField<&Tilemap::tilesetIndex>>("layer_tilemap_get_tileset", "element"),
    row<1, getTileWidth>("layer_tilemap_get_tile_width", "element"),
    row<1, getTileHeight>("layer_tilemap_get_tile_height", "element"),
    row<1, getField<&Tilemap::width>>("layer_tilemap_get_width", "element"),
    row<1, getField<&Tilemap::height>>("layer_tilemap_get_height", "element"),
    row<1, getField<&Tilemap::x>>("layer_tilemap_get_x", "element"),
    row<1, getField<&Tilemap::y>>("layer_tilemap_get_y", "element"),
    row<3, get>("layer_tilemap_get", "element, column, row"),
    row<3, getAtPixel>("layer_tilemap_get_at_pixel", "element, x, y"),
    row<3, cellXAtPixel>("layer_tilemap_get_cell_x_at_pixel", "element, x, y"),
    row<3, cellYAtPixel>("layer_tilemap_get_cell_y_at_pixel", "element, x, y"),
    row<2, clear>("layer_tilemap_clear", "element, tile data"),
    row<3, draw>("layer_tilemap_draw", "element, x, y"),
    row<5, drawTileData>("layer_tiledata_draw", "tile set, tile data, frame, x, y"),
    row<1, setGlobalMask>("layer_tiledata_set_global_mask", "mask"),
    row<0, getGlobalMask, -1, kNoCountCheck>("layer_tiledata_get_global_mask"),
    row<2, setMask>("layer_tilemap_set_mask", "element, mask"),
    row<1, getMask>("layer_tilemap_get_mask", "element"),
    row<1, getFrame>("layer_tilemap_get_frame", "element"),
    row<1, setEmpty>("layer_tiledata_set_empty", "tile data"),
    row<2, setIndex>("layer_tiledata_set_index", "tile data, index"),
    row<2, setFlag<kFlipBit>>("layer_tiledata_set_flip", "tile data, flag"),
    row<2, setFlag<kMirrorBit>>("layer_tiledata_set_mirror", "tile data, flag"),
    row<2, setFlag<kRotateBit>>("layer_tiledata_set_rotate", "tile data, flag"),
    row<1, getEmpty>("layer_tiledata_get_empty", "tile data"),
    row<1, getIndex>("layer_tiledata_get_index", "tile data"),
    row<1, getFlag<kFlipBit>>("layer_tiledata_get_flip", "tile data"),
    row<1, getFlag<kMirrorBit>>("layer_tiledata_get_mirror", "tile data"),
    row<1, getFlag<kRotateBit>>("layer_tiledata_get_rotate", "tile data"),
};

}  // namespace layer_builtins
