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
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/input_state.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/saved_variables.h"
#include "tests/support/built_game_scope.h"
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

std::vector<std::string> gLines;
void captureLine(const char* text) { gLines.emplace_back(text ? text : ""); }

std::string instanceLine(int32_t object, int32_t id) {
    return "    instance 5 6 " + std::to_string(object) + " " + std::to_string(id) + " - 1 1 0xFFFFFFFF 0\n";
}

const std::string kGame = std::string("general\n    version 15\n    name \"saves\"\n    mode 0\n    room_order 0 1\nend\n") +
                          "object a\nend\nobject p\n    persistent 1\nend\n"
                          "room r0\n    persistent 1\n" +
                          instanceLine(0, 100001) + instanceLine(0, 100002) + instanceLine(1, 100003) +
                          "end\nroom r1\n" + instanceLine(0, 100004) + "end\n";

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
    Buffer scratch;
    scratch.initAllocated(1024, BufferKind::Grow, 1);
    writeGlobalsToBuffer(scratch);
    saveVirtualKeys(scratch);
    for (int32_t n = 0; n < runtimeRoomTable.count(); ++n) {
        const Room* room = runtimeRoomTable.at(n);
        if (room) {
            EXPECT_TRUE(room->saveState(scratch));
        }
        scratch.writeString(room == currentRoom ? "current" : room ? "room" : "empty");
    }
    for (uint8_t byte : bufferBytes(scratch, 0, scratch.position)) out << int(byte) << ',';
    out << "\nids";
    std::vector<int32_t> ids;
    if (currentRoom) {
        for (InstanceList* list : {&currentRoom->activeInstances, &currentRoom->inactiveInstances}) {
            for (Instance* i = list->head; i; i = i->nextInRoom) {
                if (findInstanceById(i->id) == i) ids.push_back(i->id);
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) out << ' ' << id;
    return out.str();
}

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class SavedGames : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("saved-games-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setSaveAreaGameName("saves");
        begin();
        initGameGlobals();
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
        ASSERT_TRUE(loadBytes(files.dataFile, "saves.form")) << loadError;
        startGame();
        ASSERT_NE(currentRoom, nullptr);
    }
    void TearDown() override {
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
        leaveRoom(false);
        gotoRoom(1, false);
        Instance* made = currentRoom->createInstance(40, 50, 0);
        made->hspeed = 1.5f;
        Instance* gone = findInstanceById(100004);
        ASSERT_NE(gone, nullptr);
        gone->destroyed = 1;
        currentRoom->removeDestroyedInstances();
    }

    // Changes everything a load must put back.
    void wander() {
        gameGlobals.score = 7;
        gameGlobals.health = 1;
        releaseString(gameGlobals.scoreCaption);
        gameGlobals.scoreCaption = nullptr;
        leaveRoom(false);
        gotoRoom(0, false);
        currentRoom->createInstance(1, 2, 0);
    }

    // A stream of the current game from a fresh growing buffer.
    std::vector<uint8_t> savedBytes() {
        const int32_t id = createBuffer(64, 1, 1);
        EXPECT_TRUE(saveGameToBuffer(id));
        Buffer* b = getBuffer(id);
        std::vector<uint8_t> bytes = bufferBytes(*b, 0, b->position);
        deleteBuffer(id);
        return bytes;
    }

    // Schedules the bytes from a buffer and applies them; the buffer is freed.
    bool loadBytes(const std::vector<uint8_t>& bytes) {
        const int32_t id = createBuffer(int32_t(std::max<size_t>(bytes.size(), 1)), 1, 1);
        Buffer* b = getBuffer(id);
        if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
        EXPECT_TRUE(scheduleGameLoad(id));
        const bool ok = applyPendingLoadedGame();
        deleteBuffer(id);
        return ok;
    }
    using BuiltGameScope::loadBytes;

    fs::path saveDir() const { return fs::path(saveDirectory()); }

    fs::path root;
};

