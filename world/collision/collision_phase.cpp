#include "world/collision/collision_phase.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

bool CollisionPairList::append(Instance* mover, Instance* other) {
    if (count == capacity) {
        const int32_t grown = std::max(capacity, 32) * 2;
        if (!growTracked(items, size_t(grown))) return false;
        capacity = grown;
    }
    items[count++] = CollisionPairEntry{mover, other};
    return true;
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

// The object types each type has a collision event with, either way, taken
// from the pair list once per build of it (events change only with parents,
// which build it anew): the tree phase asks for every pair of instances it
// meets, and a search of each type's handlers costs far more than this.
class TypePartners {
public:
    // Built anew when the pair list was.
    void follow() {
        if (built_ && generation_ == collisionPairGeneration()) return;
        built_ = true;
        generation_ = collisionPairGeneration();
        const CollisionPair* pairs = collisionPairs();
        const int32_t count = pairs ? collisionPairCount() : 0;
        int32_t types = 0;
        for (int32_t p = 0; p < count; ++p)
            types = std::max({types, pairs[p].objectIndex + 1, pairs[p].otherIndex + 1});
        starts_.assign(size_t(types) + 1, 0);
        auto eachSide = [&](auto f) {
            for (int32_t p = 0; p < count; ++p) {
                if (!pairs[p].flag || pairs[p].objectIndex < 0 || pairs[p].otherIndex < 0) continue;
                f(pairs[p].objectIndex, pairs[p].otherIndex);
                if (pairs[p].objectIndex != pairs[p].otherIndex) f(pairs[p].otherIndex, pairs[p].objectIndex);
            }
        };
        eachSide([&](int32_t a, int32_t) { ++starts_[size_t(a) + 1]; });
        for (size_t t = 1; t < starts_.size(); ++t) starts_[t] += starts_[t - 1];
        partners_.assign(size_t(starts_.back()), 0);
        std::vector<int32_t> fill(starts_.begin(), starts_.end() - 1);
        eachSide([&](int32_t a, int32_t b) { partners_[size_t(fill[size_t(a)]++)] = b; });
        for (size_t t = 0; t + 1 < starts_.size(); ++t)
            std::sort(partners_.begin() + starts_[t], partners_.begin() + starts_[t + 1]);
    }
    bool any() const { return !partners_.empty(); }
    bool hasAny(int32_t type) const {
        return type >= 0 && size_t(type) + 1 < starts_.size() && starts_[size_t(type)] < starts_[size_t(type) + 1];
    }
    bool between(int32_t a, int32_t b) const {
        if (!hasAny(a)) return false;
        return std::binary_search(partners_.begin() + starts_[size_t(a)], partners_.begin() + starts_[size_t(a) + 1], b);
    }

private:
    bool built_ = false;
    uint32_t generation_ = 0;
    std::vector<int32_t> starts_;    // by object index: where its partners begin; one more at the end
    std::vector<int32_t> partners_;  // each type's partners, ascending
};
TypePartners typePartners;

// Whether the instances' types have a collision event for each other, either way.
bool eitherHasEvent(const Instance* a, const Instance* b) {
    if (a->objectType && b->objectType) return typePartners.between(a->objectIndex, b->objectIndex);
    return hasCollisionEventWith(a, b) || hasCollisionEventWith(b, a);
}

// The search callback of the tree phase (context: the mover); always continues.
// It reads the pair table the phase has just brought up to date.
bool collectCollisionPair(Instance* hit, void* context) {
    auto* mover = static_cast<Instance*>(context);
    if (hit == mover) return true;
    // A hit looked up earlier in this phase has already collected the pair with this mover.
    if (hit->collisionStamp == collisionPhaseNumber) return true;
    if (!eitherHasEvent(mover, hit)) return true;
    collisionPairList.append(mover, hit);
    return true;
}

// An instance of a type without any collision event either way meets no pair.
bool meetsNoPair(const Instance* i) { return i->objectType && !typePartners.hasAny(i->objectIndex); }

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

// An animated precise mask, or a skeleton's pose, can change while the instance stands still.
bool changesStandingStill(const Instance* i) {
    if (posedEntryList.contains(i->posedLink)) return true;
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

// Each live candidate in turn looks up its box; a hit looked up before it
// has collected the pair itself.
void collectBySearches() {
    const InstanceLink* end = &collisionCandidateList.head;
    for (InstanceLink* link = collisionCandidateList.head.next; link != end; link = link->next) {
        Instance* i = link->instance;
        if (!isLive(i)) continue;
        i->collisionStamp = collisionPhaseNumber;
        if (meetsNoPair(i)) continue;
        const int32_t first = collisionPairList.count;
        collisionTree->searchRectWith(instanceRect(*i), [i](Instance* hit) { return collectCollisionPair(hit, i); });
        orderByOther(first);
    }
}

// Per candidate position: its entry holds its current box, so the join finds its pairs.
std::vector<uint8_t> joinedCandidates;

// Candidates by their place in the list; every other instance after them all.
int32_t positionOf(const Instance* i) {
    return i->collisionStamp == collisionPhaseNumber ? i->candidatePosition : INT32_MAX;
}

// The same pairs as collectBySearches, in the same order: each pair goes to
// the one of the two that comes first among the candidates.
void collectByJoin() {
    int32_t count = 0;
    const InstanceLink* end = &collisionCandidateList.head;
    for (InstanceLink* link = collisionCandidateList.head.next; link != end; link = link->next) {
        Instance* i = link->instance;
        if (!isLive(i)) continue;
        i->collisionStamp = collisionPhaseNumber;
        i->candidatePosition = count++;
    }
    joinedCandidates.assign(size_t(count), 0);
    collisionTree->forEachEntryBranch([](const CollisionTreeBranch& b) {
        const int32_t position = positionOf(b.instance);
        if (position != INT32_MAX && sameRect(b.rect, instanceRect(*b.instance))) joinedCandidates[size_t(position)] = 1;
    });
    collisionTree->forEachOverlappingPair([](Instance* a, Instance* b) {
        const int32_t pa = positionOf(a), pb = positionOf(b);
        if (a == b || (pa == INT32_MAX && pb == INT32_MAX)) return;
        Instance* mover = pa < pb ? a : b;
        if (!joinedCandidates[size_t(std::min(pa, pb))] || !eitherHasEvent(a, b)) return;
        collisionPairList.append(mover, mover == a ? b : a);
    });
    // A candidate without an entry, or whose entry holds another box, searches on its own.
    for (InstanceLink* link = collisionCandidateList.head.next; link != end; link = link->next) {
        Instance* i = link->instance;
        if (!isLive(i) || joinedCandidates[size_t(i->candidatePosition)]) continue;
        collisionTree->searchRectWith(instanceRect(*i), [i](Instance* hit) {
            if (hit != i && positionOf(hit) > i->candidatePosition && eitherHasEvent(i, hit))
                collisionPairList.append(i, hit);
            return true;
        });
    }
    std::sort(collisionPairList.items, collisionPairList.items + collisionPairList.count,
              [](const CollisionPairEntry& x, const CollisionPairEntry& y) {
                  const int32_t px = x.mover->candidatePosition, py = y.mover->candidatePosition;
                  return px < py || (px == py && x.other->id < y.other->id);
              });
}

// With a large share of the entries among the candidates, the pairs come from
// one join of the tree with itself: each overlapping pair is met once, not by
// a search from each side.
bool worthJoining() { return aLargeShareOfTheTree(collisionCandidateList.count, collisionTree->entryCount); }

void collectThroughTree() {
    collisionPairList.count = 0;
    InstanceLinkList keep;  // stays a candidate for the next phase
    if (collisionTree) {
        refreshStaleBoxes();
        if (worthJoining()) {
            collectByJoin();
        } else {
            collectBySearches();
        }
        while (Instance* i = collisionCandidateList.first()) {
            collisionCandidateList.unlink(i->candidateLink);
            if (isLive(i) && changesStandingStill(i)) keep.pushFront(i->candidateLink);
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
        typePartners.follow();
        // No pair of types has a collision event: nothing can happen, and the
        // candidates wait (at no cost) for a phase that has something to find.
        if (typePartners.any()) collectThroughTree();
    } else {
        walkTypePairs();
    }
    if (profiled) interpreterHooks.endProfilerSection();
}
