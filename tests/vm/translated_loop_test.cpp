// The fast loop's translated form against the plain handler path and the
// debugger's loop: the benchmark programs (at smaller sizes) and small programs
// that leave the inline forms for errors, strings, arrays and odd kinds must
// give the same result, the same error report and the same final variables on
// all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/script_chunk.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variables.h"

namespace {

enum class Path { Translated, Plain, Debug };

struct Outcome {
    std::string result;
    std::string error;
    std::string variables;
    // With measureLeaks: the tracked blocks a second run kept, and the highest
    // reference count of a text or array in a global variable after it.
    int64_t leakedBlocks = 0;
    int32_t highestCount = 0;
    bool operator==(const Outcome& o) const {
        return result == o.result && error == o.error && variables == o.variables && leakedBlocks == o.leakedBlocks &&
               highestCount == o.highestCount;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "result [" << o.result << "] error [" << o.error << "] variables [" << o.variables
               << "] leaked blocks " << o.leakedBlocks << " highest count " << o.highestCount;
}

std::string textOf(Value& value) {
    if (value.is(ValueKind::Unset)) return "unset";  // no text form
    char* text = valueText(value);
    std::string s = text ? text : "";
    freeTracked(text);
    return s;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The benchmark programs with their loop counts made small.
std::string smallBenchmarkText() {
    std::string text = readText(std::string(PLAYFORM_SOURCE_DIR) + "/bench/vm/algorithms.game.txt");
    const std::pair<std::string, std::string> sizes[] = {{"push.i 10000000", "push.i 6000"},
                                                         {"push.i 1000000", "push.i 2500"},
                                                         {"push.i 100000", "push.i 700"},
                                                         {"push.i 500000", "push.i 1200"},
                                                         {"push.i 27", "push.i 13"},
                                                         {"push.i 2000", "push.i 30"},
                                                         {"push.i 1500", "push.i 60"},
                                                         {"push.i 1024", "push.i 20"},
                                                         {"push.i 240", "push.i 24"},
                                                         {"push.i 640", "push.i 48"},
                                                         {"push.i 720", "push.i 30"},
                                                         {"push.i 176", "push.i 20"}};
    for (const auto& [from, to] : sizes) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

bool debuggerAttached() { return true; }

class TranslatedLoop : public ::testing::Test {
protected:
    void SetUp() override { capture = std::make_unique<ErrorCapture>(true); }
    void TearDown() override {
        interpreterTranslation = true;
        interpreterHooks = InterpreterHooks{};
        capture.reset();
    }

    // Loads the game text afresh, runs one script on one path and reads what it left.
    Outcome run(const std::string& gameText, const std::string& script, Path path) {
        Outcome outcome;
        GameDescription game;
        std::string error;
        EXPECT_TRUE(parseGameText(gameText, game, error)) << error;
        game.writeDebugFile = false;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.error.empty()) << files.error;
        capture.reset();  // the old one's end clears the exit handler the new one sets
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        loaderHooks.registerAllBuiltins = registerRunnerBuiltins;
        if (!loadGameDataLikeTheRuntime(files.dataFile, "differential", error)) {
            ADD_FAILURE() << error;
            releaseLoadedGame();
            return outcome;
        }
        installInterpreter();
        consoleEchoOff = false;
        EXPECT_TRUE(bindScriptsAfterLoad());
        int32_t index = findScriptByName(script.c_str());
        EXPECT_GE(index, 0) << script;

        interpreterTranslation = path != Path::Plain;
        interpreterHooks = InterpreterHooks{};
        if (path == Path::Debug) interpreterHooks.debuggerConnected = debuggerAttached;
        errorDialogsOff = true;  // an error ends the run with its report, as in playform-vm
        Value result = Value::makeReal(0);
        if (ceilingRoom) setMemoryCeiling(memoryInUse() + ceilingRoom);
        callScript(index, GlobalObject, GlobalObject, 0, &result, nullptr);
        setMemoryCeiling(0);
        if (measureLeaks) {
            // Again from the state the first run left: a leak shows as blocks the
            // second run keeps (its result takes the place of the first's).
            result.release();
            result = Value::makeReal(0);
            const size_t blocks = TrackingAllocator::blocksInUse();
            callScript(index, GlobalObject, GlobalObject, 0, &result, nullptr);
            outcome.leakedBlocks = int64_t(TrackingAllocator::blocksInUse()) - int64_t(blocks);
            for (uint32_t n = 0; GlobalObject && n < GlobalObject->slotCount; ++n) {
                const Value& cell = GlobalObject->variableSlot(int32_t(n));
                if (cell.is(ValueKind::String) && cell.str) outcome.highestCount = std::max(outcome.highestCount, cell.str->refCount);
                if (cell.is(ValueKind::Array) && cell.arr) outcome.highestCount = std::max(outcome.highestCount, cell.arr->refCount);
            }
        }
        interpreterHooks = InterpreterHooks{};
        interpreterTranslation = true;

        outcome.result = textOf(result);
        result.release();
        outcome.error = ErrorCapture::lastReport();
        if (ScriptErrorState.pending && ScriptErrorState.text && ScriptErrorState.text->text) {
            outcome.error += std::string(" | ") + ScriptErrorState.text->text;
        }
        if (ExceptionState.exceptionPending) {
            outcome.error += " | exception " + textOf(ExceptionState.currentException);
            clearException();
        }
        if (ScriptObject* global = GlobalObject) {
            for (uint32_t n = 0; n < global->slotCount; ++n) {
                outcome.variables += std::to_string(n) + "=" + textOf(global->variableSlot(int32_t(n))) + ";";
            }
        }
        releaseLoadedGame();
        resetRuntimeErrorState();
        return outcome;
    }

    // Runs a script on all three paths; they must agree. Returns the translated outcome.
    Outcome agree(const std::string& gameText, const std::string& script) {
        Outcome translated = run(gameText, script, Path::Translated);
        Outcome plain = run(gameText, script, Path::Plain);
        Outcome debug = run(gameText, script, Path::Debug);
        EXPECT_EQ(translated, plain) << script;
        EXPECT_EQ(translated, debug) << script;
        return translated;
    }

    std::unique_ptr<ErrorCapture> capture;
    size_t ceilingRoom = 0;  // non-zero: the memory ceiling stands that far above what is in use as the script starts
    bool measureLeaks = false;  // runs the script a second time and counts what that run kept
};

TEST_F(TranslatedLoop, BenchmarkProgramsAgreeOnEveryPath) {
    const std::string text = smallBenchmarkText();
    // Results worked out by hand for the small sizes.
    const std::pair<const char*, const char*> scripts[] = {
        {"fib_main", "233"},          {"count_main", "53985000"}, {"string_main", "700"},
        {"array_main", "3123750"},    {"call_main", "3123750"},   {"object_main", "3123750"},
        {"builtin_main", "3844350"},  {"text_pieces_main", "33600"}, {"text_join_main", "33600"},
        {"text_calls_main", "8700"},  {"small_arrays_main", "262136"}, {"array_trios_main", "393088"},
        {"array_ternary_main", "295240"}, {"array_list_main", "2999700000"},
        // Lua 5.4 gives these for the same sizes.
        {"record_sort_main", "51500"}, {"entity_arrays_main", "2470"}, {"number_ternary_main", "393660"},
        {"team_sort_main", "741084"}, {"text_tree_main", "60439"}, {"entity_step_main", "9299"}};
    for (const auto& [script, expected] : scripts) {
        Outcome outcome = agree(text, script);
        EXPECT_EQ(outcome.result, expected) << script;
        EXPECT_EQ(outcome.error, "") << script;
    }
}

// Small programs that step off the inline forms: strings and arrays in local and
// self variables, arithmetic and compares on a string, unset variables, code
// that ends without a return, and a branch past the message-pump count.
constexpr const char* SmallPrograms = R"(general
    version 15
    name "differential"
end
instance sx sy sz

code kinds_main locals 3
    .locals a b c
    push.s "ab"
    conv.s.v
    pop.v.v local.a
    pushloc.v local.a
    push.s "cd"
    add.s.v
    pop.v.v local.b
    pushi.e 5
    conv.i.v
    pop.v.v self.sx
    push.s "s"
    conv.s.v
    pop.v.v self.sy
    push.v self.sy
    pop.v.v self.sz
    pushi.e 7
    conv.i.v
    pop.v.v self.sy
    push.v self.sx
    push.v self.sy
    mul.v.v
    pop.v.v self.sx
    pushloc.v local.b
    pop.v.v local.a
    pushloc.v local.a
    ret.v
end

code array_main locals 2
    .locals a i
    pushi.e 3
    conv.i.v
    pushi.e 2
    pop.v.v local.a[]
    pushloc.v local.a
    pop.v.v self.sx
    pushi.e 4
    conv.i.v
    pop.v.v local.a
    pushi.e 9
    conv.i.v
    pushi.e 1
    pop.v.v self.sx[]
    pushloc.v local.a
    pushi.e 1
    add.i.v
    ret.v
end

code string_add_main locals 1
    .locals a
    push.s "x"
    conv.s.v
    pop.v.v local.a
    pushloc.v local.a
    pushi.e 1
    add.i.v
    ret.v
end

code string_compare_main locals 1
    .locals a
    push.s "x"
    conv.s.v
    pop.v.v self.sx
    push.v self.sx
    pushi.e 1
    cmp.i.v lt
    bf no
    pushi.e 1
    conv.i.v
    ret.v
no:
    pushi.e 2
    conv.i.v
    ret.v
end

code unset_local_main locals 2
    .locals a b
    pushloc.v local.b
    ret.v
end

code unset_self_main
    push.v self.sz
    pushi.e 1
    add.i.v
    ret.v
end

code no_return args 1
    pushi.e 4
    conv.i.v
    pop.v.v self.sz
end

code no_return_main locals 1
    .locals i
    pushi.e 3
    conv.i.v
    call.i no_return(1)
    pushi.e 1
    add.i.v
    ret.v
end

code pump_main locals 2
    .locals i s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
    push.d 0.5
    conv.d.v
    pop.v.v local.s
loop:
    pushloc.v local.i
    push.i 9000
    cmp.i.v ge
    bt done
    pushloc.v local.s
    pushloc.v local.i
    pushi.e 2
    mul.i.v
    sub.v.v
    pushi.e 3
    sub.i.v
    pop.v.v local.s
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.s
    ret.v
end

script kinds_main kinds_main
script array_main array_main
script string_add_main string_add_main
script string_compare_main string_compare_main
script unset_local_main unset_local_main
script unset_self_main unset_self_main
script no_return no_return
script no_return_main no_return_main
script pump_main pump_main
)";

// Calls and returns entered inline: arguments of every kind, scripts with and
// without locals, results that are strings, arguments that are not 8-byte
// aligned, deep recursion that grows the stack, errors raised in a callee (the
// report names the callers) and argument variables past the argument count.
// An inline call and return leave the context's code fields for the next
// handler: a handler right after a return (an argument getter, an error in the
// caller) must still find the caller's code, arguments and name.
constexpr const char* CallPrograms = R"(general
    version 15
    name "calls"
end
builtin argument0 argument1 argument_count
instance cx

code add_pair args 2
    pushbltn.v builtin.argument0
    pushbltn.v builtin.argument1
    add.v.v
    ret.v
end

code twice args 1 locals 1
    .locals t
    pushbltn.v builtin.argument0
    pushi.e 2
    mul.i.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code depth args 1
    pushbltn.v builtin.argument0
    pushi.e 1
    cmp.i.v lt
    bf deeper
    pushi.e 0
    conv.i.v
    ret.v
deeper:
    pushbltn.v builtin.argument0
    pushi.e 1
    sub.i.v
    call.i depth(1)
    pushi.e 1
    add.i.v
    ret.v
end

code count_args args 2
    pushbltn.v builtin.argument_count
    ret.v
end

code second_arg args 2
    pushbltn.v builtin.argument1
    pushi.e 1
    add.i.v
    ret.v
end

code reads_unset args 1 locals 1
    .locals u
    pushloc.v local.u
    ret.v
end

code calls_unset args 1
    pushbltn.v builtin.argument0
    call.i reads_unset(1)
    ret.v
end

code mixed_main locals 2
    .locals i s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
    pushi.e 0
    conv.i.v
    pop.v.v local.s
loop:
    pushloc.v local.i
    push.i 40
    cmp.i.v lt
    bf done
    pushloc.v local.s
    pushloc.v local.i
    call.i twice(1)
    pushloc.v local.i
    pushi.e 3
    conv.i.v
    call.i add_pair(2)
    add.v.v
    add.v.v
    pop.v.v local.s
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.s
    pushi.e 1
    conv.i.v
    pushi.e 2
    conv.i.v
    call.i count_args(2)
    add.v.v
    ret.v
end

code strings_main locals 1
    .locals t
    push.s "ab"
    conv.s.v
    push.s "cd"
    conv.s.v
    call.i add_pair(2)
    pop.v.v local.t
    pushloc.v local.t
    pushloc.v local.t
    call.i add_pair(2)
    ret.v
end

code unaligned_main locals 1
    .locals r
    pushi.e 7
    pushi.e 5
    conv.i.v
    pushi.e 6
    conv.i.v
    call.i add_pair(2)
    pop.v.v local.r
    conv.i.v
    pushloc.v local.r
    add.v.v
    ret.v
end

code deep_main
    push.i 3000
    conv.i.v
    call.i depth(1)
    ret.v
end

code callee_error_main
    pushi.e 1
    conv.i.v
    call.i calls_unset(1)
    ret.v
end

code missing_argument_main
    pushi.e 1
    conv.i.v
    call.i second_arg(1)
    ret.v
end

code string_argument_main
    push.s "x"
    conv.s.v
    call.i twice(1)
    ret.v
end

code after_return args 2
    pushbltn.v builtin.argument1
    pushbltn.v builtin.argument0
    call.i add_pair(2)
    pushbltn.v builtin.argument_count
    add.v.v
    pushbltn.v builtin.argument1
    add.v.v
    ret.v
end

code after_return_main
    pushi.e 10
    conv.i.v
    pushi.e 20
    conv.i.v
    call.i after_return(2)
    ret.v
end

code error_after_return_main locals 2
    .locals u v
    pushi.e 1
    conv.i.v
    pushi.e 2
    conv.i.v
    call.i add_pair(2)
    pop.v.v local.u
    pushloc.v local.v
    ret.v
end

script add_pair add_pair
script twice twice
script depth depth
script after_return after_return
script after_return_main after_return_main
script error_after_return_main error_after_return_main
script count_args count_args
script second_arg second_arg
script reads_unset reads_unset
script calls_unset calls_unset
script mixed_main mixed_main
script strings_main strings_main
script unaligned_main unaligned_main
script deep_main deep_main
script callee_error_main callee_error_main
script missing_argument_main missing_argument_main
script string_argument_main string_argument_main
)";

TEST_F(TranslatedLoop, CallsAgreeOnEveryPath) {
    const char* scripts[] = {"mixed_main",        "strings_main",          "unaligned_main",      "deep_main",
                             "callee_error_main", "missing_argument_main", "string_argument_main",
                             "after_return_main", "error_after_return_main"};
    for (const char* script : scripts) agree(CallPrograms, script);
    // Sums of 3i and of 3 over i < 40, plus the argument count.
    EXPECT_EQ(run(CallPrograms, "mixed_main", Path::Translated).result, "2462");
    // Argument 0 is the value pushed last.
    EXPECT_EQ(run(CallPrograms, "strings_main", Path::Translated).result, "cdabcdab");
    EXPECT_EQ(run(CallPrograms, "unaligned_main", Path::Translated).result, "18");
    EXPECT_EQ(run(CallPrograms, "deep_main", Path::Translated).result, "3000");
    const std::string error = run(CallPrograms, "callee_error_main", Path::Translated).error;
    EXPECT_NE(error.find("reads_unset"), std::string::npos) << error;
    EXPECT_NE(error.find("calls_unset"), std::string::npos) << error;
    EXPECT_NE(run(CallPrograms, "string_argument_main", Path::Translated).error, "");
    // add_pair(20, 10), then the argument count and argument 1 read after the return.
    EXPECT_EQ(run(CallPrograms, "after_return_main", Path::Translated).result, "42");
    const std::string callerError = run(CallPrograms, "error_after_return_main", Path::Translated).error;
    EXPECT_NE(callerError.find("error_after_return_main"), std::string::npos) << callerError;
    EXPECT_EQ(callerError.find("add_pair"), std::string::npos) << callerError;
}

// Calls whose locals objects come back from earlier calls: each starts with
// its locals unset (a stale array would keep a second element), an array or a
// text returned from a local outlives its call, and an error inside a call
// after many such calls leaves the next run whole.
TEST_F(TranslatedLoop, ReusedLocalsAgreeOnEveryPath) {
    const std::string text = std::string(CallPrograms) + R"(
code pair_or_one args 1 locals 2
    .locals a s
    push.s "p"
    conv.s.v
    pop.v.v local.s
    pushbltn.v builtin.argument0
    pushi.e 0
    pop.v.v local.a[]
    pushbltn.v builtin.argument0
    pushi.e 25
    cmp.i.v lt
    bf one
    pushloc.v local.s
    pushi.e 1
    pop.v.v local.a[]
one:
    pushloc.v local.a
    ret.v
end

code reused_locals_main locals 4
    .locals i n l q
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushi.e 50
    cmp.i.v lt
    bf walk
    pushloc.v local.i
    call.i pair_or_one(1)
    pushloc.v local.i
    conv.v.i
    pop.v.v local.l[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
walk:
    pushloc.v local.i
    pushi.e 0
    cmp.i.v gt
    bf done
    pushloc.v local.i
    pushi.e 1
    sub.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v local.l[]
    pop.v.v local.q
    pushloc.v local.n
    pushloc.v local.q
    call.i core_array_length(1)
    add.v.v
    pushi.e 0
    push.v local.q[]
    add.v.v
    pop.v.v local.n
    b walk
done:
    pushloc.v local.n
    ret.v
end

code text_twice args 1 locals 1
    .locals t
    pushbltn.v builtin.argument0
    pushbltn.v builtin.argument0
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code moved_text_main locals 2
    .locals a b
    push.s "ab"
    conv.s.v
    pop.v.v local.a
    pushloc.v local.a
    call.i text_twice(1)
    pop.v.v local.b
    pushloc.v local.b
    call.i text_twice(1)
    pushloc.v local.a
    add.v.v
    pushloc.v local.b
    add.v.v
    ret.v
end

code reused_error_main locals 2
    .locals i l
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 20
    cmp.i.v lt
    bf fail
    pushloc.v local.i
    call.i pair_or_one(1)
    pop.v.v local.l
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
fail:
    pushi.e 1
    conv.i.v
    call.i calls_unset(1)
    ret.v
end

script pair_or_one pair_or_one
script reused_locals_main reused_locals_main
script reused_error_main reused_error_main
script text_twice text_twice
script moved_text_main moved_text_main
)";
    // 25 pairs and 25 single elements, and the first elements 0 to 49.
    EXPECT_EQ(agree(text, "reused_locals_main").result, "1300");
    const std::string error = agree(text, "reused_error_main").error;
    EXPECT_NE(error.find("reads_unset"), std::string::npos) << error;
    EXPECT_EQ(agree(text, "reused_locals_main").result, "1300");
    // A text returned from a local moves out; the caller's copies keep theirs.
    EXPECT_EQ(agree(text, "moved_text_main").result, "ababababababab");
}

// Unbounded recursion ends as a stack overflow on every path.
TEST_F(TranslatedLoop, RecursionPastTheStackLimitAgrees) {
    const std::string text = std::string(CallPrograms) + R"(
code endless args 1
    pushbltn.v builtin.argument0
    call.i endless(1)
    ret.v
end

code endless_main
    pushi.e 1
    conv.i.v
    call.i endless(1)
    ret.v
end

script endless endless
script endless_main endless_main
)";
    const int32_t limit = vmStackLimit;
    vmStackLimit = 256 * 1024;
    Outcome outcome = agree(text, "endless_main");
    vmStackLimit = limit;
    EXPECT_EQ(outcome.result, "0");
}

