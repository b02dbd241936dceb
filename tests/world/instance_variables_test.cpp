// The built-in variable table as start-up fills it, the conversions every
// built-in variable shares (against Python's round and struct), and the
// instance variables read and written by assembled bytecode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "tests/support/run_process.h"
#include "tests/vm/stack_program.h"
#include "vm/variables.h"
#include "world/builtins/instance_variables.h"
#include "world/builtins/variable_conversions.h"
#include "world/instances/instance.h"
#include "world/loop/event_passes.h"
#include "world/rooms/room.h"

namespace {

// One expected row of the built-in table. Its position in ExpectedRows is the id the tests look
// for, so a row added or moved in the real table has to be added or moved at the same place here.
struct TableRow {
    const char* name;
    // Checked twice per row: against the entry's own flag and against whether the entry has a
    // setter at all.
    bool settable;
};

// Copied from the instance variable table, in its order.
const TableRow ExpectedRows[] = {
    {"x", true},
    {"y", true},
    {"previous_x", true},
    {"previous_y", true},
    {"start_x", true},
    {"start_y", true},
    {"hspeed", true},
    {"vspeed", true},
    {"direction", true},
    {"speed", true},
    {"friction", true},
    {"gravity", true},
    {"gravity_direction", true},
    {"object_index", false},
    {"id", false},
    {"alarm", true},
    {"solid", true},
    {"visible", true},
    {"persistent", true},
    {"depth", true},
    {"bbox_left", false},
    {"bbox_right", false},
    {"bbox_top", false},
    {"bbox_bottom", false},
    {"sprite_index", true},
    {"image_index", true},
    {"image_single", true},
    {"image_count", false},
    {"sprite_width", false},
    {"sprite_height", false},
    {"sprite_origin_x", false},
    {"sprite_origin_y", false},
    {"image_x_scale", true},
    {"image_y_scale", true},
    {"image_angle", true},
    {"image_alpha", true},
    {"image_blend", true},
    {"image_speed", true},
    {"mask_index", true},
    {"path_index", false},
    {"path_position", true},
    {"path_previous_position", true},
    {"path_speed", true},
    {"path_scale", true},
    {"path_orientation", true},
    {"path_end_action", true},
    {"timeline_index", true},
    {"timeline_position", true},
    {"timeline_speed", true},
    {"timeline_running", true},
    {"timeline_loop", true},
    {"async_map", false},
    {"purchase_map", false},
    {"physics_angle", true},
    {"physics_x", true},
    {"physics_y", true},
    {"physics_angular_velocity", true},
    {"physics_velocity_x", true},
    {"physics_velocity_y", true},
    {"physics_step_speed_x", true},
    {"physics_step_speed_y", true},
    {"physics_angular_damping", true},
    {"physics_linear_damping", true},
    {"physics_bullet", true},
    {"physics_fixed_rotation", true},
    {"physics_active", true},
    {"physics_mass", false},
    {"physics_inertia", false},
    {"physics_centre_x", false},
    {"physics_centre_y", false},
    {"physics_step_speed", false},
    {"physics_dynamic", false},
    {"physics_kinematic", false},
    {"physics_sleeping", false},
    {"physics_previous_x", false},
    {"physics_previous_y", false},
    {"physics_contact_count", false},
    {"physics_contact_x", false},
    {"physics_contact_y", false},
    {"physics_contact_normal_x", false},
    {"physics_contact_normal_y", false},
    {"display_multisample_levels", false},
    {"step_delta_us", false},
    {"constant_one", false},
    {"layer", true},
};

// Ids whose values belong to the game rather than to one instance.
bool needsNoInstance(int32_t id) { return id == 51 || id == 52 || (id >= 81 && id <= 83); }

// Fills the table before each test and frees it afterwards, so ids found in one test cannot come
// from another test's filling.
class BuiltinVariableTableTest : public testing::Test {
protected:
    void SetUp() override { initBuiltinVariables(); }
    void TearDown() override { freeBuiltinVariables(); }
};

// Walks the ids from 0 and checks both directions: the entry at an id has the expected name, and
// looking that name up leads back to the same id.
TEST_F(BuiltinVariableTableTest, NamesAndIdsFollowTheTable) {
    constexpr int32_t rows = int32_t(sizeof ExpectedRows / sizeof ExpectedRows[0]);
    // Ties the copied list to the id count at compile time. Other tests index ExpectedRows with
    // ids below InstanceVariableId::Count, and this keeps those reads inside the array.
    static_assert(rows == InstanceVariableId::Count);
    // The table may hold more entries than the instance variables, so only a lower bound is
    // checked. It stops the test before the loop would read past a shorter table.
    ASSERT_GE(BuiltinVariableTable.count, rows);
    for (int32_t id = 0; id < rows; ++id) {
        SCOPED_TRACE(id);
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[id];
        EXPECT_STREQ(entry.name, ExpectedRows[id].name);
        EXPECT_EQ(entry.settable != 0, ExpectedRows[id].settable);
        // A read-only row is one without a setter, so the pointer has to agree with the flag
        // checked just before.
        EXPECT_EQ(entry.setter != nullptr, ExpectedRows[id].settable);
        EXPECT_NE(entry.getter, nullptr);
        EXPECT_EQ(findBuiltinVariable(ExpectedRows[id].name), id);
    }
    // The two ends of the numbering: 85 rows give ids 0 to 84.
    EXPECT_EQ(findBuiltinVariable("x"), 0);
    EXPECT_EQ(findBuiltinVariable("layer"), 84);
}

// A second filling has to start over instead of appending. Appended rows would raise the count,
// and ids that callers already hold could stop matching.
TEST_F(BuiltinVariableTableTest, FillingAgainGivesTheSameIds) {
    const int32_t count = BuiltinVariableTable.count;
    initBuiltinVariables();
    EXPECT_EQ(BuiltinVariableTable.count, count);
    EXPECT_EQ(findBuiltinVariable("depth"), 19);
    EXPECT_EQ(findBuiltinVariable("layer"), 84);
}

// Every instance getter and setter fails without an instance, and the game
// values answer with or without one; nothing is read through a null pointer.
TEST_F(BuiltinVariableTableTest, WithoutAnInstanceInstanceVariablesFail) {
    // A script object that is not an Instance. It covers the case where self is not null but still
    // has no instance fields to read.
    ScriptObject* plain = newScriptObject(4, ValueKind::Unset, true);
    for (ScriptObject* self : {static_cast<ScriptObject*>(nullptr), plain}) {
        for (int32_t id = 0; id < InstanceVariableId::Count; ++id) {
            SCOPED_TRACE(std::string(ExpectedRows[id].name) + (self ? " on a plain object" : " without self"));
            Value out = Value::makeReal(0);
            // Only ids 51, 52 and 81 to 83 may succeed here, with a null self as well as with the
            // plain object.
            EXPECT_EQ(getInstanceVariable(self, id, WholeValueIndex, out), needsNoInstance(id));
            out.release();
            Value value = Value::makeReal(3);
            // Writes fail for the whole range: the five game values that can be read without an
            // instance have no setter either.
            EXPECT_FALSE(setInstanceVariable(self, id, WholeValueIndex, value));
        }
    }
    ScriptObject::release(plain);
}

// The hooks and the step time are globals, so the test saves or resets them around its own values.
TEST_F(BuiltinVariableTableTest, GameValuesComeFromTheirHooks) {
    InstanceVariableHooks saved = instanceVariableHooks;
    // Reads with a null self, which works because the variables asked for here are game values and
    // not instance fields.
    auto read = [](const char* name) {
        Value out = Value::makeReal(0);
        EXPECT_TRUE(getInstanceVariable(nullptr, findBuiltinVariable(name), WholeValueIndex, out));
        return out.real;
    };
    // With no hooks installed the getters fall back to fixed answers: -1 for the two maps and 0
    // for the multisample levels. constant_one is 1 without any hook.
    instanceVariableHooks = InstanceVariableHooks{};
    EXPECT_EQ(read("async_map"), -1);
    EXPECT_EQ(read("purchase_map"), -1);
    EXPECT_EQ(read("display_multisample_levels"), 0);
    EXPECT_EQ(read("constant_one"), 1);
    instanceVariableHooks.asyncMapId = [] { return 7; };
    instanceVariableHooks.purchaseMapId = [] { return 9; };
    // The levels come back as one combined number: 2 | 4 | 8 is 14.
    instanceVariableHooks.multisampleLevels = [] { return 2 | 4 | 8; };
    // 2 to the 40th is 1099511627776, which a double holds exactly. A getter passing the time
    // through a 32-bit integer would lose it.
    stepDeltaMicroseconds = int64_t(1) << 40;  // beyond 32 bits
    EXPECT_EQ(read("async_map"), 7);
    EXPECT_EQ(read("purchase_map"), 9);
    EXPECT_EQ(read("display_multisample_levels"), 14);
    EXPECT_EQ(read("step_delta_us"), 1099511627776.0);
    stepDeltaMicroseconds = 0;
    instanceVariableHooks = saved;
}

// Sends the save area to a temporary directory, dumps the names there and reads the file back.
// Line n of the dump belongs to id n.
TEST_F(BuiltinVariableTableTest, TheNameListGoesIntoTheSaveArea) {
    consoleEchoOff = true;
    std::string dir = testing::TempDir() + "playform-names-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and dir holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setSaveAreaGameName("names");
    dumpBuiltinVariableNames();
    std::istringstream lines(readAll(dir + "/playform/names/" + BuiltinVariableDumpFile));
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);) read.push_back(line);
    ASSERT_EQ(int32_t(read.size()), BuiltinVariableTable.count);
    EXPECT_EQ(read[0], "x\tread and write");
    EXPECT_EQ(read[14], "id\tread only");
    EXPECT_EQ(read[84], "layer\tread and write");
    // The environment variable and the game name belong to the whole process, so both are set back
    // before the directory is removed.
    unsetenv("XDG_DATA_HOME");
    setSaveAreaGameName("game");
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- conversions

