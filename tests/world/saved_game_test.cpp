// Saved games over a builder-made game with two rooms (one persistent): the
// whole state round-trips through a buffer and a file, every damaged or
// foreign stream is refused leaving the game exactly as it was, and a save
// whose write fails leaves the old file untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/played_game.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/input_state.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/saved_variables.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "world/instances/instance.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_tiles.h"
#include "world/rooms/room_transitions.h"
#include "world/rooms/saved_game.h"

namespace fs = std::filesystem;

namespace {

// The captured debug lines are shared by captureLine, which adds to them, and SavedGames::logged,
// which searches them. A test clears them just before the call it checks, so a match cannot come
// from an earlier message.
std::vector<std::string> gLines;
void captureLine(const char* text) { gLines.emplace_back(text ? text : ""); }

// The object and the id vary and the place stays at x 5, y 6. The object is given by index, in the
// order the game text declares its objects.
std::string instanceLine(int32_t object, int32_t id) {
    return "    instance 5 6 " + std::to_string(object) + " " + std::to_string(id) + " - 1 1 0xFFFFFFFF 0\n";
}

// Object 0 is the plain "a" and object 1 the persistent "p". Play starts in r0, the persistent
// room, with 100001 and 100002 of object 0 and 100003 of object 1; r1 holds 100004. The tests look
// these ids up by number, so a change here must be carried into them.
const std::string kGame = std::string("general\n    version 15\n    name \"saves\"\n    mode 0\n    room_order 0 1\nend\n") +
                          "globals coins\nobject a\nend\nobject p\n    persistent 1\nend\n"
                          "room r0\n    persistent 1\n" +
                          instanceLine(0, 100001) + instanceLine(0, 100002) + instanceLine(1, 100003) +
                          "end\nroom r1\n" + instanceLine(0, 100004) + "end\n";

// Takes the half-open range from..to without checking it against the buffer's size. Callers pass
// the buffer's position as the end, which leaves out the unused room a growing buffer has after
// its last written byte.
std::vector<uint8_t> bufferBytes(const Buffer& b, int32_t from, int32_t to) {
    return std::vector<uint8_t>(b.data() + from, b.data() + to);
}

std::string textOf(const RefString* s) { return s && s->text ? s->text : "<none>"; }

// Everything a load replaces, as text: game values, globals, every runtime
// room's saved record (settings, tiles, instances with every saved field), the
// id map, the counters and the virtual keys.
std::string stateDigest() {
    std::ostringstream out;
    const GameGlobals& g = gameGlobals;
    out << g.roomIndex << ' ' << pendingRoomCode << ' ' << g.transitionKind << ' ' << g.score << ' ' << g.showScore
        << ' ' << g.captionsSet << ' ' << textOf(g.scoreCaption) << ' ' << g.lives << ' ' << g.showLives << ' '
        << textOf(g.livesCaption) << ' ' << g.health << ' ' << g.showHealth << ' ' << textOf(g.healthCaption) << ' '
        << g.cursorSprite << ' ' << g.cursorFrame << ' ' << g.automaticDrawing << '\n';
    out << "counters " << nextInstanceId << ' ' << nextTileId << '\n';
    // The rest goes through the save's own writers into a scratch buffer, so a field added to them
    // enters the digest by itself. In turn, the digest sees of the rooms and globals just what
    // those writers put out.
    Buffer scratch;
    scratch.initAllocated(1024, BufferKind::Grow, 1);
    writeGlobalsToBuffer(scratch);
    saveVirtualKeys(scratch);
    for (int32_t n = 0; n < runtimeRoomTable.count(); ++n) {
        const Room* room = runtimeRoomTable.at(n);
        if (room) {
            // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function that returns a string.
            EXPECT_TRUE(room->saveState(scratch));
        }
        // The mark after each slot keeps an empty slot, a sleeping room and the current room
        // apart. An empty slot writes no record, so without the mark it would leave no trace in
        // the bytes.
        scratch.writeString(room == currentRoom ? "current" : room ? "room" : "empty");
    }
    for (uint8_t byte : bufferBytes(scratch, 0, scratch.position)) out << int(byte) << ',';
    out << "\nids";
    std::vector<int32_t> ids;
    if (currentRoom) {
        for (InstanceList* list : {&currentRoom->activeInstances, &currentRoom->inactiveInstances}) {
            for (Instance* i = list->head; i; i = i->nextInRoom) {
                // An id is listed when the id map leads back to this same instance. If two
                // instances share an id, the one the map does not find adds nothing, so a map that
                // lost an entry shows as a missing id.
                if (findInstanceById(i->id) == i) ids.push_back(i->id);
            }
        }
    }
    // Sorting makes this part independent of list order; the order of the instances is already in
    // the room records above.
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) out << ' ' << id;
    return out.str();
}

