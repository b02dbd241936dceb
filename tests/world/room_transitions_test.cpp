// Room transitions over builder-made games: the order of the events of
// entering and leaving read from script tracing, persistent instances and
// rooms, rooms requested during the first room, restarts, missing rooms, and
// playform itself run unattended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "physics/fixture_defaults.h"
#include "tests/support/built_game_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/builtins/instance_variables.h"
#include "world/collision/collision_tree.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/room_transitions.h"

namespace fs = std::filesystem;

namespace {

// Filled by captureLine while a test runs; trace() and logged() read it, and load() empties it.
std::vector<std::string> gDebugLines;
void captureLine(const char* text) {
    // Line ends are cut off because trace() compares whole lines with code names.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    gDebugLines.push_back(line);
}

// Built-ins the test games call: a room request, and a deactivation of self.
void builtinGotoRoom(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    // This only records the request. The scenarios below show that the rest of the create event's
    // code finishes first and the room changes afterwards.
    requestRoomGoto(int32_t(args[0].real));
    *result = Value::makeReal(0);
}
// Marks the instance and queues it, but does not move it between the room's lists; that is left to
// applyActivationChanges. The isInstance test comes before any use as an Instance, since self may
// be another kind of script object or null.
void builtinDeactivateSelf(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    auto* instance = static_cast<Instance*>(self);
    if (instance && instance->isInstance) {
        instance->deactivated = 1;
        PendingActivationChanges.add(instance);
    }
    *result = Value::makeReal(0);
}
void registerTestBuiltins() {
    registerBuiltin("test_goto_room", builtinGotoRoom, 1, 0);
    registerBuiltin("test_deactivate_self", builtinDeactivateSelf, 0, 0);
}

// A code entry that only shows in the trace.
std::string traced(const std::string& name) { return "code " + name + "\n    exit.i\nend\n"; }

// The order is a list of room indexes separated by spaces, as in "0 1"; the first is where the
// game starts.
std::string header(const char* order) {
    return std::string("general\n    version 15\n    name \"rooms\"\n    mode 0\n    room_order ") + order + "\nend\n";
}

// The instance stands at (0, 0), and "-" means it has no creation code. Tests that need another
// position write the line out themselves.
std::string instanceLine(int32_t object, int32_t id, const char* code = "-") {
    return "    instance 0 0 " + std::to_string(object) + " " + std::to_string(id) + " " + code +
           " 1 1 0xFFFFFFFF 0\n";
}

// Each room change between frames: leave, then enter.
void switchTo(int32_t index) {
    // Leaving comes first because it runs the room end events and sets persistent instances aside
    // for gotoRoom to place in the next room.
    leaveRoom(false);
    gotoRoom(index, false);
}

// Returns -1 for an object that does not exist, so a wrong index is not mistaken for an object
// with no instances.
int32_t instancesOf(int32_t object) {
    ObjectType* type = findObjectByIndex(object);
    return type ? type->ownInstances.count : -1;
}

class RoomTransitions : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerTestBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        // Hooks and switches are global, so they are put back to their defaults here; otherwise a
        // hook set by one test would still run in the next.
        gameRunHooks = GameRunHooks{};
        commandLineSwitches = CommandLineSwitches{};
        gDebugLines.clear();
        debuggerCaptureOn = true;
        // Traced code names reach the tests by this path: the debug output calls captureLine,
        // which stores the line in gDebugLines.
        appendDebuggerCapture = captureLine;
        scriptTracing = true;
    }
    void TearDown() override {
        // Tracing and capture are switched off before the game is ended, so events that run during
        // the cleanup are not recorded.
        scriptTracing = false;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        end();
    }

    // Takes the game from text to description to file bytes and loads those bytes as a data file.
    // The ASSERT macros return from this function only, so after a failure the calling test still
    // goes on to its next line.
    void load(const std::string& text) {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        codeNames.clear();
        // The names are kept so that trace() can tell the game's own code from other debug output.
        for (const auto& code : game.code) codeNames.push_back(code.name);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "rooms.form")) << loadError;
        // Drops what loading itself printed, so a trace begins with the game's first event.
        gDebugLines.clear();
    }

    // The traced runs of the game's own code entries, in order.
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        // A line counts only if it equals a code name exactly, and one name appears as often as
        // its code ran. That lets the expected lists check both order and number of runs.
        for (const std::string& line : gDebugLines)
            for (const std::string& name : codeNames)
                if (line == name) out.push_back(line);
        return out;
    }
    // Looks for a part of a line, for messages that carry other text around the words of interest.
    bool logged(const std::string& part) const {
        for (const std::string& line : gDebugLines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> codeNames;
};

std::vector<std::string> repeated(const std::string& name, int n) { return std::vector<std::string>(size_t(n), name); }
// Takes the first list by value and extends that copy, so expected traces can be chained from
// repeated() without changing their parts.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(RoomTransitions, EventsOfEnteringAndLeavingRunInTheirOrder) {
    // Each row is a whole game: its text, the steps to run on it and the code names the trace must
    // then show, in order.
    struct Row {
        const char* scenario;
        std::string game;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    // Ids 100001 to 100012. Twelve is chosen to pass the ten places the list of carried instances
    // starts with.
    const std::string persistentTwelve = [] {
        std::string rooms = "room r0\n";
        for (int32_t k = 1; k <= 12; ++k) rooms += instanceLine(0, 100000 + k);
        return rooms + "end\n";
    }();
    // In the first row each instance finishes its create event and its own code before the next
    // instance is created. Game start then runs for both, then the room's code, and room start for
    // both comes last.
    const Row rows[] = {
        {"create event and creation code: the event first, then game start, room code, room start",
         header("0") + traced("a_create") + traced("a_code") + traced("b_code") + traced("a_game_start") +
             traced("a_room_start") + traced("room0_code") +
             "object a\n    event 0 0 a_create\n    event 7 2 a_game_start\n    event 7 4 a_room_start\nend\n"
             "room r0\n    creation_code room0_code\n" +
             instanceLine(0, 100001, "a_code") + instanceLine(0, 100002, "b_code") + "end\n",
         [] { startGame(); },
         {"a_create", "a_code", "a_create", "b_code", "a_game_start", "a_game_start", "room0_code", "a_room_start",
          "a_room_start"}},

        {"a persistent instance back in its first room replaces that room's instance, no second create",
         header("0 1") + traced("p_create") + traced("p_room_start") +
             "object p\n    persistent 1\n    event 0 0 p_create\n    event 7 4 p_room_start\nend\n"
             "room r0\n" +
             instanceLine(0, 100001) + "end\nroom r1\nend\n",
         [] {
             // The trace has one create and three room starts: room 0, room 1 and room 0 again.
             startGame();
             Instance* p = findInstanceById(100001);
             ASSERT_NE(p, nullptr);
             // The room's own line puts the instance at 0, so an x of 77 after the return can only
             // come from the carried one.
             p->setPosition(77, 5);
             switchTo(1);
             EXPECT_EQ(instancesOf(0), 1) << "carried into the second room";
             switchTo(0);
             Instance* back = findInstanceById(100001);
             ASSERT_NE(back, nullptr);
             EXPECT_EQ(back->x, 77) << "its state replaced the room's own instance";
             // The mark is cleared once the instance has been placed, and the counts of one below
             // show that no second copy was left beside it.
             EXPECT_EQ(back->carriedOver, 0);
             EXPECT_EQ(currentRoom->activeInstances.count, 1);
             EXPECT_EQ(instancesOf(0), 1);
         },
         {"p_create", "p_room_start", "p_room_start", "p_room_start"}},

        {"a persistent room entered again runs room start only",
         header("0 1") + traced("a_create") + traced("a_code") + traced("a_room_start") + traced("room0_code") +
             "object a\n    event 0 0 a_create\n    event 7 4 a_room_start\nend\n"
             "room r0\n    persistent 1\n    creation_code room0_code\n" +
             instanceLine(0, 100001, "a_code") + "end\nroom r1\nend\n",
         [] {
             startGame();
             // The pointer is kept to show later that the very same instance wakes, not a new one
             // with the same id.
             Instance* a = findInstanceById(100001);
             ASSERT_NE(a, nullptr);
             switchTo(1);
             EXPECT_EQ(findInstanceById(100001), nullptr) << "asleep: out of the id map";
             EXPECT_EQ(instancesOf(0), 0) << "asleep: out of the object's lists";
             EXPECT_NE(runtimeRoomTable.at(0), nullptr) << "the persistent room keeps its copy";
             switchTo(0);
             EXPECT_EQ(findInstanceById(100001), a) << "the same instance woke";
             EXPECT_EQ(instancesOf(0), 1);
         },
         {"a_create", "a_code", "room0_code", "a_room_start", "a_room_start"}},

        {"a room requested in the first room's events is entered before the first frame",
         header("0 1") + traced("a_game_start") + traced("a_room_start") + traced("a_room_end") +
             traced("b_create") + traced("b_room_start") + "code a_create_goto\n    push.d 1\n    conv.d.v\n"
             "    call.i test_goto_room(1)\n    popz.v\n    exit.i\nend\n"
             "object a\n    event 0 0 a_create_goto\n    event 7 2 a_game_start\n    event 7 4 a_room_start\n"
             "    event 7 5 a_room_end\nend\n"
             "object b\n    event 0 0 b_create\n    event 7 4 b_room_start\nend\n"
             "room r0\n" +
             instanceLine(0, 100001) + "end\nroom r1\n" + instanceLine(1, 100002) + "end\n",
         [] {
             // The create event of a asks for room 1. Object a therefore gets room end but neither
             // game start nor room start, and the trace goes straight on to the events of b.
             startGame();
             EXPECT_EQ(gameGlobals.roomIndex, 1);
             EXPECT_EQ(pendingRoomCode, PendingRoomCode::None);
             EXPECT_EQ(currentRoom, runtimeRoomTable.at(1));
             EXPECT_EQ(runtimeRoomTable.at(0), nullptr) << "the first room was left";
         },
         {"a_create_goto", "a_room_end", "b_create", "b_room_start"}},

        {"leaving while a room change is pending still runs room end",
         header("0 1") + traced("a_room_end") + traced("b_create") +
             "object a\n    event 7 5 a_room_end\nend\nobject b\n    event 0 0 b_create\nend\n"
             "room r0\n" +
             instanceLine(0, 100001) + "end\nroom r1\n" + instanceLine(1, 100002) + "end\n",
         [] {
             startGame();
             // The request stores the room's index, here 1, as the pending code. leaveRoom must
             // run a_room_end in spite of it and still hold 1 when it returns.
             requestRoomGoto(1);
             leaveRoom(false);
             EXPECT_EQ(pendingRoomCode, 1) << "the pending change is put back";
             gotoRoom(1, false);
         },
         {"a_room_end", "b_create"}},

        {"twelve persistent instances are all carried out in order; a restart ends and starts the game once",
         header("0") + traced("p_create") + traced("p_game_start") + traced("p_game_end") + traced("p_room_end") +
             "object p\n    persistent 1\n    event 0 0 p_create\n    event 7 2 p_game_start\n"
             "    event 7 3 p_game_end\n    event 7 5 p_room_end\nend\n" +
             persistentTwelve,
         [] {
             startGame();
             // Room end runs for all twelve instances before the first game end, as the expected
             // trace shows. The instances stay in the carried list afterwards, which the next
             // startGame has to empty.
             endGame();
             ASSERT_EQ(carriedInstances.count, 12);
             EXPECT_EQ(carriedInstances.capacity, 20) << "10, then doubled";
             for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(carriedInstances.items[k]->id, 100001 + k);
             EXPECT_EQ(currentRoom, nullptr);
             EXPECT_EQ(runtimeRoomTable.count(), 0);
             startGame();
             EXPECT_EQ(carriedInstances.count, 0) << "nothing carried into a new run";
             // These twelve are newly made from the room's list, which is why p_create appears
             // twelve more times in the trace. Had the carried ones been kept, they would have
             // replaced the new ones.
             EXPECT_EQ(instancesOf(0), 12);
         },
         repeated("p_create", 12) + repeated("p_game_start", 12) + repeated("p_room_end", 12) +
             repeated("p_game_end", 12) + repeated("p_create", 12) + repeated("p_game_start", 12)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        load(row.game);
        row.run();
        // Compared before endGame, which would add the room end and game end events to the trace.
        EXPECT_EQ(trace(), row.expected);
        endGame();
        // Room copies and the pending code outlive a game, so both are cleared before the next row
        // loads its own rooms.
        freeRuntimeRooms();
        pendingRoomCode = PendingRoomCode::None;
    }
}

TEST_F(RoomTransitions, ARoomRequestedDuringTheFirstRoomIsNamedInTheLog) {
    // Object a has a create event that requests room 1, so the change happens while startGame is
    // still running.
    load(header("0 1") + "code go\n    push.d 1\n    conv.d.v\n    call.i test_goto_room(1)\n    popz.v\n"
                          "    exit.i\nend\nobject a\n    event 0 0 go\nend\nroom first\n" +
         instanceLine(0, 100001) + "end\nroom second\nend\n");
    startGame();
    // The message carries the room's name, not its index, so the second room is named to be found
    // in the text.
    EXPECT_TRUE(logged("Entering room second")) << testing::PrintToString(gDebugLines);
    EXPECT_EQ(gameGlobals.roomIndex, 1);
}

TEST_F(RoomTransitions, StartingTakesTheGameValuesBackAndTheOptionsFromTheData) {
    // The starting values 99 and -1 are ones the hooks are not expected to pass, so a hook that
    // was not called shows up. They are static so that the lambdas can write them without a
    // capture.
    static int32_t shape = 99;
    static int32_t interpolation = -1;
    gameRunHooks.setCursorShape = [](int32_t s) { shape = s; };
    gameRunHooks.setTextureInterpolation = [](bool on) { interpolation = on; };
    load(header("0") + "room r0\nend\n");
    // The flags are changed after load and before startGame, which reads them to set the cursor
    // shape and the interpolation.
    gameOptions.flags &= ~kOptionShowCursor;
    gameData.general.flags |= kGeneralInterpolate;
    // Every value set here differs from what a new game starts with, so each check after startGame
    // proves a reset.
    gameGlobals.score = 50;
    gameGlobals.lives = 3;
    gameGlobals.cursorSprite = 4;
    gameGlobals.cursorFrame = 9;
    gameGlobals.transitionKind = 2;
    startGame();
    EXPECT_EQ(gameGlobals.score, 0);
    EXPECT_EQ(gameGlobals.lives, -1);
    EXPECT_EQ(gameGlobals.cursorSprite, -1);
    EXPECT_EQ(gameGlobals.cursorFrame, 0);
    EXPECT_EQ(gameGlobals.transitionKind, 0);
    EXPECT_EQ(shape, -1) << "the show-cursor option is off";
    EXPECT_EQ(interpolation, 1);
    endGame();
    EXPECT_EQ(shape, 0) << "the end of a game shows the cursor";
    gameOptions.flags |= kOptionShowCursor;
    gameData.general.flags &= ~kGeneralInterpolate;
    // endGame has just set the shape to 0, the same value the next start should give. Going back
    // to 99 makes sure the check below sees the call made by startGame.
    shape = 99;
    startGame();
    EXPECT_EQ(shape, 0);
    EXPECT_EQ(interpolation, 0);
    endGame();

    // A failing extension start enters no room.
    gameRunHooks.runExtensionInitFunctions = [] { return false; };
    // The endGame above left no current room, so a null here means that startGame stopped before
    // entering one.
    startGame();
    EXPECT_EQ(currentRoom, nullptr);
}

TEST_F(RoomTransitions, RoomsAddedAtRunTimeGrowTheTableWhenEntered) {
    load(header("0") + traced("a_create") + "object a\n    event 0 0 a_create\nend\nroom r0\n" +
         instanceLine(0, 100001) + "end\n");
    startGame();
    ASSERT_EQ(runtimeRoomTable.count(), 1);
    const int32_t blank = addRoom();
    const int32_t copy = duplicateRoom(0);
    // The copy is entered before the blank room, so the table has to grow far enough for the index
    // it is given, to copy + 1 slots, and not by one slot for each room entered.
    switchTo(copy);
    EXPECT_EQ(runtimeRoomTable.count(), copy + 1);
    EXPECT_EQ(currentRoom, runtimeRoomTable.at(copy));
    EXPECT_EQ(currentRoom->activeInstances.count, 1) << "the duplicate's creation list";
    switchTo(blank);
    EXPECT_EQ(gameGlobals.roomIndex, blank);
    EXPECT_EQ(currentRoom->activeInstances.count, 0);
    // A room made by addRoom has no data behind it; it is empty and runs at a speed of 30.
    EXPECT_EQ(currentRoom->speed, 30);
    // One create is from room 0 and one from its copy; the blank room adds none.
    EXPECT_EQ(trace(), repeated("a_create", 2));
}

TEST_F(RoomTransitions, MissingRoomsAreRefusedWithAFatalError) {
    {
        SCOPED_TRACE("a room order naming an empty slot");
        // Rooms are placed at 0 and 2, so slot 1 exists but is empty. The table has three slots
        // because it counts the empty one too.
        load(header("1") + "room r0 index 0\nend\nroom r2 index 2\nend\n");
        startGame();
        EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort);
        EXPECT_EQ(currentRoom, nullptr);
        EXPECT_EQ(runtimeRoomTable.count(), 3);
        EXPECT_NE(ErrorCapture::lastReport().find("room index 1"), std::string::npos) << ErrorCapture::lastReport();
    }
    // Each case installs a new capture before it causes the next fatal error.
    capture = std::make_unique<ErrorCapture>(true);
    {
        SCOPED_TRACE("an index near 2^31 does not grow the table");
        // The index is below the int32_t maximum of 2147483647, so it is a valid number but far
        // past the table. It has to be refused before the table is resized, as the unchanged count
        // of three shows.
        gotoRoom(2147483000, false);
        EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort);
        EXPECT_EQ(runtimeRoomTable.count(), 3);
        EXPECT_NE(ErrorCapture::lastReport().find("room index 2147483000"), std::string::npos);
    }
    capture = std::make_unique<ErrorCapture>(true);
    {
        SCOPED_TRACE("an empty room order");
        // The three slots of the game before are released first, so the next game does not start
        // with them.
        freeRuntimeRooms();
        // Written out instead of using header(), because this game must have no room_order line at
        // all.
        load("general\n    version 15\n    name \"none\"\n    mode 0\nend\nroom r0\nend\n");
        EXPECT_EQ(firstRoomInOrder(), -1);
        startGame();
        EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort);
        EXPECT_EQ(currentRoom, nullptr);
        EXPECT_NE(ErrorCapture::lastReport().find("no rooms in its room order"), std::string::npos)
            << ErrorCapture::lastReport();
    }
}

