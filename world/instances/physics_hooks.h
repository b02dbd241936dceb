#pragma once
// What instances need of the physics code, which sits above world/: physics/
// fills this table at start-up (installPhysicsInstanceHooks). Without it no
// fixture is built and no world is made.
#include <cstdint>

class PhysicsWorld;
struct Instance;

struct InstancePhysicsHooks {
    // Builds the fixture of the instance's physics object shape with the
    // object's physics settings and binds it in the world; the checks of
    // Instance::createPhysicsFromObject (a physics object with a sprite, a
    // room with a world) come first.
    void (*buildFixture)(PhysicsWorld* world, Instance& instance) = nullptr;
    // Destroys the instance's body in the world that owns it, frees the
    // wrapper and clears the instance's pointer.
    void (*destroyBody)(Instance& instance) = nullptr;
    // Room worlds: made with a scale (metres per pixel), a frame rate and a
    // gravity (null, with an error naming the room, for a scale that is not
    // a positive number); made with another world's settings; deleted.
    PhysicsWorld* (*createWorld)(const char* roomName, float scale, int32_t frameRate, float gravityX,
                                 float gravityY) = nullptr;
    PhysicsWorld* (*copyWorld)(const PhysicsWorld* other) = nullptr;
    void (*destroyWorld)(PhysicsWorld* world) = nullptr;
};
extern InstancePhysicsHooks instancePhysicsHooks;
