#pragma once
// Room drawing's GUI settings that the display built-ins write and the host
// reads, the application surface's state and the index of the view being
// drawn. (Views, the view-port fill and the GUI transform join this file.)
#include <cstdint>

// A visible rectangle in room coordinates, as the drawing routines cull against it.
struct ViewRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The surface id that names no surface (before the first creation, after a free).
constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEAD);

struct ApplicationSurfaceState {
    int32_t surfaceId = kNoApplicationSurface;
    int32_t width = -1, height = -1;
};
extern ApplicationSurfaceState applicationSurface;

// The index of the view being drawn while the views are drawn, 0 otherwise.
extern int32_t currentViewIndex;

struct GuiDisplaySettings {
    int32_t width = -1, height = -1;  // the GUI size; negative: the window's size
};
extern GuiDisplaySettings guiDisplaySettings;
