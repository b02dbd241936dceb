// The collision phase and the instance queries, each scenario with the
// collision tree on and off: instances in a room of 10 x 10 box sprites, with
// collision events whose runs are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "tests/vm/error_capture.h"
#include "vm/code_table.h"
#include "vm/script_object.h"
#include "world/collision/collision_phase.h"
#include "world/collision/collision_tree.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"
#include "world/loop/game_step.h"
#include "world/rooms/room.h"

namespace {

// One executed event. selfX is taken while the event runs, so a test can tell where an instance
// stood then, even if it moves again before the phase ends.
struct EventRun {
    int32_t self;
    int32_t other;
    float selfX;
};
// Global because the hook that fills it is a plain function with no place for a pointer to the
// fixture. SetUp empties it, and tests that run several phases clear it before each one.
std::vector<EventRun> gRuns;
// What an event does besides being recorded.
std::function<void(Instance* self, Instance* other)> gAction;

// Stands in for the executor of event code. The run is recorded before gAction is called, so selfX
// shows the position the phase left, not one the action sets. A missing other is recorded as -1.
void recordRun(CodeEntry*, ScriptObject* self, ScriptObject* other, Value*, ScriptObject*, int32_t, Value*,
               ScriptObject*) {
    auto* s = static_cast<Instance*>(self);
    auto* o = static_cast<Instance*>(other);
    gRuns.push_back({s->id, o ? o->id : -1, s->x});
    if (gAction) gAction(s, o);
}

// The bool parameter is the collision tree option. Tests register events with onCollision, call
// prepared() once all of them are in place, then make instances and run phase(). The room, types,
// sprites and hooks are process-wide state, which SetUp fills and TearDown empties again.
class CollisionWorld : public testing::TestWithParam<bool> {
protected:
    Room room;
    CodeObject code;
    CodeEntry entry;
    ExecuteCodeFunction savedHook = nullptr;
    std::unique_ptr<ErrorCapture> capture;

    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        // These counters are globals that outlive a test, so each test starts them from the same
        // values.
        instanceVariableCount = 0;
        nextInstanceId = 100000;
        destroyedInstanceCount = 0;
        installWorldEventHooks();
        // Box edges are inclusive: 0 to 9 covers 10 pixels, so boxes at x = 0 and x = 9 meet while
        // those at 0 and 10 only touch. The types made below use sprite index 0, which counts on
        // this being the first sprite in the table.
        Sprite& sprite = *getSprite(addEmptySprite());
        sprite.frameCount = 1;
        sprite.width = sprite.height = 10;
        sprite.bboxRight = sprite.bboxBottom = 9;
        // One code entry serves every event the tests bind. Its code is not executed, because
        // recordRun takes the place of the executor, so runs are told apart only by the ids of
        // self and other.
        code.size = 4;
        entry.notLinked = 1;
        entry.codeObject = &code;
        savedHook = executeCodeHook;
        executeCodeHook = recordRun;
        gRuns.clear();
        gAction = nullptr;
        // Types 0 to 3 are the only ones that exist. Tests use numbers such as 77 and 99 for types
        // that do not.
        for (int32_t k = 0; k < 4; ++k) createObjectType(k, ("type" + std::to_string(k)).c_str(), nullptr)->spriteIndex = 0;
        currentRoom = &room;
        if (treeOn()) gameOptions.flags |= kOptionCollisionTree;
    }
    // The order matters: instances go first, while their types and sprites still exist, then the
    // tree and the pending lists, and the types and sprites after those. The error capture is
    // released last, so that it covers all the steps before it.
    void TearDown() override {
        room.activeInstances.clear(1);
        room.inactiveInstances.clear(1);
        currentRoom = nullptr;
        deleteCollisionTree();
        InstanceIdMap.clear(IntKeyDisposal::Leave);
        PendingObjectChanges.release();
        PendingDepthChanges.release();
        PendingActivationChanges.release();
        collisionPairList.release();
        // Cleared whatever the parameter was, so that the option does not leak into a TreeOff run
        // or another suite.
        gameOptions.flags &= ~kOptionCollisionTree;
        freeEventDispatchLists();
        freeObjectTypes();
        resetSprites();
        executeCodeHook = savedHook;
        // Actions capture locals of the test body by reference, and those are gone by now.
        gAction = nullptr;
        drainObjectPool();
        capture.reset();
    }

    bool treeOn() const { return GetParam(); }

    // Gives the type an event for meeting the other type, in that direction only: onCollision(0,
    // 1) runs with a type 0 instance as self. For both members of a pair to run one, the mirrored
    // call is needed too.
    void onCollision(int32_t type, int32_t other) {
        EventHandler* h = findObjectByIndex(type)->handlerSlot(EventKind::Collision, other);
        h->code = &entry;
        h->bound = true;
    }
    // The pair list of the walk is built at load time.
    void prepared() { buildCollisionPairs(); }

    // Takes the type first, while createInstance takes it last. The room holds the instance, so
    // tests do not delete what they get here.
    Instance* make(int32_t type, float x, float y) { return room.createInstance(x, y, type); }

