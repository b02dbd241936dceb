// The asset built-ins' registrar (names, argument counts and flags in order, in
// both modes) and the path and timeline rows called through the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/path.h"
#include "data/script_chunk.h"
#include "data/timeline.h"
#include "host/asset_builtins.h"
#include "script_objects/accessor_record.h"
#include "script_objects/object_properties.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"

namespace {

// One expected registry row. A field added here has to be added to every row of the table below,
// whose initialisers are positional.
struct Row {
    const char* name;
    int32_t count;
    int flag;
};

// The script, path and timeline tables as the registrar must lay them.
const Row kScriptPathTimeline[] = {
    {"script_name", 1, 0}, {"script_exists", 1, 0}, {"script_get_name", 1, 0}, {"script_get_text", 1, 0},
    {"script_execute", -1, 0}, {"path_name", 1, 0}, {"path_exists", 1, 0}, {"path_get_name", 1, 0},
    {"path_get_length", 1, 0}, {"path_get_time", 2, 0}, {"path_get_kind", 1, 0}, {"path_get_closed", 1, 0},
    {"path_get_precision", 1, 0}, {"path_get_number", 1, 0}, {"path_get_point_x", 2, 0},
    {"path_get_point_y", 2, 0}, {"path_get_point_speed", 2, 0}, {"path_get_x", 2, 0}, {"path_get_y", 2, 0},
    {"path_get_speed", 2, 0}, {"path_set_kind", 2, 1}, {"path_set_closed", 2, 1}, {"path_set_precision", 2, 1},
    {"path_add", 0, 1}, {"path_duplicate", 1, 1}, {"path_assign", 2, 1}, {"path_append", 2, 1},
    {"path_delete", 1, 1}, {"path_add_point", 4, 1}, {"path_insert_point", 5, 1}, {"path_change_point", 5, 1},
    {"path_delete_point", 2, 1}, {"path_clear_points", 1, 1}, {"path_reverse", 1, 1}, {"path_mirror", 1, 1},
    {"path_flip", 1, 1}, {"path_rotate", 2, 1}, {"path_rescale", 3, 1}, {"path_shift", 3, 1},
    {"timeline_name", 1, 0}, {"timeline_exists", 1, 0}, {"timeline_get_name", 1, 0}, {"timeline_add", 0, 1},
    {"timeline_delete", 1, 1}, {"timeline_moment_clear", 2, 1}, {"timeline_clear", 1, 1},
    {"timeline_moment_add", 3, 1}, {"timeline_moment_add_script", 3, 1}, {"timeline_size", 1, 1},
    {"timeline_max_moment", 1, 1},
};
// The sum is 98, so the first script row is expected at entry 98. The same four counts give the
// starts checked further down: backgrounds at 45, sounds at 45 + 26 = 71, fonts at 71 + 11 = 82.
constexpr int32_t kBefore = 45 + 26 + 11 + 16;  // sprite, background, sound and font rows

// Lives at namespace scope because the error hook is a lambda that captures nothing. SetUp zeroes
// it, so within one test it accumulates over all calls.
int reports = 0;

// Gives each test a fresh registry and empty path and timeline tables, so the first path or
// timeline added gets index 0 and a high index such as 9 is sure to be missing.
class AssetBuiltins : public testing::Test {
protected:
    // As a fixture member it is constructed before SetUp and destroyed after TearDown, so it
    // covers both.
    ErrorCapture capture;
    void SetUp() override {
        freeBuiltinRegistry();
        registerAssetBuiltins();
        initPathTable();
        createTimelineTable();
        reports = 0;
        // The increment makes the comparison true for every report, so the hook counts the error
        // and also claims it as handled.
        runtimeErrorHooks.debuggerTakesError = [](const char*) { return ++reports > 0; };
    }
    void TearDown() override {
        clearPathTable();
        freeTimelineTable();
        freeBuiltinRegistry();
        // The registration test ends its loop with layer mode on; without this reset the next
        // test's SetUp would register the layer mode set of rows.
        gameData.layerMode = false;
    }

