// Rooms: assets read from builder-made ROOM chunks through the real loader,
// the runtime copy made on entering, the older room stream, the creation-list
// additions and the per-step scrolling.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/memory_stream.h"
#include "data/object_type.h"
#include "physics/fixture_defaults.h"
#include "tests/support/built_game_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// A global, because the capture hook is a plain function with no object to carry the lines. It is
// cleared when a DebugLines starts, not when one ends.
std::vector<std::string> debugLines;
void captureDebugLine(const char* text) { debugLines.push_back(text); }

// Collects what goes to the debug output while it lives.
struct DebugLines {
    // The lines are cleared first, so a test sees only what was written since its own guard began;
    // console echo is off for as long as the guard lives.
    DebugLines() {
        debugLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureDebugLine;
        consoleEchoOff = true;
    }
    // Sets fixed values and does not restore what it found, so two guards must not overlap: the
    // inner one would end the capture for both.
    ~DebugLines() {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        consoleEchoOff = false;
    }
    // Matches a part of any line collected so far, so a test can look for a number or name without
    // fixing the full wording.
    bool any(const char* part) const {
        for (const std::string& line : debugLines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

// The description comes from a fixture text under the source directory, and each call parses it
// afresh, so a test may change its copy freely.
GameDescription fixtureGame() {
    GameDescription game;
    std::string error;
    std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/world/rooms.game.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(parseGameText(text.str(), game, error)) << error;
    return game;
}

// Counts every node and does not stop at the first match, so an instance entered twice in its
// object's list shows up as 2.
int32_t membersOf(const ObjectInstanceList& list, const Instance* instance) {
    int32_t n = 0;
    for (ObjectInstanceNode* node = list.head; node; node = node->next) n += node->instance == instance ? 1 : 0;
    return n;
}

// Follows the room's own links and not the global id map, so it also works when two rooms hold
// instances with the same id.
Instance* instanceWithId(const InstanceList& list, int32_t id) {
    for (Instance* i = list.head; i; i = i->nextInRoom)
        if (i->id == id) return i;
    return nullptr;
}

// Every field of a reset room and its slots; a loaded asset also has its
// creation lists and the creation-code text.
void expectResetValues(const Room& r, bool loadedAsset = false) {
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.speed, 30);
    EXPECT_EQ(r.colour, 0xC0C0C0);
    EXPECT_TRUE(r.showColour);
    EXPECT_FALSE(r.persistent);
    EXPECT_TRUE(r.caption.empty());
    // A loaded asset carries a creation-code name even when it has no code, so the name says
    // nothing about the pointer checked next, which is null in both cases.
    EXPECT_EQ(r.creationCodeName.empty(), !loadedAsset);
    EXPECT_EQ(r.creationCode, nullptr);
    // clearDisplayBuffer is left to the callers, since a new room has it false while a loaded one
    // with flags 0 has it true.
    EXPECT_FALSE(r.viewsEnabled);
    EXPECT_FALSE(r.clearViewBackground);
    EXPECT_FALSE(r.physicsEnabled);
    EXPECT_EQ(r.physicsWorld, nullptr);
    EXPECT_EQ(r.tileCount, 0);
    EXPECT_EQ(r.tileCache, -1);
    EXPECT_EQ(r.activeInstances.count, 0);
    EXPECT_EQ(r.inactiveInstances.count, 0);
    EXPECT_TRUE(r.creationOrder.empty());
    EXPECT_EQ(r.entry != nullptr, loadedAsset);
    // All slots are checked, not just the first, so a reset that misses one is seen.
    for (const RoomBackground& b : r.backgrounds) {
        EXPECT_FALSE(b.visible);
        EXPECT_FALSE(b.foreground);
        EXPECT_EQ(b.backgroundIndex, -1);
        EXPECT_EQ(b.x, 0);
        EXPECT_TRUE(b.tileX);
        EXPECT_TRUE(b.tileY);
        EXPECT_EQ(b.xScale, 1);
        EXPECT_EQ(b.yScale, 1);
        EXPECT_EQ(b.blend, 0xFFFFFF);
        EXPECT_EQ(b.alpha, 1);
    }
    for (const RoomView& v : r.views) {
        EXPECT_FALSE(v.visible);
        EXPECT_EQ(v.viewX, 0);
        // The view and port sizes equal the default room size, so a view that is merely switched
        // on shows the whole default room.
        EXPECT_EQ(v.viewWidth, 640);
        EXPECT_EQ(v.viewHeight, 480);
        EXPECT_EQ(v.portWidth, 640);
        EXPECT_EQ(v.portHeight, 480);
        EXPECT_EQ(v.hborder, 32);
        EXPECT_EQ(v.vborder, 32);
        EXPECT_EQ(v.hspeed, -1);
        EXPECT_EQ(v.vspeed, -1);
        EXPECT_EQ(v.followObject, -1);
        EXPECT_EQ(v.cameraId, -1);
    }
}

}  // namespace

TEST(RoomDefaults, NewAndResetRoomsTakeTheStartValues) {
    Room fresh;
    expectResetValues(fresh);
    EXPECT_FALSE(fresh.clearDisplayBuffer);

    // One change of each kind is made before the reset: plain fields, text, slots in the middle of
    // both arrays, a tile, the creation order and an instance.
    Room used;
    used.width = 3;
    used.caption = "x";
    used.backgrounds[2].alpha = 0.25f;
    used.views[5].portX = 9;
    used.views[5].extraId = 12;  // the view's surface survives a reset
    used.addTile(RoomTile{});
    used.creationOrder.push_back(4);
    used.activeInstances.append(new Instance(1, 0));
    used.resetToDefaults();
    expectResetValues(used);
    EXPECT_EQ(used.views[5].extraId, 12);
    // A slot that never had a surface still has -1, which shows that the 12 above was kept and not
    // written to all views.
    EXPECT_EQ(used.views[4].extraId, -1);
    // The pool is drained only after the reset has let go of the instance; other tests that append
    // instances by hand keep the same order.
    drainObjectPool();
}

class RoomAssets : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin();
        // The id counters are globals that other tests move, so every test starts from the same
        // numbers. A load then replaces them with those of the general chunk.
        nextInstanceId = 200000;
        nextTileId = 20000000;
    }
    void TearDown() override {
        // Runtime rooms go first: they share their assets' creation lists, and their instances
        // point at object types and code, so they must not outlive the loaded game.
        entered.clear();
        // Only this one bit is cleared, and the hooks return to their defaults, so the
        // collision-tree and stretching tests leave nothing behind for the next one.
        gameOptions.flags &= ~kOptionCollisionTree;
        roomAssetHooks = RoomAssetHooks{};
        end();
    }

    // Builds and loads a game; false with the load error in loadError.
    bool load(const GameDescription& game) {
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        return loadBytes(files.dataFile, "rooms.form");
    }
    // Makes a runtime copy as entering a room does. The index must name an existing room, because
    // the pointer from getRoom() is passed on unchecked.
    Room& enter(int32_t index, bool createInstances = true) {
        entered.push_back(std::make_unique<Room>());
        entered.back()->copyFrom(getRoom(index), createInstances);
        return *entered.back();
    }

    // Holds pointers, so a reference returned by enter() stays good when another room is entered
    // and the vector grows. Clearing it ends them all.
    std::vector<std::unique_ptr<Room>> entered;
};

