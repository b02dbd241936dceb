#include "physics/physics_body.h"

#include "physics/physics_checks.h"
#include "physics/physics_world.h"

PhysicsBody::PhysicsBody(PhysicsWorld* owner, b2Body* libraryBody, int32_t slot, float ox, float oy)
    : body(libraryBody), world(owner), offsetX(ox), offsetY(oy), categorySlot(slot) {
    if (body) {
        rememberedX = body->GetPosition().x;
        rememberedY = body->GetPosition().y;
    }
    if (world) {
        nextInWorld = world->firstBody;
        if (nextInWorld) nextInWorld->previousInWorld = this;
        world->firstBody = this;
    }
}

PhysicsBody::~PhysicsBody() { destroy(); }

int32_t PhysicsBody::addFixture(b2Fixture* f) {
    const int32_t index = fixtureCount++;
    if (!f || f->GetBody() != body) return index;
    auto entry = std::make_unique<BodyFixture>();
    entry->index = index;
    entry->fixture = f;
    // The library's words are narrower: ours ride in the user data.
    entry->filter.category = f->GetFilterData().categoryBits;
    entry->filter.mask = f->GetFilterData().maskBits;
    entry->filter.group = f->GetFilterData().groupIndex;
    f->GetUserData().pointer = reinterpret_cast<uintptr_t>(&entry->filter);
    fixtures[index & (BodyFixtureBuckets - 1)].push_back(std::move(entry));
    return index;
}

b2Fixture* PhysicsBody::fixture(int32_t index) const {
    if (index < 0) return nullptr;
    for (const auto& entry : fixtures[index & (BodyFixtureBuckets - 1)])
        if (entry->index == index) return entry->fixture;
    return nullptr;
}

BodyFixture* PhysicsBody::entryOf(const b2Fixture* f) const {
    for (const auto& bucket : fixtures)
        for (const auto& entry : bucket)
            if (entry->fixture == f) return entry.get();
    return nullptr;
}

void PhysicsBody::destroy() {
    if (world) {
        if (body) {
            // No record may name a fixture that is about to be freed.
            forEachFixture([&](BodyFixture& entry) { world->forgetFixture(entry.fixture); });
            world->destroyBodyJoints(body);
            world->destroyBody(this);
        }
        if (previousInWorld) previousInWorld->nextInWorld = nextInWorld;
        else world->firstBody = nextInWorld;
        if (nextInWorld) nextInWorld->previousInWorld = previousInWorld;
    }
    detach();
}

void PhysicsBody::detach() {
    for (auto& bucket : fixtures) bucket.clear();
    body = nullptr;
    world = nullptr;
    nextInWorld = previousInWorld = nullptr;
}

// ---------------------------------------------------------------- fixtures

namespace {

// The library asserts when its world is stepping; nothing here runs then,
// but a stray call is refused rather than left to the assertion.
bool unlocked(const b2Body* body, const char* operation) {
    return physicsCheck(body && !body->GetWorld()->IsLocked(), "body present, world not locked", operation);
}

}  // namespace

bool PhysicsBody::removeFixture(int32_t index) {
    if (index < 0 || !body) return false;
    auto& bucket = fixtures[index & (BodyFixtureBuckets - 1)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if ((*it)->index != index) continue;
        if (!unlocked(body, "physics fixture remove")) return false;
        b2Fixture* f = (*it)->fixture;
        if (world) world->forgetFixture(f);
        body->DestroyFixture(f);
        bucket.erase(it);
        return true;
    }
    return false;
}

float PhysicsBody::fixtureFriction(int32_t index) const {
    const b2Fixture* f = fixture(index);
    return f ? f->GetFriction() : 0.0f;
}

float PhysicsBody::fixtureDensity(int32_t index) const {
    const b2Fixture* f = fixture(index);
    return f ? f->GetDensity() : 0.0f;
}

float PhysicsBody::fixtureRestitution(int32_t index) const {
    const b2Fixture* f = fixture(index);
    return f ? f->GetRestitution() : 0.0f;
}

bool PhysicsBody::setFixtureFriction(int32_t index, float value) {
    b2Fixture* f = fixture(index);
    if (!f) return true;
    if (!physicsCheck(finite(value), "finite friction", "physics fixture friction")) return false;
    f->SetFriction(value);
    return true;
}

bool PhysicsBody::setFixtureRestitution(int32_t index, float value) {
    b2Fixture* f = fixture(index);
    if (!f) return true;
    if (!physicsCheck(finite(value), "finite restitution", "physics fixture restitution")) return false;
    f->SetRestitution(value);
    return true;
}

bool PhysicsBody::setFixtureDensity(int32_t index, float value) {
    b2Fixture* f = fixture(index);
    if (!f) return true;
    if (!physicsCheck(finite(value) && value >= 0, "finite density >= 0", "physics fixture density")) return false;
    if (!unlocked(body, "physics fixture density")) return false;
    f->SetDensity(value);
    body->ResetMassData();
    return true;
}

// ---------------------------------------------------------------- motion