// Element reads and writes of local arrays: appends, writes inside the rows,
// copy-on-write of a shared record, counted elements, gaps, a second row, and
// indexes outside the array or the 32-bit range.
constexpr const char* ArrayPrograms = R"(general
    version 15
    name "arrays"
end
globals farg

code shared_main locals 3
    .locals a b i
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushi.e 10
    cmp.i.v lt
    bf filled
    pushloc.v local.i
    pushloc.v local.i
    conv.v.i
    pop.v.v local.a[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
filled:
    pushloc.v local.a
    pop.v.v local.b
    push.i 100
    conv.i.v
    pushi.e 3
    pop.v.v local.b[]
    pushi.e 3
    push.v local.a[]
    pushi.e 3
    push.v local.b[]
    push.i 1000
    conv.i.v
    mul.v.v
    add.v.v
    ret.v
end

code counted_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "x"
    conv.s.v
    pushi.e 1
    pop.v.v local.a[]
    pushi.e 5
    conv.i.v
    pushi.e 1
    pop.v.v local.a[]
    pushi.e 1
    push.v local.a[]
    pushi.e 0
    push.v local.a[]
    add.v.v
    ret.v
end

code gaps_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 2
    conv.i.v
    pushi.e 40
    pop.v.v local.a[]
    pushi.e 3
    conv.i.v
    push.i 32001
    pop.v.v local.a[]
    pushi.e 4
    conv.i.v
    push.i 32002
    pop.v.v local.a[]
    push.i 32002
    push.v local.a[]
    push.i 32001
    push.v local.a[]
    add.v.v
    pushi.e 40
    push.v local.a[]
    add.v.v
    pushi.e 20
    push.v local.a[]
    add.v.v
    ret.v
end

code past_end_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 1
    push.v local.a[]
    ret.v
end

code negative_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.d -2.5
    conv.d.v
    conv.v.i
    push.v local.a[]
    ret.v
end

code huge_index_main locals 1
    .locals a
    push.d 3000000000.5
    conv.d.v
    conv.v.i
    pushi.e 1
    conv.i.v
    pop.v.v local.a
    pushloc.v local.a
    pushi.e 2
    conv.i.v
    add.v.v
    pop.v.v local.a
    conv.i.v
    ret.v
end

code string_index_main locals 1
    .locals a
    pushi.e 7
    conv.i.v
    push.s "2"
    conv.s.v
    conv.v.i
    pop.v.v local.a[]
    pushi.e 2
    push.v local.a[]
    ret.v
end

# The last element of the last row a 32-bit index reaches, in a global; then an
# index past a row's columns through the index check.
code far_main
    pushi.e 7
    conv.i.v
    push.i 2147483647
    pop.v.v global.farg[]
    push.i 2147483647
    push.v global.farg[]
    ret.v
end

code far_checked_main locals 1
    .locals a
    pushi.e 7
    conv.i.v
    push.i 200000000
    break 65535
    pop.v.v local.a[]
    push.i 200000000
    push.v local.a[]
    ret.v
end

script far_main far_main
script far_checked_main far_checked_main
script shared_main shared_main
script counted_main counted_main
script gaps_main gaps_main
script past_end_main past_end_main
script negative_main negative_main
script huge_index_main huge_index_main
script string_index_main string_index_main
)";

TEST_F(TranslatedLoop, ArrayElementsAgreeOnEveryPath) {
    const char* scripts[] = {"shared_main",   "counted_main",    "gaps_main",        "past_end_main",
                             "negative_main", "huge_index_main", "string_index_main"};
    for (const char* script : scripts) agree(ArrayPrograms, script);
    EXPECT_EQ(run(ArrayPrograms, "shared_main", Path::Translated).result, "100003");
    EXPECT_EQ(run(ArrayPrograms, "counted_main", Path::Translated).result, "6");
    EXPECT_EQ(run(ArrayPrograms, "gaps_main", Path::Translated).result, "9");
    EXPECT_EQ(run(ArrayPrograms, "string_index_main", Path::Translated).result, "7");
    EXPECT_NE(run(ArrayPrograms, "past_end_main", Path::Translated).error, "");
    EXPECT_NE(run(ArrayPrograms, "negative_main", Path::Translated).error, "");
    // The last element a 32-bit index reaches is written and read back on both
    // loops; a checked index past a row is the error, not a silent drop.
    for (Path path : {Path::Translated, Path::Plain}) {
        EXPECT_EQ(run(ArrayPrograms, "far_main", path).result, "7");
        EXPECT_NE(run(ArrayPrograms, "far_checked_main", path).error.find("array index 32000 or more"),
                  std::string::npos);
    }
}

// Arrays and texts held in arrays, locals and arguments: nested arrays of
// three made and walked by recursion, a list of two-element arrays filled by a
// local index and read back through a reassigned local, texts kept as
// elements, and a copy of an array written after it was shared.
constexpr const char* NestedArrayPrograms = R"(general
    version 15
    name "nested_arrays"
end
builtin argument0
builtin argument1

code make3 args 1 locals 1
    .locals a
    pushbltn.v builtin.argument0
    pushi.e 0
    cmp.i.v gt
    bf leaf
    pushbltn.v builtin.argument0
    pushi.e 1
    sub.i.v
    call.i make3(1)
    pushi.e 0
    pop.v.v local.a[]
    pushbltn.v builtin.argument0
    pushi.e 1
    sub.i.v
    call.i make3(1)
    pushi.e 1
    pop.v.v local.a[]
    pushbltn.v builtin.argument0
    pushi.e 1
    sub.i.v
    call.i make3(1)
    pushi.e 2
    pop.v.v local.a[]
    pushloc.v local.a
    ret.v
leaf:
    pushbltn.v builtin.argument0
    pushi.e 0
    pop.v.v local.a[]
    push.s "leaf"
    conv.s.v
    pushi.e 1
    pop.v.v local.a[]
    pushi.e 2
    conv.i.v
    pushi.e 2
    pop.v.v local.a[]
    pushloc.v local.a
    ret.v
end

code walk3 args 2 locals 1
    .locals t
    pushbltn.v builtin.argument0
    pop.v.v local.t
    pushbltn.v builtin.argument1
    pushi.e 0
    cmp.i.v gt
    bf leaf
    pushbltn.v builtin.argument1
    pushi.e 1
    sub.i.v
    pushi.e 0
    push.v local.t[]
    call.i walk3(2)
    pushbltn.v builtin.argument1
    pushi.e 1
    sub.i.v
    pushi.e 1
    push.v local.t[]
    call.i walk3(2)
    add.v.v
    pushbltn.v builtin.argument1
    pushi.e 1
    sub.i.v
    pushi.e 2
    push.v local.t[]
    call.i walk3(2)
    add.v.v
    pushi.e 1
    add.i.v
    ret.v
leaf:
    pushi.e 0
    push.v local.t[]
    pushi.e 2
    push.v local.t[]
    add.v.v
    ret.v
end

code tree3_main
    pushi.e 5
    conv.i.v
    pushi.e 5
    conv.i.v
    call.i make3(1)
    call.i walk3(2)
    ret.v
end

code leaf_text_main locals 1
    .locals t
    pushi.e 0
    conv.i.v
    call.i make3(1)
    pop.v.v local.t
    pushi.e 1
    push.v local.t[]
    push.s "!"
    conv.s.v
    add.v.v
    ret.v
end

code list_main locals 4
    .locals l i s t
    pushi.e 0
    conv.i.v
    pop.v.v local.s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushi.e 50
    cmp.i.v lt
    bf walk
    pushloc.v local.i
    pushi.e 0
    pop.v.v local.t[]
    pushloc.v local.i
    pushi.e 3
    mul.i.v
    pushi.e 1
    pop.v.v local.t[]
    pushloc.v local.t
    pushloc.v local.i
    conv.v.i
    pop.v.v local.l[]
    pushi.e 0
    conv.i.v
    pop.v.v local.t
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
walk:
    pushi.e 0
    conv.i.v
    pop.v.v local.i
next:
    pushloc.v local.i
    pushi.e 50
    cmp.i.v lt
    bf done
    pushloc.v local.i
    conv.v.i
    push.v local.l[]
    pop.v.v local.t
    pushloc.v local.s
    pushi.e 0
    push.v local.t[]
    add.v.v
    pushi.e 1
    push.v local.t[]
    add.v.v
    pop.v.v local.s
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b next
done:
    pushloc.v local.s
    ret.v
end

code copy_write_main locals 3
    .locals a b c
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "x"
    conv.s.v
    pushi.e 1
    pop.v.v local.a[]
    pushloc.v local.a
    pop.v.v local.b
    pushi.e 5
    conv.i.v
    pushi.e 0
    pop.v.v local.b[]
    pushloc.v local.b
    pushi.e 2
    pop.v.v local.c[]
    pushi.e 7
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 0
    push.v local.a[]
    pushi.e 100
    conv.i.v
    mul.v.v
    pushi.e 0
    push.v local.b[]
    pushi.e 10
    conv.i.v
    mul.v.v
    add.v.v
    pushi.e 2
    push.v local.c[]
    pop.v.v local.b
    pushi.e 0
    push.v local.b[]
    add.v.v
    ret.v
end

script make3 make3
script walk3 walk3
script tree3_main tree3_main
script leaf_text_main leaf_text_main
script list_main list_main
script copy_write_main copy_write_main
)";

TEST_F(TranslatedLoop, NestedArraysAgreeOnEveryPath) {
    const char* scripts[] = {"tree3_main", "leaf_text_main", "list_main", "copy_write_main"};
    for (const char* script : scripts) agree(NestedArrayPrograms, script);
    // 243 leaves of 0 + 2, and 121 inner nodes adding 1 each.
    EXPECT_EQ(run(NestedArrayPrograms, "tree3_main", Path::Translated).result, "607");
    EXPECT_EQ(run(NestedArrayPrograms, "leaf_text_main", Path::Translated).result, "leaf!");
    // The sum of i + 3i for i below 50.
    EXPECT_EQ(run(NestedArrayPrograms, "list_main", Path::Translated).result, "4900");
    // a written in place (700), b separated on its write (50), c holding that copy of b (5).
    EXPECT_EQ(run(NestedArrayPrograms, "copy_write_main", Path::Translated).result, "755");
}

