/*
 * Gives the text code in data/ its access to glyph textures, batch vertices, draw colour and depth
 * by filling textGraphicsHooks.
 */
#include "graphics/textures/text_graphics_hooks.h"

#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"

namespace {

// A bad id leaves the outputs unwritten. An entry without a device texture fills them, with a null
// texture, and still returns false.
bool glyphTexture(int32_t id, const DeviceTexture** texture, float* texelWidth, float* texelHeight) {
    if (id < 0 || id >= textureTable.count() || !textureTable.entries[size_t(id)]) return false;
    const TextureTableEntry& e = *textureTable.entries[size_t(id)];
    *texture = e.texture;
    *texelWidth = e.texelWidth;
    *texelHeight = e.texelHeight;
    return e.texture != nullptr;
}

}  // namespace

void installTextGraphicsHooks() {
    TextGraphicsHooks& h = textGraphicsHooks;
    h.glyphTexture = glyphTexture;
    h.allocBatchVertices = [](const DeviceTexture* texture, int32_t count) {
        return allocBatchVertices(PrimitiveKind::TriangleList, texture, 24, count);
    };
    h.drawDepth = getDrawDepth;
    // The colour passes through unchanged unless encodeCornerIds is set.
    h.tagCorner = [](uint32_t colour, int32_t corner) {
        return encodeCornerIds ? applyCornerId(colour, QuadCorner(corner)) : colour;
    };
    // The mask clears the top byte, so 0xFF102030 becomes 0x00102030. Alpha is reported apart, by
    // drawAlpha.
    h.drawColour = [] { return getDrawColour() & 0x00FFFFFFu; };
    h.drawAlpha = getDrawAlpha;
    // Resets to full alpha and colour 0, which is black.
    h.resetDrawColour = [] {
        setDrawAlpha(1.0);
        setDrawColour(0);
    };
    h.mergeColour = mergeColour;
    h.convertHashNewlines = convertHashNewlines;
}
