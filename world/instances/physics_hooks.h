#pragma once
// What instances need of the physics code, which sits above world/: physics/
// fills this table at start-up (installPhysicsHooks). With a hook missing, no
// fixture is built and no body is destroyed.
#include <cstdint>

class FixtureBuilder;
class PhysicsWorld;
class PhysicsBody;
struct Instance;

struct InstancePhysicsHooks {
    // The world's pixels-to-metres scale.
    float (*worldScale)(PhysicsWorld* world) = nullptr;
    FixtureBuilder* (*createFixtureBuilder)() = nullptr;
    void (*destroyFixtureBuilder)(FixtureBuilder* builder) = nullptr;
    void (*setCircle)(FixtureBuilder* builder, float radius) = nullptr;
    void (*setPolygon)(FixtureBuilder* builder) = nullptr;
    // False (after a message) when the polygon has no room for another point.
    bool (*addPoint)(FixtureBuilder* builder, float x, float y) = nullptr;
    void (*setDamping)(FixtureBuilder* builder, float linear, float angular) = nullptr;
    void (*setFixtureSettings)(FixtureBuilder* builder, bool sensor, int16_t group, float density, float restitution,
                               float friction) = nullptr;
    void (*setAwake)(FixtureBuilder* builder, bool awake) = nullptr;
    void (*setKinematic)(FixtureBuilder* builder) = nullptr;
    // Builds the fixture on the instance's body, making the body when it has none.
    void (*bindFixtureToInstance)(PhysicsWorld* world, FixtureBuilder* builder, Instance* instance, float offsetX,
                                  float offsetY) = nullptr;
    // Destroys the body in the world; the instance then forgets it.
    void (*destroyBody)(PhysicsWorld* world, PhysicsBody* body) = nullptr;
};
extern InstancePhysicsHooks instancePhysicsHooks;

// The fixture of the instance's physics object shape (circle, box or polygon)
// with the object's physics settings, bound in the world; the checks of
// Instance::createPhysicsFromObject (a physics object with a sprite, a room
// with a world) come first.
void buildPhysicsFixture(Instance& instance, PhysicsWorld* world);