// Every relation, branching on true and on false, for a number below, equal
// to, inside the epsilon band around, and above the constant 2, and for NaN,
// through each compare-and-branch form: a local, an argument and a value on
// the stack compared with a constant.
std::string comparePrograms() {
    static const char* const relations[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    static const std::pair<const char*, const char*> forms[] = {
        {"local", "pushloc.v local.x"},
        {"argument", "pushbltn.v builtin.argument0"},
        {"stack", "pushbltn.v builtin.argument0\n    pushi.e 0\n    add.i.v"}};
    std::string text = "general\n    version 15\n    name \"compare\"\nend\nbuiltin argument0\n\n";
    std::string scripts;
    for (const auto& [form, load] : forms) {
        for (const char* relation : relations) {
            const std::string name = std::string(form) + "_" + relation;
            // 10 when the branch on true is taken, plus 1 when the branch on false is.
            text += "code " + name + " args 1 locals 2\n    .locals x s\n    pushi.e 0\n    conv.i.v\n"
                    "    pop.v.v local.s\n    pushbltn.v builtin.argument0\n    pop.v.v local.x\n";
            text += std::string("    ") + load + "\n    pushi.e 2\n    cmp.i.v " + relation +
                    "\n    bt taken_true\n    b after_true\ntaken_true:\n    pushi.e 10\n    conv.i.v\n"
                    "    pop.v.v local.s\nafter_true:\n";
            text += std::string("    ") + load + "\n    pushi.e 2\n    cmp.i.v " + relation +
                    "\n    bf taken_false\n    b after_false\ntaken_false:\n    pushloc.v local.s\n    pushi.e 1\n"
                    "    add.i.v\n    pop.v.v local.s\nafter_false:\n    pushloc.v local.s\n    ret.v\nend\n\n";
            // Two digits per value: 1, 2, 2.00000001, 3, NaN.
            text += "code " + name + "_main\n    pushi.e 0\n    conv.i.v\n";
            for (const char* value : {"1", "2", "2.00000001", "3", "nan"}) {
                text += std::string("    pushi.e 100\n    mul.i.v\n    push.d ") + value + "\n    conv.d.v\n    call.i " +
                        name + "(1)\n    add.v.v\n";
            }
            text += "    ret.v\nend\n\n";
            scripts += "script " + name + " " + name + "\nscript " + name + "_main " + name + "_main\n";
        }
    }
    return text + scripts;
}

TEST_F(TranslatedLoop, CompareAndBranchFormsAgreeForEveryRelation) {
    const std::string text = comparePrograms();
    // Whether each relation holds for the differences -1, 0, 1e-8, 1 and NaN (epsilon 1e-7).
    const int holds[6][5] = {{1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 1, 1, 0, 0},
                             {1, 0, 0, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 1, 0}};
    const char* relations[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    for (const char* form : {"local", "argument", "stack"}) {
        for (int r = 0; r < 6; ++r) {
            const std::string script = std::string(form) + "_" + relations[r] + "_main";
            double expected = 0;
            for (int v = 0; v < 5; ++v) expected = expected * 100 + (holds[r][v] ? 10 : 1);
            const Outcome outcome = agree(text, script);
            EXPECT_EQ(outcome.error, "") << script;
            EXPECT_EQ(std::stod(outcome.result), expected) << script;
        }
    }
}

// Arithmetic that stores straight into a local or leaves a local's arithmetic on
// the stack: over cells holding strings and arrays, with string operands, and
// with a branch landing inside a fused sequence.
constexpr const char* FusedStorePrograms = R"(general
    version 15
    name "fused"
end

code stores_main locals 5
    .locals a b c d e
    pushi.e 5
    conv.i.v
    pop.v.v local.a
    pushloc.v local.a
    pushi.e 2
    add.i.v
    pop.v.v local.b
    push.s "s"
    conv.s.v
    pop.v.v local.c
    pushloc.v local.a
    pushi.e 3
    mul.i.v
    pop.v.v local.c
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.d[]
    pushloc.v local.b
    pushi.e 1
    sub.i.v
    pop.v.v local.d
    pushloc.v local.a
    pushi.e 4
    mul.i.v
    pushloc.v local.b
    add.v.v
    pop.v.v local.e
    push.s "t"
    conv.s.v
    pop.v.v local.e
    pushloc.v local.a
    pushloc.v local.c
    sub.v.v
    pop.v.v local.e
    pushloc.v local.e
    pushi.e 2
    add.i.v
    pop.v.v local.e
    pushloc.v local.e
    pushloc.v local.d
    add.v.v
    pushi.e 2
    mul.i.v
    pop.v.v local.a
    pushloc.v local.a
    pushloc.v local.b
    add.v.v
    pushloc.v local.c
    add.v.v
    pushloc.v local.d
    add.v.v
    pushloc.v local.e
    add.v.v
    ret.v
end

code string_store_main locals 3
    .locals x y z
    push.s "ab"
    conv.s.v
    pop.v.v local.x
    push.s "cd"
    conv.s.v
    pop.v.v local.y
    pushloc.v local.x
    pushloc.v local.y
    add.v.v
    pop.v.v local.z
    pushloc.v local.z
    ret.v
end

code string_operand_main locals 2
    .locals x y
    push.s "ab"
    conv.s.v
    pop.v.v local.x
    pushloc.v local.x
    pushi.e 2
    mul.i.v
    pop.v.v local.y
    pushloc.v local.y
    ret.v
end

code jump_inside_main locals 1
    .locals b
    pushi.e 0
    conv.i.v
    pop.v.v local.b
    pushi.e 3
    conv.i.v
    b mid
top:
    pushloc.v local.b
mid:
    pushi.e 2
    add.i.v
    pop.v.v local.b
    pushloc.v local.b
    push.i 20
    cmp.i.v lt
    bt top
    pushloc.v local.b
    ret.v
end

# An array local indexed by a Real local: reads and writes inside the rows, an
# append one past the end, a fraction truncated, a string element, and indexes
# the inline forms leave to the handler (negative, past the int32 range, a string,
# an index local that is not a number, an array local that holds no array).
code index_main locals 3
    .locals i a s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushi.e 5
    cmp.i.v lt
    bf filled
    pushloc.v local.i
    pushi.e 10
    mul.i.v
    pushloc.v local.i
    conv.v.i
    pop.v.v local.a[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
filled:
    push.d 2.7
    conv.d.v
    pop.v.v local.i
    push.s "x"
    conv.s.v
    pushloc.v local.i
    conv.v.i
    pop.v.v local.a[]
    pushi.e 3
    conv.i.v
    pop.v.v local.i
    pushi.e 7
    conv.i.v
    pushloc.v local.i
    conv.v.i
    pop.v.v local.a[]
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    pushi.e 4
    conv.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    add.v.v
    pop.v.v local.s
    pushi.e 2
    conv.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    pop.v.v local.i
    pushloc.v local.s
    ret.v
end

code index_negative_main locals 2
    .locals i a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e -1
    conv.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    ret.v
end

code index_huge_main locals 2
    .locals i a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.d 3000000000
    conv.d.v
    pop.v.v local.i
    pushi.e 5
    conv.i.v
    pushloc.v local.i
    conv.v.i
    pop.v.v local.a[]
    pushi.e 0
    conv.i.v
    ret.v
end

code index_string_main locals 2
    .locals i a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "0"
    conv.s.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    ret.v
end

code index_not_array_main locals 2
    .locals i a
    pushi.e 0
    conv.i.v
    pop.v.v local.i
    pushi.e 4
    conv.i.v
    pop.v.v local.a
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    ret.v
end

code index_gap_main locals 2
    .locals i a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 6
    conv.i.v
    pop.v.v local.i
    pushi.e 9
    conv.i.v
    pushloc.v local.i
    conv.v.i
    pop.v.v local.a[]
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    pushi.e 3
    conv.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v local.a[]
    ret.v
end


code value_const_main locals 2
    .locals a b
    pushi.e 7
    conv.i.v
    pop.v.v local.a
    pushi.e 2
    conv.i.v
    pop.v.v local.b
    pushloc.v local.a
    pushloc.v local.b
    sub.v.v
    pushi.e 3
    mul.i.v
    pushloc.v local.a
    add.v.v
    ret.v
end

code value_const_string_main locals 2
    .locals a b
    push.s "s"
    conv.s.v
    pop.v.v local.a
    push.s "t"
    conv.s.v
    pop.v.v local.b
    pushloc.v local.a
    pushloc.v local.b
    add.v.v
    pushi.e 1
    add.i.v
    pop.v.v local.a
    pushloc.v local.a
    ret.v
end

code loop_forms_main locals 2
    .locals i j
    pushi.e 0
    conv.i.v
    pop.v.v local.i
    pushi.e 0
    conv.i.v
    pop.v.v local.j
head:
    pushloc.v local.j
    pushi.e 10
    cmp.i.v lt
    bf done
    pushloc.v local.i
    pushi.e 2
    add.i.v
    pop.v.v local.i
    pushloc.v local.i
    pushi.e 1
    sub.i.v
    pop.v.v local.j
    b head
done:
    pushloc.v local.i
    pushi.e 100
    mul.i.v
    pushloc.v local.j
    add.v.v
    ret.v
end

code loop_until_main locals 1
    .locals i
    pushi.e 1
    conv.i.v
    pop.v.v local.i
    b head
body:
    pushloc.v local.i
    pushi.e 3
    mul.i.v
    pop.v.v local.i
    b head
head:
    pushloc.v local.i
    push.i 1000
    cmp.i.v lt
    bt body
    pushloc.v local.i
    ret.v
end

code loop_string_main locals 2
    .locals i m
    pushi.e 0
    conv.i.v
    pop.v.v local.i
    push.s "x"
    conv.s.v
    pop.v.v local.m
    b head
body:
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b head
head:
    pushloc.v local.m
    pushi.e 5
    cmp.i.v lt
    bt body
    pushloc.v local.i
    ret.v
end

script stores_main stores_main
script string_store_main string_store_main
script string_operand_main string_operand_main
script jump_inside_main jump_inside_main
script index_main index_main
script index_negative_main index_negative_main
script index_huge_main index_huge_main
script index_string_main index_string_main
script index_not_array_main index_not_array_main
script index_gap_main index_gap_main
script value_const_main value_const_main
script loop_forms_main loop_forms_main
script loop_until_main loop_until_main
script loop_string_main loop_string_main
script value_const_string_main value_const_string_main
)";

TEST_F(TranslatedLoop, FusedStoresAgreeOnEveryPath) {
    // Results worked out by hand: a = -4, b = 7, c = 15, d = 6, e = -8; "ab" + "cd"; 5, 7, ... 21; (7 - 2) * 3 + 7;
    // i = 12, j = 11 when j reaches 10; 3 to the 7th.
    const std::pair<const char*, const char*> scripts[] = {
        {"stores_main", "16"}, {"string_store_main", "abcd"}, {"jump_inside_main", "21"}, {"value_const_main", "22"},
        {"loop_forms_main", "1211"}, {"loop_until_main", "2187"}};
    for (const auto& [script, expected] : scripts) {
        Outcome outcome = agree(FusedStorePrograms, script);
        EXPECT_EQ(outcome.result, expected) << script;
        EXPECT_EQ(outcome.error, "") << script;
    }
    // A string operand leaves the inline form for the handler, which reports it.
    EXPECT_NE(agree(FusedStorePrograms, "string_operand_main").error, "");
    EXPECT_NE(agree(FusedStorePrograms, "value_const_string_main").error, "");
    agree(FusedStorePrograms, "loop_string_main");  // a loop test over a string
}

TEST_F(TranslatedLoop, ArraysIndexedByALocalAgreeOnEveryPath) {
    // a = 0, 10, "x", 7, 40 after the writes: a[3] + a[4] = 47 (a[2] read back as well).
    Outcome outcome = agree(FusedStorePrograms, "index_main");
    EXPECT_EQ(outcome.result, "47");
    EXPECT_EQ(outcome.error, "");
    for (const char* script : {"index_negative_main", "index_huge_main", "index_string_main", "index_not_array_main",
                               "index_gap_main"}) {
        agree(FusedStorePrograms, script);
    }
}

TEST_F(TranslatedLoop, SmallProgramsAgreeOnEveryPath) {
    const char* scripts[] = {"kinds_main",        "array_main",       "string_add_main", "string_compare_main",
                             "unset_local_main",  "unset_self_main",  "no_return_main",  "pump_main"};
    for (const char* script : scripts) agree(SmallPrograms, script);
    // A few outcomes pinned, so that the paths cannot agree on being wrong.
    EXPECT_EQ(run(SmallPrograms, "no_return_main", Path::Translated).result, "1");
    EXPECT_EQ(run(SmallPrograms, "pump_main", Path::Translated).result, "-81017999.5");
    EXPECT_NE(run(SmallPrograms, "unset_local_main", Path::Translated).error, "");
    EXPECT_NE(run(SmallPrograms, "string_add_main", Path::Translated).error, "");
}

// Texts added to in place: a local that alone holds its text takes the piece on
// its own record, while a text shared with another variable or an array element
// must stay as it was. Each program runs on the fast loop's fused form, on the
// plain handlers and on the debugger's loop.
constexpr const char* TextAppendPrograms = R"(general
    version 15
    name "text_append"
end

code shared_main locals 2
    .locals a b
    push.s "ab"
    conv.s.v
    pop.v.v local.a
    pushloc.v local.a
    pop.v.v local.b
    pushloc.v local.a
    push.s "cd"
    add.s.v
    pop.v.v local.a
    pushloc.v local.a
    push.s "ef"
    add.s.v
    pop.v.v local.a
    pushloc.v local.b
    push.s "|"
    add.s.v
    pushloc.v local.a
    add.v.v
    ret.v
end

code element_main locals 3
    .locals t arr u
    push.s "x"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.t
    pushi.e 0
    pop.v.v local.arr[]
    pushloc.v local.t
    push.s "y"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    push.s "z"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    pushi.e 1
    pop.v.v local.arr[]
    pushloc.v local.t
    push.s "w"
    add.s.v
    pop.v.v local.t
    pushi.e 0
    push.v local.arr[]
    pop.v.v local.u
    pushloc.v local.u
    push.s "q"
    add.s.v
    pop.v.v local.u
    pushi.e 0
    push.v local.arr[]
    push.s ","
    add.s.v
    pushi.e 1
    push.v local.arr[]
    add.v.v
    push.s ","
    add.s.v
    pushloc.v local.t
    add.v.v
    push.s ","
    add.s.v
    pushloc.v local.u
    add.v.v
    ret.v
end

code locals_main locals 2
    .locals t u
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    push.s "-"
    conv.s.v
    pop.v.v local.u
    pushloc.v local.t
    pushloc.v local.t
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    pushloc.v local.u
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    pushloc.v local.t
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code growth_main locals 3
    .locals t u i
    push.s ""
    conv.s.v
    pop.v.v local.t
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    push.i 1000
    cmp.i.v lt
    bf done
    pushloc.v local.i
    push.i 500
    cmp.i.v eq
    bf append
    pushloc.v local.t
    pop.v.v local.u
append:
    pushloc.v local.t
    push.s "abc"
    add.s.v
    pop.v.v local.t
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.u
    push.s "|"
    add.s.v
    pushloc.v local.t
    add.v.v
    ret.v
end

code number_piece_main locals 2
    .locals t n
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushi.e 5
    conv.i.v
    pop.v.v local.n
    pushloc.v local.t
    pushloc.v local.n
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code number_local_main locals 1
    .locals t
    pushi.e 5
    conv.i.v
    pop.v.v local.t
    pushloc.v local.t
    push.s "x"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code unset_local_main locals 1
    .locals t
    pushloc.v local.t
    push.s "x"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

script shared_main shared_main
script element_main element_main
script locals_main locals_main
script growth_main growth_main
script number_piece_main number_piece_main
script number_local_main number_local_main
script unset_local_main unset_local_main
)";

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) text += piece;
    return text;
}

