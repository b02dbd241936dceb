/*
 * Answers script calls about the display, the window, the mouse, the target's pixels and the draw
 * colour: arguments are read from Value cells, the device, draw or host layer is called, and the
 * answer is written into result. Calls that need arguments check the count through haveArguments
 * first and return at once when it fails. Window calls go through windowOperationHooks, looked up
 * on each call, and fall back to a plain answer where a hook is missing. Display-mode changes
 * reset the device at once through answerModeChange, while multisample, vertical sync and flip
 * settings are stored first and left for a reset on a later frame tick.
 */
#include "graphics/builtins/draw_display_builtins.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/device/display_modes.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/pixel_readback.h"
#include "platform/window.h"
#include "vm/argument_readers.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"

// The single definition of the table. Its members start out null, so a built-in called before the
// host has filled it takes the fallback path.
WindowOperationHooks windowOperationHooks;

namespace {

using Args = Value*;

// Deduces R from both the hook and the fallback, so the two types must agree exactly: a uint32_t
// hook needs 0u, as a plain 0 would not compile. Only hooks without parameters fit; the others are
// tested where they are called.
template <typename R>
R callOr(R (*function)(), R fallback) {
    // The fallback covers a missing hook only; whatever an installed hook returns is passed on
    // unchanged.
    return function ? function() : fallback;
}

// The frame tick resets the device with the new settings on its next pass.
void requestDeviceReset() {
    // A count of 1 falls due on the next tick. The pointer is null while there is no window, and
    // the request is then dropped, though settings stored by the caller stay in place.
    if (windowOperationHooks.windowChangedCountdown) *windowOperationHooks.windowChangedCountdown = 1;
}

// A display-mode change is followed by a device reset whether or not the
// system took it.
void answerModeChange(Value* result, bool changed) {
    (void)resetGraphicsDevice();
    // The answer tells only whether the mode was taken; the outcome of the reset is not reported.
    // The mode call runs while the caller evaluates its arguments, so the reset comes after the
    // change.
    setRealResult(result, changed ? 1 : 0);
}

// Saves w x h pixels of the current target from (x, y) as a PNG in the save
// area, opaque and in red, green, blue, alpha order; nothing when the read fails.
void saveTargetRegion(const char* path, int32_t x, int32_t y, int32_t w, int32_t h) {
    // A missing path ends the call before any pixels are read back.
    if (!path) return;
    // The read-back needs the size of the whole target besides the wanted rectangle.
    int32_t targetWidth = 0, targetHeight = 0;
    getRenderSize(targetWidth, targetHeight);
    PixelBlock block = grabRenderTargetRegion(targetWidth, targetHeight, x, y, w, h);
    if (!block) return;
    uint8_t* p = block.get();
    // The count is formed in 64 bits because a product such as 65536 x 65536 does not fit in 32.
    // Only p advances, so block.get() still gives the first pixel when the file is written.
    for (int64_t i = 0, n = int64_t(w) * h; i < n; ++i, p += 4) {
        // The read-back gives blue first and red third, so swapping bytes 0 and 2 is enough; green
        // stays where it is.
        std::swap(p[0], p[2]);
        // Alpha left in the target by earlier drawing would otherwise show as transparent patches
        // in the saved picture.
        p[3] = 255;
    }
    (void)savePngFile(path, block.get(), w, h);
}

// The pixel under a room position in the view being drawn, as 0xAABBGGRR; 0
// when it cannot be read.
uint32_t pixelAtRoomPosition(Args args) {
    // Reads arguments 0 and 1 without a check, so both callers confirm that there are two before
    // calling.
    const float roomX = getArgFloat(args, 0), roomY = getArgFloat(args, 1);
    int32_t x = 0, y = 0;
    // The hook maps the point through the view now being drawn, so the same room position can give
    // different pixels in different views.
    if (windowOperationHooks.roomToWindowPosition) {
        windowOperationHooks.roomToWindowPosition(currentViewIndex, roomX, roomY, x, y);
    } else {
        // Out-of-range positions land outside every target.
        const double rx = std::nearbyint(double(roomX)), ry = std::nearbyint(double(roomY));
        // The range is tested before the cast, since converting NaN or a value too large for
        // int32_t is undefined. The limit of 1e9 is well inside the int32_t range. With the
        // default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
        x = std::isfinite(rx) && std::fabs(rx) < 1e9 ? int32_t(rx) : -1;
        y = std::isfinite(ry) && std::fabs(ry) < 1e9 ? int32_t(ry) : -1;
    }
    int32_t targetWidth = 0, targetHeight = 0;
    getRenderSize(targetWidth, targetHeight);
    // A block of one pixel, so only the first four bytes are read below.
    int32_t w = 1, h = 1;
    PixelBlock block = grabRenderTargetRegion(targetWidth, targetHeight, x, y, w, h);
    // A failed read looks the same to the script as a pixel whose four bytes are all 0.
    if (!block) return 0;
    const uint8_t* p = block.get();
    // Bytes arrive as blue, green, red, alpha and are packed with red lowest: 10 20 30 FF in hex
    // becomes 0xFF102030. Each byte is widened to unsigned before its shift, as shifting a plain
    // int by 24 could run into the sign bit.
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Like the other plain getters here, it ignores its arguments and so makes no count check.
void drawDisplayGetWidth(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getScreenWidth());
}

void drawDisplayGetHeight(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getScreenHeight());
}