    // Runs a registered body directly, with null self and other objects and every argument passed
    // as a real. An unknown name fails the expectation but does not stop the test: the body is
    // skipped and the preset 0 comes back.
    double call(const char* name, std::vector<double> args) {
        // By the registry's own order (script_execute resolves to the interpreter's path by name).
        int32_t id = -1;
        // The scan stops at the first match, so if a name were registered twice the earlier entry
        // would be the one called.
        for (int32_t i = 0; i < builtinRegistry.count && id < 0; ++i)
            if (std::string(builtinRegistry.entries[i].name) == name) id = i;
        EXPECT_GE(id, 0) << name;
        std::vector<Value> values;
        for (double a : args) values.push_back(Value::makeReal(a));
        // As the interpreter calls it: the result preset to the real 0.
        Value result = Value::makeReal(0);
        if (id >= 0) builtinRegistry.entries[id].function(&result, nullptr, nullptr, int32_t(args.size()), values.data());
        // -999 marks an answer that is not a real; no test here expects that number, so a wrong
        // result kind shows up as a mismatch.
        const double d = result.is(ValueKind::Real) ? result.real : -999;
        // The number is copied out first because the release ends the use of the value, which may
        // hold a string or object when a body answers wrongly.
        result.release();
        return d;
    }
};

}  // namespace

// Registers afresh in each mode and checks totals, then the fixed block row by row, then a few
// landmark positions. A row inserted, dropped or moved in the registrar shifts the later positions
// and fails here.
TEST_F(AssetBuiltins, RegistrationOrderCountsAndFlagsInBothModes) {
    for (bool layerMode : {false, true}) {
        SCOPED_TRACE(layerMode ? "layer mode" : "older mode");
        freeBuiltinRegistry();
        gameData.layerMode = layerMode;
        registerAssetBuiltins();
        // The total is 98 + 50 + 24 + 21 + 2 = 195 in the older mode and 98 + 50 + 22 + 22 + 2 =
        // 194 in layer mode. This is an ASSERT because the loop below indexes the entries directly
        // and must not run past a short registry.
        ASSERT_EQ(builtinRegistry.count, kBefore + 50 + (layerMode ? 22 : 24) + (layerMode ? 22 : 21) + 2);
        for (size_t i = 0; i < std::size(kScriptPathTimeline); ++i) {
            const BuiltinEntry& e = builtinRegistry.entries[kBefore + int32_t(i)];
            EXPECT_STREQ(e.name, kScriptPathTimeline[i].name);
            EXPECT_EQ(e.argumentCount, kScriptPathTimeline[i].count) << e.name;
            EXPECT_EQ(e.flag, kScriptPathTimeline[i].flag) << e.name;
        }
        // Answers -1 for a name that is not registered, which the mode checks below turn into an
        // absent or present test.
        auto position = [](const char* name) {
            for (int32_t i = 0; i < builtinRegistry.count; ++i)
                if (std::string(builtinRegistry.entries[i].name) == name) return i;
            return -1;
        };
        EXPECT_EQ(position("sprite_name"), 0);
        EXPECT_EQ(position("background_name"), 45);
        EXPECT_EQ(position("sound_name"), 71);
        EXPECT_EQ(position("font_name"), 82);
        EXPECT_EQ(position("object_name"), kBefore + 50);
        EXPECT_EQ(position("object_get_depth") >= 0, !layerMode);
        EXPECT_EQ(position("object_set_depth") >= 0, !layerMode);
        EXPECT_EQ(position("room_get_camera") >= 0, layerMode);
        EXPECT_EQ(position("asset_get_type"), builtinRegistry.count - 1);
        // In layer mode the row is absent, so the index falls back to entry 0, sprite_name, whose
        // flag is 0; this keeps -1 from being used as an index.
        EXPECT_EQ(builtinRegistry.entries[position("object_set_depth") < 0 ? 0 : position("object_set_depth")].flag,
                  layerMode ? 0 : 1);
        EXPECT_EQ(builtinRegistry.entries[position("room_set_view")].argumentCount, 16);
    }
}

