/*
 * Collects the contacts of a world's step and afterwards turns them into collision events. The
 * listener's callbacks lead to recordContact, which looks the fixture pair up in a hash table and
 * adds a manifold to its record, or appends a new record. Once stepping is over,
 * dispatchCollisionEvents takes the records from the last to the first and performs the event on
 * both instances. While those events run, reportingContact points at the current record, and the
 * point and normal queries read from it. The pair table holds indices into the record array, so
 * the two must be emptied together.
 */
#include "physics/physics_contacts.h"

#include <box2d/b2_body.h>
#include <box2d/b2_contact.h>
#include <box2d/b2_fixture.h>

#include <cstdlib>
#include <cstring>

#include "data/object_type.h"
#include "physics/physics_body.h"
#include "physics/physics_world.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"

void PhysicsContact::addManifold(const b2Manifold& manifold, const b2WorldManifold& world) {
    if (manifoldCount >= MaxContactManifolds) {
        logDebugMessage("Physics: more than %d contact manifolds for one pair in a frame; one is dropped\n",
                        int(MaxContactManifolds));
        return;
    }
    // Both points are copied whatever the count. Readers go by pointCount, so an unused second
    // point is not reported.
    worldManifolds[manifoldCount++] = {manifold.pointCount, world.normal.x,     world.normal.y,    world.points[0].x,
                                       world.points[0].y,   world.points[1].x, world.points[1].y};
}

int32_t PhysicsContact::pointCount() const {
    int32_t total = 0;
    for (int32_t m = 0; m < manifoldCount; ++m) total += worldManifolds[m].pointCount;
    return total;
}

// The library does not solve sensor contacts, so PostSolve would miss them. Solid pairs are left
// to PostSolve, as recording them here too would store an extra manifold.
void PhysicsContactListener::BeginContact(b2Contact* contact) {
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) world->recordSensorContact(contact);
}

void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    world->recordSolvedContact(contact);
}

// A fixture without user data is judged by a default filter. Two fixtures in group -3 are refused
// even when their masks match. With different groups, category 1 with mask 2 meets category 2 with
// mask 1, but a zero mask on either side refuses.
bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    static const FixtureFilter none;
    const auto* fa = reinterpret_cast<const FixtureFilter*>(a->GetUserData().pointer);
    const auto* fb = reinterpret_cast<const FixtureFilter*>(b->GetUserData().pointer);
    if (!fa) fa = &none;
    if (!fb) fb = &none;
    if (fa->group == fb->group && fa->group != 0) return fa->group > 0;
    return (fa->mask & fb->category) != 0 && (fb->mask & fa->category) != 0;
}

// ---------------------------------------------------------------- recording

PhysicsContact* PhysicsWorld::appendContact() {
    // Growing moves the records, so a pointer from an earlier call may dangle while the indices in
    // the pair table stay good. The capacity goes 0, 10, 20, 30, 45. The new record is raw memory
    // that no constructor has run on.
    if (contactCount == contactCapacity) {
        // Grows by 10 records, or by half for a large array, so a crowded
        // first frame does not copy the records once per ten.
        const int32_t step = contactCapacity / 2 > 10 ? contactCapacity / 2 : 10;
        auto* grown = static_cast<PhysicsContact*>(std::malloc(sizeof(PhysicsContact) * size_t(contactCapacity + step)));
        if (contactCount) std::memcpy(static_cast<void*>(grown), contacts, sizeof(PhysicsContact) * size_t(contactCount));
        std::free(contacts);
        contacts = grown;
        contactCapacity += step;
    }
    return &contacts[contactCount++];
}

void PhysicsWorld::recordContact(b2Contact* contact) {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    // A manifold without points (a sensor's) leaves the world manifold as it was: zeros.
    b2WorldManifold wm = {};
    contact->GetWorldManifold(&wm);
    const b2Manifold& manifold = *contact->GetManifold();
    // Ordering the two addresses gives A-B and B-A the same key. The index passed is the one a new
    // record will get, so the append below must follow before anything else is appended.
    const int32_t found = a < b ? findOrAddPair(a, b, contactCount) : findOrAddPair(b, a, contactCount);
    if (found >= 0) {
        contacts[found].addManifold(manifold, wm);
        return;
    }
    PhysicsContact* record = appendContact();
    // The memory is uninitialised, and addManifold reads this count, so it must be set first.
    record->manifoldCount = 0;
    record->fixtureA = a;
    record->fixtureB = b;
    record->addManifold(manifold, wm);
}

void PhysicsWorld::recordSensorContact(b2Contact* contact) { recordContact(contact); }

// Returns the record index stored for the pair, or -1 after entering the pair with the given one.
// The table is open-addressed with linear probing. It starts at 64 slots and takes 32 pairs; the
// 33rd doubles it to 128. Sizes stay powers of two, as the mask needs.
int32_t PhysicsWorld::findOrAddPair(const void* low, const void* high, int32_t record) {
    if (size_t(pairsUsed + 1) * 2 > pairSlots.size()) {
        // Grows to keep the table at most half full, entering the pairs again.
        std::vector<PairSlot> old = std::move(pairSlots);
        pairSlots.assign(old.empty() ? 64 : old.size() * 2, PairSlot{nullptr, nullptr, -1, 0});
        pairsUsed = 0;
        for (const PairSlot& slot : old)
            if (slot.generation == pairGeneration) (void)findOrAddPair(slot.low, slot.high, slot.record);
    }
    const auto a = reinterpret_cast<uintptr_t>(low), b = reinterpret_cast<uintptr_t>(high);
    uint64_t h = (uint64_t(a) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b) * 0xC2B2AE3D27D4EB4Full);
    // The mask keeps only low bits, and the low bits of aligned addresses are much alike, so the
    // high half is folded in.
    h ^= h >> 32;
    const size_t mask = pairSlots.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        PairSlot& slot = pairSlots[i];
        // A slot with an old stamp counts as empty. Nothing is removed within a generation, so a
        // probe that meets such a slot has proved the pair absent. The half-empty table guarantees
        // that one is met.
        if (slot.generation != pairGeneration) {
            slot = {low, high, record, pairGeneration};
            ++pairsUsed;
            return -1;
        }
        if (slot.low == low && slot.high == high) return slot.record;
    }
}