void drawDisplayGetColourDepth(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getDisplayBitsPerPixel());
}

void drawDisplayGetFrequency(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getDisplayRefreshRate());
}

// The host's platform value, which is always 0 here.
void drawDisplayGetPlatformValue(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, 0);
}

// The size is applied first and the device is then reset even when the system refuses it; the
// answer is 1 or 0 for the size change itself.
void drawDisplaySetSize(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    answerModeChange(result, applyDisplaySize(getArgInt32(args, 0), getArgInt32(args, 1)));
}

// Same path as drawDisplaySetSize, with one argument: apply, reset, then answer 1 or 0.
void drawDisplaySetColourDepth(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    answerModeChange(result, applyDisplayBitsPerPixel(getArgInt32(args, 0)));
}

void drawDisplaySetFrequency(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    answerModeChange(result, applyDisplayRefreshRate(getArgInt32(args, 0)));
}

// Hands over all four settings in one call, so there is one device reset instead of one for each
// setting.
void drawDisplaySetAll(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 4)) return;
    answerModeChange(result, applyDisplayMode(getArgInt32(args, 0), getArgInt32(args, 1), getArgInt32(args, 2),
                                              getArgInt32(args, 3)));
}

// Asks about the same four values as drawDisplaySetAll but does not go through answerModeChange,
// so a test never resets the device.
void drawDisplayTestAll(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 4)) return;
    const bool ok =
        testDisplayMode(getArgInt32(args, 0), getArgInt32(args, 1), getArgInt32(args, 2), getArgInt32(args, 3));
    setRealResult(result, ok ? 1 : 0);
}

// (anti-aliasing level, vertical sync) for the device reset on the next frame.
void drawDisplayReset(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    // Keeps the low byte only, so 256 becomes 0 and -1 becomes 255.
    setMultisampleLevel(getArgInt32(args, 0) & 0xFF);
    setVerticalSyncFlag(getArgBool(args, 1));
    // Comes after both settings are stored, so that the reset it asks for finds the new values.
    requestDeviceReset();
    setRealResult(result, 0);
}

void drawDisplayMouseGetX(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getCursorScreenX());
}

void drawDisplayMouseGetY(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getCursorScreenY());
}

// Both coordinates are read as integers and passed on without a check against the screen size.
void drawDisplayMouseSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    setCursorScreenPosition(getArgInt32(args, 0), getArgInt32(args, 1));
    setRealResult(result, 0);
}

