/*
 * Passes the message-side input calls and the device calls to pendingInputRecorder, as a short
 * name with up to three numbers. None of the calls changes inputState.
 */
#include "host/pending_input_calls.h"

PendingInputState inputState;
void (*pendingInputRecorder)(const char*, int64_t, int64_t, int64_t) = nullptr;

namespace {
// Arguments that a call does not have arrive as 0; with no recorder installed nothing is recorded.
void record(const char* call, int64_t a = 0, int64_t b = 0, int64_t c = 0) {
    if (pendingInputRecorder) pendingInputRecorder(call, a, b, c);
}
}  // namespace

void onKeyDown(int32_t virtualKey, uint32_t modifiers, bool repeat) { record("down", virtualKey, modifiers, repeat); }
void onKeyUp(int32_t virtualKey, uint32_t modifiers) { record("up", virtualKey, modifiers); }
void onCharacter(uint16_t unit) { record("char", unit); }
void onMouseButtonDown(int32_t button, int32_t x, int32_t y) { record("press", button, x, y); }
void onMouseButtonUp(int32_t button, int32_t x, int32_t y) { record("release", button, x, y); }
void onMouseMove(int32_t x, int32_t y) { record("move", x, y); }
// handled is written with or without a recorder, so it must point to a bool; the same holds for
// onMouseWheelDown.
void onMouseWheelUp(uint32_t flags, int32_t x, int32_t y, bool* handled) {
    record("wheelup", flags, x, y);
    *handled = true;
}
void onMouseWheelDown(uint32_t flags, int32_t x, int32_t y, bool* handled) {
    record("wheeldown", flags, x, y);
    *handled = true;
}
void initDirectInput() { record("initDirectInput"); }
void probeJoysticks() { record("probeJoysticks"); }
void detectXInputPads() { record("detectXInputPads"); }
void reenumerateDirectInputDevices() { record("reenumerate"); }
