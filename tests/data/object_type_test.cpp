// Object types through the real loader: inheritance of handlers, the collision
// ancestor rule, nesting, the pending-room filter, dispatch lists, collision
// pairs, the table's order, and bad OBJT input as load errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/script_chunk.h"
#include "data/timeline.h"
#include "io/async_operations.h"
#include "physics/fixture_defaults.h"
#include "tests/data/chunk_offsets.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// One call of test_mark, with the event context at that moment. The owner is the object whose
// handler ran, which can be an ancestor of the object the event was sent to.
struct Mark {
    int32_t tag;
    int32_t owner;
    int32_t kind;
    int32_t subtype;
    ScriptObject* self;
};
// Filled by the script functions and shared by the tests; SetUp clears it, and tests clear it
// again between cases.
std::vector<Mark> gMarks;
int32_t gRecursions = 0;
int32_t gDeepest = 0;

void builtinMark(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value* args) {
    // The tag is the number written in the fixture's script, so it tells which handler ran; the
    // rest is copied from CurrentEvent before it changes again.
    gMarks.push_back({int32_t(args[0].real), CurrentEvent.objectIndex, CurrentEvent.kind, CurrentEvent.subtype, self});
    *result = Value::makeReal(0);
}
// Performs the running event again, on the same object.
void builtinRecurse(Value* result, ScriptObject* self, ScriptObject* other, int32_t, Value*) {
    // Counted on entry, so a level that performEvent refuses is not included, as its handler does
    // not run.
    ++gRecursions;
    if (eventNestingDepth > gDeepest) gDeepest = eventNestingDepth;
    // Nothing here ends the recursion; it relies on performEvent refusing to nest too deeply.
    performEvent(self, other, CurrentEvent.objectIndex, CurrentEvent.kind, CurrentEvent.subtype);
    *result = Value::makeReal(0);
}
void registerTestFunctions() {
    // The loader reaches this through loaderHooks.registerAllBuiltins, which makes both names
    // available to the fixture's scripts. test_mark reads one argument, test_recurse none.
    registerBuiltin("test_mark", builtinMark, 1, 0);
    registerBuiltin("test_recurse", builtinRecurse, 0, 0);
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses the text again on each call, so a test can alter its own description without affecting
// another.
GameDescription fixtureGame() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(readText(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/data/events.game.txt"), game, error))
        << error;
    return game;
}

std::vector<int32_t> tags() {
    std::vector<int32_t> out;
    for (const Mark& m : gMarks) out.push_back(m.tag);
    return out;
}

}  // namespace

class ObjectTypes : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        // The loader's tables are globals that can still hold another test's game, so they are
        // emptied before the hooks and dispatchers are installed.
        freeGameData();
        freeScripts();
        freeBuiltinRegistry();
        resetVariableNameTables();
        // Has to be set before load(), because the script functions are registered through it
        // during loading.
        loaderHooks.registerAllBuiltins = registerTestFunctions;
        installInterpreter();
        installEventDispatch();
        installWorldEventHooks();
        installPhysicsDefaults();
        gMarks.clear();
        gRecursions = gDeepest = 0;
        eventNestingDepth = 0;
        CurrentEvent = CurrentEventRecord{};
    }
    void TearDown() override {
        // Instances go first, while the object types they point to still exist; freeGameData comes
        // later.
        for (Instance* i : placed) delete i;
        placed.clear();
        currentRoom = nullptr;
        freeScripts();
        freeGameData();
        freeCodeTable();
        freeBuiltinRegistry();
        resetVariableNameTables();
        // Assigning fresh hook records drops pointers to this file's functions, so a later test
        // does not register them by accident.
        loaderHooks = LoaderHooks{};
        objectTypeHooks = ObjectTypeHooks{};
        consoleEchoOff = false;
        capture.reset();
    }

    // Builds and loads a game; false with the load error in loadError.
    bool load(const GameDescription& game, std::vector<uint8_t>* patched = nullptr) {
        // The game is built even when patched bytes are given, so a description that cannot be
        // built is reported here and not mistaken for a load error.
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        const std::vector<uint8_t>& bytes = patched ? *patched : files.dataFile;
        if (!patched) built = files.dataFile;
        EXPECT_TRUE(adoptGameDataBytes(bytes.data(), bytes.size(), "events.form"));
        // The three stages depend on one another and the first failure stops the rest. The error
        // is copied on either result, so loadError describes the latest attempt.
        bool ok = prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size) &&
                  runPostLoadInit();
        loadError = gameData.error.message;
        return ok;
    }
    void loadFixture() { ASSERT_TRUE(load(fixtureGame())) << loadError; }

    // Does by hand what creating an instance in a room involves: it links the instance to its
    // type, if there is one, to the room's active list and to the id map. TearDown deletes what is
    // in placed.
    Instance* place(int32_t id, int32_t objectIndex) {
        auto* instance = new Instance(id, objectIndex);
        if (instance->objectType) instance->objectType->addInstance(instance);
        room.activeInstances.append(instance);
        InstanceIdMap.insert(instance->id, instance);
        placed.push_back(instance);
        return instance;
    }

    std::unique_ptr<ErrorCapture> capture;
    std::vector<uint8_t> built;
    std::string loadError;
    std::vector<Instance*> placed;
    // Has no effect on events until a test points currentRoom at it.
    Room room;
};

