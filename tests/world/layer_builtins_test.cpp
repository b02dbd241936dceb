// The layer family: its registration table, and its rows called by name on
// rooms built by the data-file builder and loaded by the real loader: layers
// found by name and id, instances put on and taken off layers, depth changes,
// lists, the target room, background and sprite elements, and destruction in
// every order while instances stand on the layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/repeated_errors.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/builtins/instance_variables.h"
#include "world/builtins/layer_builtins.h"
#include "world/instances/instance.h"
#include "world/loop/game_step.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/room_transitions.h"

namespace {

// ---------------------------------------------------------------- registration

struct ExpectedRow {
    const char* name;
    // The count stored with the row, which is not a strict limit for each row: layer_create is
    // listed with 2 and also runs with a depth alone, and layer_tile_exists is listed with 1 and
    // also accepts a layer and an id.
    int32_t count;
};

// Names and argument counts in function-id order.
const ExpectedRow kExpected[] = {
    {"layer_get_id", 1},
    {"layer_get_depth", 1},
    {"layer_create", 2},
    {"layer_destroy", 1},
    {"layer_add_instance", 2},
    {"layer_remove_instance", 2},
    {"layer_has_instance", 2},
    {"layer_set_visible", 2},
    {"layer_get_visible", 1},
    {"layer_exists", 1},
    {"layer_set_x", 2},
    {"layer_set_y", 2},
    {"layer_get_x", 1},
    {"layer_get_y", 1},
    {"layer_set_hspeed", 2},
    {"layer_set_vspeed", 2},
    {"layer_get_hspeed", 1},
    {"layer_get_vspeed", 1},
    {"layer_set_begin_script", 2},
    {"layer_set_end_script", 2},
    {"layer_set_shader", 2},
    {"layer_get_begin_script", 1},
    {"layer_get_end_script", 1},
    {"layer_get_shader", 1},
    {"layer_set_target_room", 1},
    {"layer_get_target_room", 0},
    {"layer_reset_target_room", 0},
    {"layer_get_all", 0},
    {"layer_get_all_elements", 1},
    {"layer_get_name", 1},
    {"layer_set_depth", 2},
    {"layer_get_element_layer", 1},
    {"layer_get_element_type", 1},
    {"layer_element_move", 2},
    {"layer_force_draw_depth", 2},
    {"layer_is_draw_depth_forced", 0},
    {"layer_get_forced_depth", 0},
    {"layer_background_get_id", 1},
    {"layer_background_exists", 2},
    {"layer_background_create", 2},
    {"layer_background_destroy", 1},
    {"layer_background_set_visible", 2},
    {"layer_background_set_sprite", 2},
    {"layer_background_set_htiled", 2},
    {"layer_background_set_vtiled", 2},
    {"layer_background_set_xscale", 2},
    {"layer_background_set_yscale", 2},
    {"layer_background_set_colour", 2},
    {"layer_background_set_alpha", 2},
    {"layer_background_set_frame", 2},
    {"layer_background_set_speed", 2},
    {"layer_background_get_visible", 1},
    {"layer_background_get_sprite", 1},
    {"layer_background_get_htiled", 1},
    {"layer_background_get_vtiled", 1},
    {"layer_background_get_xscale", 1},
    {"layer_background_get_yscale", 1},
    {"layer_background_get_colour", 1},
    {"layer_background_get_alpha", 1},
    {"layer_background_get_frame", 1},
    {"layer_background_get_speed", 1},
    {"layer_sprite_get_id", 2},
    {"layer_sprite_exists", 2},
    {"layer_sprite_create", 4},
    {"layer_sprite_destroy", 1},
    {"layer_sprite_set_sprite", 2},
    {"layer_sprite_set_frame", 2},
    {"layer_sprite_set_speed", 2},
    {"layer_sprite_set_xscale", 2},
    {"layer_sprite_set_yscale", 2},
    {"layer_sprite_set_angle", 2},
    {"layer_sprite_set_colour", 2},
    {"layer_sprite_set_alpha", 2},
    {"layer_sprite_set_x", 2},
    {"layer_sprite_set_y", 2},
    {"layer_sprite_get_sprite", 1},
    {"layer_sprite_get_frame", 1},
    {"layer_sprite_get_speed", 1},
    {"layer_sprite_get_xscale", 1},
    {"layer_sprite_get_yscale", 1},
    {"layer_sprite_get_angle", 1},
    {"layer_sprite_get_colour", 1},
    {"layer_sprite_get_alpha", 1},
    {"layer_sprite_get_x", 1},
    {"layer_sprite_get_y", 1},
    {"layer_tilemap_get_id", 1},
    {"layer_tilemap_exists", 2},
    {"layer_tilemap_create", 6},
    {"layer_tilemap_destroy", 1},
    {"layer_tilemap_set_tileset", 2},
    {"layer_tilemap_set_x", 2},
    {"layer_tilemap_set_y", 2},
    {"layer_tilemap_set", 4},
    {"layer_tilemap_set_at_pixel", 4},
    {"layer_tilemap_get_tileset", 1},
    {"layer_tilemap_get_tile_width", 1},
    {"layer_tilemap_get_tile_height", 1},
    {"layer_tilemap_get_width", 1},
    {"layer_tilemap_get_height", 1},
    {"layer_tilemap_get_x", 1},
    {"layer_tilemap_get_y", 1},
    {"layer_tilemap_get", 3},
    {"layer_tilemap_get_at_pixel", 3},
    {"layer_tilemap_get_cell_x_at_pixel", 3},
    {"layer_tilemap_get_cell_y_at_pixel", 3},
    {"layer_tilemap_clear", 2},
    {"layer_tilemap_draw", 3},
    {"layer_tiledata_draw", 5},
    {"layer_tiledata_set_global_mask", 1},
    {"layer_tiledata_get_global_mask", 0},
    {"layer_tilemap_set_mask", 2},
    {"layer_tilemap_get_mask", 1},
    {"layer_tilemap_get_frame", 1},
    {"layer_tiledata_set_empty", 1},
    {"layer_tiledata_set_index", 2},
    {"layer_tiledata_set_flip", 2},
    {"layer_tiledata_set_mirror", 2},
    {"layer_tiledata_set_rotate", 2},
    {"layer_tiledata_get_empty", 1},
    {"layer_tiledata_get_index", 1},
    {"layer_tiledata_get_flip", 1},
    {"layer_tiledata_get_mirror", 1},
    {"layer_tiledata_get_rotate", 1},
    {"layer_tile_exists", 1},
    {"layer_tile_create", 8},
    {"layer_tile_destroy", 1},
    {"layer_tile_set_sprite", 2},
    {"layer_tile_set_xscale", 2},
    {"layer_tile_set_yscale", 2},
    {"layer_tile_set_colour", 2},
    {"layer_tile_set_alpha", 2},
    {"layer_tile_set_x", 2},
    {"layer_tile_set_y", 2},
    {"layer_tile_set_region", 5},
    {"layer_tile_set_visible", 2},
    {"layer_tile_get_sprite", 1},
    {"layer_tile_get_xscale", 1},
    {"layer_tile_get_yscale", 1},
    {"layer_tile_get_colour", 1},
    {"layer_tile_get_alpha", 1},
    {"layer_tile_get_x", 1},
    {"layer_tile_get_y", 1},
    {"layer_tile_get_region", 1},
    {"layer_tile_get_visible", 1},
};

// Handed to the fixture's begin as the registration step, so the registry holds the layer family
// alone while these tests run.
void registerOnlyLayers() { registerLayerBuiltins(); }

TEST(LayerTable, NamesCountsAndFlagsInPositionOrder) {
    // Registration appends to what is there. Starting from an empty registry makes position i in
    // it the same as row i of the expected list.
    freeBuiltinRegistry();
    registerLayerBuiltins();
    ASSERT_EQ(builtinRegistry.count, kLayerBuiltinCount);
    // Both sizes are asserted before the loop, because it indexes the registry and the expected
    // list with the same i.
    ASSERT_EQ(std::size(kExpected), size_t(kLayerBuiltinCount));
    for (int32_t i = 0; i < kLayerBuiltinCount; ++i) {
        const BuiltinEntry& e = builtinRegistry.entries[i];
        SCOPED_TRACE(kExpected[i].name);
        EXPECT_STREQ(e.name, kExpected[i].name);
        EXPECT_EQ(e.argumentCount, kExpected[i].count);
        EXPECT_EQ(e.flag, 1);
        EXPECT_FALSE(isUnavailableBuiltin(e.function)) << "row " << i + 1;
    }
    freeBuiltinRegistry();
}

// ---------------------------------------------------------------- calls on loaded rooms

const char* kGame = R"(general
    version 15
    name "layers"
    mode 2
    room_order 0 1
end
object runner
    depth 100
end
object loner
    depth 7
end
room first
    size 320 240
    format 2
    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0
    instance 20 20 1 100002 - 1 1 0xFFFFFFFF 0
    instance 30 30 0 100003 - 1 1 0xFFFFFFFF 0
    layer "Front" 10 2 100
        instances 100001 100003
    end
    layer "Back" 11 2 200
    end
    layer "Twin" 12 2 300
    end
    layer "Twin" 13 2 400
    end
end
room second
    size 320 240
    format 2
    layer "Far" 20 2 50
    end
end
)";