// A file that cannot be opened gives an empty vector, the same as an empty file, because the
// iterator of an unopened stream is at its end from the start.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs each test on a freshly started kGame with its own save directory. The usual path of a test
// is play, save, wander, load, then a comparison of stateDigest before and after. The game lives
// in globals (gameGlobals, currentRoom, runtimeRoomTable, gameRunHooks), so SetUp and TearDown
// must put them back for the next test.
class SavedGames : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's saves. The
        // directory is removed first in case an earlier process with the same id left one behind.
        root = fs::temp_directory_path() / ("saved-games-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        // The save area is moved under the test's root before the game is loaded, so saves made
        // here do not land among the user's own files.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setSaveAreaGameName("saves");
        begin();
        initGameGlobals();
        // The hooks are emptied before the two for the virtual keys are set, so none stays from an
        // earlier test. saveVirtualKeys is the same function stateDigest calls directly.
        gameRunHooks = GameRunHooks{};
        gameRunHooks.saveVirtualKeys = saveVirtualKeys;
        gameRunHooks.loadVirtualKeys = loadVirtualKeys;
        gLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(kGame, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        // This is the two-argument loadBytes of BuiltGameScope, which loads the game's data file;
        // the one-argument loadBytes below loads a saved game. A failed ASSERT here skips the
        // test's body, but TearDown still runs.
        ASSERT_TRUE(loadBytes(files.dataFile, "saves.form")) << loadError;
        startGame();
        ASSERT_NE(currentRoom, nullptr);
    }
    void TearDown() override {
        // A load that a test scheduled but did not apply is dropped first, while the game it was
        // meant for still exists. The directory goes last, after the running game has ended.
        cancelPendingGameLoad();
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        end();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        fs::remove_all(root);
    }

    bool logged(const std::string& part) const {
        for (const std::string& line : gLines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    // Plays a little: game values changed, the persistent room left for the
    // other, an instance created and one destroyed there.
    void play() {
        // The changed values differ from those wander sets, and the two methods end in different
        // rooms. A load that puts back too little therefore shows in the digest.
        GameGlobals& g = gameGlobals;
        g.score = 1234;
        g.lives = 3;
        g.showLives = true;
        g.health = 62.5;
        g.showHealth = true;
        g.captionsSet = true;
        g.scoreCaption = RefString::create("Points: ");
        g.cursorSprite = 4;
        g.cursorFrame = 17;
        g.automaticDrawing = false;
        // Room 0 is persistent, so 100001 and 100002 stay behind in its slot of the runtime room
        // table. 100003 is of the persistent object and comes along to room 1, where it joins
        // 100004.
        leaveRoom(false);
        gotoRoom(1, false);
        Instance* made = currentRoom->createInstance(40, 50, 0);
        made->hspeed = 1.5f;
        Instance* gone = findInstanceById(100004);
        // A failed ASSERT returns from play alone; the calling test goes on after it.
        ASSERT_NE(gone, nullptr);
        // The flag only marks the instance; removeDestroyedInstances takes it out. These tests
        // call it themselves because they run no game step, and a save made before it would still
        // meet 100004 in the room.
        gone->destroyed = 1;
        currentRoom->removeDestroyedInstances();
    }

    // Changes everything a load must put back.
    void wander() {
        gameGlobals.score = 7;
        gameGlobals.health = 1;
        // The caption is released before the pointer is cleared, as gameGlobals holds a reference
        // to it. The null left behind means "Points: " can come back only from the loaded stream.
        releaseString(gameGlobals.scoreCaption);
        gameGlobals.scoreCaption = nullptr;
        leaveRoom(false);
        gotoRoom(0, false);
        // The new instance also moves the id counter on, so a load has to bring the counter back
        // as well as the instances.
        currentRoom->createInstance(1, 2, 0);
    }

    // A stream of the current game from a fresh growing buffer.
    std::vector<uint8_t> savedBytes() {
        // 64 bytes are just a start, as the buffer grows while the save is written. The stream
        // ends at the buffer's position, not at its size, so the copy stops there.
        const int32_t id = createBuffer(64, 1, 1);
        EXPECT_TRUE(saveGameToBuffer(id));
        Buffer* b = getBuffer(id);
        std::vector<uint8_t> bytes = bufferBytes(*b, 0, b->position);
        deleteBuffer(id);
        return bytes;
    }

    // Schedules the bytes from a buffer and applies them; the buffer is freed.
    bool loadBytes(const std::vector<uint8_t>& bytes) {
        // An empty stream still gets a buffer of one byte, and the copy below is skipped for it,
        // since the data pointer of an empty vector may be null.
        const int32_t id = createBuffer(int32_t(std::max<size_t>(bytes.size(), 1)), 1, 1);
        Buffer* b = getBuffer(id);
        if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
        // Scheduling succeeds even for damaged bytes; the refusal comes from
        // applyPendingLoadedGame, whose result is returned. The buffer is deleted after the apply,
        // whether it loaded or not.
        EXPECT_TRUE(scheduleGameLoad(id));
        const bool ok = applyPendingLoadedGame();
        deleteBuffer(id);
        // The one-argument loadBytes above would hide the base class's function of that name. This
        // brings it back for SetUp.
        return ok;
    }
    using BuiltGameScope::loadBytes;

    fs::path saveDir() const { return fs::path(saveDirectory()); }

    fs::path root;
};

// The stream is written and read at the buffer's position, not at its start, so a game can keep
// its own data in front of it. The pointer, id and caption checks after the digest name particular
// things that must come back, where the digest would only show that something differs.
TEST_F(SavedGames, ABufferSavedAtAnOffsetLoadsBackTheWholeGameWithItsIds) {
    play();
    // nextInstanceId holds the id given out last, not the first free one. Right after play it is
    // therefore the id of the instance play made.
    const int32_t createdId = nextInstanceId;
    const int32_t id = createBuffer(256, 1, 1);
    Buffer* buffer = getBuffer(id);
    buffer->position = 100;
    ASSERT_TRUE(saveGameToBuffer(id));
    const int32_t end = buffer->position;
    const std::string saved = stateDigest();

    wander();
    // Guards the comparison below: if wander had changed nothing the digest sees, equality after
    // the load would prove nothing.
    ASSERT_NE(stateDigest(), saved);
    // The save left the position at the end of the stream, so it is moved back to 100, where the
    // stream begins. The load must then stop at the same end.
    buffer->position = 100;
    ASSERT_TRUE(scheduleGameLoad(id));
    ASSERT_TRUE(applyPendingLoadedGame());
    EXPECT_EQ(buffer->position, end) << "the load read from the buffer's position";
    EXPECT_EQ(stateDigest(), saved);
    EXPECT_EQ(currentRoom, runtimeRoomTable.at(1)) << "the loaded room is current at once";
    Instance* made = findInstanceById(createdId);
    ASSERT_NE(made, nullptr);
    EXPECT_FLOAT_EQ(made->hspeed, 1.5f);
    EXPECT_EQ(findInstanceById(100004), nullptr);
    EXPECT_NE(findInstanceById(100003), nullptr) << "the persistent instance came along";
    EXPECT_EQ(findInstanceById(100002), nullptr) << "the persistent room's instances sleep";
    EXPECT_EQ(textOf(gameGlobals.scoreCaption), "Points: ");
    EXPECT_EQ(gameGlobals.livesCaption, nullptr) << "a never-set caption comes back empty";
    EXPECT_FALSE(gameLoadPending());
    EXPECT_NE(getBuffer(id), nullptr) << "the game's own buffer stays";

    // The persistent room wakes with its instances when entered again.
    leaveRoom(false);
    // Entering room 0 puts its instances back into the id map, so the two ids that found nothing a
    // moment ago now find them.
    gotoRoom(0, false);
    EXPECT_NE(findInstanceById(100001), nullptr);
    EXPECT_NE(findInstanceById(100002), nullptr);
    deleteBuffer(id);
}

// Saving, loading and saving again must give equal bytes. This also covers the order of the
// instances and of the id map's entries, which the sorted ids at the end of the digest leave out.
TEST_F(SavedGames, SavingTheLoadedGameAgainGivesTheSameBytes) {
    play();
    const std::vector<uint8_t> first = savedBytes();
    wander();
    ASSERT_TRUE(loadBytes(first));
    EXPECT_EQ(savedBytes(), first);
}

TEST_F(SavedGames, APendingRoomIndexIsKeptForTheFrameTickToEnter) {
    play();
    // The code 0 is a waiting change to room 0, saved while room 1 is current. The load must bring
    // back both: room 1 stays current and the 0 stays waiting. The reset to None after the save
    // makes sure that the 0 checked later came from the stream.
    pendingRoomCode = 0;
    const std::vector<uint8_t> bytes = savedBytes();
    pendingRoomCode = PendingRoomCode::None;
    wander();
    ASSERT_TRUE(loadBytes(bytes));
    EXPECT_EQ(pendingRoomCode, 0);
    EXPECT_EQ(currentRoom, runtimeRoomTable.at(1));
}

TEST_F(SavedGames, AFixedBufferTooSmallTakesNothingAndKeepsItsPosition) {
    const int32_t id = createBuffer(64, -1, 1);
    Buffer* buffer = getBuffer(id);
    // The position 8 is neither the start nor the end, so a save that rewinds or moves on shows.
    // The 64 bytes are then checked one by one, because a save that ran out of room part-way could
    // put the position back and still leave bytes behind.
    buffer->position = 8;
    EXPECT_FALSE(saveGameToBuffer(id));
    EXPECT_EQ(buffer->position, 8);
    for (int32_t k = 0; k < 64; ++k) EXPECT_EQ(buffer->data()[k], 0) << k;
    EXPECT_FALSE(saveGameToBuffer(9999));
    deleteBuffer(id);
}

// Little-endian int at an offset of a stream.
void putInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Each case is the good stream with one int replaced or its end cut off, so a refusal points at
// that one change. Every refusal must log its own message and leave the digest as it was; at the
// end the good stream still has to load.
TEST_F(SavedGames, DamagedOrForeignStreamsAreRefusedAndChangeNothing) {
    // A duplicate id: the game itself holds two instances with one id when saved.
    play();
    std::vector<uint8_t> good;
    Instance* twin = currentRoom->createInstance(0, 0, 0);
    const int32_t twinId = twin->id;
    // A fresh id is not 100001, so the twin takes the id of the first active instance. Only the
    // field changes, for as long as it takes to save; the id is put back before the twin is
    // removed, so the removal meets the id it was created with.
    twin->id = 100001 == twinId ? 0 : currentRoom->activeInstances.head->id;
    const std::vector<uint8_t> duplicated = savedBytes();
    twin->id = twinId;
    twin->destroyed = 1;
    currentRoom->removeDestroyedInstances();
    // Taken after the twin is gone, because creating it moved the id counter on. The stream then
    // matches both the sections written below and the digest the refusals are compared with.
    good = savedBytes();

    // The section boundaries, from the sections' own writers.
    Buffer scratch;
    scratch.initAllocated(64, BufferKind::Grow, 1);
    // The sections are written in the order of the stream: game state, globals, rooms, then the
    // keys. The position after each one is where the next begins. The ASSERT on the bytes shows
    // that these offsets hold for the good stream too.
    ASSERT_TRUE(writeGameState(scratch));
    const size_t globalsAt = size_t(scratch.position);
    writeGlobalsToBuffer(scratch);
    const size_t roomsAt = size_t(scratch.position);
    ASSERT_TRUE(writeRoomStates(scratch));
    const size_t keysAt = size_t(scratch.position);
    ASSERT_EQ(bufferBytes(scratch, 0, scratch.position), std::vector<uint8_t>(good.begin(), good.begin() + keysAt));

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    auto changed = [&](size_t at, int32_t value) {
        std::vector<uint8_t> b = good;
        putInt(b, at, value);
        return b;
    };
    // The stream opens with ints: the version at 0, the game id at 4, the current room at 8 and
    // the pending room code at 12. A field added among them moves the offsets used in this test
    // and the next.
    cases.push_back({"version", changed(0, 850), "another version"});
    cases.push_back({"game id", changed(4, gameGlobals.gameId + 1), "another game"});
    int32_t globals = 0;
    std::memcpy(&globals, good.data() + globalsAt, 4);
    // The count is read from the stream and raised by one, so the case holds whatever number of
    // globals the game text declares.
    cases.push_back({"global count", changed(globalsAt, globals + 1), "different number of global variables"});
    // The rooms section starts with the number of room slots, followed at offset 4 by the instance
    // id counter. The two extreme counts must be refused before they serve as a size or a loop
    // bound.
    cases.push_back({"slot count -1", changed(roomsAt, -1), "room count"});
    cases.push_back({"slot count max", changed(roomsAt, INT32_MAX), "room count"});
    cases.push_back({"room index", changed(8, 50), "current room was not saved"});
    // The counter must not lie below an id in use. With 5, the next instances made would come to
    // share ids with saved ones such as 100003.
    cases.push_back({"instance counter", changed(roomsAt + 4, 5), "id counter"});
    cases.push_back({"keys version", changed(keysAt, 850), "virtual keys"});
    // The id map's order closes the rooms: its count, then each entry's place among the saved instances.
    const int32_t held = InstanceIdMap.count();
    ASSERT_GE(held, 2);
    // The id map is the end of the rooms section, so its start is counted back from the keys: one
    // int for the count and one for each entry. With two entries that is 4 * 3 = 12 bytes before
    // keysAt, with the places at mapAt + 4 and mapAt + 8. The second place is why at least two
    // entries are required.
    const size_t mapAt = keysAt - 4 * size_t(held + 1);
    int32_t firstPlace = 0;
    std::memcpy(&firstPlace, good.data() + mapAt + 4, 4);
    cases.push_back({"id map count", changed(mapAt, held + 1), "id map does not hold"});
    cases.push_back({"id map count -1", changed(mapAt, -1), "id map does not hold"});
    cases.push_back({"id map count max", changed(mapAt, INT32_MAX), "id map does not hold"});
    cases.push_back({"id map place -1", changed(mapAt + 4, -1), "names an instance it does not hold"});
    cases.push_back({"id map place past", changed(mapAt + 4, 100000), "names an instance it does not hold"});
    // The first entry's place is copied over the second, so one instance is named twice and
    // another not at all, although both numbers are in range.
    cases.push_back({"id map place twice", changed(mapAt + 8, firstPlace), "names an instance it does not hold"});
    cases.push_back({"empty", {}, "cut short"});
    for (size_t cut : {globalsAt, roomsAt, keysAt, good.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut), "not loaded"});
    // A step of 7 lets the cuts fall at different points within an int: 1, 8, 15 and 22 lie 1, 0,
    // 3 and 2 bytes past a multiple of four. The lengths thus end inside values as well as between
    // them.
    for (size_t cut = 1; cut < good.size(); cut += 7)
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut), "not loaded"});

    const std::string before = stateDigest();
    for (const Case& c : cases) {
        gLines.clear();
        EXPECT_FALSE(loadBytes(c.bytes)) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name << ": " << (gLines.empty() ? "" : gLines.back());
        // ASSERT stops at the first case that changed the game, since the later ones would be
        // compared with a state that no longer holds.
        ASSERT_EQ(stateDigest(), before) << c.name;
    }
    EXPECT_TRUE(loadBytes(good)) << "the undamaged stream still loads";
    // Two instances sharing an id is a state playing makes: it loads, both kept.
    EXPECT_TRUE(loadBytes(duplicated));
    std::map<int32_t, int> seen;
    int most = 0;
    // Counts the active instances by id and keeps the highest count. Two means the twin and the
    // instance whose id it took were both loaded; one would mean that the load merged or dropped
    // one.
    for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) most = std::max(most, ++seen[i->id]);
    EXPECT_EQ(most, 2);
}