// Chains of two and three pieces added to a local and stored back to it:
// constants and locals in either order, a shared text, a piece longer than
// the joining room, and a number as the second piece.
std::string textChainPrograms() {
    const std::string longPiece = repeated("x", 300);
    return R"(general
    version 15
    name "text_chain"
end

code chain_main locals 4
    .locals t p q u
    push.s "<"
    conv.s.v
    pop.v.v local.t
    push.s "p"
    conv.s.v
    pop.v.v local.p
    push.s "q"
    conv.s.v
    pop.v.v local.q
    pushloc.v local.t
    pushloc.v local.p
    add.v.v
    push.s ","
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    push.s "["
    add.s.v
    pushloc.v local.p
    add.v.v
    pushloc.v local.q
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    pop.v.v local.u
    pushloc.v local.t
    pushloc.v local.q
    add.v.v
    push.s ";"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    push.s ")" + longPiece + R"("
    add.s.v
    push.s "!"
    add.s.v
    pop.v.v local.t
    pushloc.v local.u
    push.s "|"
    add.s.v
    pushloc.v local.t
    add.v.v
    ret.v
end

code chain_number_main locals 2
    .locals t n
    push.s "a"
    conv.s.v
    pop.v.v local.t
    pushi.e 5
    conv.i.v
    pop.v.v local.n
    pushloc.v local.t
    push.s "b"
    add.s.v
    pushloc.v local.n
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

script chain_main chain_main
script chain_number_main chain_number_main
)";
}

// Sums whose left side is a local's own text and whose right side is a call's
// result, with pieces after it, stored back to that local: the fused form
// appends in place only while the local and the left item alone hold the text.
constexpr const char* CallChainPrograms = R"(general
    version 15
    name "call_chain"
end

code calls_main locals 2
    .locals t i
    push.s "<"
    conv.s.v
    pop.v.v local.t
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 5
    cmp.i.v lt
    bf done
    pushloc.v local.t
    pushloc.v local.i
    call.i core_to_text(1)
    add.v.v
    push.s ","
    add.s.v
    pop.v.v local.t
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.t
    pushloc.v local.i
    call.i core_to_text(1)
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code shared_main locals 3
    .locals t u p
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    push.s "p"
    conv.s.v
    pop.v.v local.p
    pushloc.v local.t
    push.s "c"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    pop.v.v local.u
    pushloc.v local.t
    pushi.e 7
    conv.i.v
    call.i core_to_text(1)
    add.v.v
    pushloc.v local.p
    add.v.v
    push.s ";"
    add.s.v
    pop.v.v local.t
    pushloc.v local.u
    push.s "|"
    add.s.v
    pushloc.v local.t
    add.v.v
    ret.v
end

code other_local_main locals 2
    .locals t u
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.t
    push.s "c"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    pushi.e 1
    conv.i.v
    call.i core_to_text(1)
    add.v.v
    push.s ","
    add.s.v
    pop.v.v local.u
    pushloc.v local.t
    push.s "|"
    add.s.v
    pushloc.v local.u
    add.v.v
    ret.v
end

code itself_main locals 1
    .locals t
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.t
    push.s "c"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    pushloc.v local.t
    call.i core_to_text(1)
    add.v.v
    push.s "!"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

code number_main locals 1
    .locals t
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.t
    push.s "c"
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    pushi.e 3
    conv.i.v
    pushi.e 4
    conv.i.v
    call.i core_max(2)
    add.v.v
    push.s ","
    add.s.v
    pop.v.v local.t
    pushloc.v local.t
    ret.v
end

script calls_main calls_main
script shared_main shared_main
script other_local_main other_local_main
script itself_main itself_main
script number_main number_main
)";

TEST_F(TranslatedLoop, CallResultChainsAddedInPlaceAgreeOnEveryPath) {
    const std::pair<const char*, std::string> scripts[] = {
        {"calls_main", "<0,1,2,3,4,5"},
        // u keeps the text t had before the chain.
        {"shared_main", "abc|abc7p;"},
        // The sum goes to another local: t stays as it was.
        {"other_local_main", "abc|abc1,"},
        // The call's result is the local's own text.
        {"itself_main", "abcabc!"}};
    for (const auto& [script, expected] : scripts) {
        Outcome outcome = agree(CallChainPrograms, script);
        EXPECT_EQ(outcome.result, expected) << script;
        EXPECT_EQ(outcome.error, "") << script;
    }
    // A number as the call's result leaves the fused form for the handler's error.
    EXPECT_NE(agree(CallChainPrograms, "number_main").error, "");
}

TEST_F(TranslatedLoop, TextChainsAddedInPlaceAgreeOnEveryPath) {
    const std::string programs = textChainPrograms();
    Outcome outcome = agree(programs, "chain_main");
    EXPECT_EQ(outcome.result, "<p,[pq|<p,[pqq;" + repeated("x", 300) + "!");
    EXPECT_EQ(outcome.error, "");
    EXPECT_NE(agree(programs, "chain_number_main").error, "");
}

TEST_F(TranslatedLoop, TextsAddedInPlaceAgreeOnEveryPath) {
    const std::pair<const char*, std::string> scripts[] = {
        // b keeps the text a had before a grew.
        {"shared_main", "ab|abcdef"},
        // arr[0] and arr[1] keep what t held when they were stored; u, read from arr[0], grows alone.
        {"element_main", "x,xyz,xyzw,xq"},
        // A text added to itself, then another local's text.
        {"locals_main", "abab-abab-"},
        // u shares t's text at 500 pieces and keeps it while t grows on to 1,000.
        {"growth_main", repeated("abc", 500) + "|" + repeated("abc", 1000)}};
    for (const auto& [script, expected] : scripts) {
        Outcome outcome = agree(TextAppendPrograms, script);
        EXPECT_EQ(outcome.result, expected) << script;
        EXPECT_EQ(outcome.error, "") << script;
    }
    // A number, or a local holding no text, leaves the fused form for the handler's error.
    for (const char* script : {"number_piece_main", "number_local_main", "unset_local_main"}) {
        EXPECT_NE(agree(TextAppendPrograms, script).error, "") << script;
    }
}

// Two text Values added (add.v.v), alone, stored to a local, returned, and
// with pieces after them: constants pushed as texts, locals, a text added to
// itself, empty and multi-byte texts, and sums stored and changed after (the
// constants and the other holders must keep their texts).
constexpr const char* TextSumPrograms = R"(general
    version 15
    name "text_sums"
end
builtin argument0 argument1

code pair args 2
    pushbltn.v builtin.argument0
    pushbltn.v builtin.argument1
    add.v.v
    ret.v
end

code constants_main locals 1
    .locals u
    push.s "clos"
    conv.s.v
    push.s "ing"
    conv.s.v
    add.v.v
    pop.v.v local.u
    pushloc.v local.u
    push.s "!"
    add.s.v
    pop.v.v local.u
    push.s "clos"
    conv.s.v
    push.s "ing"
    conv.s.v
    add.v.v
    push.s "|"
    add.s.v
    pushloc.v local.u
    add.v.v
    push.s "|"
    conv.s.v
    add.v.v
    push.s "clos"
    conv.s.v
    add.v.v
    ret.v
end

code empty_main locals 2
    .locals e x
    push.s ""
    conv.s.v
    pop.v.v local.e
    push.s "x"
    conv.s.v
    pop.v.v local.x
    pushloc.v local.e
    pushloc.v local.e
    add.v.v
    pushloc.v local.x
    add.v.v
    pushloc.v local.e
    add.v.v
    pushloc.v local.e
    pushloc.v local.x
    add.v.v
    add.v.v
    push.s "["
    conv.s.v
    pushloc.v local.e
    add.v.v
    push.s "]"
    conv.s.v
    add.v.v
    add.v.v
    ret.v
end

code multibyte_main locals 3
    .locals a b t
    push.s "日本"
    conv.s.v
    pop.v.v local.a
    push.s "語é"
    conv.s.v
    pop.v.v local.b
    pushloc.v local.a
    pushloc.v local.b
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    pushloc.v local.t
    add.v.v
    pop.v.v local.t
    pushi.e 6
    conv.i.v
    pushloc.v local.t
    call.i core_text_char_at(2)
    pushloc.v local.t
    call.i core_text_length(1)
    call.i core_to_text(1)
    add.v.v
    pushloc.v local.t
    push.s "ü"
    add.s.v
    pop.v.v local.t
    pushi.e 9
    conv.i.v
    pushloc.v local.t
    call.i core_text_char_at(2)
    add.v.v
    pushi.e 8
    conv.i.v
    pushloc.v local.t
    call.i core_text_char_at(2)
    add.v.v
    pushloc.v local.a
    add.v.v
    ret.v
end

code itself_main locals 3
    .locals t u v
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.t
    pushloc.v local.t
    add.v.v
    pop.v.v local.u
    pushloc.v local.u
    pop.v.v local.v
    pushloc.v local.u
    push.s "c"
    add.s.v
    pop.v.v local.u
    pushloc.v local.u
    pushloc.v local.u
    add.v.v
    push.s "|"
    add.s.v
    pushloc.v local.v
    add.v.v
    push.s "|"
    add.s.v
    pushloc.v local.t
    add.v.v
    ret.v
end

code grow_main locals 4
    .locals t p i u
    push.s ""
    conv.s.v
    pop.v.v local.t
    push.s "é-"
    conv.s.v
    pop.v.v local.p
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 200
    cmp.i.v lt
    bf done
    pushloc.v local.t
    pushloc.v local.p
    add.v.v
    pop.v.v local.u
    pushloc.v local.u
    pop.v.v local.t
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.u
    pushloc.v local.t
    call.i core_text_length(1)
    call.i core_to_text(1)
    add.v.v
    ret.v
end

code calls_main locals 3
    .locals a b r
    push.s "ab"
    conv.s.v
    pop.v.v local.a
    push.s "ç"
    conv.s.v
    pop.v.v local.b
    pushloc.v local.b
    pushloc.v local.a
    call.i pair(2)
    pop.v.v local.r
    pushloc.v local.r
    pushloc.v local.r
    call.i pair(2)
    pushloc.v local.a
    add.v.v
    pushloc.v local.r
    add.v.v
    ret.v
end

code text_number_main locals 2
    .locals t n
    push.s "a"
    conv.s.v
    pop.v.v local.t
    pushi.e 1
    conv.i.v
    pop.v.v local.n
    pushloc.v local.t
    pushloc.v local.n
    add.v.v
    ret.v
end

code number_text_main locals 2
    .locals t n
    push.s "a"
    conv.s.v
    pop.v.v local.t
    pushi.e 1
    conv.i.v
    pop.v.v local.n
    pushloc.v local.n
    pushloc.v local.t
    add.v.v
    pop.v.v local.n
    pushloc.v local.n
    ret.v
end

code doubling_main locals 2
    .locals t i
    push.s "0123456789abcdef"
    conv.s.v
    pop.v.v local.t
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 24
    cmp.i.v lt
    bf done
    pushloc.v local.t
    pushloc.v local.t
    add.v.v
    pop.v.v local.t
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.t
    call.i core_text_length(1)
    ret.v
end

script pair pair
script constants_main constants_main
script empty_main empty_main
script multibyte_main multibyte_main
script itself_main itself_main
script grow_main grow_main
script calls_main calls_main
script text_number_main text_number_main
script number_text_main number_text_main
script doubling_main doubling_main
)";

TEST_F(TranslatedLoop, TextSumsAgreeOnEveryPath) {
    // The expected texts as Python's str gives them (see the comments).
    const std::pair<const char*, std::string> scripts[] = {
        // "clos" + "ing", the stored sum changed after: the constants keep their texts.
        {"constants_main", "closing|closing!|clos"},
        {"empty_main", "xx[]"},
        // t = ("日本" + "語é") * 2; t[5] + str(len(t)) + (t + "ü")[8] + t[7] + "日本"
        {"multibyte_main", "本8üé日本"},
        // u = t + t, v shares u, u + "c" copies; u + u is a new text; t, v unchanged.
        {"itself_main", "ababcababc|abab|ab"},
        // "é-" * 200, then its length.
        {"grow_main", repeated("é-", 200) + "400"},
        // pair(x, y) is x + y: r = "ab" + "ç"; pair(r, r) + "ab" + r.
        {"calls_main", "abçabçababç"}};
    for (const auto& [script, expected] : scripts) {
        Outcome outcome = agree(TextSumPrograms, script);
        EXPECT_EQ(outcome.result, expected) << script;
        EXPECT_EQ(outcome.error, "") << script;
    }
    // A text and a number are the handler's error, whichever side the text is on.
    for (const char* script : {"text_number_main", "number_text_main"}) {
        EXPECT_NE(agree(TextSumPrograms, script).error, "") << script;
    }
}

// A text doubled until the memory ceiling refuses the sum: every path stops at
// the same step with the same report, and the ceiling's report ran.
TEST_F(TranslatedLoop, TextSumsRefusedByTheCeilingAgreeOnEveryPath) {
    static int reports = 0;
    reports = 0;
    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    // 16 bytes doubled: the step from 1 MiB to 2 MiB needs 3 MiB with the old text; the one before, 1.5 MiB.
    ceilingRoom = size_t(5) << 19;
    Outcome outcome = agree(TextSumPrograms, "doubling_main");
    ceilingRoom = 0;
    memoryCeilingPassed = nullptr;
    EXPECT_NE(outcome.error.find("out of memory joining strings"), std::string::npos) << outcome;
    EXPECT_GE(reports, 3);
}

}  // namespace

// Arrays in self's variables read and written by an element index, as entity
// updates do: grown one element at a time by a local index and by a constant
// one, shared with a second variable (a write then copies), given a text and
// a gap past their end, and read back; and the faults (a negative index, a
// read past the end, an element of a variable never set, an element write to
// a number) that must give the same report on every path.
constexpr const char* SelfArrayPrograms = R"(general
    version 15
    name "self_arrays"
end
instance sa sb sn

