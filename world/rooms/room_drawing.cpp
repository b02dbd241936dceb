/*
 * Defines the single shared copies of the header's drawing state.
 */
#include "world/rooms/room_drawing.h"

GuiDisplaySettings guiDisplaySettings;
ApplicationSurfaceState applicationSurface;
int32_t currentViewIndex = 0;
