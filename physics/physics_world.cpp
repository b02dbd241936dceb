/*
 * Steps one room's Box2D world and keeps game instances and library bodies in agreement. An
 * instance reaches its body through its wrapper, and the body reaches the instance through the
 * pointer in its user data, so both links must be kept in step. Fixtures enter through
 * bindFixtureToInstance, which makes the body on first use. Each frame, step moves bodies on
 * paths, runs the sub-steps, copies places and angles back and then dispatches collision events.
 * Positions are room units times scale on the library side, and angles change sign as well as
 * unit. The hooks installed at the end connect all this to rooms, instances and the frame loop.
 */
#include "physics/physics_world.h"

#include <box2d/b2_body.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/object_type.h"
#include "physics/fixture_builder.h"
#include "physics/physics_body.h"
#include "physics/physics_checks.h"
#include "physics/physics_debug_draw.h"
#include "physics/physics_joints.h"
#include "physics/physics_variables.h"
#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/instances/physics_hooks.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room.h"

namespace {

constexpr int32_t PathEndEvent = 8;

// The pointer is set when the body is created and zeroed when a destroy is refused, so callers
// must expect null.
Instance* instanceOf(b2Body* body) { return reinterpret_cast<Instance*>(body->GetUserData().pointer); }

// (ox, oy) turned by a radians; (0, 0) stays exact.
void rotateOffset(float ox, float oy, float a, float& rx, float& ry) {
    if (ox == 0 && oy == 0) {
        rx = ry = 0;
        return;
    }
    // Turning (1, 0) by a quarter turn gives (0, 1).
    const float c = std::cos(a), s = std::sin(a);
    rx = ox * c - oy * s;
    ry = ox * s + oy * c;
}

}  // namespace

PhysicsWorld::PhysicsWorld(float worldScale, int32_t speed)
    : updateSpeed(speed), scale(worldScale) {
    world = std::make_unique<b2World>(b2Vec2(0, DefaultPhysicsGravity));
    attachServices();
}

// The copy starts unpaused and with free category slots, whatever the state of the other world.
PhysicsWorld::PhysicsWorld(const PhysicsWorld& other)
    : updateSpeed(other.updateSpeed), iterations(other.iterations), scale(other.scale) {
    world = std::make_unique<b2World>(other.world->GetGravity());
    attachServices();
}

// Needs world to exist already, since the listener and the filter are registered on it. Both
// constructors end here.
void PhysicsWorld::attachServices() {
    paused = 0;
    reportingContact = nullptr;
    listener = std::make_unique<PhysicsContactListener>(this);
    world->SetContactListener(listener.get());
    world->SetContactFilter(&filter);
    for (PhysicsCategorySlot& slot : categories) slot = PhysicsCategorySlot{};
    // Both tables start equal, so no fixture counts as stale until a slot changes.
    std::memcpy(refreshedCategories, categories, sizeof categories);
    attachParticles();
}

// The order matters. The listener is unhooked first because Box2D reports the end of touching
// contacts while it destroys a body. Wrappers go while the library world still exists, and the
// world itself goes last.
PhysicsWorld::~PhysicsWorld() {
    destroyAllParticleGroups();
    world->SetContactListener(nullptr);
    listener.reset();
    if (currentRoom && currentRoom->physicsWorld == this) destroyRoomBodies();
    destroyAllJoints();
    // Bodies of instances elsewhere go with the library world: their
    // wrappers keep nothing of them.
    while (PhysicsBody* wrapper = firstBody) {
        // The list head advances before detach, so the loop does not depend on the wrapper's link
        // afterwards.
        firstBody = wrapper->nextInWorld;
        wrapper->detach();
    }
    // The filter is declared after world and would be destroyed before it if this were left to the
    // members' own destruction.
    world.reset();
    // The record array must come from the malloc family, not from new.
    std::free(contacts);
}

