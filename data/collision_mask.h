#pragma once
// Per-pixel collision masks: one byte per frame pixel (1 solid, 0 empty), rows
// top to bottom with no gap. The Sprite operations that build masks, compute
// the collision box and run the precise tests are declared in sprite_table.h.
#include <cstdint>

struct CollisionMask {
    int32_t size = 0;         // width x height bytes
    uint8_t* bits = nullptr;  // owned
};

// How setCollisionMask fills a mask.
enum class MaskShape : int32_t { Precise = 0, Rectangle = 1, Ellipse = 2, Diamond = 3 };

// Below this many degrees an angle counts as no rotation in the point,
// rectangle and ellipse tests.
constexpr float kNoRotationEpsilon = 1e-4f;