    // One step's collision phase; positions of this step become the previous ones afterwards.
    void phase() {
        // The previous positions must still be the old ones during the dispatch, since a solid
        // collision puts instances back to them. Tests that inspect the state the dispatch itself
        // leaves call dispatchCollisionEvents directly.
        dispatchCollisionEvents();
        for (Instance* i = room.activeInstances.head; i; i = i->nextInRoom) {
            i->previousX = i->x;
            i->previousY = i->y;
        }
    }
    // Counts the runs with the instance as self. Those where it was only the other do not count.
    int32_t runsOf(const Instance* self) const {
        int32_t n = 0;
        for (const EventRun& r : gRuns) n += r.self == self->id ? 1 : 0;
        return n;
    }
};

std::string treeName(const testing::TestParamInfo<bool>& info) { return info.param ? "TreeOn" : "TreeOff"; }

}  // namespace

// Each TEST_P below runs twice, as TreeOff and as TreeOn, so an expectation without a treeOn()
// condition has to hold for both.
INSTANTIATE_TEST_SUITE_P(Both, CollisionWorld, testing::Bool(), treeName);

// ---------------------------------------------------------------- the phase

TEST_P(CollisionWorld, OverlappingPairGetsItsEventsEveryStep) {
    // Events in both directions make one overlapping pair give two runs, one with a as self and
    // one with b. Nothing moves between the steps, so the pair has to be found again without any
    // movement to point at it.
    onCollision(0, 1);
    onCollision(1, 0);
    prepared();
    Instance* a = make(0, 0, 0);
    Instance* b = make(1, 5, 5);
    make(1, 50, 50);  // far away
    for (int32_t step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        gRuns.clear();
        phase();
        EXPECT_EQ(runsOf(a), 1);
        EXPECT_EQ(runsOf(b), 1);
        EXPECT_EQ(gRuns.size(), 2u);
    }
}

TEST_P(CollisionWorld, EveryInstanceMovingEveryStepMeetsExactlyTheOverlappingPairs) {
    onCollision(0, 1);
    prepared();
    // The fixed seed repeats the same layout in each run. The expected pairs are worked out from
    // the positions after the moves, so no particular random values are relied on.
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> place(0, 150), shift(-3, 3);
    std::vector<Instance*> all;
    // Every third instance is of type 0, which makes 54 of them against 106 of type 1.
    for (int32_t k = 0; k < 160; ++k) all.push_back(make(k % 3 == 0 ? 0 : 1, float(place(random)), float(place(random))));
    for (int32_t step = 0; step < 25; ++step) {
        SCOPED_TRACE(step);
        // Every fifth step some jump far, so leaves empty out as well as shift.
        for (Instance* i : all) {
            // Jumps come in steps 4, 9, 14, 19 and 24. The draw is made only in those steps, as
            // the && stops before it in the others, and 40 of its 151 values lead to a jump.
            const bool jump = step % 5 == 4 && place(random) < 40;
            i->setPosition(jump ? float(place(random)) : i->x + float(shift(random)),
                           jump ? float(place(random)) : i->y + float(shift(random)));
        }
        gRuns.clear();
        phase();
        // 10 x 10 boxes at whole positions: two meet when both offsets are at most 9.
        std::vector<std::pair<int32_t, int32_t>> expected, got;
        for (Instance* a : all)
            for (Instance* b : all)
                if (a->objectIndex == 0 && b->objectIndex == 1 && std::abs(a->x - b->x) <= 9 && std::abs(a->y - b->y) <= 9)
                    expected.emplace_back(a->id, b->id);
        for (const EventRun& r : gRuns) got.emplace_back(r.self, r.other);
        // The order of events is not the subject here, so both lists are sorted. Duplicates stay
        // in, so a pair that ran twice in one step fails the comparison.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, expected);
        // Two empty lists would be equal too; this makes sure that each step really had pairs to
        // find.
        ASSERT_FALSE(expected.empty());
    }
}

TEST_P(CollisionWorld, TheGameStepRunsThePhase) {
    onCollision(0, 1);
    prepared();
    Instance* a = make(0, 0, 0);
    Instance* b = make(1, 30, 0);
    // 30 - 25 = 5, which is within 9 of a. Before the move the two are 30 apart, so the event can
    // only come from a phase that runs after the movement within the same step.
    b->setHorizontalSpeed(-25);  // overlaps once the step has moved it
    runGameStep();
    EXPECT_EQ(b->x, 5);
    EXPECT_EQ(runsOf(a), 1);
}

TEST_P(CollisionWorld, SameTypePairMeetsOnceOrTwice) {
    // One registration covers both members, because each of them is of type 2 and so can be the
    // self of the event. With the tree the pair is collected once and gives two runs in all; the
    // walk gives four.
    onCollision(2, 2);
    prepared();
    Instance* a = make(2, 0, 0);
    Instance* b = make(2, 5, 0);
    phase();
    // The walk meets the pair in both orders and each meeting runs both events.
    const int32_t expected = treeOn() ? 1 : 2;
    EXPECT_EQ(runsOf(a), expected);
    EXPECT_EQ(runsOf(b), expected);
}

TEST_P(CollisionWorld, NoEventEitherWayNoPair) {
    // The types that overlap, 2 and 3, have no event for each other, and the type 0 instance,
    // which has one, stands clear of everything. Neither an overlap nor an event is enough alone.
    onCollision(0, 1);
    prepared();
    make(2, 0, 0);
    make(3, 5, 0);
    make(0, 100, 0);
    phase();
    EXPECT_TRUE(gRuns.empty());
}

