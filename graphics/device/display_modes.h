#pragma once
// The primary display: its size, colour depth and refresh rate, testing and
// applying display modes, the pointer's screen position, and the
// multisampling and vertical-sync requests the render device takes at its
// next reset. Main thread only.
#include <cstdint>

// Primary screen width and height in pixels; 0 when they cannot be read.
int32_t getScreenWidth();
int32_t getScreenHeight();
// The current settings' colour depth and refresh rate; -1 when they cannot be read.
int32_t getDisplayBitsPerPixel();
int32_t getDisplayRefreshRate();

// A field of 0 or less is not asked for and keeps its current value. A test
// changes nothing; an applied mode becomes the game window's own full-screen
// mode, so the desktop keeps (and gets back) its own. True on success.
bool testDisplayMode(int32_t width, int32_t height, int32_t refreshRate, int32_t bitsPerPixel);
bool applyDisplayMode(int32_t width, int32_t height, int32_t refreshRate, int32_t bitsPerPixel);
bool applyDisplaySize(int32_t width, int32_t height);
bool applyDisplayRefreshRate(int32_t refreshRate);
bool applyDisplayBitsPerPixel(int32_t bitsPerPixel);

// The pointer in screen pixels, and moving it there (only while the game
// window is active).
int32_t getCursorScreenX();
int32_t getCursorScreenY();
void setCursorScreenPosition(int32_t x, int32_t y);

// 2, 4, 8 or 16 samples per pixel with the discard swap effect; any other
// value no multisampling with the copy effect. Taken at the next reset.
void setMultisampleLevel(int32_t n);
// The vertical-sync request for the next reset and for frame pacing.
void setVerticalSyncFlag(bool on);

// What the display operations ask of the host: whether the game window is
// the active one (false while unset).
struct DisplayModeHooks {
    bool (*windowActive)() = nullptr;
};
extern DisplayModeHooks displayModeHooks;