TEST_F(RoomAssets, ReadsEveryFieldOfTheEntry) {
    ASSERT_TRUE(load(fixtureGame())) << loadError;
    ASSERT_EQ(roomCount(), 2);
    Room* r = getRoom(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "first");
    EXPECT_EQ(r->caption, "The first room");
    EXPECT_EQ(r->width, 800);
    EXPECT_EQ(r->height, 600);
    EXPECT_EQ(r->speed, 60);
    EXPECT_TRUE(r->persistent);
    EXPECT_EQ(r->colour, 0x00FF8040);
    EXPECT_FALSE(r->showColour);
    // The name is one fixed text for every loaded room; which code will run is known only from the
    // pointer below.
    EXPECT_EQ(r->creationCodeName, kRoomCreationCodeName);
    ASSERT_NE(r->creationCode, nullptr);
    EXPECT_STREQ(r->creationCode->name, "room_start");
    const RoomBackground& b = r->backgrounds[0];
    EXPECT_TRUE(b.visible);
    EXPECT_FALSE(b.foreground);
    EXPECT_EQ(b.backgroundIndex, 4);
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(b.y, 20);
    EXPECT_TRUE(b.tileX);
    EXPECT_FALSE(b.tileY);
    EXPECT_EQ(b.hspeed, 2);
    EXPECT_EQ(b.vspeed, -3);
    EXPECT_EQ(b.xScale, 1);  // no background asset: stretching is skipped
    EXPECT_EQ(b.blend, 0xFFFFFF);
    EXPECT_EQ(b.alpha, 1);
    // Slots beyond the declared backgrounds keep the reset value and do not take over anything
    // from the slot before.
    EXPECT_EQ(r->backgrounds[1].backgroundIndex, -1);
    const RoomView& v = r->views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.viewX, 5);
    EXPECT_EQ(v.viewY, 6);
    EXPECT_EQ(v.viewWidth, 400);
    EXPECT_EQ(v.viewHeight, 300);
    EXPECT_EQ(v.portX, 10);
    EXPECT_EQ(v.portY, 20);
    EXPECT_EQ(v.portWidth, 800);
    EXPECT_EQ(v.portHeight, 600);
    EXPECT_EQ(v.hborder, 40);
    EXPECT_EQ(v.vborder, 30);
    EXPECT_EQ(v.hspeed, 5);
    EXPECT_EQ(v.vspeed, 6);
    EXPECT_EQ(v.followObject, 1);
    EXPECT_EQ(v.angle, 0);
    ASSERT_NE(r->entry, nullptr);
    // The list keeps all three entries, including the one with a negative object index, which is
    // passed over only when instances are made.
    EXPECT_EQ(r->entry->instances.size(), 3u);
    EXPECT_EQ(r->entry->tiles.size(), 1u);
    // The creation code's table index lives in the room's list; the file keeps the code id.
    EXPECT_STREQ(getCodeEntry(r->entry->instances[0].creationCode)->name, "ship_create");
    EXPECT_EQ(r->entry->instances[1].creationCode, -1);

    EXPECT_TRUE(roomExists(1));
    EXPECT_FALSE(roomExists(2));
    EXPECT_FALSE(roomExists(-1));
    EXPECT_STREQ(roomName(1), "blank");
    EXPECT_STREQ(roomName(5), "<undefined>");
    EXPECT_EQ(findRoomByName("blank"), 1);
    // The name search is case-sensitive.
    EXPECT_EQ(findRoomByName("Blank"), -1);
}

