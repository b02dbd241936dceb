#include "world/collision/collision_tree.h"

#include "data/game_options.h"

InstanceLinkList movedInstances;

bool collisionTreeOption() { return gameOptions.has(kOptionCollisionTree); }

void Instance::markMoved() {
    if (collisionTreeOption()) movedInstances.pushFront(movedLink);
}

void removeInstanceFromCollisionTree(Instance* instance) {
    // No tree is built yet, so the moved list is all there is to leave. The
    // link is dropped even when the option changed since, so no list keeps a
    // pointer to a freed instance.
    movedInstances.unlink(instance->movedLink);
}
