// A saved game loads back every state the game can reach: instances holding
// assets the game deleted at run time, instances suspended in the current room
// or in a persistent room left behind, and random histories over the whole
// game (a few fixed seeds here; the longer run is saved_game_histories_run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/world/saved_game_histories.h"

namespace {

using namespace saved_game_histories;

std::vector<std::string> gLines;
void captureLine(const char* text) { gLines.emplace_back(text ? text : ""); }

class SavedGameReach : public ::testing::Test {
protected:
    void SetUp() override {
        gLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
        std::string error;
        ASSERT_TRUE(game.start(error)) << error;
    }
    void TearDown() override {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        game.finish();
    }
    static std::string lines() {
        std::string all;
        for (const std::string& line : gLines) all += line;
        return all;
    }
    // Goes to the room as the game does, with its events.
    static void go(int32_t room) { goToRoom(room); }
    // The change between save and load: another room, new instances, everything resumed.
    static void wander() {
        callBuiltin("instance_resume_everyone", {});
        go(gameGlobals.roomIndex == 3 ? 1 : 3);
        createInstanceAt(0, 5, 5);
        createInstanceAt(2, 6, 6);
    }
    HistoryGame game;
};

// Each asset an instance can hold, added at run time, held, then deleted: the
// save loads, the instance holds the same index and the loaded game steps as
// the saved one did. One index past the table is still refused.
TEST_F(SavedGameReach, InstancesHoldingAssetsDeletedAtRunTimeLoadAsTheyWere) {
    struct Case {
        const char* kind;
        // Makes the asset, gives it to the instance, deletes it; the index.
        int32_t (*holdAndDelete)(Instance&);
        int32_t Instance::*field;
        int32_t (*tableSize)();
    };
    const Case cases[] = {
        {"sprite",
         [](Instance& i) {
             const int32_t s = addEmptySprite();
             getSprite(s)->frameCount = 3;
             i.setSprite(s);
             i.imageIndex = 2;
             deleteSprite(s);
             return s;
         },
         &Instance::spriteIndex, spriteCount},
        {"mask",
         [](Instance& i) {
             const int32_t s = addEmptySprite();
             i.setMask(s);
             deleteSprite(s);
             return s;
         },
         &Instance::maskIndex, spriteCount},
        {"path",
         [](Instance& i) {
             const int32_t p = addPath();
             getPath(p)->addPoint(0, 0, 100);
             getPath(p)->addPoint(80, 0, 100);
             i.startPath(p, 2, 1, 0, true, 1);
             deletePath(p);
             return p;
         },
         &Instance::pathIndex, pathCount},
        {"timeline",
         [](Instance& i) {
             const int32_t t = addTimeline();
             i.timelineIndex = t;
             i.timelineRunning = 1;
             i.timelinePosition = 1;
             deleteTimeline(t);
             return t;
         },
         &Instance::timelineIndex, timelineCount},
        {"object",
         [](Instance& i) {
             const int32_t o = addObjectType();
             changeInstanceObject(&i, o, false);
             flushPendingInstanceChanges();
             deleteObjectType(o);
             return o;
         },
         &Instance::objectIndex, objectCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Instance* holder = createInstanceAt(0, 40, 40);
        ASSERT_NE(holder, nullptr);
        const int32_t id = holder->id;
        const int32_t index = c.holdAndDelete(*holder);
        ASSERT_EQ(holder->*c.field, index) << "the instance keeps the index of the deleted asset";
        runGameStep();
        gLines.clear();
        EXPECT_EQ(roundTripDifference(wander), "") << lines();
        Instance* loaded = findInstanceById(id);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->*c.field, index);

        // One past the table names nothing the game ever held.
        const int32_t kept = loaded->*c.field;
        loaded->*c.field = c.tableSize();
        const int32_t buffer = createBuffer(1024, 1, 1);
        ASSERT_TRUE(saveGameToBuffer(buffer));
        loaded->*c.field = kept;
        const std::string before = dump();
        getBuffer(buffer)->position = 0;
        ASSERT_TRUE(scheduleGameLoad(buffer));
        gLines.clear();
        EXPECT_FALSE(applyPendingLoadedGame());
        EXPECT_NE(lines().find("names a"), std::string::npos) << lines();
        EXPECT_EQ(firstDifference(before, dump()), "") << "a refused load changes nothing";
        deleteBuffer(buffer);
        destroyInstance(findInstanceById(id));
        runGameStep();
    }
}

// An instance suspended when the game was saved is found by its id after the
// load, by instance_is_live and by a with block, once resumed by that id: in
// the current room and in a persistent room entered after the load.
TEST_F(SavedGameReach, SuspendedInstancesAreFoundByIdAfterTheLoad) {
    ASSERT_EQ(gameGlobals.roomIndex, 0);
    Instance* here = createInstanceAt(1, 10, 10);
    Instance* left = createInstanceAt(0, 20, 20);
    const int32_t hereId = here->id, leftId = left->id, placedId = 100001;
    for (int32_t id : {leftId, placedId}) callBuiltin("instance_suspend_target", {double(id)});
    runGameStep();
    // The hall is persistent: its suspended instances wait there.
    go(1);
    Instance* field = createInstanceAt(0, 30, 30);
    const int32_t fieldId = field->id;
    callBuiltin("instance_suspend_target", {double(fieldId)});
    runGameStep();
    ASSERT_EQ(findInstanceById(fieldId), field);

    const int32_t buffer = createBuffer(1024, 1, 1);
    ASSERT_TRUE(saveGameToBuffer(buffer));
    const std::string saved = dump();
    wander();
    getBuffer(buffer)->position = 0;
    ASSERT_TRUE(scheduleGameLoad(buffer));
    ASSERT_TRUE(applyPendingLoadedGame());
    deleteBuffer(buffer);
    EXPECT_EQ(firstDifference(saved, dump()), "");

    // In the current room.
    EXPECT_FALSE(isLive(fieldId));
    EXPECT_EQ(withVisits(fieldId), 0);
    callBuiltin("instance_resume_target", {double(fieldId)});
    runGameStep();
    EXPECT_TRUE(isLive(fieldId));
    EXPECT_EQ(withVisits(fieldId), 1);

    // In the persistent room, entered after the load.
    go(0);
    EXPECT_TRUE(isLive(hereId)) << "never suspended";
    for (int32_t id : {leftId, placedId}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(isLive(id));
        callBuiltin("instance_resume_target", {double(id)});
        runGameStep();
        EXPECT_TRUE(isLive(id));
        EXPECT_EQ(withVisits(id), 1);
        Instance* found = findInstanceById(id);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->roomList, &currentRoom->activeInstances);
    }
}

