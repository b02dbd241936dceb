#pragma once
// The wrapper of one instance's rigid body: the library body, the offset of
// the instance from the body origin, the position remembered before a step,
// the collision-category slot and the body's fixtures by index.
#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include <cstdint>
#include <memory>
#include <vector>

class PhysicsWorld;

// What a fixture's library user data points to: the filter words, wider than
// the library's own 16-bit ones; the world's contact filter reads them.
struct FixtureFilter {
    uint32_t category = 1;
    uint32_t mask = 0xFFFF;
    int16_t group = 0;
};

// A fixture of a body under its index.
struct BodyFixture {
    int32_t index = 0;
    b2Fixture* fixture = nullptr;
    FixtureFilter filter;
};

constexpr int32_t BodyFixtureBuckets = 16;

class PhysicsBody {
public:
    b2Body* body = nullptr;        // owned by the world's library world; null once detached
    PhysicsWorld* world = nullptr;  // the world that owns the body
    float offsetX = 0;             // room units, body coordinates
    float offsetY = 0;
    float rememberedX = 0;         // metres
    float rememberedY = 0;
    int32_t categorySlot = -1;
    int32_t fixtureCount = 0;      // the next index to hand out
    // The world's list of its wrappers.
    PhysicsBody* nextInWorld = nullptr;
    PhysicsBody* previousInWorld = nullptr;

    // Stores them and remembers the body's position; joins the world's list.
    PhysicsBody(PhysicsWorld* world, b2Body* body, int32_t categorySlot, float offsetX, float offsetY);
    // Destroys the body in its own world when still attached.
    ~PhysicsBody();
    PhysicsBody(const PhysicsBody&) = delete;
    PhysicsBody& operator=(const PhysicsBody&) = delete;

    // The next index; the fixture is stored under it when it belongs to this body.
    int32_t addFixture(b2Fixture* fixture);
    b2Fixture* fixture(int32_t index) const;
    BodyFixture* entryOf(const b2Fixture* fixture) const;
    template <typename Visit> void forEachFixture(Visit visit) const {
        for (const auto& bucket : fixtures)
            for (const auto& entry : bucket) visit(*entry);
    }
    // Destroys the body's joints (none yet) and the body in its own world
    // after the world forgets its fixtures; frees the fixture table.
    void destroy();
    // The world is going away: the body is freed with it, the wrapper keeps
    // nothing of it.
    void detach();

private:
    std::vector<std::unique_ptr<BodyFixture>> fixtures[BodyFixtureBuckets];
};