TEST_F(RoomAssets, DefaultsOnlyGiveTheResetValues) {
    ASSERT_TRUE(load(fixtureGame())) << loadError;
    Room* r = getRoom(1);
    ASSERT_NE(r, nullptr);
    expectResetValues(*r, true);
    // The flag is inverted: its bit being absent switches the clearing on, so a flags word of zero
    // is not the same as a reset room.
    EXPECT_TRUE(r->clearDisplayBuffer) << "flags 0 clear the display";
    EXPECT_TRUE(r->entry->instances.empty());
    EXPECT_EQ(r->creationCodeName, kRoomCreationCodeName);
    EXPECT_EQ(r->creationCode, nullptr);
}

// Bit 1 turns the views on, bit 2 clears the view background and bit 4 stops the clearing of the
// display. So 0x0005 gives views on, view background not cleared and display not cleared, while
// 0x0003 gives all three true.
TEST_F(RoomAssets, FlagsWord) {
    struct Row {
        uint16_t flags;
        bool views, clearView, clearDisplay;
    } rows[] = {{0x0004, false, false, false}, {0x0000, false, false, true}, {0x0003, true, true, true},
                {0x0005, true, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        GameDescription game = fixtureGame();
        game.rooms[1].flags = row.flags;
        ASSERT_TRUE(load(game)) << loadError;
        EXPECT_EQ(getRoom(1)->viewsEnabled, row.views);
        EXPECT_EQ(getRoom(1)->clearViewBackground, row.clearView);
        EXPECT_EQ(getRoom(1)->clearDisplayBuffer, row.clearDisplay);
        // The game is freed after each row, so the next load cannot pass on what this one left.
        freeGameData();
    }
}

TEST_F(RoomAssets, EntryFormatOneIgnoresTheLayerField) {
    // Both format values have to load although the field holds an offset far past the end, so a
    // loader that followed it in either case would fail here.
    for (int16_t format : {1, 2}) {
        GameDescription game = fixtureGame();
        game.rooms[1].format = format;
        game.rooms[1].layerField = 0xFFFFFFF0u;  // nothing there
        ASSERT_TRUE(load(game)) << "format " << format << ": " << loadError;
        freeGameData();
    }
}

TEST_F(RoomAssets, PhysicsFieldsAreReadFromVersionSix) {
    // Version 5 is the last without the physics fields and 6 the first with them; 15 stands for a
    // later one. Physics is declared on in all three, so below 6 the room stays without a world.
    for (uint8_t version : {5, 6, 15}) {
        SCOPED_TRACE(int(version));
        GameDescription game = fixtureGame();
        game.general.version = version;
        game.rooms[1].physics = true;
        // Gravity is cut to a whole number toward zero: 3.7 becomes 3 and -9.9 becomes -9, where
        // rounding down would give -10. The scale 0.05 keeps its fraction.
        game.rooms[1].gravityX = 3.7f;
        game.rooms[1].gravityY = -9.9f;
        game.rooms[1].pixelsToMetres = 0.05f;
        ASSERT_TRUE(load(game)) << loadError;
        Room* r = getRoom(1);
        EXPECT_EQ(r->physicsEnabled, version >= 6);
        EXPECT_EQ(r->physicsWorld != nullptr, version >= 6);
        EXPECT_EQ(r->physicsGravityX, version >= 6 ? 3 : 0);
        EXPECT_EQ(r->physicsGravityY, version >= 6 ? -9 : 0);
        EXPECT_EQ(r->physicsPixelsToMetres, version >= 6 ? 0.05f : 0.0f);
        if (version >= 6) {
            // Entering copies the world's settings into a world of its own.
            Room& run = enter(1);
            EXPECT_NE(run.physicsWorld, nullptr);
            EXPECT_NE(run.physicsWorld, r->physicsWorld);
            // The entered room has to go before freeGameData() in this same pass, as TearDown
            // would come too late for it.
            entered.clear();
        }
        freeGameData();
    }
}

TEST_F(RoomAssets, StretchedBackgroundsScaleToTheRoom) {
    // Stands in for background assets: 5 is 64 by 32, 6 is 0 by 96, and for any other index it
    // returns false and leaves the sizes untouched.
    roomAssetHooks.backgroundSize = [](int32_t index, int32_t* width, int32_t* height) {
        if (index == 5) *width = 64, *height = 32;
        else if (index == 6) *width = 0, *height = 96;
        return index == 5 || index == 6;
    };
    GameDescription game = fixtureGame();
    // The last value of each row asks for stretching. The second row differs from the first in
    // that alone, and the last names a background the hook does not know.
    game.rooms[1].backgrounds.push_back({true, false, 5, 0, 0, true, true, 0, 0, true});
    game.rooms[1].backgrounds.push_back({true, false, 5, 0, 0, true, true, 0, 0, false});
    game.rooms[1].backgrounds.push_back({true, false, 6, 0, 0, true, true, 0, 0, true});
    game.rooms[1].backgrounds.push_back({true, false, 7, 0, 0, true, true, 0, 0, true});
    ASSERT_TRUE(load(game)) << loadError;
    const RoomBackground* b = getRoom(1)->backgrounds;
    // Scale is room size over background size: 640 / 64 = 10 across and 480 / 32 = 15 down.
    EXPECT_EQ(b[0].xScale, 10);
    EXPECT_EQ(b[0].yScale, 15);
    EXPECT_EQ(b[1].xScale, 1) << "not stretched";
    EXPECT_EQ(b[2].xScale, 1) << "a width of 0 leaves the scale";
    // The two axes are handled apart: the zero width is passed over to avoid a division by zero,
    // and the height still gives 480 / 96 = 5.
    EXPECT_EQ(b[2].yScale, 5);
    EXPECT_EQ(b[3].xScale, 1) << "no such background";
}

TEST_F(RoomAssets, MoreThanEightBackgroundsOrViewsFillEightSlots) {
    GameDescription game = fixtureGame();
    // Each entry carries its own number, so the checks can tell which eight were kept: the first
    // eight in order, with 108 and port 80 of the ninth dropped.
    for (int32_t k = 0; k < 9; ++k) {
        game.rooms[1].backgrounds.push_back({true, false, 100 + k, k, 0, true, true, 0, 0, false});
        RoomViewDeclaration view;
        view.portX = 10 * k;
        game.rooms[1].views.push_back(view);
    }
    // The capture has to start before the load, because the messages are written while the chunk
    // is read.
    DebugLines lines;
    ASSERT_TRUE(load(game)) << loadError;
    Room* r = getRoom(1);
    for (int32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(r->backgrounds[k].backgroundIndex, 100 + k);
        EXPECT_EQ(r->views[k].portX, 10 * k);
    }
    // The message gives the number found in the file, 9, and not the 8 slots that were filled.
    EXPECT_TRUE(lines.any("9 background entries"));
    EXPECT_TRUE(lines.any("9 view entries"));
}

TEST_F(RoomAssets, CreationCodeOutsideTheCodeListIsALoadError) {
    // The form with # puts the bare number into the file as a code id, and "-" stands for no code.
    // Each row breaks just one of the two places, so the error can only come from that one.
    struct Row {
        const char* what;
        const char* roomCode;
        const char* instanceCode;
        const char* message;
    } rows[] = {
        {"room code past the list", "#99", "-", "creation code id 99"},
        {"negative room code", "#-2", "-", "creation code id -2"},
        {"instance code past the list", "-", "#7", "creation code id 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GameDescription game = fixtureGame();
        game.rooms[1].creationCode = row.roomCode;
        // Everything but the code keeps its default. In the first two rows this instance has no
        // code, so it adds no second reason to fail.
        RoomInstanceDeclaration i;
        i.code = row.instanceCode;
        game.rooms[1].instances.push_back(i);
        EXPECT_FALSE(load(game));
        EXPECT_NE(loadError.find("ROOM"), std::string::npos) << loadError;
        EXPECT_NE(loadError.find(row.message), std::string::npos) << loadError;
        // Needed after a failed load as well, so that the next row does not begin on a half-read
        // game.
        freeGameData();
    }
}

TEST_F(RoomAssets, BadRoomOffsetsAndListsFailTheLoad) {
    GameDescription game = fixtureGame();
    game.rooms.clear();
    // A room slot pointing past the file, and a room whose background list does.
    RawChunk raw{"ROOM", {}};
    // The chunk is a count of 1 followed by one offset, each word low byte first.
    for (uint32_t word : {1u, 0x7FFFFFF0u}) {
        for (int k = 0; k < 4; ++k) raw.payload.push_back(uint8_t(word >> (8 * k)));
    }
    game.rawChunks.push_back(raw);
    EXPECT_FALSE(load(game));
    EXPECT_NE(loadError.find("ROOM"), std::string::npos) << loadError;
}

TEST_F(RoomAssets, EnteringCreatesTheInstancesAndTiles) {
    ASSERT_TRUE(load(fixtureGame())) << loadError;
    Room& run = enter(0);
    EXPECT_EQ(run.activeInstances.count, 2) << "the entry with a negative object index makes nothing";
    // Ids stand in the order of the creation list, with no gap or placeholder for the entry that
    // made nothing. This order is kept apart from the instance list, which is sorted by depth.
    EXPECT_EQ(run.creationOrder, (std::vector<int32_t>{100001, 100002}));
    Instance* ship = instanceWithId(run.activeInstances, 100001);
    Instance* wall = instanceWithId(run.activeInstances, 100002);
    ASSERT_TRUE(ship && wall);
    EXPECT_EQ(run.activeInstances.head, ship) << "depth -5 goes before depth 10";
    EXPECT_EQ(ship->x, 100);
    EXPECT_EQ(ship->y, 50);
    EXPECT_EQ(ship->imageXScale, 2);
    EXPECT_EQ(ship->imageYScale, 0.5f);
    EXPECT_EQ(ship->imageAngle, 45);
    EXPECT_EQ(ship->imageBlend, 0xFF0000);
    // The packed colour is split: its low three bytes become the blend and its top byte over 255
    // the alpha, here 128 / 255 or about 0.502. The comparison allows for float rounding.
    EXPECT_FLOAT_EQ(ship->imageAlpha, 128.0f / 255.0f);
    ASSERT_NE(ship->creationCode, nullptr);
    EXPECT_STREQ(ship->creationCode->name, "ship_create");
    EXPECT_EQ(wall->imageBlend, 0xFFFFFF);
    EXPECT_EQ(wall->imageAlpha, 1.0f);
    EXPECT_EQ(wall->creationCode, nullptr);
    // Entering registers an instance in two global places, the id map and its object's list, and
    // in the latter exactly once.
    EXPECT_EQ(findInstanceById(100001), ship);
    EXPECT_EQ(membersOf(ship->objectType->ownInstances, ship), 1);
    EXPECT_EQ(ship->createDone, 0) << "create events are the room transition's";

    ASSERT_EQ(run.tileCount, 1);
    const RoomTile& t = run.tiles[0];
    EXPECT_EQ(t.x, 8);
    EXPECT_EQ(t.y, 16);
    EXPECT_EQ(t.backgroundIndex, 3);
    EXPECT_EQ(t.sourceLeft, 2);
    EXPECT_EQ(t.sourceTop, 4);
    EXPECT_EQ(t.width, 16);
    EXPECT_EQ(t.height, 24);
    EXPECT_EQ(t.depth, 1000);
    EXPECT_EQ(t.id, 10000001);
    EXPECT_EQ(t.xScale, 1.5f);
    EXPECT_EQ(t.yScale, 2);
    EXPECT_EQ(t.blend, 0x00FF00);
    EXPECT_EQ(t.alpha, 1);
    EXPECT_EQ(t.visible, 1);
    EXPECT_EQ(nextTileId, gameData.general.firstTileId) << "tiles of the creation list keep their ids";

    EXPECT_EQ(run.caption, "The first room");
    EXPECT_EQ(run.backgrounds[0].hspeed, 2);
    EXPECT_EQ(run.views[0].viewWidth, 400);
    EXPECT_EQ(run.creationCode, getRoom(0)->creationCode);
    EXPECT_EQ(run.entry, getRoom(0)->entry) << "a runtime copy shares its asset's creation lists";
}

TEST_F(RoomAssets, TwoCopiesOfOneAssetShareNothingThatChanges) {
    ASSERT_TRUE(load(fixtureGame())) << loadError;
    Room& a = enter(0);
    Room& b = enter(0);
    // Both rooms hold instances with the same ids at the same time, so the objects are compared by
    // address.
    for (Instance* i = a.activeInstances.head; i; i = i->nextInRoom) EXPECT_NE(instanceWithId(b.activeInstances, i->id), i);
    EXPECT_NE(a.tiles, b.tiles);
    a.caption = "changed";
    a.backgrounds[0].x = 999;
    a.views[0].viewX = 77;
    a.views[0].extraId = 4;
    a.tiles[0].x = 55;
    a.activeInstances.head->x = -1;
    // Moves only a's background, from 999 by its speed of 2 to 1001; b and the asset must stay at
    // 10.
    a.scrollBackgrounds();
    EXPECT_EQ(b.caption, "The first room");
    EXPECT_EQ(b.backgrounds[0].x, 10);
    EXPECT_EQ(b.views[0].viewX, 5);
    // The surface id belongs to each copy by itself, so b's view has none although a's was set.
    EXPECT_EQ(b.views[0].extraId, -1);
    EXPECT_EQ(b.tiles[0].x, 8);
    EXPECT_EQ(b.activeInstances.head->x, 100);
    EXPECT_EQ(getRoom(0)->backgrounds[0].x, 10);

    // A copy of a runtime room (a duplicate) copies its instances, inactive ones too.
    a.activeInstances.tail->deactivated = 1;
    a.applyActivationChanges();
    auto copy = std::make_unique<Room>();
    // Has to come before the copy: a room that already owns its lists gets duplicates of the
    // source's entries, whereas one without would share them.
    copy->makeEmptyEntry();
    // With false nothing is made from the creation list. The instances come from a's live lists,
    // one active and one inactive, in their present state, which is why x is -1 below and not 100.
    copy->copyFrom(&a, false);
    EXPECT_EQ(copy->activeInstances.count, 1);
    EXPECT_EQ(copy->inactiveInstances.count, 1);
    EXPECT_NE(copy->activeInstances.head, a.activeInstances.head);
    EXPECT_EQ(copy->activeInstances.head->x, -1);
    EXPECT_EQ(copy->tileCount, 0) << "a room owning its lists takes no tiles from the source";
    ASSERT_NE(copy->entry, nullptr);
    EXPECT_NE(copy->entry, a.entry);
    EXPECT_EQ(copy->entry->instances.size(), 3u);
    // Both changes touch the copy's own lists; the asset's three instances and one tile must still
    // be there.
    copy->addInstanceDefinition(1, 2, 0);
    copy->clearTileDefinitions();
    EXPECT_EQ(getRoom(0)->entry->instances.size(), 3u);
    EXPECT_EQ(getRoom(0)->entry->tiles.size(), 1u);
    // A shared copy without instances takes the source's tiles as they are.
    Room& shared = enter(0, false);
    EXPECT_EQ(shared.activeInstances.count, 0);
    EXPECT_EQ(shared.tileCount, 0);
    // This one owns no lists, so unlike the copy above it takes a's live tile, with the x of 55
    // that was set on it.
    auto tilesCopy = std::make_unique<Room>();
    tilesCopy->copyFrom(&a, false);
    ASSERT_EQ(tilesCopy->tileCount, 1);
    EXPECT_EQ(tilesCopy->tiles[0].x, 55);
    copy.reset();
    tilesCopy.reset();
}

TEST_F(RoomAssets, EnteringWithTheCollisionTreeOptionEntersTheBoxes) {
    ASSERT_TRUE(load(fixtureGame())) << loadError;
    // The option must be on before entering, since the boxes go into the tree as the instances are
    // made.
    gameOptions.flags |= kOptionCollisionTree;
    Room& run = enter(0);
    ASSERT_NE(collisionTree, nullptr);
    // One box for each active instance; the skipped entry of the creation list adds none.
    EXPECT_EQ(collisionTree->entryCount, run.activeInstances.count);
}

TEST(RoomDefinitions, AdditionsConsumeIdsAndClearingEmptiesTiles) {
    Room r;
    // A new room has no creation lists at all, so they must be made before anything can be added.
    r.makeEmptyEntry();
    EXPECT_TRUE(r.ownsEntry);
    // Both counters are raised before use, so the first ids handed out are 501 and 901. The two
    // count apart from each other.
    nextInstanceId = 500;
    nextTileId = 900;
    EXPECT_EQ(r.addInstanceDefinition(10.9f, -3.7f, 2), 501);
    EXPECT_EQ(nextInstanceId, 501);
    const RoomInstanceEntry& d = r.entry->instances[0];
    // Positions are cut toward zero: 10.9 gives 10 and -3.7 gives -3.
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, -3);
    EXPECT_EQ(d.objectIndex, 2);
    // What the call does not take is filled with neutral values: no code, scale 1, opaque white
    // and no rotation.
    EXPECT_EQ(d.creationCode, -1);
    EXPECT_EQ(d.xScale, 1);
    EXPECT_EQ(d.colour, 0xFFFFFFFFu);
    EXPECT_EQ(d.angle, 0);
    // The arguments are the background, source left and top, width and height, position, depth,
    // the two scales and the colour. Position and depth lose their fractions toward zero, so -10.5
    // becomes -10.
    EXPECT_EQ(r.addTileDefinition(7, 1, 2, 3, 4, 5.5f, 6.5f, -10.5f, 2, 3, 0x80112233u), 901);
    const RoomTileEntry& t = r.entry->tiles[0];
    EXPECT_EQ(t.backgroundIndex, 7);
    EXPECT_EQ(t.sourceLeft, 1);
    EXPECT_EQ(t.sourceTop, 2);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 4);
    EXPECT_EQ(t.x, 5);
    EXPECT_EQ(t.y, 6);
    EXPECT_EQ(t.depth, -10);
    EXPECT_EQ(t.id, 901);
    EXPECT_EQ(t.xScale, 2);
    EXPECT_EQ(t.yScale, 3);
    // A definition keeps the colour packed, alpha byte included; it is split into blend and alpha
    // only in a live tile.
    EXPECT_EQ(t.colour, 0x80112233u);
    r.clearTileDefinitions();
    EXPECT_TRUE(r.entry->tiles.empty());
    // Clearing is for tiles alone and leaves the instance definitions in place.
    EXPECT_EQ(r.entry->instances.size(), 1u);
}