// Suspended in the step that saves, before the flush moved it: the loaded
// instance is suspended and waits for the flush as it did, so the next step
// treats it as the saved game's step did.
TEST_F(SavedGameReach, AnInstanceSuspendedInTheStepOfTheSaveLoadsSuspended) {
    Instance* mover = createInstanceAt(0, 10, 10);
    mover->setSpeed(3);
    runGameStep();
    const int32_t id = mover->id;
    callBuiltin("instance_suspend_target", {double(id)});
    const int32_t buffer = createBuffer(1024, 1, 1);
    ASSERT_TRUE(saveGameToBuffer(buffer));
    runGameStep();
    const std::string stepped = dump();
    wander();
    getBuffer(buffer)->position = 0;
    ASSERT_TRUE(scheduleGameLoad(buffer));
    ASSERT_TRUE(applyPendingLoadedGame());
    deleteBuffer(buffer);
    Instance* loaded = findInstanceById(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->deactivated);
    EXPECT_FALSE(isLive(id));
    runGameStep();
    EXPECT_EQ(loaded->roomList, &currentRoom->inactiveInstances) << "the flush moved it";
    EXPECT_EQ(firstDifference(stepped, dump()), "");
}

// A room entered again places its instances while one of the same id waits
// suspended in a persistent room: the placed one runs its own create event,
// and a save of that game loads with both.
TEST_F(SavedGameReach, APlacedInstanceSharingAnIdWithASuspendedOneIsCreatedItself) {
    go(1);
    Instance* placed = findInstanceById(100004);
    ASSERT_NE(placed, nullptr);
    changeInstanceObject(placed, 2, false);  // a keeper now: it comes along
    go(0);
    callBuiltin("instance_suspend_target", {100004});
    runGameStep();
    Instance* waiting = findInstanceById(100004);
    ASSERT_NE(waiting, nullptr);
    waiting->variableSlot(0).release();
    waiting->variableSlot(0) = Value::makeReal(77);
    go(1);
    Instance* again = nullptr;
    for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom)
        if (i->id == 100004) again = i;
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again, waiting);
    ASSERT_EQ(again->variableSlot(0).kind(), ValueKind::Real) << "its create event ran on it";
    EXPECT_EQ(again->variableSlot(0).real, 0);
    EXPECT_EQ(waiting->variableSlot(0).real, 77) << "the waiting one kept its own";
    gLines.clear();
    runGameStep();
    EXPECT_EQ(lines().find("before it is set"), std::string::npos) << lines();
    EXPECT_EQ(roundTripDifference(wander), "");
}

