// The object-type, room and lookup-by-name built-ins called through the
// registry: missing-asset answers, flags by bit, parents and their cycle
// error, event clearing, room setters and creation lists, and the lookups
// over every table in their orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "data/background.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "host/asset_builtins.h"
#include "tests/support/asset_row_calls.h"
#include "tests/vm/error_capture.h"
#include "vm/builtins/constants.h"
#include "world/builtins/asset_object_room_builtins.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// Each test calls built-ins by name against a small world that start() rebuilds, then checks the
// returned value, the error list and the tables behind them. The registry, the asset tables, the
// name lookups and the layer-mode switch are process-wide, so SetUp saves what start() overwrites
// and TearDown frees or restores it.
class ObjectRoomRows : public testing::Test, protected AssetRowCalls {
protected:
    ErrorCapture capture;
    int32_t (*saved[AssetNameKindCount])(const char*) = {};
    void SetUp() override {
        // The lookups are copied before start() runs, because start() installs its own; saved any
        // later, TearDown would put the wrong ones back.
        std::copy(std::begin(assetNameLookups), std::end(assetNameLookups), saved);
        catchReports();
        start(false);
    }
    void TearDown() override {
        freeObjectTypes();
        freeRoomTable();
        resetSprites();
        resetBackgroundTable();
        std::copy(std::begin(saved), std::end(saved), assetNameLookups);
        freeBuiltinRegistry();
        // A test may end in layer mode, and the switch would otherwise carry over into the next
        // test.
        gameData.layerMode = false;
    }
    // The registry of one mode, and a world of three object types (child 2 of
    // parent 1 of grandparent 0), two rooms and one background.
    void start(bool layerMode) {
        // Tests call start() again to change mode, so the old registry goes first. The mode is set
        // before registering because it decides which rows exist.
        freeBuiltinRegistry();
        gameData.layerMode = layerMode;
        registerAssetBuiltins();
        createObjectTable();
        ObjectType* top = createObjectType(0, "top", nullptr);
        ObjectType* middle = createObjectType(1, "middle", top);
        createObjectType(2, "bottom", middle);
        // The parent pointers went in through createObjectType; the indexes are written here so
        // that both forms of the link agree, 2 to 1 to 0.
        middle->parentIndex = 0;
        findObjectByIndex(2)->parentIndex = 1;
        resetRoomTable();
        // Tests address rooms 0 and 1 by number, so the numbering is asserted. A failed assertion
        // leaves start() only, not the calling test.
        ASSERT_EQ(addRoom(), 0);
        ASSERT_EQ(addRoom(), 1);
        resetBackgroundTable();
        ASSERT_EQ(addEmptyBackground(), 0);
        installAssetNameLookups();
    }
    // Room n must exist, as the pointer is dereferenced without a check.
    static Room& room(int32_t n) { return *getRoom(n); }
};

TEST_F(ObjectRoomRows, EveryRowIsBuiltAndAliasesShareOneFunction) {
    // Each mode registers its own set of rows, so both sets are searched for unavailable entries.
    for (bool layerMode : {false, true}) {
        start(layerMode);
        for (int32_t k = 0; k < builtinRegistry.count; ++k)
            EXPECT_FALSE(isUnavailableBuiltin(builtinRegistry.entries[k].function)) << builtinRegistry.entries[k].name;
        const char* pairs[][2] = {
            {"background_name", "background_get_name"},     {"background_create_colour", "background_create_color"},
            {"sound_name", "sound_get_name"},               {"sound_delete", "sound_remove"},
            {"font_name", "font_get_name"},                 {"object_name", "object_get_name"},
            {"room_name", "room_get_name"},                 {"room_set_background_colour", "room_set_background_color"},
        };
        // Equal function pointers show that both spellings run one body, which comparing results
        // alone could not.
        for (const auto& p : pairs)
            EXPECT_EQ(builtinRegistry.entries[builtinIndexOf(p[0])].function,
                      builtinRegistry.entries[builtinIndexOf(p[1])].function)
                << p[0];
    }
    // Depth rows only outside layer mode, the camera row only in it.
    start(false);
    // A name that is not registered gives a negative index, so the sign tells whether the mode has
    // the row.
    EXPECT_GE(builtinIndexOf("object_get_depth"), 0);
    EXPECT_LT(builtinIndexOf("room_get_camera"), 0);
    start(true);
    EXPECT_LT(builtinIndexOf("object_set_depth"), 0);
    EXPECT_GE(builtinIndexOf("room_get_camera"), 0);
}

