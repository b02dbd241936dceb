// The global built-in variables (ids 85 to 202) and the room background and
// view variables (136 to 169): their table, the game values behind them, the
// lives and health events of a builder-made room, and the calendar against
// Python's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "host/startup.h"
#include "physics/fixture_defaults.h"
#include "tests/support/built_game_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/builtins/date_time.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/instance_variables.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// Names and access of ids 85 to 202, copied from the variable tables.
struct ExpectedRow {
    const char* name;
    bool settable;
};
// Row k stands for id GlobalVariableId::First + k, so the order carries the meaning: row 0 is 85
// and row 51 is 136. A row added or dropped shifts the id expected for every row after it.
const ExpectedRow ExpectedGlobalRows[] = {
    {"action_relative", false}, {"argument", true}, {"argument0", true}, {"argument1", true},
    {"argument2", true}, {"argument3", true}, {"argument4", true}, {"argument5", true},
    {"argument6", true}, {"argument7", true}, {"argument8", true}, {"argument9", true},
    {"argument10", true}, {"argument11", true}, {"argument12", true}, {"argument13", true},
    {"argument14", true}, {"argument15", true}, {"argument_count", false}, {"debug_mode", false},
    {"pointer_invalid", false}, {"pointer_null", false}, {"undefined", false}, {"null", false},
    {"room", true}, {"room_first", false}, {"room_last", false}, {"transition_kind", true},
    {"legacy_zero", true}, {"score", true}, {"lives", true}, {"health", true},
    {"game_id", false}, {"empty_string", false}, {"game_display_name", false}, {"game_name", false},
    {"save_directory", false}, {"game_directory", false}, {"temp_directory", false},
    {"program_directory", false}, {"instance_count", false}, {"instance_id", false},
    {"room_width", true}, {"room_height", true}, {"room_caption", true}, {"room_speed", true},
    {"room_persistent", true}, {"room_colour", true}, {"room_colour_visible", true},
    {"background_colour", true}, {"background_colour_visible", true},
    // 136 to 169: the room's background and view slots.
    {"background_visible", true}, {"background_foreground", true}, {"background_index", true},
    {"background_x", true}, {"background_y", true}, {"background_width", false},
    {"background_height", false}, {"background_tile_x", true}, {"background_tile_y", true},
    {"background_x_scale", true}, {"background_y_scale", true}, {"background_hspeed", true},
    {"background_vspeed", true}, {"background_blend", true}, {"background_alpha", true},
    {"views_enabled", true}, {"view_current", false}, {"view_visible", true}, {"view_x", true},
    {"view_y", true}, {"view_width", true}, {"view_height", true}, {"view_port_x", true},
    {"view_port_y", true}, {"view_port_width", true}, {"view_port_height", true},
    {"view_angle", true}, {"view_border_h", true}, {"view_border_v", true}, {"view_speed_h", true},
    {"view_speed_v", true}, {"view_follow_object", true}, {"view_surface", true},
    {"view_camera", true},
    // 170 on.
    {"mouse_x", false}, {"mouse_y", false}, {"mouse_button", true}, {"mouse_last_button", true},
    {"keyboard_key", true}, {"keyboard_last_key", true}, {"keyboard_last_char", true},
    {"keyboard_text", true}, {"cursor_sprite", true}, {"show_score", true}, {"show_lives", true},
    {"show_health", true}, {"score_caption", true}, {"lives_caption", true},
    {"health_caption", true}, {"fps", false}, {"fps_instant", false}, {"current_time", false},
    {"current_year", false}, {"current_month", false}, {"current_day", false},
    {"current_weekday", false}, {"current_hour", false}, {"current_minute", false},
    {"current_second", false}, {"event_type", false}, {"event_subtype", false},
    {"event_object", false}, {"event_action", false}, {"fixed_zero", false},
    {"error_occurred", true}, {"error_last", true}, {"application_surface", false},
};

