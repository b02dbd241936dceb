#pragma once
// Draw-family members that draw a skeletal sprite directly (rows 282 to 284,
// listed in draw_skeleton_builtins.cpp): at a frame, at a time, and its
// bounding polygons. A sprite that is not skeletal draws nothing, silently;
// the result stays the failure real either way.
#include "vm/builtin_registry.h"

// (sprite, animation, skin, frame, x, y, x scale, y scale, angle, colour,
// alpha): with the self instance's own state when it has one.
void drawSkeletonFrame(Call& c);
// (sprite, animation, skin, seconds, x, y, x scale, y scale, angle, colour, alpha)
void drawSkeletonTime(Call& c);
// (sprite, animation, frame, x, y, x scale, y scale, angle, colour): the
// colour is read and has no effect; the lines take the draw colour.
void drawSkeletonBounds(Call& c);