// Raising the generation empties the table without touching its slots. Stamp 0 marks an unused
// slot, so the live generation must not be 0.
void PhysicsWorld::clearPairs() {
    if (pairsUsed == 0) return;
    pairsUsed = 0;
    if (++pairGeneration != 0) return;
    // After 2^32 frames the stamps come round again: empty every slot once.
    for (PairSlot& slot : pairSlots) slot.generation = 0;
    pairGeneration = 1;
}

// Lowers the count but leaves the record's memory as it was, valid until the next append.
PhysicsContact* PhysicsWorld::popContact() {
    if (contactCount == 0) return nullptr;
    return &contacts[--contactCount];
}

// Clears the pointers instead of removing records, so the indices in the pair table still fit. The
// record being reported has already been popped and lies outside the counted range, hence the
// separate step.
void PhysicsWorld::forgetFixture(const b2Fixture* fixture) {
    const auto forget = [fixture](PhysicsContact& c) {
        if (c.fixtureA == fixture) c.fixtureA = nullptr;
        if (c.fixtureB == fixture) c.fixtureB = nullptr;
    };
    for (int32_t k = 0; k < contactCount; ++k) forget(contacts[k]);
    if (reportingContact) forget(*reportingContact);
}

void PhysicsWorld::dispatchCollisionEvents() {
    clearPairs();
    // Nothing records outside a step, so a popped record stays in place while
    // its events run; forgetFixture clears it too.
    while (PhysicsContact* top = popContact()) {
        // A fixture forgotten since the step, perhaps by an earlier event in this loop, leaves
        // null here and the record is dropped.
        if (!top->fixtureA || !top->fixtureB) continue;
        b2Body* bodyA = top->fixtureA->GetBody();
        b2Body* bodyB = top->fixtureB->GetBody();
        if (!bodyA || !bodyB) continue;
        auto* a = reinterpret_cast<Instance*>(bodyA->GetUserData().pointer);
        auto* b = reinterpret_cast<Instance*>(bodyB->GetUserData().pointer);
        reportingContact = top;
        if (a && b) {
            // Both indices are read before either event runs, because the first event may change
            // or remove an instance.
            const int32_t indexB = b->objectIndex;
            const int32_t indexA = a->objectIndex;
            (void)performEventForInstance(a, b, EventKind::Collision, indexB);
            // The first event may have removed B's fixture or destroyed a body.
            if (top->fixtureA && top->fixtureB)
                (void)performEventForInstance(b, a, EventKind::Collision, indexA);
        }
        // Outside an event the queries find no contact and report 0 points or false.
        reportingContact = nullptr;
    }
}

// ---------------------------------------------------------------- queries

const PhysicsContact* PhysicsWorld::reportingContactFor(const Instance* instance) const {
    const PhysicsContact* r = reportingContact;
    if (!r || !instance) return nullptr;
    const auto owner = [](b2Fixture* f) -> const Instance* {
        return f && f->GetBody() ? reinterpret_cast<const Instance*>(f->GetBody()->GetUserData().pointer) : nullptr;
    };
    // Either instance of the pair may ask. A body without an instance gives null, which cannot
    // match because instance is not null here.
    return owner(r->fixtureA) == instance || owner(r->fixtureB) == instance ? r : nullptr;
}

int32_t PhysicsWorld::contactPointCount(const Instance* instance) const {
    const PhysicsContact* r = reportingContactFor(instance);
    return r ? r->pointCount() : 0;
}

namespace {

// The manifold slot and the point within it of point i across the manifolds.
bool locatePoint(const PhysicsContact& r, int32_t i, int32_t& slot, int32_t& point) {
    // Numbers the points across the manifolds in order. With counts 2, 1, 2, point 3 passes the
    // first two manifolds and is point 0 of slot 2.
    if (i < 0) return false;
    int32_t before = 0;
    for (int32_t m = 0; m < r.manifoldCount; ++m) {
        const int32_t n = r.worldManifolds[m].pointCount;
        if (i < before + n) {
            slot = m;
            point = i - before;
            return true;
        }
        before += n;
    }
    return false;
}

}  // namespace

bool PhysicsWorld::contactPoint(const Instance* instance, int32_t i, float& x, float& y) const {
    const PhysicsContact* r = reportingContactFor(instance);
    int32_t slot = 0, point = 0;
    if (!r || !locatePoint(*r, i, slot, point)) return false;
    const ContactWorldManifold& w = r->worldManifolds[slot];
    // Dividing metres by scale gives room units: at 0.1, 2 m becomes 20.
    x = (point == 0 ? w.point0X : w.point1X) / scale;
    y = (point == 0 ? w.point0Y : w.point1Y) / scale;
    return true;
}

bool PhysicsWorld::contactNormal(const Instance* instance, int32_t i, float& nx, float& ny) const {
    const PhysicsContact* r = reportingContactFor(instance);
    int32_t slot = 0, point = 0;
    if (!r || !locatePoint(*r, i, slot, point)) return false;
    // A direction, so it is not scaled. Points of one manifold share it, and it is the same
    // whichever of the two instances asks.
    nx = r->worldManifolds[slot].normalX;
    ny = r->worldManifolds[slot].normalY;
    return true;
}
