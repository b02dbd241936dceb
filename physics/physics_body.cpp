/*
 * Passes changes to one rigid body on to the physics library only once their values have been
 * checked, and keeps that body's fixtures in a table by index. A setter tests its values, then the
 * body and the world's lock where the change needs them, and only then calls the library, so a
 * refusal returns false with the body unchanged. Forces and impulses are judged by the
 * acceleration or velocity they would give. The constructor links the wrapper into its world's
 * list; destroy() unlinks it and ends in detach(), which a world being torn down can use alone.
 */
#include "physics/physics_body.h"

#include <algorithm>

#include "physics/physics_checks.h"
#include "physics/physics_world.h"

namespace {

// What the library holds for a body and for each fixture (the fixture, its
// shape and its broad-phase proxy), charged to the memory ceiling: the library
// takes it from malloc, which the count does not see; this record is counted.
constexpr size_t kBodyCharge = 256;
constexpr size_t kFixtureCharge = 384;

}  // namespace

// The wrapper becomes the new head of the world's list. Without a body the remembered position
// stays 0; without a world nothing is linked, and destroy() later goes straight to detach().
PhysicsBody::PhysicsBody(PhysicsWorld* owner, b2Body* libraryBody, int32_t slot, float ox, float oy)
    : body(libraryBody), world(owner), offsetX(ox), offsetY(oy), categorySlot(slot) {
    charge.set(kBodyCharge);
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

// An index is used up even when the fixture is null or belongs to another body; fixture() then
// answers null for it. The counter only grows, so indices of removed fixtures do not come back.
int32_t PhysicsBody::addFixture(b2Fixture* f) {
    const int32_t index = fixtureCount++;
    if (!f || f->GetBody() != body) return index;
    // Allocated on its own so that its address holds while the bucket's vector grows or loses
    // neighbours: the library keeps a pointer to the filter inside it.
    auto entry = std::make_unique<BodyFixture>();
    entry->index = index;
    entry->fixture = f;
    // The library's words are narrower: ours ride in the user data.
    entry->filter.category = f->GetFilterData().categoryBits;
    entry->filter.mask = f->GetFilterData().maskBits;
    entry->filter.group = f->GetFilterData().groupIndex;
    f->GetUserData().pointer = reinterpret_cast<uintptr_t>(&entry->filter);
    // The bucket count is a power of two, so the mask keeps the low four bits: index 35 lands in
    // bucket 3, beside 3 and 19.
    fixtures[index & (BodyFixtureBuckets - 1)].push_back(std::move(entry));
    // The charge is set as a total: a body with three fixtures stands at 256 + 3 x 384 = 1408
    // bytes.
    charge.set(charge.bytes() + kFixtureCharge);
    return index;
}

b2Fixture* PhysicsBody::fixture(int32_t index) const {
    if (index < 0) return nullptr;
    for (const auto& entry : fixtures[index & (BodyFixtureBuckets - 1)])
        if (entry->index == index) return entry->fixture;
    return nullptr;
}

// The table is keyed by index, so a search by pointer walks every bucket. The pointer is compared,
// not followed.
BodyFixture* PhysicsBody::entryOf(const b2Fixture* f) const {
    for (const auto& bucket : fixtures)
        for (const auto& entry : bucket)
            if (entry->fixture == f) return entry.get();
    return nullptr;
}

// The order matters: the world drops its records while the fixture pointers are still valid, then
// the joints and the body go, and the table is cleared last because the library's user data points
// into it. A second call finds no world and only repeats detach().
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

// Frees the filter words the library's user data points to, so the library must not consult these
// fixtures afterwards. The neighbours' links are left alone, and this wrapper's own are cleared: a
// caller walking the list has to read nextInWorld first. With world null, the destructor later
// touches no library object.
void PhysicsBody::detach() {
    for (auto& bucket : fixtures) bucket.clear();
    charge.set(kBodyCharge);
    body = nullptr;
    world = nullptr;
    nextInWorld = previousInWorld = nullptr;
}

// ---------------------------------------------------------------- fixtures

namespace {

// The library asserts when its world is stepping; nothing here runs then,
// but a stray call is refused rather than left to the assertion.
bool unlocked(const b2Body* body, const char* operation) {
    // The null test comes first, so a missing body fails the check instead of being followed.
    return physicsCheck(body && !body->GetWorld()->IsLocked(), "body present, world not locked", operation);
}

}  // namespace

// An absent index answers false without a report; a locked world or an unusable remaining mass is
// reported. All refusals come before the first change, so the table and the library stay in step.
bool PhysicsBody::removeFixture(int32_t index) {
    if (index < 0 || !body) return false;
    auto& bucket = fixtures[index & (BodyFixtureBuckets - 1)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if ((*it)->index != index) continue;
        if (!unlocked(body, "physics fixture remove")) return false;
        b2Fixture* f = (*it)->fixture;
        // DestroyFixture recomputes the mass from the fixtures left, so the outcome has to be
        // tested beforehand.
        if (!physicsCheck(massSumUsable(body, {f, -1, nullptr, 0, body->IsFixedRotation()}),
                          "a usable mass without the fixture", "physics fixture remove"))
            return false;
        if (world) world->forgetFixture(f);
        // The entry outlives this call because destroying a fixture ends its contacts, and
        // callbacks may still read the filter through the user data.
        body->DestroyFixture(f);
        bucket.erase(it);
        // The minimum keeps the unsigned subtraction from wrapping round below 0.
        charge.set(charge.bytes() - std::min(charge.bytes(), kFixtureCharge));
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

// An absent index counts as success; false is kept for a refused value. Contacts that already
// exist keep the friction mixed when they began.
bool PhysicsBody::setFixtureFriction(int32_t index, float value) {
    b2Fixture* f = fixture(index);
    if (!f) return true;
    if (!physicsCheck(withinPositive(value, PhysicsMaxMaterial), "0 <= friction <= 1e6", "physics fixture friction"))
        return false;
    f->SetFriction(value);
    return true;
}

bool PhysicsBody::setFixtureRestitution(int32_t index, float value) {
    b2Fixture* f = fixture(index);
    if (!f) return true;
    if (!physicsCheck(withinPositive(value, PhysicsMaxMaterial), "0 <= restitution <= 1e6",
                      "physics fixture restitution"))
        return false;
    f->SetRestitution(value);
    return true;
}

bool PhysicsBody::setFixtureDensity(int32_t index, float value) {
    b2Fixture* f = fixture(index);
    if (!f) return true;
    if (!physicsCheck(withinPositive(value, PhysicsMaxDensity), "0 <= density <= 1e6", "physics fixture density"))
        return false;
    if (!unlocked(body, "physics fixture density")) return false;
    // Tested with the new density while the fixture still holds the old one, so a refusal leaves
    // both density and mass as they were.
    if (!physicsCheck(massSumUsable(body, {f, value, nullptr, 0, body->IsFixedRotation()}), "a usable mass",
                      "physics fixture density"))
        return false;
    f->SetDensity(value);
    // SetDensity alone leaves the mass stale. The recomputation sums the fixtures and so replaces
    // any mass given through setMassData().
    body->ResetMassData();
    return true;
}

// ---------------------------------------------------------------- motion

bool PhysicsBody::setPosition(float x, float y) {
    if (!physicsCheck(within(b2Vec2(x, y), PhysicsMaxPosition), "position within 1e7 m", "physics position"))
        return false;
    if (!unlocked(body, "physics position")) return false;
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    // SetTransform does not wake a sleeping body. The remembered position is not updated here.
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::setAngle(float degrees) {
    // Angles are not wrapped: 720 degrees becomes about 12.566 radians, still two full turns.
    const float radians = float(double(degrees) * DegreesToRadians);
    if (!physicsCheck(finite(radians), "finite angle", "physics angle")) return false;
    if (!unlocked(body, "physics angle")) return false;
    body->SetTransform(body->GetPosition(), radians);
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::setLinearVelocity(float vx, float vy) {
    const b2Vec2 v(vx, vy);
    if (!physicsCheck(within(v, PhysicsMaxSpeed), "velocity within 1e7 m/s", "physics velocity")) return false;
    if (!unlocked(body, "physics velocity")) return false;
    // The library ignores a velocity on a static body, so the type must change first, which needs
    // the unlocked world checked above. A zero velocity leaves the body static.
    if (b2Dot(v, v) > 0 && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    body->SetLinearVelocity(v);
    body->SetAwake(true);
    return true;
}

bool PhysicsBody::setAngularVelocity(float degreesPerSecond) {
    const float w = float(double(degreesPerSecond) * DegreesToRadians);
    if (!physicsCheck(within(w, PhysicsMaxSpeed), "angular velocity within 1e7 rad/s", "physics angular velocity"))
        return false;
    if (!body) return false;
    body->SetAngularVelocity(w);
    body->SetAwake(true);
    return true;
}

// Forces and impulses act on dynamic bodies only. One force or torque may
// not give more than the acceleration range, and an impulse may not leave a
// velocity past the speed range, so no sum in the library overflows.
namespace {

float inverseMass(const b2Body* body) { return body->GetMass() > 0 ? 1.0f / body->GetMass() : 0.0f; }

// The library keeps the inertia about the centre; it answers it about the origin.
float centredInverseInertia(const b2Body* body) {
    // With mass 2, local centre (3, 0) and 4 about the centre, the library answers 4 + 2 x 9 = 22;
    // taking 18 off gives 4 back, inverse 0.25. A body without rotation gets 0, so torque counts
    // for nothing in the checks.
    const float inertia = body->GetInertia() - body->GetMass() * b2Dot(body->GetLocalCenter(), body->GetLocalCenter());
    return inertia > 0 ? 1.0f / inertia : 0.0f;
}

bool forceUsable(const b2Body* body, const b2Vec2& point, const b2Vec2& force, const char* operation) {
    if (!physicsCheck(within(point, PhysicsMaxPosition) && finite(force), "point within 1e7 m, finite force",
                      operation))
        return false;
    // The library ignores forces on other body types, so they pass. A null body passes too; the
    // callers test for it afterwards.
    if (!body || body->GetType() != b2_dynamicBody) return true;
    const float invMass = inverseMass(body), invInertia = centredInverseInertia(body);
    const b2Vec2 acceleration = invMass * force;
    // The lever arm runs from the centre of mass, so a force through the centre adds no turning.
    const float angular = invInertia * b2Cross(point - body->GetWorldCenter(), force);
    return physicsCheck(within(acceleration, PhysicsMaxAcceleration) && within(angular, PhysicsMaxAcceleration),
                        "acceleration within 1e10", operation);
}

bool impulseUsable(const b2Body* body, const b2Vec2& point, const b2Vec2& impulse, const char* operation) {
    if (!physicsCheck(within(point, PhysicsMaxPosition) && finite(impulse), "point within 1e7 m, finite impulse",
                      operation))
        return false;
    if (!body || body->GetType() != b2_dynamicBody) return true;
    const float invMass = inverseMass(body), invInertia = centredInverseInertia(body);
    // An impulse acts at once, so the present velocity counts: at 6e6 m/s, one adding 5e6 the same
    // way is refused, while the same impulse backwards passes.
    const b2Vec2 velocity = body->GetLinearVelocity() + invMass * impulse;
    const float angular =
        body->GetAngularVelocity() + invInertia * b2Cross(point - body->GetWorldCenter(), impulse);
    return physicsCheck(within(velocity, PhysicsMaxSpeed) && within(angular, PhysicsMaxSpeed),
                        "resulting velocity within 1e7", operation);
}

}  // namespace

bool PhysicsBody::applyForce(float x, float y, float fx, float fy) {
    const b2Vec2 point(x, y), force(fx, fy);
    if (!forceUsable(body, point, force, "physics force")) return false;
    if (!body) return false;
    body->ApplyForce(force, point, true);
    return true;
}

bool PhysicsBody::applyImpulse(float x, float y, float ix, float iy) {
    const b2Vec2 point(x, y), impulse(ix, iy);
    if (!impulseUsable(body, point, impulse, "physics impulse")) return false;
    if (!body) return false;
    body->ApplyLinearImpulse(impulse, point, true);
    return true;
}

bool PhysicsBody::applyLocalForce(float lx, float ly, float fx, float fy) {
    const b2Vec2 point(lx, ly), force(fx, fy);
    if (!physicsCheck(within(point, PhysicsMaxPosition) && finite(force), "point within 1e7 m, finite force",
                      "physics local force"))
        return false;
    if (!body) return false;
    // The converted point is checked again because the body's position adds to it: an unrotated
    // body at x = 9e6 with local x = 2e6 gives 1.1e7, out of range.
    const b2Vec2 worldForce = body->GetWorldVector(force), worldPoint = body->GetWorldPoint(point);
    if (!forceUsable(body, worldPoint, worldForce, "physics local force")) return false;
    body->ApplyForce(worldForce, worldPoint, true);
    return true;
}

bool PhysicsBody::applyLocalImpulse(float lx, float ly, float ix, float iy) {
    const b2Vec2 point(lx, ly), impulse(ix, iy);
    if (!physicsCheck(within(point, PhysicsMaxPosition) && finite(impulse), "point within 1e7 m, finite impulse",
                      "physics local impulse"))
        return false;
    if (!body) return false;
    const b2Vec2 worldImpulse = body->GetWorldVector(impulse), worldPoint = body->GetWorldPoint(point);
    if (!impulseUsable(body, worldPoint, worldImpulse, "physics local impulse")) return false;
    body->ApplyLinearImpulse(worldImpulse, worldPoint, true);
    return true;
}

bool PhysicsBody::applyTorque(float torque) {
    if (!physicsCheck(finite(torque), "finite torque", "physics torque")) return false;
    if (!body) return false;
    // Bodies that are not dynamic get 0, so the product is 0 and passes; the library then ignores
    // the torque. The finite test has to come first, since 0 times infinity is not a number.
    const float inverseInertia = body->GetType() == b2_dynamicBody ? centredInverseInertia(body) : 0.0f;
    if (!physicsCheck(within(inverseInertia * torque, PhysicsMaxAcceleration), "acceleration within 1e10",
                      "physics torque"))
        return false;
    body->ApplyTorque(torque, true);
    return true;
}

bool PhysicsBody::applyAngularImpulse(float impulse) {
    if (!physicsCheck(finite(impulse), "finite angular impulse", "physics angular impulse")) return false;
    if (!body) return false;
    const float inverseInertia = body->GetType() == b2_dynamicBody ? centredInverseInertia(body) : 0.0f;
    if (!physicsCheck(within(body->GetAngularVelocity() + inverseInertia * impulse, PhysicsMaxSpeed),
                      "resulting angular velocity within 1e7 rad/s", "physics angular impulse"))
        return false;
    body->ApplyAngularImpulse(impulse, true);
    return true;
}

// ---------------------------------------------------------------- mass and switches

bool PhysicsBody::setMassData(float mass, float centreX, float centreY, float inertia) {
    const b2Vec2 centre(centreX, centreY);
    // A mass not above 0 counts as 1 in the library.
    // An inertia far below what any shape of that mass has would spin the
    // body past any finite speed at its first contact.
    if (!physicsCheck(within(mass, PhysicsMaxMass) && (mass <= 0 || mass >= PhysicsMinMass) &&
                          within(centre, PhysicsMaxLength) && withinPositive(inertia, PhysicsMaxInertia) &&
                          (inertia == 0 || inertia >= std::max(mass, 1.0f) * PhysicsMinGyration),
                      "mass up to 1e16 and not in (0, 1e-9), 0 or mass x 1e-8 <= inertia <= 1e30, centre within 1e5 m",
                      "physics mass data"))
        return false;
    if (!unlocked(body, "physics mass data")) return false;
    // The library takes the inertia about the origin and subtracts the
    // centre's share again; a result not above 0 trips its assertion, and
    // one the rounding ate most of gives an inverse the sums cannot hold.
    const float effectiveMass = mass > 0 ? mass : 1.0f;
    b2MassData data;
    data.mass = mass;
    data.center = centre;
    // With mass 2, centre (3, 0) and inertia 4 this passes 22, and the library takes 18 off again.
    // With mass 1, centre (10000, 0) and inertia 1, the sum rounds to 1e8, nothing is left after
    // subtraction, and the check below refuses it. An inertia of 0 stays 0, since the library
    // subtracts only from a positive one.
    data.I = inertia > 0 ? inertia + effectiveMass * b2Dot(centre, centre) : 0.0f;
    if (data.I > 0 && !body->IsFixedRotation() &&
        !physicsCheck(finite(data.I) && data.I - effectiveMass * b2Dot(centre, centre) > data.I * 1e-6f,
                      "inertia about the centre above 0", "physics mass data"))
        return false;
    // Ignored by the library unless the body is dynamic. It lasts until the mass is next
    // recomputed from the fixtures, as a density change or a fixture removal does.
    body->SetMassData(&data);
    return true;
}

bool PhysicsBody::setLinearDamping(float value) {
    if (!physicsCheck(withinPositive(value, PhysicsMaxMaterial), "0 <= damping <= 1e6", "physics linear damping"))
        return false;
    if (!body) return false;
    // Each step divides the velocity by 1 + step x damping: 6 at a 1/60 s step gives 1 / 1.1,
    // about 0.91. A negative value would speed the body up.
    body->SetLinearDamping(value);
    return true;
}

bool PhysicsBody::setAngularDamping(float value) {
    if (!physicsCheck(withinPositive(value, PhysicsMaxMaterial), "0 <= damping <= 1e6", "physics angular damping"))
        return false;
    if (!body) return false;
    body->SetAngularDamping(value);
    return true;
}

bool PhysicsBody::setFixedRotation(bool on) {
    if (!unlocked(body, "physics fixed rotation")) return false;
    // Tested with the requested switch, not the present one: a change makes the library stop the
    // spin and recompute the mass from the fixtures.
    if (!physicsCheck(massSumUsable(body, {nullptr, 0, nullptr, 0, on}), "a usable mass", "physics fixed rotation"))
        return false;
    body->SetFixedRotation(on);
    return true;
}

bool PhysicsBody::setActive(bool on) {
    // Switching adds or removes the fixtures' broad-phase proxies, and switching off also destroys
    // contacts, which a stepping world cannot allow.
    if (!unlocked(body, "physics active")) return false;
    body->SetEnabled(on);
    return true;
}

double PhysicsBody::angle() const { return double(body->GetAngle()) * RadiansToDegrees; }

double PhysicsBody::angularVelocity() const { return double(body->GetAngularVelocity()) * RadiansToDegrees; }
