/*
 * Starts and stops graphics and wraps the render device's frame, reset and viewport calls with the
 * work that must surround them. Start-up installs the hooks, settles the render size, creates the
 * device and then puts states, viewport, view and white texture in place; shutdown releases
 * resources first and the device last. Between the two, each drawn frame is a beginDrawFrame and
 * endDrawFrame pair. The render size and viewport live in graphicsState, and batched drawing is
 * flushed before the viewport changes.
 */
#include "graphics/device/frame.h"

#include <algorithm>
#include <cmath>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/game_options.h"
#include "graphics/device/display_modes.h"
#include "graphics/device/last_frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/skeleton_drawing.h"
#include "graphics/draw2d/vector_sprite_drawing.h"
#include "graphics/draw3d/models_3d.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/shaders/vertex_buffer.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/font_graphics_hooks.h"
#include "graphics/textures/skeleton_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "graphics/textures/vector_textures.h"
#include "platform/error_dialog.h"

FrameHooks frameHooks;

namespace {

void call(void (*hook)()) {
    if (hook) hook();
}
void flushBatch() { call(renderDeviceHooks.flushBatch); }

// The device reaches the frame operations through its hooks; data/ and world/
// reach textures, assets and room drawing through the ones graphics fills here.
void installDeviceHooks() {
    // The lambda drops the bool result, so whoever resets through the hook is not told of a
    // failure here.
    renderDeviceHooks.resetGraphicsDevice = [] { resetGraphicsDevice(); };
    renderDeviceHooks.setRenderSize = setRenderSize;
    renderDeviceHooks.resetFrameRenderStates = resetFrameRenderStates;
    renderDeviceHooks.updateFogRange = updateFogRange;
    renderDeviceHooks.setStageInterpolation = setTextureInterpolation;
    renderDeviceHooks.setPrimitiveOffsets = setPrimitiveOffsets;
    // Filled just when empty, so a function set before initGraphics is kept.
    if (!frameHooks.clearTextureTable) frameHooks.clearTextureTable = clearTextureTable;
    installTextureTableHooks();
    installSpriteGraphicsHooks();
    installBackgroundGraphicsHooks();
    installFontGraphicsHooks();
    installSkeletonGraphicsHooks();
    installSurfaceHooks();
    installSceneHooks();
    installVectorGraphicsHooks();
    installVectorSpriteDrawing();
    installSkeletonSpriteDrawing();
}

}  // namespace

void clearToBlack() {
    RenderDevice& d = renderDevice;
    if (!d.device) return;
    // The clear also runs outside an open frame (start-up and resets).
    int32_t savedDepth = d.frameDepth;
    // The saved depth is put back afterwards, so a clear inside an open frame leaves the nesting
    // count unchanged.
    d.frameDepth = 1;
    clearRenderTargets(0, 1.0f, 0, 7);
    d.frameDepth = savedDepth;
}

bool initGraphics(void* window, int32_t width, int32_t height, uint32_t flags) {
    GraphicsState& g = graphicsState;
    // The hooks and the two texture settings are in place before the device and the first texture
    // are created.
    installDeviceHooks();
    deferredTextureCreation = optionsFileSettings.deferredTextures;
    forceDxt5Textures = commandLineSwitches.dxt5Textures;
    // A size below one pixel (a damaged general chunk) draws into one pixel.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    int32_t clientWidth = renderWindowState.clientWidth, clientHeight = renderWindowState.clientHeight;
    // Asked for when no client size is stored yet. If it is still 0 after this, the requested size
    // is taken unclamped.
    if (clientWidth <= 0 || clientHeight <= 0) platform::openGlWindowSize(window, clientWidth, clientHeight);
    // Each axis is limited on its own: 1600x900 asked for in a 1280x1024 client area gives
    // 1280x900.
    g.renderWidth = clientWidth > 0 && width > clientWidth ? clientWidth : width;
    g.renderHeight = clientHeight > 0 && height > clientHeight ? clientHeight : height;

    // No device exists yet on a first start, so this normally goes through the temporary
    // interface. An unreadable display gives -1 and ends in the error below.
    int32_t depth = getDisplayBitsPerPixel();
    if (depth != 16 && depth != 32) {
        const char* text = "The display must be set to 16-bit or 32-bit colour to run this game.";
        debugErrorStream.print("%s (it is %d-bit)\n", text, int(depth));
        prepareForModalDialog();
        platform::showErrorBox("Display", text);
        return false;
    }
    // Without a device nothing below has anything to work on; start-up stops.
    if (!createRenderDevice(window, g.renderWidth, g.renderHeight, flags)) return false;

    setTransform(int32_t(TransformKind::World), identityMatrix4());
    // Textures are cleared before createWhiteTexture runs further down, so the new white texture
    // is not lost with them.
    call(frameHooks.clearTextureTable);
    renderStateCache.reset();
    resetFrameRenderStates();
    clearToBlack();
    RenderDevice& d = renderDevice;
    if (d.device) {
        flushBatch();
        setViewport(0, 0, d.backBufferWidth, d.backBufferHeight);
    }
    setView2D(0, 0, float(d.backBufferWidth), float(d.backBufferHeight), 0);
    initFrameStatistics();
    createWhiteTexture();
    return true;
}

