// The legacy tile members of the draw family through the registry, on the
// current room of a builder-made game with one background: single tiles read
// and changed by id, adding with its defaults, the id lists, and the members
// acting on one depth; the one error of a missing tile or background.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/background.h"
#include "graphics/builtins/draw_builtins.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"
#include "world/rooms/room.h"

namespace {

// Drives the registered built-ins as a game would, by name and with real arguments, and checks
// both their answers and the room's own tile array. SetUp loads a built game and makes the
// fixture's room current; add and call pass through callValue, which finds the registry entry,
// runs it and hands back a result that the helper must release. This counter is the shared error
// state: the hook installed in SetUp raises it, and tests compare it with the number of errors
// they expect. It stands outside the fixture because the hook is a lambda without captures.
int reports = 0;

class DrawTileBuiltins : public testing::Test {
protected:
    void SetUp() override {
        scope.begin();
        registerDrawBuiltins();
        GameDescription game;
        game.writeDebugFile = false;
        BackgroundDeclaration wall;
        wall.name = "wall";
        // Four bytes a pixel, so the 2 x 2 image needs 2 * 2 * 4 = 16 bytes.
        wall.image = {"", 2, 2, std::vector<uint8_t>(16, 255)};
        game.backgrounds.push_back(wall);
        GameFiles files = buildGameFiles(game);
        // A failed assertion leaves SetUp at once; the test body is then skipped, but TearDown
        // still runs.
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "tiles.data")) << scope.loadError;
        wall_ = findBackgroundByName("wall");
        ASSERT_GE(wall_, 0);
        // The global borrows the fixture's own room, so tests can inspect room directly while the
        // built-ins work on it.
        currentRoom = &room;
        errorDialogsOff = false;
        reports = 0;
        // Counts the error and answers true in one expression, since the count is at least 1 after
        // the increment.
        runtimeErrorHooks.debuggerTakesError = [](const char*) { return ++reports > 0; };
    }
    void TearDown() override {
        // Cleared first, because room is a member and dies with the fixture while the global lives
        // on.
        currentRoom = nullptr;
        scope.end();
    }

    // Looks the name up by a linear search that ends at the first match, then calls by index. The
    // caller owns the returned value and has to release it.
    static Value callValue(const char* name, const std::vector<double>& arguments) {
        int32_t index = -1;
        for (int32_t k = 0; k < builtinRegistry.count && index < 0; ++k)
            if (std::strcmp(builtinRegistry.entries[k].name, name) == 0) index = k;
        // An ASSERT cannot be used in a function that returns a value, so an unknown name is
        // recorded here and the call below is skipped.
        EXPECT_GE(index, 0) << name;
        std::vector<Value> values;
        for (double d : arguments) values.push_back(Value::makeReal(d));
        std::vector<Value*> pointers;
        // Taken only after values is full: a push_back could move the elements and leave earlier
        // pointers dangling.
        for (Value& v : values) pointers.push_back(&v);
        Value result;
        // Stays Undefined when the name is unknown, which call reports as a result that is not a
        // real.
        result.setRaw(ValueKind::Undefined);
        if (index >= 0) callBuiltinByIndex(nullptr, nullptr, &result, int32_t(pointers.size()), index, pointers.data());
        return result;
    }
    // For members that answer a real. Any other kind fails the test and yields -999, which no
    // expectation here uses; the number is copied out before the result is released.
    static double call(const char* name, const std::vector<double>& arguments) {
        Value result = callValue(name, arguments);
        EXPECT_TRUE(result.is(ValueKind::Real)) << name;
        const double answer = result.is(ValueKind::Real) ? result.real : -999;
        result.release();
        return answer;
    }
    // The reals of an array result; "real N" for a real result.
    static std::string list(const char* name, const std::vector<double>& arguments) {
        Value result = callValue(name, arguments);
        std::string text;
        if (result.is(ValueKind::Real)) {
            text = "real " + std::to_string(int(result.real));
        } else if (result.is(ValueKind::Array) && result.arr && result.arr->rowCount > 0) {
            // Only the first row is read. An array whose first row is empty gives "[]", while one
            // without rows falls through to "other".
            const ArrayRow& row = result.arr->rows[0];
            text = "[";
            for (int32_t i = 0; i < row.count; ++i)
                text += (i ? " " : "") + std::to_string(int(row.elements[i].real));
            text += "]";
        } else {
            text = "other";
        }
        result.release();
        return text;
    }
    // Adds a tile of the wall at (x, y) with the source size w x h at the depth.
    double add(double x, double y, double w, double h, double depth) {
        // Passes eight arguments, with source left and top 0. Scale, blend and alpha are not
        // passed, so they take the defaults the first test checks.
        return call("draw_tile_add", {double(wall_), 0, 0, w, h, x, y, depth});
    }

    BuiltGameScope scope;
    Room room;
    int32_t wall_ = -1;
};