bool PhysicsBody::setPosition(float x, float y) {
    if (!physicsCheck(finite(x) && finite(y), "finite position", "physics position")) return false;
    if (!unlocked(body, "physics position")) return false;
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::setAngle(float degrees) {
    const float radians = float(double(degrees) * DegreesToRadians);
    if (!physicsCheck(finite(radians), "finite angle", "physics angle")) return false;
    if (!unlocked(body, "physics angle")) return false;
    body->SetTransform(body->GetPosition(), radians);
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::setLinearVelocity(float vx, float vy) {
    const b2Vec2 v(vx, vy);
    if (!physicsCheck(finite(v), "finite velocity", "physics velocity")) return false;
    if (!unlocked(body, "physics velocity")) return false;
    if (b2Dot(v, v) > 0 && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    body->SetLinearVelocity(v);
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::setAngularVelocity(float degreesPerSecond) {
    const float w = float(double(degreesPerSecond) * DegreesToRadians);
    if (!physicsCheck(finite(w), "finite angular velocity", "physics angular velocity")) return false;
    if (!body) return false;
    body->SetAngularVelocity(w);
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::applyForce(float x, float y, float fx, float fy) {
    const b2Vec2 point(x, y), force(fx, fy);
    if (!physicsCheck(finite(point) && finite(force), "finite point and force", "physics force")) return false;
    if (!body) return false;
    body->ApplyForce(force, point, true);
    return true;
}

bool PhysicsBody::applyImpulse(float x, float y, float ix, float iy) {
    const b2Vec2 point(x, y), impulse(ix, iy);
    if (!physicsCheck(finite(point) && finite(impulse), "finite point and impulse", "physics impulse")) return false;
    if (!body) return false;
    body->ApplyLinearImpulse(impulse, point, true);
    return true;
}

bool PhysicsBody::applyLocalForce(float lx, float ly, float fx, float fy) {
    const b2Vec2 point(lx, ly), force(fx, fy);
    if (!physicsCheck(finite(point) && finite(force), "finite point and force", "physics local force")) return false;
    if (!body) return false;
    body->ApplyForce(body->GetWorldVector(force), body->GetWorldPoint(point), true);
    return true;
}

bool PhysicsBody::applyLocalImpulse(float lx, float ly, float ix, float iy) {
    const b2Vec2 point(lx, ly), impulse(ix, iy);
    if (!physicsCheck(finite(point) && finite(impulse), "finite point and impulse", "physics local impulse"))
        return false;
    if (!body) return false;
    body->ApplyLinearImpulse(body->GetWorldVector(impulse), body->GetWorldPoint(point), true);
    return true;
}

bool PhysicsBody::applyTorque(float torque) {
    if (!physicsCheck(finite(torque), "finite torque", "physics torque")) return false;
    if (!body) return false;
    body->ApplyTorque(torque, true);
    return true;
}

bool PhysicsBody::applyAngularImpulse(float impulse) {
    if (!physicsCheck(finite(impulse), "finite angular impulse", "physics angular impulse")) return false;
    if (!body) return false;
    body->ApplyAngularImpulse(impulse, true);
    return true;
}

// ---------------------------------------------------------------- mass and switches

bool PhysicsBody::setMassData(float mass, float centreX, float centreY, float inertia) {
    const b2Vec2 centre(centreX, centreY);
    if (!physicsCheck(finite(mass) && finite(centre) && finite(inertia) && inertia >= 0,
                      "finite mass, centre and inertia, inertia >= 0", "physics mass data"))
        return false;
    if (!unlocked(body, "physics mass data")) return false;
    // The library takes the inertia about the origin and subtracts the
    // centre's share again; a result not above 0 trips its assertion.
    const float effectiveMass = mass > 0 ? mass : 1.0f;
    b2MassData data;
    data.mass = mass;
    data.center = centre;
    data.I = inertia > 0 ? inertia + effectiveMass * b2Dot(centre, centre) : 0.0f;
    if (data.I > 0 && !body->IsFixedRotation() &&
        !physicsCheck(finite(data.I) && data.I - effectiveMass * b2Dot(centre, centre) > 0,
                      "inertia about the centre above 0", "physics mass data"))
        return false;
    body->SetMassData(&data);
    return true;
}

bool PhysicsBody::setLinearDamping(float value) {
    if (!physicsCheck(finite(value) && value >= 0, "finite damping >= 0", "physics linear damping")) return false;
    if (!body) return false;
    body->SetLinearDamping(value);
    return true;
}

bool PhysicsBody::setAngularDamping(float value) {
    if (!physicsCheck(finite(value) && value >= 0, "finite damping >= 0", "physics angular damping")) return false;
    if (!body) return false;
    body->SetAngularDamping(value);
    return true;
}

bool PhysicsBody::setFixedRotation(bool on) {
    if (!unlocked(body, "physics fixed rotation")) return false;
    body->SetFixedRotation(on);
    return true;
}

bool PhysicsBody::setActive(bool on) {
    if (!unlocked(body, "physics active")) return false;
    body->SetEnabled(on);
    return true;
}

double PhysicsBody::angle() const { return double(body->GetAngle()) * RadiansToDegrees; }

double PhysicsBody::angularVelocity() const { return double(body->GetAngularVelocity()) * RadiansToDegrees; }