void drawSetAutoDrawing(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // Takes effect in the shared game globals at once, with no drawing or flushing done here.
    gameGlobals.automaticDrawing = getArgBool(args, 0);
    setRealResult(result, 0);
}

void drawGetBatchMode(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, getBatchBufferMode());
}

void drawDisplayGetFlipPresent(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // Reads the stored flag, so a new value from drawDisplaySetFlipPresent shows here at once,
    // even before the device has been reset to use it.
    setRealResult(result, renderDevice.flipExPresent ? 1 : 0);
}

// Flushes the batch; modes outside 0 to 2 then change nothing.
void drawSetBatchMode(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    setBatchBufferMode(getArgInt32(args, 0));
    setRealResult(result, 0);
}

void drawDisplaySetFlipPresent(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // The flag is stored before the reset is requested; without that request the running device
    // would not be rebuilt for it here.
    renderDevice.flipExPresent = getArgBool(args, 0);
    requestDeviceReset();
    setRealResult(result, 0);
}

// No argument count is checked, so a row bound to this function accepts any number of arguments.
void drawIgnoredSetter(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) { setRealResult(result, 0); }

void drawIgnoredGetter(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) { setRealResult(result, 0); }

// Mouse events are always dispatched: the switch is on unless the game loop says otherwise.
void drawMouseEventsGet(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // The fallback is true here, unlike the other hooks in these built-ins, so a missing hook
    // answers 1.
    setRealResult(result, callOr(frameLoopHooks.mouseEventsEnabled, true) ? 1 : 0);
}

void drawWindowSetFullscreen(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // Without a hook the request is dropped, and the script still gets 0.
    if (windowOperationHooks.setFullScreen) windowOperationHooks.setFullScreen(getArgBool(args, 0));
    setRealResult(result, 0);
}

void drawWindowGetFullscreen(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.isFullScreen, false) ? 1 : 0);
}

void drawWindowSetCaption(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const char* text = getArgString(args, 0);
    // Null text is stopped here, so the hook is not called with a null pointer.
    if (text && windowOperationHooks.setWindowCaption) windowOperationHooks.setWindowCaption(text);
    setRealResult(result, 0);
}

void drawWindowGetCaption(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    const char* text = callOr<const char*>(windowOperationHooks.windowCaption, "");
    // The old value is released before its kind is overwritten, since after that the cell no
    // longer tells what it held.
    result->release();
    result->setRaw(ValueKind::Undefined);
    // callOr covers a missing hook; this test covers an installed hook that returns null.
    result->initString(text ? text : "");
}

void drawWindowSetCursor(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    if (windowOperationHooks.setCursorShape) windowOperationHooks.setCursorShape(getArgInt32(args, 0));
    setRealResult(result, 0);
}

void drawWindowGetCursor(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.cursorShape, 0));
}

void drawWindowSetColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // The cast keeps all 32 bits, so a negative script value reaches the host as a large unsigned
    // one. Only the getter cuts the top byte off.
    if (windowOperationHooks.setWindowColour) windowOperationHooks.setWindowColour(uint32_t(getArgInt32(args, 0)));
    setRealResult(result, 0);
}

void drawWindowGetColour(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // Dropping the top byte keeps the answer between 0 and 16777215, whatever the host stores
    // there.
    setRealResult(result, callOr(windowOperationHooks.windowColour, 0u) & 0xFFFFFFu);
}

namespace {

// Shared body of the size-limit setters: check for one argument, forward it if the hook exists,
// answer 0. The caller passes the hook as it stands at that moment, so one installed later is
// picked up without further work.
void forwardInt(Value* result, int32_t argc, Args args, void (*operation)(int32_t)) {
    if (!haveArguments(result, argc, 1)) return;
    if (operation) operation(getArgInt32(args, 0));
    setRealResult(result, 0);
}

// The two-argument form of forwardInt, used for window position, window size and mouse position.
// Neither value is checked for range or sign.
void forwardIntPair(Value* result, int32_t argc, Args args, void (*operation)(int32_t, int32_t)) {
    if (!haveArguments(result, argc, 2)) return;
    if (operation) operation(getArgInt32(args, 0), getArgInt32(args, 1));
    setRealResult(result, 0);
}

}  // namespace

