#pragma once
// The collision phase of the game step: finds the overlapping pairs whose
// object types have a collision event for each other, runs both instances'
// events and applies the solid rule. With the collision-tree option off every
// pair of types with events is walked; with it on, only the instances that
// moved or changed since the previous phase are looked up in the tree, and
// each one's pairs are handled in the order the others were made; when no pair
// of types has a collision event, the tree phase does nothing at all.
#include <cstdint>

struct Instance;

struct CollisionPairEntry {
    Instance* mover;
    Instance* other;
};

// The pairs collected by one tree phase; emptied at each start, keeping its storage.
struct CollisionPairList {
    CollisionPairEntry* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    // False, the list as it was, when the memory ceiling refuses the growth:
    // the pair is then not handled this phase.
    bool append(Instance* mover, Instance* other);
    void release();
};
extern CollisionPairList collisionPairList;
// Advanced by every phase that uses the tree; Instance::collisionStamp takes it
// when the instance is looked up as a candidate.
extern int32_t collisionPhaseNumber;

void dispatchCollisionEvents();
// Tests one collected pair and handles it when the two still overlap.
void handleCollisionPair(const CollisionPairEntry& pair);