// Index 9 is never created, so each row must take its missing-item branch. The first group must
// stay silent whatever it answers; the calls after it must report as well.
TEST_F(AssetBuiltins, MissingPathsAnswerAsTheTableSays) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double answer;
    } cases[] = {
        {"path_get_length", {9}, -1}, {"path_get_time", {9, 2}, -1}, {"path_get_kind", {9}, -1},
        {"path_get_closed", {9}, 0},  {"path_get_precision", {9}, -1}, {"path_get_number", {9}, -1},
        {"path_get_point_x", {9, 0}, -1}, {"path_get_point_y", {9, 0}, -1}, {"path_get_point_speed", {9, 0}, -1},
        {"path_get_x", {9, 0.5}, -1}, {"path_get_y", {9, 0.5}, -1}, {"path_get_speed", {9, 0.5}, -1},
        {"path_exists", {9}, 0}, {"path_set_kind", {9, 1}, 0}, {"path_add_point", {9, 1, 2, 3}, 0},
        {"path_reverse", {9}, 0}, {"path_rotate", {9, 4}, 0}, {"timeline_size", {9}, -1},
        {"timeline_max_moment", {9}, -1}, {"timeline_exists", {9}, 0}, {"timeline_clear", {9}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name;
    EXPECT_EQ(reports, 0);
    // The counter is not reset between these calls, so each expected value is the running total
    // and the difference is what one call adds: one each for delete and duplicate, two for append.
    EXPECT_EQ(call("path_delete", {9}), 0);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(call("path_duplicate", {9}), 0);
    EXPECT_EQ(reports, 2);
    call("path_append", {9, 0});
    EXPECT_EQ(reports, 4);
    EXPECT_EQ(call("timeline_delete", {9}), 0);
    EXPECT_EQ(reports, 5);
}

// The steps build on each other: later expectations depend on the points, the open shape and the
// indices left by earlier calls, so reordering them changes the numbers.
TEST_F(AssetBuiltins, PathRowsEditAndQuery) {
    const double p = call("path_add", {});
    EXPECT_EQ(p, 0);
    EXPECT_EQ(call("path_get_closed", {p}), 1);
    // Opened before measuring: the open path runs 100 right and 100 down, length 200, while a
    // closing stretch back to the start would lengthen it.
    call("path_set_closed", {p, 0});
    EXPECT_EQ(call("path_add_point", {p, 0, 0, 100}), 0);  // the index is known but not answered
    call("path_add_point", {p, 100, 0, 50});
    call("path_add_point", {p, 100, 100, 20});
    EXPECT_EQ(call("path_get_number", {p}), 3);
    // Only points 0 to 2 exist, so index 99 must fall back to the default point instead of reading
    // past the end.
    EXPECT_EQ(call("path_get_point_x", {p, 99}), DefaultPathPoint.x);
    EXPECT_EQ(call("path_get_point_speed", {p, 99}), DefaultPathPoint.speed);
    EXPECT_EQ(call("path_get_length", {p}), 200);
    // A quarter of the length 200 is 50 units, which still lies on the first, horizontal stretch,
    // so x is 50.
    EXPECT_EQ(call("path_get_x", {p, 0.25}), 50);
    EXPECT_EQ(call("path_get_time", {p, 2}), 2 * double(getPath(0)->totalTime()));
    // 12 is above the upper limit and must be stored as 8.
    call("path_set_precision", {p, 12});
    EXPECT_EQ(call("path_get_precision", {p}), 8);
    call("path_set_kind", {p, 1});
    EXPECT_EQ(call("path_get_kind", {p}), 1);
    call("path_shift", {p, 10, 0});
    EXPECT_EQ(call("path_get_point_x", {p, 0}), 10);
    const double q = call("path_duplicate", {p});
    EXPECT_EQ(q, 1);
    // Source and destination are the same path here: its three points must be doubled to exactly
    // six, without picking up the points being added.
    call("path_append", {q, q});
    EXPECT_EQ(call("path_get_number", {q}), 6);
    EXPECT_EQ(reports, 0);
    call("path_assign", {p, p});
    EXPECT_EQ(reports, 2);  // the table's error and the row's
    // A refused self-assignment must leave the three points in place.
    EXPECT_EQ(call("path_get_number", {p}), 3);
    EXPECT_EQ(call("path_delete", {p}), 1);
    EXPECT_EQ(call("path_exists", {p}), 0);
    // Path 0 is deleted and path 1 still exists, yet the new path gets 2: a freed index is not
    // handed out again.
    EXPECT_EQ(call("path_add", {}), 2);
}

// Moments are keyed by step and kept in ascending order, whatever order they are added in.
TEST_F(AssetBuiltins, TimelineRows) {
    const double t = call("timeline_add", {});
    EXPECT_EQ(call("timeline_max_moment", {t}), 0);
    EXPECT_EQ(call("timeline_size", {t}), 0);
    call("timeline_moment_add_script", {t, 30, 4});
    call("timeline_moment_add_script", {t, 10, 5});
    call("timeline_moment_add_script", {t, 30, 6});
    // Three additions leave two moments, because step 30 was given twice.
    EXPECT_EQ(call("timeline_size", {t}), 2);
    EXPECT_EQ(call("timeline_max_moment", {t}), 30);
    const Timeline* line = getTimeline(int32_t(t));
    // Position 1 is step 30, after step 10, and it holds 6: the second addition replaced script 4.
    // In order of insertion this position would have held 5.
    EXPECT_EQ(momentScriptIndex(line->momentEvents(1)), 6);
    EXPECT_EQ(call("timeline_moment_add", {t, 50, 1}), 0);
    // The row answers 0 and adds nothing; had it stored step 50, the size would be 3.
    EXPECT_EQ(call("timeline_size", {t}), 2);
    call("timeline_moment_clear", {t, 10});
    EXPECT_EQ(call("timeline_size", {t}), 1);
    call("timeline_clear", {t});
    EXPECT_EQ(call("timeline_size", {t}), 0);
    // Clearing emptied the timeline but kept it in the table, so there is still something to
    // delete.
    EXPECT_EQ(call("timeline_delete", {t}), 1);
    EXPECT_EQ(reports, 0);
}

TEST_F(AssetBuiltins, ScriptExecuteOfAMissingScriptReportsAndAnswersZero) {
    EXPECT_EQ(call("script_execute", {42, 1, 2}), 0);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(call("script_exists", {42}), 0);
}

// ---------------------------------------------------------------- script_execute in game text

namespace {

// target answers argument_count * 10000 + argument0 * 100 + argument14; small
// answers argument_count * 100 + argument1; failing marks the script error.
std::string scriptExecuteGame() {
    std::string text = R"(general
    version 15
    name "execute"
end
builtin argument_count argument0 argument1 argument14
code target
    push.v builtin.argument_count
    pushi.e 10000
    mul.i.v
    push.v builtin.argument0
    pushi.e 100
    mul.i.v
    add.v.v
    push.v builtin.argument14
    add.v.v
    ret.v
end
script target target
code small
    push.v builtin.argument_count
    pushi.e 100
    mul.i.v
    push.v builtin.argument1
    add.v.v
    ret.v
end
script small small
code failing
    call.i test_mark_script_error(0)
    popz.v
    pushi.e 5
    conv.i.v
    ret.v
end
script failing failing
)";
    // callerN: script_execute(target, 1 .. N - 1), then 7 is added to its answer.
    auto caller = [&](const char* name, int32_t script, int32_t count) {
        text += std::string("code ") + name + "\n";
        // Arguments are pushed last first, and the script index goes on last so that it becomes
        // the first argument. For count 3 and script 1 the pushes are 2, 1, then the index 1.
        for (int32_t k = count - 1; k >= 1; --k) text += "    pushi.e " + std::to_string(k) + "\n    conv.i.v\n";
        text += "    pushi.e " + std::to_string(script) + "\n    conv.i.v\n";
        text += "    call.i script_execute(" + std::to_string(count) + ")\n";
        // The added 7 proves that the caller resumed after the call and received a usable number,
        // even when the script was missing.
        text += "    pushi.e 7\n    add.i.v\n    ret.v\nend\n";
        text += std::string("script ") + name + " " + name + "\n";
    };
    // Counts 20 and 17 go over the limit of 15 script arguments, by four and by one, and 16 meets
    // it exactly; all three must therefore give the same answer.
    caller("caller20", 0, 20);
    caller("caller17", 0, 17);
    caller("caller16", 0, 16);
    caller("caller3", 1, 3);
    caller("missing", 42, 3);
    caller("erring", 2, 1);
    return text;
}

int scriptReports = 0;
// Holds a copy of the text, so it can be examined after the hook has returned.
std::string lastScriptReport;

// Leaves an error pending without stopping the script, so failing still goes on to return 5. Text
// from an earlier error is released before it is replaced, and the result is left as it was.
void markScriptError(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    if (ScriptErrorState.text) releaseString(ScriptErrorState.text);
    ScriptErrorState.text = RefString::create("the script gave up");
    ScriptErrorState.pending = 1;
}

}  // namespace