TEST_F(ObjectRoomRows, MissingObjectsAndRoomsGiveTheTablesAnswers) {
    // Object 9 and room 7 lie outside the 0 to 2 and 0 to 1 that start() makes. Getters of an
    // index or depth answer -1, flags and existence checks answer 0, and the setters leave 0.
    const struct {
        const char* name;
        std::vector<double> args;
        double answer;
    } cases[] = {
        {"object_exists", {9}, 0},        {"object_get_sprite", {9}, -1},      {"object_get_solid", {9}, 0},
        {"object_get_visible", {9}, 0},   {"object_get_depth", {9}, -1},       {"object_get_persistent", {9}, 0},
        {"object_get_mask", {9}, -1},     {"object_get_parent", {9}, -1},      {"object_get_physics", {9}, 0},
        {"object_is_ancestor", {9, 0}, 0}, {"object_set_sprite", {9, 3}, 0},   {"object_set_parent", {9, 0}, 0},
        {"room_exists", {7}, 0},          {"room_set_width", {7, 5}, 0},       {"room_duplicate", {7}, -1},
        {"room_instance_add", {7, 1, 2, 0}, -1}, {"room_tile_add", {7, 0, 0, 0, 4, 4, 0, 0, 0}, -1},
        {"room_set_background", {0, 8, 1, 1, 0, 5, 5, 1, 1, 0, 0, 1}, 0},
        {"room_set_view", {0, -1, 1, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        ArgumentRow row;
        for (double a : c.args) row.add(n(a));
        Value result;
        ASSERT_TRUE(callRowPresetToZero(c.name, row, result));
        // The kind is tested before the number, so a result of another kind fails without its real
        // field being read.
        EXPECT_TRUE(result.is(ValueKind::Real) && result.real == c.answer) << c.name;
        result.release();
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(reports().empty()) << reports().front();
    EXPECT_EQ(text("object_get_name", {n(9)}), "");
    // Slot 8 and view -1 left every slot alone.
    for (const RoomBackground& b : room(0).backgrounds) EXPECT_EQ(b.backgroundIndex, -1);
    for (const RoomView& v : room(0).views) EXPECT_FALSE(v.visible);
    // Errors of the rows that report a missing asset.
    EXPECT_EQ(real("object_delete", {n(9)}), 0);
    EXPECT_TRUE(reported("object_delete"));
    real("room_assign", {n(0), n(7)});
    EXPECT_TRUE(reported("room_assign"));
    EXPECT_EQ(real("room_tile_add", {n(0), n(5), n(0), n(0), n(4), n(4), n(0), n(0), n(0)}), -1);
    EXPECT_TRUE(reported("room_tile_add"));
    EXPECT_EQ(reports().size(), 3u);
}

TEST_F(ObjectRoomRows, FlagsAndFieldsChangeTheTypeByBit) {
    ObjectType& top = *findObjectByIndex(0);
    // Starting from 0 lets the whole word be compared: a setter must raise its own bit and touch
    // no other.
    top.flags = 0;
    const struct {
        const char* setter;
        const char* getter;
        uint32_t bit;
    } flags[] = {
        {"object_set_solid", "object_get_solid", ObjectFlag::Solid},
        {"object_set_visible", "object_get_visible", ObjectFlag::Visible},
        {"object_set_persistent", "object_get_persistent", ObjectFlag::Persistent},
        {"object_set_flag4", nullptr, ObjectFlag::CollisionTree},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.setter);
        real(f.setter, {n(0), n(1)});
        EXPECT_EQ(top.flags, f.bit);
        if (f.getter) {
            EXPECT_EQ(real(f.getter, {n(0)}), 1);
        }
        real(f.setter, {n(0), n(0)});
        EXPECT_EQ(top.flags, 0u);
        if (f.getter) {
            EXPECT_EQ(real(f.getter, {n(0)}), 0);
        }
    }
    // Sprite 4 and mask 6 are in no sprite table here; the rows store the number as given. The
    // depth row exists because SetUp starts outside layer mode.
    real("object_set_sprite", {n(0), n(4)});
    real("object_set_mask", {n(0), n(6)});
    real("object_set_depth", {n(0), n(-20)});
    EXPECT_EQ(real("object_get_sprite", {n(0)}), 4);
    EXPECT_EQ(real("object_get_mask", {n(0)}), 6);
    EXPECT_EQ(real("object_get_depth", {n(0)}), -20);
    // Any non-zero count of 3 would do; the getter answers 1, not the stored number.
    top.usesPhysics = 3;
    EXPECT_EQ(real("object_get_physics", {n(0)}), 1);
    EXPECT_EQ(text("object_get_name", {n(1)}), "middle");
    EXPECT_TRUE(reports().empty());
}

TEST_F(ObjectRoomRows, ParentsAreWalkedAndACycleIsRefused) {
    // The walk begins at the parent, so 2 finds 1 and then 0, but a type is not its own ancestor.
    EXPECT_EQ(real("object_is_ancestor", {n(2), n(1)}), 1);
    EXPECT_EQ(real("object_is_ancestor", {n(2), n(0)}), 1);
    EXPECT_EQ(real("object_is_ancestor", {n(2), n(2)}), 0);
    EXPECT_EQ(real("object_is_ancestor", {n(0), n(2)}), 0);
    // Itself: nothing happens and nothing is reported.
    real("object_set_parent", {n(1), n(1)});
    EXPECT_EQ(real("object_get_parent", {n(1)}), 0);
    EXPECT_TRUE(reports().empty());
    // The top under its own grandchild would close a cycle.
    real("object_set_parent", {n(0), n(2)});
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(real("object_get_parent", {n(0)}), -1);
    // A parent that does not exist is the other error.
    real("object_set_parent", {n(0), n(40)});
    EXPECT_EQ(reports().size(), 2u);
    // A real change moves the parent and its reference; a negative one clears both.
    real("object_set_parent", {n(2), n(0)});
    EXPECT_EQ(findObjectByIndex(2)->parent, findObjectByIndex(0));
    EXPECT_EQ(real("object_is_ancestor", {n(2), n(1)}), 0);
    // The -5 reads back as -1, so callers see one value for no parent.
    real("object_set_parent", {n(2), n(-5)});
    EXPECT_EQ(real("object_get_parent", {n(2)}), -1);
    EXPECT_EQ(findObjectByIndex(2)->parent, nullptr);
    // Added types take the next index; deleting answers true once.
    EXPECT_EQ(real("object_add", {}), 3);
    EXPECT_EQ(real("object_exists", {n(3)}), 1);
    EXPECT_EQ(real("object_delete", {n(3)}), 1);
    EXPECT_EQ(real("object_exists", {n(3)}), 0);
    // Still the two reports from above: neither the changes of parent nor the add and delete
    // reported anything.
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(ObjectRoomRows, ClearingAnEventUnbindsItAndABadKindIsFatal) {
    ObjectType& top = *findObjectByIndex(0);
    EventHandler* step = top.handlerSlot(EventKind::Step, 0);
    // Marking the slot bound is enough for the rebuild to count it; no event code has to exist.
    step->bound = true;
    buildEventDispatchLists();
    EXPECT_EQ(eventDispatchList(EventKind::Step, 0).count, 3);  // the type and both descendants
    EXPECT_EQ(real("object_event_add", {n(0), n(3), n(0), n(0)}), 0);
    // The lists are not rebuilt by the test after this call, so the count of 0 below shows that
    // the row refreshes them itself, for the descendants too.
    real("object_event_clear", {n(0), n(EventKind::Step), n(0)});
    EXPECT_EQ(top.findEvent(EventKind::Step, 0), nullptr);
    EXPECT_EQ(eventDispatchList(EventKind::Step, 0).count, 0);
    EXPECT_FALSE(gameAborting);
    // A kind above 11, a negative kind and a negative subtype end the game.
    const struct {
        int32_t kind, subtype;
    } bad[] = {{12, 0}, {-1, 0}, {3, -2}};
    for (const auto& b : bad) {
        // The abort flag is lowered before each case, otherwise the first fatal one would make the
        // others pass.
        resetRuntimeErrorState();
        real("object_event_clear", {n(0), n(b.kind), n(b.subtype)});
        EXPECT_TRUE(gameAborting) << b.kind << " " << b.subtype;
    }
    resetRuntimeErrorState();
}

TEST_F(ObjectRoomRows, RoomSettersChangeTheAsset) {
    real("room_set_width", {n(0), n(800)});
    real("room_set_height", {n(0), n(300)});
    real("room_set_caption", {n(0), "Cellar"});
    // The string is kept as given in creationCodeName; this call does not need it to name existing
    // code.
    real("room_set_code", {n(0), "x = 1"});
    real("room_set_persistent", {n(0), n(1)});
    real("room_set_background_color", {n(0), n(0x123456), n(0)});
    real("room_set_view_enabled", {n(0), n(1)});
    Room& r = room(0);
    EXPECT_EQ(r.width, 800);
    EXPECT_EQ(r.height, 300);
    EXPECT_EQ(r.caption, "Cellar");
    EXPECT_EQ(r.creationCodeName, "x = 1");
    EXPECT_TRUE(r.persistent);
    EXPECT_EQ(r.colour, 0x123456);
    EXPECT_FALSE(r.showColour);
    EXPECT_TRUE(r.viewsEnabled);

    // A scale of 4 is planted so that the 1 expected below shows the row resetting both scales,
    // which it has no arguments for.
    r.backgrounds[3].xScale = 4;
    // After room and slot come visible, foreground, background index, x, y, the two tile flags,
    // the two speeds and alpha.
    real("room_set_background", {n(0), n(3), n(1), n(1), n(0), n(2.5), n(-1.5), n(0), n(1), n(0.5), n(-2), n(0.25)});
    const RoomBackground& b = r.backgrounds[3];
    EXPECT_TRUE(b.visible && b.foreground && !b.tileX && b.tileY);
    EXPECT_EQ(b.backgroundIndex, 0);
    EXPECT_EQ(b.x, 2.5f);
    EXPECT_EQ(b.y, -1.5f);
    EXPECT_EQ(b.hspeed, 0.5f);
    EXPECT_EQ(b.vspeed, -2.0f);
    EXPECT_EQ(b.alpha, 0.25f);
    EXPECT_EQ(b.xScale, 1.0f);
    EXPECT_EQ(b.yScale, 1.0f);

    // The row has no angle argument and must leave this 30 alone, unlike the background row with
    // its scales.
    r.views[7].angle = 30;
    // After room and slot come visible, the view rectangle, the port rectangle, the two borders,
    // the two speeds and the object to follow.
    real("room_set_view", {n(0), n(7), n(1), n(10.5), n(20), n(320), n(240), n(5), n(6), n(640), n(480), n(8), n(9),
                           n(3), n(4), n(2)});
    const RoomView& v = r.views[7];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.viewX, 10.5f);
    EXPECT_EQ(v.viewWidth, 320.0f);
    EXPECT_EQ(v.portX, 5);
    EXPECT_EQ(v.portHeight, 480);
    EXPECT_EQ(v.hborder, 8);
    EXPECT_EQ(v.vspeed, 4);
    EXPECT_EQ(v.followObject, 2);
    EXPECT_EQ(v.angle, 30.0f);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ObjectRoomRows, CreationListsTakeInstancesAndTiles) {
    // Positions are cut towards zero: 10.9 becomes 10 and -3.7 becomes -3, where rounding down
    // would give -4.
    const double first = real("room_instance_add", {n(1), n(10.9), n(20.2), n(2)});
    const double second = real("room_instance_add", {n(1), n(-3.7), n(0), n(0)});
    EXPECT_EQ(second, first + 1);
    // The creation lists hang off the room's entry, so a null entry must stop the test before it
    // is dereferenced.
    ASSERT_NE(room(1).entry, nullptr);
    const std::vector<RoomInstanceEntry>& made = room(1).entry->instances;
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].x, 10);
    EXPECT_EQ(made[0].y, 20);
    EXPECT_EQ(made[0].objectIndex, 2);
    EXPECT_EQ(made[0].id, first);
    EXPECT_EQ(made[1].x, -3);
    EXPECT_EQ(made[0].colour, 0xFFFFFFFFu);

    const double plain = real("room_tile_add", {n(1), n(0), n(1), n(2), n(8), n(9), n(30), n(40), n(100)});
    EXPECT_GT(plain, 0);
    // Alpha is held to 0 to 1, scaled by 255, truncated and put in the top byte: 2 gives FF, -1
    // gives 00, and 0.5 gives 127.5, hence 7F.
    const struct {
        double alpha;
        uint32_t colour;
    } alphas[] = {{2, 0xFFFFFFFFu}, {-1, 0x00FFFFFFu}, {0.5, 0x7FFFFFFFu}};
    for (const auto& a : alphas)
        real("room_tile_add_ext", {n(1), n(0), n(0), n(0), n(4), n(4), n(0), n(0), n(0), n(2), n(3), n(a.alpha)});
    const std::vector<RoomTileEntry>& tiles = room(1).entry->tiles;
    // One plain tile and three extended ones, which is why the loop below reads from k + 1.
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].id, plain);
    EXPECT_EQ(tiles[0].x, 30);
    EXPECT_EQ(tiles[0].depth, 100);
    EXPECT_EQ(tiles[0].width, 8);
    EXPECT_EQ(tiles[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(tiles[0].xScale, 1.0f);
    for (size_t k = 0; k < std::size(alphas); ++k) {
        EXPECT_EQ(tiles[k + 1].colour, alphas[k].colour) << alphas[k].alpha;
        EXPECT_EQ(tiles[k + 1].xScale, 2.0f);
        EXPECT_EQ(tiles[k + 1].yScale, 3.0f);
    }
    // Tiles and instances are cleared by separate rows, and clearing one list must leave the other
    // whole.
    real("room_tile_clear", {n(1)});
    EXPECT_TRUE(room(1).entry->tiles.empty());
    EXPECT_EQ(room(1).entry->instances.size(), 2u);
    real("room_instance_clear", {n(1)});
    EXPECT_TRUE(room(1).entry->instances.empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(ObjectRoomRows, RoomsAreAddedCopiedAndAssigned) {
    // The odd width and the single instance mark room 0, so a copy can be told from a fresh room.
    room(0).width = 123;
    room(0).addInstanceDefinition(1, 2, 0);
    const double copy = real("room_duplicate", {n(0)});
    EXPECT_EQ(copy, 2);
    EXPECT_EQ(room(2).width, 123);
    EXPECT_EQ(room(2).entry->instances.size(), 1u);
    EXPECT_EQ(real("room_add", {}), 3);
    // The destination comes first: room 3 takes on the contents of room 0.
    real("room_assign", {n(3), n(0)});
    EXPECT_EQ(room(3).width, 123);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ObjectRoomRows, TheCameraRowAnswersTheViewsCameraInLayerMode) {
    start(true);
    // No camera 17 exists; the row answers the id stored in the view without looking it up.
    room(0).views[2].cameraId = 17;
    EXPECT_EQ(real("room_get_camera", {n(0), n(2)}), 17);
    // View 8 is one past the last slot and room 9 does not exist; both give -1.
    EXPECT_EQ(real("room_get_camera", {n(0), n(8)}), -1);
    EXPECT_EQ(real("room_get_camera", {n(9), n(0)}), -1);
}

TEST_F(ObjectRoomRows, LookupsByNameFollowTheirOwnOrders) {
    sizeSpriteTable(2);
    newNamedSprite(0, "unused");
    newNamedSprite(1, "middle");  // shares the object's name
    // A constant answers its value in the index lookup but is no asset, so the type lookup gives
    // -1 for it.
    addConstant("some_constant", Value::makeReal(77));
    EXPECT_EQ(real("asset_get_index", {"middle"}), 1);  // the sprite's index
    EXPECT_EQ(real("asset_get_type", {"middle"}), 0);   // the object comes first here
    EXPECT_EQ(real("asset_get_index", {"bottom"}), 2);
    EXPECT_EQ(real("asset_get_type", {"unused"}), 1);
    // The fixture never names its rooms or background, so their names are asked of the tables.
    EXPECT_EQ(real("asset_get_index", {roomName(1)}), 1);
    EXPECT_EQ(real("asset_get_type", {roomName(1)}), 3);
    EXPECT_EQ(real("asset_get_type", {backgroundName(0)}), 4);
    EXPECT_EQ(real("asset_get_index", {"some_constant"}), 77);
    EXPECT_EQ(real("asset_get_type", {"some_constant"}), -1);
    EXPECT_EQ(real("asset_get_index", {"nothing at all"}), -1);
    EXPECT_EQ(real("asset_get_type", {"nothing at all"}), -1);
    // TearDown does not free constants, so the test that adds one does.
    freeConstants();
}

}  // namespace