TEST_P(CollisionWorld, SolidMoverIsPutBackAndRetries) {
    findObjectByIndex(0)->setSolid(true);
    onCollision(0, 1);
    onCollision(1, 0);
    prepared();
    for (bool turnAway : {false, true}) {
        SCOPED_TRACE(turnAway);
        gRuns.clear();
        Instance* wall = make(0, 0, 0);
        Instance* mover = make(1, 5, 0);
        // The mover overlaps the wall at 5 and came from 20. It is put back to 20, the events run,
        // and the move is tried again with the speed they leave: 20 - 15 = 5 is blocked, so it
        // stays at 20, while 20 - 5 = 15 is clear and is kept.
        mover->previousX = 20;
        mover->hspeed = -15;
        // Turning away in the event: the retried move from the previous place is clear.
        gAction = [&](Instance* self, Instance*) {
            if (turnAway && self == mover) self->hspeed = -5;
        };
        dispatchCollisionEvents();
        ASSERT_EQ(gRuns.size(), 2u);
        for (const EventRun& r : gRuns) {
            if (r.self == mover->id) {
                EXPECT_EQ(r.selfX, 20) << "put back before the events";
            }
        }
        EXPECT_EQ(wall->x, 0);
        EXPECT_EQ(mover->x, turnAway ? 15 : 20);
        // The action holds references to this round's locals, so it is dropped before they go out
        // of scope. Removing both instances leaves the next round only its own pair.
        gAction = nullptr;
        destroyInstance(wall);
        destroyInstance(mover);
        room.removeDestroyedInstances();
    }
}

TEST_P(CollisionWorld, DestroyedMemberIsSkippedByLaterPairs) {
    onCollision(0, 1);
    onCollision(1, 0);
    prepared();
    // x overlaps y by an offset of 5 and z by one of 7, while y and z are 12 apart and do not
    // meet. So there are two pairs, both containing x.
    Instance* x = make(0, 5, 0);
    Instance* y = make(1, 0, 0);
    Instance* z = make(1, 12, 0);
    gAction = [&](Instance* self, Instance*) {
        if (self == x) destroyInstance(x);
    };
    phase();
    EXPECT_EQ(runsOf(x), 1);
    // Destroying x in its own event does not stop the partner's event of the same pair. Which of y
    // and z comes first is left open, hence the sum.
    EXPECT_EQ(runsOf(y) + runsOf(z), 1) << "only the first pair ran";
}

TEST_P(CollisionWorld, InstanceMadeMidPhaseTakesPartInNoTest) {
    onCollision(0, 1);
    onCollision(1, 0);
    prepared();
    Instance* x = make(0, 0, 0);
    make(1, 5, 0);
    Instance* made = nullptr;
    // The new instance at (2, 2) would overlap both members of the pair. The check on made keeps
    // the action from creating more than one.
    gAction = [&](Instance* self, Instance*) {
        if (self == x && !made) made = make(1, 2, 2);
    };
    dispatchCollisionEvents();
    ASSERT_NE(made, nullptr);
    for (const EventRun& r : gRuns) {
        EXPECT_NE(r.self, made->id);
        EXPECT_NE(r.other, made->id);
    }
    // The two events of the original pair and nothing else.
    EXPECT_EQ(gRuns.size(), 2u);
}

TEST_P(CollisionWorld, TreePhaseCarriesAnimatedPreciseMasksAndTheOtherOfEachPair) {
    if (!treeOn()) GTEST_SKIP() << "the candidate list belongs to the tree phase";
    const int32_t animatedIndex = addEmptySprite();
    Sprite& animated = *getSprite(animatedIndex);
    // Two frames with a precise mask: the shape can change while the instance stands still, so it
    // has to remain a candidate even when it does not move.
    animated.frameCount = 2;
    animated.precise = true;
    animated.bboxRight = animated.bboxBottom = 9;
    findObjectByIndex(3)->spriteIndex = animatedIndex;
    onCollision(0, 1);
    prepared();
    Instance* a = make(0, 0, 0);
    Instance* b = make(1, 5, 0);
    Instance* still = make(2, 100, 100);
    Instance* flicker = make(3, 200, 200);
    dispatchCollisionEvents();
    // A freshly made instance is a candidate for its first phase. This one met nothing and has a
    // fixed shape, so it has dropped out by the end.
    EXPECT_FALSE(collisionCandidateList.contains(still->candidateLink));
    EXPECT_TRUE(collisionCandidateList.contains(flicker->candidateLink));
    // The pair was collected with b as the mover: a is checked again next phase.
    EXPECT_TRUE(collisionCandidateList.contains(a->candidateLink));
    EXPECT_FALSE(collisionCandidateList.contains(b->candidateLink));
    // The phase counter reads one more than the stamp b was given during the dispatch.
    EXPECT_EQ(b->collisionStamp, collisionPhaseNumber - 1);
}

