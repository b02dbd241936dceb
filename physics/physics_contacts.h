#pragma once
// Contacts recorded during a world's step: one record per touching fixture
// pair, one manifold per solved sub-step, reported as collision events after
// the last sub-step.
#include <box2d/b2_collision.h>
#include <box2d/b2_world_callbacks.h>

#include <cstdint>

class PhysicsWorld;
class b2Contact;
class b2Fixture;

constexpr int32_t MaxContactManifolds = 8;

// What the queries read of one solved manifold: its point count and its
// points and normal in world metres.
struct ContactWorldManifold {
    int32_t pointCount;
    float normalX, normalY;
    float point0X, point0Y;
    float point1X, point1Y;
};

// Kept small: the header and the first manifold share a cache line, as a
// crowded frame writes thousands of records.
struct PhysicsContact {
    int32_t manifoldCount = 0;
    b2Fixture* fixtureA = nullptr;  // null once forgotten
    b2Fixture* fixtureB = nullptr;
    ContactWorldManifold worldManifolds[MaxContactManifolds];

    // Stores one more manifold; the ninth is dropped with one log line.
    void addManifold(const b2Manifold& manifold, const b2WorldManifold& world);
    int32_t pointCount() const;
};

// Sensors are recorded when they begin touching, solid pairs each time the
// library solves them.
class PhysicsContactListener : public b2ContactListener {
public:
    explicit PhysicsContactListener(PhysicsWorld* world) : world(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override;

private:
    PhysicsWorld* world;
};

// The library's filter rule over the 32-bit words of FixtureFilter: a shared
// non-zero group collides when positive; otherwise both mask tests decide.
class PhysicsContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};