void drawWindowSetMinWidth(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardInt(result, argc, args, windowOperationHooks.setMinWindowWidth);
}

void drawWindowSetMaxWidth(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardInt(result, argc, args, windowOperationHooks.setMaxWindowWidth);
}

void drawWindowSetMinHeight(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardInt(result, argc, args, windowOperationHooks.setMinWindowHeight);
}

void drawWindowSetMaxHeight(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardInt(result, argc, args, windowOperationHooks.setMaxWindowHeight);
}

void drawWindowSetPosition(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardIntPair(result, argc, args, windowOperationHooks.setWindowPosition);
}

void drawWindowSetSize(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardIntPair(result, argc, args, windowOperationHooks.requestWindowSize);
}

// The four values go to the host in one call, so it can move and resize the window in a single
// step.
void drawWindowSetRectangle(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 4)) return;
    if (windowOperationHooks.setWindowRectangle)
        windowOperationHooks.setWindowRectangle(getArgInt32(args, 0), getArgInt32(args, 1), getArgInt32(args, 2),
                                                getArgInt32(args, 3));
    setRealResult(result, 0);
}

void drawWindowCentre(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // The host works out the centre; nothing is computed or passed from here.
    if (windowOperationHooks.centreWindow) windowOperationHooks.centreWindow();
    setRealResult(result, 0);
}

void drawWindowGetX(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // A 0 can mean a window at the left edge or a missing hook; the script cannot tell them apart.
    setRealResult(result, callOr(windowOperationHooks.clientScreenX, 0));
}

void drawWindowGetY(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.clientScreenY, 0));
}

void drawWindowGetWidth(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.clientWidth, 0));
}

void drawWindowGetHeight(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.clientHeight, 0));
}

// For each adapter of the render device, eight reals: the rectangle's overlap
// with its monitor's work area (zeros when apart), then the work area itself.
void drawDisplayGetVisibleRects(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 4)) return;
    const double x1 = getArgDouble(args, 0), y1 = getArgDouble(args, 1), x2 = getArgDouble(args, 2),
                 y2 = getArgDouble(args, 3);
    // Collects the numbers of every adapter first, so the array is built in one pass at the end.
    std::vector<double> reals;
    for (const AdapterRecord& adapter : renderDevice.adapters) {
        platform::ScreenRect area;
        if (!platform::displayWorkArea(adapter.monitor, area)) {
            // An adapter without a work area still takes eight places, so the numbers for adapter
            // i start at index 8 * i.
            reals.insert(reals.end(), 8, 0.0);
            continue;
        }
        // One side is widened to double before adding, so a far edge beyond the int32_t range does
        // not overflow. An area at x 1920 with width 1920 has its right edge at 3840.
        const double left = area.x, top = area.y, right = double(area.x) + area.width,
                     bottom = double(area.y) + area.height;
        // Strict comparisons, so a rectangle that only touches an edge counts as apart. For (1800,
        // 100, 2200, 500), a work area of (0, 0, 1920, 1040) gives (1800, 100, 1920, 500), and one
        // of (1920, 0, 3840, 1040) gives (1920, 100, 2200, 500).
        if (x2 > left && x1 < right && y2 > top && y1 < bottom)
            reals.insert(reals.end(), {std::max(x1, left), std::max(y1, top), std::min(x2, right), std::min(y2, bottom)});
        else
            reals.insert(reals.end(), 4, 0.0);
        // Follows the four overlap numbers in both cases, which makes up the eight.
        reals.insert(reals.end(), {left, top, right, bottom});
    }
    // From here the cell changes kind: release the old value, mark it as an array, then attach the
    // storage.
    result->release();
    result->setRaw(ValueKind::Array);
    result->arr = newRefArray(result);
    // Without storage the cell must not stay marked as an array with a null pointer, so it becomes
    // the real 0.
    if (!result->arr) {
        *result = Value::makeReal(0);
        return;
    }
    for (size_t i = 0; i < reals.size(); ++i) {
        Value* cell = Value::arrayElementForWrite(*result, int32_t(i));
        // Ends the filling when no cell can be had; the elements written so far stay in result.
        if (!cell) return;
        // Lets go of what the cell held before the assignment replaces it.
        cell->release();
        *cell = Value::makeReal(reals[i]);
    }
}