// Whatever shape the tree has (packed anew after everything moved, then one
// entry moved on its own), a mover's pairs come in the order the others were
// made, as the walk meets them; these five were made right to left.
TEST_P(CollisionWorld, AMoversPairsComeInTheOrderTheOthersWereMade) {
    onCollision(0, 1);
    prepared();
    std::vector<Instance*> all, others;
    // Fillers of type 2 form a grid from x = 200 on, far from the mover. At k = 0, 30, 60, 90 and
    // 120 a type 1 instance is put in between, at x = 8, 6, 4, 2 and 0, so creation order runs
    // against position and the five are scattered among the entries.
    for (int32_t k = 0; k < 150; ++k) {
        all.push_back(make(2, float(200 + (k % 15) * 30), float((k / 15) * 30)));
        if (k % 30 == 0) {
            others.push_back(make(1, float(8 - 2 * int32_t(others.size())), float(others.size() % 2)));
            all.push_back(others.back());
        }
    }
    Instance* mover = make(0, 2, 0);
    all.push_back(mover);
    for (int32_t step = 0; step < 3; ++step) {
        // The mover's y goes 1, 0, 1 while the five stay at 1 or 2 after the first step, so all of
        // them overlap it in each step.
        SCOPED_TRACE(step);
        // The first step moves everything, the others only the mover.
        for (Instance* i : step == 0 ? all : std::vector<Instance*>{mover}) i->setPosition(i->x, i->y + (step % 2 ? -1.0f : 1.0f));
        gRuns.clear();
        phase();
        std::vector<int32_t> got, expected;
        for (const EventRun& r : gRuns) got.push_back(r.other);
        for (Instance* o : others) expected.push_back(o->id);
        ASSERT_EQ(others.size(), 5u);
        // Compared unsorted, since the order is what is being tested.
        EXPECT_EQ(got, expected);
    }
}

// The tree phase's whole order, with everything moving (one join of the tree
// with itself) and with a few moving (a search per candidate): the candidates
// as listed, each with the entries it meets that are not earlier candidates,
// in the order they were made, each pair running its events. Type 3 keeps no
// entries: its instances find their pairs only by their own searches.
TEST_P(CollisionWorld, TheTreePhasesEventsComeInCandidateOrderThenTheOthersOrder) {
    if (!treeOn()) GTEST_SKIP() << "the walk goes by pairs of types";
    onCollision(0, 1);
    onCollision(1, 0);
    onCollision(3, 0);
    prepared();
    // Done before any instance is made, so no type 3 instance gets an entry. The expectation below
    // leaves them out as the other through inCollisionTree.
    findObjectByIndex(3)->flags &= ~ObjectFlag::CollisionTree;
    // Repeats the three registrations above, so a change to one needs the same change to the
    // other.
    const auto hasEvent = [](const Instance* self, const Instance* other) {
        return (self->objectIndex == 0 && other->objectIndex == 1) || (self->objectIndex == 1 && other->objectIndex == 0) ||
               (self->objectIndex == 3 && other->objectIndex == 0);
    };
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> place(0, 120), shift(-3, 3), pick(0, 159);
    std::vector<Instance*> all, far;
    for (int32_t k = 0; k < 160; ++k) all.push_back(make(k % 10 == 9 ? 3 : k % 2, float(place(random)), float(place(random))));
    // Standing far off without events, so that only moving them too makes the candidates many.
    for (int32_t k = 0; k < 600; ++k) far.push_back(make(2, float(1000 + (k % 30) * 12), float((k / 30) * 12)));
    for (int32_t step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        // Steps 2, 5, 8 and 11 move at most six instances, as the picks may repeat. The others
        // move all 760.
        const bool everything = step % 3 != 2;
        for (int32_t k = 0; k < (everything ? 160 : 6); ++k) {
            Instance* i = everything ? all[size_t(k)] : all[size_t(pick(random))];
            i->setPosition(i->x + float(shift(random)), i->y + float(shift(random)));
        }
        if (everything)
            for (Instance* i : far) i->setPosition(i->x + (step % 2 ? 1.0f : -1.0f), i->y);
        // Copied before the phase, because the phase changes the list. The list is a ring through
        // its head, so the loop ends on coming back to the head.
        std::vector<Instance*> candidates;
        for (const InstanceLink* l = collisionCandidateList.head.next; l != &collisionCandidateList.head; l = l->next)
            candidates.push_back(l->instance);
        std::vector<std::pair<int32_t, int32_t>> expected, got;
        for (size_t c = 0; c < candidates.size(); ++c) {
            const Instance* m = candidates[c];
            for (const Instance* o : all) {  // made in this order
                // Looks only through the candidates before m. For two candidates that both have
                // entries, the pair thus belongs to the turn of whichever is listed first and is
                // not expected twice.
                const bool earlier = std::find(candidates.begin(), candidates.begin() + ptrdiff_t(c), o) !=
                                     candidates.begin() + ptrdiff_t(c);
                if (o == m || earlier || !o->inCollisionTree || !(hasEvent(m, o) || hasEvent(o, m))) continue;
                if (std::abs(m->x - o->x) > 9 || std::abs(m->y - o->y) > 9) continue;
                // The candidate's own event comes before the one of the instance it met.
                if (hasEvent(m, o)) expected.emplace_back(m->id, o->id);
                if (hasEvent(o, m)) expected.emplace_back(o->id, m->id);
            }
        }
        gRuns.clear();
        phase();
        for (const EventRun& r : gRuns) got.emplace_back(r.self, r.other);
        ASSERT_FALSE(expected.empty());
        // Left unsorted on purpose: the sequence of events has to match, not just the set.
        ASSERT_EQ(got, expected);
    }
}

// ---------------------------------------------------------------- queries