void PhysicsWorld::setGravity(float gx, float gy) {
    // A refused gravity leaves the old one in force.
    if (!physicsCheck(within(b2Vec2(gx, gy), PhysicsMaxAcceleration), "gravity within 1e10", "physics gravity")) return;
    world->SetGravity(b2Vec2(gx, gy));
    if (gx == 0 && gy == 0) return;
    // Box2D does not wake bodies when gravity changes, and a sleeping body would hang where it is
    // under the new pull.
    for (b2Body* body = world->GetBodyList(); body; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && !body->IsAwake()) body->SetAwake(true);
}

// ---------------------------------------------------------------- step

void PhysicsWorld::step(int32_t roomRate, bool pathsActive) {
    // Decided once, so that the begin and end calls stay paired even if the profiler is switched
    // during the events below.
    const bool profiled = interpreterHooks.profilerOn && interpreterHooks.profilerOn() &&
                          interpreterHooks.beginProfilerSection && interpreterHooks.endProfilerSection;
    if (profiled) interpreterHooks.beginProfilerSection(kProfileEngineStep, kProfilePhysicsStep);
    if (roomRate > 0) {
        // Path moves also run while the world is paused; a room rate of zero or less skips them
        // too.
        if (pathsActive) moveBodiesOnPaths();
        if (!paused) {
            rememberBodyPositions();
            // The number of updates due this frame, fractions included. Speed 60 in a room at 40
            // gives 1.5: one step of 1/60 s, then one of 0.5/60 s, together 1/40 s. A speed of
            // zero or less gives no step, yet the copy and the events still run.
            float remaining = float(updateSpeed) / float(roomRate);
            while (remaining > 0) {
                const float dt = remaining > 1 ? 1.0f / float(updateSpeed) : remaining / float(updateSpeed);
                world->Step(dt, iterations, iterations);
                particles->step(*world, dt);
                remaining -= 1;
            }
            world->ClearForces();
            // Instances take their new places before collision events run, so event code reads
            // positions from after the step.
            copyBodiesToInstances();
            dispatchCollisionEvents();
        }
    }
    if (profiled) interpreterHooks.endProfilerSection();
}

void PhysicsWorld::moveBodiesOnPaths() {
    Room* room = currentRoom;
    if (!room) return;
    for (Instance* instance = room->activeInstances.head; instance;) {
        // Taken before the path end event, whose code may change this instance's place in the
        // list.
        Instance* next = instance->nextInRoom;
        if (instance->pathIndex >= 0) {
            if (instance->advanceOnPath())
                (void)performEventForInstance(instance, instance, EventKind::Other, PathEndEvent);
            // Read after the event, which may have replaced or removed the body.
            auto* wrapper = instance->physicsBody;
            // A dynamic body is left to the simulation, and the copy after the step puts its
            // instance back where the body is.
            if (wrapper && wrapper->body && wrapper->world == this && wrapper->body->GetType() != b2_dynamicBody) {
                const b2Vec2 p(instance->x * scale, instance->y * scale);
                if (within(p, PhysicsMaxPosition)) {
                    wrapper->body->SetTransform(p, wrapper->body->GetAngle());
                    wrapper->body->SetAwake(true);
                }
            }
        }
        instance = next;
    }
}

// Runs once a frame before the first sub-step, so the remembered place is the one at the start of
// the frame, in metres.
void PhysicsWorld::rememberBodyPositions() {
    for (PhysicsBody* wrapper = firstBody; wrapper; wrapper = wrapper->nextInWorld) {
        if (!wrapper->body) continue;
        wrapper->rememberedX = wrapper->body->GetPosition().x;
        wrapper->rememberedY = wrapper->body->GetPosition().y;
    }
}

