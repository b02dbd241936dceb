#pragma once
// The collision tree's upkeep as instances see it: with the collision-tree
// game option on, an instance whose box changed goes to the front of the
// moved list, and its tree entry is refreshed before the next query.
#include "world/instances/instance.h"

// The game option under which collisions are found through the tree.
bool collisionTreeOption();

// Instances whose tree entry is stale, the latest mark first.
extern InstanceLinkList movedInstances;

// An instance's box as it was entered into the tree.
struct CollisionBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The tree of the current room's instance boxes. For now it holds a count of
// its entries (each instance records its own through Instance::treeLinks) and
// of the removals made from it; the spatial search comes with the collision
// queries.
struct CollisionTree {
    int32_t entryCount = 0;
    int32_t removals = 0;
};
// Made on first insertion, dropped before a mass removal and rebuilt after it.
extern CollisionTree* collisionTree;

// With the option on: makes the tree when there is none and enters the
// instance's box (once).
void insertInstanceIntoCollisionTree(Instance* instance);
// Replaces the instance's old box by its current one.
void updateInstanceInCollisionTree(Instance* instance, const CollisionBox& oldBox);
// Takes the instance's entry out of the tree and off the moved list.
void removeInstanceFromCollisionTree(Instance* instance);
// Deletes the tree; the instances forget their entries.
void deleteCollisionTree();
// A fresh tree holding every instance of the current room.
void rebuildCollisionTree();