TEST_F(ObjectTypes, TheChunkFillsTheTableWithFieldsAndParents) {
    loadFixture();
    // objectCount is one past the highest index, 20 + 1, while 11 records exist. Index 11 is a
    // gap: it has no type, and its name is an empty string, not null.
    EXPECT_EQ(objectCount(), 21);
    EXPECT_EQ(objectTypeRecordCount(), 11);
    EXPECT_TRUE(objectExists(20));
    EXPECT_FALSE(objectExists(11));
    EXPECT_STREQ(objectName(20), "far");
    EXPECT_STREQ(objectName(11), "");
    EXPECT_EQ(findObjectByName("collider"), 6);
    EXPECT_EQ(findObjectByName("nothing"), -1);
    ObjectType* far = findObjectByIndex(20);
    EXPECT_TRUE(far->solid() && far->persistent() && far->visible());
    EXPECT_EQ(findObjectByIndex(0)->depth, 5);
    EXPECT_EQ(findObjectByIndex(5)->parent, findObjectByIndex(4));
    EXPECT_EQ(findObjectByIndex(4)->parent, findObjectByIndex(3));
    // The parent chain is 5, 4, 3; an object does not count as its own descendant.
    EXPECT_TRUE(findObjectByIndex(5)->isDescendantOf(3));
    EXPECT_FALSE(findObjectByIndex(5)->isDescendantOf(5));
    EXPECT_FLOAT_EQ(far->friction, 0.4f);  // version 15 files store friction
}

TEST_F(ObjectTypes, AChildRunsItsOwnHandlerElseItsParents) {
    loadFixture();
    // Tag 2 belongs to object 1's own handler and tag 1 to object 0's. For objects 2 and 9 the
    // owner is 0, not the object asked for, because the context names the object that holds the
    // handler.
    struct Case {
        int32_t object;
        std::vector<int32_t> tags;
        int32_t owner;
    } cases[] = {
        {1, {2}, 1},  // own step handler only
        {2, {1}, 0},  // inherited
        {9, {1}, 0},  // an action list without actions leaves the handler unbound
        {0, {1}, 0},
    };
    for (const Case& c : cases) {
        gMarks.clear();
        EXPECT_TRUE(performEvent(GlobalObject, GlobalObject, c.object, EventKind::Step, 0));
        EXPECT_EQ(tags(), c.tags) << "object " << c.object;
        // Stops the test before gMarks[0] is read from an empty list.
        ASSERT_FALSE(gMarks.empty());
        EXPECT_EQ(gMarks[0].owner, c.owner);
        EXPECT_EQ(gMarks[0].kind, EventKind::Step);
    }
    // Object 3 has no step handler of its own or by inheritance, so the call just returns false; a
    // missing handler is not an error.
    EXPECT_FALSE(performEvent(GlobalObject, GlobalObject, 3, EventKind::Step, 0));
    EXPECT_FALSE(performEvent(GlobalObject, GlobalObject, 11, EventKind::Step, 0));  // no type
    // With no event running, the context's kind is back at -1.
    EXPECT_EQ(CurrentEvent.kind, -1);
}

