#pragma once
// TEMPORARY until host/input_state and host/gamepads land: the message-side
// input calls and the device calls the window procedure makes, with the same
// names and signatures, forwarding to a recorder that tests install. Removed
// when the input module is merged.
#include <cstdint>

constexpr int32_t kPointerDeviceCount = 10;

void onKeyDown(int32_t virtualKey, uint32_t modifiers, bool repeat);
void onKeyUp(int32_t virtualKey, uint32_t modifiers);
void onCharacter(uint16_t unit);
void onMouseButtonDown(int32_t button, int32_t x, int32_t y);
void onMouseButtonUp(int32_t button, int32_t x, int32_t y);
void onMouseMove(int32_t x, int32_t y);
void onMouseWheelUp(uint32_t flags, int32_t x, int32_t y, bool* handled);
void onMouseWheelDown(uint32_t flags, int32_t x, int32_t y, bool* handled);
void initDirectInput();
void probeJoysticks();
void detectXInputPads();
void reenumerateDirectInputDevices();

// Stand-in for the frame side's window mouse positions.
struct PendingInputFrame {
    int32_t windowMouseX[kPointerDeviceCount] = {};
    int32_t windowMouseY[kPointerDeviceCount] = {};
};
struct PendingInputState {
    PendingInputFrame frame;
};
extern PendingInputState inputState;

// Every call above, as text with its arguments, when set.
extern void (*pendingInputRecorder)(const char* call, int64_t a, int64_t b, int64_t c);