// Both the interpreter's own path (script_execute resolved to the by-index id)
// and the registered body: at most 15 arguments reach the script, a missing
// script is a reported error answering 0 and the caller goes on, and a script
// error left by the call is reported once.
TEST(ScriptExecute, GameTextAnswersAlikeOnBothPaths) {
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(scriptExecuteGame(), game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.error.empty()) << files.error;
    // The data file is built once and loaded anew for each path, so both passes run the same game.
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "registered body" : "interpreter's path");
        ErrorCapture capture;
        consoleEchoOff = true;
        scriptReports = 0;
        runtimeErrorHooks.debuggerTakesError = [](const char* text) {
            lastScriptReport = text ? text : "";
            return ++scriptReports > 0;
        };
        runsNativeScriptBodies = native;
        // The extra built-in is registered together with the runner's own, because the script
        // named failing in the game text calls it by name.
        loaderHooks.registerAllBuiltins = [] {
            registerRunnerBuiltins();
            registerBuiltin("test_mark_script_error", markScriptError, 0, 0);
        };
        ASSERT_TRUE(loadGameDataLikeTheRuntime(files.dataFile, "execute.data", error)) << error;
        installInterpreter();
        ASSERT_TRUE(bindScriptsAfterLoad());
        auto run = [](const char* name) {
            Value result = Value::makeReal(0);
            EXPECT_TRUE(callScript(findScriptByName(name), nullptr, nullptr, 0, &result, nullptr)) << name;
            // -1 stands for an answer that is not a real; every expected answer is positive, so it
            // cannot pass by accident.
            const double value = result.is(ValueKind::Real) ? result.real : -1;
            result.release();
            return value;
        };
        struct Case {
            const char* script;
            double answer;
            int reports;
            bool bodyOnly;  // the loop enters such a script inline: no native call leaves the flag behind
        } cases[] = {
            {"caller20", 150000 + 100 + 15 + 7, 0, false},
            {"caller17", 150000 + 100 + 15 + 7, 0, false},
            {"caller16", 150000 + 100 + 15 + 7, 0, false},
            {"caller3", 200 + 2 + 7, 0, false},
            {"missing", 0 + 7, 1, false},
            {"erring", 5 + 7, 1, true},
        };
        for (const Case& c : cases) {
            if (c.bodyOnly && !native) continue;
            SCOPED_TRACE(c.script);
            scriptReports = 0;
            EXPECT_EQ(run(c.script), c.answer);
            EXPECT_EQ(scriptReports, c.reports) << lastScriptReport;
            // The pending flag must be cleared by the time the caller returns, or it would carry
            // over into the next case.
            EXPECT_EQ(ScriptErrorState.pending, 0);
        }
        if (native) {
            // The erring case is last in the table, so the text kept here is the one from its
            // report.
            EXPECT_NE(lastScriptReport.find("the script gave up"), std::string::npos) << lastScriptReport;
        }
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
        // These settings are global, so they are put back before the next pass and before other
        // tests run.
        releaseLoadedGame();
        runsNativeScriptBodies = false;
        loaderHooks = LoaderHooks{};
        consoleEchoOff = false;
    }
}