// Tile set 0: five 3 x 7 tiles; room "second" gets a tilemap layer whose
// 2 x 2 cells stay inside the data file.
constexpr int32_t kTileWidth = 3, kTileHeight = 7, kTileCount = 5;
// Row-major cells of the 2 x 2 map: column 1, row 0 holds 2, and column 1, row 1 holds 4.
const uint32_t kDataCells[] = {1, 2, 3, 4};

// Adds the tile set and the tilemap layer to an already parsed game. It has to run after
// parseGameText, since it appends to the room at index 1, which exists only then.
void addTileset(GameDescription& game) {
    BackgroundDeclaration set;
    set.name = "tiles";
    // The five tiles lie side by side in one image of 15 x 7 pixels. At four bytes a pixel that is
    // 420 bytes.
    std::vector<uint8_t> rgba(size_t(kTileWidth * kTileCount * kTileHeight) * 4, 255);
    set.image = {"", kTileWidth * kTileCount, kTileHeight, rgba};
    set.format = 2;
    set.tileWidth = kTileWidth;
    set.tileHeight = kTileHeight;
    set.columns = kTileCount;
    set.framesPerTile = 1;
    set.tileCount = kTileCount;
    set.frames = {0, 1, 2, 3, 4};
    game.backgrounds.push_back(set);
    LayerDeclaration map;
    map.name = "Map";
    map.id = 21;
    map.depth = 60;
    map.type = 4;
    // The index of the tile set pushed above. The game text declares no backgrounds of its own, so
    // it is number 0.
    map.tileset = 0;
    map.width = 2;
    map.height = 2;
    map.cells.assign(std::begin(kDataCells), std::end(kDataCells));
    game.rooms[1].layers.layers.push_back(map);
}

// Builds the game from text, loads the bytes with the real loader and starts it, so each test
// begins in room "first" with its instances in place. Tests then call rows by name through call,
// real and list, and read reported errors from a capture buffer.
class LayerCalls : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerOnlyLayers);
        initBuiltinVariables();
        initGameGlobals();
        // Hooks, target room and draw depth override are globals that outlive a game, so they are
        // set to their defaults before the game starts.
        gameRunHooks = GameRunHooks{};
        setLayerTargetRoomIndex(-1);
        setDrawDepthOverride(false, 0);
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(kGame, game, error)) << error;
        addTileset(game);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "layers.form")) << loadError;
        startGame();
        ASSERT_NE(currentRoom, nullptr);
        // The capture is emptied and switched on after the game has started, so messages from
        // loading and starting do not appear in errors().
        captured().clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { captured() += text; };
    }
    void TearDown() override {
        // The capture is taken out first. Whatever is reported while the game shuts down no longer
        // goes to the buffer.
        appendDebuggerCapture = nullptr;
        debuggerCaptureOn = false;
        setLayerTargetRoomIndex(-1);
        setDrawDepthOverride(false, 0);
        // The game is ended while the loaded data and the registry are still there, and end()
        // takes the scope down after it.
        endRunningGame();
        end();
    }

    // Calls a row by name; errors and log lines are captured.
    Value call(const char* name, std::vector<Value> arguments) {
        FunctionId id = -1;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        // Rows receive an array of pointers to values. The pointers stay valid because arguments
        // is not resized after this point.
        std::vector<Value*> pointers;
        for (Value& v : arguments) pointers.push_back(&v);
        // An unlikely starting number, so a result that was never written does not pass for an
        // expected answer such as 0 or -1.
        Value result = Value::makeReal(12345);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(arguments.size()), id, pointers.data());
        // The arguments are released here after the call. The result is handed to the caller, who
        // has to release it.
        for (Value& v : arguments) v.release();
        return result;
    }
    double real(const char* name, std::vector<Value> arguments) {
        Value r = call(name, std::move(arguments));
        // A result that is not a real becomes -999999, which no test expects, so a wrong kind
        // fails the comparison.
        const double d = r.kind() == ValueKind::Real ? r.real : -999999;
        r.release();
        return d;
    }
    static Value n(double d) { return Value::makeReal(d); }
    static Value text(const char* s) {
        Value v;
        v.initString(s);
        return v;
    }
    static std::vector<double> reals(const Value& v) {
        std::vector<double> out;
        // Anything other than an array with exactly one row gives an empty list, which then fails
        // against the expected ids.
        if (v.kind() != ValueKind::Array || !v.arr || v.arr->rowCount != 1) return out;
        for (int32_t k = 0; k < v.arr->rows[0].count; ++k) out.push_back(v.arr->rows[0].elements[k].real);
        return out;
    }
    std::vector<double> list(const char* name, std::vector<Value> arguments) {
        Value r = call(name, std::move(arguments));
        std::vector<double> out = reals(r);
        r.release();
        return out;
    }
    // Errors and log lines as the debugger's capture receives them.
    static std::string& captured() {
        // A static buffer instead of a member, because the capture callback is a lambda without
        // captures and has no fixture to refer to.
        static std::string text;
        return text;
    }
    std::string errors() { return captured(); }
    void clearErrors() { captured().clear(); }
};

