#pragma once
// The frame a pixel test draws into on the offscreen device (opengl_test_device.h).
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/transforms.h"

// Begins a frame drawn in window pixels: no world transform, the 2D view over
// the window, nearest texels, an opaque black clear and full draw alpha.
inline void beginPixelTestFrame(int32_t width, int32_t height) {
    beginRenderFrame();
    setTransform(int32_t(TransformKind::World), identityMatrix4());
    setView2D(0, 0, float(width), float(height), 0);
    setTextureInterpolation(false);
    clearRenderTargets(0xFF000000u, 1, 0, 7);
    setDrawAlpha(1.0);
}

// Draws what is batched and ends the frame.
inline void endPixelTestFrame() {
    flushBatch();
    endRenderFrame();
    presentRenderFrame();
}
