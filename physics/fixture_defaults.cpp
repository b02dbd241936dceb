#include "physics/fixture_defaults.h"

#include "data/object_type.h"

const float fixtureDefaultFriction = 0.2f;

void installPhysicsDefaults() {
    objectTypeHooks.fixtureDefaultFriction = [] { return fixtureDefaultFriction; };
}