TEST_F(RoomTransitions, RoomCreationCodeThatSetsDepthAndDeactivatesSelfLeavesNoPendingEntry) {
    // Room creation code runs with a temporary object as self. Setting depth and deactivating self
    // would both put that object in a pending list, and an entry left there would point to
    // something already gone.
    load(header("0") + "builtin depth\ncode room0_code\n    push.d 5\n    pop.v.d self.depth\n"
                       "    call.i test_deactivate_self(0)\n    popz.v\n    exit.i\nend\nobject a\nend\n"
                       "room r0\n    creation_code room0_code\n" +
         instanceLine(0, 100001) + "end\n");
    startGame();
    EXPECT_EQ(trace(), std::vector<std::string>{"room0_code"});
    // The temporary self is gone; the lists hold nothing of it.
    EXPECT_EQ(PendingDepthChanges.count, 0);
    EXPECT_EQ(PendingActivationChanges.count, 0);
    // Applying the changes now would reach any entry left behind. The one active instance is the
    // room's own, and nothing has been moved to the inactive list.
    currentRoom->applyActivationChanges();
    EXPECT_EQ(currentRoom->activeInstances.count, 1);
    EXPECT_EQ(currentRoom->inactiveInstances.count, 0);
}

TEST_F(RoomTransitions, APersistentRoomLeftAndEnteredFiftyTimesStaysTheSame) {
    // Four instances take different paths: 100001 sleeps and wakes with room 0, 100002 is
    // deactivated there, 100003 is carried to and fro, and 100004 belongs to room 1 and is made
    // anew on each visit.
    load(header("0 1") + traced("a_room_start") +
         "object a\n    event 7 4 a_room_start\nend\nobject p\n    persistent 1\nend\n"
         "room r0\n    persistent 1\n" +
         instanceLine(0, 100001) + instanceLine(0, 100002) + instanceLine(1, 100003) + "end\nroom r1\n" +
         instanceLine(0, 100004) + "end\n");
    startGame();
    // One sleeping instance is deactivated: it stays in the inactive list throughout.
    Instance* sleeper = findInstanceById(100002);
    ASSERT_NE(sleeper, nullptr);
    sleeper->deactivated = 1;
    // The flag alone does not move the instance; this call takes it from the active list to the
    // inactive one.
    currentRoom->applyActivationChanges();
    size_t blocks = 0;
    for (int round = 0; round < 50; ++round) {
        switchTo(1);
        ASSERT_EQ(currentRoom->activeInstances.count, 2) << "its own and the carried persistent instance";
        switchTo(0);
        ASSERT_EQ(currentRoom, runtimeRoomTable.at(0));
        // These are 100001 and the carried 100003. A count of three would mean that the
        // deactivated instance had been woken with the room.
        ASSERT_EQ(currentRoom->activeInstances.count, 2);
        ASSERT_EQ(currentRoom->inactiveInstances.count, 1);
        // Only 100001 is counted for object a: the deactivated 100002 is out of the object's list,
        // and 100004 was destroyed with its room.
        ASSERT_EQ(instancesOf(0), 1);
        ASSERT_EQ(instancesOf(1), 1);
        ASSERT_NE(findInstanceById(100001), nullptr);
        ASSERT_NE(findInstanceById(100003), nullptr);
        ASSERT_EQ(findInstanceById(100004), nullptr) << "the other room's instance went with it";
        // The baseline is taken in the second round, once both rooms have been entered and left
        // and the lists have reached their size.
        if (round == 1) blocks = TrackingAllocator::blocksInUse();
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks) << "nothing grows from round to round";
    // Room start: both of the first room's, then each round one in each room.
    EXPECT_EQ(trace().size(), 2u + 2u * 50u);
}