// Asks the getters about a layer that does not exist, by name and by id, then calls rows with too
// few arguments and checks that nothing was made or changed.
TEST_F(LayerCalls, MissingLayersGiveEachRowItsDefaultAndCountErrorsChangeNothing) {
    struct Case {
        const char* name;
        double expected;
    };
    const Case cases[] = {
        {"layer_get_visible", 0}, {"layer_exists", 0},  {"layer_get_x", 0},          {"layer_get_y", 0},
        {"layer_get_hspeed", 0},  {"layer_get_vspeed", 0}, {"layer_get_begin_script", -1},
        {"layer_get_end_script", -1}, {"layer_get_shader", -1}, {"layer_get_depth", -1},
        {"layer_get_id", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(real(c.name, {text("Nowhere")}), c.expected);
        // No layer has id 777, so the lookup by number has to end in the same default as the
        // lookup by name.
        EXPECT_EQ(real(c.name, {n(777)}), c.expected);
    }
    clearErrors();
    EXPECT_EQ(real("layer_get_visible", {}), -1) << "a count error keeps the -1 preset, not the row's 0";
    clearErrors();
    // The layer count is taken first to show that layer_create without arguments fails before it
    // makes anything.
    const int32_t layers = currentRoom->layers.count;
    EXPECT_EQ(real("layer_create", {}), -1);
    EXPECT_EQ(currentRoom->layers.count, layers);
    clearErrors();
    // The value is missing, so the setter must stop although the layer itself could be found.
    EXPECT_EQ(real("layer_set_x", {text("Front")}), -1);
    EXPECT_EQ(currentRoom->findLayerById(10)->x, 0);
}

TEST_F(LayerCalls, LayersAreFoundByNameOrIdAndMadeWithOrWithoutNames) {
    EXPECT_EQ(real("layer_get_id", {text("Twin")}), 12) << "the nearer of two layers named alike";
    EXPECT_EQ(real("layer_get_depth", {text("Twin")}), 300);
    EXPECT_EQ(real("layer_get_depth", {n(13)}), 400);

    // With one argument the layer is made without a name, and layer_get_name then answers an empty
    // string instead of failing.
    const double unnamed = real("layer_create", {n(250)});
    ASSERT_GT(unnamed, 0);
    Value name = call("layer_get_name", {n(unnamed)});
    ASSERT_EQ(name.kind(), ValueKind::String);
    EXPECT_STREQ(name.str->text, "");
    name.release();
    clearErrors();
    // A real in the name's place is reported but does not stop the creation: the layer exists,
    // with a null name.
    const double withReal = real("layer_create", {n(260), n(5)});
    EXPECT_GT(withReal, unnamed);
    EXPECT_FALSE(errors().empty()) << "the text reader reports the real";
    EXPECT_EQ(currentRoom->findLayerById(int32_t(withReal))->name, nullptr);
    // Depth 150 is nearer than the other two Twins at 300 and 400, so the name now finds this new
    // layer.
    const double named = real("layer_create", {n(150), text("Twin")});
    EXPECT_EQ(real("layer_get_id", {text("Twin")}), named) << "a name in use is not refused";

    // The list follows depth from near to far: 100, 150, 200, 250, 260, 300, 400. Ids play no part
    // in it.
    EXPECT_EQ(list("layer_get_all", {}), (std::vector<double>{10, named, 11, unnamed, withReal, 12, 13}))
        << "the loner's dynamic layer at depth 7 is left out";
    EXPECT_EQ(currentRoom->layers.first->isDynamic, true);

    // These calls name the same layer in turn by text and by id 11, and the reads below swap the
    // two forms, so both must lead to one layer.
    real("layer_set_x", {text("Back"), n(4.5)});
    real("layer_set_vspeed", {n(11), n(-2)});
    real("layer_set_begin_script", {n(11), n(3)});
    real("layer_set_visible", {text("Back"), n(0)});
    EXPECT_EQ(real("layer_get_x", {n(11)}), 4.5);
    EXPECT_EQ(real("layer_get_vspeed", {text("Back")}), -2);
    EXPECT_EQ(real("layer_get_begin_script", {n(11)}), 3);
    EXPECT_EQ(real("layer_get_visible", {n(11)}), 0);
    EXPECT_EQ(real("layer_get_visible", {n(10)}), 1);
}

TEST_F(LayerCalls, InstancesGoOnAndOffLayersAndFollowTheirDepth) {
    // 100001 is placed on layer Front by the room data. 100002 is listed on no layer, so it stands
    // on a dynamic layer made for its depth.
    Instance* runner = findInstanceById(100001);
    Instance* loner = findInstanceById(100002);
    ASSERT_TRUE(runner && loner);
    EXPECT_EQ(real("layer_has_instance", {text("Front"), n(100001)}), 1);
    EXPECT_EQ(real("layer_has_instance", {text("Back"), n(100001)}), -1) << "on another layer: -1, not 0";

    const float before = runner->depth;
    real("layer_set_depth", {text("Front"), n(100)});
    EXPECT_EQ(runner->depth, before) << "its own depth: instances untouched";
    EXPECT_EQ(PendingDepthChanges.count, 0);
    // A real change moves the instances along with the layer. Both of Front's instances take depth
    // 250 at once and are queued for the pending depth pass.
    real("layer_set_depth", {text("Front"), n(250)});
    EXPECT_EQ(runner->depth, 250.0f);
    EXPECT_EQ(findInstanceById(100003)->depth, 250.0f);
    EXPECT_EQ(PendingDepthChanges.count, 2);
    // The pass must not send the instances elsewhere: their new depth is that of the layer they
    // are already on, so they stay on Front.
    applyPendingDepthChanges();
    EXPECT_EQ(real("layer_has_instance", {n(10), n(100001)}), 1) << "still on the same layer";
    EXPECT_EQ(real("layer_has_instance", {n(10), n(100003)}), 1);
    // Front at 250 now lies behind Back at 200, so the order of the first two layers has changed.
    EXPECT_EQ(list("layer_get_all", {}), (std::vector<double>{11, 10, 12, 13}));

    // Onto a named layer, and back: the instance is on exactly one layer.
    real("layer_add_instance", {text("Back"), n(100001)});
    EXPECT_EQ(runner->layerId, 11);
    // The element left on Front is the one for 100003. Adding 100001 to Back took its element off
    // this layer.
    EXPECT_EQ(currentRoom->findLayerById(10)->elements.count, 1);
    clearErrors();
    // The removal names the wrong layer, so it is reported and the instance stays on Back. The
    // next call, naming Back, is the one that takes it off.
    real("layer_remove_instance", {text("Front"), n(100001)});
    EXPECT_NE(errors().find("layer_remove_instance: the instance is on another layer"), std::string::npos) << errors();
    real("layer_remove_instance", {text("Back"), n(100001)});
    EXPECT_EQ(runner->onLayer, 0);
    EXPECT_EQ(runner->layerId, -1);
    clearErrors();
    // Two separate failures, a missing layer and a missing instance, and each has its own message.
    real("layer_add_instance", {text("Gone"), n(100001)});
    real("layer_add_instance", {text("Back"), n(424242)});
    EXPECT_NE(errors().find("layer_add_instance: layer not found"), std::string::npos) << errors();
    EXPECT_NE(errors().find("layer_add_instance: instance not found"), std::string::npos) << errors();

    // The loner alone on its dynamic layer, added to that same layer: nothing moves, no error.
    ASSERT_TRUE(loner->onLayer);
    // The id is kept because the layer is looked up again after calls that could have deleted it.
    const int32_t own = loner->layerId;
    ASSERT_TRUE(currentRoom->findLayerById(own)->isDynamic);
    clearErrors();
    real("layer_add_instance", {n(own), n(100002)});
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(loner->layerId, own);
    ASSERT_NE(currentRoom->findLayerById(own), nullptr);
    // Taking the instance off first would have emptied the dynamic layer and deleted it before the
    // instance could be put back. One element still on it shows this did not happen.
    EXPECT_EQ(currentRoom->findLayerById(own)->elements.count, 1);
    // Moved to a named layer, its emptied dynamic layer goes.
    real("layer_add_instance", {text("Twin"), n(100002)});
    EXPECT_EQ(loner->layerId, 12);
    EXPECT_EQ(currentRoom->findLayerById(own), nullptr);
}

TEST_F(LayerCalls, TheTargetRoomChoosesARoomAssetAndFallsBackToTheCurrentRoom) {
    // The number is stored without checking that such a room exists, so it reads back as 99. The
    // fallback happens later, when a row looks for its room.
    real("layer_set_target_room", {n(99)});
    EXPECT_EQ(real("layer_get_target_room", {}), 99);
    EXPECT_EQ(real("layer_get_id", {text("Front")}), 10) << "no room 99: the current room";

    real("layer_set_target_room", {n(1)});
    // With room 1 as the target, names from the current room are no longer found.
    EXPECT_EQ(real("layer_get_id", {text("Front")}), -1);
    EXPECT_EQ(real("layer_get_id", {text("Far")}), 20);
    const double bg = real("layer_background_create", {text("Far"), n(0)});
    ASSERT_GT(bg, 0);
    // The room asset, not a running room. The element made through the target room has to be on
    // it.
    Room* asset = getRoom(1);
    LayerElement* onAsset = asset->findElementById(int32_t(bg));
    ASSERT_NE(onAsset, nullptr);
    EXPECT_FALSE(onAsset->isReady) << "not prepared on a room asset";
    // An instance put on a layer of the asset stays unbound until the room runs.
    real("layer_add_instance", {text("Far"), n(100003)});
    // The asset records the instance by id only, while the running instance keeps the layer it has
    // in the current room.
    EXPECT_EQ(asset->layerIdOfInstance(100003), 20);
    EXPECT_EQ(findInstanceById(100003)->layerId, 10) << "the running instance is not touched";
    real("layer_reset_target_room", {});
    EXPECT_EQ(real("layer_get_target_room", {}), -1);

    // Leaving and entering builds the running room from the asset, and that carries the edits made
    // through the target room over.
    leaveRoom(false);
    gotoRoom(1, false);
    ASSERT_EQ(currentRoom->findLayerById(20) != nullptr, true);
    // The element is found under the id it got on the asset, so ids kept by a script stay good
    // when the room is entered.
    LayerElement* entered = currentRoom->findElementById(int32_t(bg));
    ASSERT_NE(entered, nullptr) << "the room was made from the asset with the element";
    EXPECT_TRUE(entered->isReady) << "prepared on entry";
    EXPECT_EQ(real("layer_background_exists", {text("Far"), n(bg)}), 1);
}

TEST_F(LayerCalls, BackgroundAndSpriteElementsKeepTheirFieldsAndIgnoreOtherKinds) {
    const double bg = real("layer_background_create", {text("Back"), n(3)});
    // The arguments are layer, x, y and sprite. Sprite 77 need not exist: the number is stored as
    // given.
    const double sp = real("layer_sprite_create", {text("Back"), n(12.5), n(-4), n(77)});
    ASSERT_GT(bg, 0);
    // Ids grow with each element made, and the list checked below gives the two in the order of
    // their creation.
    ASSERT_GT(sp, bg);
    EXPECT_TRUE(currentRoom->findElementById(int32_t(bg))->isReady) << "prepared in the current room";
    // The created defaults, in field order.
    const LayerBackground* b = static_cast<BackgroundElement*>(currentRoom->findElementById(int32_t(bg)))->background;
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->visible);
    EXPECT_FALSE(b->foreground || b->tileX || b->tileY);
    EXPECT_EQ(b->spriteIndex, 3);
    EXPECT_EQ(b->colour, -1);
    EXPECT_EQ(b->alpha, 1);
    EXPECT_EQ(b->speed, 1);
    EXPECT_EQ(real("layer_sprite_get_x", {n(sp)}), 12.5);
    EXPECT_EQ(real("layer_sprite_get_y", {n(sp)}), -4);
    EXPECT_EQ(real("layer_sprite_get_sprite", {n(sp)}), 77);
    EXPECT_EQ(real("layer_sprite_get_speed", {n(sp)}), 1);
    EXPECT_EQ(list("layer_get_all_elements", {text("Back")}), (std::vector<double>{bg, sp}));
    // The type numbers scripts see: 1 for a background and 4 for a sprite.
    EXPECT_EQ(real("layer_get_element_type", {n(bg)}), 1);
    EXPECT_EQ(real("layer_get_element_type", {n(sp)}), 4);
    EXPECT_EQ(real("layer_get_element_layer", {n(sp)}), 11);

    // Both colours are set to -1 but read back differently: the sprite's as unsigned 4294967295,
    // the background's as signed -1.
    real("layer_sprite_set_colour", {n(sp), n(-1)});
    real("layer_background_set_colour", {n(bg), n(-1)});
    EXPECT_EQ(real("layer_sprite_get_colour", {n(sp)}), 4294967295.0);
    EXPECT_EQ(real("layer_background_get_colour", {n(bg)}), -1);

    // Setters given the other kind's id change nothing and say nothing.
    clearErrors();
    real("layer_sprite_set_x", {n(bg), n(99)});
    real("layer_sprite_set_angle", {n(bg), n(99)});
    real("layer_background_set_alpha", {n(sp), n(0.25)});
    real("layer_background_set_htiled", {n(sp), n(1)});
    EXPECT_EQ(errors(), "");
    // The values from before the mismatched setters must still be there, on both elements.
    EXPECT_EQ(real("layer_sprite_get_x", {n(sp)}), 12.5);
    EXPECT_EQ(real("layer_background_get_alpha", {n(bg)}), 1);
    EXPECT_EQ(real("layer_background_get_htiled", {n(bg)}), 0);
    // Getters of the other kind and of missing ids give the row's default.
    struct Case {
        const char* name;
        double expected;
    };
    const Case defaults[] = {
        {"layer_background_get_visible", 1}, {"layer_background_get_sprite", -1}, {"layer_background_get_alpha", 0},
        {"layer_background_get_xscale", 1},  {"layer_background_get_frame", -1},  {"layer_sprite_get_xscale", 1},
        {"layer_sprite_get_frame", -1},      {"layer_sprite_get_colour", 0},      {"layer_sprite_get_x", 0},
    };
    for (const Case& c : defaults) {
        SCOPED_TRACE(c.name);
        // No element has id 9999. The defaults vary by row, so 0 cannot stand for all: scales
        // answer 1, sprite and frame -1.
        EXPECT_EQ(real(c.name, {n(9999)}), c.expected);
    }
    // An existing id of the wrong kind is treated like a missing one, so the sprite number 77 does
    // not leak through the background getter.
    EXPECT_EQ(real("layer_background_get_sprite", {n(sp)}), -1);

    real("layer_background_set_htiled", {n(bg), n(1)});
    real("layer_background_set_xscale", {n(bg), n(2.5)});
    real("layer_sprite_set_angle", {n(sp), n(30)});
    EXPECT_EQ(real("layer_background_get_htiled", {n(bg)}), 1);
    EXPECT_EQ(real("layer_background_get_xscale", {n(bg)}), 2.5);
    EXPECT_EQ(real("layer_sprite_get_angle", {n(sp)}), 30);

    // Existence and names look only at the given layer.
    EXPECT_EQ(real("layer_background_exists", {text("Back"), n(bg)}), 1);
    EXPECT_EQ(real("layer_background_exists", {text("Back"), n(sp)}), 0);
    EXPECT_EQ(real("layer_sprite_exists", {text("Back"), n(sp)}), 1);
    // The sprite exists, but on Back, so asking Front gives 0.
    EXPECT_EQ(real("layer_sprite_exists", {text("Front"), n(sp)}), 0);

    // A layer named by text is converted to a number here: "10" is the layer with id 10.
    real("layer_element_move", {n(sp), text("10")});
    EXPECT_EQ(real("layer_get_element_layer", {n(sp)}), 10);
    clearErrors();
    // "Back" is not a number, so this row cannot find the layer although one has that name. The
    // element stays on layer 10.
    real("layer_element_move", {n(sp), text("Back")});
    EXPECT_EQ(real("layer_get_element_layer", {n(sp)}), 10);
    EXPECT_NE(errors().find("layer_element_move: layer not found"), std::string::npos) << errors();
}

