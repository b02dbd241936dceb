// Growth the memory ceiling refuses at the world's tracked lists: collision
// pairs, pending instance lists, event handler slots, dispatch lists and the
// type pair table. Each answers the refusal and keeps what it held, whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "tests/support/lowered_ceiling.h"
#include "world/collision/collision_phase.h"
#include "world/instances/instance.h"

namespace {

class WorldRefusals : public testing::Test {
protected:
    std::vector<Instance*> instances;

    void SetUp() override {
        freeEventDispatchLists();
        for (int32_t k = 0; k < 7; ++k) createObjectType(k, ("type" + std::to_string(k)).c_str(), nullptr);
        for (int32_t k = 0; k < 80; ++k) instances.push_back(new Instance(100000 + k, k % 4));
    }
    void TearDown() override {
        PendingDepthChanges.release();
        for (Instance* i : instances) delete i;
        freeEventDispatchLists();
        freeObjectTypes();
    }

    static EventHandler* bind(int32_t type, int32_t kind, int32_t subtype) {
        EventHandler* h = findObjectByIndex(type)->handlerSlot(kind, subtype);
        if (h) h->bound = true;
        return h;
    }
};

}  // namespace

// A full pair list whose growth is refused: the pair is not added and the
// pairs already collected stay as they were.
TEST_F(WorldRefusals, ACollisionPairListKeepsItsPairsWhenItCannotGrow) {
    CollisionPairList list;
    for (int32_t k = 0; k < 64; ++k) ASSERT_TRUE(list.append(instances[size_t(k)], instances[size_t(k + 1)]));
    ASSERT_EQ(list.count, list.capacity);
    CollisionPairEntry* const before = list.items;
    bool appended;
    {
        LoweredCeiling ceiling(1);
        appended = list.append(instances[70], instances[71]);
        EXPECT_EQ(LoweredCeiling::reports, 1);
    }
    EXPECT_FALSE(appended);
    EXPECT_EQ(list.count, 64);
    EXPECT_EQ(list.capacity, 64);
    EXPECT_EQ(list.items, before);
    for (int32_t k = 0; k < 64; ++k) {
        EXPECT_EQ(list.items[k].mover, instances[size_t(k)]) << k;
        EXPECT_EQ(list.items[k].other, instances[size_t(k + 1)]) << k;
    }
    EXPECT_TRUE(list.append(instances[70], instances[71]));
    EXPECT_EQ(list.count, 65);
    EXPECT_EQ(list.items[64].mover, instances[70]);
    list.release();
}

// A pending list that cannot grow answers -1 and does not mark the instance as
// a member; one already on it is still found.
TEST_F(WorldRefusals, APendingListThatCannotGrowLeavesTheInstanceOff) {
    PendingDepthChanges.clear();
    for (int32_t k = 0; k < 16; ++k) ASSERT_EQ(addPendingDepthChange(instances[size_t(k)]), k);
    ASSERT_EQ(PendingDepthChanges.count, PendingDepthChanges.capacity);
    Instance* late = instances[20];
    int32_t added, again;
    {
        LoweredCeiling ceiling(1);
        added = addPendingDepthChange(late);
        again = addPendingDepthChange(instances[3]);
        EXPECT_EQ(LoweredCeiling::reports, 1);
    }
    EXPECT_EQ(added, -1);
    EXPECT_EQ(again, 3);
    EXPECT_EQ(PendingDepthChanges.count, 16);
    EXPECT_EQ(late->pendingListBits & 4, 0);
    EXPECT_FALSE(PendingDepthChanges.remove(late));
    for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(PendingDepthChanges.items[k], instances[size_t(k)]) << k;
    EXPECT_EQ(addPendingDepthChange(late), 16);
    EXPECT_TRUE(PendingDepthChanges.remove(late));
}