TEST(RoomScrolling, BackgroundsMoveByTheirSpeeds) {
    Room r;
    // Neither background was made visible, yet both move, so scrolling does not depend on
    // visibility. After two calls 1.5 gives 3 and -2 gives -4; the first and last slots show that
    // the whole array is covered.
    r.backgrounds[0].hspeed = 1.5f;
    r.backgrounds[7].vspeed = -2;
    r.scrollBackgrounds();
    r.scrollBackgrounds();
    EXPECT_EQ(r.backgrounds[0].x, 3);
    EXPECT_EQ(r.backgrounds[0].y, 0);
    EXPECT_EQ(r.backgrounds[7].y, -4);
}

TEST(RoomListing, AtMostAThousandInstancesAreListed) {
    Room r;
    r.name = "big";
    // Two more than the limit, so a listing that stopped one too late would also be caught.
    for (int32_t k = 0; k < 1002; ++k) r.activeInstances.append(new Instance(k + 1, 0));
    {
        DebugLines lines;
        r.listInstances();
        // A thousand instance lines and one more. The lines are counted while the guard still
        // lives, before the reset can write anything.
        EXPECT_EQ(debugLines.size(), 1001u);
        EXPECT_TRUE(lines.any("big"));
        EXPECT_TRUE(lines.any("depth 0"));
    }
    r.resetToDefaults();
    drainObjectPool();
}