code self_arrays_main locals 2
    .locals i s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushi.e 10
    cmp.i.v lt
    bf filled
    pushloc.v local.i
    pushi.e 2
    mul.i.v
    pushloc.v local.i
    conv.v.i
    pop.v.v self.sa[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
filled:
    push.v self.sa
    pop.v.v self.sb
    push.i 100
    conv.i.v
    pushi.e 3
    pop.v.v self.sb[]
    push.s "x"
    conv.s.v
    pushi.e 12
    pop.v.v self.sa[]
    pushi.e 3
    push.v self.sa[]
    pushi.e 3
    push.v self.sb[]
    add.v.v
    pushi.e 9
    conv.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v self.sa[]
    add.v.v
    pushi.e 12
    push.v self.sa[]
    call.i core_text_length(1)
    add.v.v
    pushi.e 11
    push.v self.sa[]
    call.i core_is_array(1)
    add.v.v
    ret.v
end

code self_negative_main locals 1
    .locals i
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v self.sa[]
    push.i -1
    conv.i.v
    pop.v.v local.i
    pushloc.v local.i
    conv.v.i
    push.v self.sa[]
    ret.v
end

code self_past_end_main
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v self.sa[]
    pushi.e 5
    push.v self.sa[]
    ret.v
end

code self_unset_main
    pushi.e 2
    push.v self.sn[]
    ret.v
end

code self_number_main
    pushi.e 4
    conv.i.v
    pop.v.v self.sn
    pushi.e 1
    conv.i.v
    pushi.e 2
    pop.v.v self.sn[]
    pushi.e 2
    push.v self.sn[]
    ret.v
end

script self_arrays_main self_arrays_main
script self_negative_main self_negative_main
script self_past_end_main self_past_end_main
script self_unset_main self_unset_main
script self_number_main self_number_main
)";

TEST_F(TranslatedLoop, SelfArrayElementsAgreeOnEveryPath) {
    // sa[3] 6, sb[3] 100 (sa unchanged by the shared copy's write), sa[9] 18,
    // the text "x" 1 long, the gap at sa[11] no array: 125.
    Outcome outcome = agree(SelfArrayPrograms, "self_arrays_main");
    EXPECT_EQ(outcome.result, "125");
    EXPECT_EQ(outcome.error, "");
    for (const char* script : {"self_negative_main", "self_past_end_main", "self_unset_main"}) {
        EXPECT_NE(agree(SelfArrayPrograms, script).error, "") << script;
    }
    agree(SelfArrayPrograms, "self_number_main");
}

// Texts and calls as state machines and sorts use them: text constants pushed,
// stored, compared and grown after (the constant's shared record never
// changes), switches over texts made at run time, two texts compared, the
// remainder by a whole constant, calls whose locals and arguments hold texts
// and arrays (returning, exiting and failing inside, and inside a with block),
// and a call that reuses the locals of a larger one.
constexpr const char* TextStatePrograms = R"(general
    version 15
    name "text states"
end
builtin argument0 argument1
instance tx

code constants_main locals 4
    .locals a b n l
    push.s "idle"
    conv.s.v
    pop.v.v local.a
    pushloc.v local.a
    pushi.e 0
    pop.v.v local.l[]
    push.s "idle"
    conv.s.v
    pushi.e 1
    pop.v.v local.l[]
    pushloc.v local.a
    push.s "!"
    add.s.v
    pop.v.v local.a
    push.s "idle"
    conv.s.v
    pop.v.v local.b
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushloc.v local.b
    push.s "idle"
    cmp.s.v eq
    bf b_changed
    pushloc.v local.n
    pushi.e 1
    add.i.v
    pop.v.v local.n
b_changed:
    pushloc.v local.a
    push.s "idle"
    cmp.s.v eq
    bt a_still
    pushloc.v local.n
    pushi.e 10
    add.i.v
    pop.v.v local.n
a_still:
    pushloc.v local.a
    pushi.e 1
    pop.v.v local.l[]
    pushi.e 5
    conv.i.v
    pushi.e 0
    pop.v.v local.l[]
    pushi.e 1
    push.v local.l[]
    dup.v 0
    push.s "idle"
    cmp.s.v eq
    bt wrong
    dup.v 0
    push.s "idle!"
    cmp.s.v eq
    bt right
wrong:
    pushloc.v local.n
    push.i 1000
    add.i.v
    pop.v.v local.n
right:
    popz.v
    push.s "id"
    conv.s.v
    push.s "le"
    conv.s.v
    add.v.v
    dup.v 0
    push.s ""
    cmp.s.v eq
    bt joined_wrong
    dup.v 0
    push.s "idle"
    cmp.s.v eq
    bf joined_wrong
    pushloc.v local.n
    pushi.e 100
    add.i.v
    pop.v.v local.n
joined_wrong:
    popz.v
    pushloc.v local.n
    pop.v.v self.tx
    pushloc.v local.a
    push.s "|"
    conv.s.v
    add.v.v
    pushloc.v local.b
    add.v.v
    push.s "|"
    conv.s.v
    add.v.v
    pushi.e 1
    push.v local.l[]
    add.v.v
    ret.v
end

code texts_order_main locals 3
    .locals a b n
    push.s "apple"
    conv.s.v
    pop.v.v local.a
    push.s "ap"
    conv.s.v
    push.s "ple"
    conv.s.v
    add.v.v
    pop.v.v local.b
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushloc.v local.a
    pushloc.v local.b
    cmp.v.v eq
    bf unequal
    pushloc.v local.n
    pushi.e 1
    add.i.v
    pop.v.v local.n
unequal:
    pushloc.v local.a
    pushloc.v local.b
    cmp.v.v ge
    bf below
    pushloc.v local.n
    pushi.e 2
    add.i.v
    pop.v.v local.n
below:
    push.s "banana"
    conv.s.v
    pop.v.v local.b
    pushloc.v local.a
    pushloc.v local.b
    cmp.v.v lt
    bf not_less
    pushloc.v local.n
    pushi.e 4
    add.i.v
    pop.v.v local.n
not_less:
    pushloc.v local.a
    pushloc.v local.b
    cmp.v.v gt
    bf not_greater
    pushloc.v local.n
    pushi.e 8
    add.i.v
    pop.v.v local.n
not_greater:
    pushloc.v local.b
    pushloc.v local.a
    cmp.v.v ne
    bt different
    pushloc.v local.n
    pushi.e 16
    add.i.v
    pop.v.v local.n
different:
    push.s ""
    conv.s.v
    push.s ""
    conv.s.v
    cmp.v.v le
    pushloc.v local.a
    pushi.e 3
    conv.i.v
    cmp.v.v lt
    add.i.i
    pushi.e 32
    mul.i.i
    conv.i.v
    pushloc.v local.n
    add.v.v
    ret.v
end

code remainder_main locals 1
    .locals s
    pushi.e 7
    conv.i.v
    pushi.e 3
    rem.i.v
    pop.v.v local.s
    pushi.e -7
    conv.i.v
    pushi.e 3
    rem.i.v
    pushi.e 10
    mul.i.v
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
    push.d 7.5
    conv.d.v
    pushi.e 3
    rem.i.v
    pushi.e 100
    mul.i.v
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
    push.d -7.5
    conv.d.v
    pushi.e -4
    rem.i.v
    push.i 1000
    mul.i.v
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
    push.d 9007199254740994.0
    conv.d.v
    push.i 1000
    rem.i.v
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
    push.d 1e300
    conv.d.v
    pushi.e 7
    rem.i.v
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
    pushi.e 1
    conv.i.v
    pushi.e -12
    conv.i.v
    pushi.e 4
    rem.i.v
    div.v.v
    pushi.e 0
    cmp.i.v lt
    bf positive_zero
    push.i 100000
    conv.i.v
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
positive_zero:
    pushloc.v local.s
    ret.v
end

code remainder_zero_main
    pushi.e 7
    conv.i.v
    pushi.e 0
    rem.i.v
    ret.v
end

code remainder_text_main
    push.s "7"
    conv.s.v
    pushi.e 2
    rem.i.v
    ret.v
end

code keeps_texts args 2 locals 3
    .locals s t u
    pushbltn.v builtin.argument0
    pop.v.v local.s
    pushbltn.v builtin.argument1
    pop.v.v local.t
    pushloc.v local.s
    pushloc.v local.t
    add.v.v
    pop.v.v local.u
    pushloc.v local.u
    ret.v
end

code exits_early args 2 locals 2
    .locals s a
    pushbltn.v builtin.argument0
    pop.v.v local.s
    pushbltn.v builtin.argument1
    pop.v.v local.a
    exit.i
end

code fails_inside args 2 locals 3
    .locals s a u
    pushbltn.v builtin.argument0
    pop.v.v local.s
    pushbltn.v builtin.argument1
    pop.v.v local.a
    pushloc.v local.u
    ret.v
end

code text_calls_main locals 4
    .locals i r a n
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "x"
    conv.s.v
    pushi.e 1
    pop.v.v local.a[]
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 30
    cmp.i.v lt
    bf done
    push.s "cd"
    conv.s.v
    push.s "ab"
    conv.s.v
    call.i keeps_texts(2)
    pop.v.v local.r
    pushloc.v local.a
    push.s "q"
    conv.s.v
    call.i exits_early(2)
    pushloc.v local.n
    add.v.v
    pop.v.v local.n
    pushi.e -1
    pushenv with_end
with_start:
    push.s "e"
    conv.s.v
    pushloc.v local.r
    call.i keeps_texts(2)
    pop.v.v self.tx
with_end:
    popenv with_start
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.r
    push.v self.tx
    add.v.v
    pushloc.v local.n
    pushi.e 0
    push.v local.a[]
    add.v.v
    pop.v.v local.n
    ret.v
end

code fail_calls_main locals 2
    .locals i a
    push.s "x"
    conv.s.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 5
    cmp.i.v lt
    bf fail
    push.s "cd"
    conv.s.v
    push.s "ab"
    conv.s.v
    call.i keeps_texts(2)
    popz.v
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
fail:
    pushloc.v local.a
    push.s "q"
    conv.s.v
    call.i fails_inside(2)
    ret.v
end

code six_locals args 1 locals 6
    .locals a b c d e f
    push.s "x"
    conv.s.v
    pop.v.v local.f
    pushbltn.v builtin.argument0
    pop.v.v local.a
    pushloc.v local.a
    ret.v
end

code two_locals args 1 locals 2
    .locals a b
    pushbltn.v builtin.argument0
    pop.v.v local.b
    pushloc.v local.b
    ret.v
end

code reads_sixth args 1 locals 6
    .locals a b c d e f
    pushloc.v local.f
    ret.v
end

code stale_slot_main
    push.s "p"
    conv.s.v
    call.i six_locals(1)
    popz.v
    pushi.e 2
    conv.i.v
    call.i two_locals(1)
    popz.v
    pushi.e 3
    conv.i.v
    call.i reads_sixth(1)
    ret.v
end

script constants_main constants_main
script texts_order_main texts_order_main
script remainder_main remainder_main
script remainder_zero_main remainder_zero_main
script remainder_text_main remainder_text_main
script keeps_texts keeps_texts
script exits_early exits_early
script fails_inside fails_inside
script text_calls_main text_calls_main
script fail_calls_main fail_calls_main
script six_locals six_locals
script two_locals two_locals
script reads_sixth reads_sixth
script stale_slot_main stale_slot_main
)";

TEST_F(TranslatedLoop, TextStatesAndCallsAgreeOnEveryPath) {
    // b and l[1] still read the constant after a grew from it; "idle!" and the
    // joined "idle" take their cases: n = 1 + 10 + 100.
    Outcome constants = agree(TextStatePrograms, "constants_main");
    EXPECT_EQ(constants.result, "idle!|idle|idle!");
    EXPECT_NE(constants.variables.find("=111;"), std::string::npos) << constants.variables;
    EXPECT_EQ(constants.error, "");
    // Equal texts of two records (1, 2), "apple" < "banana" (4) and neither
    // greater (8) nor equal (16), "" <= "" and no order against a number: 32.
    Outcome order = agree(TextStatePrograms, "texts_order_main");
    EXPECT_EQ(order.result, "39");
    EXPECT_EQ(order.error, "");
    // Python's math.fmod: 1 - 10 + 150 - 3500 + 994 + fmod(1e300, 7), and -12 % 4
    // is -0.0 (1 / it is below 0): 97636.
    Outcome remainder = agree(TextStatePrograms, "remainder_main");
    EXPECT_EQ(remainder.result, "97636");
    EXPECT_EQ(remainder.error, "");
    EXPECT_NE(agree(TextStatePrograms, "remainder_zero_main").error, "");
    EXPECT_NE(agree(TextStatePrograms, "remainder_text_main").error, "");
    // keeps_texts("ab", "cd"), then inside the with block keeps_texts(r, "e");
    // exits_early gives 0 each time, and a[0] is 1.
    Outcome calls = agree(TextStatePrograms, "text_calls_main");
    EXPECT_EQ(calls.result, "abcdabcde");
    EXPECT_EQ(calls.error, "");
    const std::string failed = agree(TextStatePrograms, "fail_calls_main").error;
    EXPECT_NE(failed.find("fails_inside"), std::string::npos) << failed;
    // reads_sixth takes the locals six_locals and two_locals used: its sixth is unset.
    const std::string stale = agree(TextStatePrograms, "stale_slot_main").error;
    EXPECT_NE(stale.find("reads_sixth"), std::string::npos) << stale;
}

// The one-record forms of element reads and writes at a constant or computed
// index, Real constants and their return, an argument or a local stored to a
// local, two locals pushed together or compared where they are, and a text constant added to a text
// (joined anew, or in place on a text nothing else holds); each also meets values it must leave
// to the records one by one (no array, an index outside the rows or not a
// number, a missing argument, a target holding an array).
constexpr const char* FusedFormPrograms = R"(general
    version 15
    name "fused forms"
end
builtin argument0 argument1 argument_count
instance tx ty

code const_index_main locals 4
    .locals a s n q
    pushi.e 5
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "xy"
    conv.s.v
    pushi.e 1
    pop.v.v local.a[]
    pushi.e 7
    conv.i.v
    pushi.e 2
    pop.v.v local.a[]
    pushi.e 1
    push.v local.a[]
    pushi.e 1
    push.v local.a[]
    add.v.v
    pop.v.v self.tx
    pushi.e 0
    push.v local.a[]
    pushi.e 2
    push.v local.a[]
    mul.v.v
    pop.v.v local.n
    pushloc.v local.n
    pushi.e 1
    pop.v.v local.a[]
    pushloc.v local.a
    pop.v.v local.q
    pushi.e 9
    conv.i.v
    pushi.e 0
    pop.v.v local.q[]
    pushi.e 0
    push.v local.a[]
    pushi.e 0
    push.v local.q[]
    mul.v.v
    pushi.e 1
    push.v local.a[]
    add.v.v
    pushi.e 2
    push.v self.ty[]
    add.v.v
    ret.v
end

code self_index_main
    pushi.e 4
    conv.i.v
    pushi.e 0
    pop.v.v self.ty[]
    push.s "s"
    conv.s.v
    pushi.e 1
    pop.v.v self.ty[]
    pushi.e 6
    conv.i.v
    pushi.e 2
    pop.v.v self.ty[]
    pushi.e 1
    push.v self.ty[]
    pushi.e 1
    push.v self.ty[]
    add.v.v
    pop.v.v self.tx
    pushi.e 0
    push.v self.ty[]
    pushi.e 2
    push.v self.ty[]
    add.v.v
    ret.v