TEST(VariableConversions, RoundingAndNarrowingMatchPython) {
    // Chosen at the edges: ties such as 0.5 and 2.5, 16777217 (2^24 + 1, which a single cannot
    // hold), both ends of the 32-bit range, the point where a single becomes infinite, and 1e-50,
    // which becomes 0 as a single.
    const char* inputs[] = {"0.4", "0.5", "0.6", "1.5", "2.5", "-2.5", "100.5", "16777217", "-0.5", "0.0",
                            "2147483647.4", "2147483647.5", "-2147483648.5", "-2147483649.0", "3.4028235677973366e38",
                            "1e39", "-1e300", "1e-50"};
    std::string input;
    for (const char* text : inputs) input += std::string(text) + "\n";
    std::string path = testing::TempDir() + "conversion-inputs.txt";
    std::string output;
    // The script answers one line per input with four fields: the input, its rounded integer, its
    // value as a single, and the integer rounded from that single.
    ASSERT_EQ(runProcessWithInput("python3 " PLAYFORM_SOURCE_DIR "/tests/world/conversion_reference.py", input, path,
                                  output),
              0);
    std::remove(path.c_str());

    // The script writes "out" for an integer that does not fit, so it needs no knowledge of the
    // number the C++ side uses for that case.
    auto integer = [](const std::string& text) { return text == "out" ? OutOfRangeInteger : int32_t(std::stoll(text)); };
    std::istringstream lines(output);
    int32_t checked = 0;
    for (std::string line; std::getline(lines, line); ++checked) {
        SCOPED_TRACE(line);
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 4u);
        Value value = Value::makeReal(std::stod(fields[0]));
        const double single = std::stod(fields[2]);
        EXPECT_EQ(variableInt(value), integer(fields[1]));
        EXPECT_EQ(double(variableSingle(value)), single);
        // Rounding after narrowing can differ from rounding directly: 16777217 gives 16777217 as
        // an int, but 16777216 once it has passed through a single.
        EXPECT_EQ(variableIntFromSingle(value), integer(fields[3]));
        EXPECT_EQ(variableFlag(value), integer(fields[3]) != 0);
        // Truth and flag part ways on negative numbers: -2.5 rounds to -2, which is a set flag but
        // not true.
        EXPECT_EQ(variableTruth(value), integer(fields[1]) >= 1);
        EXPECT_EQ(variableReal(value), std::stod(fields[0]));
    }
    // Without this count an empty output from the script would pass, since the loop would compare
    // nothing.
    EXPECT_EQ(checked, int32_t(sizeof inputs / sizeof inputs[0]));
}

