#pragma once
// The wrapper of one instance's rigid body: the library body, the offset of
// the instance from the body origin, the position remembered before a step,
// the collision-category slot and the body's fixtures by index.
#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/tracking_allocator.h"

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
    CeilingCharge charge;  // the body and its fixtures, charged to the memory ceiling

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
    // The world forgets the fixture under the index, then the library
    // destroys it; the index is never handed out again. False when absent.
    bool removeFixture(int32_t index);
    // A fixture's material; 0 (or nothing) when the index holds none.
    float fixtureFriction(int32_t index) const;
    float fixtureDensity(int32_t index) const;
    float fixtureRestitution(int32_t index) const;
    // Nothing when the index holds none; false, with the operation's runtime
    // error, for a value that is not finite or a negative density.
    bool setFixtureFriction(int32_t index, float value);
    bool setFixtureRestitution(int32_t index, float value);
    // The library recomputes the body's mass from the new density.
    bool setFixtureDensity(int32_t index, float value);

    // Positions in metres, angles in degrees, in the library's sense (not
    // negated). Each answers false, with the operation's runtime error, when
    // a value is not finite (or a damping negative): the body stays as it was.
    bool setPosition(float x, float y);
    bool setAngle(float degrees);
    // A static body given a non-zero velocity becomes kinematic first.
    bool setLinearVelocity(float vx, float vy);
    bool setAngularVelocity(float degreesPerSecond);
    // Dynamic bodies only: woken, then applied while awake.
    bool applyForce(float x, float y, float fx, float fy);
    bool applyImpulse(float x, float y, float ix, float iy);
    // The point and the vector in body coordinates.
    bool applyLocalForce(float lx, float ly, float fx, float fy);
    bool applyLocalImpulse(float lx, float ly, float ix, float iy);
    bool applyTorque(float torque);
    bool applyAngularImpulse(float impulse);
    // The inertia is about the centre of mass; a mass of 0 or less counts as
    // 1. A negative inertia is refused; 0 leaves the body without rotation.
    bool setMassData(float mass, float centreX, float centreY, float inertia);
    bool setLinearDamping(float value);
    bool setAngularDamping(float value);
    void setBullet(bool on) { body->SetBullet(on); }
    bool setFixedRotation(bool on);
    bool setActive(bool on);

    // What the library body holds, in metres, degrees and seconds.
    float x() const { return body->GetPosition().x; }
    float y() const { return body->GetPosition().y; }
    double angle() const;            // degrees
    double angularVelocity() const;  // degrees per second
    float velocityX() const { return body->GetLinearVelocity().x; }
    float velocityY() const { return body->GetLinearVelocity().y; }
    float linearDamping() const { return body->GetLinearDamping(); }
    float angularDamping() const { return body->GetAngularDamping(); }
    float mass() const { return body->GetMass(); }
    // About the body origin: about the centre plus mass times |local centre|².
    float inertia() const { return body->GetInertia(); }
    float centreX() const { return body->GetWorldCenter().x; }
    float centreY() const { return body->GetWorldCenter().y; }
    bool bullet() const { return body->IsBullet(); }
    bool fixedRotation() const { return body->IsFixedRotation(); }
    bool active() const { return body->IsEnabled(); }
    bool sleeping() const { return !body->IsAwake(); }
    bool dynamic() const { return body->GetType() == b2_dynamicBody; }
    bool kinematic() const { return body->GetType() == b2_kinematicBody; }

    // Outlines in the current draw colour, every point times the factor
    // (1 / scale gives room units): the fixtures, then the joints.
    void drawDebug(float factor) const;
    // Circles about the body position, polygons turned and moved with the
    // body; edges and chains are not drawn.
    void drawFixtures(float factor) const;
    // Revolute: a cross at anchor A; prismatic: anchor A to the body;
    // distance: anchor to anchor; pulley: this body's rope and the top bar.
    void drawJoints(float factor) const;

    // Destroys the body's joints and the body in its own world
    // after the world forgets its fixtures; frees the fixture table.
    void destroy();
    // The world is going away: the body is freed with it, the wrapper keeps
    // nothing of it.
    void detach();

private:
    std::vector<std::unique_ptr<BodyFixture>> fixtures[BodyFixtureBuckets];
};