end

code outside_rows_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 5
    push.v local.a[]
    ret.v
end

code not_array_main locals 1
    .locals n
    pushi.e 3
    conv.i.v
    pop.v.v local.n
    pushi.e 0
    push.v local.n[]
    ret.v
end

code value_index_main locals 3
    .locals a i s
    pushi.e 0
    conv.i.v
    pop.v.v local.s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushi.e 6
    cmp.i.v lt
    bf filled
    pushloc.v local.i
    pushloc.v local.i
    mul.v.v
    pushloc.v local.i
    pushi.e 1
    add.i.v
    conv.v.i
    pop.v.v local.a[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
filled:
    pushi.e 1
    conv.i.v
    pop.v.v local.i
walk:
    pushloc.v local.i
    pushi.e 6
    cmp.i.v le
    bf walked
    pushloc.v local.s
    pushloc.v local.i
    pushi.e 1
    sub.i.v
    conv.v.i
    push.v local.a[]
    pushloc.v local.i
    mul.v.v
    add.v.v
    pop.v.v local.s
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b walk
walked:
    push.s "t"
    conv.s.v
    pushi.e 2
    conv.i.v
    pushi.e 1
    add.i.v
    conv.v.i
    pop.v.v self.ty[]
    pushi.e 2
    conv.i.v
    pushi.e 1
    add.i.v
    conv.v.i
    push.v self.ty[]
    pop.v.v self.tx
    pushloc.v local.s
    ret.v
end

code negative_index_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 0
    conv.i.v
    pushi.e 1
    sub.i.v
    conv.v.i
    push.v local.a[]
    ret.v
end

code text_index_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "0"
    conv.s.v
    conv.v.i
    push.v local.a[]
    ret.v
end

code gives_one
    pushi.e 1
    conv.i.v
    ret.v
end

code real_return_main locals 1
    .locals n
    call.i gives_one(0)
    call.i gives_one(0)
    add.v.v
    pop.v.v local.n
    pushloc.v local.n
    pushi.e 40
    conv.i.v
    add.v.v
    ret.v
end

code top_return_main
    pushi.e 12
    conv.i.v
    ret.v
end

code keeps_arguments args 2 locals 3
    .locals a b n
    pushbltn.v builtin.argument0
    pop.v.v local.a
    pushbltn.v builtin.argument1
    pop.v.v local.b
    pushi.e 99
    conv.i.v
    pushi.e 0
    pop.v.v local.b[]
    pushbltn.v builtin.argument0
    pop.v.v local.a
    pushloc.v local.a
    pushi.e 0
    push.v local.b[]
    add.v.v
    ret.v
end

code arguments_main locals 2
    .locals l r
    pushi.e 3
    conv.i.v
    pushi.e 0
    pop.v.v local.l[]
    pushloc.v local.l
    pushi.e 10
    conv.i.v
    call.i keeps_arguments(2)
    pop.v.v local.r
    pushloc.v local.r
    pushi.e 0
    push.v local.l[]
    add.v.v
    ret.v
end

code reads_second args 2 locals 2
    .locals a b
    pushbltn.v builtin.argument1
    pop.v.v local.b
    pushloc.v local.b
    ret.v
end

code missing_argument_main
    pushi.e 1
    conv.i.v
    call.i reads_second(1)
    ret.v
end

code copies_locals_main locals 5
    .locals a b c t u
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.t
    pop.v.v local.u
    pushloc.v local.t
    pop.v.v local.u
    pushi.e 2
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushloc.v local.a
    pop.v.v local.b
    pushi.e 5
    conv.i.v
    pushi.e 0
    pop.v.v local.b[]
    pushloc.v local.u
    pop.v.v local.b
    pushloc.v local.a
    pop.v.v local.c
    pushloc.v local.c
    pop.v.v local.b
    pushi.e 0
    push.v local.a[]
    pushi.e 0
    push.v local.b[]
    add.v.v
    pop.v.v self.tx
    pushloc.v local.t
    pushloc.v local.u
    add.v.v
    ret.v
end

code two_locals_main locals 4
    .locals x y s a
    pushi.e 6
    conv.i.v
    pop.v.v local.x
    pushi.e 4
    conv.i.v
    pop.v.v local.y
    pushloc.v local.x
    pushloc.v local.y
    sub.v.v
    pushloc.v local.y
    pushloc.v local.x
    mul.v.v
    add.v.v
    pop.v.v self.tx
    push.s "p"
    conv.s.v
    pop.v.v local.s
    pushloc.v local.s
    pushloc.v local.s
    add.v.v
    pop.v.v local.s
    pushloc.v local.x
    pushi.e 0
    pop.v.v local.a[]
    pushloc.v local.a
    pushloc.v local.s
    pop.v.v self.ty
    pop.v.v local.y
    pushloc.v local.s
    pushloc.v local.a
    pop.v.v local.x
    ret.v
end

code unset_pair_main locals 2
    .locals x y
    pushi.e 1
    conv.i.v
    pop.v.v local.x
    pushloc.v local.x
    pushloc.v local.y
    add.v.v
    ret.v
end

code text_join_main locals 3
    .locals a b c
    push.s "ab"
    conv.s.v
    pop.v.v local.a
    pushloc.v local.a
    push.s "/"
    add.s.v
    pop.v.v local.b
    pushloc.v local.b
    push.s "x"
    add.s.v
    push.s "y"
    add.s.v
    pop.v.v local.c
    push.s "k"
    conv.s.v
    push.s "k"
    add.s.v
    pop.v.v self.tx
    push.s "k"
    conv.s.v
    pushloc.v local.c
    add.v.v
    pushloc.v local.a
    add.v.v
    pushloc.v local.b
    add.v.v
    ret.v
end

code number_join_main
    pushi.e 3
    conv.i.v
    push.s "x"
    add.s.v
    ret.v
end

code locals_compare_main locals 5
    .locals x y s t n
    pushi.e 3
    conv.i.v
    pop.v.v local.x
    pushi.e 5
    conv.i.v
    pop.v.v local.y
    push.s "apple"
    conv.s.v
    pop.v.v local.s
    push.s "banana"
    conv.s.v
    pop.v.v local.t
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushloc.v local.x
    pushloc.v local.y
    cmp.v.v lt
    bf one
    pushloc.v local.n
    pushi.e 1
    add.i.v
    pop.v.v local.n
one:
    pushloc.v local.s
    pushloc.v local.t
    cmp.v.v gt
    bt two
    pushloc.v local.n
    pushi.e 10
    add.i.v
    pop.v.v local.n
two:
    pushloc.v local.s
    pushloc.v local.s
    cmp.v.v eq
    bf three
    pushloc.v local.n
    pushi.e 100
    add.i.v
    pop.v.v local.n
three:
    pushloc.v local.y
    pushloc.v local.x
    cmp.v.v le
    bt four
    pushloc.v local.n
    push.i 1000
    add.i.v
    pop.v.v local.n
four:
    pushloc.v local.n
    pushloc.v local.s
    pushloc.v local.t
    add.v.v
    pop.v.v self.tx
    ret.v
end

code mixed_compare_main locals 2
    .locals x s
    pushi.e 3
    conv.i.v
    pop.v.v local.x
    push.s "a"
    conv.s.v
    pop.v.v local.s
    pushloc.v local.x
    pushloc.v local.s
    cmp.v.v lt
    bf no
    pushi.e 1
    conv.i.v
    ret.v
no:
    pushi.e 2
    conv.i.v
    ret.v
end

script locals_compare_main locals_compare_main
script mixed_compare_main mixed_compare_main
script text_join_main text_join_main
script number_join_main number_join_main
script const_index_main const_index_main
script self_index_main self_index_main
script outside_rows_main outside_rows_main
script not_array_main not_array_main
script value_index_main value_index_main
script negative_index_main negative_index_main
script text_index_main text_index_main
script gives_one gives_one
script real_return_main real_return_main
script top_return_main top_return_main
script keeps_arguments keeps_arguments
script arguments_main arguments_main
script reads_second reads_second
script missing_argument_main missing_argument_main
script copies_locals_main copies_locals_main
script two_locals_main two_locals_main
script unset_pair_main unset_pair_main
)";