TEST(VariableConversions, NaNInfinitiesAndTwoToThe31GiveTheOutOfRangeInteger) {
    const double inf = std::numeric_limits<double>::infinity();
    // 2147483648 is the first whole number above the 32-bit signed range. The other three have no
    // integer value at all.
    for (double d : {std::nan(""), inf, -inf, 2147483648.0}) {
        SCOPED_TRACE(d);
        Value value = Value::makeReal(d);
        EXPECT_EQ(variableInt(value), OutOfRangeInteger);
        EXPECT_EQ(variableIntFromSingle(value), OutOfRangeInteger);
        EXPECT_EQ(variableTruncated(value), OutOfRangeInteger);
        EXPECT_TRUE(variableFlag(value));    // not 0
        EXPECT_FALSE(variableTruth(value));  // not above the threshold
    }
    // Narrowing to a single keeps NaN and infinity as they are; only the integer conversions
    // replace them.
    Value nan = Value::makeReal(std::nan(""));
    EXPECT_TRUE(std::isnan(variableSingle(nan)));
    Value minusInf = Value::makeReal(-inf);
    EXPECT_EQ(variableSingle(minusInf), -std::numeric_limits<float>::infinity());
}

// Kinds other than real go through the same conversions, and undefined counts as 0. The last case
// separates truncating from rounding: -3.9 becomes -3, where rounding would give -4.
TEST(VariableConversions, OtherKindsConvertThroughTheirNumber) {
    Value undefined = Value::make(ValueKind::Undefined);
    Value i32 = Value::makeInt32(-7);
    EXPECT_EQ(variableInt(i32), -7);
    Value boolean = Value::makeBool(true);
    EXPECT_TRUE(variableFlag(boolean));
    EXPECT_EQ(variableInt(undefined), 0);
    Value truncated = Value::makeReal(-3.9);
    EXPECT_EQ(variableTruncated(truncated), -3);
}