// Saves naming what the game does not have, or holding a value of a foreign
// kind, would end the game once used: each is refused whole before anything
// of it is loaded, and the game goes on as it was.
TEST_F(SavedGames, SavesNamingWhatTheGameLacksAreRefusedWhole) {
    // Apart from the one value, these streams are whole, so the refusal has to come from comparing
    // the value with the game's own tables. Most cases are made by saving the live game with a
    // single field changed, which keeps every offset and count in the stream right.
    play();
    Instance* made = findInstanceById(nextInstanceId);
    ASSERT_NE(made, nullptr);
    const std::vector<uint8_t> good = savedBytes();
    Buffer scratch;
    scratch.initAllocated(64, BufferKind::Grow, 1);
    ASSERT_TRUE(writeGameState(scratch));
    const size_t globalsAt = size_t(scratch.position);

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // A field of the instance made while playing, saved with a value the game cannot hold.
    auto savedWith = [&](const std::string& name, int32_t Instance::*field, int32_t value, const char* message) {
        // The field is changed in the running game just for the save and then put back, so the
        // game compared with the digest below is the unchanged one.
        const int32_t kept = made->*field;
        made->*field = value;
        cases.push_back({name, savedBytes(), message});
        made->*field = kept;
    };
    std::vector<uint8_t> pending = good;
    // Offset 12 holds the pending room code. INT32_MAX and Abort are refused here, while EndGame
    // is accepted at the end of the test, so the check has to tell the special codes apart.
    putInt(pending, 12, INT32_MAX);
    cases.push_back({"pending room 2147483647", pending, "pending room change names no room"});
    putInt(pending, 12, PendingRoomCode::Abort);
    cases.push_back({"pending abort", pending, "pending room change names no room"});
    std::vector<uint8_t> foreign = good;
    // The int after the globals' count is the kind of the first global. The second value is
    // written over the first in the same copy; the case already added holds its own bytes.
    putInt(foreign, globalsAt + 4, 0x01000002);
    cases.push_back({"global of a foreign kind", foreign, "global variables are cut short or damaged"});
    putInt(foreign, globalsAt + 4, 3);
    cases.push_back({"global of a pointer kind", foreign, "global variables are cut short or damaged"});
    // The game text declares two objects and no sprite, path or timeline, so the indexes used here
    // lie past their tables. An index must go past the table's end to be refused.
    savedWith("object 57", &Instance::objectIndex, 57, "names an object");
    savedWith("sprite 40", &Instance::spriteIndex, 40, "names a sprite");
    savedWith("mask 41", &Instance::maskIndex, 41, "names a sprite");
    savedWith("path 3", &Instance::pathIndex, 3, "names a path");
    savedWith("timeline 9", &Instance::timelineIndex, 9, "names a timeline");
    savedWith("id past the counter", &Instance::id, nextInstanceId + 5, "id counter");
    // A room slot past the game's rooms.
    runtimeRoomTable.resize(3);
    // The game has rooms 0 and 1, so a record in slot 2 names a room it lacks. The table is cut
    // back to two slots before the digest is taken, as the digest goes through each slot.
    runtimeRoomTable.rooms[2] = new Room();
    cases.push_back({"room 2", savedBytes(), "a room the game does not have"});
    runtimeRoomTable.resize(2);

    const std::string before = stateDigest();
    for (const Case& c : cases) {
        gLines.clear();
        EXPECT_FALSE(loadBytes(c.bytes)) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name << ": " << (gLines.empty() ? "" : gLines.back());
        ASSERT_EQ(stateDigest(), before) << c.name;
    }
    EXPECT_TRUE(loadBytes(good)) << "the undamaged stream still loads";
    pendingRoomCode = PendingRoomCode::EndGame;
    // Loads the game with an end waiting and checks that the code comes back. It is then reset, so
    // the change is not left waiting when TearDown ends the game.
    EXPECT_TRUE(loadBytes(savedBytes())) << "a pending game end is a change the game can make";
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::EndGame);
    pendingRoomCode = PendingRoomCode::None;
}