// The device goes last because the models, textures and buffers released before it belong to it.
void shutdownGraphics() {
    destroyAllModels();  // their vertex buffers go before the device
    releaseWhiteTexture();
    call(frameHooks.releaseAllSurfaceTextures);
    releaseAllVertexBufferDeviceBuffers();
    call(frameHooks.releaseAllDynamicBuffers);
    releaseRenderDevice();
}

bool beginDrawFrame() {
    if (!renderDevice.device) return false;
    beginRenderFrame();
    return true;
}

bool endDrawFrame(bool present) {
    if (!renderDevice.device) return false;
    // The capture reads the back buffer, so it comes before the frame is ended and presented. A
    // frame that is not presented is not captured, and the last one kept stays.
    if (present) captureLastFrame();
    endRenderFrame();
    // Read after endRenderFrame, so the stored time covers presenting alone; it is 0 when nothing
    // is presented.
    int64_t ended = renderDeviceHooks.clock();
    if (present) presentRenderFrame();
    graphicsState.presentMicroseconds = present ? renderDeviceHooks.clock() - ended : 0;
    return true;
}

// Goes past endDrawFrame, so neither the captured frame nor presentMicroseconds changes.
bool presentEmptyFrame() {
    beginRenderFrame();
    endRenderFrame();
    presentRenderFrame();
    return true;
}

bool resetGraphicsDevice() {
    // Surface textures are released before the reset and are gone even when it fails. The clear
    // and the frame states follow a successful reset only.
    call(frameHooks.releaseAllSurfaceTextures);
    if (!resetRenderDevice()) return false;
    clearToBlack();
    resetFrameRenderStates();
    return true;
}

void applyPendingWindowPlacement() { resizeWindowToPendingSize(); }

void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!renderDevice.device) return;
    // Vertices already queued were meant for the old viewport, so they are drawn before it
    // changes.
    flushBatch();
    GraphicsState& g = graphicsState;
    g.viewportX = x;
    g.viewportY = y;
    g.viewportWidth = width;
    g.viewportHeight = height;
    setDeviceViewport(x, y, width, height);
}

void getRenderSize(int32_t& width, int32_t& height) {
    width = graphicsState.renderWidth;
    height = graphicsState.renderHeight;
}

void setRenderSize(int32_t width, int32_t height) {
    // A size of 0 means the screen could not be read, and that axis is then not limited.
    int32_t screenWidth = getScreenWidth(), screenHeight = getScreenHeight();
    if (screenWidth > 0 && width > screenWidth) width = screenWidth;
    if (screenHeight > 0 && height > screenHeight) height = screenHeight;
    GraphicsState& g = graphicsState;
    // Compared after clamping, so asking repeatedly for 3000 on a 1920-wide screen changes nothing
    // after the first time.
    if (width == g.renderWidth && height == g.renderHeight) return;
    g.renderWidth = width;
    g.renderHeight = height;
    if (renderDevice.device) {
        flushBatch();
        // The render size (a room's, say) may pass the window's back buffer, which a
        // viewport cannot leave: it covers what fits, and each frame sets its own.
        setViewport(0, 0, std::min(width, renderDevice.backBufferWidth), std::min(height, renderDevice.backBufferHeight));
    }
    // The view takes the full render size even where the viewport was cut: 1920x1080 on a 1280x720
    // back buffer keeps a 1920x1080 view in a 1280x720 viewport.
    setView2D(0, 0, float(width), float(height), 0);
}

void createWhiteTexture() {
    GraphicsState& g = graphicsState;
    // -1 means no texture has been made. A later call keeps the existing one and just fetches its
    // device texture again.
    if (g.whiteTexture == -1) {
        const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        g.whiteTexture = createTextureFromPixels(1, 1, white, sizeof white);
    }
    if (textureExists(g.whiteTexture)) g.whiteDeviceTexture = getDeviceTexture(g.whiteTexture);
}

void releaseWhiteTexture() {
    GraphicsState& g = graphicsState;
    freeTexture(g.whiteTexture);
    // Both the pointer and the handle are cleared, so the freed texture is not used again and the
    // next createWhiteTexture makes a new one.
    g.whiteDeviceTexture = nullptr;
    g.whiteTexture = -1;
}

float absFloat(float x) { return std::fabs(x); }

// out must have room for three floats.
void setVector3(float x, float y, float z, float* out) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