TEST_F(LayerCalls, DestroyingRemovesAnyKindAndTakesInstancesOffTheirLayers) {
    // The destroy rows do not check the kind of element. A sprite destroyed by the background row
    // shows it here, and instance elements follow below.
    const double sp = real("layer_sprite_create", {text("Back"), n(0), n(0), n(1)});
    real("layer_background_destroy", {n(sp)});
    EXPECT_EQ(currentRoom->findElementById(int32_t(sp)), nullptr) << "a sprite goes through the background row";
    EXPECT_EQ(currentRoom->findLayerById(11)->elements.count, 0);

    // The runner's instance element, destroyed by its id.
    Instance* runner = findInstanceById(100001);
    // The elements come in the order the room data lists the instances, so front[0] belongs to
    // 100001.
    const std::vector<double> front = list("layer_get_all_elements", {text("Front")});
    ASSERT_EQ(front.size(), 2u);
    real("layer_sprite_destroy", {n(front[0])});
    // Destroying the element also has to clear the instance's own record of its layer, or it would
    // still name a layer that no longer holds it.
    EXPECT_EQ(runner->onLayer, 0);
    EXPECT_EQ(runner->layerId, -1);
    EXPECT_EQ(real("layer_has_instance", {text("Front"), n(100001)}), -1);

    // The last element of a dynamic layer takes the layer with it.
    Instance* loner = findInstanceById(100002);
    // The id is copied before the destruction because loner->layerId is cleared by it.
    const int32_t dynamicId = loner->layerId;
    const std::vector<double> own = list("layer_get_all_elements", {n(dynamicId)});
    ASSERT_EQ(own.size(), 1u);
    real("layer_background_destroy", {n(own[0])});
    EXPECT_EQ(currentRoom->findLayerById(dynamicId), nullptr);
    EXPECT_EQ(loner->onLayer, 0);

    // A layer destroyed under an instance leaves it on no layer.
    Instance* third = findInstanceById(100003);
    real("layer_destroy", {text("Front")});
    EXPECT_EQ(real("layer_exists", {n(10)}), 0);
    // 100003 was the last instance on Front. Destroying the layer has to reach back into it just
    // as destroying its element would.
    EXPECT_EQ(third->onLayer, 0);
    EXPECT_EQ(third->layerId, -1);
    clearErrors();
    // The instance is on no layer at all, which is a different message from being on another
    // layer.
    real("layer_remove_instance", {text("Back"), n(100003)});
    EXPECT_NE(errors().find("on no layer"), std::string::npos) << errors();
}

