#pragma once
// Screen queries of the primary display: its size, colour depth and refresh
// rate, read from the current display settings.
#include <cstdint>

// Primary screen width and height in pixels; 0 when they cannot be read.
int32_t getScreenWidth();
int32_t getScreenHeight();
// The current settings' colour depth and refresh rate; -1 when they cannot be read.
int32_t getDisplayBitsPerPixel();
int32_t getDisplayRefreshRate();