TEST_F(RoomTransitions, CollisionTreeHoldsOnlyTheInstancesOfTheRoomInPlay) {
    load(header("0 1") + "object a\nend\nobject p\n    persistent 1\nend\nobject b\nend\n"
         "room r0\n    persistent 1\n" + instanceLine(0, 100001) + instanceLine(1, 100002) +
         "end\nroom r1\n    instance 50 50 2 100003 - 1 1 0xFFFFFFFF 0\nend\n");
    const int32_t spriteIndex = addEmptySprite();
    Sprite& sprite = *getSprite(spriteIndex);
    // The box ends at 9 on both axes, so an instance at (0, 0) covers 0 to 9 and is hit by a query
    // from 0 to 5.
    sprite.frameCount = 1;
    sprite.width = sprite.height = 10;
    sprite.bboxRight = sprite.bboxBottom = 9;
    // The sprite is set on the objects before startGame, so the instances are created with it and
    // have a box to put in the tree.
    for (int32_t k = 0; k < 3; ++k) findObjectByIndex(k)->spriteIndex = spriteIndex;
    findObjectByIndex(1)->setSolid(true);
    gameOptions.flags |= kOptionCollisionTree;
    // Counts entries rather than distinct instances, so one that was inserted twice would show up.
    // Without a tree the count is 0.
    auto entries = [] {
        int32_t n = 0;
        if (collisionTree) collisionTree->forEachEntry([&](Instance*) { ++n; });
        return n;
    };
    startGame();
    EXPECT_EQ(entries(), 2);
    switchTo(1);
    // Instance 100003 stands at 50, well clear of the queries around 0, and serves as the one
    // asking.
    Instance* self = findInstanceById(100003);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(entries(), 2) << "the room's own and the carried instance";
    // Both instances of room 0 stood at (0, 0). Object 0 is asleep with its room and must not be
    // found, while the same rectangle asked for object 1 must find the carried one.
    EXPECT_EQ(findInstanceInRectangle(self, 0, 0, 5, 5, 0, false, false), nullptr) << "the sleeping instance";
    EXPECT_EQ(findInstanceInRectangle(self, 0, 0, 5, 5, 1, false, false), findInstanceById(100002));
    // Placed at (3, 3) the box would cover 3 to 12 and overlap the solid's 0 to 9. The check on x
    // afterwards shows that asking about a place does not leave the instance there.
    EXPECT_FALSE(isFreeOfSolidsAt(self, 3, 3)) << "the carried solid blocks at once";
    EXPECT_EQ(self->x, 50);
    // Moved while in room 1, so back in room 0 it must be found from 30 to 35 and no longer from 0
    // to 5. An old box left in the tree would fail the last query.
    findInstanceById(100002)->setPosition(30, 0);
    switchTo(0);
    EXPECT_EQ(entries(), 2) << "woken and carried back, each once";
    EXPECT_EQ(findInstanceInRectangle(nullptr, 0, 0, 5, 5, 0, false, false), findInstanceById(100001));
    EXPECT_EQ(findInstanceInRectangle(nullptr, 30, 0, 35, 5, 1, false, false), findInstanceById(100002))
        << "the carried box replaced its namesake's";
    EXPECT_EQ(findInstanceInRectangle(nullptr, 0, 0, 5, 5, 1, false, false), nullptr);
    // The option is global, so it is switched off again for whatever runs next.
    gameOptions.flags &= ~kOptionCollisionTree;
}

