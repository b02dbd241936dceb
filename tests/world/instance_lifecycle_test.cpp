/*
 * Follows an instance through a room: creation, depth order, deactivation, object change,
 * destruction and shutdown, then tests the int-keyed map on its own. The room tests share globals
 * such as the id counter, the destroyed count, the id map, the pending lists and the collision
 * tree. The fixture sets the counters and object types before each test and empties the shared
 * state afterwards, so tests can state exact ids and counts. Where the right answer is hard to
 * write by hand, random operations run beside a simpler model: a Python sort, one-by-one
 * insertion, a plain vector or a multimap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "../support/quiet_errors.h"
#include "../support/run_process.h"
#include "base/tracking_allocator.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "vm/script_object.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/int_key_map.h"
#include "world/rooms/room.h"

namespace {

// Follows the forward links from the head, so the ids come out in list order and can be compared
// with a literal vector.
std::vector<int32_t> idsOf(const InstanceList& list) {
    std::vector<int32_t> ids;
    for (Instance* i = list.head; i; i = i->nextInRoom) ids.push_back(i->id);
    return ids;
}

// Walks the list both ways: head, tail, count, links and owner agree.
void expectWellFormed(const InstanceList& list) {
    int32_t n = 0;
    Instance* previous = nullptr;
    for (Instance* i = list.head; i; i = i->nextInRoom, ++n) {
        EXPECT_EQ(i->previousInRoom, previous);
        EXPECT_EQ(i->roomList, &list);
        previous = i;
    }
    // By now previous holds the last node reached, or null if the loop never ran, so this also
    // covers the empty list.
    EXPECT_EQ(list.tail, previous);
    EXPECT_EQ(list.count, n);
}

// Counts matches instead of stopping at the first, so an instance entered twice shows up as 2.
int32_t membersOf(const ObjectInstanceList& list, const Instance* instance) {
    int32_t n = 0;
    for (ObjectInstanceNode* node = list.head; node; node = node->next) n += node->instance == instance ? 1 : 0;
    return n;
}

// Gives each test an empty current room and three object types whose depths differ: ship -5, rock
// 3, wall 10, which is also their order from head to tail.
class RoomInstances : public testing::Test {
protected:
    Room room;
    void SetUp() override {
        instanceVariableCount = 0;
        // The counter holds the id given last, so the first instance of a test gets 100001.
        nextInstanceId = 100000;
        destroyedInstanceCount = 0;
        createObjectType(0, "wall", nullptr)->depth = 10;
        createObjectType(1, "ship", nullptr)->depth = -5;
        createObjectType(2, "rock", nullptr)->depth = 3;
        currentRoom = &room;
    }
    void TearDown() override {
        // Instances go before the tree and the types, because an instance on its way out still has
        // to leave the tree and its type's lists.
        room.activeInstances.clear(1);
        room.inactiveInstances.clear(1);
        currentRoom = nullptr;
        deleteCollisionTree();
        // The room's lists own the instances, so the map drops its nodes and leaves the values
        // alone.
        InstanceIdMap.clear(IntKeyDisposal::Leave);
        PendingObjectChanges.release();
        PendingDepthChanges.release();
        PendingActivationChanges.release();
        // The option is global; left on, it would bring the collision tree into the tests that
        // follow.
        gameOptions.flags &= ~kOptionCollisionTree;
        freeObjectTypes();
        drainObjectPool();
    }
};

TEST_F(RoomInstances, CreationGivesTheNextIdAndPlacesTheInstance) {
    Instance* a = room.createInstance(4, 5, 1);
    Instance* b = room.createInstanceAtDepth(0, 0, -100, 0);
    EXPECT_EQ(a->id, 100001);
    EXPECT_EQ(b->id, 100002);
    EXPECT_EQ(nextInstanceId, 100002);
    EXPECT_EQ(a->x, 4);
    EXPECT_EQ(b->depth, -100);
    EXPECT_EQ(findInstanceById(100001), a);
    EXPECT_EQ(findInstanceById(100002), b);
    // The list runs from low depth to high, so b at -100 stands before a although it was created
    // later.
    EXPECT_EQ(idsOf(room.activeInstances), (std::vector<int32_t>{100002, 100001}));
    EXPECT_EQ(membersOf(findObjectByIndex(1)->ownInstances, a), 1);
    EXPECT_EQ(room.createInstanceOnLayer(0, 0, nullptr, 1), nullptr);
    EXPECT_EQ(nextInstanceId, 100002);  // no layer, no instance, no id used
    expectWellFormed(room.activeInstances);
}

// Random creations and re-insertions against Python's stable sort by depth:
// equal depths keep the order in which the instances last entered.
TEST_F(RoomInstances, DepthOrderMatchesAStableSort) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<Instance*> live;
        std::vector<std::pair<int32_t, float>> arrivals;  // id and depth, in order of last entry
        // Moves the id to the back with its new depth, just as leaving and entering the list does.
        // A stable sort of arrivals then puts it behind the others of equal depth.
        auto arrive = [&arrivals](Instance* i) {
            arrivals.erase(std::remove_if(arrivals.begin(), arrivals.end(),
                                          [i](const auto& a) { return a.first == i->id; }),
                           arrivals.end());
            arrivals.emplace_back(i->id, i->depth);
        };
        for (int step = 0; step < 400; ++step) {
            // Gives nine depths, from -2.0 to 2.0 in steps of 0.5. So few values among hundreds of
            // instances make ties common, and halves print exactly with one decimal.
            const float depth = float(int(random() % 9) - 4) * 0.5f;
            // About two steps in three create an instance and the others move one that exists, so
            // the list keeps growing while its order is disturbed.
            if (live.empty() || random() % 3 != 0) {
                Instance* i = room.createInstanceAtDepth(0, 0, depth, int32_t(random() % 3));
                live.push_back(i);
                arrive(i);
            } else {
                Instance* i = live[random() % live.size()];
                i->depth = depth;
                // The links are stored in the instance itself, so it must leave the list before it
                // can enter again at the new depth.
                room.activeInstances.remove(i);
                room.activeInstances.insertByDepth(i);
                arrive(i);
            }
        }
        std::string input;
        char line[64];
        // Writes one line per instance, such as "100001 -1.5". The order of the lines carries the
        // order of entry, which is what settles ties in the model.
        for (const auto& [id, depth] : arrivals) {
            std::snprintf(line, sizeof line, "%d %.1f\n", id, double(depth));
            input += line;
        }
        std::string output;
        const std::string model = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/depth_order_model.py";
        // A failed run ends the test here, so a Python that cannot start is not reported as a
        // wrong order.
        ASSERT_EQ(runProcessWithInput("python3 " + model, input, testing::TempDir() + "depth_order_input.txt", output),
                  0);
        std::ostringstream mine;
        bool first = true;
        for (int32_t id : idsOf(room.activeInstances)) {
            mine << (first ? "" : " ") << id;
            first = false;
        }
        // The script answers with the ids on one line, separated by spaces and ended by a newline,
        // so the list is printed in the same form.
        EXPECT_EQ(mine.str() + "\n", output);
        expectWellFormed(room.activeInstances);
        // The next seed starts with empty arrivals, so the room has to be empty too.
        room.activeInstances.clear(1);
        InstanceIdMap.clear(IntKeyDisposal::Leave);
    }
}

// Many depth changes at once go in by a sort and a merge; the result must be
// the one of inserting them one after the other, also where the merge has to
// step aside (an unsorted list, a NaN depth) and for members it must skip.
TEST_F(RoomInstances, ManyInsertionsAtOnceMatchInsertingOneByOne) {
    const float nan = std::nanf("");
    // A case lists members first and then lets the entering ones in. The flags leave the list
    // unsorted, put a NaN among the entering, or mix in instances that must be passed over.
    struct Case {
        const char* name;
        int32_t members, entering;
        bool shuffledList, nanDepth, skipSome;
    };
    const Case cases[] = {
        {"a sorted list with ties, many entering", 300, 200, false, false, false},
        {"few entering walk from the tail", 50, 5, false, false, false},
        {"an empty list", 0, 100, false, false, false},
        {"an unsorted list", 120, 80, true, false, false},
        {"a NaN depth among the entering", 120, 80, false, true, false},
        {"deactivated and listed ones stay where they are", 120, 80, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed comes from the sizes, so a case repeats exactly. The last three cases share 120
        // * 7 + 80 = 920 and therefore the same draws; only their flags tell them apart.
        std::mt19937 random(uint32_t(c.members * 7 + c.entering));
        std::vector<float> depths;
        // Drawn once and used for both lists: the members take the first part, the entering ones
        // the rest. Seven whole depths from -3 to 3 make many ties.
        for (int32_t k = 0; k < c.members + c.entering; ++k) depths.push_back(float(int(random() % 7) - 3));
        // Picks the middle of the entering, index 120 + 40 = 160 in that case, so ordinary depths
        // stand on both sides of the NaN.
        if (c.nanDepth) depths[size_t(c.members + c.entering / 2)] = nan;
        InstanceList merged, oneByOne;
        std::vector<Instance*> mergedEntering, oneByOneEntering;
        for (InstanceList* list : {&merged, &oneByOne}) {
            for (int32_t k = 0; k < c.members; ++k) {
                // Each list needs instances of its own, since an instance can be linked into just
                // one room list. They are built from the same numbers, which is why ids and not
                // pointers are compared later.
                auto* i = new Instance(1000 + k, 0);
                i->depth = depths[size_t(k)];
                if (c.shuffledList) {
                    // append pays no heed to depth, so the list stays in drawn order. sortDepth is
                    // then set by hand, as no insertion by depth has done it.
                    list->append(i);
                    i->sortDepth = i->depth;
                } else {
                    list->insertByDepth(i);
                }
            }
            std::vector<Instance*>& entering = list == &merged ? mergedEntering : oneByOneEntering;
            for (int32_t k = 0; k < c.entering; ++k) {
                auto* i = new Instance(5000 + k, 0);
                i->depth = depths[size_t(c.members + k)];
                // With 80 entering, k = 0, 35 and 70 fall under both this rule and the next, so
                // some are deactivated and listed at once.
                if (c.skipSome && k % 5 == 0) i->deactivated = 1;
                if (c.skipSome && k % 7 == 0) {  // already a member, at the deep end
                    // Depth 10 lies beyond the drawn range of -3 to 3, so appending at the tail
                    // keeps the list sorted.
                    i->depth = i->sortDepth = 10;
                    list->append(i);
                }
                entering.push_back(i);
            }
        }
        // The bulk call gets the whole array and has to pass over deactivated and listed instances
        // by itself; the loop below spells out the same rule for single insertions.
        merged.insertEachByDepth(mergedEntering.data(), int32_t(mergedEntering.size()));
        for (Instance* i : oneByOneEntering)
            if (!i->deactivated && !i->roomList) oneByOne.insertByDepth(i);
        EXPECT_EQ(idsOf(merged), idsOf(oneByOne));
        expectWellFormed(merged);
        // An inserted instance records the depth it was sorted by. NaN is unequal even to itself,
        // hence the second half of the condition.
        for (Instance* i = merged.head; i; i = i->nextInRoom) EXPECT_TRUE(i->sortDepth == i->depth || std::isnan(i->depth));
        // Instances that entered no list are deleted by hand. This has to come before the lists
        // are cleared, because roomList could not be read from an instance already deleted.
        for (auto* entering : {&mergedEntering, &oneByOneEntering})
            for (Instance* i : *entering)
                if (!i->roomList) delete i;
        merged.clear(1);
        oneByOne.clear(1);
    }
}

TEST_F(RoomInstances, ReactivatedInstancesGoByDepth) {
    Instance* far = room.createInstanceAtDepth(0, 0, 10, 0);
    Instance* middle = room.createInstanceAtDepth(0, 0, 5, 0);
    Instance* near = room.createInstanceAtDepth(0, 0, -10, 0);
    ObjectType* wall = findObjectByIndex(0);
    // Setting the flag moves nothing yet; applyActivationChanges carries the instance over to the
    // other room list.
    middle->deactivated = 1;
    room.applyActivationChanges();
    EXPECT_EQ(idsOf(room.activeInstances), (std::vector<int32_t>{near->id, far->id}));
    EXPECT_EQ(idsOf(room.inactiveInstances), (std::vector<int32_t>{middle->id}));
    // A deactivated instance leaves its type's list, so walking the type no longer meets it, while
    // a lookup by id does.
    EXPECT_EQ(membersOf(wall->allInstances, middle), 0);
    EXPECT_EQ(findInstanceById(middle->id), middle);  // still by id
    middle->deactivated = 0;
    room.applyActivationChanges();
    // Depth 5 belongs between -10 and 10, so putting the instance back at either end of the list
    // would fail here.
    EXPECT_EQ(idsOf(room.activeInstances), (std::vector<int32_t>{near->id, middle->id, far->id}));
    EXPECT_EQ(room.inactiveInstances.count, 0);
    EXPECT_EQ(membersOf(wall->allInstances, middle), 1);
    expectWellFormed(room.activeInstances);
    expectWellFormed(room.inactiveInstances);
}

// Two instances under one id (a data file or saved game can give that):
// freeing either leaves the other found, and the freed one is not mapped.
TEST_F(RoomInstances, FreeingOneOfTwoSharedIdsKeepsTheOther) {
    for (bool freeFirst : {true, false}) {
        SCOPED_TRACE(freeFirst);
        Instance* a = room.createInstance(0, 0, 0);
        Instance* b = room.createInstance(0, 0, 0);
        // Now the map holds two nodes under a's id and none under b's old one, so freeing one
        // instance must leave a count of 1.
        b->setId(a->id, true);
        Instance* keep = freeFirst ? b : a;
        // Detaching by id alone would take the node inserted first, which is a's, and that is the
        // wrong one in the round that frees b. The removal has to go by instance as well.
        room.freeInstance(freeFirst ? a : b);
        EXPECT_EQ(findInstanceById(keep->id), keep);
        EXPECT_EQ(InstanceIdMap.count(), 1);
        room.freeInstance(keep);
        EXPECT_EQ(InstanceIdMap.count(), 0);
        EXPECT_EQ(room.activeInstances.count, 0);
    }
}

TEST_F(RoomInstances, RemovalPointRebuildsTheTreeOnlyPast250) {
    gameOptions.flags |= kOptionCollisionTree;
    // One round on each side of the limit: 250 removals are still done singly, 251 lead to a new
    // tree.
    for (int32_t destroyedCount : {250, 251}) {
        SCOPED_TRACE(destroyedCount);
        std::vector<Instance*> made;
        // Three more than will be destroyed, so there are survivors to keep in the tree. Creation
        // alone enters them, as the option is on.
        for (int32_t k = 0; k < destroyedCount + 3; ++k) made.push_back(room.createInstance(0, 0, 2));
        CollisionTree* tree = collisionTree;
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->entryCount, destroyedCount + 3);
        // Destroying only marks and counts; the instances leave the list and the tree at the
        // removal point.
        for (int32_t k = 0; k < destroyedCount; ++k) destroyInstance(made[size_t(k)]);
        EXPECT_EQ(destroyedInstanceCount, destroyedCount);
        EXPECT_EQ(room.activeInstances.count, destroyedCount + 3);  // still listed
        room.removeDestroyedInstances();
        EXPECT_EQ(destroyedInstanceCount, 0);
        EXPECT_EQ(room.activeInstances.count, 3);
        // The global is read afresh here, because in the second round the tree that the local
        // pointer names has been dropped.
        ASSERT_NE(collisionTree, nullptr);
        EXPECT_EQ(collisionTree->entryCount, 3);
        // Taken out one by one, or dropped and built again from the survivors.
        EXPECT_EQ(collisionTree->removals, destroyedCount == 250 ? 250 : 0);
        room.activeInstances.clear(1);
        // The next round compares entry and removal counts exactly, so it has to start without
        // this tree.
        deleteCollisionTree();
    }
}

TEST_F(RoomInstances, DestroyIsCountedOnce) {
    Instance* a = room.createInstance(0, 0, 0);
    destroyInstance(a);
    // The second call finds the instance already marked and leaves the count at 1, so the count
    // stays equal to the number of instances awaiting removal.
    destroyInstance(a);
    EXPECT_EQ(a->destroying, 1);
    EXPECT_EQ(a->destroyed, 1);
    EXPECT_EQ(destroyedInstanceCount, 1);
}

TEST_F(RoomInstances, DeactivatedDestroyedInstanceWaitsForReactivation) {
    Instance* a = room.createInstance(0, 0, 0);
    // Kept aside because a is freed before the last lookup.
    const int32_t id = a->id;
    a->deactivated = 1;
    room.applyActivationChanges();
    destroyInstance(a);
    // Removal passes over the inactive list, so the instance stays there, marked as destroyed and
    // still found by id.
    room.removeDestroyedInstances();
    EXPECT_EQ(findInstanceById(id), a);
    EXPECT_EQ(room.inactiveInstances.count, 1);
    a->deactivated = 0;
    // The destroyed mark outlasts the move, so the instance is back in the active list only until
    // the next removal.
    room.applyActivationChanges();
    EXPECT_EQ(room.activeInstances.count, 1);
    room.removeDestroyedInstances();
    EXPECT_EQ(findInstanceById(id), nullptr);
    EXPECT_EQ(room.activeInstances.count, 0);
}

TEST_F(RoomInstances, ObjectChangedTwiceLeavesTheFirstTypeOnce) {
    ObjectType* wall = findObjectByIndex(0);
    ObjectType* ship = findObjectByIndex(1);
    ObjectType* rock = findObjectByIndex(2);
    Instance* a = room.createInstance(0, 0, 0);
    Instance* other = room.createInstance(0, 0, 2);
    a->changeObject(1);
    EXPECT_EQ(a->depth, -5);
    a->changeObject(2);
    // wall is still the type whose lists hold a, so the second change must not overwrite it with
    // ship. Otherwise the flush would take a out of the wrong lists.
    EXPECT_EQ(a->previousObjectType, wall);
    EXPECT_EQ(PendingObjectChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.count, 1);
    EXPECT_EQ(membersOf(wall->ownInstances, a), 1);  // until the flush
    // This is the flush: a leaves the type noted as previous and joins its present one, so ship,
    // which came in between, never lists it.
    for (int32_t k = 0; k < PendingObjectChanges.count; ++k) PendingObjectChanges.items[k]->applyObjectChange();
    PendingObjectChanges.clear();
    EXPECT_EQ(a->previousObjectType, nullptr);
    EXPECT_EQ(membersOf(wall->ownInstances, a), 0);
    EXPECT_EQ(membersOf(ship->ownInstances, a), 0);
    EXPECT_EQ(membersOf(rock->ownInstances, a), 1);
    EXPECT_EQ(membersOf(rock->ownInstances, other), 1);
    EXPECT_EQ(a->objectIndex, 2);
    EXPECT_EQ(a->sortDepth, 3);
    // The flush also moves a within the room. It enters at rock's depth of 3 and, as the later
    // arrival, stands behind other.
    EXPECT_EQ(idsOf(room.activeInstances), (std::vector<int32_t>{other->id, a->id}));
}

// The pending lists hold each instance once, in the order of first adding,
// through random adds, removals and clears, against a plain vector; an
// instance that carries a stale membership bit (as a copy does) still joins.
TEST_F(RoomInstances, PendingListsHoldEachInstanceOnceInOrder) {
    std::vector<Instance*> made;
    for (int32_t k = 0; k < 40; ++k) made.push_back(room.createInstance(float(k), 0, k % 3));
    // The model starts out empty, so the list has to as well, whatever the creations put there.
    PendingDepthChanges.clear();
    std::mt19937 random(7);
    for (PendingInstanceList* list : {&PendingObjectChanges, &PendingActivationChanges, &PendingDepthChanges}) {
        std::vector<Instance*> model;
        for (int32_t step = 0; step < 2000; ++step) {
            Instance* i = made[random() % made.size()];
            // Of twenty values, twelve add, seven remove and one clears. With 40 instances, many
            // adds and removes hit the case where nothing should change.
            const uint32_t what = random() % 20;
            if (what < 12) {
                const auto at = std::find(model.begin(), model.end(), i);
                // add returns the position: the old size for a newcomer, the existing index
                // otherwise. With two held, adding the first again gives 0 and adding a third
                // gives 2.
                const int32_t expected = at == model.end() ? int32_t(model.size()) : int32_t(at - model.begin());
                if (at == model.end()) model.push_back(i);
                ASSERT_EQ(list->add(i), expected);
            } else if (what < 19) {
                const auto at = std::find(model.begin(), model.end(), i);
                ASSERT_EQ(list->remove(i), at != model.end());
                // erase closes the gap and keeps the order, so a removal that moved the last item
                // into the hole would fail the comparison below.
                if (at != model.end()) model.erase(at);
            } else {
                list->clear();
                model.clear();
            }
            ASSERT_EQ(std::vector<Instance*>(list->items, list->items + list->count), model) << "step " << step;
        }
        list->clear();
    }
    Instance* stale = made[5];
    // 0xFF sets the membership bits although the three lists are empty, so add and remove have to
    // look in the list itself before believing a bit.
    stale->pendingListBits = 0xFF;
    EXPECT_EQ(PendingDepthChanges.add(stale), 0);
    EXPECT_EQ(PendingDepthChanges.add(stale), 0);
    EXPECT_EQ(PendingDepthChanges.count, 1);
    EXPECT_FALSE(PendingObjectChanges.remove(stale));
    PendingDepthChanges.clear();
}

// An instance freed with its object change still pending leaves the old type's lists.
TEST_F(RoomInstances, FreeingWithAPendingChangeLeavesTheOldType) {
    ObjectType* wall = findObjectByIndex(0);
    Instance* a = room.createInstance(0, 0, 0);
    a->changeObject(1);
    // The change has not been flushed, so a is still in wall's lists although its new type is
    // ship. Freeing has to go by the previous type.
    destroyInstance(a);
    room.removeDestroyedInstances();
    EXPECT_EQ(wall->ownInstances.count, 0);
    EXPECT_EQ(wall->allInstances.count, 0);
    // A freed instance left in a pending list would be touched by the next flush.
    EXPECT_EQ(PendingObjectChanges.count, 0);
    EXPECT_EQ(PendingDepthChanges.count, 0);
}

// At shutdown every instance is deleted once and leaves its room list, so the
// room finds nothing left to delete.
TEST_F(RoomInstances, DestroyAllInstancesEmptiesTheRoomLists) {
    room.createInstance(0, 0, 0);
    Instance* b = room.createInstance(0, 0, 1);
    b->deactivated = 1;
    room.applyActivationChanges();
    Instance* c = room.createInstance(0, 0, 2);
    InstanceIdMap.insert(c->id + 50, c);  // one instance under two ids
    // c can be reached twice through the map, under its own id and under that id plus 50, yet may
    // be deleted only once.
    destroyAllInstances();
    EXPECT_EQ(InstanceIdMap.count(), 0);
    EXPECT_EQ(room.activeInstances.count, 0);
    // The links are checked besides the counts, because the fixture clears the room afterwards and
    // would follow a pointer to a deleted instance.
    EXPECT_EQ(room.activeInstances.head, nullptr);
    EXPECT_EQ(room.inactiveInstances.count, 0);
    EXPECT_EQ(room.inactiveInstances.tail, nullptr);
}

// ---------------------------------------------------------------- IntKeyMap

struct Counted {
    // Rises in the constructor and falls in the destructor, so a value whose block is freed
    // without destruction still counts as alive.
    static int alive;
    int tag;
    explicit Counted(int t) : tag(t) { ++alive; }
    virtual ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(IntKeyMap, AgreesWithAMultimapOnMembershipAndCounts) {
    std::mt19937 random(7);
    IntKeyMap<Counted> map(8);  // few buckets: long chains
    std::unordered_multimap<int32_t, Counted*> model;
    std::vector<Counted*> values;
    for (int k = 0; k < 200; ++k) values.push_back(new Counted(k));
    for (int step = 0; step < 5000; ++step) {
        // Keys run from -20 to 19, so negative ones are covered, and forty keys over 5000 steps
        // give many duplicates.
        const int32_t key = int32_t(random() % 40) - 20;
        if (random() % 2) {
            Counted* v = values[random() % values.size()];
            map.insert(key, v);
            model.emplace(key, v);
        } else {
            const bool found = map.detach(key);
            auto range = model.equal_range(key);
            EXPECT_EQ(found, range.first != range.second);
            // The first inserted of the key goes; the model drops one of its nodes of that value.
            if (found) model.erase(range.first);
        }
        ASSERT_EQ(map.count(), int32_t(model.size()));
        // Only presence is compared, not the value, since the multimap does not promise to drop
        // the same one of several equal keys.
        EXPECT_EQ(map.find(key) != nullptr, model.count(key) > 0);
    }
    int32_t walked = 0;
    // Visits each node, not each key, so duplicates count and the total must equal the model's
    // size.
    map.forEach([&](int32_t key, Counted*) {
        ++walked;
        EXPECT_GT(model.count(key), 0u);
    });
    EXPECT_EQ(walked, int32_t(model.size()));
    // One value may sit under several keys, so the map lets go of its nodes first and each value
    // is then deleted once from the vector.
    map.clear(IntKeyDisposal::Leave);
    for (Counted* v : values) delete v;
}

TEST(IntKeyMap, FirstMatchDisposalAndDetachment) {
    struct Row {
        const char* what;
        int32_t mode;
        bool viaTrackedBlock;
        int aliveAfter;  // of the two values
    };
    const Row rows[] = {
        {"mode 0 leaves the value", IntKeyDisposal::Leave, false, 2},
        {"mode 1 deletes it", IntKeyDisposal::Delete, false, 1},
        {"mode 2 frees its block without destructing", IntKeyDisposal::Free, true, 2},
        {"mode 3 destructs and frees", IntKeyDisposal::Destroy, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set back for each row, because mode 2 frees a value without destructing it and so leaves
        // the count one too high.
        Counted::alive = 0;
        IntKeyMap<Counted> map(4);
        // Modes 2 and 3 hand the block to the tracked allocator, so such values must be built in a
        // block that came from it.
        auto make = [&row](int tag) -> Counted* {
            if (!row.viaTrackedBlock) return new Counted(tag);
            return new (allocateTracked(sizeof(Counted))) Counted(tag);
        };
        Counted* first = make(1);
        Counted* second = make(2);
        map.insert(5, first);
        map.insert(9, nullptr);  // another key in the same bucket (low bits 01)
        map.insert(5, second);
        EXPECT_EQ(map.find(5), first);  // the first inserted wins
        EXPECT_TRUE(map.remove(5, row.mode));
        EXPECT_EQ(Counted::alive, row.aliveAfter);
        EXPECT_EQ(map.find(5), second);
        EXPECT_FALSE(map.remove(6, row.mode));
        EXPECT_TRUE(map.detach(5));  // detachment never touches the value
        EXPECT_EQ(Counted::alive, row.aliveAfter);
        EXPECT_FALSE(map.detach(5));
        // What remains is the null entered under 9, which shows that a null value takes up a node
        // like any other.
        EXPECT_EQ(map.count(), 1);
        if (row.viaTrackedBlock) {  // the map freed the first block
            // second was only detached, so the test disposes of it in the way that matches how it
            // was made.
            second->~Counted();
            freeTracked(second);
        } else {
            delete second;
            // Only in this mode did the map leave first alive; deleting it after the others would
            // be a second delete.
            if (row.mode == IntKeyDisposal::Leave) delete first;
        }
    }
}

TEST(IntKeyMap, DetachingByValueTakesThatNode) {
    Counted a(1), b(2);
    IntKeyMap<Counted> map(16);
    map.insert(3, &a);
    map.insert(3, &b);
    // The value is in the map, but under key 3; both key and value have to match.
    EXPECT_FALSE(map.detach(4, &a));
    // b sits behind a under the same key, so this takes a node from further along while the first
    // match stays in place.
    EXPECT_TRUE(map.detach(3, &b));
    EXPECT_EQ(map.find(3), &a);
    EXPECT_FALSE(map.detach(3, &b));
    EXPECT_TRUE(map.detach(3, &a));
    EXPECT_EQ(map.count(), 0);
}

TEST(IntKeyMap, BucketCountIsAPowerOfTwo) {
    IntKeyMap<Counted> map(100);
    EXPECT_EQ(map.bucketCount(), 128);
    // 100 is rounded up to 128, while 0 still yields one bucket, which then takes whatever key
    // comes.
    map.init(0);
    EXPECT_EQ(map.bucketCount(), 1);
    Counted a(1);
    map.insert(-7, &a);  // negative keys index by their low bits too
    EXPECT_EQ(map.find(-7), &a);
    map.clear(IntKeyDisposal::Leave);
}

}  // namespace
