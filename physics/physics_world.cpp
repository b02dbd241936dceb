#include "physics/physics_world.h"

#include "physics/fixture_defaults.h"
#include "world/instances/physics_hooks.h"

InstanceBody::~InstanceBody() {
    if (world) world->destroyBody(this);
}

PhysicsWorld* PhysicsWorld::initFromWorld(const PhysicsWorld& other) {
    auto* world = new PhysicsWorld(other.pixelsToMetres, other.frameRate);
    world->setGravity(other.gravityX, other.gravityY);
    return world;
}

void PhysicsWorld::destroyBody(PhysicsBody* body) {
    auto* own = dynamic_cast<InstanceBody*>(body);
    if (!own || own->world != this) return;
    own->world = nullptr;
    own->fixtures.clear();
    --bodyCount;
}

void PhysicsWorld::bindFixtureToInstance(const FixtureBuilder& builder, Instance& instance, float offsetX,
                                         float offsetY) {
    auto* body = dynamic_cast<InstanceBody*>(instance.physicsBody);
    if (!body) {
        delete instance.physicsBody;
        body = new InstanceBody();
        instance.physicsBody = body;
    }
    if (!body->world) {
        body->world = this;
        ++bodyCount;
    }
    body->kinematic = builder.kinematic;
    body->awake = builder.awake;
    body->linearDamping = builder.linearDamping;
    body->angularDamping = builder.angularDamping;
    body->fixtures.push_back(BoundFixture{builder, offsetX, offsetY});
}

namespace {
void fillInstanceHooks() {
    InstancePhysicsHooks& h = instancePhysicsHooks;
    h.worldScale = [](PhysicsWorld* w) { return w->pixelsToMetres; };
    h.createFixtureBuilder = [] { return createFixtureBuilder(); };
    h.destroyFixtureBuilder = [](FixtureBuilder* b) { destroyFixtureBuilder(b->id); };
    h.setCircle = [](FixtureBuilder* b, float r) { b->setCircle(r); };
    h.setPolygon = [](FixtureBuilder* b) { b->setPolygon(); };
    h.addPoint = [](FixtureBuilder* b, float x, float y) { return b->addPoint(x, y); };
    h.setDamping = [](FixtureBuilder* b, float linear, float angular) {
        b->linearDamping = linear;
        b->angularDamping = angular;
    };
    h.setFixtureSettings = [](FixtureBuilder* b, bool sensor, int16_t group, float density, float restitution,
                              float friction) {
        b->sensor = sensor;
        b->collisionGroup = group;
        b->density = density;
        b->restitution = restitution;
        b->friction = friction;
    };
    h.setAwake = [](FixtureBuilder* b, bool awake) { b->awake = awake; };
    h.setKinematic = [](FixtureBuilder* b) { b->kinematic = true; };
    h.bindFixtureToInstance = [](PhysicsWorld* w, FixtureBuilder* b, Instance* i, float ox, float oy) {
        w->bindFixtureToInstance(*b, *i, ox, oy);
    };
    h.destroyBody = [](PhysicsWorld* w, PhysicsBody* body) { w->destroyBody(body); };
}
}  // namespace

void installPhysicsInstanceHooks() { fillInstanceHooks(); }
