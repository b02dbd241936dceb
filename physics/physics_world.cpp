#include "physics/physics_world.h"

#include <cmath>
#include <string>

#include "data/object_type.h"
#include "vm/runtime_error.h"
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

// Scales closer than this count as equal for a circle shape.
constexpr float CircleScaleTolerance = 1e-4f;

void physicsMessage(const char* what, const ObjectType& type) {
    std::string text = std::string(what) + " (object " + (type.name ? type.name : "") + ")";
    (void)showError(text.c_str(), false);
}

}  // namespace

void buildPhysicsFixture(Instance& instance, PhysicsWorld* world) {
    if (!instance.objectType || !world) return;
    const ObjectType& type = *instance.objectType;
    const float imageXScale = instance.imageXScale;
    const float imageYScale = instance.imageYScale;
    const float s = world->pixelsToMetres;
    const PhysicsPoint* points = type.shapePoints;
    const int32_t pointCount = points ? type.shapePointCount : 0;
    FixtureBuilder* builder = createFixtureBuilder();
    float offsetX = 0;
    float offsetY = 0;
    if (type.shapeKind == 0) {
        if (pointCount < 2) {
            // Without a centre and a radius there is no circle to build.
            physicsMessage("A circle physics shape needs two points", type);
            destroyFixtureBuilder(builder->id);
            return;
        }
        float c = imageXScale;
        if (!(std::fabs(imageXScale - imageYScale) < CircleScaleTolerance)) {
            physicsMessage("A circle physics shape cannot take different x and y scales", type);
            c = 1.0f;
        }
        offsetX = -points[0].x * c;
        offsetY = -points[0].y * c;
        builder->setCircle(points[1].x * s * c);
    } else if (type.shapeKind == 1 || type.shapeKind == 2) {
        builder->setPolygon();
        const bool mirrored = imageXScale * imageYScale < 0;
        for (int32_t k = 0; k < pointCount; ++k) {
            const PhysicsPoint& p = points[mirrored ? pointCount - 1 - k : k];
            if (!builder->addPoint(p.x * s * imageXScale, p.y * s * imageYScale)) break;
        }
    }
    builder->linearDamping = type.linearDamping;
    builder->angularDamping = type.angularDamping;
    builder->sensor = type.sensor != 0;
    builder->collisionGroup = int16_t(type.collisionGroup);
    builder->density = type.density;
    builder->restitution = type.restitution;
    builder->friction = type.friction;
    builder->awake = type.awake != 0;
    if (type.kinematic) builder->kinematic = true;
    world->bindFixtureToInstance(*builder, instance, offsetX, offsetY);
    destroyFixtureBuilder(builder->id);
}

void installPhysicsInstanceHooks() {
    instancePhysicsHooks.buildFixture = [](PhysicsWorld* w, Instance& i) { buildPhysicsFixture(i, w); };
    instancePhysicsHooks.createWorld = [](float scale, int32_t rate, float gx, float gy) {
        auto* world = new PhysicsWorld(scale, rate);
        world->setGravity(gx, gy);
        return world;
    };
    instancePhysicsHooks.copyWorld = [](const PhysicsWorld* other) { return PhysicsWorld::initFromWorld(*other); };
    instancePhysicsHooks.destroyWorld = [](PhysicsWorld* w) { delete w; };
}