void drawWindowMouseGetX(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.windowMouseX, 0));
}

void drawWindowMouseGetY(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, callOr(windowOperationHooks.windowMouseY, 0));
}

void drawWindowMouseSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    forwardIntPair(result, argc, args, windowOperationHooks.setMousePosition);
}

void drawWindowViewMouseGetX(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const int32_t view = getArgInt32(args, 0);
    // The hook takes the view number, so callOr does not fit and the null test is written out. The
    // number is passed on unchecked.
    setRealResult(result, windowOperationHooks.viewMouseX ? windowOperationHooks.viewMouseX(view) : 0);
}

void drawWindowViewMouseGetY(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const int32_t view = getArgInt32(args, 0);
    setRealResult(result, windowOperationHooks.viewMouseY ? windowOperationHooks.viewMouseY(view) : 0);
}

void drawWindowViewsMouseGetX(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // Takes no view or device from the script; the hook is asked about device 0.
    setRealResult(result, windowOperationHooks.mouseRoomX ? windowOperationHooks.mouseRoomX(0) : 0);
}

void drawWindowViewsMouseGetY(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, windowOperationHooks.mouseRoomY ? windowOperationHooks.mouseRoomY(0) : 0);
}

void drawScreenToFile(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t width = 0, height = 0;
    getRenderSize(width, height);
    // Covers the whole target, so no clipping is needed. The script gets 0 whether or not a file
    // was written.
    saveTargetRegion(getArgString(args, 0), 0, 0, width, height);
    setRealResult(result, 0);
}

// (path, x, y, width, height): the rectangle clipped to the target first; an
// empty one saves nothing.
void drawScreenToFileRegion(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 5)) return;
    // Set before the early return below, so an empty rectangle gives the same answer as a saved
    // one.
    setRealResult(result, 0);
    const char* path = getArgString(args, 0);
    // Held in 64 bits so that sums such as x + w cannot overflow when a script passes values near
    // the int32_t limits.
    int64_t x = getArgInt32(args, 1), y = getArgInt32(args, 2), w = getArgInt32(args, 3), h = getArgInt32(args, 4);
    int32_t targetWidth = 0, targetHeight = 0;
    getRenderSize(targetWidth, targetHeight);
    // The part left of the target is taken off the width before x moves: x -10 with w 100 becomes
    // x 0 with w 90. This must come before the right-edge test, which relies on the corrected x.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    // With a target 640 wide, x 600 and w 100 leave 40. With x 700 the width becomes -60, which
    // the test below catches.
    if (x + w > targetWidth) w = targetWidth - x;
    if (y + h > targetHeight) h = targetHeight - y;
    if (w < 1 || h < 1) return;
    // After clipping, x + w and y + h lie within the target's size, so the casts back to 32 bits
    // lose nothing.
    saveTargetRegion(path, int32_t(x), int32_t(y), int32_t(w), int32_t(h));
}

void drawReadPixel(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    // Drops the alpha byte, so 0xFF102030 is answered as 0x102030.
    setRealResult(result, pixelAtRoomPosition(args) & 0xFFFFFFu);
}

void drawReadPixelAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    // Passes the unsigned value on whole, so an alpha of 128 or more does not turn the number
    // negative.
    setRealResult(result, pixelAtRoomPosition(args));
}

void drawSetColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    setDrawColour(uint32_t(getArgInt32(args, 0)));
    setRealResult(result, 0);
}

void drawSetAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const float alpha = getArgFloat(args, 0);
    // NaN needs its own case because comparisons with it are false and the clamp would let it
    // through. So 1.5 becomes 1, -0.2 becomes 0 and NaN becomes 0.
    setDrawAlpha(std::isnan(alpha) ? 0.0 : std::clamp(double(alpha), 0.0, 1.0));
    setRealResult(result, 0);
}

void drawGetColour(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    // Only the 24 colour bits are answered, even if drawSetColour was given a value with its top
    // byte set.
    setRealResult(result, getDrawColour() & 0xFFFFFFu);
}

void drawGetAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) { setRealResult(result, getDrawAlpha()); }

namespace {

// The HSV byte (0 hue, 1 saturation, 2 value) of argument 0's colour.
void hsvByte(Value* result, int32_t argc, Value* args, int which) {
    // Serves the hue, saturation and value getters. All three bytes are worked out on each call
    // and one is kept, so reading all three converts the colour three times.
    if (!haveArguments(result, argc, 1)) return;
    uint8_t hsv[3];
    colourToHsvBytes(hsv, uint32_t(getArgInt32(args, 0)));
    // The index is not checked; the callers pass the constants 0, 1 and 2, which fit the
    // three-byte array.
    setRealResult(result, hsv[which]);
}

}  // namespace

// red + green × 256 + blue × 65536, unclamped; the sum wraps as a 32-bit
// integer (computed unsigned, so it never overflows) and is read back signed.
void drawMakeColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    uint32_t sum = uint32_t(getArgInt32(args, 0)) + uint32_t(getArgInt32(args, 1)) * 256u +
                   uint32_t(getArgInt32(args, 2)) * 65536u;
    // (255, 128, 0) gives 255 + 32768 = 33023. A channel over 255 spills into the next: red 300
    // alone reads back as red 44, green 1. Blue 32768 reaches the sign bit and is answered as
    // -2147483648.
    setRealResult(result, int32_t(sum));
}

void drawMakeColourFromHsv(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // The casts keep the low byte instead of clamping, so 256 becomes 0 and -1 becomes 255.
    const uint8_t hsv[3] = {uint8_t(getArgInt32(args, 0)), uint8_t(getArgInt32(args, 1)), uint8_t(getArgInt32(args, 2))};
    setRealResult(result, hsvToColour(hsv));
}

// Channels by truncating division and remainder, so a negative colour gives
// channels between -255 and 0.
void drawColourGetRed(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // For 33023 this gives 255; for -300 it gives -44, as the remainder takes the sign of the
    // colour.
    setRealResult(result, getArgInt32(args, 0) % 256);
}

void drawColourGetGreen(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // Dividing first moves green down to the lowest place: 33023 / 256 is 128. For -300 the
    // division gives -1, where a right shift would give -2.
    setRealResult(result, (getArgInt32(args, 0) / 256) % 256);
}

void drawColourGetBlue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The remainder removes anything above blue: 0x01FF0000 / 65536 is 511, and 511 % 256 is 255.
    setRealResult(result, (getArgInt32(args, 0) / 65536) % 256);
}

void drawColourGetHue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    hsvByte(result, argc, args, 0);
}

void drawColourGetSaturation(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    hsvByte(result, argc, args, 1);
}

void drawColourGetValue(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    hsvByte(result, argc, args, 2);
}

void drawBlendColours(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // The two colours go in as all 32 bits and the blend amount as read; it is not clamped here.
    setRealResult(result, mergeColour(uint32_t(getArgInt32(args, 0)), uint32_t(getArgInt32(args, 1)), getArgFloat(args, 2)));
}
