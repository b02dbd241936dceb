#pragma once
// Geometry of one instance: the mask sprite it collides with and the box that
// sprite covers once placed, scaled and rotated. The setters and the box
// computation themselves are members of Instance (world/instances/instance.h).
#include <cstdint>

struct Instance;
struct Sprite;

// An inclusive box: right + 1 and bottom + 1 are the exclusive edges.
struct InstanceBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The sprite of the mask index when that is 0 or more, else of the sprite index; null when none.
Sprite* maskSpriteOf(const Instance& instance);

// The box of the sprite's mask placed at (x, y) with the scales and the angle in
// degrees. Edges are truncated toward zero when truncate is set (the collision-
// tree option) and rounded to the nearest integer otherwise; values beyond the
// 32-bit range are clamped to it and NaN gives 0.
InstanceBox placedMaskBox(const Sprite& sprite, float x, float y, float xScale, float yScale, float angle, bool truncate);