// Two instances share an id when one waits suspended in a persistent room and a
// room entered again places the other. Which one the id finds is the order they
// entered the id map, whatever rooms or lists hold them; a load keeps it for
// each waiting room, with the other active, suspended in a room left behind, or
// suspended where the game goes.
TEST_F(SavedGameReach, AnIdTwoInstancesShareFindsTheSameOneAfterTheLoad) {
    enum class Then { StayActive, SuspendAndLeave, SuspendAndGoToTheWaitingRoom };
    for (int32_t waitingRoom : {0, 2})
        for (Then then : {Then::StayActive, Then::SuspendAndLeave, Then::SuspendAndGoToTheWaitingRoom}) {
            SCOPED_TRACE("waiting in room " + std::to_string(waitingRoom) + ", case " + std::to_string(int(then)));
            game.finish();
            std::string error;
            ASSERT_TRUE(game.start(error)) << error;
            go(1);
            changeInstanceObject(findInstanceById(100004), 2, false);  // a keeper: it comes along
            go(waitingRoom);
            callBuiltin("instance_suspend_target", {100004});
            runGameStep();
            Instance* waiting = findInstanceById(100004);
            go(1);
            ASSERT_EQ(findInstanceById(100004), waiting) << "the one that waited is found first";
            if (then != Then::StayActive) {
                currentRoom->persistent = 1;
                callBuiltin("instance_suspend_target", {100004});
                runGameStep();
                go(then == Then::SuspendAndLeave ? 3 : waitingRoom);
            }
            EXPECT_EQ(roundTripDifference(wander), "");
        }
}

// The slots of each instance's variables come from the game's own variable
// table, whatever a game loaded before declared: the third variable of this
// game is saved and loaded after an earlier game declared none.
TEST_F(SavedGameReach, EveryVariableTheGameDeclaresIsSavedWhateverAnEarlierGameDeclared) {
    for (int32_t earlier : {0, 1, 2, 40}) {
        SCOPED_TRACE("earlier count " + std::to_string(earlier));
        game.finish();
        instanceVariableCount = earlier;
        std::string error;
        ASSERT_TRUE(game.start(error)) << error;
        EXPECT_EQ(instanceVariableCount, kInstanceVariables);
        Instance* i = findInstanceById(100001);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->slotCount, uint32_t(kInstanceVariables));
        i->variableSlot(2).release();
        i->variableSlot(2).setString("kept");
        const int32_t id = createBuffer(1024, 1, 1);
        ASSERT_TRUE(saveGameToBuffer(id));
        i->variableSlot(2).release();
        i->variableSlot(2) = Value::makeReal(5);
        getBuffer(id)->position = 0;
        ASSERT_TRUE(scheduleGameLoad(id) && applyPendingLoadedGame());
        deleteBuffer(id);
        Instance* loaded = findInstanceById(100001);
        ASSERT_NE(loaded, nullptr);
        const char* text = loaded->variableSlot(2).stringText();
        EXPECT_STREQ(text ? text : "(not a text)", "kept");
        EXPECT_EQ(roundTripDifference(wander), "");
    }
}

// An instance waiting suspended in a persistent room left behind is resumed by
// id from another room: entering its room again, it runs from the next step,
// and a save made there loads the same.
TEST_F(SavedGameReach, AnInstanceResumedWhileItsRoomWasLeftRunsWhenTheRoomIsEntered) {
    for (bool saveBeforeTheStep : {false, true}) {
        SCOPED_TRACE(saveBeforeTheStep ? "saved before the step" : "saved after it");
        game.finish();
        std::string error;
        ASSERT_TRUE(game.start(error)) << error;
        callBuiltin("instance_suspend_target", {100001});
        runGameStep();
        Instance* waiting = findInstanceById(100001);
        ASSERT_NE(waiting, nullptr);
        go(1);
        callBuiltin("instance_resume_target", {100001});
        runGameStep();
        ASSERT_EQ(waiting->roomList, &runtimeRoomTable.at(0)->inactiveInstances) << "its room is not current";
        go(0);
        if (saveBeforeTheStep) {
            EXPECT_EQ(roundTripDifference(wander), "");
        }
        runGameStep();
        Instance* running = findInstanceById(100001);  // the load made new instances
        ASSERT_NE(running, nullptr);
        EXPECT_EQ(running->roomList, &currentRoom->activeInstances);
        EXPECT_EQ(roundTripDifference(wander), "");
    }
}

// Random histories of a few hundred actions each, with round trips along the
// way; a failure prints the seed, the difference and the actions.
TEST_F(SavedGameReach, RandomHistoriesLoadBackWhatTheySaved) {
    game.finish();
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        std::string error;
        ASSERT_TRUE(game.start(error)) << error;
        History history(seed);
        EXPECT_EQ(history.run(300, 6), "") << "seed " << seed;
        game.finish();
    }
    std::string error;
    ASSERT_TRUE(game.start(error)) << error;
}

}  // namespace
