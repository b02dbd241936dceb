/*
 * Publishes the default fixture friction through a hook and installs the physics instance hooks.
 */
#include "physics/fixture_defaults.h"

#include "data/object_type.h"
#include "physics/physics_world.h"

const float fixtureDefaultFriction = 0.2f;

void installPhysicsDefaults() {
    objectTypeHooks.fixtureDefaultFriction = [] { return fixtureDefaultFriction; };
    installPhysicsInstanceHooks();
}
