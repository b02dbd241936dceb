#pragma once
// What the physics library asserts, checked before each call into it.
#include <box2d/b2_math.h>

#include <cstdint>

class b2Body;
class b2Fixture;
class b2Shape;

#include "physics/physics_assert.h"

bool finite(float v);
bool finite(const b2Vec2& v);

// The ranges values are kept to before the library sees them (metres,
// kilograms, seconds, radians): wide enough for any game, narrow enough that
// the library's mass, inertia and velocity sums stay finite.
constexpr float PhysicsMaxLength = 1e5f;          // shape sizes and points
constexpr float PhysicsMaxPosition = 1e7f;        // body positions, anchors, points of application
constexpr float PhysicsMaxDensity = 1e6f;         // per square metre
constexpr float PhysicsMinMass = 1e-9f;           // a body's mass, when above 0
constexpr float PhysicsMaxMass = 1e16f;
constexpr float PhysicsMaxInertia = 1e30f;
constexpr float PhysicsMinGyration = 1e-8f;       // inertia about the centre over mass, square metres
constexpr float PhysicsMaxSpeed = 1e7f;           // metres or radians per second
constexpr float PhysicsMaxAcceleration = 1e10f;   // from one force, torque or gravity
constexpr float PhysicsMaxForce = 1e30f;          // joint force and torque limits
constexpr float PhysicsMaxMaterial = 1e6f;        // friction, restitution, damping, springs, ratios

// |v| within the limit (false for NaN and infinities).
bool within(float v, float limit);
bool within(const b2Vec2& v, float limit);
// 0 <= v <= limit.
bool withinPositive(float v, float limit);

// The library's mass sum over a body's fixtures (it asserts on a sum it cannot
// use), done here first: `changed` takes `density` (below 0: left out) and
// `added` joins with `addedDensity`. A null body stands for a new dynamic
// one; a body that is not dynamic sums nothing. False where the library would
// assert or reach a mass or inertia outside the ranges above.
struct MassChange {
    const b2Fixture* changed = nullptr;
    float density = 0;
    const b2Shape* added = nullptr;
    float addedDensity = 0;
    bool fixedRotation = false;
};
bool massSumUsable(const b2Body* body, const MassChange& change);
// 3 to 8 points whose hull, after the library's welding of near points, has
// at least 3 corners and an area.
bool polygonHullUsable(const b2Vec2* points, int32_t count);
// 2 or more points (3 for a loop), neighbours (and the closing pair of a
// loop) no closer than the library's linear slop.
bool chainUsable(const b2Vec2* points, int32_t count, bool loop);
