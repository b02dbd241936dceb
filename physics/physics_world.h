#pragma once
// The physics world of one room and the bodies of its instances. The rigid
// body simulation comes later; a body keeps the fixtures bound to it.
#include <cstdint>
#include <vector>

#include "physics/fixture_builder.h"
#include "world/instances/instance.h"

// A fixture as bound: the builder's shape and settings at the offset given.
struct BoundFixture {
    FixtureBuilder shape;
    float offsetX = 0;
    float offsetY = 0;
};

class PhysicsWorld;

// The body of one instance in one world.
class InstanceBody : public PhysicsBody {
public:
    // Leaves its world.
    ~InstanceBody() override;
    PhysicsWorld* world = nullptr;
    bool kinematic = false;
    bool awake = true;
    float linearDamping = 0;
    float angularDamping = 0;
    std::vector<BoundFixture> fixtures;
};

class PhysicsWorld {
public:
    // Scale: metres per pixel; frame rate: steps per second.
    PhysicsWorld(float scale, int32_t frameRate) : pixelsToMetres(scale), frameRate(frameRate) {}
    ~PhysicsWorld() = default;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // A world with the other's scale, frame rate and gravity.
    static PhysicsWorld* initFromWorld(const PhysicsWorld& other);
    void setGravity(float x, float y) {
        gravityX = x;
        gravityY = y;
    }
    // Takes the body out of this world; its wrapper stays with the instance.
    void destroyBody(PhysicsBody* body);
    // Builds the builder's fixture on the instance's body, making the body
    // first when the instance has none.
    void bindFixtureToInstance(const FixtureBuilder& builder, Instance& instance, float offsetX, float offsetY);

    float pixelsToMetres;
    int32_t frameRate;
    float gravityX = 0;
    float gravityY = 10;
    int32_t bodyCount = 0;
};

// The fixture of the instance's physics object shape (circle, box or polygon)
// with the object's physics settings, bound in the world.
void buildPhysicsFixture(Instance& instance, PhysicsWorld* world);

// Fills the physics hooks of instances (world/instances/physics_hooks.h).
void installPhysicsInstanceHooks();
