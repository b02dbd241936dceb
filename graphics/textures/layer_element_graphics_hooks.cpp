/*
 * Gives layer element drawing its access to batched vertices, draw depth and device state through
 * callbacks in one shared table. Vertex space is requested by texture table id, or for the white
 * texture. Saving and restoring transforms work as a pair over a single file-level copy, so a
 * second save before the restore would overwrite the first.
 */
#include "graphics/textures/layer_element_graphics_hooks.h"

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/scene/layer_element_drawing.h"
#include "graphics/textures/texture_table.h"

// Batch memory is handed out cast to LayerVertex, so both vertex types must have the same size.
static_assert(sizeof(LayerVertex) == sizeof(TexturedVertex));

namespace {

// The transforms the viewport fill replaced (view, projection, world), as
// stored, so they go back without a second half-pixel correction.
Matrix4 savedTransforms[3];
bool savedHalfPixelCorrection = true;

// The id is checked before it indexes the entries; an unknown id gives null.
const TextureTableEntry* loadedSlot(int32_t id) {
    return textureExists(id) ? textureTable.entries[size_t(id)].get() : nullptr;
}

}  // namespace

void installLayerElementGraphicsHooks() {
    LayerElementGraphicsHooks& h = layerElementGraphicsHooks;
    h.textureTexelSize = [](int32_t texture, float* texelWidth, float* texelHeight) {
        const TextureTableEntry* slot = loadedSlot(texture);
        // On false the two output values are left untouched.
        if (!slot || !slot->texture) return false;
        *texelWidth = slot->texelWidth;
        *texelHeight = slot->texelHeight;
        return true;
    };
    h.allocTriangles = [](int32_t texture, int32_t count) {
        const TextureTableEntry* slot = loadedSlot(texture);
        if (!slot) return static_cast<LayerVertex*>(nullptr);
        return static_cast<LayerVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, slot->texture, 24, count));
    };
    h.allocWhiteStrip = [](int32_t count) {
        return static_cast<LayerVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleStrip, graphicsState.whiteDeviceTexture, 24, count));
    };
    h.returnVertices = returnBatchVertices;
    h.maxBatchVertices = getMaxBatchVertices;
    h.flushBatch = flushBatch;
    h.drawDepth = getDrawDepth;
    h.setDrawDepth = setDrawDepth;
    h.saveTransformsAsIdentity = [] {
        RenderDevice& d = renderDevice;
        savedHalfPixelCorrection = d.halfPixelCorrection;
        // Switched off before setTransform so that the identity matrices go in without a
        // half-pixel shift.
        d.halfPixelCorrection = false;
        for (int32_t kind = 0; kind < 3; ++kind) {
            savedTransforms[kind] = d.transforms[kind];
            setTransform(kind, identityMatrix4());
        }
    };
    h.restoreTransforms = [] {
        RenderDevice& d = renderDevice;
        // The saved matrices go back while the correction is still off; the flag is restored last.
        for (int32_t kind = 0; kind < 3; ++kind) setTransform(kind, savedTransforms[kind]);
        d.halfPixelCorrection = savedHalfPixelCorrection;
    };
    h.pushRenderStatesWithoutCulling = [] {
        // Pushed before culling is changed, so the matching pop brings the earlier setting back.
        renderStateCache.push();
        renderStateCache.setRenderState(kRenderStateCulling, 0);
    };
    h.popRenderStates = [] { renderStateCache.pop(); };
}
