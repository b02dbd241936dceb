#pragma once
// Fills the device part of room drawing's hook table (graphics/scene/room_drawing.h):
// viewport, views, clears, depth, 3D mode, surfaces, transforms and the copy.
void installRoomDrawingGraphicsHooks();