// ---------------------------------------------------------------- playform run as a player would

namespace {

// Runs the built playform program as a separate process, so these tests see only its exit code,
// its printed output and its log file.
class PlayformRooms : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters inside dir_ itself, so the paths built from dir_ must
        // come after this call.
        dir_ = testing::TempDir() + "playform-rooms-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        fs::create_directories(dir_ + "/tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds the game text into a data file; runs playform on it unattended.
    int play(const std::string& text, std::string& output, std::string& log) {
        GameDescription game;
        std::string error;
        EXPECT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        const std::string path = dir_ + "/game.form";
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before playform opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        const std::string logPath = dir_ + "/out.log";
        // A test may call play more than once in the same directory, and a log left from the run
        // before could pass for the new one.
        fs::remove(logPath);
        // The display variables are removed so that the run does not depend on a screen. Temporary
        // and user data go under dir_ and are deleted with it, and 2>&1 puts error messages into
        // output as well.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR='" + dir_ +
                                    "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                    "/app/playform' -unattended -tracescripts -outputlog '" +
                                    logPath + "' -datafile '" + path + "' 2>&1";
        const int code = runProcess(command, output);
        log = readAll(logPath);
        return code;
    }
    std::string dir_;
};

// room0_code is defined here but attached to nothing; a test attaches it with a creation_code line
// in its room.
const char* kPlayedObjects = R"(code a_create
    exit.i