TEST_F(ObjectTypes, CollisionHandlersPreferTheOtherObjectThenItsNearestAncestor) {
    loadFixture();
    // The tags tell the handlers apart: object 6 has one for each of 5, 4 and 3, object 7 for 4
    // and 3. Object 7 meeting 5 therefore runs tag 7, the handler written for 4.
    struct Case {
        int32_t object, other, tag;
    } cases[] = {
        {6, 5, 4},  // a handler with the other object itself
        {6, 4, 5},
        {6, 3, 6},
        {7, 5, 7},  // none with 5: its parent 4 before the grandparent 3
        {7, 4, 7},
        {7, 3, 8},
    };
    for (const Case& c : cases) {
        gMarks.clear();
        int32_t owner = -1;
        EXPECT_NE(findObjectEvent(c.object, EventKind::Collision, c.other, &owner), nullptr);
        // The search climbs the other object's ancestors here, which does not change the owner:
        // the handler still belongs to c.object.
        EXPECT_EQ(owner, c.object);
        EXPECT_TRUE(performEvent(GlobalObject, GlobalObject, c.object, EventKind::Collision, c.other));
        EXPECT_EQ(tags(), std::vector<int32_t>{c.tag}) << c.object << " with " << c.other;
    }
    // Object 0 is not among the objects that 6 has handlers for, and neither is an ancestor of it.
    EXPECT_FALSE(performEvent(GlobalObject, GlobalObject, 6, EventKind::Collision, 0));
    // hasEvent does not apply the other object's ancestors.
    EXPECT_FALSE(findObjectByIndex(7)->hasEvent(EventKind::Collision, 5));
    EXPECT_TRUE(findObjectByIndex(7)->hasEvent(EventKind::Collision, 4));
}

TEST_F(ObjectTypes, ABadKindOrSubtypeIsAFatalErrorAndRunsNothing) {
    loadFixture();
    // A negative subtype of a valid kind, then a kind on either side of the valid range.
    for (auto [kind, subtype] : {std::pair{3, -1}, std::pair{12, 0}, std::pair{-1, 0}}) {
        // Each case needs fresh error state; a gameAborting flag left from the case before would
        // make its check meaningless.
        resetRuntimeErrorState();
        ErrorCapture::exitCodes().clear();
        pendingRoomCode = PendingRoomCode::None;
        gMarks.clear();
        EXPECT_FALSE(performEvent(GlobalObject, GlobalObject, 0, kind, subtype));
        EXPECT_TRUE(gMarks.empty());
        EXPECT_TRUE(gameAborting) << kind << " " << subtype;
        EXPECT_NE(ErrorCapture::lastReport().find("does not exist"), std::string::npos);
    }
}

TEST_F(ObjectTypes, AnEventPerformingItselfRuns32LevelsThenRaises) {
    loadFixture();
    // These values differ from those of the event performed below, so the checks at the end can
    // tell whether the outer context came back.
    CurrentEvent = CurrentEventRecord{7, 3, 1};  // the outer context
    // The result is true because the first level did run; the error raised further down does not
    // change it.
    EXPECT_TRUE(performEvent(GlobalObject, GlobalObject, 8, EventKind::Other, 10));
    // Levels 1 to 32 each run the handler, and the attempt at level 33 raises the error. The depth
    // of 0 afterwards shows that each level took its own count back.
    EXPECT_EQ(gRecursions, 32);
    EXPECT_EQ(gDeepest, 32);
    EXPECT_EQ(eventNestingDepth, 0);
    EXPECT_TRUE(gameAborting);
    EXPECT_NE(ErrorCapture::lastReport().find("nested more than 32"), std::string::npos);
    EXPECT_NE(ErrorCapture::lastReport().find("recurser"), std::string::npos);  // named from the running event
    EXPECT_EQ(CurrentEvent.objectIndex, 7);
    EXPECT_EQ(CurrentEvent.kind, 3);
    EXPECT_EQ(CurrentEvent.subtype, 1);
}

TEST_F(ObjectTypes, APendingRoomChangeLetsOnlyPersistentCreateDestroyAlarmAndOtherRun) {
    loadFixture();
    currentRoom = &room;
    Instance* instance = place(100001, 2);  // child_plain inherits every handler of parent
    // In order: create, destroy, alarm 3, step and user event 4's range of kind 7. Object 2
    // inherits a handler for each, so a missing mark can only come from the filter.
    struct Event {
        int32_t kind, subtype;
    } events[] = {{0, 0}, {1, 0}, {2, 3}, {3, 0}, {7, 4}};
    for (bool pending : {false, true})
        for (bool instancePersistent : {false, true})
            for (bool roomPersistent : {false, true})
                for (const Event& e : events) {
                    // 3 stands for an arbitrary pending room; what counts is that it differs from
                    // None.
                    pendingRoomCode = pending ? 3 : PendingRoomCode::None;
                    instance->persistent = instancePersistent;
                    room.persistent = roomPersistent;
                    gMarks.clear();
                    bool ran = performEventForInstance(instance, instance, e.kind, e.subtype);
                    // With no room pending, each event runs. Otherwise the instance or its room
                    // must be persistent, and a step is dropped even then.
                    bool expected = !pending || ((instancePersistent || roomPersistent) && e.kind != EventKind::Step);
                    EXPECT_EQ(ran, expected) << pending << instancePersistent << roomPersistent << " kind " << e.kind;
                    EXPECT_EQ(gMarks.size(), expected ? 1u : 0u);
                    if (!gMarks.empty()) {
                        // The handler is inherited from object 0, but it runs with the instance
                        // itself as self.
                        EXPECT_EQ(gMarks[0].self, static_cast<ScriptObject*>(instance));
                    }
                }
    // Cleared first, so the refusal of the null instance below cannot be put down to the filter.
    pendingRoomCode = PendingRoomCode::None;
    EXPECT_FALSE(performEventForInstance(nullptr, nullptr, 0, 0));
}

