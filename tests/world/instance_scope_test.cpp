// The instance-target switch under every walk flag, the VM's hook table that
// installInstanceScope fills, and the collected-instance list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/object_type.h"
#include "vm/instance_scope.h"
#include "world/instances/instance.h"
#include "world/instances/instance_scope.h"
#include "world/rooms/room.h"

namespace {

// Types 0 "parent", 1 "child" (of 0), 2 "loner"; in the room's active list
// 100001 (type 0), 100002 (type 1), 100003 (type 2), 100004 (type 0); self
// 100090 and other 100091 outside every list.
class InstanceScope : public testing::Test {
public:
    // Type 0 must exist before type 1, because the child takes the result of findObjectByIndex(0)
    // as its parent at creation. The current room is set as well, since a walk over target -3
    // reads its active list and visits nothing without one.
    void SetUp() override {
        installInstanceScope();
        createObjectType(0, "parent", nullptr);
        createObjectType(1, "child", findObjectByIndex(0));
        createObjectType(2, "loner", nullptr);
        a = place(100001, 0);
        b = place(100002, 1);
        c = place(100003, 2);
        d = place(100004, 0);
        self = new Instance(100090, 2);
        other = new Instance(100091, 2);
        currentRoom = &room;
    }
    // The order matters. The pending lists hold pointers to loose instances, so they are released
    // before those are deleted, and the types go last because a dying instance still leaves the
    // list of its type.
    void TearDown() override {
        currentRoom = nullptr;
        PendingObjectChanges.release();
        PendingActivationChanges.release();
        for (Instance* i : placed) delete i;
        for (Instance* i : loose) delete i;
        delete self;
        delete other;
        freeObjectTypes();
    }
    // Enters the instance in the list of its type, the active list of the room and the id map, so
    // that it can be met by object index, by -3 and by id. The order of the calls in SetUp is the
    // visiting order the tests expect.
    Instance* place(int32_t id, int32_t objectIndex) {
        auto* instance = new Instance(id, objectIndex);
        if (instance->objectType) instance->objectType->addInstance(instance);
        room.activeInstances.append(instance);
        InstanceIdMap.insert(instance->id, instance);
        placed.push_back(instance);
        return instance;
    }
    // An instance in no list, of an object index that may have no type.
    Instance* looseInstance(int32_t id, int32_t objectIndex) {
        // The instance is kept only so that TearDown can delete it. Several cases create an id
        // such as 100005 again; that causes no clash, because loose instances never enter the id
        // map.
        loose.push_back(new Instance(id, objectIndex));
        return loose.back();
    }
    // The ids a walk visits, and what it answers.
    std::vector<int32_t> walk(int32_t target, uint32_t flags, int32_t& answer, int32_t stopAfter = -1) {
        std::vector<int32_t> ids;
        // The visitor answers false once the number of ids equals stopAfter. The default -1 never
        // matches, as the size is at least 1 after the push, so such a walk runs to its end.
        answer = walkTargetInstances(target, self, other, flags, [&](Instance* i) {
            ids.push_back(i->id);
            return int32_t(ids.size()) != stopAfter;
        });
        return ids;
    }