TEST_F(LayerCalls, DestroyingInEveryOrderWhileInstancesStandLeavesNothingDangling) {
    // Under the sanitizers a released element reached later would be reported.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
    for (const std::vector<int>& order : orders) {
        // The order appears as a number in a failure, for example 210 for {2, 1, 0}. Leading zeros
        // are dropped, so {0, 1, 2} shows as 12.
        SCOPED_TRACE(order[0] * 100 + order[1] * 10 + order[2]);
        const double layer = real("layer_create", {n(42), text("Stage")});
        // Adding an instance takes it off its former layer, so each round can start from wherever
        // the round before left the two.
        real("layer_add_instance", {n(layer), n(100001)});
        real("layer_add_instance", {n(layer), n(100003)});
        const double sp = real("layer_sprite_create", {n(layer), n(0), n(0), n(0)});
        // In order of creation: the elements of 100001 and 100003, then the sprite.
        const std::vector<double> ids = list("layer_get_all_elements", {n(layer)});
        ASSERT_EQ(ids.size(), 3u);
        // Step 0 destroys an instance's element, step 1 the layer and step 2 the sprite. Whatever
        // comes after step 1 refers to elements that went with the layer and has to do nothing.
        for (int step : order) {
            if (step == 0) real("layer_sprite_destroy", {n(ids[0])});
            if (step == 1) real("layer_destroy", {n(layer)});
            if (step == 2) real("layer_background_destroy", {n(sp)});
        }
        // Whichever step came first, 100001 loses its layer through its element or through the
        // layer, and 100003 through the layer alone.
        EXPECT_EQ(findInstanceById(100001)->onLayer, 0);
        EXPECT_EQ(findInstanceById(100003)->onLayer, 0);
        real("layer_remove_instance", {n(layer), n(100001)});
        // Both instances are put on a living layer after each round. A leftover link to the
        // destroyed layer would be followed here.
        real("layer_add_instance", {text("Back"), n(100001)});
        real("layer_add_instance", {text("Back"), n(100003)});
        EXPECT_EQ(real("layer_has_instance", {text("Back"), n(100003)}), 1);
    }
}

// Applies random edits through the rows and writes each one down as a line of text. The Python
// model replays the lines, and at the end the layer order, the elements on each layer and the name
// lookups have to agree.
TEST_F(LayerCalls, RandomEditsFollowThePythonModelOfTheRoomsLayers) {
    // The room's named layers as the model starts them.
    std::string ops = "create 10 100 Front\ncreate 11 200 Back\ncreate 12 300 Twin\ncreate 13 400 Twin\n";
    // Ids of the layers alive so far, kept in step with the room so that later edits name layers
    // that exist.
    std::vector<double> layers = {10, 11, 12, 13};
    std::vector<double> made;  // elements made here
    const char* kNames[] = {"Twin", "Back", "Mist", "Front"};
    // A fixed seed gives the same edits on each run, so a difference can be reproduced.
    std::mt19937 random(11);
    auto pick = [&](const std::vector<double>& from) { return from[random() % from.size()]; };
    auto number = [](double d) { return std::to_string(int64_t(d)); };
    for (int step = 0; step < 300; ++step) {
        // Depths are multiples of 50 from 0 to 400. Equal depths come up often, and they test how
        // ties are ordered.
        const int32_t depth = int32_t(random() % 9) * 50;
        switch (random() % 8) {
        case 0: {
            const char* name = kNames[random() % 4];
            const bool named = random() % 2;
            const double id = named ? real("layer_create", {n(depth), text(name)}) : real("layer_create", {n(depth)});
            // The id the row answered goes into the text, so the model does not have to guess how
            // ids are given out.
            ops += "create " + number(id) + " " + std::to_string(depth) + (named ? std::string(" ") + name : "") + "\n";
            layers.push_back(id);
            break;
        }
        case 1:
        case 2: {
            const double layer = pick(layers);
            real("layer_set_depth", {n(layer), n(depth)});
            ops += "depth " + number(layer) + " " + std::to_string(depth) + "\n";
            break;
        }
        case 3: {
            // Stops below three layers, so at least two remain and pick has something to choose
            // from.
            if (layers.size() < 3) break;
            const double layer = pick(layers);
            real("layer_destroy", {n(layer)});
            ops += "destroy " + number(layer) + "\n";
            // Leaves made alone: elements that went with the layer are still in it, which is why
            // the moves and removals below look an element up first.
            std::erase(layers, layer);
            break;
        }
        case 4:
        case 5: {
            const double layer = pick(layers);
            const double element = random() % 2 ? real("layer_sprite_create", {n(layer), n(0), n(0), n(0)})
                                                : real("layer_background_create", {n(layer), n(0)});
            ops += "add " + number(layer) + " " + number(element) + "\n";
            made.push_back(element);
            break;
        }
        case 6: {
            if (made.empty()) break;
            const double element = pick(made);
            const double layer = pick(layers);
            // The element may be gone with its layer or through an earlier removal. Skipping it
            // keeps the room and the model on the same edits.
            if (!currentRoom->findElementById(int32_t(element))) break;
            real("layer_element_move", {n(element), n(layer)});
            ops += "move " + number(element) + " " + number(layer) + "\n";
            break;
        }
        default: {
            if (made.empty()) break;
            const double element = pick(made);
            if (!currentRoom->findElementById(int32_t(element))) break;
            // Used for backgrounds and sprites alike, since the destroy rows take any kind of
            // element.
            real("layer_sprite_destroy", {n(element)});
            ops += "remove " + number(element) + "\n";
            break;
        }
        }
    }
    // The lookups come last in the text, and the matching layer_get_id answers are added in the
    // same order below. "Mist" is found only if some step made it.
    for (const char* name : kNames) ops += std::string("find ") + name + "\n";

    std::string model;
    ASSERT_EQ(runProcessWithInput("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/layer_order_model.py",
                                  ops, std::string(PLAYFORM_BINARY_DIR) + "/layer_builtin_ops.txt", model),
              0)
        << model;
    std::string mine;
    // Joins ids with single spaces, as the model prints them, because the two results are compared
    // as whole strings.
    auto line = [&](const std::vector<double>& ids) {
        std::string text;
        for (double id : ids) text += (text.empty() ? "" : " ") + number(id);
        return text;
    };
    // Dynamic layers are left out of this list, so the one the loner stands on needs no line in
    // the model.
    const std::vector<double> order = list("layer_get_all", {});
    mine += line(order) + "\n";
    for (double layer : order) mine += number(layer) + ": " + line(list("layer_get_all_elements", {n(layer)})) + "\n";
    for (const char* name : kNames) mine += number(real("layer_get_id", {text(name)})) + "\n";
    EXPECT_EQ(mine, model);
}

TEST_F(LayerCalls, ARoomRoundTripAfterLayerChangesEndsClean) {
    // Instances moved between layers, a layer destroyed under one and an
    // element made by script; then the room is left, entered again, and the
    // game ended: under the sanitizers any stale pointer is reported.
    real("layer_add_instance", {text("Back"), n(100001)});
    real("layer_sprite_create", {text("Back"), n(0), n(0), n(0)});
    real("layer_destroy", {text("Front")});
    // Room 0 is left with its edits in place. Going to room 1 and back then builds it again from
    // the asset.
    leaveRoom(false);
    gotoRoom(1, false);
    ASSERT_NE(currentRoom->findLayerById(20), nullptr);
    leaveRoom(false);
    gotoRoom(0, false);
    ASSERT_NE(currentRoom->findLayerById(10), nullptr) << "a fresh room from the asset";
    // The asset still has layer Front with the instance on it: the destruction and the move
    // touched the running room alone.
    EXPECT_EQ(real("layer_has_instance", {text("Front"), n(100001)}), 1);
}

TEST_F(LayerCalls, TheDrawDepthOverrideIsSetAndReadBack) {
    EXPECT_EQ(real("layer_is_draw_depth_forced", {}), 0);
    // The first argument turns the override on and the second is the depth. The answer is not
    // checked, so it is released at once.
    call("layer_force_draw_depth", {n(1), n(-40)}).release();
    EXPECT_EQ(real("layer_is_draw_depth_forced", {}), 1);
    EXPECT_EQ(real("layer_get_forced_depth", {}), -40);
    // The drawing side reads the same state through these two functions, so they must agree with
    // what the rows answered.
    EXPECT_TRUE(drawDepthOverride());
    EXPECT_EQ(drawDepthOverrideDepth(), -40);
}

}  // namespace