TEST_F(DrawTileBuiltins, AddedTilesTakeTheirArgumentsAndTheDefaults) {
    const double first = add(10, 20, 16, 8, 100);
    const double second = add(30, 40, 4, 4, 50);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(call("draw_tile_delete", {first}), 0);
    EXPECT_EQ(call("draw_tile_exists", {first}), 0);
    EXPECT_EQ(call("draw_tile_exists", {second}), 1);
    // Deleting the first tile moved the second down to index 0, while its id stayed the same.
    EXPECT_EQ(call("draw_tile_get_id", {0}), second);
    EXPECT_EQ(call("draw_tile_get_x", {second}), 30);
    EXPECT_EQ(call("draw_tile_get_y", {second}), 40);
    EXPECT_EQ(call("draw_tile_get_width", {second}), 4);
    EXPECT_EQ(call("draw_tile_get_depth", {second}), 50);
    EXPECT_EQ(call("draw_tile_get_xscale", {second}), 1);
    EXPECT_EQ(call("draw_tile_get_yscale", {second}), 1);
    EXPECT_EQ(call("draw_tile_get_alpha", {second}), 1);
    EXPECT_EQ(call("draw_tile_get_blend", {second}), 0xFFFFFF);
    EXPECT_EQ(call("draw_tile_get_visible", {second}), 1);
    EXPECT_EQ(call("draw_tile_get_background", {second}), wall_);
    EXPECT_EQ(reports, 0);
}

// A tile array the memory ceiling refuses to grow: the add answers the failure
// result and the tiles stay as they were.
TEST_F(DrawTileBuiltins, AnAddTheCeilingRefusesAnswersFailure) {
    // Enough tiles that the next growth (half as many again) passes the room the
    // call itself needs.
    while (room.tileCount < 400 || room.tileCount < room.tileCapacity) add(room.tileCount, 0, 8, 8, 0);
    // The loop ends only when count equals capacity, so the next add has to grow the array.
    const int32_t count = room.tileCount;
    // Proves that the growth by count / 2 tiles needs more than twice the 4096 bytes of headroom
    // granted below, so the refusal must come from the tile array.
    ASSERT_GT(sizeof(RoomTile) * size_t(count / 2), size_t(8192));
    const size_t ceilingBefore = memoryCeiling();
    const auto hookBefore = memoryCeilingPassed;
    // Passing the ceiling is expected here, so the hook is silenced for the one call.
    memoryCeilingPassed = [](size_t, size_t) {};
    setMemoryCeiling(memoryInUse() + 4096);
    const double refused = add(99, 0, 8, 8, 0);
    // Ceiling and hook go back before any expectation is checked, so a failing check cannot leave
    // them changed for later tests.
    setMemoryCeiling(ceilingBefore);
    memoryCeilingPassed = hookBefore;
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(room.tileCount, count);
    // The same add now succeeds, which shows that the refused growth left the array usable.
    EXPECT_GT(add(99, 0, 8, 8, 0), 0);
    EXPECT_EQ(room.tileCount, count + 1);
}