// ---------------------------------------------------------------- through bytecode

// "#id" of a built-in variable, for assembler text.
std::string var(const char* name) {
    // The id is looked up while the text is being built, so the table must already be filled.
    // InstanceVariableRuns does that in SetUp.
    int32_t id = findBuiltinVariable(name);
    EXPECT_GE(id, 0) << name;
    return "#" + std::to_string(id);
}

// What a push of self's variable (with an index from the stack when given) records.
std::string readText(const char* name) { return stack_test::rec("self." + var(name)); }
std::string readIndexed(const char* name, int32_t index) {
    // The index is pushed first because the "[]" form takes it from the stack.
    return "push.i " + std::to_string(index) + "\n" + stack_test::rec("self." + var(name) + "[]");
}
std::string writeText(const char* name, const std::string& value) {
    // For x and "4" this gives push.d 4 followed by pop.v.d self.#0, a double stored into the
    // variable.
    return "push.d " + value + "\n pop.v.d self." + var(name) + "\n";
}
std::string writeIndexed(const char* name, int32_t index, const std::string& value) {
    // The value goes on the stack before the index, so the indexed pop finds the index on top and
    // the value below it.
    return "push.d " + value + "\n push.i " + std::to_string(index) + "\n pop.v.d self." + var(name) + "[]\n";
}

