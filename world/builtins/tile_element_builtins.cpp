// The layer family's tile element rows: single regions of a sprite frame
// placed on a layer, made, tested, changed, read and destroyed by script.
#include <cmath>
#include <cstdint>

#include "world/builtins/layer_builtin_rows.h"

namespace layer_builtins {
namespace {

// Null for a missing element and for one of another kind alike; the handlers that use it then do
// nothing.
TileElement* tileArg(LayerCall& c) { return elementOfKind<TileElement, LayerElementKind::Tile>(c); }

void exists(LayerCall& c) {
    // The row is declared with one argument but takes up to two, with its count check off, so the
    // count is tested here before an argument is read.
    if (c.argc != 1 && c.argc != 2) return countError();
    if (!c.room) return;
    // With one argument, it is an element id searched for in the whole room, and an element of any
    // kind answers 1.
    if (c.argc == 1) {
        if (c.room->findElementById(getArgInt32(c.args, 0))) answer(c, 1);
        return;
    }
    // With two, argument 0 is the layer and argument 1 the element id; the search stays within
    // that layer and accepts only a tile.
    Layer* layer = layerArg(c, 0);
    if (!layer) return;
    LayerElement* element = layer->findElementById(getArgInt32(c.args, 1));
    if (element && element->kind == LayerElementKind::Tile) answer(c, 1);
}

void create(LayerCall& c) {
    Layer* layer = layerOrLog(c);
    if (!layer) return;
    TileElement* tile = acquireTileElement();
    // Arguments are read by position: x and y are 1 and 2, the sprite 3, the source rectangle 4 to
    // 7. Scale, colour and alpha keep what acquireTileElement set.
    tile->spriteIndex = getArgInt32(c.args, 3);
    tile->x = getArgFloat(c.args, 1);
    tile->y = getArgFloat(c.args, 2);
    tile->sourceLeft = getArgInt32(c.args, 4);
    tile->sourceTop = getArgInt32(c.args, 5);
    tile->width = getArgInt32(c.args, 6);
    tile->height = getArgInt32(c.args, 7);
    tile->visible = true;
    addElement(c, layer, tile);
}

template <auto Field, auto Read>
void setField(LayerCall& c) {
    if (TileElement* tile = tileArg(c)) tile->*Field = Read(c.args, 1);
}
template <auto Field>
void getField(LayerCall& c) {
    if (TileElement* tile = tileArg(c)) answer(c, double(tile->*Field));
}

// The real truncated to 64 bits, keeping the low 32 (a real past the 64-bit
// range, or not a number, truncates to the one value with low bits 0).
void setColour(LayerCall& c) {
    TileElement* tile = tileArg(c);
    if (!tile) return;
    const double d = getArgDouble(c.args, 1);
    // Casting a real outside the 64-bit range is undefined in C++, so such values are replaced
    // first; a NaN fails both comparisons and goes the same way. For example, -1 keeps the low
    // bits 0xFFFFFFFF, and 4294967296 keeps 0.
    const int64_t wide = d > -9223372036854775808.0 && d < 9223372036854775808.0 ? int64_t(d) : INT64_MIN;
    tile->colour = int32_t(uint32_t(uint64_t(wide)));
}
void getColour(LayerCall& c) {
    // Undoes the signed storage: a colour set as 4294967295 is held as -1 and read back as
    // 4294967295.
    if (TileElement* tile = tileArg(c)) answer(c, double(uint32_t(tile->colour)));
}

void setRegion(LayerCall& c) {
    TileElement* tile = tileArg(c);
    if (!tile) return;
    // The four numbers are stored as given, with no check against the sprite's size. getRegion
    // returns them in this same order.
    tile->sourceLeft = getArgInt32(c.args, 1);
    tile->sourceTop = getArgInt32(c.args, 2);
    tile->width = getArgInt32(c.args, 3);
    tile->height = getArgInt32(c.args, 4);
}
void getRegion(LayerCall& c) {
    if (TileElement* tile = tileArg(c))
        setResultRealArray(c.result, {double(tile->sourceLeft), double(tile->sourceTop), double(tile->width),
                                      double(tile->height)});
}

// Only exactly 0 hides the tile; a NaN shows it.
void setVisible(LayerCall& c) {
    // A value of 0.25 shows the tile, and so does a negative one; -0.0 equals 0 and hides it.
    if (TileElement* tile = tileArg(c)) tile->visible = !(getArgDouble(c.args, 1) == 0);
}

constexpr auto readInt = getArgInt32;
constexpr auto readFloat = getArgFloat;

}  // namespace

// The destroy row uses the family's shared handler, which goes by the element id and does not ask
// for a tile. Visible, colour and region have setters of their own because their conversions
// differ from the plain readers or cover several fields.
const BuiltinTableRow kTileElementRows[] = {
    refusingMore(takingAtMost<2>(row<1, exists, 0, kNoCountCheck>("layer_tile_exists", "element id"))),
    row<8, create>("layer_tile_create", "layer, x, y, sprite index, source left, source top, width, height"),
    row<1, destroyElement>("layer_tile_destroy", "element"),
    row<2, setField<&TileElement::spriteIndex, readInt>>("layer_tile_set_sprite", "element, sprite index"),
    row<2, setField<&TileElement::xScale, readFloat>>("layer_tile_set_xscale", "element, x scale"),
    row<2, setField<&TileElement::yScale, readFloat>>("layer_tile_set_yscale", "element, y scale"),
    row<2, setColour>("layer_tile_set_colour", "element, colour"),
    row<2, setField<&TileElement::alpha, readFloat>>("layer_tile_set_alpha", "element, alpha"),
    row<2, setField<&TileElement::x, readFloat>>("layer_tile_set_x", "element, x"),
    row<2, setField<&TileElement::y, readFloat>>("layer_tile_set_y", "element, y"),
    row<5, setRegion>("layer_tile_set_region", "element, source left, source top, width, height"),
    row<2, setVisible>("layer_tile_set_visible", "element, visible"),
    row<1, getField<&TileElement::spriteIndex>>("layer_tile_get_sprite", "element"),
    row<1, getField<&TileElement::xScale>, 1>("layer_tile_get_xscale", "element"),
    row<1, getField<&TileElement::yScale>, 1>("layer_tile_get_yscale", "element"),
    row<1, getColour, 0>("layer_tile_get_colour", "element"),
    row<1, getField<&TileElement::alpha>, 0>("layer_tile_get_alpha", "element"),
    row<1, getField<&TileElement::x>, 0>("layer_tile_get_x", "element"),
    row<1, getField<&TileElement::y>, 0>("layer_tile_get_y", "element"),
    row<1, getRegion>("layer_tile_get_region", "element"),
    row<1, getField<&TileElement::visible>, 0>("layer_tile_get_visible", "element"),
};

}  // namespace layer_builtins
