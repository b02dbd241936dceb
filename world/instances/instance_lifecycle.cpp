// Instances entering a room, changing object, sleeping and leaving.
#include <cmath>
#include <string>
#include <vector>

#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/runtime_error.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/physics_hooks.h"
#include "world/room.h"

InstancePhysicsHooks instancePhysicsHooks;

namespace {

// Destroyed instances past which the removal point rebuilds the collision
// tree in one go instead of taking them out one by one.
constexpr int32_t TreeRebuildThreshold = 250;
// Scales closer than this count as equal for a circle shape.
constexpr float CircleScaleTolerance = 1e-4f;

void physicsMessage(const char* what, const ObjectType& type) {
    std::string text = std::string(what) + " (object " + (type.name ? type.name : "") + ")";
    (void)showError(text.c_str(), false);
}

// Joins the type's lists once: a member is taken out before it is added.
void joinTypeLists(Instance* instance) {
    if (!instance->objectType) return;
    instance->objectType->removeInstance(instance);
    instance->objectType->addInstance(instance);
}

void dropPhysicsBody(Instance* instance, Room* room) {
    if (!instance->physicsBody) return;
    PhysicsWorld* world = room ? room->physicsWorld : nullptr;
    if (world && instancePhysicsHooks.destroyBody) instancePhysicsHooks.destroyBody(world, instance->physicsBody);
    delete instance->physicsBody;
    instance->physicsBody = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- creation

Instance* Room::createInstance(float x, float y, int32_t objectIndex) {
    auto* instance = new Instance(x, y, nextInstanceId + 1, objectIndex, true);
    nextInstanceId = instance->id;
    instance->createPhysicsFromObject(this);
    insertInstance(instance);
    return instance;
}

Instance* Room::createInstanceAtDepth(float x, float y, float depth, int32_t objectIndex) {
    auto* instance = new Instance(x, y, nextInstanceId + 1, objectIndex, true);
    nextInstanceId = instance->id;
    instance->depth = depth;
    instance->createPhysicsFromObject(this);
    insertInstance(instance);
    return instance;
}

Instance* Room::createInstanceOnLayer(float x, float y, Layer* layer, int32_t objectIndex) {
    if (!layer) return nullptr;
    auto* instance = new Instance(x, y, nextInstanceId + 1, objectIndex, true);
    nextInstanceId = instance->id;
    instance->depth = layerDepth(layer);
    instance->createPhysicsFromObject(this);
    activeInstances.insertByDepth(instance);
    InstanceIdMap.insert(instance->id, instance);
    placeInstanceOnLayer(instance, layer);
    insertInstanceIntoCollisionTree(instance);
    return instance;
}

void Room::insertInstance(Instance* instance) {
    activeInstances.insertByDepth(instance);
    InstanceIdMap.insert(instance->id, instance);
    addInstanceToLayer(instance);
    insertInstanceIntoCollisionTree(instance);
}

// ---------------------------------------------------------------- layers

// The layer code replaces these; a room has no layers yet.
void Room::addInstanceToLayer(Instance*) {}
void Room::placeInstanceOnLayer(Instance*, Layer*) {}
void Room::removeInstanceFromLayer(Instance*) {}
float Room::layerDepth(const Layer*) const { return 0; }

// ---------------------------------------------------------------- removal

void Room::freeInstance(Instance* instance) {
    removeInstanceFromLayer(instance);
    // Its own node: another instance may share the id.
    InstanceIdMap.detach(instance->id, instance);
    if (instance->deactivated) {
        inactiveInstances.remove(instance);
    } else {
        activeInstances.remove(instance);
    }
    delete instance;
}

void Room::removeDestroyedInstances() {
    const bool rebuild = collisionTreeOption() && destroyedInstanceCount > TreeRebuildThreshold;
    if (rebuild) deleteCollisionTree();
    for (Instance* instance = activeInstances.head; instance;) {
        Instance* next = instance->nextInRoom;
        if (instance->destroyed) {
            PendingDepthChanges.remove(instance);
            freeInstance(instance);
        }
        instance = next;
    }
    if (rebuild) rebuildCollisionTree();
    destroyedInstanceCount = 0;
}

void Room::applyActivationChanges() {
    for (Instance* instance = inactiveInstances.head; instance;) {
        Instance* next = instance->nextInRoom;
        if (!instance->deactivated) {
            inactiveInstances.remove(instance);
            activeInstances.insertByDepth(instance);
            joinTypeLists(instance);
        }
        instance = next;
    }
    for (Instance* instance = activeInstances.head; instance;) {
        Instance* next = instance->nextInRoom;
        if (instance->deactivated) {
            activeInstances.remove(instance);
            inactiveInstances.append(instance);
            if (instance->objectType) instance->objectType->removeInstance(instance);
        }
        instance = next;
    }
    PendingActivationChanges.clear();
}

void destroyInstance(Instance* instance) {
    if (!instance || instance->destroying) return;
    instance->destroying = 1;
    (void)performEventForInstance(instance, instance, EventKind::Destroy, 0);
    instance->destroyed = 1;
    ++destroyedInstanceCount;
}

void destroyAllInstances() {
    // Each instance once, even one entered under two ids; deleting one takes it
    // out of its room list, so no room deletes it again.
    std::vector<Instance*> doomed;
    InstanceIdMap.forEach([&doomed](int32_t, Instance* instance) { doomed.push_back(instance); });
    InstanceIdMap.clear(IntKeyDisposal::Leave);
    for (size_t i = 0; i < doomed.size(); ++i) {
        Instance* instance = doomed[i];
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = doomed[j] == instance;
        if (!seen) delete instance;
    }
}

// ---------------------------------------------------------------- object change

void Instance::changeObject(int32_t index) {
    const int32_t before = PendingObjectChanges.count;
    PendingObjectChanges.add(this);
    const bool alreadyPending = PendingObjectChanges.count == before;
    objectIndex = index;
    if (!alreadyPending) previousObjectType = objectType;
    ObjectType* type = findObjectByIndex(index);
    if (!type) return;
    objectType = type;
    maskIndex = type->maskIndex;
    depth = float(type->depth);
    solid = type->solid();
    visible = type->visible();
    persistent = type->persistent();
    setSprite(type->spriteIndex);
    addPendingDepthChange(this);
    dropPhysicsBody(this, currentRoom);
    if (type->usesPhysics) createPhysicsFromObject(currentRoom);
    boundsDirty = 1;
    markMoved();
}

void Instance::applyObjectChange() {
    if (previousObjectType) {
        previousObjectType->removeInstance(this);
        previousObjectType = nullptr;
    }
    joinTypeLists(this);
    if (!deactivated && currentRoom && roomList == &currentRoom->activeInstances) {
        currentRoom->activeInstances.remove(this);
        currentRoom->activeInstances.insertByDepth(this);
    }
}

// ---------------------------------------------------------------- physics

void Instance::createPhysicsFromObject(Room* room) {
    if (!objectType || !objectType->usesPhysics || !getSprite(spriteIndex) || !room || !room->physicsWorld) return;
    buildPhysicsFixture(*this, room->physicsWorld);
}

void buildPhysicsFixture(Instance& instance, PhysicsWorld* world) {
    const InstancePhysicsHooks& h = instancePhysicsHooks;
    if (!instance.objectType || !world) return;
    if (!h.createFixtureBuilder || !h.bindFixtureToInstance || !h.destroyFixtureBuilder) return;
    const ObjectType& type = *instance.objectType;
    const float imageXScale = instance.imageXScale;
    const float imageYScale = instance.imageYScale;
    const float s = h.worldScale ? h.worldScale(world) : 1.0f;
    FixtureBuilder* builder = h.createFixtureBuilder();
    if (!builder) return;
    float offsetX = 0;
    float offsetY = 0;
    const PhysicsPoint* points = type.shapePoints;
    const int32_t pointCount = points ? type.shapePointCount : 0;
    if (type.shapeKind == 0) {
        if (pointCount < 2) {
            // Without a centre and a radius there is no circle to build.
            physicsMessage("A circle physics shape needs two points", type);
            h.destroyFixtureBuilder(builder);
            return;
        }
        float c = imageXScale;
        if (!(std::fabs(imageXScale - imageYScale) < CircleScaleTolerance)) {
            physicsMessage("A circle physics shape cannot take different x and y scales", type);
            c = 1.0f;
        }
        offsetX = -points[0].x * c;
        offsetY = -points[0].y * c;
        if (h.setCircle) h.setCircle(builder, points[1].x * s * c);
    } else if (type.shapeKind == 1 || type.shapeKind == 2) {
        if (h.setPolygon) h.setPolygon(builder);
        const bool mirrored = imageXScale * imageYScale < 0;
        for (int32_t k = 0; k < pointCount && h.addPoint; ++k) {
            const PhysicsPoint& p = points[mirrored ? pointCount - 1 - k : k];
            if (!h.addPoint(builder, p.x * s * imageXScale, p.y * s * imageYScale)) break;
        }
    }
    if (h.setDamping) h.setDamping(builder, type.linearDamping, type.angularDamping);
    if (h.setFixtureSettings) {
        h.setFixtureSettings(builder, type.sensor != 0, int16_t(type.collisionGroup), type.density, type.restitution,
                             type.friction);
    }
    if (h.setAwake) h.setAwake(builder, type.awake != 0);
    if (type.kinematic && h.setKinematic) h.setKinematic(builder);
    h.bindFixtureToInstance(world, builder, &instance, offsetX, offsetY);
    h.destroyFixtureBuilder(builder);
}

void Instance::rebindPhysics(Room* room) {
    if (!objectType) return;
    dropPhysicsBody(this, room);
    if (objectType->usesPhysics) createPhysicsFromObject(room);
}
