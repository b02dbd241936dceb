// Instances entering a room, changing object, sleeping and leaving.
#include <unordered_set>
#include <vector>

#include "base/debug_output.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/physics_hooks.h"
#include "world/rooms/room.h"

InstancePhysicsHooks instancePhysicsHooks;

namespace {

// Destroyed instances past which the removal point rebuilds the collision
// tree in one go instead of taking them out one by one.
constexpr int32_t TreeRebuildThreshold = 250;
// Joins the type's lists once: a member is taken out before it is added.
void joinTypeLists(Instance* instance) {
    if (!instance->objectType) return;
    instance->objectType->removeInstance(instance);
    instance->objectType->addInstance(instance);
}

// The body is destroyed in the world that owns it.
void dropPhysicsBody(Instance* instance) {
    if (instance->physicsBody && instancePhysicsHooks.destroyBody) instancePhysicsHooks.destroyBody(*instance);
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
    addInstanceToCollisionTree(instance);
    return instance;
}

void Room::insertInstance(Instance* instance) {
    activeInstances.insertByDepth(instance);
    InstanceIdMap.insert(instance->id, instance);
    addInstanceToLayer(instance);
    addInstanceToCollisionTree(instance);
}

// ---------------------------------------------------------------- removal

void Room::freeInstance(Instance* instance) {
    removeInstanceFromLayer(instance);
    // The destructor detaches the instance's own id node (another instance may
    // share the id), leaves its room list and the pending lists.
    delete instance;
}

void Room::removeDestroyedInstances() {
    const bool rebuild = collisionTreeOption() && destroyedInstanceCount > TreeRebuildThreshold;
    if (rebuild) deleteCollisionTree();
    for (Instance* instance = activeInstances.head; instance;) {
        Instance* next = instance->nextInRoom;
        if (instance->destroyed) freeInstance(instance);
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

void destroyAllInstances() {
    // Each instance once, even one entered under two ids; deleting one takes it
    // out of its room list, so no room deletes it again.
    std::vector<Instance*> doomed;
    std::unordered_set<Instance*> seen;
    InstanceIdMap.forEach([&](int32_t, Instance* instance) {
        if (seen.insert(instance).second) doomed.push_back(instance);
    });
    InstanceIdMap.clear(IntKeyDisposal::Leave);
    for (Instance* instance : doomed) delete instance;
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
    dropPhysicsBody(this);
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
    if (!objectType || !objectType->usesPhysics || !room || !room->physicsWorld) return;
    if (!getSprite(spriteIndex)) {
        // The fixture is shaped from the sprite: without one there is no body, which the author should know.
        if (!objectType->warnedNoSpriteBody) {
            objectType->warnedNoSpriteBody = 1;
            debugErrorStream.print("object %s uses physics but has no sprite: its instances get no physics body\n",
                                   objectType->name ? objectType->name : "<unnamed>");
        }
        return;
    }
    if (instancePhysicsHooks.buildFixture) instancePhysicsHooks.buildFixture(room->physicsWorld, *this);
}

void Instance::rebindPhysics(Room* room) {
    if (!objectType) return;
    dropPhysicsBody(this);
    if (objectType->usesPhysics) createPhysicsFromObject(room);
}