TEST_P(CollisionWorld, AllTargetGivesTheFirstOfTheActiveList) {
    Instance* first = make(1, 0, 0);
    make(2, 4, 4);
    make(1, 8, 8);
    Instance* self = make(3, 100, 100);
    // The square from 5 to 6 lies in the first two boxes; the third starts at 8. The point (9, 9)
    // further down lies in all three, and the answer is still the first made.
    EXPECT_EQ(findInstanceInRectangle(self, 5, 5, 6, 6, InstanceTargetAll, false, false), first);
    EXPECT_EQ(findInstanceOnLine(self, -5, 5, 20, 5, InstanceTargetAll, false, false), first);
    EXPECT_EQ(findInstanceMeetingAt(self, 3, 3, InstanceTargetAll), first);
    EXPECT_EQ(self->x, 100) << "moved back";
    EXPECT_EQ(findInstanceAtPoint(self, 9, 9, InstanceTargetAll, false, false), first);
}

TEST_P(CollisionWorld, ObjectTargetsThroughTreeOrWalk) {
    // Enough instances that the tree is deep enough to be used for the type.
    std::vector<Instance*> ones;
    for (int32_t k = 0; k < 60; ++k) ones.push_back(make(1, float(k * 20), 0));
    // Of the queried type itself, but below the row, so it is not an answer to any of these
    // queries.
    Instance* self = make(1, 0, 40);
    if (treeOn()) {
        EXPECT_EQ(chooseQueryPath(1), QueryPath::Tree);
    }
    // No such type exists. With the tree that settles the answer at once, while the walk goes
    // ahead and finds no instance.
    EXPECT_EQ(chooseQueryPath(77), treeOn() ? QueryPath::Nothing : QueryPath::Walk);
    // ones[k] covers x from 20k to 20k + 9, so 203 to 205 lies in ones[10] at 200 to 209. In the
    // same way 401 falls in ones[20], and a box placed at 605 meets ones[30].
    EXPECT_EQ(findInstanceInRectangle(self, 203, 3, 205, 5, 1, false, false), ones[10]);
    EXPECT_EQ(findInstanceOnLine(self, 401, -10, 402, 30, 1, false, false), ones[20]);
    EXPECT_EQ(findInstanceMeetingAt(self, 605, 0, 1), ones[30]);
    EXPECT_EQ(findInstanceInRectangle(self, 203, 3, 205, 5, 77, false, false), nullptr) << "no such type";
    EXPECT_EQ(findInstanceInRectangle(self, 203, 3, 205, 5, 2, false, false), nullptr);
    EXPECT_EQ(countInstances(77), 0);
    // A moved instance is found at its new place at once.
    ones[10]->setPosition(1000, 1000);
    // No phase runs between the move and this query, so the query cannot rely on one to bring the
    // tree up to date.
    EXPECT_EQ(findInstanceInRectangle(self, 203, 3, 205, 5, 1, false, false), nullptr);
    EXPECT_EQ(findInstanceInRectangle(self, 1003, 1003, 1004, 1004, 1, false, false), ones[10]);
}

// With several instances matching, the tree answers as the walk does: the
// one earliest in the target's list, here the first made of five made right
// to left, however the tree's search meets them.
TEST_P(CollisionWorld, QueriesMatchingSeveralGiveTheEarliestInTheTargetsList) {
    std::vector<Instance*> all;
    for (int32_t k = 0; k < 90; ++k) all.push_back(make(1, float(300 + (k % 10) * 20), float((k / 10) * 20)));
    std::vector<Instance*> five;
    // The five stand at x = 40, 32, 24, 16 and 8, so the first made is the rightmost. A search
    // going by position from the left would meet it last.
    for (int32_t k = 0; k < 5; ++k) five.push_back(make(1, float(40 - 8 * k), 0));
    all.insert(all.end(), five.begin(), five.end());
    Instance* self = make(3, 500, 500);
    if (treeOn()) {
        ASSERT_EQ(chooseQueryPath(1), QueryPath::Tree);
    }
    for (bool movedAll : {false, true}) {
        SCOPED_TRACE(movedAll ? "after everything moved" : "as made");
        if (movedAll)
            for (Instance* i : all) i->setPosition(i->x, i->y + 1);
        // Read again in each round, because the second one has moved everything down by 1.
        const float y = five[0]->y;
        EXPECT_EQ(findInstanceInRectangle(self, 0, y, 60, y + 5, 1, false, false), five[0]);
        EXPECT_EQ(findInstanceOnLine(self, -10, y + 5, 70, y + 5, 1, false, false), five[0]);
        // A box at 34 covers 34 to 43, which meets the ones at 40 and 32 but not the one at 24,
        // whose last pixel is 33.
        EXPECT_EQ(findInstanceMeetingAt(self, 34, y, 1), five[0]);
        EXPECT_EQ(self->x, 500);
        // Without the first, the second made.
        EXPECT_EQ(findInstanceInRectangle(self, 0, y, 38, y + 5, 1, false, false), five[1]);
    }
}