// ---------------------------------------------------------------- tilemaps, tile data and tile elements

namespace {

// Adds two shorthands to the layer fixture. The tests use tile set 0 with its five 3 x 7 tiles,
// and maps stand on layer Back (id 11) unless another is named.
class TileCalls : public LayerCalls {
protected:
    // Answers the new element's id, or -1 when the row refuses the size. The 0 after the position
    // is the tile set.
    double makeMap(int32_t width, int32_t height, double x = 0, double y = 0, const char* layer = "Back") {
        return real("layer_tilemap_create", {text(layer), n(x), n(y), n(0), n(width), n(height)});
    }
    // Column comes before row, the same order the row itself takes.
    double cell(double map, int32_t column, int32_t row) { return real("layer_tilemap_get", {n(map), n(column), n(row)}); }
};

TEST_F(TileCalls, CellsAreReadAndWrittenByColumnAndRowWithinTheMapAndTheTileSet) {
    // Counted before the map is made, so that the end of the test can show the destroyed map left
    // nothing behind.
    const int32_t elements = currentRoom->findLayerById(11)->elements.count;
    const double map = makeMap(4, 3);
    ASSERT_GT(map, 0);
    EXPECT_TRUE(currentRoom->findElementById(int32_t(map))->isReady) << "prepared in the current room";
    EXPECT_EQ(real("layer_tilemap_get_width", {n(map)}), 4);
    EXPECT_EQ(real("layer_tilemap_get_height", {n(map)}), 3);
    // The map's own mask starts with the lower 31 bits set.
    EXPECT_EQ(real("layer_tilemap_get_mask", {n(map)}), 0x7FFFFFFF);
    EXPECT_EQ(real("layer_tilemap_get_frame", {n(map)}), 0);
    EXPECT_EQ(real("layer_tilemap_get_tile_width", {n(map)}), kTileWidth);
    EXPECT_EQ(real("layer_tilemap_get_tile_height", {n(map)}), kTileHeight);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(cell(map, c, r), 0) << c << "," << r;

    // The tile value comes first, then column and row: this writes tile 4 at (3, 2).
    real("layer_tilemap_set", {n(map), n(4), n(3), n(2)});
    EXPECT_EQ(cell(map, 3, 2), 4) << "(3, 2) is the last cell";
    // Row 2 times width 4 plus column 3 is index 11, the last of the 12 cells.
    EXPECT_EQ(static_cast<TilemapElement*>(currentRoom->findElementById(int32_t(map)))->cells[11], 4u) << "row-major";
    clearErrors();
    // Each of the three reads misses on a different side and answers -1 with its own message.
    EXPECT_EQ(cell(map, 4, 0), -1);
    EXPECT_EQ(cell(map, 0, 3), -1);
    EXPECT_EQ(cell(map, -1, 0), -1);
    EXPECT_NE(errors().find("layer_tilemap_get: column past the width"), std::string::npos) << errors();
    EXPECT_NE(errors().find("layer_tilemap_get: row past the height"), std::string::npos) << errors();
    EXPECT_NE(errors().find("layer_tilemap_get: column below 0"), std::string::npos) << errors();

    clearErrors();
    // Five tiles have the indices 0 to 4, so 5 is the first one refused.
    real("layer_tilemap_set", {n(map), n(kTileCount), n(1), n(1)});
    EXPECT_NE(errors().find("layer_tilemap_set: tile index past the tile set"), std::string::npos) << errors();
    EXPECT_EQ(cell(map, 1, 1), 0) << "the cell is unchanged";
    // Only the low bits are the tile index. With the flags taken off this is tile 2, which the set
    // has, so the write is accepted.
    const double flagged = double(int32_t(0x70000000u | 2u));
    real("layer_tilemap_set", {n(map), n(flagged), n(1), n(1)});
    EXPECT_EQ(cell(map, 1, 1), double(0x70000002u)) << "stored with its flags, read unsigned";

    // A tile set changed under the cells leaves them; with none, any index is taken.
    real("layer_tilemap_set_tileset", {n(map), n(99)});
    // There is no tile set 99 to check against, so index 400 goes in although set 0 would have
    // refused it.
    real("layer_tilemap_set", {n(map), n(400), n(0), n(0)});
    EXPECT_EQ(cell(map, 0, 0), 400);
    // Puts the real set back. The 400 already stored is not examined again by this.
    real("layer_tilemap_set_tileset", {n(map), n(0)});

    real("layer_tilemap_clear", {n(map), n(9)});
    EXPECT_EQ(cell(map, 2, 1), 9) << "clearing does not check the tile set";
    real("layer_tilemap_clear", {n(map), n(0)});
    for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(cell(map, k % 4, k / 4), 0);

    EXPECT_EQ(real("layer_tilemap_exists", {text("Back"), n(map)}), 1);
    EXPECT_EQ(real("layer_tilemap_exists", {text("Front"), n(map)}), 0);
    real("layer_tilemap_destroy", {n(map)});
    EXPECT_EQ(currentRoom->findLayerById(11)->elements.count, elements);
    // The id is no longer found, so the getter answers its default of -1.
    EXPECT_EQ(real("layer_tilemap_get_width", {n(map)}), -1);
}

TEST_F(TileCalls, SizesOutsideTheLimitsMakeNoTilemap) {
    const int32_t elements = currentRoom->findLayerById(11)->elements.count;
    // Beyond zero and negative sides, 65536 x 65536 is 2^32 cells, which wraps to 0 in 32-bit
    // arithmetic, and 4097 x 4096 is 16781312, just over the limit of 16777216.
    const int32_t sizes[][2] = {{0, 5}, {-1, 5}, {65536, 65536}, {5, 0}, {4097, 4096}};
    clearErrors();
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        EXPECT_EQ(makeMap(size[0], size[1]), -1);
        EXPECT_NE(errors().find("layer_tilemap_create:"), std::string::npos) << errors();
        // A refused size must not leave a half-made element on the layer.
        EXPECT_EQ(currentRoom->findLayerById(11)->elements.count, elements);
    }
    // The same report each time: written once, then counted.
    reportRepeatedErrors(true);
    // Five sizes failed with the same report: one was written out and four were counted.
    EXPECT_NE(errors().find("happened 4 more times"), std::string::npos) << errors();
    EXPECT_GT(makeMap(4096, 4096), 0) << "16777216 cells is the most";
}

TEST_F(TileCalls, TheGlobalMaskIsReadUnsignedAndSetFromAnUnsignedArgument) {
    // The default is the lower 31 bits, 0x7FFFFFFF.
    EXPECT_EQ(real("layer_tiledata_get_global_mask", {}), 2147483647);
    real("layer_tiledata_set_global_mask", {n(4294967295.0)});
    // All 32 bits set reads back as 4294967295 and not as -1.
    EXPECT_EQ(real("layer_tiledata_get_global_mask", {}), 4294967295.0);
    real("layer_tiledata_set_global_mask", {n(0x7FFFF)});
    EXPECT_EQ(real("layer_tiledata_get_global_mask", {}), 0x7FFFF);
    // The mask is a global, so the default is put back for the tests that follow.
    setTileMask(0x7FFFFFFF);
}

TEST_F(TileCalls, WritesThroughTheTargetRoomCopyADataFileTilemapFirst) {
    real("layer_set_target_room", {n(1)});
    // The row takes the layer and answers the id of the tilemap on it, here the one from the data
    // file.
    const double map = real("layer_tilemap_get_id", {text("Map")});
    ASSERT_GT(map, 0);
    auto* onAsset = static_cast<TilemapElement*>(getRoom(1)->findElementById(int32_t(map)));
    ASSERT_NE(onAsset, nullptr);
    // The loader keeps aligned cells inside the data file; these stand for them.
    static const uint32_t kFileCells[] = {1, 2, 3, 4};
    // Cells the element allocated itself are freed before the pointer is replaced, or they would
    // leak.
    if (onAsset->ownsCells) delete[] onAsset->cells;
    onAsset->cells = kFileCells;
    // Marks the cells as borrowed. With the flag left true, the element would later free a static
    // array.
    onAsset->ownsCells = false;
    const uint32_t* fileCells = kFileCells;
    // Reading works straight from the borrowed cells: (1, 1) is index 3, which holds 4.
    EXPECT_EQ(cell(map, 1, 1), 4);
    // The first write has to copy the cells before changing one. The checks below look at the new
    // ownership, the new address and the untouched originals.
    real("layer_tilemap_set", {n(map), n(3), n(0), n(0)});
    EXPECT_TRUE(onAsset->ownsCells);
    EXPECT_NE(onAsset->cells, fileCells);
    EXPECT_EQ(fileCells[0], kDataCells[0]) << "the data file's bytes are unchanged";
    EXPECT_EQ(cell(map, 0, 0), 3);
    EXPECT_EQ(cell(map, 1, 0), 2) << "the other cells came along";
    real("layer_reset_target_room", {});

    leaveRoom(false);
    gotoRoom(1, false);
    // The map keeps its id from asset to room, and the copied cells come along with the written 3.
    EXPECT_EQ(cell(map, 0, 0), 3) << "the room made from the asset shows the change";
    EXPECT_EQ(cell(map, 1, 1), 4);
}