TEST_F(SavedGames, FilesSaveAndLoadThroughTheSaveArea) {
    play();
    // The test makes no "slots" directory; saving into it must create it.
    ASSERT_TRUE(saveGameToFile("slots/one.sav"));
    const std::vector<uint8_t> file = readFile(saveDir() / "slots" / "one.sav");
    EXPECT_EQ(file, savedBytes()) << "a file is exactly the stream";
    const std::string saved = stateDigest();
    wander();

    // Loading from a file returns nothing, so the outcome is read from gameLoadPending and the
    // log. The second call must leave the first load waiting, which the digest after the apply
    // confirms.
    loadGameFromFile("slots/one.sav");
    EXPECT_TRUE(gameLoadPending());
    gLines.clear();
    loadGameFromFile("slots/one.sav");
    EXPECT_TRUE(logged("already waiting")) << "a second file load is refused";
    ASSERT_TRUE(applyPendingLoadedGame());
    EXPECT_EQ(stateDigest(), saved);
    EXPECT_FALSE(applyPendingLoadedGame()) << "nothing is pending after the apply";

    ASSERT_TRUE(saveGameToFile("slots/two.sav"));
    EXPECT_EQ(readFile(saveDir() / "slots" / "two.sav"), file);
}

// There are two points of refusal. A name that is empty, missing or a directory fails at once, and
// nothing is scheduled. An empty file can be read, so it is scheduled and then refused by the
// apply, with its name in the message.
TEST_F(SavedGames, UnreadableFileLoadsScheduleNothing) {
    fs::create_directories(saveDir() / "adir");
    std::ofstream(saveDir() / "empty.sav").close();
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"", "no file name"},
        {"missing.sav", "cannot be opened"},
        {"adir", "cannot be opened"},
    };
    for (const Case& c : cases) {
        gLines.clear();
        loadGameFromFile(c.name);
        EXPECT_FALSE(gameLoadPending()) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
    }
    // The cast picks the overload that takes a RefString; a bare nullptr could fit more than one
    // pointer type.
    loadGameFromFile(static_cast<const RefString*>(nullptr));
    EXPECT_FALSE(gameLoadPending());
    // An empty file is read, then refused whole on apply.
    const std::string before = stateDigest();
    loadGameFromFile("empty.sav");
    ASSERT_TRUE(gameLoadPending());
    gLines.clear();
    EXPECT_FALSE(applyPendingLoadedGame());
    EXPECT_TRUE(logged("empty.sav was not loaded"));
    EXPECT_EQ(stateDigest(), before);
    EXPECT_FALSE(saveGameToFile("adir")) << "a directory is never replaced";
    EXPECT_TRUE(fs::is_directory(saveDir() / "adir"));
}