void PhysicsWorld::copyBodiesToInstances() {
    for (b2Body* body = world->GetBodyList(); body; body = body->GetNext()) {
        Instance* instance = instanceOf(body);
        // A body whose destroy was refused while the world was locked has no instance any more and
        // is skipped here.
        if (!instance || !instance->physicsBody) continue;
        const PhysicsBody& wrapper = *instance->physicsBody;
        const float a = body->GetAngle();
        float rx, ry;
        // The offset turns with the body. It is added here and subtracted in
        // bindFixtureToInstance, so an unmoved body returns its instance to the same spot.
        rotateOffset(wrapper.offsetX, wrapper.offsetY, a, rx, ry);
        instance->x = body->GetPosition().x / scale + rx;
        instance->y = body->GetPosition().y / scale + ry;
        // The angle is set and the instance marked moved once: each mark
        // relinks it in the collision lists.
        instance->imageAngle = float(-double(a) * RadiansToDegrees);
        instance->setBoundsDirty(true);
    }
}

// ---------------------------------------------------------------- bodies

int32_t PhysicsWorld::bindFixtureToInstance(FixtureBuilder& builder, Instance& instance, float offsetX,
                                            float offsetY) {
    // An instance that already has a body here gains one more fixture; otherwise the body and its
    // wrapper are made too. The result is the fixture's index in the wrapper, or -1 when anything
    // is refused.
    const char* objectName = instance.objectType && instance.objectType->name ? instance.objectType->name : "";
    if (!physicsCheck(!locked(), "world not locked", "physics fixture bind")) return -1;
    // Must come before the shape test, which looks at the definition it prepares.
    if (!builder.applyVertices(instance)) return -1;
    if (!builder.definition.shape) {
        // Fatal: the game ends here unless a quiet evaluation asked.
        raiseBuiltinError("A physics fixture of object %s has no shape", objectName);
        return -1;
    }
    // Without a slot both words are 0. The library's filter words hold 16 bits, while the table
    // has 32 categories, so the full words are kept in the wrapper's entry further down.
    const int32_t slot = categoryFor(instance.objectIndex);
    builder.definition.filter.categoryBits = uint16_t(slot >= 0 ? categories[slot].categoryBits : 0);
    builder.definition.filter.maskBits = uint16_t(slot >= 0 ? categories[slot].maskBits : 0);
    const uint32_t category = slot >= 0 ? categories[slot].categoryBits : 0;
    const uint32_t mask = slot >= 0 ? categories[slot].maskBits : 0;

    PhysicsBody* wrapper = instance.physicsBody;
    if (wrapper && !wrapper->body) {
        // Detached from a world that is gone: a new body is made here.
        delete wrapper;
        wrapper = instance.physicsBody = nullptr;
    }
    if (wrapper) {
        if (!physicsCheck(wrapper->world == this, "body in this world", "physics fixture bind")) return -1;
        // Tested before the fixture exists, so a refusal leaves the body as it was.
        if (!physicsCheck(massSumUsable(wrapper->body, {nullptr, 0, builder.definition.shape, builder.definition.density,
                                                        wrapper->body->IsFixedRotation()}),
                          "a usable mass with the fixture", "physics fixture bind"))
            return -1;
        b2Fixture* fixture = wrapper->body->CreateFixture(&builder.definition);
        const int32_t index = wrapper->addFixture(fixture);
        if (BodyFixture* entry = wrapper->entryOf(fixture)) {
            entry->filter = {category, mask, builder.definition.filter.groupIndex};
            // The fixture was created with the 16-bit words; this has its contacts judged again
            // now that the entry holds the full ones.
            fixture->Refilter();
        }
        return index;
    }

    b2BodyDef def;
    // Density decides first: above 0 the body is dynamic even if the builder asks for kinematic.
    // At density 0 it is kinematic on request, else static.
    def.type = builder.definition.density > 0 ? b2_dynamicBody : builder.kinematic ? b2_kinematicBody : b2_staticBody;
    const float a = float(-double(instance.imageAngle) * DegreesToRadians);
    float rx, ry;
    rotateOffset(offsetX, offsetY, a, rx, ry);
    def.angle = a;
    // With scale 0.1, angle 0, offset (-16, -16) and the instance at (100, 100), the body lands at
    // (11.6, 11.6) metres. Copying back gives 116 - 16 = 100.
    def.position.Set((instance.x - rx) * scale, (instance.y - ry) * scale);
    def.linearDamping = builder.linearDamping;
    def.angularDamping = builder.angularDamping;
    def.awake = builder.awake != 0;
    def.allowSleep = true;
    // A raw address: the instance must stay where it is in memory for as long as the body names
    // it.
    def.userData.pointer = reinterpret_cast<uintptr_t>(&instance);
    if (!physicsCheck(within(def.position, PhysicsMaxPosition) && finite(def.angle) &&
                          withinPositive(def.linearDamping, PhysicsMaxMaterial) &&
                          withinPositive(def.angularDamping, PhysicsMaxMaterial),
                      "position within 1e7 m, finite angle, 0 <= damping <= 1e6", "physics body"))
        return -1;
    if (def.type == b2_dynamicBody &&
        !physicsCheck(massSumUsable(nullptr, {nullptr, 0, builder.definition.shape, builder.definition.density}),
                      "a usable mass", "physics body"))
        return -1;
    b2Body* body = world->CreateBody(&def);
    b2Fixture* fixture = body->CreateFixture(&builder.definition);
    wrapper = new PhysicsBody(this, body, slot, offsetX, offsetY);
    instance.physicsBody = wrapper;
    const int32_t index = wrapper->addFixture(fixture);
    if (BodyFixture* entry = wrapper->entryOf(fixture)) entry->filter = {category, mask, builder.definition.filter.groupIndex};
    // Looking up the category may have changed other slots' words, so fixtures made earlier are
    // brought up to date.
    refreshFilters();
    return index;
}