TEST_F(DrawTileBuiltins, SettersChangeTheTileInPlace) {
    const double id = add(0, 0, 8, 8, 10);
    // Each row calls the setter with the id followed by values, then reads one field back. All
    // rows work on the same tile; region takes left, top, width and height, so {1, 2, 3, 4} must
    // give top 2 and height 4.
    const struct {
        const char* setter;
        std::vector<double> values;
        const char* getter;
        double expected;
    } cases[] = {
        {"draw_tile_set_visible", {0}, "draw_tile_get_visible", 0},
        {"draw_tile_set_background", {77}, "draw_tile_get_background", 77},
        {"draw_tile_set_region", {1, 2, 3, 4}, "draw_tile_get_top", 2},
        {"draw_tile_set_region", {1, 2, 3, 4}, "draw_tile_get_height", 4},
        {"draw_tile_set_position", {5.5, -6}, "draw_tile_get_x", 5.5},
        {"draw_tile_set_position", {5.5, -6}, "draw_tile_get_y", -6},
        {"draw_tile_set_depth", {-3}, "draw_tile_get_depth", -3},
        {"draw_tile_set_scale", {2, 0.5}, "draw_tile_get_yscale", 0.5},
        {"draw_tile_set_blend", {0x123456}, "draw_tile_get_blend", 0x123456},
        {"draw_tile_set_alpha", {3}, "draw_tile_get_alpha", 3},  // not clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setter);
        std::vector<double> arguments{id};
        arguments.insert(arguments.end(), c.values.begin(), c.values.end());
        EXPECT_EQ(call(c.setter, arguments), 0);
        EXPECT_EQ(call(c.getter, {id}), c.expected);
    }
    // Covers background 77 too: the game declares a single background, yet setting that index
    // raises no error.
    EXPECT_EQ(reports, 0);
}