TEST_P(CollisionWorld, NotMeNeverGivesSelf) {
    Instance* self = make(1, 0, 0);
    Instance* other = make(1, 5, 5);
    for (int32_t k = 0; k < 20; ++k) make(2, 300 + float(k) * 15, 300);
    // self is the first made and would win in each of these queries if it were not left out. With
    // its own id as the target there is nobody else to give.
    for (int32_t target : {InstanceTargetAll, 1, self->id}) {
        SCOPED_TRACE(target);
        const Instance* expected = target == self->id ? nullptr : other;
        EXPECT_EQ(findInstanceInRectangle(self, 6, 6, 7, 7, target, false, true), expected);
        EXPECT_EQ(findInstanceOnLine(self, 0, 7, 20, 7, target, false, true), expected);
        EXPECT_EQ(findInstanceAtPoint(self, 6, 6, target, false, true), expected);
        EXPECT_EQ(findInstanceInEllipse(self, 0, 0, 12, 12, target, false, true), expected);
    }
    // This square lies in self alone, since other starts at 5. The last argument decides between
    // nothing and self.
    EXPECT_EQ(findInstanceInRectangle(self, 1, 1, 2, 2, 1, false, true), nullptr);
    EXPECT_EQ(findInstanceInRectangle(self, 1, 1, 2, 2, 1, false, false), self);
}

TEST_P(CollisionWorld, FreePlacesAndSolids) {
    findObjectByIndex(0)->setSolid(true);
    Instance* self = make(2, 100, 100);
    make(0, 0, 0);
    make(1, 50, 0);
    // The solid at (0, 0) blocks both questions, while the one at (50, 0) is not solid and blocks
    // only the first.
    EXPECT_FALSE(isFreeOfInstancesAt(self, 5, 5));
    EXPECT_FALSE(isFreeOfSolidsAt(self, 5, 5));
    EXPECT_FALSE(isFreeOfInstancesAt(self, 55, 5));
    EXPECT_TRUE(isFreeOfSolidsAt(self, 55, 5));
    EXPECT_TRUE(isFreeOfInstancesAt(self, 30, 30));
    EXPECT_TRUE(isFreeOfInstancesAt(self, 100, 100)) << "self does not block itself";
    EXPECT_EQ(self->x, 100);
    EXPECT_FALSE(isFreeOfInstancesAt(nullptr, 30, 30)) << "no self: no place is free";
    EXPECT_EQ(findInstanceMeetingAt(nullptr, 5, 5, InstanceTargetAll), nullptr);
    EXPECT_FALSE(meetsTargetAt(self, 1, 30, 30));
    EXPECT_TRUE(meetsTargetAt(self, 1, 45, 0));
}

TEST_P(CollisionWorld, CountsIncludePendingObjectChanges) {
    make(1, 0, 0);
    Instance* changing = make(2, 20, 0);
    Instance* gone = make(1, 40, 0);
    // Only marks the instance. It is still in the room's list when the counts are taken, so they
    // have to skip it themselves.
    destroyInstance(gone);
    EXPECT_EQ(countInstances(1), 1);
    changing->changeObject(1);
    EXPECT_EQ(countInstances(1), 2);
    // The pending change moves an instance from one type's count to another's without adding one
    // to the total.
    EXPECT_EQ(countInstances(InstanceTargetAll), 2);
    EXPECT_EQ(countInstances(changing->id), 1);
    EXPECT_EQ(countInstances(gone->id), 0);
    EXPECT_EQ(countInstances(-7), 0);
}

TEST_P(CollisionWorld, NearestAndFurthestTiesGiveTheEarliest) {
    Instance* left = make(1, -10, 0);
    Instance* right = make(1, 10, 0);
    Instance* up = make(2, 0, -30);
    Instance* down = make(2, 0, 30);
    // left and right are both 10 away from the origin, up and down both 30, so these answers rest
    // on the order of creation. From x = 1 further down there is no tie: right is 9 away and left
    // 11.
    EXPECT_EQ(findNearestInstance(0, 0, 1), left);
    EXPECT_EQ(findNearestInstance(0, 0, InstanceTargetAll), left);
    EXPECT_EQ(findFurthestInstance(0, 0, InstanceTargetAll), up);
    EXPECT_EQ(findFurthestInstance(0, 0, 1), left);
    EXPECT_EQ(findNearestInstance(1, 0, InstanceTargetAll), right);
    EXPECT_EQ(findNearestInstance(0, 0, right->id), nullptr) << "an id finds none";
    (void)down;
}

TEST_P(CollisionWorld, ContactMoves) {
    findObjectByIndex(0)->setSolid(true);
    Instance* wall = make(0, 100, 0);
    Instance* self = make(1, 0, 0);
    // A limit of 0 does not mean no movement: self goes 90 steps to the right. At 90 its box ends
    // at 99, and the wall starts at 100.
    moveUntilContact(self, 0, 0, false);
    EXPECT_EQ(self->x, 90) << "stops touching the wall";
    self->setPosition(-2000, 0);
    moveUntilContact(self, 180, -1, false);
    EXPECT_EQ(self->x, -3000) << "1,000 steps at most";
    self->setPosition(95, 0);
    moveUntilContact(self, 0, 50, false);
    EXPECT_EQ(self->x, 95) << "a blocked start does not move";
    // From 95 it takes five steps to the left to get clear. With a limit of 2 further down it ends
    // at 93, still overlapping: the call reports failure but the steps made are kept.
    EXPECT_TRUE(stepOutOfContact(self, 180, 20, false));
    EXPECT_EQ(self->x, 90);
    EXPECT_TRUE(stepOutOfContact(self, 180, 20, false)) << "from a free place";
    EXPECT_EQ(self->x, 90);
    self->setPosition(95, 0);
    EXPECT_FALSE(stepOutOfContact(self, 180, 2, false));
    EXPECT_EQ(self->x, 93);
    moveUntilContact(nullptr, 0, 10, true);
    EXPECT_FALSE(stepOutOfContact(nullptr, 0, 10, true));
    (void)wall;
}