// Runs assembled text against self, the instance StackWorld provides. Tests set its fields
// directly, run a read or write through bytecode, then compare the recorded values or the fields.
class InstanceVariableRuns : public stack_test::StackWorld {
protected:
    void SetUp() override {
        StackWorld::SetUp();
        initBuiltinVariables();
    }
    void TearDown() override {
        // The pending list holds plain pointers to instances, so it is emptied before the base
        // class takes its world down.
        PendingDepthChanges.release();
        StackWorld::TearDown();
    }
    // Runs the text and answers what it recorded, one entry per read.
    std::vector<std::string> recorded(const std::string& text) {
        // Exit codes and records are kept outside the fixture and would pile up over several runs
        // in one test. Clearing both makes the answer cover this run alone.
        ErrorCapture::exitCodes().clear();
        stack_test::records().clear();
        run(text);
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
        return stack_test::records();
    }
    // Runs the text expecting the interpreter's error containing message.
    // The run ends there: the record after the text is never made.
    void expectError(const std::string& text, const char* message) {
        ErrorCapture::exitCodes().clear();
        // Lets several failing runs follow each other in one test, as the loop over read-only
        // names does, with each starting from a clean error state.
        resetRuntimeErrorState();
        stack_test::records().clear();
        run(text + "call.i test_record(0)\n");
        // Exactly one exit with the interpreter's code: a second report or another code fails as
        // well.
        EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{InterpreterErrorExitCode});
        EXPECT_NE(ErrorCapture::lastReport().find(message), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_TRUE(stack_test::records().empty());
    }
    using Strings = std::vector<std::string>;
};

TEST_F(InstanceVariableRuns, PositionWritesMarkTheBoxOnlyWhenTheyChangeIt) {
    self->x = 4;
    // Starts from a clean box so that the write of an equal value can be seen to leave it clean.
    self->boundsDirty = 0;
    EXPECT_EQ(recorded(writeText("x", "4")), Strings{});
    EXPECT_EQ(self->boundsDirty, 0);
    EXPECT_EQ(recorded(writeText("x", "10.7") + writeText("y", "-3.2")), Strings{});
    // Positions are stored as singles, so the comparison is with 10.7f and not with the double
    // 10.7.
    EXPECT_EQ(self->x, 10.7f);
    EXPECT_EQ(self->y, -3.2f);
    EXPECT_EQ(self->boundsDirty, 1);
    // Without a mask sprite the box is the position truncated toward zero.
    EXPECT_EQ(recorded(readText("bbox_left") + readText("bbox_top") + readText("bbox_right")),
              (Strings{"r:10", "r:-3", "r:10"}));
    // Reading the box worked it out again, which clears the mark set by the position writes.
    EXPECT_EQ(self->boundsDirty, 0);
}