// ---------------------------------------------------------------- the older stream

namespace {

// A room with a value of its own in almost every field, so that a field read from the wrong place
// shows up as a wrong number.
RoomDeclaration streamRoom() {
    RoomDeclaration d;
    d.caption = "old room";
    d.width = 320;
    d.height = 240;
    d.speed = 15;
    d.persistent = true;
    d.colour = 0x123456;
    d.showColour = false;
    d.creationCode = "room_start_text";
    d.backgrounds.push_back({true, true, 3, 4, 5, false, true, 6, -7, true});
    d.flags = 1;
    // The numbers run from 1 to 13 in field order, so a view height of 4 or a follow object of 13
    // proves the position it was read from.
    d.views.push_back({true, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    d.instances.push_back({10, 20, 1, 300, "code text", 1, 1, 0, 0});
    d.instances.push_back({30, 40, 0, 301, "-", 1, 1, 0, 0});
    d.tiles.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 0});
    return d;
}

// Lays a stream over given bytes by writing them and going back to the start; without the rewind
// the first read would already be at the end.
struct StreamOver {
    MemoryStream stream;
    explicit StreamOver(const std::vector<uint8_t>& bytes) : stream(int64_t(bytes.size())) {
        // An empty vector may have a null data pointer, and the truncation test begins with zero
        // bytes.
        if (!bytes.empty()) stream.writeBytes(bytes.data(), int64_t(bytes.size()));
        stream.setPosition(0);
    }
};

// The stream needs no loaded game, only the two object types its instances name by index.
class RoomStream : public ::testing::Test {
protected:
    void SetUp() override {
        createObjectType(0, "wall", nullptr)->depth = 10;
        createObjectType(1, "ship", nullptr)->depth = -5;
        consoleEchoOff = true;
    }
    void TearDown() override {
        // The room lets go of its instances first, since each points at an object type that the
        // next call frees; the pool is drained last.
        room.resetToDefaults();
        freeObjectTypes();
        drainObjectPool();
        consoleEchoOff = false;
    }
    Room room;
};

}  // namespace