void PhysicsWorld::destroyBody(PhysicsBody* wrapper) {
    if (!wrapper || !wrapper->body || wrapper->world != this) return;
    if (!physicsCheck(!locked(), "world not locked", "physics body destroy")) {
        // It cannot be freed now: at least it no longer names its instance.
        wrapper->body->GetUserData().pointer = 0;
        return;
    }
    world->DestroyBody(wrapper->body);
    // The wrapper itself survives. A null body marks it as detached, and the next bind replaces
    // it.
    wrapper->body = nullptr;
}

void PhysicsWorld::destroyRoomBodies() {
    Room* room = currentRoom;
    if (!room) return;
    for (Instance* instance = room->activeInstances.head; instance; instance = instance->nextInRoom) {
        PhysicsBody* wrapper = instance->physicsBody;
        // Wrappers of bodies in another world are left alone.
        if (!wrapper || wrapper->world != this) continue;
        delete wrapper;
        instance->physicsBody = nullptr;
    }
}

PhysicsWorld* currentPhysicsWorld() { return currentRoom ? currentRoom->physicsWorld : nullptr; }

// ---------------------------------------------------------------- object fixtures

namespace {

// Scales closer than this count as equal for a circle shape.
constexpr float CircleScaleTolerance = 1e-4f;

void physicsMessage(const char* what, const ObjectType& type) {
    std::string text = std::string(what) + " (object " + (type.name ? type.name : "") + ")";
    (void)showError(text.c_str(), false);
}

}  // namespace

