/*
 * Switches between flat and 3D drawing and keeps the draw depth, whose permitted range depends on
 * that mode.
 */
#include "graphics/draw3d/draw_depth.h"

#include "data/game_data.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/transforms.h"

bool customProjectionFlag = false;

namespace {

float drawDepth = 0.0f;

}  // namespace

bool setMode3D(bool on) {
    GraphicsState& g = graphicsState;
    if (g.mode3D == on) return true;
    // Vertices already batched belong to the old projection and depth test, so they are drawn
    // before either changes.
    flushBatch();
    g.mode3D = on;
    setPerspectiveProjection(on);
    setDepthTest(on);
    // setDepthTest only ever asks for depth testing on; leaving 3D mode turns it off.
    if (!on) renderStateCache.setRenderState(kRenderStateDepthTest, 0);
    return true;
}

bool isMode3D() { return graphicsState.mode3D; }

void setDrawDepth(float z) {
    // The mode is tested only here, so a stored depth survives a mode switch until the next call.
    if (!graphicsState.mode3D && !gameData.layerMode) {
        drawDepth = 0.0f;
        return;
    }
    drawDepth = z < kMinDrawDepth ? kMinDrawDepth : z > kMaxDrawDepth ? kMaxDrawDepth : z;
}

float getDrawDepth() { return drawDepth; }