end
code room0_code
    exit.i
end
code a_room_start
    exit.i
end
object a
    event 0 0 a_create
    event 7 4 a_room_start
end
)";

}  // namespace

TEST_F(PlayformRooms, AnUnattendedRunEndsInItsFirstRoomWithOrWithoutCreationCode) {
    for (bool withCode : {true, false}) {
        SCOPED_TRACE(withCode ? "with room creation code" : "without room creation code");
        std::string output, log;
        const int code = play(header("0") + kPlayedObjects + "room r0\n" +
                                  (withCode ? "    creation_code room0_code\n" : "") + instanceLine(0, 100001) + "end\n",
                              output, log);
        EXPECT_EQ(code, 0) << output << log;
        EXPECT_NE(log.find("a_create"), std::string::npos) << log;
        // Compares two truth values: the name must be in the log when the code is attached and
        // absent when it is not.
        EXPECT_EQ(log.find("room0_code") != std::string::npos, withCode) << log;
        EXPECT_EQ(log.find("a_room_start"), std::string::npos) << "the run ends before room start\n" << log;
    }
}

TEST_F(PlayformRooms, AFirstRoomNamingAnEmptySlotEndsWithAClearErrorAndNonZeroExit) {
    std::string output, log;
    // Slot 1 lies empty between rooms 0 and 2, as in the test of missing rooms above, but here the
    // fatal error must also end the process with exit code 1.
    const int code = play(header("1") + kPlayedObjects + "room r0 index 0\nend\nroom r2 index 2\nend\n", output, log);
    EXPECT_EQ(code, 1) << output << log;
    EXPECT_NE(output.find("Unable to enter room index 1"), std::string::npos) << output;
    // These are the texts the address and undefined behaviour sanitizers print. In a build that
    // has them, a memory error on the way out would fail the test even if the exit code were
    // right.
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find(": runtime error:"), std::string::npos) << output;
}