TEST_F(InstanceVariableRuns, AlarmIndicesOutsideTheArraySelectAlarmZero) {
    // 12 is the first index past the last alarm, -1 lies before the first, and the third case uses
    // no index at all. All three have to end at alarm 0.
    const struct {
        const char* what;
        int32_t index;
        bool whole;
    } cases[] = {{"index 12", 12, false}, {"index -1", -1, false}, {"no index", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The other alarms are set to -1 so that a write landing on the wrong one shows up in the
        // loop below.
        for (int32_t& alarm : self->alarms) alarm = -1;
        self->alarms[0] = 5;
        std::string read = c.whole ? readText("alarm") : readIndexed("alarm", c.index);
        EXPECT_EQ(recorded(read), Strings{"r:5"});
        std::string write = c.whole ? writeText("alarm", "8.6") : writeIndexed("alarm", c.index, "8.6");
        recorded(write);
        EXPECT_EQ(self->alarms[0], 9);  // int from single
        for (int32_t i = 1; i < InstanceAlarmCount; ++i) EXPECT_EQ(self->alarms[i], -1) << i;
    }
    // Index 11 is the last real alarm and must reach its own slot instead of falling back to alarm
    // 0.
    EXPECT_EQ(recorded(writeIndexed("alarm", 11, "3") + readIndexed("alarm", 11)), Strings{"r:3"});
}

// image_single reads -1 while the animation runs and the frame number once it is stopped. Writing
// a frame sets the speed to 0.
TEST_F(InstanceVariableRuns, ImageSingleStopsAndRestartsTheAnimation) {
    self->imageSpeed = 0.5f;
    self->imageIndex = 1;
    EXPECT_EQ(recorded(readText("image_single")), Strings{"r:-1"});
    EXPECT_EQ(recorded(writeText("image_single", "2") + readText("image_single")), Strings{"r:2"});
    EXPECT_EQ(self->imageSpeed, 0);
    EXPECT_EQ(self->imageIndex, 2);
    EXPECT_EQ(recorded(writeText("image_single", "-1") + readText("image_single")), Strings{"r:-1"});
    // Restarting sets the default speed; the 0.5 from before the stop is not remembered.
    EXPECT_EQ(self->imageSpeed, DefaultImageSpeed);
    EXPECT_EQ(self->imageIndex, 2);  // the frame stays where it is
}

TEST_F(InstanceVariableRuns, SpriteIndexIsTruncatedAndAMissingSpriteHasNoSize) {
    // A frame number is left on the instance to show that image_index still reads 0 when the
    // sprite does not exist.
    self->imageIndex = 4;
    EXPECT_EQ(recorded(writeText("sprite_index", "3.9") + readText("sprite_index") + readText("image_count") +
                       readText("image_index") + readText("sprite_width") + readText("sprite_origin_y")),
              (Strings{"r:3", "r:0", "r:0", "r:0", "r:0"}));
    EXPECT_EQ(self->spriteIndex, 3);
}

TEST_F(InstanceVariableRuns, DepthChangesJoinThePendingListOnce) {
    self->depth = 10;
    // The assignment above went straight to the field, so the list starts empty and any later
    // entry comes from the setter.
    PendingDepthChanges.clear();
    recorded(writeText("depth", "10"));
    EXPECT_EQ(PendingDepthChanges.count, 0);
    // Two real changes in one run give one entry. The list says which instance changed, and the
    // depth to use is the last one written, 7.
    recorded(writeText("depth", "-5.5") + writeText("depth", "7"));
    EXPECT_EQ(self->depth, 7);
    ASSERT_EQ(PendingDepthChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.items[0], self);
    EXPECT_EQ(recorded(readText("depth")), Strings{"r:7"});
}

TEST_F(InstanceVariableRuns, ReadOnlyVariablesRefuseWrites) {
    // The names cover instance fields, computed values and a game value, all of which have to end
    // in the same error.
    for (const char* name : {"id", "object_index", "bbox_left", "image_count", "path_index", "constant_one"}) {
        SCOPED_TRACE(name);
        expectError(writeText(name, "1"), "unable to set");
    }
    EXPECT_EQ(self->id, 100090);
}

TEST_F(InstanceVariableRuns, FlagsRoundAndTruthComparesWithTheThreshold) {
    const struct {
        const char* name;
        const char* value;
        // A pointer to the member lets one loop set and check different flags. The rows for solid,
        // visible and persistent use the flag conversion, the timeline ones the truth conversion.
        uint8_t Instance::*field;
        uint8_t expected;
    } cases[] = {
        {"solid", "0.4", &Instance::solid, 0},
        {"solid", "0.6", &Instance::solid, 1},
        {"visible", "0.5", &Instance::visible, 0},
        {"persistent", "-1", &Instance::persistent, 1},
        {"timeline_running", "1", &Instance::timelineRunning, 1},
        {"timeline_running", "0.6", &Instance::timelineRunning, 1},
        {"timeline_loop", "0.4", &Instance::timelineLoop, 0},
        {"timeline_loop", "-3", &Instance::timelineLoop, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        // Starts from the opposite of the expected value, so a write that did nothing would fail.
        self->*c.field = 1 - c.expected;
        recorded(writeText(c.name, c.value));
        EXPECT_EQ(self->*c.field, c.expected);
        EXPECT_EQ(recorded(readText(c.name)), Strings{c.expected ? "r:1" : "r:0"});
    }
}

TEST_F(InstanceVariableRuns, StoredFieldsTakeTheirConversion) {
    recorded(writeText("image_blend", "4294967295") + writeText("path_end_action", "2.5") +
             writeText("timeline_index", "3.5") + writeText("image_alpha", "1.7") + writeText("friction", "0.1") +
             writeText("path_position", "1.5") + writeText("path_previous_position", "-2"));
    // Ties go to the even neighbour: 2.5 gives 2 here and 3.5 gives 4 on the next line.
    EXPECT_EQ(self->pathEndAction, 2);
    EXPECT_EQ(self->timelineIndex, 4);
    EXPECT_EQ(self->imageAlpha, 1.7f);  // no range check
    EXPECT_EQ(self->friction, 0.1f);
    EXPECT_EQ(self->pathPosition, 1);  // clamped
    EXPECT_EQ(self->pathPreviousPosition, 0);
    // 2^32 - 1 narrowed to single is 2^32, outside 32 bits.
    EXPECT_EQ(self->imageBlend, OutOfRangeInteger);
    // The field is signed, so this colour is stored as a negative number, yet the getter has to
    // answer 4278190335.
    self->imageBlend = int32_t(0xFF0000FFu);
    EXPECT_EQ(recorded(readText("image_blend")), Strings{"r:4278190335"});  // read as unsigned
}

TEST_F(InstanceVariableRuns, MotionWritesKeepSpeedAndDirectionConsistent) {
    // Vertical speed 3 is downward, and down is direction 270, since y grows downward while angles
    // grow the other way.
    EXPECT_EQ(recorded(writeText("hspeed", "0") + writeText("vspeed", "3") + readText("direction") + readText("speed")),
              (Strings{"r:270", "r:3"}));
    // -90 is brought into the range from 0 and reads back as 270. That is the direction the
    // instance already had, so vspeed stays 3.
    EXPECT_EQ(recorded(writeText("direction", "-90") + readText("direction") + readText("vspeed")),
              (Strings{"r:270", "r:3"}));
    recorded(writeText("speed", "2") + writeText("direction", "180"));
    EXPECT_EQ(self->hspeed, -2);
    EXPECT_EQ(self->vspeed, 0);  // sin 180 degrees snaps to 0
}

TEST_F(InstanceVariableRuns, LayerReadsMinusOneWithoutLayersAndKeepsAWrittenId) {
    // The instance claims to be on layer 5, but the room has no such layer, so the getter answers
    // -1 instead of the stored id.
    self->onLayer = 1;
    self->layerId = 5;
    EXPECT_EQ(recorded(readText("layer")), Strings{"r:-1"});
    EXPECT_EQ(recorded(writeText("layer", "12.9") + readText("layer")), Strings{"r:-1"});
    // The written id is truncated, 12.9 to 12, and kept although reading it still gives -1.
    EXPECT_EQ(self->layerId, 12);
}

TEST_F(InstanceVariableRuns, PhysicsVariablesFailWithoutABody) {
    // Without a body the getter and the setter both fail, and each failure surfaces as the
    // interpreter's ordinary message for that direction.
    expectError(readText("physics_x"), ".physics_x is read before it is set");
    expectError(writeText("physics_x", "1"), "unable to set the variable physics_x");
    expectError(readText("physics_contact_count"), ".physics_contact_count is read before it is set");
}

TEST_F(InstanceVariableRuns, BuiltinPushWithoutAnInstanceReportsTheReadError) {
    expectError("pushbltn.v builtin." + var("x") + "\n popz.v\n", "x (id 0");
    // A game value reads without an instance.
    EXPECT_EQ(recorded("pushbltn.v builtin." + var("constant_one") + "\n call.i test_record(1)\n popz.v\n"),
              Strings{"r:1"});
}

// Uses a list of its own for the growth part and the global list for addPendingDepthChange, which
// must behave the same way.
TEST(PendingDepthChangeList, AnInstanceIsListedOnceAndTheListGrows) {
    PendingInstanceList list;
    std::vector<Instance*> instances;
    for (int32_t i = 0; i < 40; ++i) instances.push_back(new Instance(100000 + i, 0));
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(list.add(instances[i]), i);
    // Adding a listed instance returns its existing position, 17, and the count stays at 40.
    EXPECT_EQ(list.add(instances[17]), 17);
    EXPECT_EQ(list.count, 40);
    EXPECT_GE(list.capacity, 40);
    EXPECT_EQ(addPendingDepthChange(instances[3]), 0);
    EXPECT_EQ(addPendingDepthChange(instances[3]), 0);
    EXPECT_EQ(addPendingDepthChange(instances[4]), 1);
    list.release();
    // Entries 3 and 4 are still on the global list here. Deleting them has to take them off it,
    // which the count below confirms.
    for (Instance* instance : instances) delete instance;  // each leaves the global list too
    EXPECT_EQ(PendingDepthChanges.count, 0);
    PendingDepthChanges.release();
}

}  // namespace