TEST_F(ObjectTypes, PerformEventForAllWalksTheActiveInstancesAndSkipsTheInactive) {
    loadFixture();
    currentRoom = &room;
    Instance* a = place(100001, 1);
    Instance* b = place(100002, 2);
    Instance* c = place(100003, 3);
    Instance* d = place(100004, 0);
    // Object 0 does have a step handler, so this instance is left out purely because it is marked
    // destroyed.
    d->destroyed = 1;
    performEventForAll(EventKind::Step, 0);
    ASSERT_EQ(gMarks.size(), 2u);
    // Marks follow the order of placing. The first instance runs its type's own handler and the
    // second an inherited one; the third has no step handler.
    EXPECT_EQ(gMarks[0].self, static_cast<ScriptObject*>(a));
    EXPECT_EQ(gMarks[0].tag, 2);
    EXPECT_EQ(gMarks[1].self, static_cast<ScriptObject*>(b));
    (void)c;
    gMarks.clear();
    // Neither the room nor these instances are persistent, so the pending room stops Create for
    // each of them.
    pendingRoomCode = 1;
    performEventForAll(EventKind::Create, 0);
    EXPECT_TRUE(gMarks.empty());
    pendingRoomCode = PendingRoomCode::None;
    // The walk goes through the current room, so without one there is nothing to visit.
    currentRoom = nullptr;
    performEventForAll(EventKind::Step, 0);
    EXPECT_TRUE(gMarks.empty());
}

TEST_F(ObjectTypes, DispatchListsHoldTheObjectsWithHandlersInAscendingOrder) {
    loadFixture();
    buildEventDispatchLists();
    auto list = [](int32_t kind, int32_t subtype) {
        const EventDispatchList& l = eventDispatchList(kind, subtype);
        return std::vector<int32_t>(l.items, l.items + l.count);
    };
    // Inheriting objects are listed too: 2 and 9 have no step handler of their own and are here
    // because of object 0.
    EXPECT_EQ(list(EventKind::Step, 0), (std::vector<int32_t>{0, 1, 2, 9}));
    EXPECT_EQ(list(EventKind::Create, 0), (std::vector<int32_t>{0, 1, 2, 9}));
    EXPECT_EQ(list(EventKind::Alarm, 3), (std::vector<int32_t>{0, 1, 2, 9}));
    EXPECT_EQ(list(EventKind::Other, 10), (std::vector<int32_t>{8}));
    EXPECT_TRUE(list(EventKind::Step, 1).empty());
    // Objects 6 and 7 do have collision handlers, but those are found through the collision pairs
    // and not through these lists.
    EXPECT_TRUE(list(EventKind::Collision, 5).empty());
    // An out-of-range subtype gives an empty list here, where performEvent would raise an error.
    EXPECT_TRUE(list(EventKind::Step, 300).empty());
}

// Physics takes its collision categories from the pair list, so it is the
// same whether or not the tree finds the phase's pairs and whichever types use physics.
TEST_F(ObjectTypes, CollisionPairsAreTheSameWhateverTheTreeOptionAndPhysics) {
    loadFixture();
    using Pair = std::pair<int32_t, int32_t>;
    auto pairs = [] {
        std::vector<Pair> out;
        for (int32_t p = 0; p < collisionPairCount(); ++p) out.emplace_back(collisionPairs()[p].objectIndex, collisionPairs()[p].otherIndex);
        return out;
    };
    // The object with the handler comes first in a pair. {7, 5} has no handler written for it; it
    // is listed because 5 descends from 4.
    const std::vector<Pair> all = {{6, 3}, {6, 4}, {6, 5}, {7, 3}, {7, 4}, {7, 5}};

    for (bool tree : {false, true})
        for (bool physics : {false, true}) {
            SCOPED_TRACE(std::string(tree ? "tree on" : "tree off") + (physics ? ", physics" : ", no physics"));
            gameOptions.flags = tree ? gameOptions.flags | kOptionCollisionTree : gameOptions.flags & ~kOptionCollisionTree;
            ObjectTypeMapIterator it;
            while (ObjectType* t = it.next()) {
                t->usesPhysics = physics;
                // Cleared in each round, so the flags checked below must have been set by this
                // call of buildCollisionPairs and not by the load or the round before.
                t->flags &= ~ObjectFlag::HasCollisionHandlers;
            }
            buildCollisionPairs();
            EXPECT_EQ(pairs(), all);
            // Both sides of a pair are flagged: 3, 4 and 5 appear just as the other object, yet
            // they need the flag as much as 6 and 7.
            for (int32_t i : {3, 4, 5, 6, 7}) EXPECT_TRUE(findObjectByIndex(i)->flags & ObjectFlag::HasCollisionHandlers) << i;
            EXPECT_FALSE(findObjectByIndex(0)->flags & ObjectFlag::HasCollisionHandlers);
        }
    // The options are global, so the bit is cleared for later tests.
    gameOptions.flags &= ~kOptionCollisionTree;
}

