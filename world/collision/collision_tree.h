#pragma once
// The collision tree's upkeep as instances see it: with the collision-tree
// game option on, an instance whose box changed goes to the front of the
// moved list, and its tree entry is refreshed before the next query.
#include "world/instances/instance.h"

// The game option under which collisions are found through the tree.
bool collisionTreeOption();

// Instances whose tree entry is stale, the latest mark first.
extern InstanceLinkList movedInstances;

// Takes the instance's entry out of the tree and off the moved list.
void removeInstanceFromCollisionTree(Instance* instance);
