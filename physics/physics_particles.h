#pragma once
// Physics particles and particle groups of a world, as scripts see them: the
// operations are PhysicsWorld members (physics/physics_world.h); these are
// the words they share with the built-ins.
#include <cstdint>

// Fields of a particle written to a buffer, in this order.
namespace ParticleField {
constexpr uint32_t Flags = 0x1;     // unsigned 32-bit
constexpr uint32_t Position = 0x2;  // x then y, 32-bit floats, room units
constexpr uint32_t Velocity = 0x4;  // x then y, 32-bit floats, room units per second
constexpr uint32_t Colour = 0x8;    // 0xAARRGGBB, unsigned 32-bit
constexpr uint32_t Key = 0x10;      // signed 32-bit
}  // namespace ParticleField

// Below this (radians) a sprite drawn on particles is not turned.
constexpr float ParticleSpriteAngleThreshold = 1e-4f;