// Kept at file level because the debug hook receives nothing but the text and so cannot reach a
// fixture. The tests share it, hence the clear in SetUp.
std::vector<std::string> debugLines;
void captureDebugLine(const char* text) { debugLines.push_back(text); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An unknown name is
// therefore reported, and its negative id still goes on to the caller.
int32_t idOf(const char* name) {
    const int32_t id = findBuiltinVariable(name);
    EXPECT_GE(id, 0) << name;
    return id;
}

// A read of a variable; fails the test when the getter fails.
Value read(const char* name, int32_t index = WholeValueIndex) {
    // Starts as a Real 0 so that the checks after a failed read still look at an initialised
    // value.
    Value out = Value::makeReal(0);
    EXPECT_TRUE(getInstanceVariable(nullptr, idOf(name), index, out)) << name;
    return out;
}
double readReal(const char* name, int32_t index = WholeValueIndex) {
    Value out = read(name, index);
    EXPECT_EQ(out.kind(), ValueKind::Real) << name;
    // The number is copied out before the release, so the result does not depend on what release
    // leaves in the value.
    const double real = out.real;
    out.release();
    return real;
}
std::string readText(const char* name) {
    Value out = read(name);
    EXPECT_EQ(out.kind(), ValueKind::String) << name;
    // A std::string must not be built from a null pointer, so a value without text turns into "".
    // The copy is made before the release because the characters belong to the value's string.
    std::string text = out.stringText() ? out.stringText() : "";
    out.release();
    return text;
}
// Takes over the caller's reference and releases it whether or not the setter accepts the value.
// Callers can pass text("...") directly and must not release it again; a setter that keeps the
// string needs a reference of its own.
bool write(const char* name, Value value, int32_t index = WholeValueIndex) {
    const bool ok = setInstanceVariable(nullptr, idOf(name), index, value);
    value.release();
    return ok;
}
// Wraps plain numbers as Real values, so whole literals such as 5 reach the setter as doubles.
bool write(const char* name, double real, int32_t index = WholeValueIndex) {
    return write(name, Value::makeReal(real), index);
}
// The result carries one reference to a new string record, which write() gives up for the caller.
Value text(const char* t) {
    Value v = Value::makeReal(0);
    v.initString(t);
    return v;
}

// The table filled as at start-up, a clean error path and debug lines collected.
class GlobalVariables : public testing::Test {
protected:
    void SetUp() override {
        // Installed first and removed last, so that errors raised while the table is filled or
        // freed still find the capture in place.
        capture = std::make_unique<ErrorCapture>(true);
        initBuiltinVariableTable();
        debugLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureDebugLine;
        consoleEchoOff = true;
    }
    void TearDown() override {
        currentRoom = nullptr;
        // These captions are counted references. They must be released before gameGlobals is
        // overwritten below, which would lose the pointers; the loop goes over addresses so that
        // the result of releaseString can be stored back.
        for (RefString** caption : {&gameGlobals.scoreCaption, &gameGlobals.livesCaption, &gameGlobals.healthCaption})
            *caption = releaseString(*caption);
        gameGlobals = GameGlobals{};
        // A write to room can leave Abort here, and the next test expects to start from None.
        pendingRoomCode = PendingRoomCode::None;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        consoleEchoOff = false;
        freeBuiltinVariables();
        capture.reset();
    }
    // Held by pointer so that the capture lasts from SetUp to TearDown and not for the whole life
    // of the fixture object.
    std::unique_ptr<ErrorCapture> capture;
};

TEST_F(GlobalVariables, NamesAndIdsFollowTheTables) {
    constexpr int32_t rows = int32_t(sizeof ExpectedGlobalRows / sizeof ExpectedGlobalRows[0]);
    // Stops the build when the expected rows and the id range differ in length. Two swapped rows
    // pass here and are caught by the name checks in the loop.
    static_assert(rows == GlobalVariableId::Count);
    // The loop indexes the table directly, so a table that is too short must end the test first.
    // With First at 85 and 118 rows, the count has to be at least 203.
    ASSERT_GE(BuiltinVariableTable.count, GlobalVariableId::First + rows);
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t id = GlobalVariableId::First + k;
        SCOPED_TRACE(id);
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[id];
        EXPECT_STREQ(entry.name, ExpectedGlobalRows[k].name);
        EXPECT_EQ(entry.settable != 0, ExpectedGlobalRows[k].settable);
        EXPECT_NE(entry.getter, nullptr);
        // Looking the name up again proves that it leads back to this entry and not to another one
        // with the same name.
        EXPECT_EQ(findBuiltinVariable(ExpectedGlobalRows[k].name), id);
    }
    // The loop measures from First and would still pass if First and the whole table moved
    // together. These lines pin the actual numbers at both ends of the range and of the background
    // and view block.
    EXPECT_EQ(findBuiltinVariable("action_relative"), 85);
    EXPECT_EQ(findBuiltinVariable("background_visible"), 136);
    EXPECT_EQ(findBuiltinVariable("view_camera"), 169);
    EXPECT_EQ(findBuiltinVariable("application_surface"), 202);
    // argument0 has id 87, two after action_relative, so id 87 + n must carry argument number n,
    // up to 15 at id 102.
    for (int32_t n = 0; n < 16; ++n) EXPECT_EQ(BuiltinVariableTable.entries[87 + n].argumentNumber, n);
}