TEST_F(DrawTileBuiltins, MissingTilesAndBackgroundsAreOneErrorEach) {
    const double id = add(0, 0, 8, 8, 10);
    // One tile exists, so id + 9 names none, and wall_ + 5 lies past the single background.
    const struct {
        const char* name;
        std::vector<double> arguments;
        double answer;
    } cases[] = {
        {"draw_tile_get_x", {id + 9}, 0},
        {"draw_tile_get_background", {id + 9}, 0},
        {"draw_tile_set_position", {id + 9, 50, 50}, 0},
        {"draw_tile_set_alpha", {id + 9, 0.25}, 0},
        {"draw_tile_delete", {id + 9}, 0},
        {"draw_tile_add", {double(wall_) + 5, 0, 0, 8, 8, 0, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports = 0;
        EXPECT_EQ(call(c.name, c.arguments), c.answer);
        EXPECT_EQ(reports, 1);
    }
    // Nothing changed, nothing added, and the index reader answers -1 without an error.
    EXPECT_EQ(room.tileCount, 1);
    // The failed calls carried position 50 and alpha 0.25; the existing tile must show neither.
    EXPECT_EQ(call("draw_tile_get_x", {id}), 0);
    EXPECT_EQ(call("draw_tile_get_alpha", {id}), 1);
    reports = 0;
    EXPECT_EQ(call("draw_tile_get_id", {1}), -1);
    EXPECT_EQ(call("draw_tile_get_id", {-1}), -1);
    EXPECT_EQ(reports, 0);
}

TEST_F(DrawTileBuiltins, IdListsAreTheRealZeroWithoutTilesAndArraysOtherwise) {
    EXPECT_EQ(list("draw_tile_get_ids", {}), "real 0");
    EXPECT_EQ(list("draw_tile_get_ids_at_depth", {5}), "real 0");
    EXPECT_EQ(call("draw_tile_get_count", {}), 0);
    const double a = add(0, 0, 8, 8, 5), b = add(0, 0, 8, 8, 6), c = add(0, 0, 8, 8, 5);
    const std::string all = "[" + std::to_string(int(a)) + " " + std::to_string(int(b)) + " " + std::to_string(int(c)) +
                            "]";
    EXPECT_EQ(list("draw_tile_get_ids", {}), all);
    EXPECT_EQ(list("draw_tile_get_ids_at_depth", {5}),
              "[" + std::to_string(int(a)) + " " + std::to_string(int(c)) + "]");
    // With tiles in the room but none at this depth the answer is an empty array, not the real 0
    // given for a room without tiles.
    EXPECT_EQ(list("draw_tile_get_ids_at_depth", {7}), "[]");
    EXPECT_EQ(call("draw_tile_get_count", {}), 3);
    EXPECT_EQ(reports, 0);
    // A surplus argument is one error and answers the real 0, although three tiles exist.
    EXPECT_EQ(list("draw_tile_get_ids", {1}), "real 0");
    EXPECT_EQ(reports, 1);
}

TEST_F(DrawTileBuiltins, LayerMembersActOnExactlyOneDepthKeepingOrder) {
    // Depth 0.1 is matched as the single-precision value it is stored as.
    const double a = add(0, 0, 10, 10, 0.1), b = add(20, 0, 10, 10, 2), c = add(40, 0, 10, 10, 0.1);
    const double d = add(60, 0, 10, 10, 0.1);
    // As a double, 0.1 differs from the stored float, so a comparison without narrowing the
    // argument would match no tile.
    call("draw_tile_layer_hide", {0.1});
    EXPECT_EQ(call("draw_tile_get_visible", {a}), 0);
    EXPECT_EQ(call("draw_tile_get_visible", {b}), 1);
    call("draw_tile_layer_show", {0.1});
    EXPECT_EQ(call("draw_tile_get_visible", {c}), 1);
    call("draw_tile_layer_shift", {0.1, 1, 2});
    EXPECT_EQ(call("draw_tile_get_x", {c}), 41);
    EXPECT_EQ(call("draw_tile_get_y", {c}), 2);
    EXPECT_EQ(call("draw_tile_get_x", {b}), 20);
    // The point lies on c's left edge, which belongs to it.
    call("draw_tile_layer_delete_at", {0.1, 41, 5});
    // After the shift c covers x 41 to 51 and y 2 to 12, so (41, 5) hits it; d begins at 61 and
    // stays.
    EXPECT_EQ(list("draw_tile_get_ids", {}),
              "[" + std::to_string(int(a)) + " " + std::to_string(int(b)) + " " + std::to_string(int(d)) + "]");
    // A right edge is outside: a spans 1..11, so 11 hits nothing.
    call("draw_tile_layer_delete_at", {0.1, 11, 5});
    EXPECT_EQ(call("draw_tile_get_count", {}), 3);
    call("draw_tile_layer_depth", {0.1, 7});
    EXPECT_EQ(list("draw_tile_get_ids_at_depth", {7}), "[" + std::to_string(int(a)) + " " + std::to_string(int(d)) + "]");
    call("draw_tile_layer_delete", {7});
    EXPECT_EQ(list("draw_tile_get_ids", {}), "[" + std::to_string(int(b)) + "]");
    call("draw_tile_layer_delete", {2});
    EXPECT_EQ(list("draw_tile_get_ids", {}), "real 0");
    // Removing the last tile must also drop the array, not just set the count to 0.
    EXPECT_EQ(room.tiles, nullptr);
    EXPECT_EQ(reports, 0);
}

TEST_F(DrawTileBuiltins, FindTakesTheNearestCentreAndTheEarlierTileOnATie) {
    // Two overlapping 10 x 10 tiles with centres at x 5 and 9; a third at another depth.
    const double left = add(0, 0, 10, 10, 3), right = add(4, 0, 10, 10, 3);
    add(0, 0, 20, 20, 4);
    EXPECT_EQ(call("draw_tile_layer_find", {3, 7, 5}), left);   // exactly between: the earlier one
    // Both tiles contain x 8; the distances to the centres are 3 and 1.
    EXPECT_EQ(call("draw_tile_layer_find", {3, 8, 5}), right);  // nearer the right centre
    EXPECT_EQ(call("draw_tile_layer_find", {3, 4.5, 5}), left);
    // The right tile ends at 14. The tile at depth 4 reaches 20 and contains the point, but must
    // not be considered.
    EXPECT_EQ(call("draw_tile_layer_find", {3, 16, 5}), -1);
    EXPECT_EQ(call("draw_tile_layer_find", {5, 5, 5}), -1);
    EXPECT_EQ(reports, 0);
}

}  // namespace
