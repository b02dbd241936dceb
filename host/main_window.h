#pragma once
// The game's one top-level window: creation with the size and style the data
// file asks for, the window procedure that turns window messages into input
// and resize state, the keyboard filter, bringing to front and destruction.
// Main thread only.
#include <cstdint>

#include "platform/window.h"

struct MainWindowState {
    platform::Window* window = nullptr;  // null while there is none
    platform::WindowStyle windowedStyle;  // the style of windowed mode
    platform::SystemCursor currentCursor = platform::SystemCursor::None;
    int32_t cursorIndex = -1;  // -1 for no cursor, 0 for the arrow
    int32_t designWidth = 0, designHeight = 0;        // the general chunk's window size
    int32_t windowWidth = 0, windowHeight = 0;        // the created client size
    int32_t placementWidth = 0, placementHeight = 0;  // the outer size
    int32_t pendingWindowWidth = -1, pendingWindowHeight = -1;  // the size the frame tick applies
    int32_t windowChangedCountdown = 0;  // frames until the device is reset to the pending size
    bool windowSizeChanged = false;
    bool sizingInProgress = false;
    bool skipNextSize = false;
    int32_t heldButtonCount = 0;  // buttons held inside the window (mouse captured while above 0)
    bool mouseCaptured = false;
    int32_t rightShiftScanCode = 0;
    bool windowDestroyed = false;  // set by shutdown after destroyMainWindow
    bool closed = false;           // the window was closed; the main loop ends
};
extern MainWindowState mainWindow;

// The keyboard filter's state: the Windows keys are dropped while the window
// has the focus and the swallow flag (full-screen mode) is set.
struct KeyboardHookRecord {
    bool swallowWindowsKeys = false;
    bool hookActive = false;
};
extern KeyboardHookRecord keyboardHook;

// The window-changed countdown's start after a resize.
constexpr int32_t kWindowChangedFrames = 10;

// Creates and shows the window for the general chunk's size, flags and
// caption; on failure writes a line to the error stream and leaves no window.
void createMainWindow(int32_t requestedWidth, int32_t requestedHeight);
// Destroys the window (shutdown); nothing without one.
void destroyMainWindow(platform::Window* window);
// Shows the window, raises it and gives it the focus.
void bringWindowToFront();

// The window procedure; messages it does not handle go to defaultWindowProc.
int64_t windowProc(platform::Window* window, uint32_t message, uint64_t wParam, int64_t lParam);
// What the system does with a message nobody handled: Alt+F4 closes the
// window, Alt+Enter becomes the keyboard-menu command.
int64_t defaultWindowProc(platform::Window* window, uint32_t message, uint64_t wParam, int64_t lParam);
// The filter every key message passes before the window procedure: true when
// the key is dropped.
bool keyboardHookDropsKey(uint32_t message, uint32_t virtualKey);
// The filter, then the window procedure: what the message adapter calls.
int64_t dispatchWindowMessage(platform::Window* window, uint32_t message, uint64_t wParam, int64_t lParam);

void handleKeyDownMessage(uint32_t message, uint32_t virtualKey, int64_t lParam);
void handleKeyUpMessage(uint32_t virtualKey, int64_t lParam);
void handleMouseDownMessage(platform::Window* window, uint32_t message, uint64_t wParam, int64_t lParam);
void handleMouseUpMessage(uint32_t message, uint64_t wParam, int64_t lParam);
// True when the wheel message was not handled (a delta of 0).
bool handleMouseWheelMessage(uint32_t keyFlags, int32_t wheelDelta, int64_t lParam);
// The value with bit 0 set while Shift is down, bit 1 Alt, bit 2 Control.
uint32_t modifierKeyBits(uint32_t value);

// Sets the SDL cursor and its visibility to the current cursor.
void applyCurrentCursor();