// Places 40 maps on shifted layers and asks for 25 room positions on each. The Python model works
// the same positions out with 32-bit floats, and the cells have to match it exactly.
TEST_F(TileCalls, RoomPositionsFollowTheNumpyFloat32Model) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> offset(-50, 50);
    std::string input;
    struct Probe {
        double map;
        double x, y;
    };
    std::vector<Probe> probes;
    for (int m = 0; m < 40; ++m) {
        const int32_t width = 1 + int32_t(random() % 6), height = 1 + int32_t(random() % 6);
        // Rounded to quarters, which a single holds exactly at this size. The layer offsets stay
        // unrounded, so narrowing them does lose digits.
        const double mx = std::round(offset(random) * 4) / 4, my = std::round(offset(random) * 4) / 4;
        const double layerX = offset(random), layerY = offset(random);
        const double layer = real("layer_create", {n(10)});
        real("layer_set_x", {n(layer), n(layerX)});
        real("layer_set_y", {n(layer), n(layerY)});
        const double map = real("layer_tilemap_create", {n(layer), n(mx), n(my), n(0), n(width), n(height)});
        // The layer's stored position is read back, so the model gets the single the engine works
        // with and not the double passed in.
        const Layer* l = currentRoom->findLayerById(int32_t(layer));
        for (int p = 0; p < 25; ++p) {
            // Around the map, and the corners exactly.
            double x = float(mx + layerX) + offset(random) * 0.3 + 9, y = float(my + layerY) + offset(random) * 0.6 + 20;
            // Probe 0 is exactly the map's origin, added up in singles as the engine keeps them.
            // It belongs to cell (0, 0).
            if (p == 0) x = double(float(float(mx) + l->x)), y = double(float(float(my) + l->y));
            // Probe 1 lies one full map width to the right, the first position past the last
            // column.
            if (p == 1) x = double(float(float(mx) + l->x)) + kTileWidth * width, y = double(float(float(my) + l->y));
            probes.push_back({map, x, y});
            char line[256];
            // Nine digits bring a single back unchanged and seventeen a double, so the text loses
            // nothing on the way to the model.
            snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %d %d %d %d %.17g %.17g\n", double(float(mx)),
                     double(float(my)), double(l->x), double(l->y), kTileWidth, kTileHeight, width, height, x, y);
            input += line;
        }
    }
    std::string model;
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) +
                                      "/tests/world/tile_position_reference.py",
                                  input, std::string(PLAYFORM_BINARY_DIR) + "/tile_positions.txt", model),
              0)
        << model;
    std::string mine;
    int inside = 0;
    for (const Probe& p : probes) {
        const double column = real("layer_tilemap_get_cell_x_at_pixel", {n(p.map), n(p.x), n(p.y)});
        // A column of -1 means outside the map. The row has to say so too, and the model prints a
        // single -1 for such a position.
        if (column == -1) {
            EXPECT_EQ(real("layer_tilemap_get_cell_y_at_pixel", {n(p.map), n(p.x), n(p.y)}), -1);
            mine += "-1\n";
            continue;
        }
        ++inside;
        const double row = real("layer_tilemap_get_cell_y_at_pixel", {n(p.map), n(p.x), n(p.y)});
        // The clamped cell, found by writing there and reading it back.
        real("layer_tilemap_clear", {n(p.map), n(0)});
        // The map was just cleared to 0, so the one cell holding 1 afterwards is the cell this
        // position writes to.
        real("layer_tilemap_set_at_pixel", {n(p.map), n(1), n(p.x), n(p.y)});
        EXPECT_EQ(real("layer_tilemap_get_at_pixel", {n(p.map), n(p.x), n(p.y)}), 1);
        const auto* map = static_cast<const TilemapElement*>(currentRoom->findElementById(int32_t(p.map)));
        int32_t at = 0;
        while (at < map->width * map->height && map->cells[at] != 1) ++at;
        // The index is turned back into column and row: index 11 in a map 4 wide is column 3, row
        // 2.
        mine += std::to_string(int64_t(column)) + " " + std::to_string(int64_t(row)) + " " +
                std::to_string(at % map->width) + " " + std::to_string(at / map->width) + "\n";
    }
    EXPECT_EQ(mine, model);
    // Of the 1000 probes, more than 100 have to fall on each side, or the comparison would say
    // little about one of the cases.
    EXPECT_GT(inside, 100) << "probes inside the maps";
    EXPECT_LT(inside, int(probes.size()) - 100) << "and outside";
}

// With the map at (10, 20) and the layer moved by 5, the first cell starts at (15, 20). Four
// columns of 3 end at x 27 and three rows of 7 at y 41.
TEST_F(TileCalls, TheMapCornersAndALayerOffset) {
    const double map = makeMap(4, 3, 10, 20);
    real("layer_set_x", {text("Back"), n(5)});
    real("layer_tilemap_set_at_pixel", {n(map), n(2), n(15), n(20)});
    EXPECT_EQ(cell(map, 0, 0), 2) << "the origin with the layer offset writes (0, 0)";
    real("layer_tilemap_set_at_pixel", {n(map), n(3), n(15 + kTileWidth * 4), n(20)});
    real("layer_tilemap_set_at_pixel", {n(map), n(3), n(15), n(20 + kTileHeight * 3)});
    int32_t written = 0;
    for (int32_t k = 0; k < 12; ++k) written += cell(map, k % 4, k / 4) != 0;
    EXPECT_EQ(written, 1) << "one tile width past the last column writes nothing";
    // 14.5 is half a pixel left of the map. Divided by the tile width and truncated it would land
    // in column 0, so the test for outside has to come before that.
    EXPECT_EQ(real("layer_tilemap_get_cell_x_at_pixel", {n(map), n(14.5), n(21)}), -1) << "not a negative column";
    EXPECT_EQ(real("layer_tilemap_get_at_pixel", {n(map), n(14.5), n(21)}), -1);
}

