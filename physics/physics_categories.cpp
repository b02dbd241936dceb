// The collision-category table: each object that takes part in collision
// pairs claims one of 32 slots, and the masks of partner slots name each other.
#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include <cstdio>
#include <cstring>

#include "data/object_type.h"
#include "physics/physics_body.h"
#include "physics/physics_world.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"

namespace {

// The partners of an object in the collision-pair table, the object itself
// for a pair with itself; members of -1 are ignored.
template <typename Visit> int32_t forEachPartner(int32_t objectIndex, Visit visit) {
    const CollisionPair* pairs = collisionPairs();
    const int32_t n = pairs ? collisionPairCount() : 0;
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        const CollisionPair& p = pairs[k];
        int32_t partner = -1;
        if (p.objectIndex == objectIndex) partner = p.otherIndex;
        else if (p.otherIndex == objectIndex) partner = p.objectIndex;
        else continue;
        // Skipping before the count keeps the result equal to the number of visits made.
        if (partner == -1 || p.objectIndex == -1 || p.otherIndex == -1) continue;
        ++count;
        visit(partner);
    }
    return count;
}

int32_t partnerCount(int32_t objectIndex) {
    return forEachPartner(objectIndex, [](int32_t) {});
}

}  // namespace

int32_t PhysicsWorld::findCategory(int32_t objectIndex) const {
    for (int32_t k = 0; k < PhysicsCategoryCount; ++k)
        if (categories[k].objectIndex == objectIndex) return k;
    return -1;
}

// Slot k owns bit k, so slot 5 gets category 0x20. Its mask starts at 0 and is filled by
// categoryFor. With no slot free it reports an error and returns -1.
int32_t PhysicsWorld::findOrAddCategory(int32_t objectIndex) {
    const int32_t found = findCategory(objectIndex);
    if (found >= 0) return found;
    for (int32_t k = 0; k < PhysicsCategoryCount; ++k) {
        if (categories[k].objectIndex != -1) continue;
        categories[k] = {objectIndex, 1u << k, 0};
        return k;
    }
    const ObjectType* type = findObjectByIndex(objectIndex);
    char message[256];
    std::snprintf(message, sizeof message,
                  "Physics: all 32 collision categories are taken; object %s collides with nothing",
                  type && type->name ? type->name : "?");
    (void)showError(message, false);
    return -1;
}

// Climbs the parent chain while the parent has exactly n partners, so a child can share its
// ancestor's slot instead of using up another. With n = 2, a parent with 2 partners is taken and a
// grandparent with 3 ends the climb. The guard stops a chain of parents that loops.
int32_t PhysicsWorld::categoryOwnerFor(int32_t objectIndex, int32_t n) const {
    int32_t current = objectIndex;
    for (int32_t guard = 0; guard < 1 << 16; ++guard) {
        const ObjectType* type = findObjectByIndex(current);
        if (!type || type->parentIndex < 0 || !findObjectByIndex(type->parentIndex)) break;
        if (partnerCount(type->parentIndex) != n) break;
        current = type->parentIndex;
    }
    return current;
}

// Returns -1 for an object without partners or when the table is full. Masks are set on both sides
// because ShouldCollide needs both tests to pass: slots 0 and 1 as partners give slot 0 mask bit 2
// and slot 1 mask bit 1.
int32_t PhysicsWorld::categoryFor(int32_t objectIndex) {
    const int32_t n = partnerCount(objectIndex);
    if (n == 0) return -1;
    const int32_t slot = findOrAddCategory(categoryOwnerFor(objectIndex, n));
    if (slot < 0) return -1;
    forEachPartner(objectIndex, [&](int32_t partner) {
        for (int32_t k = 0; k < PhysicsCategoryCount; ++k) {
            // A partner that holds no slot under its own index adds nothing yet. A later call for
            // that partner can make the link, since the pair table is matched from either side.
            if (categories[k].objectIndex != partner) continue;
            categories[slot].maskBits |= categories[k].categoryBits;
            categories[k].maskBits |= categories[slot].categoryBits;
        }
    });
    return slot;
}

void PhysicsWorld::refreshFilters() {
    // Binding a room's bodies one by one would otherwise walk every earlier
    // body each time.
    if (std::memcmp(refreshedCategories, categories, sizeof categories) == 0) return;
    std::memcpy(refreshedCategories, categories, sizeof categories);
    for (PhysicsBody* wrapper = firstBody; wrapper; wrapper = wrapper->nextInWorld) {
        // Bodies without a slot keep the filter they have.
        if (!wrapper->body || wrapper->categorySlot < 0) continue;
        const PhysicsCategorySlot& slot = categories[wrapper->categorySlot];
        wrapper->forEachFixture([&](BodyFixture& entry) {
            if (entry.filter.category == slot.categoryBits && entry.filter.mask == slot.maskBits) return;
            entry.filter.category = slot.categoryBits;
            entry.filter.mask = slot.maskBits;
            // The library cannot see these words change. Refilter makes it judge existing contacts
            // again; without it a pair already in contact would keep its old verdict.
            entry.fixture->Refilter();
        });
    }
}
