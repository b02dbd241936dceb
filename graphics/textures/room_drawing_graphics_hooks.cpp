/*
 * Connects room drawing to the graphics device by filling the roomDrawingHooks table with
 * functions and small adapter lambdas. The lambdas convert between the table's plain types, such
 * as float arrays and ViewRect, and the device's Matrix4 and IntRect, or they read and write
 * shared globals such as graphicsState, customProjectionFlag and renderDevice. The same installer
 * sets three entries of surfaceViewHooks. Until it has run, the entries keep whatever they held
 * before.
 */
#include "graphics/textures/room_drawing_graphics_hooks.h"

#include <cstring>

#include "graphics/device/display_modes.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/surfaces.h"

namespace {

// The size comes from result.m because the parameter m is really a pointer. The caller must supply
// all 16 floats.
Matrix4 toMatrix(const float m[16]) {
    Matrix4 result;
    std::memcpy(result.m, m, sizeof result.m);
    return result;
}

// The states the application-surface copy switches off on the device.
constexpr int32_t kStatesOffForCopy[] = {kRenderStateCulling,        kRenderStateDepthTest, kRenderStateLighting,
                                         kRenderStateFog,            kRenderStateAlphaBlending,
                                         kRenderStateAlphaTest,      kRenderStateStencilTest};

}  // namespace

// The lambdas capture nothing and look the globals up on each call, so they return the values of
// that moment and not those of installation.
void installRoomDrawingGraphicsHooks() {
    RoomDrawingHooks& h = roomDrawingHooks;
    h.setViewport = setViewport;
    h.setView2D = setView2D;
    h.visibleRectangle = [] {
        const IntRect& r = graphicsState.visibleRectangle;
        return ViewRect{r.left, r.top, r.right, r.bottom};
    };
    // The new rectangle is stored before the invalidation, so culling does not go on with bounds
    // taken from the old one.
    h.setVisibleRectangle = [](const ViewRect& rect) {
        graphicsState.visibleRectangle = IntRect{rect.left, rect.top, rect.right, rect.bottom};
        invalidateCullRectangle();
    };
    h.clearRenderTargets = clearRenderTargets;
    h.clearScreen = clearScreen;
    h.flushBatch = flushBatch;
    h.setDrawDepth = setDrawDepth;
    h.mode3D = isMode3D;
    h.setMode3D = [](bool on) { (void)setMode3D(on); };
    h.customProjection = [] { return customProjectionFlag; };
    h.setCustomProjection = [](bool on) { customProjectionFlag = on; };
    h.setTransform = [](int32_t kind, const float m[16]) { setTransform(kind, toMatrix(m)); };
    // out must have room for 16 floats.
    h.orthographic = [](float out[16], float width, float height, float zn, float zf) {
        const Matrix4 m = buildOrtho(width, height, zn, zf);
        std::memcpy(out, m.m, sizeof m.m);
    };
    // A plain value, unlike the entries around it: it is converted to an integer once, at
    // installation.
    h.yFactor = int32_t(kYDirectionFactor);
    h.createSurface = createSurface;
    h.surfaceExists = surfaceExists;
    // Stricter than surfaceExists: a record whose texture was cleared holds -1 and answers false
    // here. Texture id 0 counts as a texture.
    h.surfaceHasTexture = [](int32_t id) {
        const Surface* surface = findSurface(id);
        return surface && surface->texture >= 0;
    };
    h.resizeSurface = resizeSurface;
    h.freeSurface = freeSurface;
    h.surfaceWidth = getSurfaceWidth;
    h.surfaceHeight = getSurfaceHeight;
    h.setSurfaceTarget = setSurfaceTarget;
    h.resetSurfaceTarget = resetSurfaceTarget;
    h.surfaceTargetDepth = [] { return surfaceViewStack.depth; };
    h.drawSurfaceStretched = drawSurfaceStretched;
    // The way back is reapplyRenderStates, which makes the state cache apply its states again.
    h.switchOffStatesForCopy = [] {
        for (int32_t state : kStatesOffForCopy) applyDeviceRenderState(state, 0);
    };
    h.reapplyRenderStates = [] { renderStateCache.forceReapply(); };
    // The rectangle's extent becomes the scale of the white texture: x1 = 10 and x2 = 30 give a
    // horizontal scale of 20. The top byte of colour becomes the alpha, so 0x80 there gives 128 /
    // 255, about 0.5.
    h.drawMarkerQuad = [](float x1, float y1, float x2, float y2, uint32_t colour) {
        const int32_t white = graphicsState.whiteTexture;
        // A negative id means there is no white texture, and then nothing is drawn.
        if (white < 0) return;
        (void)drawTextureTransformed(white, 0, 0, x1, y1, x2 - x1, y2 - y1, 0, 0xFFFFFF, float(colour >> 24) / 255.0f);
    };
    h.screenWidth = getScreenWidth;
    h.screenHeight = getScreenHeight;
    h.setRenderSize = setRenderSize;
    // The window's client area is the back buffer the frame draws into.
    h.windowWidth = [] { return renderDevice.backBufferWidth; };
    h.windowHeight = [] { return renderDevice.backBufferHeight; };
    h.keepAspect = [] { return renderDevice.keepAspect; };

    // A surface target's change goes through the default camera and the GUI projection.
    surfaceViewHooks.setViewCamera = setViewCamera;
    surfaceViewHooks.guiPassActive = [] { return guiDisplaySettings.drawing; };
    surfaceViewHooks.setGuiProjection = setGuiProjection;
}