TEST_F(SavedGames, ABufferSavedAtAnOffsetLoadsBackTheWholeGameWithItsIds) {
    play();
    const int32_t createdId = nextInstanceId;
    const int32_t id = createBuffer(256, 1, 1);
    Buffer* buffer = getBuffer(id);
    buffer->position = 100;
    ASSERT_TRUE(saveGameToBuffer(id));
    const int32_t end = buffer->position;
    const std::string saved = stateDigest();

    wander();
    ASSERT_NE(stateDigest(), saved);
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
    gotoRoom(0, false);
    EXPECT_NE(findInstanceById(100001), nullptr);
    EXPECT_NE(findInstanceById(100002), nullptr);
    deleteBuffer(id);
}

TEST_F(SavedGames, SavingTheLoadedGameAgainGivesTheSameBytes) {
    play();
    const std::vector<uint8_t> first = savedBytes();
    wander();
    ASSERT_TRUE(loadBytes(first));
    EXPECT_EQ(savedBytes(), first);
}

TEST_F(SavedGames, APendingRoomIndexIsKeptForTheFrameTickToEnter) {
    play();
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
    buffer->position = 8;
    EXPECT_FALSE(saveGameToBuffer(id));
    EXPECT_EQ(buffer->position, 8);
    for (int32_t k = 0; k < 64; ++k) EXPECT_EQ(buffer->data()[k], 0) << k;
    EXPECT_FALSE(saveGameToBuffer(9999));
    deleteBuffer(id);
}

// Little-endian int at an offset of a stream.
void putInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

TEST_F(SavedGames, DamagedOrForeignStreamsAreRefusedAndChangeNothing) {
    // A duplicate id: the game itself holds two instances with one id when saved.
    play();
    std::vector<uint8_t> good;
    Instance* twin = currentRoom->createInstance(0, 0, 0);
    const int32_t twinId = twin->id;
    twin->id = 100001 == twinId ? 0 : currentRoom->activeInstances.head->id;
    const std::vector<uint8_t> duplicated = savedBytes();
    twin->id = twinId;
    twin->destroyed = 1;
    currentRoom->removeDestroyedInstances();
    good = savedBytes();

    // The section boundaries, from the sections' own writers.
    Buffer scratch;
    scratch.initAllocated(64, BufferKind::Grow, 1);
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
    cases.push_back({"version", changed(0, 850), "another version"});
    cases.push_back({"game id", changed(4, gameGlobals.gameId + 1), "another game"});
    int32_t globals = 0;
    std::memcpy(&globals, good.data() + globalsAt, 4);
    cases.push_back({"global count", changed(globalsAt, globals + 1), "different number of global variables"});
    cases.push_back({"slot count -1", changed(roomsAt, -1), "room count"});
    cases.push_back({"slot count max", changed(roomsAt, INT32_MAX), "room count"});
    cases.push_back({"room index", changed(8, 50), "current room was not saved"});
    cases.push_back({"instance counter", changed(roomsAt + 4, 5), "id counter"});
    cases.push_back({"keys version", changed(keysAt, 850), "virtual keys"});
    cases.push_back({"duplicate ids", duplicated, "share one id"});
    cases.push_back({"empty", {}, "cut short"});
    for (size_t cut : {globalsAt, roomsAt, keysAt, good.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut), "not loaded"});
    for (size_t cut = 1; cut < good.size(); cut += 7)
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut), "not loaded"});

    const std::string before = stateDigest();
    for (const Case& c : cases) {
        gLines.clear();
        EXPECT_FALSE(loadBytes(c.bytes)) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name << ": " << (gLines.empty() ? "" : gLines.back());
        ASSERT_EQ(stateDigest(), before) << c.name;
    }
    EXPECT_TRUE(loadBytes(good)) << "the undamaged stream still loads";
}

TEST_F(SavedGames, FilesSaveAndLoadThroughTheSaveArea) {
    play();
    ASSERT_TRUE(saveGameToFile("slots/one.sav"));
    const std::vector<uint8_t> file = readFile(saveDir() / "slots" / "one.sav");
    EXPECT_EQ(file, savedBytes()) << "a file is exactly the stream";
    const std::string saved = stateDigest();
    wander();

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
    ASSERT_TRUE(saveGameToFile("slot.sav"));
    const std::vector<uint8_t> old = readFile(saveDir() / "slot.sav");
    play();
    // The file-size limit makes the write fail part-way, as a full disk does.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool wrote = saveGameToFile("slot.sav");
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(readFile(saveDir() / "slot.sav"), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(saveDir())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"slot.sav"});
}

}  // namespace
