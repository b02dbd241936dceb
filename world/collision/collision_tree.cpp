#include "world/collision/collision_tree.h"

#include "data/game_options.h"
#include "world/room.h"

InstanceLinkList movedInstances;
CollisionTree* collisionTree = nullptr;

bool collisionTreeOption() { return gameOptions.has(kOptionCollisionTree); }

void Instance::markMoved() {
    if (collisionTreeOption()) movedInstances.pushFront(movedLink);
}

void insertInstanceIntoCollisionTree(Instance* instance) {
    if (!collisionTreeOption() || instance->treeLinks.count) return;
    if (!collisionTree) collisionTree = new CollisionTree();
    instance->treeLinks.count = 1;
    ++collisionTree->entryCount;
    movedInstances.unlink(instance->movedLink);
}

void updateInstanceInCollisionTree(Instance* instance, const CollisionBox&) {
    if (!collisionTree || !instance->treeLinks.count) {
        insertInstanceIntoCollisionTree(instance);
        return;
    }
    movedInstances.unlink(instance->movedLink);
}

void removeInstanceFromCollisionTree(Instance* instance) {
    if (collisionTree && instance->treeLinks.count) {
        --collisionTree->entryCount;
        ++collisionTree->removals;
    }
    instance->treeLinks.count = 0;
    // The link is dropped even when the option changed since, so no list keeps
    // a pointer to a freed instance.
    movedInstances.unlink(instance->movedLink);
}

namespace {
void forgetEntries(InstanceList& list) {
    for (Instance* i = list.head; i; i = i->nextInRoom) i->treeLinks.count = 0;
}
}  // namespace

void deleteCollisionTree() {
    if (currentRoom) {
        forgetEntries(currentRoom->activeInstances);
        forgetEntries(currentRoom->inactiveInstances);
    }
    delete collisionTree;
    collisionTree = nullptr;
}

void rebuildCollisionTree() {
    deleteCollisionTree();
    if (!collisionTreeOption()) return;
    collisionTree = new CollisionTree();
    if (!currentRoom) return;
    for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) insertInstanceIntoCollisionTree(i);
}
