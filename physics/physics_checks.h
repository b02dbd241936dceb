#pragma once
// What the physics library asserts, checked before each call into it.
#include <box2d/b2_math.h>

#include <cstdint>

#include "physics/physics_assert.h"

bool finite(float v);
bool finite(const b2Vec2& v);
// 3 to 8 points whose hull, after the library's welding of near points, has
// at least 3 corners and an area.
bool polygonHullUsable(const b2Vec2* points, int32_t count);
// 2 or more points (3 for a loop), neighbours (and the closing pair of a
// loop) no closer than the library's linear slop.
bool chainUsable(const b2Vec2* points, int32_t count, bool loop);
