#pragma once
// The game window over SDL video: one top-level window with an OpenGL surface,
// its style, size, position, caption, size limits, the system cursors, mouse
// capture and warp, and the displays. No SDL type appears here.
#include <cstdint>
#include <vector>

namespace platform {

// An opaque window; null is "no window".
struct Window;

struct WindowStyle {
    bool borderless = false;  // no caption or frame (the pop-up style)
    bool resizable = false;   // a sizing frame and a maximise box
};

struct ScreenRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Makes a hidden window with an OpenGL surface of the client size given, at
// (x, y) on the screen; null on failure (windowErrorText says why).
Window* createWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height, WindowStyle style);
// Makes the window visible.
void showWindow(Window* window);
void hideWindow(Window* window);
// Destroys the window; null does nothing.
void destroyWindow(Window* window);
// The last error text of the layer.
const char* windowErrorText();

// The window as the render layer takes it (its own window handle); null for none.
void* nativeWindowHandle(Window* window);

// The window's SDL flags word, for tests and the render device.
uint32_t windowSdlFlags(Window* window);
// The window has the keyboard focus (false for none).
bool windowHasInputFocus(Window* window);
// The frame around the client area: caption plus frames; all 0 when the
// system does not say (offscreen, some window managers).
struct FrameSize {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
};
FrameSize windowFrameSize(Window* window);

void setWindowTitle(Window* window, const char* utf8);
const char* windowTitle(Window* window);
void setWindowStyle(Window* window, WindowStyle style);
// Full screen in the window's own display mode when one was applied to it
// (the desktop's mode comes back on leaving), else at the desktop's size.
// False when the system refused (windowErrorText says why); the window then
// stays as it was.
bool setWindowFullScreen(Window* window, bool fullScreen);
// The window is full screen, in either form.
bool isWindowFullScreen(Window* window);

// Client size and position (the client area's top-left corner on the screen).
bool windowClientSize(Window* window, int32_t& width, int32_t& height);
void setWindowClientSize(Window* window, int32_t width, int32_t height);
bool windowClientPosition(Window* window, int32_t& x, int32_t& y);
void setWindowClientPosition(Window* window, int32_t x, int32_t y);
bool windowMaximised(Window* window);
// Size limits of the client area; 0 or less means none.
void setWindowSizeLimits(Window* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight);
void windowSizeLimits(Window* window, int32_t& minWidth, int32_t& minHeight, int32_t& maxWidth, int32_t& maxHeight);

// Shows the window and raises it above the others, with the input focus.
void raiseWindow(Window* window);

// Displays: the primary display's bounds, and every display's.
ScreenRect primaryDisplayBounds();
std::vector<ScreenRect> displayBounds();
// A display's work area (its bounds less task bars and docks); false when it cannot be read.
bool displayWorkArea(int32_t display, ScreenRect& area);

// The system cursors, in the order of the runtime's cursor table.
enum class SystemCursor : int32_t {
    Arrow = 0, None, Cross, IBeam, SizeNeSw, SizeNs, SizeNwSe, SizeWe,
    UpArrow, Wait, Hand, No, AppStarting, Help, SizeAll,
};
constexpr int32_t kSystemCursorCount = 15;
// Loads the system cursors once (entries the driver cannot make stay empty).
void loadSystemCursors();
void freeSystemCursors();
// Shows the cursor over the window (None hides it).
void setWindowCursor(SystemCursor cursor);
bool cursorShown();

// Mouse capture: while on, the window keeps mouse events outside its area.
// False when the system refused (some drivers have no capture).
bool captureMouse(bool on);
// Moves the pointer to a client position of the window.
void warpMouseInWindow(Window* window, int32_t x, int32_t y);

}  // namespace platform