// A handler slot that cannot grow to a subtype answers null and keeps its
// handlers; a subtype within it still answers its own handler.
TEST_F(WorldRefusals, AHandlerSlotThatCannotGrowKeepsItsHandlers) {
    ObjectType* type = findObjectByIndex(0);
    EventHandler* step[3];
    for (int32_t s = 0; s < 3; ++s) step[s] = type->handlerSlot(EventKind::Step, s);
    struct Case {
        int32_t kind;
        int32_t subtype;
    };
    const Case refused[] = {{EventKind::Step, 120}, {EventKind::Other, 100}, {EventKind::Collision, 6}};
    EventHandler* answers[3];
    EventHandler* within;
    {
        LoweredCeiling ceiling(1);
        for (int32_t c = 0; c < 3; ++c) answers[c] = type->handlerSlot(refused[c].kind, refused[c].subtype);
        within = type->handlerSlot(EventKind::Step, 1);
        EXPECT_EQ(LoweredCeiling::reports, 3);
    }
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(answers[c], nullptr) << c;
        EXPECT_EQ(type->ownEvent(refused[c].kind, refused[c].subtype), nullptr) << c;
    }
    EXPECT_EQ(within, step[1]);
    EXPECT_EQ(type->events[EventKind::Step].count, 3);
    EXPECT_EQ(type->events[EventKind::Other].count, 0);
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(type->events[EventKind::Step].items[s], step[s]) << s;
    EXPECT_NE(type->handlerSlot(EventKind::Step, 120), nullptr);
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(type->events[EventKind::Step].items[s], step[s]) << s;
}

// Rebuilding the dispatch lists and the type pair table when they must grow and
// cannot: the build answers false, each list ends short but whole, and with
// room the next build is complete.
TEST_F(WorldRefusals, DispatchListsAndTypePairsThatCannotGrowEndShortButWhole) {
    for (int32_t t = 0; t < 4; ++t) ASSERT_NE(bind(t, EventKind::Step, 0), nullptr);
    ASSERT_NE(bind(0, EventKind::Collision, 1), nullptr);
    ASSERT_NE(bind(2, EventKind::Collision, 3), nullptr);
    ASSERT_TRUE(buildEventDispatchLists());
    ASSERT_EQ(eventDispatchList(EventKind::Step, 0).count, 4);
    ASSERT_EQ(collisionPairCount(), 2);
    // More than the first blocks hold: seven stepping types, eight type pairs.
    for (int32_t t = 4; t < 7; ++t) ASSERT_NE(bind(t, EventKind::Step, 0), nullptr);
    for (int32_t other : {2, 3, 4, 5, 6}) ASSERT_NE(bind(1, EventKind::Collision, other), nullptr);
    ASSERT_NE(bind(5, EventKind::Collision, 6), nullptr);
    bool built, paired;
    {
        LoweredCeiling ceiling(1);
        built = buildEventDispatchLists();
        paired = buildCollisionPairs();
        EXPECT_GE(LoweredCeiling::reports, 2);
    }
    EXPECT_FALSE(built);
    EXPECT_FALSE(paired);
    const EventDispatchList& step = eventDispatchList(EventKind::Step, 0);
    ASSERT_EQ(step.count, 5);
    for (int32_t k = 0; k < step.count; ++k) EXPECT_EQ(step.items[k], k);
    ASSERT_EQ(collisionPairCount(), 5);
    for (int32_t p = 0; p < collisionPairCount(); ++p) {
        const CollisionPair& pair = collisionPairs()[p];
        EXPECT_EQ(pair.object, findObjectByIndex(pair.objectIndex)) << p;
        EXPECT_EQ(pair.other, findObjectByIndex(pair.otherIndex)) << p;
        EXPECT_TRUE(pair.object->findEvent(EventKind::Collision, pair.otherIndex)) << p;
    }

    EXPECT_TRUE(buildEventDispatchLists());
    EXPECT_EQ(eventDispatchList(EventKind::Step, 0).count, 7);
    EXPECT_EQ(collisionPairCount(), 8);
}