TEST_F(SavedGames, AFailedWriteLeavesTheOldSaveAndNoTemporaryFile) {
    // The first save is made before play, so the old file differs from the one the failing save
    // would write, and the comparison can tell which of them is there.
    ASSERT_TRUE(saveGameToFile("slot.sav"));
    const std::vector<uint8_t> old = readFile(saveDir() / "slot.sav");
    play();
    // The file-size limit makes the write fail part-way, as a full disk does.
    struct sigaction ignore {}, previous {};
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit returns an error, which the save can handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    // Only the soft limit is lowered, because a process without privileges cannot raise its hard
    // limit again. 100 bytes is less than the stream needs, so the write stops inside it.
    limit.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool wrote = saveGameToFile("slot.sav");
    // The limit and the signal are restored before the result is checked, so a report written by
    // the test itself does not run into the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(readFile(saveDir() / "slot.sav"), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(saveDir())) names.push_back(entry.path().filename().string());
    // The save directory must hold the old file and nothing else; a temporary file left by the
    // failed save would be a second name.
    EXPECT_EQ(names, std::vector<std::string>{"slot.sav"});
}

}  // namespace

// ---------------------------------------------------------------- two runs of playform

namespace {

// 17 significant digits are enough for a double to come back exactly from its decimal text. The
// value is converted to a variable because that is how the calls built here take their arguments.
std::string pushReal(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "    push.d " << d << "\n    conv.d.v\n";
    return text.str();
}
// The text goes between quotes as it is, without escaping, so it must not contain a quote.
std::string pushText(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }
std::string callWith(const std::string& name, const std::vector<std::string>& pushes) {
    std::string text;
    // Arguments are pushed last first, which leaves the first on top of the stack: for {a, b} the
    // text pushes b, then a, then calls with 2. The result stays on the stack, so the text of a
    // whole call can itself be given as an argument of another.
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(pushes.size()) + ")\n";
}
// Drops the result that callWith leaves on the stack, which would otherwise pile up.
std::string run(const std::string& name, const std::vector<std::string>& pushes = {}) {
    return callWith(name, pushes) + "    popz.v\n";
}
std::string say(const std::string& text) { return run("game_control_write_debug_line", {pushText(text)}); }
// Writes "label=value" for the variable as two debug lines: the label, then the value.
std::string showVariable(const std::string& variable) {
    return say(variable) + "    push.v " + variable + "\n    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
// There is no pop between the two calls: the result of the first is the argument of the second.
// The label is printed before it, so label and value make the pair of lines that TwoRuns::block
// reads.
std::string showCall(const std::string& label, const std::string& name, const std::vector<std::string>& pushes) {
    return say(label) + callWith(name, pushes) + "    call.i game_control_write_debug_line(1)\n    popz.v\n";
}

// The game's state as debug lines, opened by a label line.
std::string stateLines(const std::string& label) {
    std::string t = say(label);
    // The expected text in the test lists the values in this order. The same lines are printed
    // under "saved" and "step", so the blocks of two runs can be compared as plain text.
    for (const char* v : {"builtin.score", "builtin.lives", "builtin.health", "builtin.lives_caption",
                          "builtin.health_caption", "builtin.room", "global.coins",
                          "global.title", "100002.x", "100002.y", "100002.hp", "100003.x", "100003.hp"})
        t += showVariable(v);
    t += showCall("heroes", "instance_count_of", {pushReal(0)});
    t += showCall("first hero", "instance_nth_of", {pushReal(0), pushReal(0)});
    t += showCall("second hero", "instance_nth_of", {pushReal(0), pushReal(1)});
    t += showCall("third hero", "instance_nth_of", {pushReal(0), pushReal(2)});
    return t + say("end " + label);
}

// The first run finds no save: it sets the game up and, in its first step,
// saves, prints the saved state and then changes it. The second run finds the
// save and loads it; its first step prints what it runs on and saves that
// again (the first run, which has first_run set by then, does not).
std::string twoRunGame() {
    // The order of the globals fixes their place in the save: coins is 0, title 1, first_run 2 and
    // to_save 3. The instance variable hp is variable 0 of an instance. The test reads the saved
    // file by these numbers.
    std::string text =
        "general\n    version 15\n    name \"two runs\"\n    game_id 4242\n    room_order 0 1\nend\n"
        "globals coins title first_run to_save\ninstance hp\nbuiltin score lives health lives_caption health_caption room x y\n";
    text += "code control_create\n";
    // The one game text serves both runs: whether slot.sav exists decides the branch. The loading
    // branch sets no values, so what the second run prints comes from the save.
    text += callWith("file_exists", {pushText("slot.sav")}) + "    conv.v.b\n    bt loading\n";
    text += "    push.d 120\n    pop.v.d builtin.score\n    push.d 4\n    pop.v.d builtin.lives\n"
            "    push.d 55.5\n    pop.v.d builtin.health\n"
            "    push.s \"Ships \"\n    conv.s.v\n    pop.v.v builtin.lives_caption\n"
            "    push.d 17\n    pop.v.d global.coins\n    push.s \"kept\"\n    conv.s.v\n    pop.v.v global.title\n"
            "    push.d 333\n    pop.v.d 100002.x\n    push.d 44\n    pop.v.d 100002.y\n"
            "    push.d 9\n    pop.v.d 100002.hp\n"
            "    push.d 21\n    pop.v.d 100003.x\n    push.d 3\n    pop.v.d 100003.hp\n"
            "    push.d 0\n    pop.v.d global.first_run\n    push.d 1\n    pop.v.d global.to_save\n";
    // The highest placed id is 100005, in the other room, so the hero spawned here gets 100006.
    text += run("instance_spawn", {pushReal(7), pushReal(8), pushReal(0)});
    text += "    b done\nloading:\n";
    text += run("instance_load_game_file", {pushText("slot.sav")});
    text += say("load asked");
    text += "done:\n    exit.i\nend\n";
    // Both saves are made at the same point of a step, so the same game gives the same bytes.
    text += "code control_step\n    push.v global.to_save\n    conv.v.b\n    bf saved\n"
            "    push.d 0\n    pop.v.d global.to_save\n";
    // to_save is set to 0 before the save, so the file holds 0 and the loaded game jumps past this
    // part instead of saving slot.sav again. first_run is set to 1 only after the save, so the
    // loaded game has 0 there and goes on to write again.sav.
    text += run("instance_save_game_file", {pushText("slot.sav")});
    text += stateLines("saved");
    // Changed after saving: a load must bring back the saved values, not these.
    text += "    push.d 1\n    pop.v.d global.first_run\n"
            "    push.d 999\n    pop.v.d builtin.score\n    push.d 1\n    pop.v.d 100002.x\n"
            "    push.d 0\n    pop.v.d global.coins\n";
    // The first run stops at first_run. In the second run the file check lets again.sav be written
    // in the first step alone, before a later step could save a different state.
    text += "saved:\n" + stateLines("step") +
            "    push.v global.first_run\n    conv.v.b\n    bt skip\n" +
            callWith("file_exists", {pushText("again.sav")}) + "    conv.v.b\n    bt skip\n" +
            run("instance_save_game_file", {pushText("again.sav")}) + "skip:\n    exit.i\nend\n";
    text += "object hero\nend\nobject control\n    event 0 0 control_create\n    event 3 0 control_step\nend\n";
    text += "room start\n    persistent 1\n"
            "    instance 10 20 0 100002 - 1 1 0xFFFFFFFF 0\n    instance 5 6 0 100003 - 1 1 0xFFFFFFFF 0\n"
            "    instance 0 0 1 100004 - 1 1 0xFFFFFFFF 0\nend\n"
            "room other\n    instance 1 1 0 100005 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

// Where two byte strings first differ, as text ("none" when equal).
std::string firstDifference(const std::string& a, const std::string& b) {
    // Gives a position and the sizes instead of the bytes, which may not be printable. If one
    // string is the start of the other no byte differs, and the sizes tell them apart.
    const size_t common = std::min(a.size(), b.size());
    for (size_t k = 0; k < common; ++k)
        if (a[k] != b[k]) return "byte " + std::to_string(k) + " of " + std::to_string(a.size()) + " and " +
                                 std::to_string(b.size());
    return a.size() == b.size() ? "none" : "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// Plays a game text as a separate process in a folder that lasts for the whole test. A file saved
// by one call of play is therefore there for the next, while nothing in memory carries over.
class TwoRuns : public testing::Test {
protected:
    int play(const std::string& text, int frames, std::string& err, const std::string& extra = "") {
        return folder_.play(text, frames, err, extra);
    }
    // The save file of the given name, found anywhere under the save areas.
    std::string saveFile(const std::string& name) {
        // The directory iterator throws on a directory that does not exist. A run that saved
        // nothing gives an empty path instead, which the tests check with a readable message.
        if (!fs::exists(dir_ + "/xdg")) return {};
        for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/xdg"))
            if (entry.path().filename() == name) return entry.path().string();
        return {};
    }
    // The lines between "label" and "end label" as label=value pairs, one a line.
    static std::string block(const std::string& err, const std::string& label) {
        // Takes the first block with this label, so for "step" the first step of a run, though
        // later steps print theirs too. For "saved\nglobal.coins\n17\nend saved\n" it skips the
        // label and its line break, 6 characters, and gives "global.coins=17". Lines are read in
        // pairs, so a value must fit on one line.
        const size_t at = err.find(label + "\n");
        if (at == std::string::npos) return "<no " + label + ">";
        const size_t end = err.find("end " + label + "\n", at);
        if (end == std::string::npos) return "<no end of " + label + ">";
        std::istringstream in(err.substr(at + label.size() + 1, end - at - label.size() - 1));
        std::string out, name, value;
        while (std::getline(in, name) && std::getline(in, value)) out += name + "=" + value + "\n";
        return out;
    }
    // The reader script takes the file apart on its own, without the C++ code that wrote it, so an
    // error shared by the game's writer and loader can still show. Each line is split at its first
    // equals sign, so a value may contain more of them; other lines are passed over.
    static std::map<std::string, std::string> readerFields(const std::string& file) {
        std::string output;
        std::map<std::string, std::string> f;
        EXPECT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/room_record_reader.py --game '" +
                                 file + "'",
                             output),
                  0)
            << output;
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line))
            if (const size_t eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
        return f;
    }
    // folder_ must stay declared before dir_, because members are initialised in the order of
    // their declaration and dir_ is taken from folder_.
    PlayedGameFolder folder_{"playform-two-runs"};
    const std::string& dir_ = folder_.dir();
};

}  // namespace