TEST_F(ObjectTypes, TimelineMomentsRunHandlersOrScriptsWithTheMomentContext) {
    loadFixture();
    ASSERT_EQ(timelineCount(), 1);
    Timeline* t = getTimeline(0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(timelineName(0), "tl");
    // The last argument is the moment's index in the timeline, while the recorded subtype is its
    // step: moment 1 is at step 10. The owner is the timeline's index, 0.
    performTimelineMoment(GlobalObject, GlobalObject, 0, 1);
    ASSERT_EQ(gMarks.size(), 1u);
    EXPECT_EQ(gMarks[0].tag, 21);
    EXPECT_EQ(gMarks[0].owner, 0);
    EXPECT_EQ(gMarks[0].kind, EventKind::TimelineMoment);
    EXPECT_EQ(gMarks[0].subtype, 10);
    EXPECT_EQ(CurrentEvent.kind, -1);

    // Scripts must be bound before one can be looked up and attached to a moment.
    ASSERT_TRUE(bindScriptsAfterLoad());
    t->setMomentScript(0, findScriptByName("scr_moment"));
    EXPECT_TRUE(isScriptMoment(t->momentEvents(0)));
    gMarks.clear();
    performTimelineMoment(GlobalObject, GlobalObject, 0, 0);
    // The script replaces the compiled handler of moment 0 but runs in the same kind of context,
    // with the step, here 0, as subtype.
    ASSERT_EQ(gMarks.size(), 1u);
    EXPECT_EQ(gMarks[0].tag, 30);
    EXPECT_EQ(gMarks[0].subtype, 0);

    gMarks.clear();
    performTimelineMoment(GlobalObject, GlobalObject, 0, 2);  // an unbound handler
    performTimelineMoment(GlobalObject, GlobalObject, 0, 3);  // no such moment
    performTimelineMoment(GlobalObject, GlobalObject, 4, 0);  // no such timeline
    // Moment 1 ran at the start of the test, so its silence now is due to the pending room.
    pendingRoomCode = 2;
    performTimelineMoment(GlobalObject, GlobalObject, 0, 1);
    pendingRoomCode = PendingRoomCode::None;
    EXPECT_TRUE(gMarks.empty());
}

TEST_F(ObjectTypes, TheTableIsWalkedBucketByBucket) {
    // No game is loaded; the types are created directly, so the order of creation is known
    // exactly.
    ASSERT_NE(createObjectType(2, "twin", nullptr), nullptr);
    ASSERT_NE(createObjectType(513, "twin", nullptr), nullptr);
    ASSERT_NE(createObjectType(1, "one", nullptr), nullptr);
    // An index already in use is refused with a null pointer, and the existing type stays.
    EXPECT_EQ(createObjectType(1, "again", nullptr), nullptr);
    EXPECT_EQ(findObjectByName("twin"), 513);  // bucket 1 comes before bucket 2
    std::vector<int32_t> order;
    ObjectTypeMapIterator it;
    while (ObjectType* t = it.next()) order.push_back(t->objectIndex);
    // Indexes 513 and 1 share bucket 1, where 513 was created first; 2 sits in the next bucket. A
    // search by name therefore meets 513 before 2.
    EXPECT_EQ(order, (std::vector<int32_t>{513, 1, 2}));
    int32_t added = addObjectType();
    // A new type takes the index after the highest, 513 + 1, leaving the gaps unused. Its three
    // digits and the 11-character prefix make 14.
    EXPECT_EQ(added, 514);
    EXPECT_EQ(std::strlen(objectName(added)), 14u);  // an 11-character prefix and the index
    EXPECT_EQ(objectCount(), 515);
}

TEST_F(ObjectTypes, DeletingATypeLeavesNoLinkToIt) {
    ObjectType* base = createObjectType(0, "base", nullptr);
    ObjectType* mid = createObjectType(1, "mid", base);
    ObjectType* leaf = createObjectType(2, "leaf", mid);
    Instance* m = place(100001, 1);
    Instance* l = place(100002, 2);
    // allInstances includes instances of descendants: base has none of its own, but those of mid
    // and leaf count.
    EXPECT_EQ(base->allInstances.count, 2);
    ASSERT_TRUE(deleteObjectType(1));
    // The child is not joined to its grandparent; it becomes a root. Base thus loses both
    // instances, while leaf keeps its own.
    EXPECT_EQ(leaf->parent, nullptr);
    EXPECT_EQ(m->objectType, nullptr);
    EXPECT_EQ(base->allInstances.count, 0);
    EXPECT_EQ(leaf->allInstances.count, 1);
    EXPECT_FALSE(objectExists(1));
    EXPECT_FALSE(leaf->isDescendantOf(0));
    EXPECT_FALSE(l->isInstanceOf(0));
    (void)l;  // deleting the instances afterwards must not touch the freed type (ASan)
}

TEST_F(ObjectTypes, EventNamesComeFromTheTables) {
    // The name of a collision event includes the other object's name, so index 3 must exist before
    // the table is checked.
    createObjectType(3, "wall", nullptr);
    struct Case {
        int32_t kind, subtype;
        const char* display;
        const char* shortName;
    } cases[] = {
        {0, 0, "Create Event", "Create"},
        {2, 4, "Alarm Event for alarm 4", "Alarm 4"},
        {3, 1, "Step Event 1", "Begin Step"},
        {4, 3, "Collision Event with object wall", "wall"},
        {5, 65, "Keyboard Event for A Key", "A"},
        {9, 112, "Key Press Event for F1 Key", "Key Press F1"},
        {10, 98, "Key Release Event for Keypad 2 Key", "Key Release Keypad 2"},
        {5, 200, "Keyboard Event for <unknown> Key", "<unknown>"},
        {6, 60, "Mouse Event for Mouse Wheel Up", "Mouse Wheel Up"},
        {7, 12, "Other Event: User Event 2", "User Event 2"},
        {7, 62, "Other Event: HTTP", "HTTP"},
        {7, 63, "Other Event: Dialog", "Dialog"},
        {7, 64, "Other Event: <unknown>", "<unknown>"},
        {8, 0, "Draw Event", "Draw"},
        {11, 0, "Unknown Event", "Unknown"},
    };
    // Kinds 5, 9 and 10 share the key names, and the last two add a prefix to the short form. An
    // unlisted subtype gives "<unknown>", and an unlisted kind gives "Unknown Event".
    for (const Case& c : cases) {
        EXPECT_EQ(eventDisplayName(c.kind, c.subtype), c.display);
        EXPECT_EQ(eventShortName(c.kind, c.subtype), c.shortName);
    }
}

// The asynchronous subtypes are named where completions are dispatched, and the
// events page lists exactly those: a subtype named here is one the runtime sends.
TEST_F(ObjectTypes, AsynchronousEventNamesFollowTheDispatchedSubtypes) {
    struct Case {
        AsyncEventKind kind;
        const char* name;
    } const cases[] = {
        {AsyncEventKind::ImageLoad, "Image Loaded"},     {AsyncEventKind::Http, "HTTP"},
        {AsyncEventKind::Dialog, "Dialog"},              {AsyncEventKind::Purchase, "In-App Purchase"},
        {AsyncEventKind::PlatformRequest, "Platform Request"}, {AsyncEventKind::Network, "Networking"},
        {AsyncEventKind::OnlineService, "Online Service"}, {AsyncEventKind::GroupLoad, "Group Load"},
        {AsyncEventKind::AudioRecording, "Audio Recording"}, {AsyncEventKind::AudioPlayQueue, "Audio Playback"},
        {AsyncEventKind::System, "System Event"},
    };
    // Fixes the actual numbers of two subtypes, since the name checks below use the enum's own
    // values and would follow a renumbering.
    EXPECT_EQ(int32_t(AsyncEventKind::Http), 62);
    EXPECT_EQ(int32_t(AsyncEventKind::Dialog), 63);
    std::set<int32_t> named;
    for (const Case& c : cases) {
        EXPECT_EQ(eventShortName(EventKind::Other, int32_t(c.kind)), c.name);
        named.insert(int32_t(c.kind));
    }
    // The events page's table of other events: its rows from 60 on, one subtype or a list per row.
    std::ifstream page(PLAYFORM_SOURCE_DIR "/docs/events.md");
    std::string line, section;
    std::set<int32_t> documented;
    while (std::getline(page, line)) {
        // Remembers the latest heading, so a table row can be matched to its section; rows outside
        // the one for kind 7 are ignored.
        if (line.rfind("### ", 0) == 0) section = line;
        if (section.find("kind 7") == std::string::npos || line.rfind("| ", 0) != 0) continue;
        // Takes the text of the first cell, between the opening "| " and the next " |", and splits
        // it at commas, so "60, 61" would give two numbers.
        std::istringstream cells(line.substr(2, line.find(" |", 2) - 2));
        std::string word;
        while (std::getline(cells, word, ',')) {
            char* end = nullptr;
            const long subtype = std::strtol(word.c_str(), &end, 10);
            // The word must be a number to its last character, which leaves out the header and
            // separator rows. The bound of 60 leaves out the ordinary subtypes of kind 7.
            if (end != word.c_str() && *end == '\0' && subtype >= 60) documented.insert(int32_t(subtype));
        }
    }
    // Comparing whole sets catches both errors: a named subtype missing from the page and a listed
    // one without a name.
    EXPECT_EQ(documented, named);
    for (int32_t s = 60; s <= 75; ++s) {
        if (!named.count(s)) {
            EXPECT_EQ(eventShortName(EventKind::Other, s), "<unknown>") << s;
        }
    }
}

// ---- bad input ----

class BadObjectInput : public ObjectTypes {
protected:
    // Loads the fixture with one 32-bit word of its OBJT or TMLN chunk replaced.
    bool loadPatched(const char* tag, size_t fromPayload, int32_t value) {
        GameFiles files = buildGameFiles(fixtureGame());
        std::vector<uint8_t> bytes = files.dataFile;
        // The offset counts from the start of the chunk's payload, while the pointers stored in
        // the file count from the start of the file, so callers subtract objtAt() first.
        size_t at = payloadOffset(bytes, tag) + fromPayload;
        std::memcpy(&bytes[at], &value, 4);
        return load(fixtureGame(), &bytes);
    }
    // The file offset of an object's entry.
    int32_t entryOf(int32_t index) {
        GameFiles files = buildGameFiles(fixtureGame());
        int32_t v;
        // The payload starts with the object count, then holds one 4-byte file offset per object:
        // the one for object 6 is at 4 + 24 = 28.
        std::memcpy(&v, &files.dataFile[payloadOffset(files.dataFile, "OBJT") + 4 + 4 * size_t(index)], 4);
        return v;
    }
    int32_t wordAt(size_t fileOffset) {
        // Reads from a freshly built, unpatched file. This works because the same description
        // gives the same layout each time.
        GameFiles files = buildGameFiles(fixtureGame());
        int32_t v;
        std::memcpy(&v, &files.dataFile[fileOffset], 4);
        return v;
    }
    size_t objtAt() {
        GameFiles files = buildGameFiles(fixtureGame());
        return payloadOffset(files.dataFile, "OBJT");
    }
    void expectError(const char* words) {
        // The message must name the chunk as well as the fault, so an error from another chunk
        // does not pass.
        EXPECT_NE(loadError.find("OBJT"), std::string::npos) << loadError;
        EXPECT_NE(loadError.find(words), std::string::npos) << loadError;
    }
};

TEST_F(BadObjectInput, ParentCyclesAreLoadErrors) {
    GameDescription self = fixtureGame();
    // The shortest cycle: an object that is its own parent. The message has to name it, which is
    // checked below.
    self.objects[3].parent = 3;
    EXPECT_FALSE(load(self));
    expectError("form a cycle");
    EXPECT_NE(loadError.find("other_base"), std::string::npos) << loadError;

    GameDescription three = fixtureGame();
    three.objects[3].parent = 5;  // 3 -> 5 -> 4 -> 3
    EXPECT_FALSE(load(three));
    expectError("form a cycle");
}

TEST_F(BadObjectInput, FieldsOutsideTheirRangesAreLoadErrors) {
    // Entry layout of version 15: 8 fields, 12 physics words, then the kind-list count.
    size_t parentEntry = size_t(entryOf(0));
    // The fixed part of an entry is 32 + 48 = 80 bytes, and the count of kind lists follows it.
    size_t kindsAt = parentEntry + 32 + 48;
    size_t base = objtAt();
    EXPECT_FALSE(loadPatched("OBJT", kindsAt - base, 13));
    expectError("13 event kind lists");

    // The first event entry of kind 3 of object 0: its subtype, then its action list.
    size_t stepList = size_t(wordAt(kindsAt + 4 + 4 * 3));
    size_t stepEntry = size_t(wordAt(stepList + 4));
    // The nearest values on each side of the range 0 to 255.
    for (int32_t subtype : {-1, 256}) {
        EXPECT_FALSE(loadPatched("OBJT", stepEntry - base, subtype));
        expectError("out of range");
    }
    // A collision subtype at the object count.
    size_t colliderKinds = size_t(entryOf(6)) + 32 + 48;
    // Follows the same path for object 6, through kind 4, to its first collision entry.
    size_t collisionEntry = size_t(wordAt(size_t(wordAt(colliderKinds + 4 + 4 * 4)) + 4));
    // For a collision, the subtype is an object index. With 21 objects, 21 is the first invalid
    // one and 20 still loads.
    EXPECT_FALSE(loadPatched("OBJT", collisionEntry - base, 21));
    expectError("out of range");
    EXPECT_TRUE(loadPatched("OBJT", collisionEntry - base, 20));

    // A code index outside the code list.
    size_t action = size_t(wordAt(stepEntry + 8));
    // The action's code index is 32 bytes into its record.
    EXPECT_FALSE(loadPatched("OBJT", action + 32 - base, 9999));
    expectError("code index 9999");

    // Physics points past the chunk.
    EXPECT_FALSE(loadPatched("OBJT", size_t(entryOf(20)) + 32 + 32 - base, 0x10000000));
    expectError("physics points");

    // Steps of a timeline that do not ascend.
    GameDescription game = fixtureGame();
    // Moment 0 is at step 0 as well, and equal steps do not count as ascending. The error comes
    // from the TMLN chunk, so expectError, which looks for OBJT, does not fit here.
    game.timelines[0].moments[1].step = 0;
    EXPECT_FALSE(load(game));
    EXPECT_NE(loadError.find("TMLN"), std::string::npos) << loadError;
    EXPECT_NE(loadError.find("does not follow"), std::string::npos) << loadError;
}

TEST_F(ObjectTypes, OlderLayoutsTakeTheFixtureDefaultFriction) {
    for (uint8_t version : {8, 9}) {
        GameDescription game = fixtureGame();
        game.general.version = version;
        ASSERT_TRUE(load(game)) << loadError << " version " << int(version);
        ObjectType* far = findObjectByIndex(20);
        // Friction is stored from version 9 on, so version 9 gives the fixture's 0.4 and version 8
        // the default. The other physics fields checked below are present in both.
        EXPECT_FLOAT_EQ(far->friction, version >= 9 ? 0.4f : fixtureDefaultFriction) << int(version);
        EXPECT_EQ(far->usesPhysics, 1);
        ASSERT_EQ(far->shapePointCount, 3);
        EXPECT_FLOAT_EQ(far->shapePoints[2].y, 16.0f);
        gMarks.clear();
        EXPECT_TRUE(performEvent(GlobalObject, GlobalObject, 2, EventKind::Step, 0));
        EXPECT_EQ(tags(), std::vector<int32_t>{1});
    }
    // Files below version 6 have no physics block (their general chunk predates
    // this loader's, so the chunk is read alone).
    GameDescription game = fixtureGame();
    game.general.version = 5;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    freeGameData();
    ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "v5.form"));
    // Set by hand because the general chunk is not read here, and the object loader depends on it
    // to choose the entry layout.
    gameData.version = 5;
    size_t at = payloadOffset(files.dataFile, "OBJT");
    uint32_t length;
    // A chunk's length is stored in the 4 bytes just before its payload.
    std::memcpy(&length, &files.dataFile[at - 4], 4);
    ByteReader chunk = ByteReader::forChunk(gameData.bytes, gameData.size, uint32_t(at), length, &gameData.error, "v5.form",
                                            makeChunkTag("OBJT"));
    ASSERT_TRUE(loadObjectChunk(chunk)) << gameData.error.message;
    // With no physics block, the fields take their defaults: physics off, awake, no shape points.
    // The flags, parent and events checked afterwards show that the reader still found what
    // follows in the shorter entry.
    ObjectType* far = findObjectByIndex(20);
    EXPECT_FLOAT_EQ(far->friction, fixtureDefaultFriction);
    EXPECT_EQ(far->usesPhysics, 0);
    EXPECT_EQ(far->awake, 1);
    EXPECT_EQ(far->shapePointCount, 0);
    EXPECT_TRUE(far->solid());
    EXPECT_EQ(findObjectByIndex(2)->parent, findObjectByIndex(0));
    EXPECT_EQ(findObjectByIndex(0)->events[EventKind::Step].count, 1);
}