TEST_F(RoomStream, ReadsEveryField) {
    StreamOver in(roomStreamBytes(streamRoom()));
    ASSERT_TRUE(room.loadFromStream(in.stream));
    EXPECT_EQ(room.caption, "old room");
    EXPECT_EQ(room.width, 320);
    EXPECT_EQ(room.height, 240);
    EXPECT_EQ(room.speed, 15);
    EXPECT_TRUE(room.persistent);
    EXPECT_EQ(room.colour, 0x123456);
    EXPECT_FALSE(room.showColour);
    // The creation code stays plain text in the room and is not looked up; an instance's code text
    // likewise gives no code pointer.
    EXPECT_EQ(room.creationCodeName, "room_start_text");
    const RoomBackground& b = room.backgrounds[0];
    EXPECT_TRUE(b.visible && b.foreground);
    EXPECT_EQ(b.backgroundIndex, 3);
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 5);
    EXPECT_FALSE(b.tileX);
    EXPECT_TRUE(b.tileY);
    EXPECT_EQ(b.hspeed, 6);
    EXPECT_EQ(b.vspeed, -7);
    // Stretching was declared for this background, but the scale remains 1.
    EXPECT_EQ(b.xScale, 1);
    EXPECT_TRUE(room.viewsEnabled);
    const RoomView& v = room.views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.viewX, 1);
    EXPECT_EQ(v.viewHeight, 4);
    EXPECT_EQ(v.portX, 5);
    EXPECT_EQ(v.portHeight, 8);
    EXPECT_EQ(v.hborder, 9);
    EXPECT_EQ(v.vspeed, 12);
    EXPECT_EQ(v.followObject, 13);
    EXPECT_EQ(v.angle, 0);
    ASSERT_EQ(room.activeInstances.count, 2);
    Instance* ship = room.activeInstances.head;
    EXPECT_EQ(ship->id, 300) << "by depth: the ship (-5) before the wall (10)";
    EXPECT_EQ(ship->x, 10);
    EXPECT_EQ(ship->y, 20);
    EXPECT_EQ(ship->creationCode, nullptr);
    EXPECT_EQ(findInstanceById(300), nullptr) << "stream instances are not registered";
    EXPECT_EQ(ship->objectType->ownInstances.count, 0) << "nor in their object's lists";
    ASSERT_EQ(room.tileCount, 1);
    const RoomTile& t = room.tiles[0];
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.height, 7);
    EXPECT_EQ(t.depth, 8);
    EXPECT_EQ(t.id, 9);
    EXPECT_EQ(t.xScale, 1);
    // The tile was declared with colour 0, and still reads as white and opaque, so these values
    // are the defaults of a live tile and not taken from the declaration.
    EXPECT_EQ(t.blend, 0xFFFFFF);
    EXPECT_EQ(t.alpha, 1);
    EXPECT_EQ(t.visible, 1);
    EXPECT_FALSE(room.physicsEnabled);
}

