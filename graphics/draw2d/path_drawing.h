#pragma once
// Path drawing: a path as a line strip of the user primitive in the draw colour.
#include <cstdint>

#include "graphics/draw2d/draw2d.h"

class Path;

// The most vertices a drawn path sends: what the user primitive keeps.
constexpr int32_t PathDrawVertexLimit = kUserPrimitiveCapacity;

// One vertex every 4 units of length or so: with the path's first sample at
// (x, y), or when absolute at its own coordinates moved by (x, y).
void drawPath(const Path& path, float x, float y, bool absolute);