    Room room;
    Instance *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    Instance *self = nullptr, *other = nullptr;
    std::vector<Instance*> placed, loose;
};

// An answer of -1 means that the target names nothing under these flags, while 0 means that it was
// looked up and no eligible instance was found. A null prepare leaves the fixture as the loop
// reset it.
struct WalkCase {
    const char* what;
    int32_t target;
    uint32_t flags;
    void (*prepare)(InstanceScope&);
    std::vector<int32_t> visits;
    int32_t answer;
};

// Runs each row on the same fixture instances and compares both the order of the visited ids and
// the returned count. A new row may change flags and pending lists freely as long as the loop
// below resets what it touches.
TEST_F(InstanceScope, EveryTargetUnderEveryWalkFlag) {
    using namespace TargetWalk;
    const std::vector<WalkCase> cases = {
        {"all: the active list in order", -3, 0, nullptr, {100001, 100002, 100003, 100004}, 4},
        {"all leaves out destroyed and deactivated instances", -3, 0,
         [](InstanceScope& s) {
             s.b->destroyed = 1;
             s.c->deactivated = 1;
         },
         {100001, 100004}, 2},
        {"every member counts when asked", -3, EveryMember,
         [](InstanceScope& s) { s.b->destroyed = 1; },
         {100001, 100002, 100003, 100004}, 4},
        {"self names nothing unless asked", -1, 0, nullptr, {}, -1},
        {"self", -1, SelfAndOther, nullptr, {100090}, 1},
        {"other", -2, SelfAndOther, nullptr, {100091}, 1},
        {"a deactivated self does not count", -1, SelfAndOther,
         [](InstanceScope& s) { s.self->deactivated = 1; }, {}, 0},
        {"an id", 100003, 0, nullptr, {100003}, 1},
        {"a missing id", 100077, 0, nullptr, {}, 0},
        {"a deactivated id", 100003, 0,
         [](InstanceScope& s) { s.c->deactivated = 1; }, {}, 0},
        {"a deactivated id where ids may be asleep", 100003, IdMayBeDeactivated,
         [](InstanceScope& s) { s.c->deactivated = 1; }, {100003}, 1},
        {"a destroyed id where ids may be asleep", 100003, IdMayBeDeactivated,
         [](InstanceScope& s) { s.c->destroyed = 1; }, {}, 0},
        {"a destroyed id as a member", 100003, EveryMember,
         [](InstanceScope& s) { s.c->destroyed = 1; }, {100003}, 1},
        {"an object with its descendants", 0, 0, nullptr, {100001, 100002, 100004}, 3},
        {"noone and other codes name nothing", -4, SelfAndOther, nullptr, {}, -1},
        {"an object index without a type", 7, 0, nullptr, {}, 0},
        {"an object index without a type when a type is required", 7, RequireObjectType, nullptr, {}, -1},
        {"a pending object change is left out unless asked", 2, 0,
         [](InstanceScope& s) { PendingObjectChanges.add(s.looseInstance(100005, 2)); },
         {100003}, 1},
        {"pending object changes, then pending activations, by exact index", 2,
         ObjectChangesPending | ActivationsPending,
         [](InstanceScope& s) {
             // The activation is added first yet expected last, so the order comes from the kind
             // of list and not from the time of adding. 100007 has type 1, which is not the exact
             // index 2, and is left out: 100003, 100005, 100006 make 3.
             PendingActivationChanges.add(s.looseInstance(100006, 2));
             PendingObjectChanges.add(s.looseInstance(100005, 2));
             PendingObjectChanges.add(s.looseInstance(100007, 1));
         },
         {100003, 100005, 100006}, 3},
        {"pending instances by inheritance", 0, ActivationsPending | PendingByInheritance,
         [](InstanceScope& s) {
             // Type 1 descends from 0, so 100006 joins the three listed instances. 100008 has type
             // 2, which has no parent, and stays out, which gives 4.
             PendingActivationChanges.add(s.looseInstance(100006, 1));
             PendingActivationChanges.add(s.looseInstance(100008, 2));
         },
         {100001, 100002, 100004, 100006}, 4},
        {"ineligible pending instances are left out", 2, ObjectChangesPending,
         [](InstanceScope& s) {
             // The flag is set after the instance was added, so eligibility has to be judged
             // during the walk and not on entry to the pending list.
             PendingObjectChanges.add(s.looseInstance(100005, 2));
             s.loose.back()->destroyed = 1;
         },
         {100003}, 1},
        {"pending instances of an index without a type", 9, ObjectChangesPending,
         [](InstanceScope& s) { PendingObjectChanges.add(s.looseInstance(100005, 9)); },
         {100005}, 1},
        {"no pending instances without a type when a type is required", 9, ObjectChangesPending | RequireObjectType,
         [](InstanceScope& s) { PendingObjectChanges.add(s.looseInstance(100005, 9)); },
         {}, -1},
        {"an instance met twice is visited twice", 0, ObjectChangesPending,
         [](InstanceScope& s) { PendingObjectChanges.add(s.a); },
         {100001, 100002, 100004, 100001}, 4},
        {"deduplicated, it moves to the end and is visited once", 0,
         ObjectChangesPending | ActivationsPending | Deduplicate,
         [](InstanceScope& s) {
             // The instance is met three times: in the list of its type, as an object change and
             // as an activation. Each further meeting moves it to the tail, so 100001, 100002,
             // 100004 becomes 100002, 100004, 100001 with an answer of 3.
             PendingObjectChanges.add(s.a);
             PendingActivationChanges.add(s.a);
         },
         {100002, 100004, 100001}, 3},
    };
    for (const WalkCase& w : cases) {
        SCOPED_TRACE(w.what);
        // The placed instances are shared by all rows, so flags set by one row would otherwise
        // remove ids from the next. The other instance needs no reset because no row changes it.
        for (Instance* i : placed) i->destroyed = i->deactivated = 0;
        self->deactivated = 0;
        // Without clearing, a pending 100005 from an earlier row would turn up in later rows that
        // ask for object index 2.
        PendingObjectChanges.clear();
        PendingActivationChanges.clear();
        if (w.prepare) w.prepare(*this);
        int32_t answer = 0;
        EXPECT_EQ(walk(w.target, w.flags, answer), w.visits);
        EXPECT_EQ(answer, w.answer);
        // A deduplicating walk gathers in this global list, so it must be empty again after each
        // row or the next walk would start with leftovers.
        EXPECT_EQ(collectedInstances.count(), 0);
    }
}

TEST_F(InstanceScope, AVisitAnsweringFalseEndsTheWalk) {
    using namespace TargetWalk;
    int32_t answer = 0;
    // The visit that answers false still counts: the second one stops the walk, and the answer is
    // 2.
    EXPECT_EQ(walk(-3, 0, answer, 2), (std::vector<int32_t>{100001, 100002}));
    EXPECT_EQ(answer, 2);
    // With a pending, deduplication moves it behind b and d, so the first visit is 100002.
    // Stopping there leaves two collected instances unvisited, and the walk still has to empty the
    // list.
    PendingObjectChanges.add(a);
    EXPECT_EQ(walk(0, ObjectChangesPending | Deduplicate, answer, 1), std::vector<int32_t>{100002});
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(collectedInstances.count(), 0);
    // Without a room, target -3 answers 0 and not -1: it is a known target with no instances.
    currentRoom = nullptr;
    EXPECT_TRUE(walk(-3, 0, answer).empty());
    EXPECT_EQ(answer, 0);
}

TEST_F(InstanceScope, TheVmHooksAnswerThroughTheSwitch) {
    std::vector<ScriptObject*> seen;
    // The callback captures nothing, so the vector reaches it through the context pointer.
    const int32_t n = visitTargetInstances(0, 0, [](ScriptObject* i, void* context) {
        static_cast<std::vector<ScriptObject*>*>(context)->push_back(i);
        return true;
    }, &seen);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(seen, (std::vector<ScriptObject*>{a, b, d}));
    EXPECT_EQ(firstTargetInstance(1, 0), b);
    EXPECT_EQ(firstTargetInstance(-1, 0), nullptr);
    // Deactivation does not end a life for findLiveInstance, destruction does. The flags are set
    // one after the other to tell the two apart.
    c->deactivated = 1;
    EXPECT_EQ(findLiveInstance(100003), c);
    c->destroyed = 1;
    EXPECT_EQ(findLiveInstance(100003), nullptr);
    EXPECT_EQ(instanceScopeHooks.instanceId(d), 100004);
    EXPECT_STREQ(objectTypeName(1), "child");
    EXPECT_STREQ(objectTypeName(7), "");
    EXPECT_STREQ(instanceObjectTypeName(b), "child");

    // Without world/ the VM meets no instance.
    const InstanceScopeHooks saved = instanceScopeHooks;
    // An empty table must give the same answers as a target that names nothing: -1 for a visit and
    // null for a lookup.
    instanceScopeHooks = InstanceScopeHooks{};
    EXPECT_EQ(visitTargetInstances(-3, 0, [](ScriptObject*, void*) { return true; }, nullptr), -1);
    EXPECT_EQ(firstTargetInstance(0, 0), nullptr);
    EXPECT_EQ(findLiveInstance(100001), nullptr);
    EXPECT_STREQ(objectTypeName(1), "");
    instanceScopeHooks = saved;
}

TEST_F(InstanceScope, TheCollectedListKeepsOneNodePerInstanceAndEmptiesWhenTaken) {
    collectedInstances.add(a);
    collectedInstances.add(b);
    // The result tells whether the instance was listed before the call: false for c, true for a.
    // Adding a again turns a, b, c into b, c, a.
    EXPECT_FALSE(collectedInstances.addReportingMember(c));
    EXPECT_TRUE(collectedInstances.addReportingMember(a));  // moves to the tail
    EXPECT_EQ(collectedInstances.count(), 3);
    EXPECT_TRUE(collectedInstances.contains(a));
    EXPECT_EQ(collectedInstances.takeFirst(), b);
    EXPECT_EQ(collectedInstances.takeFirst(), c);
    EXPECT_EQ(collectedInstances.takeFirst(), a);
    EXPECT_EQ(collectedInstances.takeFirst(), nullptr);
    EXPECT_EQ(collectedInstances.count(), 0);
    EXPECT_FALSE(collectedInstances.contains(a));
    // An instance deleted while listed leaves the list intact.
    collectedInstances.add(a);
    // The temporary stands between a and b, so its destructor has to join its two neighbours for
    // the count to become 2.
    auto* temporary = new Instance(100070, 2);
    collectedInstances.add(temporary);
    collectedInstances.add(b);
    delete temporary;
    EXPECT_EQ(collectedInstances.count(), 2);
    collectedInstances.reset();
    EXPECT_EQ(collectedInstances.count(), 0);
    // An unlisted node is linked to itself, so reset has to relink each node and not only the
    // head.
    EXPECT_EQ(a->collectedNode.next, &a->collectedNode);
}

TEST_F(InstanceScope, CheckCountReportsToTheLogWhetherTheListHoldsTheExpectedCount) {
    collectedInstances.add(a);
    collectedInstances.add(b);
    testing::internal::CaptureStdout();
    collectedInstances.checkCount(2);
    collectedInstances.checkCount(3);
    // Buffered log text has to be flushed before the capture ends, or it would be missing from the
    // string.
    debugOutputStream.flush();
    std::string log = testing::internal::GetCapturedStdout();
    collectedInstances.reset();
    EXPECT_NE(log.find("holds the expected 2"), std::string::npos) << log;
    EXPECT_NE(log.find("does not hold the expected 3"), std::string::npos) << log;
}

}  // namespace