TEST_P(CollisionWorld, SimpleBounce) {
    findObjectByIndex(0)->setSolid(true);
    struct Row {
        const char* what;
        std::vector<std::pair<float, float>> walls;
        float h, v, endH, endV;
    };
    // self starts at (5, 5) and covers 5 to 14. In the corner row the block at 15 is missed by a
    // move of 6 along either axis alone and hit only by both together, so both speeds turn.
    const Row rows[] = {
        {"vertical wall: only the horizontal speed turns", {{16, -10}, {16, 0}, {16, 10}, {16, 20}}, 4, 3, -4, 3},
        {"floor: only the vertical speed turns", {{-20, 16}, {-10, 16}, {0, 16}, {10, 16}, {20, 16}}, 3, 4, 3, -4},
        {"a corner met only diagonally turns both", {{15, 15}}, 6, 6, -6, -6},
        {"nothing near: nothing changes", {}, 5, 5, 5, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<Instance*> walls;
        for (auto [x, y] : r.walls) walls.push_back(make(0, x, y));
        Instance* self = make(1, 5, 5);
        self->setHorizontalSpeed(r.h);
        self->setVerticalSpeed(r.v);
        bounceOffSolids(self, false, false);
        EXPECT_FLOAT_EQ(self->hspeed, r.endH);
        EXPECT_FLOAT_EQ(self->vspeed, r.endV);
        for (Instance* w : walls) destroyInstance(w);
        destroyInstance(self);
        room.removeDestroyedInstances();
    }
}

TEST_P(CollisionWorld, AdvancedBounce) {
    findObjectByIndex(0)->setSolid(true);
    struct Row {
        const char* what;
        std::vector<std::pair<float, float>> walls;
        float startX, previousX, direction, endDirection;
    };
    // In the second row self covers 2 to 11 and the wall starts at 8, so they overlap before the
    // bounce is worked out.
    const Row rows[] = {
        {"nothing blocks: nothing changes", {}, 0, 0, 30, 30},
        {"started inside, both neighbours free: reversed", {{8, 0}}, 2, -30, 0, 180},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<Instance*> walls;
        for (auto [x, y] : r.walls) walls.push_back(make(0, x, y));
        Instance* self = make(1, r.startX, 0);
        self->previousX = r.previousX;
        self->setSpeed(4);
        self->setDirection(r.direction);
        bounceOffSolids(self, true, false);
        EXPECT_NEAR(self->direction, r.endDirection, 1e-3);
        for (Instance* w : walls) destroyInstance(w);
        destroyInstance(self);
        room.removeDestroyedInstances();
    }
}

TEST_P(CollisionWorld, DestroyAndChangeAtAPoint) {
    Instance* a = make(1, 0, 0);
    Instance* b = make(2, 5, 5);
    Instance* c = make(1, 50, 50);
    // The point lies in both a and b, which are of different types: everything there goes, not
    // just the first found.
    destroyInstancesAtPoint(6, 6);
    EXPECT_TRUE(a->destroyed && b->destroyed);
    EXPECT_FALSE(c->destroyed);
    EXPECT_EQ(destroyedInstanceCount, 2);
    changeInstancesAtPoint(52, 52, 3, false);
    EXPECT_EQ(c->objectIndex, 3);
    // There is no type 99. The change is reported as an error that names the number, and c keeps
    // its type.
    changeInstancesAtPoint(52, 52, 99, false);
    EXPECT_EQ(c->objectIndex, 3);
    EXPECT_NE(ErrorCapture::lastReport().find("99"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << "not fatal";
}

TEST_P(CollisionWorld, MassDestructionRebuildsTheTreeFromTheLiveInstances) {
    if (!treeOn()) GTEST_SKIP() << "no tree without the option";
    std::vector<Instance*> made;
    for (int32_t k = 0; k < 260; ++k) made.push_back(make(k % 2, float(k * 3), 0));
    // Cleared after the type 1 instances made above have got their entries, so a rebuilt tree
    // differs from one that only had the destroyed instances taken out.
    findObjectByIndex(1)->flags &= ~ObjectFlag::CollisionTree;
    Instance* late = make(1, 7, 7);  // its type keeps no entry now
    // Leaves k = 251 to 259 and late. Of these only 252, 254, 256 and 258 are of type 0, so four
    // entries are expected.
    for (int32_t k = 0; k < 251; ++k) destroyInstance(made[size_t(k)]);
    room.removeDestroyedInstances();
    ASSERT_NE(collisionTree, nullptr);
    std::vector<Instance*> entries, expected;
    collisionTree->forEachEntry([&](Instance* i) { entries.push_back(i); });
    for (Instance* i = room.activeInstances.head; i; i = i->nextInRoom)
        if (i->objectIndex == 0) expected.push_back(i);
    EXPECT_EQ(int32_t(entries.size()), collisionTree->entryCount);
    // Sorted by address, as the order of entries within the tree does not matter here.
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(late->inCollisionTree, 0);
}

// ---------------------------------------------------------------- the tree answers as the walk

// Events found through parents on both sides: a child of the mover's type
// inherits its event, and an event for a parent covers the parent's children.
TEST_P(CollisionWorld, InheritedEventsMeetTheirPairs) {
    // The parent is set both as an index and as a link to the type, and before prepared(), so that
    // the pair list is built with the inheritance in place.
    findObjectByIndex(2)->parentIndex = 0;
    findObjectByIndex(2)->setParentType(findObjectByIndex(0));
    findObjectByIndex(3)->parentIndex = 1;
    findObjectByIndex(3)->setParentType(findObjectByIndex(1));
    onCollision(0, 1);
    prepared();
    Instance* child = make(2, 0, 0);
    Instance* grandOther = make(3, 5, 5);
    Instance* loner = make(2, 200, 200);
    make(2, 205, 205);  // two of type 2: no event between them
    phase();
    EXPECT_EQ(runsOf(child), 1);
    EXPECT_EQ(runsOf(grandOther), 0) << "type 3 has no event of its own";
    EXPECT_EQ(runsOf(loner), 0);
}

// Random boxes and shapes at whole, fractional and negative coordinates: the
// tree finds exactly what the walk finds, for segments, rectangles, ellipses
// and points, and the same instance for each.
TEST_P(CollisionWorld, TreeQueriesFindWhatTheWalkFinds) {
    if (!treeOn()) GTEST_SKIP() << "compares the tree with the walk";
    std::mt19937 random(158);
    std::uniform_int_distribution<int32_t> place(-120, 120);
    std::uniform_int_distribution<int32_t> quarter(-480, 480);
    for (int32_t k = 0; k < 120; ++k) make(1, float(place(random)), float(place(random)));
    Instance* self = make(3, 1000, 1000);
    ASSERT_EQ(chooseQueryPath(1), QueryPath::Tree);
    auto coordinate = [&] { return double(quarter(random)) / 4; };
    // The walk's answer: the option off, the same instances and boxes.
    auto walked = [&](auto query) {
        gameOptions.flags &= ~kOptionCollisionTree;
        Instance* found = query();
        gameOptions.flags |= kOptionCollisionTree;
        return found;
    };
    int32_t hits = 0;
    for (int32_t q = 0; q < 600; ++q) {
        const double x1 = coordinate(), y1 = coordinate();
        const bool small = q % 2;
        // Every second shape is small: its extent is at most 15 either way. It may be negative, so
        // the second corner can lie to the left of or above the first.
        const double x2 = small ? x1 + coordinate() / 8 : coordinate(), y2 = small ? y1 + coordinate() / 8 : coordinate();
        SCOPED_TRACE(testing::Message() << x1 << " " << y1 << " " << x2 << " " << y2);
        auto line = [&] { return findInstanceOnLine(self, x1, y1, x2, y2, 1, false, false); };
        auto rectangle = [&] { return findInstanceInRectangle(self, x1, y1, x2, y2, 1, false, false); };
        auto ellipse = [&] { return findInstanceInEllipse(self, x1, y1, x2, y2, 1, false, false); };
        Instance* expected = walked(line);
        EXPECT_EQ(line(), expected) << "segment";
        hits += expected != nullptr;
        expected = walked(rectangle);
        EXPECT_EQ(rectangle(), expected) << "rectangle";
        expected = walked(ellipse);
        EXPECT_EQ(ellipse(), expected) << "ellipse";
    }
    // Equal answers prove little if nearly all are empty or nearly all are hits, so the number of
    // segments that hit something has to lie in between.
    EXPECT_GT(hits, 60) << "the shapes meet instances often";
    EXPECT_LT(hits, 580) << "and miss them often";
}

// The self of room, camera and layer code: an instance of object 0 at (0, 0)
// that no collision, tree entry or query ever meets, whatever the option.
TEST_P(CollisionWorld, ScriptStandInsMeetNothing) {
    onCollision(0, 0);
    onCollision(0, 1);
    prepared();
    Instance* first = newScriptStandIn();
    Instance* second = newScriptStandIn();
    Instance* wall = make(0, 4, 4);
    Instance* ball = make(1, 200, 200);
    for (Instance* standIn : {first, second}) {
        standIn->setPosition(2, 2);  // code run for the room may move its self
        EXPECT_FALSE(collisionCandidateList.contains(standIn->candidateLink));
        EXPECT_FALSE(staleBoxList.contains(standIn->staleBoxLink));
    }
    for (int32_t step = 0; step < 2; ++step) phase();
    // The message is built only when the check fails, and then there is at least one run, so
    // gRuns[0] exists whenever it is read.
    EXPECT_TRUE(gRuns.empty()) << gRuns.size() << " runs, the first of self " << gRuns[0].self;
    EXPECT_EQ(first->inCollisionTree, 0);
    for (int32_t k = 0; k < 12; ++k) make(0, 300 + float(k) * 20, 300);  // deep enough for the tree
    EXPECT_EQ(findInstanceInRectangle(ball, 0, 0, 3, 3, 0, false, false), nullptr);
    EXPECT_EQ(findInstanceOnLine(ball, 0, 0, 3, 0, 0, false, false), nullptr);
    EXPECT_EQ(findInstanceMeetingAt(ball, 0, 0, 0), wall);
    EXPECT_TRUE(isFreeOfInstancesAt(ball, -6, -6)) << "only stand-ins there";
    // Not made through the room, so TearDown does not free them and the test has to.
    delete first;
    delete second;
}