TEST_F(RoomStream, AnotherVersionIsRefusedWithTheRoomReset) {
    // The second argument writes another version number over otherwise good data, so only the
    // version can be the reason for the refusal.
    StreamOver in(roomStreamBytes(streamRoom(), 540));
    room.width = 5;
    // Old contents are put in beforehand to show that a refusal also clears what the room held,
    // instances included.
    room.activeInstances.append(new Instance(1, 0));
    EXPECT_FALSE(room.loadFromStream(in.stream));
    expectResetValues(room);
}

TEST_F(RoomStream, EveryTruncationFailsCleanly) {
    const std::vector<uint8_t> bytes = roomStreamBytes(streamRoom());
    // Tries every proper prefix, from no bytes to one short of the whole. The same room is used
    // throughout, so each attempt also starts from what the failed one before it left.
    for (size_t n = 0; n < bytes.size(); ++n) {
        StreamOver in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        ASSERT_FALSE(room.loadFromStream(in.stream)) << n << " bytes";
        // Cuts late in the stream come after instances have been read, so these must be dropped
        // again and not left in a half-filled room.
        EXPECT_EQ(room.activeInstances.count, 0);
        EXPECT_EQ(room.tileCount, 0);
        EXPECT_TRUE(room.caption.empty());
    }
}