TEST_F(TranslatedLoop, FusedElementAndCopyFormsAgreeOnEveryPath) {
    struct Case {
        const char* script;
        const char* result;  // null: an error is expected instead
    };
    // a = [5, "xy", 7]: tx = "xyxy", a[1] becomes 35, q (a's copy) takes q[0] = 9
    // and a keeps 5; self.ty is unset here, so the read of ty[2] fails.
    // self_index_main: ty = [4, "s", 6], tx = "ss", 4 + 6.
    // value_index_main: a[i + 1] = i * i for i < 6, then sum of a[i - 1] * i for
    // i = 1..6 is 0*1 + 0*2 + 1*3 + 4*4 + 9*5 + 16*6 = 160; ty[3] = "t" read back.
    // arguments_main: keeps_arguments(l, 10) gives 10 + 99 from its own copy of
    // l, whose l[0] stays 3: 112. A text index converts ("0": a[0] = 1), and an
    // argument past the count reads undefined. Locals compared: 3 < 5, not
    // "apple" > "banana", "apple" == itself, not 5 <= 3: 1111; a number and a
    // text hold no order, so the branch on false is taken: 2.
    const Case cases[] = {
        {"const_index_main", nullptr},  {"self_index_main", "10"},      {"outside_rows_main", nullptr},
        {"not_array_main", nullptr},    {"value_index_main", "160"},    {"negative_index_main", nullptr},
        {"text_index_main", "1"},   {"real_return_main", "42"},     {"top_return_main", "12"},
        {"arguments_main", "112"},    {"missing_argument_main", "undefined"}, {"copies_locals_main", "abab"},
        {"two_locals_main", "pp"},      {"unset_pair_main", nullptr},
        {"text_join_main", "kab/xyabab/"}, {"number_join_main", nullptr},
        {"locals_compare_main", "1111"}, {"mixed_compare_main", "2"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = agree(FusedFormPrograms, c.script);
        if (c.result) {
            EXPECT_EQ(outcome.result, c.result) << c.script;
            EXPECT_EQ(outcome.error, "") << c.script;
        } else {
            EXPECT_NE(outcome.error, "") << c.script;
        }
    }
    EXPECT_NE(run(FusedFormPrograms, "const_index_main", Path::Translated).variables.find("=xyxy;"), std::string::npos);
    EXPECT_NE(run(FusedFormPrograms, "self_index_main", Path::Translated).variables.find("=ss;"), std::string::npos);
    // A constant joined to itself leaves the constant's shared record as it was.
    EXPECT_NE(run(FusedFormPrograms, "text_join_main", Path::Translated).variables.find("=kk;"), std::string::npos);
    EXPECT_NE(run(FusedFormPrograms, "value_index_main", Path::Translated).variables.find("=t;"), std::string::npos);
    // b took a's array, then its own copy with b[0] = 5 gave way to texts and a's array again: 2 + 2.
    EXPECT_NE(run(FusedFormPrograms, "copies_locals_main", Path::Translated).variables.find("=4;"), std::string::npos);
}

// Locals objects taken and given back at every depth: mutual recursion whose
// locals hold texts and arrays (each released once as its call returns, the
// caller's copies untouched), recursion deep enough to grow the stack, a
// sorted list whose comparison script takes two records, and an error at the
// bottom of a deep chain whose frames all hold counted locals.
constexpr const char* RecursionPrograms = R"(general
    version 15
    name "recursion"
end
builtin argument0 argument1

code even_walk args 2 locals 3
    .locals n l t
    pushbltn.v builtin.argument0
    pop.v.v local.n
    pushbltn.v builtin.argument1
    pop.v.v local.l
    push.s "e"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.n
    pushi.e 0
    cmp.i.v eq
    bf deeper
    pushloc.v local.l
    call.i core_array_length(1)
    ret.v
deeper:
    pushloc.v local.n
    pushloc.v local.l
    call.i core_array_length(1)
    conv.v.i
    pop.v.v local.l[]
    pushloc.v local.l
    pushloc.v local.n
    pushi.e 1
    sub.i.v
    call.i odd_walk(2)
    ret.v
end

code odd_walk args 2 locals 3
    .locals n l t
    pushbltn.v builtin.argument0
    pop.v.v local.n
    pushbltn.v builtin.argument1
    pop.v.v local.l
    pushloc.v local.l
    pop.v.v local.t
    pushloc.v local.l
    pushloc.v local.n
    pushi.e 1
    sub.i.v
    call.i even_walk(2)
    pushloc.v local.l
    call.i core_array_length(1)
    add.v.v
    ret.v
end

code mutual_main locals 2
    .locals l r
    pushi.e 7
    conv.i.v
    pushi.e 0
    pop.v.v local.l[]
    pushloc.v local.l
    pushi.e 40
    conv.i.v
    call.i even_walk(2)
    pushloc.v local.l
    call.i core_array_length(1)
    add.v.v
    ret.v
end

code rec_depth args 1 locals 2
    .locals n s
    pushbltn.v builtin.argument0
    pop.v.v local.n
    push.s "d"
    conv.s.v
    pop.v.v local.s
    pushloc.v local.n
    pushi.e 0
    cmp.i.v le
    bf deeper
    pushi.e 0
    conv.i.v
    ret.v
deeper:
    pushloc.v local.n
    pushi.e 1
    sub.i.v
    call.i rec_depth(1)
    pushi.e 1
    add.i.v
    ret.v
end

code deep_main
    push.i 3000
    conv.i.v
    call.i rec_depth(1)
    ret.v
end

code pair_before args 2 locals 2
    .locals a b
    pushbltn.v builtin.argument0
    pop.v.v local.a
    pushbltn.v builtin.argument1
    pop.v.v local.b
    pushi.e 0
    push.v local.a[]
    pushi.e 0
    push.v local.b[]
    cmp.v.v lt
    bt yes
    pushi.e 0
    push.v local.a[]
    pushi.e 0
    push.v local.b[]
    cmp.v.v gt
    bt no
    pushi.e 1
    push.v local.a[]
    pushi.e 1
    push.v local.b[]
    cmp.v.v gt
    bt yes
no:
    pushi.e 0
    conv.i.v
    ret.v
yes:
    pushi.e 1
    conv.i.v
    ret.v
end

code pair_sort_main locals 6
    .locals i j l r s n
    pushi.e 12
    conv.i.v
    pop.v.v local.n
    pushi.e 0
    conv.i.v
    pop.v.v local.i
fill:
    pushloc.v local.i
    pushloc.v local.n
    cmp.v.v lt
    bf filled
    pushi.e 0
    conv.i.v
    pop.v.v local.r
    pushloc.v local.i
    pushi.e 5
    mul.i.v
    pushi.e 3
    rem.i.v
    pushi.e 0
    pop.v.v local.r[]
    pushloc.v local.i
    pushi.e 1
    pop.v.v local.r[]
    pushloc.v local.r
    pushloc.v local.i
    conv.v.i
    pop.v.v local.l[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b fill
filled:
    pushi.e 1
    conv.i.v
    pop.v.v local.i
outer:
    pushloc.v local.i
    pushloc.v local.n
    cmp.v.v lt
    bf sorted
    pushloc.v local.i
    conv.v.i
    push.v local.l[]
    pop.v.v local.r
    pushloc.v local.i
    pushi.e 1
    sub.i.v
    pop.v.v local.j
inner:
    pushloc.v local.j
    pushi.e 0
    cmp.i.v lt
    bt place
    pushloc.v local.j
    conv.v.i
    push.v local.l[]
    pushloc.v local.r
    call.i pair_before(2)
    pushi.e 0
    cmp.i.v ne
    bf place
    pushloc.v local.j
    conv.v.i
    push.v local.l[]
    pushloc.v local.j
    pushi.e 1
    add.i.v
    conv.v.i
    pop.v.v local.l[]
    pushloc.v local.j
    pushi.e 1
    sub.i.v
    pop.v.v local.j
    b inner
place:
    pushloc.v local.r
    pushloc.v local.j
    pushi.e 1
    add.i.v
    conv.v.i
    pop.v.v local.l[]
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b outer
sorted:
    pushi.e 0
    conv.i.v
    pop.v.v local.s
    pushi.e 0
    conv.i.v
    pop.v.v local.i
sum:
    pushloc.v local.i
    pushloc.v local.n
    cmp.v.v lt
    bf summed
    pushloc.v local.s
    pushi.e 10
    mul.i.v
    pushloc.v local.i
    conv.v.i
    push.v local.l[]
    pop.v.v local.r
    pushi.e 1
    push.v local.r[]
    add.v.v
    pushi.e 13
    rem.i.v
    pop.v.v local.s
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b sum
summed:
    pushloc.v local.s
    ret.v
end

code fails_deep args 1 locals 4
    .locals n l t missing
    pushbltn.v builtin.argument0
    pop.v.v local.n
    push.s "t"
    conv.s.v
    pop.v.v local.t
    pushloc.v local.n
    pushi.e 0
    pop.v.v local.l[]
    pushloc.v local.n
    pushi.e 0
    cmp.i.v le
    bf deeper
    pushloc.v local.l
    pushloc.v local.missing
    add.v.v
    ret.v
deeper:
    pushloc.v local.n
    pushi.e 1
    sub.i.v
    call.i fails_deep(1)
    ret.v
end

code fails_deep_main
    pushi.e 60
    conv.i.v
    call.i fails_deep(1)
    ret.v
end

code held_twice args 1 locals 4
    .locals a b c d
    push.s "x"
    conv.s.v
    pushbltn.v builtin.argument0
    call.i core_to_text(1)
    add.v.v
    pop.v.v local.a
    pushloc.v local.a
    pop.v.v local.b
    pushi.e 5
    conv.i.v
    pushi.e 0
    pop.v.v local.c[]
    pushloc.v local.c
    pop.v.v local.d
    pushloc.v local.d
    call.i core_array_length(1)
    ret.v
end

code held_twice_main
    pushi.e 1
    conv.i.v
    call.i held_twice(1)
    pushi.e 2
    conv.i.v
    call.i held_twice(1)
    add.v.v
    pushi.e 3
    conv.i.v
    call.i held_twice(1)
    add.v.v
    ret.v
end

code text_alone args 1 locals 1
    .locals t
    pushbltn.v builtin.argument0
    pushbltn.v builtin.argument0
    add.v.v
    pop.v.v local.t
    pushloc.v local.t
    call.i core_text_length(1)
    ret.v
end

code text_alone_main
    push.s "ab"
    conv.s.v
    push.s "c"
    conv.s.v
    add.v.v
    call.i text_alone(1)
    push.s "de"
    conv.s.v
    push.s "f"
    conv.s.v
    add.v.v
    call.i text_alone(1)
    add.v.v
    ret.v
end

code make_pair locals 1
    .locals p
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.p[]
    pushi.e 2
    conv.i.v
    pushi.e 1
    pop.v.v local.p[]
    pushloc.v local.p
    ret.v
end

code mixed_release args 2 locals 3
    .locals t l u
    pushbltn.v builtin.argument0
    pushbltn.v builtin.argument0
    add.v.v
    pop.v.v local.t
    pushi.e 7
    conv.i.v
    pushi.e 0
    pop.v.v local.l[]
    push.s "u"
    conv.s.v
    pushloc.v local.t
    add.v.v
    pop.v.v local.u
    pushloc.v local.u
    call.i core_text_length(1)
    pushbltn.v builtin.argument1
    call.i core_array_length(1)
    add.v.v
    ret.v
end

code args_release args 2 locals 1
    .locals k
    pushi.e 3
    conv.i.v
    pop.v.v local.k
    pushbltn.v builtin.argument0
    call.i core_text_length(1)
    pushbltn.v builtin.argument1
    call.i core_array_length(1)
    add.v.v
    ret.v
end

code shared_then_alone args 2
    pushbltn.v builtin.argument0
    call.i core_array_length(1)
    pushbltn.v builtin.argument1
    call.i core_array_length(1)
    add.v.v
    ret.v
end

code make_five locals 1
    .locals f
    pushi.e 9
    conv.i.v
    pushi.e 4
    pop.v.v local.f[]
    pushloc.v local.f
    ret.v
end

code mixed_release_main locals 2
    .locals keep other
    call.i make_pair(0)
    pop.v.v local.keep
    call.i make_pair(0)
    pushloc.v local.keep
    call.i shared_then_alone(2)
    call.i make_five(0)
    pop.v.v local.other
    call.i make_five(0)
    pop.v.v local.other
    pushloc.v local.keep
    call.i core_array_length(1)
    add.v.v
    call.i make_pair(0)
    push.s "ab"
    conv.s.v
    push.s "c"
    conv.s.v
    add.v.v
    call.i mixed_release(2)
    call.i make_pair(0)
    push.s "de"
    conv.s.v
    push.s "f"
    conv.s.v
    add.v.v
    call.i args_release(2)
    add.v.v
    add.v.v
    ret.v
end

script even_walk even_walk
script odd_walk odd_walk
script mutual_main mutual_main
script rec_depth rec_depth
script deep_main deep_main
script pair_before pair_before
script pair_sort_main pair_sort_main
script fails_deep fails_deep
script fails_deep_main fails_deep_main
script held_twice held_twice
script held_twice_main held_twice_main
script text_alone text_alone
script text_alone_main text_alone_main
script make_pair make_pair
script mixed_release mixed_release
script args_release args_release
script shared_then_alone shared_then_alone
script make_five make_five
script mixed_release_main mixed_release_main
)";

TEST_F(TranslatedLoop, RecursiveCallsWithCountedLocalsAgreeOnEveryPath) {
    // even_walk appends n to its own copy of l on each even level, each odd level
    // adds its copy's length, and the caller's l keeps its one element (Python,
    // with a list copied on each call: 252).
    EXPECT_EQ(agree(RecursionPrograms, "mutual_main").result, "252");
    EXPECT_EQ(agree(RecursionPrograms, "deep_main").result, "3000");
    // Records [i * 5 % 3, i] ordered by key, then by id descending; the checksum
    // folds the ids in order, s = (10 s + id) % 13 (Python: sorted with that key).
    EXPECT_EQ(agree(RecursionPrograms, "pair_sort_main").result, "3");
    const Outcome failed = agree(RecursionPrograms, "fails_deep_main");
    EXPECT_NE(failed.error.find("fails_deep"), std::string::npos) << failed.error;
    EXPECT_EQ(failed.result, "0");
    // A text and an array each held by two locals alone: the return frees them
    // once (the sanitizer build reports a leak or a second free).
    EXPECT_EQ(agree(RecursionPrograms, "held_twice_main").result, "3");
    // A text that a local alone holds, and one that the argument alone holds (joined
    // by the caller), are freed by the return once each: len("abcabc") + len("defdef").
    EXPECT_EQ(agree(RecursionPrograms, "text_alone_main").result, "12");
    // Returns whose release stops part way at an array that a local or an argument
    // alone holds: what was freed in place and what is left are each freed once.
    // An array shared with the caller's local comes before one the argument alone
    // holds, and the local is read after new arrays are made (one freed by mistake
    // would be reused). 2 + 2 + 2, len("uabcabc") + 2, len("def") + 2.
    EXPECT_EQ(agree(RecursionPrograms, "mixed_release_main").result, "20");
}

// Built-in calls: numbers, texts and arrays they give, a fatal error with
// values below the call, a wrong kind of argument, a throw caught by a try in
// the script (from the same code and from a script entered inline), a
// built-in that grows self's slot array, and scripts a built-in runs that
// change self's variables the caller reads next.
// Script 0 is bump: the nested runs call it by index.
constexpr const char* BuiltinPrograms = R"(general
    version 15
    name "builtins"
end
instance sx sy
builtin argument0

code bump args 1
    push.v self.sx
    pushbltn.v builtin.argument0
    add.v.v
    pop.v.v self.sx
    push.v self.sx
    ret.v
end

code numbers_main locals 2
    .locals i n
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 30
    cmp.i.v lt
    bf done
    pushloc.v local.n
    pushi.e 7
    conv.i.v
    pushloc.v local.i
    call.i core_max(2)
    add.v.v
    pushloc.v local.i
    pushi.e 10
    sub.i.v
    call.i core_abs(1)
    add.v.v
    pop.v.v local.n
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.n
    ret.v
end

code texts_main locals 2
    .locals i t
    push.s ""
    conv.s.v
    pop.v.v local.t
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 12
    cmp.i.v lt
    bf done
    pushloc.v local.t
    pushloc.v local.i
    call.i core_to_text(1)
    add.v.v
    pop.v.v local.t
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.t
    push.s "/"
    add.s.v
    pushloc.v local.t
    call.i core_text_length(1)
    call.i core_to_text(1)
    add.v.v
    ret.v
end

code arrays_main locals 3
    .locals a i b
    pushi.e 0
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    pushi.e 1
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 10
    cmp.i.v lt
    bf done
    pushloc.v local.i
    pushi.e 3
    mul.i.v
    pushloc.v local.i
    pushloc.v local.a
    call.i core_array_set_return(3)
    popz.v
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.a
    call.i core_choose(1)
    pop.v.v local.b
    pushloc.v local.b
    call.i core_array_length(1)
    pushi.e 4
    conv.i.v
    pushloc.v local.a
    call.i core_array_get(2)
    add.v.v
    pushi.e 9
    conv.i.v
    pushloc.v local.b
    call.i core_array_get(2)
    add.v.v
    ret.v
end

code array_error_main locals 1
    .locals a
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v local.a[]
    push.s "held"
    conv.s.v
    pushloc.v local.a
    pushi.e 5
    conv.i.v
    pushloc.v local.a
    call.i core_array_get(2)
    add.v.v
    add.v.v
    ret.v
end

code wrong_kind_main
    push.s "below"
    conv.s.v
    pushi.e 1
    conv.i.v
    pushi.e 0
    conv.i.v
    push.s "not an array"
    conv.s.v
    call.i core_array_set(3)
    add.v.v
    ret.v
end

code throws args 1
    push.s "thrown "
    conv.s.v
    pushbltn.v builtin.argument0
    call.i core_to_text(1)
    add.v.v
    call.i compiler_helper_throw(1)
    popz.v
    push.s "not reached"
    conv.s.v
    ret.v
end

code caught_main locals 2
    .locals e n
    pushi.e 3
    conv.i.v
    pop.v.v local.n
    push.i -1
    conv.i.v
    push.i @same_catch
    conv.i.v
    call.i compiler_helper_try_push(2)
    popz.v
    push.s "here"
    conv.s.v
    call.i compiler_helper_throw(1)
    popz.v
    call.i compiler_helper_try_pop(0)
    popz.v
    push.s "not caught"
    conv.s.v
    ret.v
same_catch:
    pop.v.v local.e
    call.i compiler_helper_clear_exception(0)
    popz.v
    call.i compiler_helper_try_pop(0)
    popz.v
    push.i -1
    conv.i.v
    push.i @call_catch
    conv.i.v
    call.i compiler_helper_try_push(2)
    popz.v
    pushloc.v local.n
    call.i throws(1)
    popz.v
    call.i compiler_helper_try_pop(0)
    popz.v
    push.s "not caught"
    conv.s.v
    ret.v
call_catch:
    pop.v.v local.n
    pushloc.v local.e
    push.s ", "
    add.s.v
    pushloc.v local.n
    add.v.v
    pop.v.v local.e
    call.i compiler_helper_clear_exception(0)
    popz.v
    call.i compiler_helper_try_pop(0)
    popz.v
    pushloc.v local.e
    ret.v
end

code nested_main locals 2
    .locals i n
    pushi.e 1
    conv.i.v
    pop.v.v self.sx
    pushi.e 0
    conv.i.v
    pop.v.v local.n
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 10
    cmp.i.v lt
    bf done
    pushloc.v local.n
    pushloc.v local.i
    pushi.e 0
    conv.i.v
    call.i script_execute(2)
    push.v self.sx
    mul.v.v
    add.v.v
    pop.v.v local.n
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushloc.v local.n
    ret.v
end

code nested_error_main
    push.s "held"
    conv.s.v
    pushi.e 5
    conv.i.v
    pushi.e 0
    conv.i.v
    call.i script_execute(2)
    add.v.v
    ret.v
end

code grown_self_main locals 1
    .locals i
    pushi.e 0
    conv.i.v
    pop.v.v self.sx
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 40
    cmp.i.v lt
    bf done
    pushloc.v local.i
    push.s "made_"
    conv.s.v
    pushloc.v local.i
    call.i core_to_text(1)
    add.v.v
    call.i game_control_global_variable_write(2)
    popz.v
    push.v self.sx
    pushloc.v local.i
    add.v.v
    pop.v.v self.sx
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    push.v self.sx
    push.s "made_39"
    conv.s.v
    call.i game_control_global_variable_read(1)
    add.v.v
    ret.v
end

script bump bump
script numbers_main numbers_main
script grown_self_main grown_self_main
script texts_main texts_main
script arrays_main arrays_main
script array_error_main array_error_main
script wrong_kind_main wrong_kind_main
script throws throws
script caught_main caught_main
script nested_main nested_main
script nested_error_main nested_error_main
)";

