#pragma once
// Starting values of a new fixture builder.

// The friction a fixture starts from; object types of data files below version 9 take it.
extern const float fixtureDefaultFriction;

// Hands the fixture defaults to the object-type reader (data/object_type.h)
// and the fixture and body operations to instances (world/instances/physics_hooks.h).
void installPhysicsDefaults();