// Compares the tile data rows with plain integer arithmetic in Python on 10000 random values, then
// checks a few fixed cases by hand.
TEST_F(TileCalls, TileDataRowsMatchPythonIntegerArithmetic) {
    std::mt19937 random(7);
    std::string input;
    std::string mine;
    const char* kRows[] = {"layer_tiledata_get_empty", "layer_tiledata_get_index", "layer_tiledata_get_flip",
                           "layer_tiledata_get_mirror", "layer_tiledata_get_rotate", "layer_tiledata_set_empty"};
    for (int k = 0; k < 10000; ++k) {
        const int32_t data = int32_t(random());
        // Shifting by 0 to 31 bits mixes small indices with ones that reach into the flag bits,
        // and keeps negative numbers negative.
        const int32_t index = int32_t(random()) >> (random() % 32);
        // One of 0, 0.25, 0.5, 0.75 and 1. A flag is set only above 0.5, so 0.5 itself has to
        // clear it.
        const double flag = double(random() % 5) * 0.25;
        input += std::to_string(data) + " " + std::to_string(index) + " " + std::to_string(flag) + "\n";
        std::string line;
        // The six rows with one argument come first in the line, in the order the script puts them
        // into its list.
        for (const char* name : kRows) line += std::to_string(int64_t(real(name, {n(data)}))) + " ";
        line += std::to_string(int64_t(real("layer_tiledata_set_index", {n(data), n(index)}))) + " ";
        for (const char* name : {"layer_tiledata_set_flip", "layer_tiledata_set_mirror", "layer_tiledata_set_rotate"})
            line += std::to_string(int64_t(real(name, {n(data), n(flag)}))) + " ";
        mine += line + "\n";
    }
    // The reference: the low 19 bits are the index, bit 28 is mirror, bit 29 flip and bit 30
    // rotate. s32 turns a 32-bit pattern into the signed number the rows answer.
    const std::string script =
        "import sys\n"
        "s32 = lambda v: (v & 0xFFFFFFFF) - ((v & 0x80000000) << 1)\n"
        "for line in sys.stdin:\n"
        "    d, i, f = line.split()\n"
        "    d, i, f = int(d) & 0xFFFFFFFF, int(i) & 0xFFFFFFFF, float(f)\n"
        "    out = [int(d & 0x7FFFF == 0), d & 0x7FFFF, d >> 29 & 1, d >> 28 & 1, d >> 30 & 1, s32(d & ~0x7FFFF)]\n"
        "    out.append(s32(i | (d & 0xFFF80000)))\n"
        "    for bit in (29, 28, 30):\n"
        "        out.append(s32(d | 1 << bit if f > 0.5 else d & ~(1 << bit)))\n"
        "    print(' '.join(str(v) for v in out) + ' ')\n";
    std::string model;
    // The script is passed to the shell in double quotes, so it may use only single quotes itself.
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 -c \"" + script + "\"", input,
                                  std::string(PLAYFORM_BINARY_DIR) + "/tile_data.txt", model),
              0)
        << model;
    EXPECT_EQ(mine, model);

    // The Part's cases.
    const double mirrored3 = double(0x10000000 | 3);
    // The low 19 bits are replaced, 3 by 7, and the mirror flag above them stays.
    EXPECT_EQ(real("layer_tiledata_set_index", {n(mirrored3), n(7)}), double(0x10000000 | 7));
    EXPECT_EQ(real("layer_tiledata_set_empty", {n(double(0x10000000 | 7))}), double(0x10000000));
    EXPECT_EQ(real("layer_tiledata_set_index", {n(0), n(0x80000)}), 0x80000) << "bit 19 reaches the flags";
    // 0x80000 is bit 19, just above the index bits, so the index read from it is 0.
    EXPECT_EQ(real("layer_tiledata_get_index", {n(0x80000)}), 0);
    const double top = double(int32_t(0x80000001u));
    EXPECT_LT(real("layer_tiledata_set_empty", {n(top)}), 0) << "bit 31 reads back negative";
    const double map = makeMap(1, 1);
    // The set is taken away first, so the write below is not checked against a tile count.
    real("layer_tilemap_set_tileset", {n(map), n(-1)});
    real("layer_tilemap_set", {n(map), n(top), n(0), n(0)});
    // 0x80000001 is negative as a signed number, but the map's reader answers 2147483649.
    EXPECT_EQ(cell(map, 0, 0), 2147483649.0) << "the tilemap reads the same bits unsigned";
}

TEST_F(TileCalls, TileElementsKeepTheirFieldsAndAnswerDefaultsWhenMissing) {
    const double sprite = real("layer_sprite_create", {text("Back"), n(0), n(0), n(0)});
    // After the layer come x, y, the sprite and the region: left 16, top 32, width 8, height 8.
    const double tile = real("layer_tile_create", {text("Front"), n(4), n(5), n(1), n(16), n(32), n(8), n(8)});
    ASSERT_GT(tile, 0);
    EXPECT_EQ(real("layer_tile_exists", {n(sprite)}), 1) << "one argument: any kind";
    // With a layer given, the element has to be on it and also be a tile. The sprite is on Back
    // and still gives 0.
    EXPECT_EQ(real("layer_tile_exists", {text("Back"), n(sprite)}), 0);
    EXPECT_EQ(real("layer_tile_exists", {text("Back"), n(tile)}), 0) << "another layer";
    EXPECT_EQ(real("layer_tile_exists", {text("Front"), n(tile)}), 1);
    clearErrors();
    // One or two arguments are accepted. Three is an argument count error with the answer 0.
    EXPECT_EQ(real("layer_tile_exists", {text("Front"), n(tile), n(0)}), 0);
    EXPECT_NE(errors().find("layer_tile_exists: argument count"), std::string::npos) << errors();

    EXPECT_EQ(real("layer_tile_get_visible", {n(tile)}), 1);
    EXPECT_EQ(real("layer_tile_get_xscale", {n(tile)}), 1);
    EXPECT_EQ(real("layer_tile_get_alpha", {n(tile)}), 1);
    // The starting colour is all 32 bits set, read as unsigned.
    EXPECT_EQ(real("layer_tile_get_colour", {n(tile)}), 4294967295.0);
    EXPECT_EQ(list("layer_tile_get_region", {n(tile)}), (std::vector<double>{16, 32, 8, 8}));
    real("layer_tile_set_region", {n(tile), n(1), n(2), n(3), n(4)});
    EXPECT_EQ(list("layer_tile_get_region", {n(tile)}), (std::vector<double>{1, 2, 3, 4}));

    struct Visible {
        double given, shown;
    };
    // Visibility tests for not equal to 0, without the 0.5 threshold of the tile data flags: 0.25
    // and NaN show the tile, and -0.0 hides it.
    for (Visible v : {Visible{0.25, 1}, Visible{0, 0}, Visible{-0.0, 0}, Visible{std::nan(""), 1}, Visible{-3, 1}}) {
        real("layer_tile_set_visible", {n(tile), n(v.given)});
        EXPECT_EQ(real("layer_tile_get_visible", {n(tile)}), v.shown) << v.given;
    }
    struct Colour {
        double given, read;
    };
    // The fraction is dropped and the rest taken modulo 2^32, so 4294967303.9 reads as 7 and -1 as
    // 4294967295. NaN and 1e300 give 0.
    for (Colour c : {Colour{4294967295.0, 4294967295.0}, Colour{-1, 4294967295.0}, Colour{4294967296.0 + 7.9, 7},
                     Colour{255.9, 255}, Colour{std::nan(""), 0}, Colour{1e300, 0}}) {
        real("layer_tile_set_colour", {n(tile), n(c.given)});
        EXPECT_EQ(real("layer_tile_get_colour", {n(tile)}), c.read) << c.given;
    }
    real("layer_tile_set_x", {n(sprite), n(99)});
    EXPECT_EQ(real("layer_sprite_get_x", {n(sprite)}), 0) << "another kind is not touched";

    struct Default {
        const char* name;
        double expected;
    };
    // Asked twice, with a sprite's id and with an id that does not exist. The region answers the
    // number -1 here, not an array.
    for (Default d : {Default{"layer_tile_get_xscale", 1}, Default{"layer_tile_get_yscale", 1},
                      Default{"layer_tile_get_sprite", -1}, Default{"layer_tile_get_colour", 0},
                      Default{"layer_tile_get_visible", 0}, Default{"layer_tile_get_region", -1},
                      Default{"layer_tile_get_x", 0}}) {
        EXPECT_EQ(real(d.name, {n(sprite)}), d.expected) << d.name;
        EXPECT_EQ(real(d.name, {n(987654)}), d.expected) << d.name;
    }
    real("layer_tile_destroy", {n(tile)});
    EXPECT_EQ(real("layer_tile_exists", {n(tile)}), 0);
}

TEST_F(TileCalls, DestroyingATilemapWhileWritingAndLeavingTheRoomRunClean) {
    const double map = makeMap(8, 8);
    // A diagonal of writes through (7, 7), with tile numbers kept below the set's five.
    for (int k = 0; k < 8; ++k) real("layer_tilemap_set", {n(map), n(k % kTileCount), n(k), n(k)});
    real("layer_tilemap_destroy", {n(map)});
    // The map is gone, so neither this write nor the clear may reach its released cells.
    real("layer_tilemap_set", {n(map), n(1), n(0), n(0)});
    real("layer_tilemap_clear", {n(map), n(1)});
    EXPECT_EQ(cell(map, 0, 0), -1);
    // This map is not destroyed by the script. Leaving the room has to release it together with
    // its cells.
    const double again = makeMap(2, 2, 0, 0, "Front");
    real("layer_tilemap_set", {n(again), n(1), n(1), n(1)});
    leaveRoom(false);
    gotoRoom(1, false);
}

}  // namespace