TEST_F(GlobalVariables, ValueModelConstants) {
    Value v = read("pointer_invalid");
    EXPECT_EQ(v.kind(), ValueKind::Pointer);
    // The invalid pointer is the address with all bits set, which reads as -1 as a signed integer.
    // That keeps it distinct from the null pointer checked next.
    EXPECT_EQ(reinterpret_cast<intptr_t>(v.ptr), -1);
    v = read("pointer_null");
    EXPECT_EQ(v.kind(), ValueKind::Pointer);
    EXPECT_EQ(v.ptr, nullptr);
    EXPECT_EQ(read("undefined").kind(), ValueKind::Undefined);
    EXPECT_EQ(read("null").kind(), ValueKind::Null);
    EXPECT_EQ(readText("empty_string"), "");
    // The write is accepted but has no effect: 7 goes in and 0 comes back. fixed_zero below
    // differs in that it refuses the write.
    EXPECT_TRUE(write("legacy_zero", 7));
    EXPECT_EQ(readReal("legacy_zero"), 0);
    EXPECT_FALSE(write("fixed_zero", 1)) << "read-only";
    EXPECT_FALSE(write("argument_count", 1)) << "read-only";
}

// Lives and health run their events only on the way down to 0: see the room
// test below; here their stores and the other game values.
TEST_F(GlobalVariables, GameValuesAndTheirEdgeCases) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and work through the helpers
        // and globals.
        void (*run)();
    };
    // The cases run in this order within one fixture, and what one writes is still there for the
    // next. The case that leaves pendingRoomCode at Abort therefore comes after the one that
    // expects None.
    const Case cases[] = {
        {"transition_kind 5 reads 0 and logs one line",
         [] {
             // Earlier output must go first, because the count below covers the write and the read
             // of this case together.
             debugLines.clear();
             EXPECT_TRUE(write("transition_kind", 5));
             EXPECT_EQ(readReal("transition_kind"), 0);
             EXPECT_EQ(debugLines.size(), 1u);
         }},
        {"transition_kind, room and error_occurred refuse a value without a real",
         [] {
             EXPECT_FALSE(write("transition_kind", text("5")));
             EXPECT_FALSE(write("room", Value::make(ValueKind::Undefined)));
             EXPECT_FALSE(write("error_occurred", text("1")));
             // A refused room value must not leave a room change pending either.
             EXPECT_EQ(pendingRoomCode, PendingRoomCode::None);
         }},
        {"score rounds halves to even",
         [] {
             // 2.5 lies halfway between 2 and 3, and the even neighbour is 2; rounding halves up
             // would store 3.
             EXPECT_TRUE(write("score", 2.5));
             EXPECT_EQ(readReal("score"), 2);
             EXPECT_EQ(gameGlobals.score, 2);
         }},
        {"show_score sets the captions flag, show_lives does not",
         [] {
             EXPECT_TRUE(write("show_lives", 1));
             EXPECT_TRUE(gameGlobals.showLives);
             // Has to be checked before show_score is written, since that write sets the flag and
             // nothing in this case clears it.
             EXPECT_FALSE(gameGlobals.captionsSet);
             // Writing 0 turns the score display off and still sets captionsSet: the write itself
             // counts, not its value.
             EXPECT_TRUE(write("show_score", 0));
             EXPECT_FALSE(gameGlobals.showScore);
             EXPECT_TRUE(gameGlobals.captionsSet);
         }},
        {"score_caption reads empty at game start, then holds the written record",
         [] {
             EXPECT_EQ(readText("score_caption"), "");
             Value caption = text("Points: ");
             // Remembers the record's address to show that the variable shares it and makes no
             // copy. The count goes from 1 to 2 when the setter keeps it and back to 1 when
             // write() releases the caller's reference.
             RefString* record = caption.str;
             EXPECT_TRUE(write("score_caption", caption));
             EXPECT_EQ(gameGlobals.scoreCaption, record);
             EXPECT_EQ(record->refCount, 1) << "the variable holds the only reference left";
             EXPECT_EQ(readText("score_caption"), "Points: ");
             EXPECT_TRUE(write("score_caption", text("Score: "))) << "the old record is dropped (ASan sees a leak otherwise)";
             EXPECT_EQ(readText("score_caption"), "Score: ");
             EXPECT_FALSE(write("lives_caption", 3)) << "a number is no text record";
             EXPECT_EQ(readText("lives_caption"), "");
         }},
        {"error_occurred before and after an error",
         [] {
             // Must come before the raise, which turns the flag on.
             EXPECT_EQ(readReal("error_occurred"), 0);
             raiseRuntimeError("something went wrong", false);
             EXPECT_EQ(readReal("error_occurred"), 1);
             EXPECT_NE(readText("error_last").find("something went wrong"), std::string::npos);
             // The flag turns true from 0.5 upwards: 0.4 gives 0 and 0.5 gives 1. room_persistent
             // treats 0.5 differently, so the two conversions must not be merged.
             EXPECT_TRUE(write("error_occurred", 0.4));
             EXPECT_EQ(readReal("error_occurred"), 0);
             EXPECT_TRUE(write("error_occurred", 0.5));
             EXPECT_EQ(readReal("error_occurred"), 1);
             EXPECT_TRUE(write("error_last", text("mine")));
             EXPECT_EQ(readText("error_last"), "mine");
         }},
        {"keyboard_last_char keeps a whole character",
         [] {
             EXPECT_TRUE(write("keyboard_last_char", text("a")));
             EXPECT_EQ(readText("keyboard_last_char"), "a");
             // In UTF-8 this is five bytes: C3 A9, t, C3 A9. The result must be the two bytes C3
             // A9 together, since a single one of them is not a valid character. The t is no hex
             // digit, so it ends the escape before it.
             EXPECT_TRUE(write("keyboard_last_char", text("\xC3\xA9t\xC3\xA9")));
             EXPECT_EQ(readText("keyboard_last_char"), "\xC3\xA9");
             EXPECT_TRUE(write("keyboard_last_char", 5)) << "a number changes nothing";
             EXPECT_EQ(readText("keyboard_last_char"), "\xC3\xA9");
         }},
        {"keyboard_text takes a string and a number clears it",
         [] {
             EXPECT_TRUE(write("keyboard_text", text("hello")));
             EXPECT_EQ(readText("keyboard_text"), "hello");
             // The number is accepted and empties the text, whereas keyboard_last_char accepts a
             // number and keeps its old character.
             EXPECT_TRUE(write("keyboard_text", 1));
             EXPECT_EQ(readText("keyboard_text"), "");
         }},
        {"keyboard and mouse writes keep the input service's limits",
         [] {
             EXPECT_TRUE(write("keyboard_key", 65));
             EXPECT_EQ(readReal("keyboard_key"), 65);
             // A key code out of range still reports success; it is dropped and the earlier 65
             // stays. The mouse button behaves the same way with 4 after 2.
             EXPECT_TRUE(write("keyboard_key", 300));
             EXPECT_EQ(readReal("keyboard_key"), 65);
             EXPECT_TRUE(write("mouse_button", 2));
             EXPECT_EQ(readReal("mouse_button"), 2);
             EXPECT_TRUE(write("mouse_button", 4));
             EXPECT_EQ(readReal("mouse_button"), 2);
         }},
        {"room asks for a room that exists, and a missing one aborts",
         [] {
             // 0.4 becomes room index 0, as the error text below shows. The write itself succeeds,
             // and the missing room shows up as the pending Abort.
             EXPECT_TRUE(write("room", 0.4));
             EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort) << "no room table: no room exists";
             EXPECT_NE(ErrorCapture::lastReport().find("room index 0"), std::string::npos) << "a fatal error names it";
         }},
        {"no current room: room values read 0 and refuse writes",
         [] {
             EXPECT_EQ(readReal("instance_count"), 0);
             // Without a room this reads 0, while a room without instances gives -4, as the
             // RoomValues test checks.
             EXPECT_EQ(readReal("instance_id", 0), 0);
             EXPECT_EQ(readText("room_caption"), "");
             EXPECT_EQ(readReal("room_speed"), 0);
             EXPECT_EQ(readReal("view_x", 2), 0);
             EXPECT_FALSE(write("room_width", 100));
             EXPECT_FALSE(write("room_caption", text("x")));
             EXPECT_FALSE(write("view_x", 3));
             EXPECT_FALSE(write("views_enabled", 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
    }
}

// The current room's variables over a room made here.
class RoomValues : public GlobalVariables {
protected:
    void SetUp() override {
        // The base set-up comes first so that the table and the error capture exist before a room
        // becomes current.
        GlobalVariables::SetUp();
        room = std::make_unique<Room>();
        currentRoom = room.get();
    }
    void TearDown() override {
        // Cleared before the room is destroyed so that the global does not point at a freed room.
        currentRoom = nullptr;
        room.reset();
        // The hooks are global, and one case installs its own backgroundSize, which must not reach
        // later tests.
        roomAssetHooks = RoomAssetHooks{};
        GlobalVariables::TearDown();
    }
    std::unique_ptr<Room> room;
};

TEST_F(RoomValues, RoomVariablesAndTheirEdgeCases) {
    struct Case {
        const char* what;
        void (*run)(Room&);
    };
    const Case cases[] = {
        {"room_speed 0 raises the runtime error and then fails the write",
         [](Room& r) {
             EXPECT_FALSE(write("room_speed", 0));
             EXPECT_NE(ErrorCapture::lastReport().find("room_speed"), std::string::npos);
             // 30 is the speed of a newly made Room, so the refused write has left it untouched.
             EXPECT_EQ(r.speed, 30);
             EXPECT_FALSE(write("room_speed", 0.4)) << "rounds to 0";
         }},
        {"room_speed 45.7 stores 45",
         [](Room& r) {
             // The fraction is cut off; rounding to nearest would give 46.
             EXPECT_TRUE(write("room_speed", 45.7));
             EXPECT_EQ(r.speed, 45);
             EXPECT_EQ(readReal("room_speed"), 45);
         }},
        {"room_colour with all 32 bits reads unsigned; background_colour is the same variable",
         [](Room& r) {
             // As an int32_t this pattern is -1. The getter has to widen it as unsigned to return
             // 4294967295.
             r.colour = int32_t(0xFFFFFFFF);
             EXPECT_EQ(readReal("room_colour"), 4294967295.0);
             EXPECT_EQ(readReal("background_colour"), 4294967295.0);
             EXPECT_TRUE(write("background_colour", 255));
             EXPECT_EQ(readReal("room_colour"), 255);
             EXPECT_TRUE(write("background_colour_visible", 0));
             EXPECT_EQ(readReal("room_colour_visible"), 0);
         }},
        {"instance_id in an empty room reads the no-instance value",
         [](Room&) {
             EXPECT_EQ(readReal("instance_count"), 0);
             EXPECT_EQ(readReal("instance_id", 0), -4);
             EXPECT_EQ(readReal("instance_id"), -4) << "no index";
         }},
        {"room_caption takes a string and refuses a number",
         [](Room& r) {
             EXPECT_TRUE(write("room_caption", text("Level 1")));
             EXPECT_EQ(r.caption, "Level 1");
             EXPECT_FALSE(write("room_caption", 12));
             EXPECT_EQ(readText("room_caption"), "Level 1");
         }},
        {"room_width rounds, room_persistent is a truth",
         [](Room& r) {
             // A half goes to the even neighbour, so 100.5 gives 100.
             EXPECT_TRUE(write("room_width", 100.5));
             EXPECT_EQ(r.width, 100);
             // Here exactly 0.5 is still false and 0.6 is true, unlike error_occurred, where 0.5
             // already counts as true.
             EXPECT_TRUE(write("room_persistent", 0.5));
             EXPECT_FALSE(r.persistent);
             EXPECT_TRUE(write("room_persistent", 0.6));
             EXPECT_TRUE(r.persistent);
         }},
        {"indices 8, -1 and none select slot 0",
         [](Room& r) {
             for (int32_t index : {8, -1, int32_t(WholeValueIndex)}) {
                 SCOPED_TRACE(index);
                 // Reset in each round so that the 12.5 left by the previous index cannot make the
                 // check pass.
                 r.views[0].viewX = 0;
                 EXPECT_TRUE(write("view_x", 12.5, index));
                 EXPECT_EQ(r.views[0].viewX, 12.5f);
                 EXPECT_EQ(readReal("view_x", index), 12.5);
                 // An index past the end goes to slot 0 and is not clamped to the last slot, so
                 // slot 7 stays at 0.
                 EXPECT_EQ(r.views[7].viewX, 0);
             }
             // 7 is the last index that selects its own slot, the counterpart to 8 above.
             EXPECT_TRUE(write("view_x", 3, 7));
             EXPECT_EQ(r.views[7].viewX, 3);
             EXPECT_TRUE(write("background_hspeed", 2, 8));
             EXPECT_EQ(r.backgrounds[0].hspeed, 2);
         }},
        {"view_port_width 100.5 and 101.5 store 100 and 102",
         [](Room& r) {
             EXPECT_TRUE(write("view_port_width", 100.5, 1));
             EXPECT_EQ(r.views[1].portWidth, 100);
             // Both halves are needed: 100.5 goes down to 100 and 101.5 goes up to 102. Cutting
             // off would give 101 here, and rounding halves up would give 101 for the first value.
             EXPECT_TRUE(write("view_port_width", 101.5, 1));
             EXPECT_EQ(r.views[1].portWidth, 102);
         }},
        {"background_visible 0.4 stores 0 and 1 stores 1",
         [](Room& r) {
             EXPECT_TRUE(write("background_visible", 0.4, 3));
             EXPECT_FALSE(r.backgrounds[3].visible);
             EXPECT_TRUE(write("background_visible", 1, 3));
             EXPECT_TRUE(r.backgrounds[3].visible);
         }},
        {"background_blend reads signed",
         [](Room& r) {
             EXPECT_EQ(readReal("background_blend", 2), 16777215);
             EXPECT_TRUE(write("background_blend", 4294967295.0, 2)) << "outside 32 bits";
             // Read as signed this is -2130771968, and as unsigned it would be 2164195328.
             // room_colour takes the unsigned reading, background_blend the signed one.
             r.backgrounds[2].blend = int32_t(0x80FF0000);
             EXPECT_EQ(readReal("background_blend", 2), double(int32_t(0x80FF0000)));
             EXPECT_LT(readReal("background_blend", 2), 0);
         }},
        {"view_current reads 0 outside drawing and the drawn view inside",
         [](Room&) {
             EXPECT_EQ(readReal("view_current"), 0);
             currentViewIndex = 5;
             EXPECT_EQ(readReal("view_current"), 5);
             // currentViewIndex is a global and no tear-down here resets it, so the case puts it
             // back itself.
             currentViewIndex = 0;
             EXPECT_FALSE(write("view_current", 1));
         }},
        {"background_width of index -1 reads 0; an asset reads its size",
         [](Room& r) {
             roomAssetHooks.backgroundSize = [](int32_t index, int32_t* w, int32_t* h) {
                 // Answers for asset 4 alone, so the sizes 64 and 32 below can only come from a
                 // lookup with the slot's own backgroundIndex.
                 if (index != 4) return false;
                 *w = 64;
                 *h = 32;
                 return true;
             };
             r.backgrounds[1].backgroundIndex = -1;
             EXPECT_EQ(readReal("background_width", 1), 0);
             EXPECT_EQ(readReal("background_height", 1), 0);
             r.backgrounds[1].backgroundIndex = 4;
             EXPECT_EQ(readReal("background_width", 1), 64);
             EXPECT_EQ(readReal("background_height", 1), 32);
             EXPECT_FALSE(write("background_width", 3, 1));
         }},
        {"views_enabled and the slot fields of views",
         [](Room& r) {
             EXPECT_TRUE(write("views_enabled", 1));
             EXPECT_TRUE(r.viewsEnabled);
             EXPECT_TRUE(write("view_camera", 3.5, 2));
             // 3.5 is a half and its even neighbour is 4.
             EXPECT_EQ(r.views[2].cameraId, 4);
             EXPECT_TRUE(write("view_surface", -1, 2));
             EXPECT_EQ(readReal("view_surface", 2), -1);
             EXPECT_TRUE(write("view_angle", 0.1, 2));
             // The angle is stored as a float, so what comes back is 0.1f widened to double, which
             // is not equal to the double 0.1.
             EXPECT_EQ(readReal("view_angle", 2), double(0.1f));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new room with default values, so no write carries over. The assignment
        // destroys the old room, which is why currentRoom must be set again before the case runs.
        room = std::make_unique<Room>();
        currentRoom = room.get();
        c.run(*room);
    }
}

// The clock variables against Python's calendar for the same moment: the
// variables are read around the system clock's second (again when a second's
// edge fell between), and Python breaks that second down.
void expectCalendarMatches(const char* pythonClock) {
    // The order has to match the print call in the Python program below, since the two results are
    // compared as whole strings.
    const char* names[] = {"current_year", "current_month", "current_day", "current_weekday",
                           "current_hour", "current_minute", "current_second"};
    auto readAll = [&] {
        std::string fields;
        for (const char* name : names) fields += std::to_string(int(readReal(name))) + " ";
        // Drops the last space, so that the fields are separated by single spaces just as Python
        // prints them.
        fields.pop_back();
        return fields;
    };
    std::string ours;
    std::time_t moment = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string before = readAll();
        moment = std::time(nullptr);
        ours = readAll();
        // Equal readings on both sides of the clock call mean that moment falls in the second that
        // was read. If they differ, a second ended in between and the reading is repeated, up to
        // five times.
        if (before == ours) break;
    }
    // Python counts weekdays from Monday as 0, the variable from Sunday as 0. (6 + 1) % 7 turns
    // Sunday into 0, and Monday becomes 1. The program is put in single quotes for the command
    // below, so it must not contain any itself.
    const std::string program = std::string("import time; t = time.") + pythonClock + "(" + std::to_string(moment) +
                                "); print(t.tm_year, t.tm_mon, t.tm_mday, (t.tm_wday + 1) % 7, t.tm_hour, t.tm_min, "
                                "t.tm_sec)";
    std::string output;
    ASSERT_EQ(runProcess("python3 -c '" + program + "'", output), 0);
    // print ends its line with a newline, which our string does not have.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    EXPECT_EQ(ours, output) << "time." << pythonClock;
}

TEST_F(GlobalVariables, CalendarMatchesPythonInLocalTimeAndUtc) {
    // A zone far from UTC shows that the switch matters.
    const char* savedZone = getenv("TZ");
    // Copied because setenv may invalidate the text that getenv returned. After this, savedZone
    // serves only to tell whether TZ was set at all.
    std::string saved = savedZone ? savedZone : "";
    setenv("TZ", "Pacific/Kiritimati", 1);
    // Makes the C library take up the changed TZ before any local time is computed. This zone is
    // 14 hours ahead of UTC, so the hour differs between the two runs and often the date as well.
    tzset();
    dateUsesLocalTime = 1;
    expectCalendarMatches("localtime");
    dateUsesLocalTime = 0;
    expectCalendarMatches("gmtime");
    dateUsesLocalTime = 1;
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // not set is removed again and not set to "".
    if (savedZone) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(GlobalVariables, TheGameDirectoryIsKeptOnce) {
    // Only the first call in a process takes effect, so an earlier call with another path would
    // make the checks below fail. The file name is cut off and the final slash stays.
    initGameDirectory("/games/space/game.form");
    EXPECT_EQ(gameDirectory(), "/games/space/");
    EXPECT_EQ(readText("game_directory"), "/games/space/");
    EXPECT_EQ(debugLines.size(), 3u);
    initGameDirectory("/elsewhere/other.form");
    EXPECT_EQ(readText("game_directory"), "/games/space/") << "only the first call acts";
    const std::string program = readText("program_directory");
    EXPECT_FALSE(program.empty());
    // Unlike game_directory, this path comes without a slash at the end, so code that joins paths
    // has to treat the two differently.
    EXPECT_NE(program.back(), '/');
}

// Lives and health through a builder-made room whose one instance has the
// no-more-lives and no-more-health handlers: each adds to the score.
class LivesAndHealth : public testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerAllBuiltins);
        initBuiltinVariableTable();
    }
    void TearDown() override {
        currentRoom = nullptr;
        // The room was copied from the loaded game, so it is destroyed before end() closes that
        // game's scope.
        room.reset();
        end();
        freeBuiltinVariables();
        gameGlobals = GameGlobals{};
    }
    std::unique_ptr<Room> room;
};

TEST_F(LivesAndHealth, TheEventsRunOnlyOnTheWayDownToZero) {
    // The handlers add 1 and 100, so the score tells which event ran and how often: 101 means once
    // each. Event 7 6 runs when lives reach zero and 7 9 when health does.
    const char* game = R"(general
    version 15
    name "lives"
end
builtin score
code on_lives
    pushbltn.v builtin.score
    push.i 1
    add.i.v
    pop.v.v builtin.score
    exit.i
end
code on_health
    pushbltn.v builtin.score
    push.i 100
    add.i.v
    pop.v.v builtin.score
    exit.i
end
object player
    event 7 6 on_lives
    event 7 9 on_health
end
room level
    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0
end
)";
    GameDescription description;
    std::string error;
    ASSERT_TRUE(parseGameText(game, description, error)) << error;
    GameFiles files = buildGameFiles(description);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "lives.form"));
    // The order matters: each step works on what the one before has prepared, and && stops at the
    // first failure so that its message is the one printed.
    ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size) &&
                runPostLoadInit())
        << gameData.error.message;
    buildEventDispatchLists();
    room = std::make_unique<Room>();
    // Works on a copy, which leaves the loaded room 0 as it is and brings in its one instance.
    room->copyFrom(getRoom(0), true);
    currentRoom = room.get();
    // The scores below assume one handler run per event. With no instance nothing would be added,
    // and with two each event would count double.
    ASSERT_EQ(room->activeInstances.count, 1);

    gameGlobals.score = 0;
    struct Step {
        const char* variable;
        double value;
        int32_t scoreAfter;
    };
    // Each step starts from the value the step before it left, so they cannot be reordered. An
    // event needs an old value above 0 and a new one at or below it. Health must keep its
    // fraction: if 0.5 were stored as 0, the step to 0 would run no event.
    const Step steps[] = {
        {"lives", 1, 0},    // -1 to 1: up
        {"lives", 0, 1},    // 1 to 0: the no-more-lives event
        {"lives", -1, 1},   // 0 to -1: nothing
        {"lives", 0, 1},    // -1 to 0: nothing
        {"health", 0.5, 1},
        {"health", 0, 101},  // 0.5 to 0: the no-more-health event
        {"health", -3, 101},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.variable) + " = " + std::to_string(step.value));
        EXPECT_TRUE(write(step.variable, step.value));
        EXPECT_EQ(gameGlobals.score, step.scoreAfter);
    }
    EXPECT_EQ(readReal("lives"), 0);
    // Values below zero are stored as written and not held at 0.
    EXPECT_EQ(readReal("health"), -3);
    // An error in one of the event handlers could end the game without changing the score checks,
    // so the absence of exit codes is checked separately.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
}

}  // namespace