// In object-model mode a function object is called with the built-in's self as
// its this object and the rest as its arguments; its answer is the answer.
TEST(ScriptExecute, CallsAFunctionObjectInObjectModelMode) {
    ErrorCapture capture(true);
    ObjectModelWorld world;
    freeBuiltinRegistry();
    registerAssetBuiltins();
    // Static because the native function below is a lambda without captures and has no other way
    // to hand its findings to the test.
    static ScriptObject* seenThis = nullptr;
    static int32_t seenCount = -1;
    ScriptObject* function = newNativeFunction(
        [](Value* result, ScriptObject* self, ScriptObject*, int32_t count, Value* args) {
            seenThis = self;
            seenCount = count;
            // The old value is released before being overwritten, since plain assignment is not
            // relied on to do so.
            result->release();
            *result = Value::makeReal(args[0].real + args[1].real);
        },
        2, false);
    ASSERT_NE(function, nullptr);
    ScriptObject* self = makePlainObject();
    int32_t id = -1;
    for (int32_t i = 0; i < builtinRegistry.count && id < 0; ++i)
        if (std::string(builtinRegistry.entries[i].name) == "script_execute") id = i;
    ASSERT_GE(id, 0);
    // The function is only the selector: of the three values passed, 40 and 2 must arrive as
    // arguments 0 and 1 with a count of 2, giving 42.
    Value args[3] = {Value::makeObject(function), Value::makeReal(40), Value::makeReal(2)};
    Value result = Value::makeReal(0);
    builtinRegistry.entries[id].function(&result, self, nullptr, 3, args);
    EXPECT_TRUE(result.is(ValueKind::Real));
    EXPECT_EQ(result.real, 42);
    EXPECT_EQ(seenThis, self);
    EXPECT_EQ(seenCount, 2);
    EXPECT_FALSE(ExceptionState.exceptionPending);
    result.release();
    freeBuiltinRegistry();
}
