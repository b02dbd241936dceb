/*
 * Declares the script built-ins for display, window, mouse, screen capture and colour, along with
 * the table of host callbacks that the window ones depend on. The built-ins share one signature so
 * that they can sit in one registry: args holds argc values, the answer goes into result, and self
 * and other are not used by any of them. Control runs from a script call to a built-in and from
 * there to a hook or the graphics layer. The built-ins only read the table's members, though they
 * write through windowChangedCountdown to ask for a device reset.
 */
#pragma once
// Display, window and colour members of the draw family; the registrar in
// draw_builtins.cpp lists them in their places.
#include <cstdint>

#include "vm/builtin_registry.h"

// The window operations the window built-ins forward to; the host fills the
// table at start-up. A member left null does nothing and reads as 0.
struct WindowOperationHooks {
    // Called on each request, even when the window is already in the wanted state; repeats are
    // left to the host.
    void (*setFullScreen)(bool on) = nullptr;
    bool (*isFullScreen)() = nullptr;
    // Receives non-null text only, as the built-in drops a null string before calling.
    void (*setWindowCaption)(const char* text) = nullptr;
    // May return null, which the built-in replaces with empty text. The pointer has to stay valid
    // until drawWindowGetCaption has built its string, which happens after the old result is
    // released.
    const char* (*windowCaption)() = nullptr;
    // The shape number is passed through as the script gave it, so unknown shapes arrive here too.
    void (*setCursorShape)(int32_t shape) = nullptr;
    int32_t (*cursorShape)() = nullptr;
    // Gets all 32 bits of the script's number, including a top byte that the getter will not show.
    void (*setWindowColour)(uint32_t colour) = nullptr;
    uint32_t (*windowColour)() = nullptr;
    // The four limits arrive one by one and are not compared with each other, so a minimum above
    // the maximum can reach the host.
    void (*setMinWindowWidth)(int32_t pixels) = nullptr;
    void (*setMaxWindowWidth)(int32_t pixels) = nullptr;
    void (*setMinWindowHeight)(int32_t pixels) = nullptr;
    void (*setMaxWindowHeight)(int32_t pixels) = nullptr;
    void (*setWindowPosition)(int32_t x, int32_t y) = nullptr;
    // Zero and negative sizes are forwarded as given.
    void (*requestWindowSize)(int32_t width, int32_t height) = nullptr;
    // Position and size together, for a host that applies both in one step; drawWindowSetPosition
    // and drawWindowSetSize use the separate hooks above.
    void (*setWindowRectangle)(int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    void (*centreWindow)() = nullptr;
    // Each coordinate has its own hook, so a script that reads x and y makes two calls, and the
    // window may move between them.
    int32_t (*clientScreenX)() = nullptr;
    int32_t (*clientScreenY)() = nullptr;
    int32_t (*clientWidth)() = nullptr;
    int32_t (*clientHeight)() = nullptr;
    // Without a hook the mouse reads as 0, the same as a pointer on the window's left edge.
    int32_t (*windowMouseX)() = nullptr;
    int32_t (*windowMouseY)() = nullptr;
    void (*setMousePosition)(int32_t x, int32_t y) = nullptr;  // window coordinates
    // The view number comes straight from the script, so the host must cope with one that names no
    // view.
    int32_t (*viewMouseX)(int32_t view) = nullptr;
    int32_t (*viewMouseY)(int32_t view) = nullptr;
    // The built-ins pass 0 as the device.
    int32_t (*mouseRoomX)(int32_t device) = nullptr;
    int32_t (*mouseRoomY)(int32_t device) = nullptr;
    // A room point through the view's port to the window; without it the point
    // is taken as it stands.
    void (*roomToWindowPosition)(int32_t view, float roomX, float roomY, int32_t& x, int32_t& y) = nullptr;
    // Frames until the frame tick resets the device; null while there is no window.
    int32_t* windowChangedCountdown = nullptr;
};
// Shared by all the window built-ins. A null member and one that returns 0 look the same to a
// script, so a forgotten hook shows up only as a setting that has no effect.
extern WindowOperationHooks windowOperationHooks;

// Display and window: rows 1 to 73 of the family.
void drawDisplayGetWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayGetHeight(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayGetColourDepth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayGetFrequency(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayGetPlatformValue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// This and the three setters below answer 1 when the mode was taken and 0 when it was not, and
// reset the device in both cases, so the caller should expect a reset even after a 0.
void drawDisplaySetSize(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplaySetColourDepth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplaySetFrequency(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplaySetAll(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Answers 1 or 0 for the same four arguments as drawDisplaySetAll, leaving mode and device alone.
void drawDisplayTestAll(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Only schedules the reset: the new settings are stored now and the device changes on a later
// tick, so drawing done right after the call still uses the old device.
void drawDisplayReset(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayMouseGetX(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayMouseGetY(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplayMouseSet(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetAutoDrawing(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawGetBatchMode(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Tells what was last asked for, which can run ahead of the device until the pending reset has
// happened.
void drawDisplayGetFlipPresent(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetBatchMode(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawDisplaySetFlipPresent(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawIgnoredSetter(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);  // the rows that accept arguments and do nothing
void drawIgnoredGetter(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);  // the rows that answer 0
// Answers 1 when the game loop supplies no hook, where the window getters answer 0.
void drawMouseEventsGet(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetFullscreen(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetFullscreen(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetCaption(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetCaption(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetCursor(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetCursor(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// The answer is limited to the low 24 bits, so it can differ from the number given to
// drawWindowSetColour.
void drawWindowGetColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetMinWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetMaxWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetMinHeight(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetMaxHeight(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetPosition(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetSize(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowSetRectangle(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowCentre(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetX(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetY(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowGetHeight(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes a rectangle as x1, y1, x2, y2, by corners and not by width and height, and answers an
// array with eight numbers for each adapter, or the real 0 when no array can be made.
void drawDisplayGetVisibleRects(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowMouseGetX(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowMouseGetY(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowMouseSet(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowViewMouseGetX(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowViewMouseGetY(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowViewsMouseGetX(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawWindowViewsMouseGetY(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawScreenToFile(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Unlike drawScreenToFile it takes a rectangle, given by corner and size. A part outside the
// target is cut off, so the picture can be smaller than asked for.
void drawScreenToFileRegion(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes a room position, not a target pixel. A failed read answers 0, the same as black.
void drawReadPixel(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Same lookup as drawReadPixel with alpha kept in the top byte, so answers go up to 4294967295.
void drawReadPixelAlpha(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Values outside 0 to 1 are pulled to the nearer end, and NaN counts as 0.
void drawSetAlpha(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawGetColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawGetAlpha(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

// Colour arithmetic: making colours from RGB and HSV bytes, taking them apart
// and blending them.
void drawMakeColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Each of the three arguments is cut to its low byte, whereas drawMakeColour uses its arguments in
// full.
void drawMakeColourFromHsv(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Undoes drawMakeColour as long as each channel was between 0 and 255; larger channels have
// already spilled into their neighbours.
void drawColourGetRed(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetGreen(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetBlue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// This and the next two convert the whole colour and pick one byte, so the answers lie between 0
// and 255 even for a negative colour, unlike the red, green and blue getters.
void drawColourGetHue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetSaturation(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetValue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes two colours and then the blend amount, which is read as a float.
void drawBlendColours(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