TEST_F(TranslatedLoop, BuiltinCallsAgreeOnEveryPath) {
    // Sums over i < 30 of max(i, 7) (463) and of |i - 10| (245).
    EXPECT_EQ(agree(BuiltinPrograms, "numbers_main").result, "708");
    EXPECT_EQ(agree(BuiltinPrograms, "texts_main").result, "01234567891011/14");
    // a[i] = 3i for i < 10, stored through copies that share a's record: its
    // length (10) plus a[4] plus element 9 of the copy the choice gave.
    EXPECT_EQ(agree(BuiltinPrograms, "arrays_main").result, "49");
    const Outcome outOfRange = agree(BuiltinPrograms, "array_error_main");
    EXPECT_NE(outOfRange.error.find("core_array_get: index [0,5] is out of range"), std::string::npos)
        << outOfRange.error;
    const Outcome wrongKind = agree(BuiltinPrograms, "wrong_kind_main");
    EXPECT_NE(wrongKind.error.find("core_array_set: the first argument is not an array"), std::string::npos)
        << wrongKind.error;
    // Caught once where it was thrown, once from the script entered inline.
    EXPECT_EQ(agree(BuiltinPrograms, "caught_main").result, "here, thrown 3");

    // Self is the global object: every new name written grows its slot array,
    // and self.sx is read and written in place after each call (0 + ... + 39, then made_39).
    EXPECT_EQ(agree(BuiltinPrograms, "grown_self_main").result, "819");

    // script_execute by its registered body: a nested run for every call.
    runsNativeScriptBodies = true;
    // bump(i) leaves sx = 1 + i (i + 1) / 2; n sums its square over i < 10 (Python: 5257).
    const Outcome nested = agree(BuiltinPrograms, "nested_main");
    const Outcome nestedError = agree(BuiltinPrograms, "nested_error_main");
    runsNativeScriptBodies = false;
    EXPECT_EQ(nested.result, "5257");
    EXPECT_EQ(nested.error, "");
    // self.sx is unset in a fresh game: the nested run's error ends the caller's run too.
    EXPECT_NE(nestedError.error.find("sx is read before it is set\nat bump"), std::string::npos) << nestedError.error;
    EXPECT_EQ(nestedError.result, "0");
}

namespace {

// Programs whose expressions a throw cuts short: what each pending expression
// pushed (a text made at run time, the array in self.held, the text in
// self.note) must be given back when the exception lands, wherever the throw
// came from: the same script, a script two calls deep, inside a with-block, a
// rethrow from a catch, a finally, and a nested run. {P} pushes the pending
// items, {D} drops them (on paths no throw takes), {T} throws and leaves one Value.
constexpr const char* LandingTemplate = R"(general
    version 15
    name "landings"
end
instance held note mark

code setup
    pushi.e 1
    conv.i.v
    pushi.e 0
    pop.v.v self.held[]
    push.s "note "
    conv.s.v
    pushi.e 7
    conv.i.v
    call.i core_to_text(1)
    add.v.v
    pop.v.v self.note
    pushi.e 0
    conv.i.v
    pop.v.v self.mark
    exit.i
end

code deep args 1
{P}{T}    popz.v
{D}    push.s "not thrown"
    conv.s.v
    ret.v
end

code mid args 1 locals 1
    .locals l
    push.v self.note
    pop.v.v local.l
{P}    push.v self.held
    call.i deep(1)
    popz.v
{D}    pushloc.v local.l
    ret.v
end

code catcher locals 1
    .locals e
{TRY inner}{P}{T}    popz.v
{D}    call.i compiler_helper_try_pop(0)
    popz.v
    push.s "not thrown"
    conv.s.v
    ret.v
inner:
    pop.v.v local.e
    call.i compiler_helper_try_pop(0)
    popz.v
{P}    call.i compiler_helper_rethrow_pending(0)
    popz.v
{D}    push.s "not rethrown"
    conv.s.v
    ret.v
end

code finisher locals 1
    .locals e
    push.i @fin
    conv.i.v
    push.i -1
    conv.i.v
    call.i compiler_helper_try_push(2)
    popz.v
{P}{T}    popz.v
{D}    call.i compiler_helper_try_pop(0)
    popz.v
    push.s "not thrown"
    conv.s.v
    ret.v
fin:
    pop.v.v local.e
    call.i compiler_helper_try_pop(0)
    popz.v
    push.s "finally "
    conv.s.v
    pushloc.v local.e
    add.v.v
    pop.v.v self.mark
{P}    call.i compiler_helper_rethrow_pending(0)
    popz.v
{D}    push.s "not rethrown"
    conv.s.v
    ret.v
end

code same_main locals 1
    .locals e
{START}{P}{T}    popz.v
{D}{END}

code deep_main locals 1
    .locals e
{START}{P}    push.v self.note
    call.i mid(1)
    popz.v
{D}{END}

code with_main locals 1
    .locals e
{START}    pushi.e -1
    pushenv done
start:
{P}{T}    popz.v
{D}done:
    popenv start
{END}

code rethrow_main locals 1
    .locals e
{START}{P}    call.i catcher(0)
    popz.v
{D}{END}

code finally_main locals 1
    .locals e
{START}{P}    call.i finisher(0)
    popz.v
{D}{END}

code nested_main locals 1
    .locals e
{START}{P}    push.v self.note
    pushi.e 2
    conv.i.v
    call.i script_execute(2)
    popz.v
{D}{END}

script setup setup
script deep deep
script mid mid
script catcher catcher
script finisher finisher
script same_main same_main
script deep_main deep_main
script with_main with_main
script rethrow_main rethrow_main
script finally_main finally_main
script nested_main nested_main
)";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string tryPush(const std::string& label) {
    return "    push.i -1\n    conv.i.v\n    push.i @" + label + "\n    conv.i.v\n"
           "    call.i compiler_helper_try_push(2)\n    popz.v\n";
}

// The main scripts' start (the counted records made, a try opened) and end
// (the catch gives back the thrown value).
std::string landingProgram(const std::string& pending, const std::string& drop, const std::string& thrower) {
    const std::string start = "    call.i setup(0)\n    popz.v\n" + tryPush("caught");
    const std::string end = "    call.i compiler_helper_try_pop(0)\n    popz.v\n    push.s \"not caught\"\n    conv.s.v\n"
                            "    ret.v\ncaught:\n    pop.v.v local.e\n    call.i compiler_helper_clear_exception(0)\n"
                            "    popz.v\n    call.i compiler_helper_try_pop(0)\n    popz.v\n    pushloc.v local.e\n"
                            "    ret.v\nend";
    std::string text = replaceAll(LandingTemplate, "{START}", start);
    text = replaceAll(text, "{END}", end);
    text = replaceAll(text, "{TRY inner}", tryPush("inner"));
    text = replaceAll(text, "{P}", pending);
    text = replaceAll(text, "{D}", drop);
    return replaceAll(text, "{T}", thrower);
}

}  // namespace

TEST_F(TranslatedLoop, ALandedExceptionReleasesWhatTheAbandonedExpressionsHeld) {
    const std::string joined = "    push.s \"a\"\n    conv.s.v\n    pushi.e 5\n    conv.i.v\n    call.i core_to_text(1)\n"
                               "    add.v.v\n";
    struct Pending {
        const char* name;
        std::string push, drop;
    };
    const Pending pendings[] = {
        {"a text made at run time", joined, "    popz.v\n"},
        {"an array", "    push.v self.held\n", "    popz.v\n"},
        // A 4-byte item between them leaves the Values above it only 4-byte aligned.
        {"a text, an int32, the array and a shared text",
         joined + "    pushi.e 3\n    push.v self.held\n    push.v self.note\n",
         "    popz.v\n    popz.v\n    popz.i\n    popz.v\n"},
    };
    struct Thrower {
        const char* name;
        std::string code;
        const char* caught;
    };
    const Thrower throwers[] = {
        // The throwing built-in's argument is a counted text of its own, which the call gives back.
        {"a thrown text", "    push.s \"boom\"\n    conv.s.v\n    pushi.e 1\n    conv.i.v\n    call.i core_to_text(1)\n"
                          "    add.v.v\n    call.i compiler_helper_throw(1)\n", "boom1"},
    };
    measureLeaks = true;
    for (const Thrower& t : throwers) {
        for (const Pending& p : pendings) {
            const std::string text = landingProgram(p.push, p.drop, t.code);
            for (const char* script : {"same_main", "deep_main", "with_main", "rethrow_main", "finally_main", "nested_main"}) {
                for (bool nestedRun : {false, true}) {
                    if (nestedRun && std::string(script) != "nested_main") continue;
                    SCOPED_TRACE(std::string(t.name) + ", " + p.name + ", " + script + (nestedRun ? " in a nested run" : ""));
                    runsNativeScriptBodies = nestedRun;
                    const Outcome outcome = agree(text, script);
                    runsNativeScriptBodies = false;
                    EXPECT_EQ(outcome.result, t.caught);
                    EXPECT_EQ(outcome.error, "");
                    EXPECT_EQ(outcome.leakedBlocks, 0);
                    EXPECT_EQ(outcome.highestCount, 1);
                    if (std::string(script) == "finally_main") {
                        EXPECT_NE(outcome.variables.find(std::string("finally ") + t.caught), std::string::npos)
                            << outcome.variables;
                    }
                }
            }
        }
    }
    measureLeaks = false;
}

namespace {

// The operand kinds of the generated form table: how a Value of each is made.
struct FormKind {
    const char* name;
    const char* make;
};
const FormKind FormKinds[] = {
    {"real", "    push.d 2.75\n    conv.d.v\n"},
    {"whole", "    pushi.e 3\n    conv.i.v\n"},
    {"bool", "    push.b 1\n    conv.b.v\n"},
    {"int64", "    push.l 5\n    conv.l.v\n"},
    {"text", "    push.s \"s\"\n    conv.s.v\n"},
    {"array", "    pushi.e 4\n    conv.i.v\n    pushi.e 0\n    pop.v.v local.w[]\n    pushloc.v local.w\n"},
};
// The constants, each with the type letter its typed operations carry.
struct FormConstant {
    const char* push;
    char type;
};
const FormConstant FormConstants[] = {{"pushi.e 2", 'i'}, {"push.i 70000", 'i'}, {"push.d 0.25", 'd'},
                                      {"push.d 4", 'd'},  {"push.d -2.75", 'd'},  {"push.l 3", 'l'}};
// Where the Value stands: how the script keeps it (after the kind's lines) and how an operation pushes it.
struct FormPlace {
    const char* name;
    const char* keep;
    const char* push;
};
const FormPlace FormPlaces[] = {
    {"local", "    pop.v.v local.v\n", "    pushloc.v local.v\n"},
    {"argument", "", "    pushbltn.v builtin.argument0\n"},
    {"self", "    pop.v.v self.sv\n", "    push.v self.sv\n"},
    {"element", "    pushi.e 2\n    pop.v.v local.a[]\n", "    pushi.e 2\n    push.v local.a[]\n"},
};
const char* const FormOperations[] = {"add", "sub", "mul", "cmp", "branch"};

// One operation of the table on the place's Value and a constant: the result
// stored into local t and from there into self.rN.
std::string formOperation(const std::string& operation, const FormPlace& place, const FormConstant& c, int n) {
    std::string code = std::string(place.push) + "    " + c.push + "\n";
    const std::string typed = std::string(".") + c.type + ".v";
    const std::string label = "f" + std::to_string(n);
    if (operation == "cmp") {
        code += "    cmp" + typed + " lt\n    conv.b.v\n";
    } else if (operation == "branch") {
        code += "    cmp" + typed + " ge\n    bf " + label + "\n    pushi.e 1\n    conv.i.v\n    b " + label +
                "e\n" + label + ":\n    pushi.e 2\n    conv.i.v\n" + label + "e:\n";
    } else {
        code += "    " + operation + typed + "\n";
    }
    return code + "    pop.v.v local.t\n    pushloc.v local.t\n    pop.v.v self.r" + std::to_string(n) + "\n";
}

// The generated table: per place and kind one script running every operation
// with every constant, and per place, kind, operation and constant type one
// that runs that operation alone (a kind the operation refuses ends the run
// with its error at the first one). Every script's name goes to names.
std::string formTablePrograms(std::vector<std::string>& names) {
    std::string text = "general\n    version 15\n    name \"forms\"\nend\nbuiltin argument0\ninstance sv";
    for (int n = 0; n < 40; ++n) text += " r" + std::to_string(n);
    text += "\n\n";
    auto script = [&](const std::string& name, const FormPlace& place, const FormKind& kind, const std::string& body) {
        names.push_back(name + "_main");
        // An argument's script body comes before the script that calls it.
        const bool argument = std::string(place.name) == "argument";
        text += "code " + (argument ? "body_" + name + " args 1" : name + "_main") + " locals 5\n    .locals v a t w z\n";
        if (!argument) text += std::string(kind.make) + place.keep;
        text += body + "    pushloc.v local.t\n    ret.v\nend\n\n";
        text += argument ? "script body_" + name + " body_" + name + "\n" : "";
        text += "script " + name + "_main " + name + "_main\n";
        if (argument) {
            text += "code " + name + "_main locals 5\n    .locals v a t w z\n" + kind.make + "    call.i body_" + name +
                    "(1)\n    ret.v\nend\n\n";
        }
    };
    for (const FormPlace& place : FormPlaces) {
        for (const FormKind& kind : FormKinds) {
            std::string all;
            int n = 0;
            for (const char* operation : FormOperations) {
                for (const FormConstant& c : FormConstants) all += formOperation(operation, place, c, n++);
            }
            script(std::string(place.name) + "_" + kind.name, place, kind, all);
            if (std::string(kind.name) == "text" || std::string(kind.name) == "array") {
                for (const char* operation : FormOperations) {
                    for (int c : {0, 2}) {
                        script(std::string(place.name) + "_" + kind.name + "_" + operation + "_" +
                                   FormConstants[c].type,
                               place, kind, formOperation(operation, place, FormConstants[c], 0));
                    }
                }
            }
        }
    }
    // A local that changes kind inside a loop over the fused forms: Real, then a text the add refuses.
    names.push_back("changing_main");
    text += R"(code changing_main locals 5
    .locals v a t w z
    push.d 0.5
    conv.d.v
    pop.v.v local.v
loop:
    pushloc.v local.v
    push.d 1.5
    mul.d.v
    push.d 0.25
    add.d.v
    pop.v.v local.v
    pushloc.v local.v
    push.d 30.5
    cmp.d.v lt
    bt loop
    pushloc.v local.v
    pop.v.v self.r0
    push.s "x"
    conv.s.v
    pop.v.v local.v
    b loop
end
script changing_main changing_main
)";
    return text;
}

}  // namespace

TEST_F(TranslatedLoop, EveryConstantFormAgreesOverEveryKindAndPlace) {
    std::vector<std::string> names;
    const std::string text = formTablePrograms(names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Outcome outcome = agree(text, name);
        // Reals, Bools and Int64s take every operation; a text refuses the arithmetic with an error
        // (compared with a number, it is unequal).
        const bool compared = name.find("_cmp_") != std::string::npos || name.find("_branch_") != std::string::npos;
        const bool text = (name.find("_text") != std::string::npos && !compared) || name == "changing_main";
        const bool array = name.find("_array") != std::string::npos;
        if (!array) {
            EXPECT_EQ(outcome.error.empty(), !text) << outcome;
        }
    }
    // A few cells pinned, so the paths cannot agree on being wrong: 2.75 + 0.25, 2.75 * 4, 2.75 - -2.75.
    const Outcome real = run(text, "local_real_main", Path::Translated);
    EXPECT_NE(real.variables.find("=3;"), std::string::npos) << real;
    EXPECT_NE(real.variables.find("=11;"), std::string::npos) << real;
    EXPECT_NE(real.variables.find("=5.5;"), std::string::npos) << real;
}
