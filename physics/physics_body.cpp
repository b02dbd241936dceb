#include "physics/physics_body.h"

#include "physics/physics_world.h"

PhysicsBody::PhysicsBody(PhysicsWorld* owner, b2Body* libraryBody, int32_t slot, float ox, float oy)
    : body(libraryBody), world(owner), offsetX(ox), offsetY(oy), categorySlot(slot) {
    if (body) {
        rememberedX = body->GetPosition().x;
        rememberedY = body->GetPosition().y;
    }
    if (world) {
        nextInWorld = world->firstBody;
        if (nextInWorld) nextInWorld->previousInWorld = this;
        world->firstBody = this;
    }
}

PhysicsBody::~PhysicsBody() { destroy(); }

int32_t PhysicsBody::addFixture(b2Fixture* f) {
    const int32_t index = fixtureCount++;
    if (!f || f->GetBody() != body) return index;
    auto entry = std::make_unique<BodyFixture>();
    entry->index = index;
    entry->fixture = f;
    // The library's words are narrower: ours ride in the user data.
    entry->filter.category = f->GetFilterData().categoryBits;
    entry->filter.mask = f->GetFilterData().maskBits;
    entry->filter.group = f->GetFilterData().groupIndex;
    f->GetUserData().pointer = reinterpret_cast<uintptr_t>(&entry->filter);
    fixtures[index & (BodyFixtureBuckets - 1)].push_back(std::move(entry));
    return index;
}

b2Fixture* PhysicsBody::fixture(int32_t index) const {
    if (index < 0) return nullptr;
    for (const auto& entry : fixtures[index & (BodyFixtureBuckets - 1)])
        if (entry->index == index) return entry->fixture;
    return nullptr;
}

BodyFixture* PhysicsBody::entryOf(const b2Fixture* f) const {
    for (const auto& bucket : fixtures)
        for (const auto& entry : bucket)
            if (entry->fixture == f) return entry.get();
    return nullptr;
}

void PhysicsBody::destroy() {
    if (world) {
        if (body) {
            // No record may name a fixture that is about to be freed.
            forEachFixture([&](BodyFixture& entry) { world->forgetFixture(entry.fixture); });
            world->destroyBody(this);
        }
        if (previousInWorld) previousInWorld->nextInWorld = nextInWorld;
        else world->firstBody = nextInWorld;
        if (nextInWorld) nextInWorld->previousInWorld = previousInWorld;
    }
    detach();
}

void PhysicsBody::detach() {
    for (auto& bucket : fixtures) bucket.clear();
    body = nullptr;
    world = nullptr;
    nextInWorld = previousInWorld = nullptr;
}