TEST_F(RoomStream, BadCountsFailBeforeAnythingIsAllocated) {
    // An empty room: the background count at 36, views-enabled at 40, the view
    // count at 44, the instance count at 48 and the tile count at 52.
    RoomDeclaration empty;
    empty.caption = "";
    const std::vector<uint8_t> bytes = roomStreamBytes(empty);
    // Guards the offsets above: the tile count at 52 is the last word, so the whole stream ends at
    // 56. A change in the layout stops the test here.
    ASSERT_EQ(bytes.size(), 56u);
    {
        StreamOver in(bytes);
        // The unchanged bytes must load, so that each failure below is owed to the one count that
        // was altered.
        ASSERT_TRUE(room.loadFromStream(in.stream));
    }
    for (size_t at : {36u, 44u, 48u, 52u}) {
        // As signed numbers these are -1 and the largest positive value; 1 is a sensible count,
        // but no bytes were written for such an entry.
        for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 1u}) {
            std::vector<uint8_t> bad = bytes;
            std::memcpy(bad.data() + at, &count, 4);
            StreamOver in(bad);
            EXPECT_FALSE(room.loadFromStream(in.stream)) << "count " << count << " at " << at;
        }
    }
    // A text length past the end.
    std::vector<uint8_t> bad = bytes;
    // The word at 4 is a text length, and 1000 reaches far beyond the 56 bytes there are.
    const uint32_t length = 1000;
    std::memcpy(bad.data() + 4, &length, 4);
    StreamOver in(bad);
    EXPECT_FALSE(room.loadFromStream(in.stream));
}

TEST_F(RoomStream, NineBackgroundsFillEightSlots) {
    RoomDeclaration d = streamRoom();
    d.backgrounds.clear();
    for (int32_t k = 0; k < 9; ++k) d.backgrounds.push_back({true, false, 50 + k, 0, 0, true, true, 0, 0, false});
    StreamOver in(roomStreamBytes(d));
    // Started before the load, as the message about the extra entry is written during reading.
    DebugLines lines;
    ASSERT_TRUE(room.loadFromStream(in.stream));
    // Slot 7 holds the eighth entry, 50 + 7, and the ninth, 58, has not overwritten it.
    EXPECT_EQ(room.backgrounds[7].backgroundIndex, 57);
    EXPECT_TRUE(room.viewsEnabled) << "the stream stays aligned after the skipped entry";
    EXPECT_EQ(room.views[0].followObject, 13);
    EXPECT_TRUE(lines.any("9 background entries"));
}
