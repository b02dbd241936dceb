#include "world/collision/collision_phase.h"

#include <algorithm>
#include <cstdint>

#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_motion.h"
#include "world/loop/event_passes.h"

CollisionPairList collisionPairList;
int32_t collisionPhaseNumber = 0;

void CollisionPairList::append(Instance* mover, Instance* other) {
    if (count == capacity) {
        const int32_t grown = std::max(capacity, 32) * 2;
        items = static_cast<CollisionPairEntry*>(reallocateTracked(items, sizeof(CollisionPairEntry) * size_t(grown)));
        capacity = grown;
    }
    items[count++] = CollisionPairEntry{mover, other};
}

void CollisionPairList::release() {
    freeTracked(items);
    items = nullptr;
    count = capacity = 0;
}

namespace {

// The profiler's category and id of the phase's section.

bool isLive(const Instance* i) { return !i->destroyed && !i->deactivated; }

// Back where it was at the start of the step, on its path too.
void putBack(Instance* i) {
    i->setPosition(i->previousX, i->previousY);
    i->setPathPosition(i->pathPreviousPosition);
}

// The events of both, with the solid rule around them.
void applyPairRule(Instance* a, Instance* b) {
    if (a->solid || b->solid) {
        putBack(a);
        putBack(b);
    }
    (void)performEventForInstance(a, b, EventKind::Collision, b->objectIndex);
    (void)performEventForInstance(b, a, EventKind::Collision, a->objectIndex);
    // The events may have changed either's solidity.
    if (!(a->solid || b->solid)) return;
    for (Instance* i : {a, b}) (void)i->advanceOnPath();
    for (Instance* i : {a, b}) i->setPosition(i->x + i->hspeed, i->y + i->vspeed);
    if (a->collidesWith(b, true)) {
        putBack(a);
        putBack(b);
    }
}

bool hasCollisionEventWith(const Instance* self, const Instance* other) {
    return self->objectType && self->objectType->findEvent(EventKind::Collision, other->objectIndex);
}

void walkTypePairs() {
    const CollisionPair* pairs = collisionPairs();
    for (int32_t p = 0; p < collisionPairCount(); ++p) {
        const CollisionPair& record = pairs[p];
        if (!record.flag || !record.object || !record.other) continue;
        if (!record.object->ownInstances.count) continue;
        // Instances made after the stamp (by the events) take part in no test.
        const uint64_t stamp = beginEventPass();
        for (ObjectInstanceNode* na = record.object->ownInstances.head; na && na->instance; na = na->next) {
            Instance* a = na->instance;
            if (!isLive(a) || a->passStamp > stamp) continue;
            for (ObjectInstanceNode* nb = record.other->ownInstances.head; nb && nb->instance; nb = nb->next) {
                Instance* b = nb->instance;
                if (!isLive(b) || b->passStamp > stamp) continue;
                if (a->collidesWith(b, true)) applyPairRule(a, b);
            }
        }
    }
}

// An animated precise mask can change while the instance stands still.
bool animatesPreciseMask(const Instance* i) {
    if (!i->preciseCollision) return false;
    const Sprite* sprite = maskSpriteOf(*i);
    return sprite && sprite->frameCount > 1;
}

// One mover's pairs, from the first, in the order the others were made
// (their ids), whatever the tree's shape: a search meets them in node order.
// A mover meets a handful, so an insertion sort.
void orderByOther(int32_t first) {
    CollisionPairEntry* items = collisionPairList.items;
    for (int32_t k = first + 1; k < collisionPairList.count; ++k) {
        const CollisionPairEntry pair = items[k];
        int32_t j = k;
        for (; j > first && items[j - 1].other->id > pair.other->id; --j) items[j] = items[j - 1];
        items[j] = pair;
    }
}

void collectThroughTree() {
    collisionPairList.count = 0;
    InstanceLinkList keep;  // stays a candidate for the next phase
    if (collisionTree) {
        refreshStaleBoxes();
        while (Instance* i = collisionCandidateList.first()) {
            if (!isLive(i)) {
                collisionCandidateList.unlink(i->candidateLink);
                continue;
            }
            const int32_t first = collisionPairList.count;
            collisionTree->searchRectWith(instanceRect(*i), [i](Instance* hit) { return collectCollisionPair(hit, i); });
            orderByOther(first);
            collisionCandidateList.unlink(i->candidateLink);
            if (animatesPreciseMask(i)) keep.pushFront(i->candidateLink);
            i->collisionStamp = collisionPhaseNumber;
        }
    }
    // It only grows; past the largest it starts again at 0, never at -1 (a new instance's stamp).
    collisionPhaseNumber = collisionPhaseNumber == INT32_MAX ? 0 : collisionPhaseNumber + 1;
    while (Instance* i = collisionCandidateList.first()) collisionCandidateList.unlink(i->candidateLink);
    while (Instance* i = keep.first()) {
        keep.unlink(i->candidateLink);
        collisionCandidateList.pushFront(i->candidateLink);
    }
    // Pairs are handled once the tree is no longer searched: their events may change it.
    for (int32_t k = 0; k < collisionPairList.count; ++k) handleCollisionPair(collisionPairList.items[k]);
}

}  // namespace

bool collectCollisionPair(Instance* hit, void* context) {
    auto* mover = static_cast<Instance*>(context);
    if (hit == mover) return true;
    // A hit looked up earlier in this phase has already collected the pair with
    // this mover. Checked before the event lookups, which cost far more.
    if (hit->collisionStamp == collisionPhaseNumber) return true;
    if (!hasCollisionEventWith(mover, hit) && !hasCollisionEventWith(hit, mover)) return true;
    collisionPairList.append(mover, hit);
    return true;
}

void handleCollisionPair(const CollisionPairEntry& pair) {
    Instance* a = pair.mover;
    Instance* b = pair.other;
    if (!a->collidesWith(b, true)) return;
    // Checked again next phase, so the events go on while the two stay overlapped.
    markCollisionCandidate(b);
    applyPairRule(a, b);
}

void dispatchCollisionEvents() {
    const bool profiled = interpreterHooks.profilerOn && interpreterHooks.profilerOn() &&
                          interpreterHooks.beginProfilerSection && interpreterHooks.endProfilerSection;
    if (profiled) interpreterHooks.beginProfilerSection(kProfileEngineStep, kProfileCollisionEvents);
    if (collisionTreeOption()) {
        collectThroughTree();
    } else {
        walkTypePairs();
    }
    if (profiled) interpreterHooks.endProfilerSection();
}