// The builder is temporary and is destroyed on each path after its creation, whether or not a
// fixture was bound.
void buildPhysicsFixture(Instance& instance, PhysicsWorld* world) {
    if (!instance.objectType || !world) return;
    const ObjectType& type = *instance.objectType;
    const float imageXScale = instance.imageXScale;
    const float imageYScale = instance.imageYScale;
    const float s = world->scale;
    const PhysicsPoint* points = type.shapePoints;
    const int32_t pointCount = points ? type.shapePointCount : 0;
    FixtureBuilder* builder = createFixtureBuilder();
    float offsetX = 0;
    float offsetY = 0;
    bool usable = true;  // false once a refused size has been reported
    if (type.shapeKind == 0) {
        if (pointCount < 2) {
            // Without a centre and a radius there is no circle to build.
            physicsMessage("A circle physics shape needs two points", type);
            destroyFixtureBuilder(builder->id);
            return;
        }
        float c = imageXScale;
        // Written as a negated less-than so that a NaN scale is also reported and replaced by 1.
        if (!(std::fabs(imageXScale - imageYScale) < CircleScaleTolerance)) {
            physicsMessage("A circle physics shape cannot take different x and y scales", type);
            c = 1.0f;
        }
        // The first point is the centre and the second point's x the radius. A centre of (16, 16)
        // at scale 2 gives the offset (-32, -32).
        offsetX = -points[0].x * c;
        offsetY = -points[0].y * c;
        usable = builder->setCircle(points[1].x * s * c);
    } else if (type.shapeKind == 1 || type.shapeKind == 2) {
        builder->setPolygon();
        // One negative scale flips the outline and reverses its winding, so the points are read
        // backwards to restore it. Two negative scales make a half turn, which keeps the winding.
        const bool mirrored = imageXScale * imageYScale < 0;
        for (int32_t k = 0; k < pointCount && k < MaxPolygonPoints; ++k) {
            const PhysicsPoint& p = points[mirrored ? pointCount - 1 - k : k];
            const float x = p.x * s * imageXScale, y = p.y * s * imageYScale;
            if (!builder->addPoint(x, y)) {
                // A point past the length range was reported: no fixture is made.
                usable = within(b2Vec2(x, y), PhysicsMaxLength);
                break;
            }
        }
    }
    // A material outside its range is reported and keeps the default.
    (void)builder->setLinearDamping(type.linearDamping);
    (void)builder->setAngularDamping(type.angularDamping);
    builder->setSensor(type.sensor != 0);
    builder->setGroup(int16_t(type.collisionGroup));
    (void)builder->setDensity(type.density);
    (void)builder->setRestitution(type.restitution);
    (void)builder->setFriction(type.friction);
    builder->setAwake(type.awake != 0);
    if (type.kinematic) builder->setKinematic(true);
    if (usable) (void)world->bindFixtureToInstance(*builder, instance, offsetX, offsetY);
    destroyFixtureBuilder(builder->id);
}

void installPhysicsInstanceHooks() {
    instancePhysicsHooks.buildFixture = [](PhysicsWorld* w, Instance& i) { buildPhysicsFixture(i, w); };
    instancePhysicsHooks.createWorld = [](const char* roomName, float scale, int32_t rate, float gx,
                                          float gy) -> PhysicsWorld* {
        // Also catches NaN and infinity. The scale is a divisor when bodies are copied back, so
        // zero cannot be let in.
        if (!(std::isfinite(scale) && scale > 0)) {
            const std::string message = std::string("Room ") + (roomName ? roomName : "") +
                                        " has a physics scale that is not a positive number; it gets no physics world";
            (void)showError(message.c_str(), false);
            return nullptr;
        }
        auto* world = new PhysicsWorld(scale, rate);
        // If the room's gravity is refused, the world keeps the default from its constructor.
        world->setGravity(gx, gy);
        return world;
    };
    instancePhysicsHooks.copyWorld = [](const PhysicsWorld* other) { return new PhysicsWorld(*other); };
    instancePhysicsHooks.destroyWorld = [](PhysicsWorld* w) { delete w; };
    instancePhysicsHooks.destroyBody = [](Instance& instance) {
        delete instance.physicsBody;
        instance.physicsBody = nullptr;
    };
    frameLoopHooks.stepPhysicsWorld = [](PhysicsWorld* w, int32_t rate, bool anyPath) { w->step(rate, anyPath); };
    installPhysicsVariableHooks();
}