// Three comparisons build on each other: the second run prints what the first printed as it saved,
// the file it saves has the same bytes, and the separate reader finds the printed values in the
// file. Both runs last two frames and share one folder.
TEST_F(TwoRuns, ASecondRunLoadsWhatTheFirstSavedWithItsIdsAndTheReaderAgrees) {
    const std::string text = twoRunGame();
    std::string first, second;
    ASSERT_EQ(play(text, 2, first), 0) << first;
    const std::string saved = block(first, "saved");
    EXPECT_EQ(saved,
              "builtin.score=120\nbuiltin.lives=4\nbuiltin.health=55.5\nbuiltin.lives_caption=Ships \n"
              "builtin.health_caption=Health: \nbuiltin.room=0\nglobal.coins=17\n"
              "global.title=kept\n100002.x=333\n100002.y=44\n100002.hp=9\n100003.x=21\n100003.hp=3\n"
              "heroes=3\nfirst hero=100002\nsecond hero=100003\nthird hero=100006\n")
        << first;
    // The first run's own step runs on the changed game.
    const std::string changed = block(first, "step");
    // Shows that the first run really went on from other values after saving, so the match in the
    // second run cannot come from a game that simply stayed the same.
    EXPECT_NE(changed.find("builtin.score=999\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("100002.x=1\n"), std::string::npos) << changed;
    const std::string slot = saveFile("slot.sav");
    ASSERT_FALSE(slot.empty()) << "no save file under " << dir_ << "/xdg\n" << first;

    ASSERT_EQ(play(text, 2, second), 0) << second;
    EXPECT_NE(second.find("load asked\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("was not loaded"), std::string::npos) << second;
    // The first step of the second run already runs on the loaded game.
    EXPECT_EQ(block(second, "step"), saved) << second;
    const std::string again = saveFile("again.sav");
    ASSERT_FALSE(again.empty()) << second;
    EXPECT_EQ(firstDifference(readAll(again), readAll(slot)), "none") << "the loaded game saves to the same bytes";

    // The file as Python's struct module reads it, against the game's own lines.
    auto f = readerFields(slot);
    EXPECT_EQ(f["unread"], "0");
    std::string fieldsApart;
    // The differing fields are gathered into one text, so a failure names them all, where the
    // comparison of the bytes gives just the first position.
    for (const auto& [key, value] : readerFields(again))
        if (f[key] != value) fieldsApart += key + ": " + f[key] + " then " + value + "\n";
    EXPECT_EQ(fieldsApart, "") << "fields of the first save and of the loaded game's save";
    EXPECT_EQ(f["game.version"], "851");
    EXPECT_EQ(f["game.gameId"], "4242");
    EXPECT_EQ(f["game.roomIndex"], "0");
    EXPECT_EQ(f["game.score"], "120");
    EXPECT_EQ(f["game.lives"], "4");
    EXPECT_EQ(f["game.health"], "55.5");
    EXPECT_EQ(f["game.scoreCaption"], "") << "never set, saved empty";
    EXPECT_EQ(f["game.livesCaption"], "Ships ");
    EXPECT_EQ(f["game.healthCaption"], "Health: ") << "the game's default caption";
    EXPECT_EQ(f["globals.count"], "4");
    EXPECT_EQ(f["globals.2"], "0.0") << "set to 1 only after the save";
    EXPECT_EQ(f["globals.3"], "0.0");
    EXPECT_EQ(f["globals.0"], "17.0");
    EXPECT_EQ(f["globals.1"], "kept");
    EXPECT_EQ(f["rooms.count"], "2");
    EXPECT_EQ(f["rooms.1.absent"], "1") << "the other room was never entered";
    EXPECT_EQ(f["rooms.0.persistent"], "1");
    EXPECT_EQ(f["instanceCounter"], "100006") << "the next id after the spawned hero";
    EXPECT_EQ(f["rooms.0.active.count"], "4");
    std::map<std::string, std::string> byId;
    for (int k = 0; k < 4; ++k) {
        const std::string at = "rooms.0.active." + std::to_string(k) + ".";
        // The four are gathered by id, so the checks do not depend on their order in the active
        // list.
        byId[f[at + "id"]] = f[at + "x"] + "," + f[at + "y"] + " hp " + f[at + "variables.0"];
    }
    EXPECT_EQ(byId["100002"], "333.0,44.0 hp 9.0");
    EXPECT_EQ(byId["100003"], "21.0,6.0 hp 3.0");
    // Only the place is compared, as the spawned hero was given no hp. Its y and x come from the
    // spawn call.
    EXPECT_EQ(byId["100006"].substr(0, 8), "7.0,8.0 ");
    EXPECT_EQ(byId.count("100004"), 1u) << "the control instance";
    // The id map holds the current room's four instances, each named once by its place.
    ASSERT_EQ(f["idMap.count"], "4");
    // Four texts in a set equal to these four numbers means that no place is repeated and none is
    // out of range.
    std::set<std::string> places;
    for (int k = 0; k < 4; ++k) places.insert(f["idMap." + std::to_string(k)]);
    EXPECT_EQ(places, (std::set<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(f["keysVersion"], "851");
}

// ---------------------------------------------------------------- a room with layers, saved and loaded

namespace {

// The load brings back the count at 14, so the second run needs 30 - 14 = 16 frames to reach the
// same last step as the first.
constexpr int kSaveStep = 14;
constexpr int kLastStep = 30;

// Code run when the count of steps reaches the step.
std::string atStep(int step, const std::string& label, const std::string& body) {
    // The label is where the code goes on when the count differs, so it must be unique within its
    // code entry. The count rises by one a step, so the body runs in one step only.
    return "    push.v global.count\n    pushi.e " + std::to_string(step) + "\n    cmp.i.v eq\n    bf " + label +
           "\n" + body + label + ":\n";
}

// A layer room: a tiled background layer, the ship on an instance layer, a
// tile map, and view 0 following the ship at two pixels a step, so the camera
// lags behind and where it stands depends on every step before. The first run
// saves in the draw of one step, when the camera has moved for it, and plays
// on; the second loads that save and plays to the same last step. Both print
// the room's layers, the camera and a cell then.
std::string layerRoomGame() {
    const std::string fixtures = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/graphics/";
    std::string cells;
    // 80 cells fill the map of 20 by 4 row by row, with a 0 in every third cell. Cell 1, 0 is k =
    // 1 and holds 1, the value the report must show.
    for (int k = 0; k < 80; ++k) cells += (k % 3 == 0) ? " 0" : " 1";
    std::string text =
        "general\n    version 15\n    name \"layer saves\"\n    game_id 77\n    mode 2\n    window 64 48\n"
        "    room_order 0\nend\nglobals count\nbuiltin x y\n"
        "sprite ship\n    frame " + fixtures + "rgb.png\nend\n"
        "background ground\n    image " + fixtures + "palette.png\n    tiles 3 5 0 0 2 1 2 0\n    frames 0 1\nend\n";
    text += "code ship_create\n" + callWith("file_exists", {pushText("slot.sav")}) + "    conv.v.b\n    bt loading\n" +
            "    push.d 0\n    pop.v.d global.count\n    b done\nloading:\n" +
            run("instance_load_game_file", {pushText("slot.sav")}) + "done:\n    exit.i\nend\n";
    const std::string layerId = callWith("layer_get_id", {pushText("Ground")});
    std::string report = say("final");
    report += showCall("layers", "layer_get_all", {});
    for (const char* name : {"Backdrop", "Ships", "Ground"}) report += showCall(name, "layer_get_id", {pushText(name)});
    report += showCall("ship elements", "layer_get_all_elements", {callWith("layer_get_id", {pushText("Ships")})});
    // The calls nest: the layer's id is the argument that finds the tile map, and its result is
    // the first argument of the cell lookup. Each inner result waits on the stack for the call
    // around it.
    report += showCall("cell", "layer_tilemap_get",
                       {callWith("layer_tilemap_get_id", {layerId}), pushReal(1), pushReal(0)});
    report += showCall("camera x", "camera_get_view_x", {callWith("view_get_camera", {pushReal(0)})});
    report += showCall("camera y", "camera_get_view_y", {callWith("view_get_camera", {pushReal(0)})});
    report += showVariable("self.x") + say("end final");
    // The ship starts at x 8 and moves 4 a step, so after 30 steps it is at 8 + 30 * 4 = 128. The
    // count is raised before it is compared, so the report belongs to the step just made.
    text += "code ship_step\n    push.v self.x\n    push.i 4\n    add.i.v\n    pop.v.v self.x\n"
            "    push.v global.count\n    push.i 1\n    add.i.v\n    pop.v.v global.count\n" +
            atStep(kLastStep, "reported", report) + "    exit.i\nend\n";
    // The keeper saves while drawing, after the step event has raised the count, so the file holds
    // 14 and the loaded game goes on with step 15.
    text += "code keeper_draw\n" + atStep(kSaveStep, "saved", run("instance_save_game_file", {pushText("slot.sav")})) +
            "    exit.i\nend\n";
    text += "object ship\n    sprite 0\n    event 0 0 ship_create\n    event 3 0 ship_step\nend\n"
            "object keeper\n    event 8 0 keeper_draw\nend\n";
    text += "room deck\n    size 256 192\n    colour 0x00FF00\n    flags 1\n    format 2\n"
            "    view 1 0 0 64 48 0 0 64 48 16 16 2 2 0\n"
            "    instance 8 100 0 100001 - 1 1 0xFFFFFFFF 0\n    instance 0 0 1 100002 - 1 1 0xFFFFFFFF 0\n"
            "    layer \"Backdrop\" 20 1 300\n        background 1 0 0 1 1 0 0xFFFFFFFF 0 0\n    end\n"
            "    layer \"Ships\" 21 2 100\n        instances 100001 100002\n    end\n"
            "    layer \"Ground\" 22 4 200\n        tilemap 0 20 4\n        cells" + cells + "\n    end\nend\n";
    return text;
}

}  // namespace

// The first run saves at step 14 but plays on without loading, so it serves as the uninterrupted
// run. The second must reach the same report and the same last frame from the save; as the camera
// trails the ship, one loaded at a wrong place would show in both.
TEST_F(TwoRuns, ALoadedLayerRoomHasItsLayersTileMapAndFollowingCameraAsTheUninterruptedRun) {
    const std::string text = layerRoomGame();
    std::string whole, loaded;
    ASSERT_EQ(play(text, kLastStep, whole, "-lastframe '" + dir_ + "/whole.png'"), 0) << whole;
    ASSERT_FALSE(saveFile("slot.sav").empty()) << whole;
    const std::string expected = block(whole, "final");
    // What the uninterrupted run stands on: three layers, the ship's one element,
    // a tile of the map and a camera still behind the ship.
    EXPECT_NE(expected.find("Backdrop=20\nShips=21\nGround=22\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("cell=1\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("self.x=128\n"), std::string::npos) << expected;

    ASSERT_EQ(play(text, kLastStep - kSaveStep, loaded, "-lastframe '" + dir_ + "/loaded.png'"), 0) << loaded;
    EXPECT_EQ(loaded.find("was not loaded"), std::string::npos) << loaded;
    EXPECT_EQ(block(loaded, "final"), expected) << loaded;
    const std::string wholeFrame = readAll(dir_ + "/whole.png"), loadedFrame = readAll(dir_ + "/loaded.png");
    // Rules out two empty results, which would compare as equal.
    ASSERT_FALSE(wholeFrame.empty());
    EXPECT_EQ(firstDifference(loadedFrame, wholeFrame), "none") << "the last frames";
    // Pillow reads the frame: more than the room's green shows, the layers are drawn.
    std::string colours;
    ASSERT_EQ(runProcess("python3 -c \"from PIL import Image; im = Image.open('" + dir_ +
                             "/loaded.png').convert('RGB'); print(len(set(im.getdata())), (0, 255, 0) in "
                             "set(im.getdata()))\"",
                         colours),
              0)
        << colours;
    // The script prints the number of colours first and stoi stops after that number. Three means
    // the room's green and at least two more, or three others; a frame of plain background has
    // one.
    EXPECT_GE(std::stoi(colours), 3) << colours;
}
