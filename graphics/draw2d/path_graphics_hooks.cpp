/*
 * Forwards data/'s path drawing calls to the user primitive: begin an untextured line strip, add
 * vertices, end it.
 */
#include "graphics/draw2d/path_graphics_hooks.h"

#include "data/path.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"

void installPathGraphicsHooks() {
    PathDrawHooks& h = pathDrawHooks;
    h.beginLineStrip = [] { beginPrimitive(int32_t(PrimitiveKind::LineStrip), kNoTextureHandle); };
    h.addVertex = addPrimitiveVertex;
    h.endPrimitive = endPrimitive;
}
