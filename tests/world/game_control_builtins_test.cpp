// The game-control family: its registration table, the library rows without
// the external-call service, the clipboard on the offscreen driver against
// Python's decoding, the priority read back from /proc, and games played by
// playform whose output is read from its standard error.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "host/platform_builtins.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/builtins/game_control_builtins.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/instance_variables.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/game_control.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- registration

struct ExpectedRow {
    // Not owned: it points at a literal or into the static vector that expectedRows fills. The
    // next call of expectedRows clears that vector, so rows from an earlier call must not be used
    // after a later one.
    const char* name;
    // The argument count the registry must report; -1 stands for the two rows whose number of
    // arguments is left open.
    int32_t count;
};

// Positions 1 to 102 as the family's table lists them.
std::vector<ExpectedRow> expectedRows() {
    std::vector<ExpectedRow> rows = {
        {"game_control_event_run_parent", 0},
        {"game_control_event_run", 2},
        {"game_control_event_run_numbered", 1},
        {"game_control_event_run_of_object", 3},
        {"game_control_library_function_bind", -1},
        {"game_control_library_function_invoke", -1},
        {"game_control_library_unload", 1},
    };
    // Adds positions 8 to 25 as bind/invoke pairs. An invoke row takes the id plus its k
    // arguments, so 1 + k. A bind row expects 3 + k up to k = 4 and a flat 3 from k = 5 on, so
    // bind_4 has 7 and bind_5 has 3. The names stay null until their strings have settled.
    for (int k = 0; k <= 8; ++k) {
        rows.push_back({nullptr, k <= 4 ? 3 + k : 3});
        rows.push_back({nullptr, 1 + k});
    }
    // Static, because the returned rows keep pointers into these strings after the function has
    // ended. It is cleared first so that a second call does not append to the names of the first.
    static std::vector<std::string> names;
    names.clear();
    for (int k = 0; k <= 8; ++k) {
        names.push_back("game_control_library_function_bind_" + std::to_string(k));
        names.push_back("game_control_library_function_invoke_" + std::to_string(k));
    }
    // The pointers are taken only once the vector has stopped growing, since growth relocates the
    // strings and may leave earlier c_str() results stale. names[k] belongs to row 7 + k: names[7]
    // is invoke_3 and lands in row 14, which is position 15.
    for (size_t k = 0; k < names.size(); ++k) rows[7 + k].name = names[k].c_str();
    // These rows start at position 26, after 7 fixed rows and 18 numbered ones; the 77 entries
    // here bring the total to 102. Their order is part of what is tested, so a new built-in has to
    // go in at the same place as in the registered table.
    const ExpectedRow rest[] = {
        {"game_control_main_window_handle", 0},
        {"game_control_render_device_handle", 0},
        {"game_control_write_debug_line", 1},
        {"game_control_set_debug_overlay", 1},
        {"game_control_test_output", 1},
        {"game_control_set_process_priority", 1},
        {"game_control_set_window_text", 1},
        {"game_control_set_alarm", 2},
        {"game_control_get_alarm", 1},
        {"game_control_global_variable_exists", 1},
        {"game_control_global_variable_read", 1},
        {"game_control_global_variable_read_element", 2},
        {"game_control_global_variable_read_element_2d", 3},
        {"game_control_global_variable_write", 2},
        {"game_control_global_variable_write_element", 3},
        {"game_control_global_variable_write_element_2d", 4},
        {"game_control_local_variable_exists", 1},
        {"game_control_local_variable_read", 1},
        {"game_control_local_variable_read_element", 2},
        {"game_control_local_variable_read_element_2d", 3},
        {"game_control_local_variable_write", 2},
        {"game_control_local_variable_write_element", 3},
        {"game_control_local_variable_write_element_2d", 4},
        {"game_control_clipboard_holds_text", 0},
        {"game_control_clipboard_write_text", 1},
        {"game_control_clipboard_read_text", 0},
        {"game_control_date_now", 0},
        {"game_control_date_today", 0},
        {"game_control_date_time_now", 0},
        {"game_control_date_make", 6},
        {"game_control_date_make_day", 3},
        {"game_control_date_make_time", 3},
        {"game_control_date_is_valid", 6},
        {"game_control_date_is_valid_day", 3},
        {"game_control_date_is_valid_time", 3},
        {"game_control_date_add_years", 2},
        {"game_control_date_add_months", 2},
        {"game_control_date_add_weeks", 2},
        {"game_control_date_add_days", 2},
        {"game_control_date_add_hours", 2},
        {"game_control_date_add_minutes", 2},
        {"game_control_date_add_seconds", 2},
        {"game_control_date_year_of", 1},
        {"game_control_date_month_of", 1},
        {"game_control_date_week_of", 1},
        {"game_control_date_day_of", 1},
        {"game_control_date_hour_of", 1},
        {"game_control_date_minute_of", 1},
        {"game_control_date_second_of", 1},
        {"game_control_date_weekday_of", 1},
        {"game_control_date_day_number_in_year", 1},
        {"game_control_date_hour_number_in_year", 1},
        {"game_control_date_minute_number_in_year", 1},
        {"game_control_date_second_number_in_year", 1},
        {"game_control_date_years_between", 2},
        {"game_control_date_months_between", 2},
        {"game_control_date_weeks_between", 2},
        {"game_control_date_days_between", 2},
        {"game_control_date_hours_between", 2},
        {"game_control_date_minutes_between", 2},
        {"game_control_date_seconds_between", 2},
        {"game_control_date_order", 2},
        {"game_control_date_order_days", 2},
        {"game_control_date_order_times", 2},
        {"game_control_date_day_part", 1},
        {"game_control_date_time_part", 1},
        {"game_control_date_text", 1},
        {"game_control_date_day_text", 1},
        {"game_control_date_time_text", 1},
        {"game_control_date_month_length", 1},
        {"game_control_date_year_length", 1},
        {"game_control_date_is_leap_year", 1},
        {"game_control_date_falls_today", 1},
        {"game_control_date_use_timezone", 1},
        {"game_control_date_timezone_in_use", 0},
        {"game_control_game_speed_set", 2},
        {"game_control_game_speed_get", 1},
    };
    rows.insert(rows.end(), std::begin(rest), std::end(rest));
    return rows;
}

// Takes the position counted from 1, not the registry index. 5 to 25 are the library rows, from
// the open bind through unload to invoke_8; 101 and 102 are the two game speed rows at the end.
bool flagAt(int32_t position) { return (position >= 5 && position <= 25) || position == 101 || position == 102; }

// The registry is emptied first, so the family's rows get the indices from 0 and row i can be
// compared directly with expected[i]. The size is asserted before that, because the loop indexes
// expected by the registered count.
TEST(GameControlTable, NamesCountsAndFlagsInPositionOrder) {
    const std::vector<ExpectedRow> expected = expectedRows();
    ASSERT_EQ(expected.size(), size_t(kGameControlBuiltinCount));
    freeBuiltinRegistry();
    externalCallsDisabled = 0;
    registerGameControlBuiltins();
    ASSERT_EQ(builtinRegistry.count, kGameControlBuiltinCount);
    for (int32_t i = 0; i < kGameControlBuiltinCount; ++i) {
        BuiltinEntry* entry = nullptr;
        BuiltinFunction function = nullptr;
        // The starting values -2 and 9 occur in no expected row, so an output that getBuiltinEntry
        // leaves unwritten shows up as a mismatch and cannot pass by chance.
        int32_t count = -2;
        uint8_t flag = 9;
        getBuiltinEntry(i, &entry, &function, &count, &flag);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_STREQ(entry->name, expected[size_t(i)].name) << "position " << i + 1;
        EXPECT_EQ(count, expected[size_t(i)].count) << expected[size_t(i)].name;
        EXPECT_EQ(flag, flagAt(i + 1) ? 1 : 0) << expected[size_t(i)].name;
    }
    freeBuiltinRegistry();
}

// Registers the family with the switch on and walks the positions of the full table: the library
// names must be unknown, and the other rows must close up without gaps and keep their order.
TEST(GameControlTable, WithExternalCallsDisabledTheLibraryRowsAreLeftOut) {
    const std::vector<ExpectedRow> expected = expectedRows();
    freeBuiltinRegistry();
    externalCallsDisabled = 1;
    registerGameControlBuiltins();
    // Reset straight after registration, before the first ASSERT. A failing ASSERT returns from
    // the test at once and would otherwise leave the switch on for the tests that follow.
    externalCallsDisabled = 0;
    ASSERT_EQ(builtinRegistry.count, kGameControlBuiltinCount - 21);
    // The registry index of the next row that was kept. It does not move on skipped positions, so
    // positions 1 to 4 are at 0 to 3, position 26 is at 4 and position 102 is at 80.
    int32_t at = 0;
    for (int32_t position = 1; position <= kGameControlBuiltinCount; ++position) {
        if (position >= 5 && position <= 25) {
            FunctionId id = -1;
            EXPECT_FALSE(findFunctionIndex(expected[size_t(position - 1)].name, &id)) << position;
            continue;
        }
        BuiltinEntry* entry = nullptr;
        BuiltinFunction function = nullptr;
        int32_t count = 0;
        uint8_t flag = 0;
        getBuiltinEntry(at++, &entry, &function, &count, &flag);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->name, expected[size_t(position - 1)].name);
    }
    freeBuiltinRegistry();
}

// ---------------------------------------------------------------- calls through the registry

class GameControlCalls : public testing::Test {
protected:
    // Each test starts from a registry that holds just this family, with external calls allowed
    // and no service hooks. A test that needs the service installs its own hooks after this.
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        freeBuiltinRegistry();
        externalCallsDisabled = 0;
        registerGameControlBuiltins();
        externalCallHooks = ExternalCallHooks{};
    }
    // Undoes the global state that SetUp and the test changed. The hooks are cleared so that
    // lambdas installed by one test are not called from another, and the error capture goes last,
    // so it covers the rest of the teardown.
    void TearDown() override {
        externalCallHooks = ExternalCallHooks{};
        freeBuiltinRegistry();
        consoleEchoOff = false;
        capture.reset();
    }

    // Calls the built-in by name with the values; the result (the caller releases it).
    Value call(const char* name, std::vector<Value> arguments) {
        // Done before each call, so that an error raised by an earlier call in the same test does
        // not carry over into this one.
        resetRuntimeErrorState();
        FunctionId id = -1;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        // The built-in receives pointers to the argument values. They point into arguments, which
        // must therefore not grow or shrink between here and the end of the call.
        std::vector<Value*> pointers;
        for (Value& v : arguments) pointers.push_back(&v);
        // Starts at 0, so the -1 that the tests look for on failure must have been written by the
        // built-in.
        Value result = Value::makeReal(0);
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(arguments.size()), id, pointers.data());
        // The arguments are released here, after the call, so a test must not release the values
        // it passed in. Only the result is left to the caller.
        for (Value& v : arguments) v.release();
        return result;
    }
    static Value text(const std::string& s) {
        Value v;
        v.initString(s.c_str());
        return v;
    }
    static Value real(double d) { return Value::makeReal(d); }
    static std::string report() { return ErrorCapture::lastReport(); }

    std::unique_ptr<ErrorCapture> capture;
};

// At namespace scope so that the hook lambdas can reach them without capturing anything. The test
// that uses them sets them to zero first.
int defineCalls = 0, invokeCalls = 0;

// No service hook is installed here, and a valid bind would then report "not available". Getting
// the specific message of each case shows that the argument checks come before the service is
// looked at.
TEST_F(GameControlCalls, BindChecksRunBeforeTheServiceAndFailWithMinusOne) {
    struct Case {
        const char* what;
        std::vector<double> kinds;  // after library, function, convention, result kind, n
        // The count passed as the fifth argument; -9 is a marker of this test and means the
        // argument is left out altogether, so that the call has only four.
        double n;
        const char* error;
    };
    // A call is consistent when it has n + 5 arguments. The first case has 5 + 5 = 10 and the
    // second 17 + 5 = 22, so they get past that check and fail on the text kind and on the limit.
    // The third passes 7 where n = 3 asks for 8, and the fourth stops at 4.
    const Case cases[] = {
        {"five arguments, one a text", {0, 0, 1, 0, 0}, 5, "only real arguments"},
        {"seventeen arguments", std::vector<double>(17, 0), 17, "too many arguments"},
        {"a count that is not n + 5", {0, 0}, 3, "wrong number of arguments"},
        {"fewer than five arguments", {}, -9, "wrong number of arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Value> args = {text("libm.so.6"), text("cos"), real(0), real(0)};
        if (c.n != -9) args.push_back(real(c.n));
        for (double k : c.kinds) args.push_back(real(k));
        Value result = call("game_control_library_function_bind", args);
        EXPECT_TRUE(result.is(ValueKind::Real));
        EXPECT_EQ(result.real, -1);
        EXPECT_NE(report().find(c.error), std::string::npos) << report();
        result.release();
    }
}

// All three calls are well formed, so only the absent service can stop them. The open bind passes
// n = 1 and 1 + 5 = 6 arguments; bind_1 has its count in its name and passes just the one kind
// after library, function and convention.
TEST_F(GameControlCalls, WithoutTheServiceBindAndInvokeAreNotAvailable) {
    Value bound = call("game_control_library_function_bind",
                       {text("libm.so.6"), text("cos"), real(0), real(0), real(1), real(0)});
    EXPECT_EQ(bound.real, -1);
    EXPECT_NE(report().find("not available"), std::string::npos) << report();
    Value typed = call("game_control_library_function_bind_1", {text("libm.so.6"), text("cos"), real(0), real(0)});
    EXPECT_EQ(typed.real, -1);
    EXPECT_NE(report().find("not available"), std::string::npos) << report();
    Value invoked = call("game_control_library_function_invoke_1", {real(3), real(0.5)});
    EXPECT_EQ(invoked.real, -1);
    EXPECT_NE(report().find("not available"), std::string::npos) << report();
}

// Installs a service of two lambdas and checks what reaches it: which calls get through, with
// which id and arguments, and that the refused ones leave the counters alone.
TEST_F(GameControlCalls, InvokeHandsTheArgumentsOnAndRefusesIdsBelowZeroAndLongRows) {
    defineCalls = invokeCalls = 0;
    externalCallHooks.define = [](const char*, const char*, int32_t, int32_t, const int32_t*, bool) {
        ++defineCalls;
        // The id handed out for the bound function; the bind at the end of the test must return it
        // unchanged.
        return 4;
    };
    externalCallHooks.call = [](int32_t id, int32_t count, Value* arguments, Value& result) {
        ++invokeCalls;
        // Folds the id and the arguments into one number, so a lost argument or a wrong id changes
        // the result. It goes back as a string to show that invoke passes on results that are not
        // real.
        double sum = id * 1000;
        for (int32_t k = 0; k < count; ++k) sum += arguments[k].real;
        result.setString(std::to_string(int(sum)).c_str());
    };
    // An id below zero is answered with -1 without entering the service, which the untouched
    // counter proves.
    Value none = call("game_control_library_function_invoke", {real(-1), real(2)});
    EXPECT_EQ(none.real, -1);
    EXPECT_EQ(invokeCalls, 0);

    // Seventeen arguments after the id are still accepted, although bind refuses seventeen kinds.
    // The hook then gives 4 * 1000 + (1 + ... + 17) = 4000 + 153, so the text is "4153".
    std::vector<Value> args = {real(4)};
    for (int k = 1; k <= 17; ++k) args.push_back(real(k));
    Value full = call("game_control_library_function_invoke", args);
    ASSERT_TRUE(full.is(ValueKind::String));
    EXPECT_STREQ(full.stringText(), std::to_string(4000 + 17 * 18 / 2).c_str());
    full.release();

    // One argument more is refused before the service is called, so invokeCalls stays at the 1
    // from the call above.
    args = {real(4)};
    for (int k = 1; k <= 18; ++k) args.push_back(real(k));
    Value tooMany = call("game_control_library_function_invoke", args);
    EXPECT_EQ(tooMany.real, -1);
    EXPECT_EQ(invokeCalls, 1);
    EXPECT_NE(report().find("too many arguments"), std::string::npos) << report();

    // The smallest valid bind: n = 0 with 0 + 5 = 5 arguments and no kinds after the count.
    Value bound = call("game_control_library_function_bind", {text("lib"), text("f"), real(0), real(1), real(0)});
    EXPECT_EQ(bound.real, 4);
    EXPECT_EQ(defineCalls, 1);
}

TEST_F(GameControlCalls, GameSpeedFollowsTheTimer) {
    // The timer is global, so it is copied here and put back on the last line. The test uses
    // EXPECT and no ASSERT, so a failed check does not skip the restore.
    const FrameTimer saved = gameFrameTimer;
    gameFrameTimer.setRate(30);
    // With type 1 the value is microseconds per frame, with type 0 frames per second. 16666
    // microseconds give 1000000 / 16666, about 60.0024 frames per second, which is what the timer
    // stores.
    Value v = call("game_control_game_speed_set", {real(16666), real(1)});
    EXPECT_NEAR(gameFrameTimer.rate, 60.0024, 1e-4);
    v = call("game_control_game_speed_get", {real(0)});
    EXPECT_NEAR(v.real, 1e6 / 16666, 1e-9);
    v = call("game_control_game_speed_get", {real(1)});
    EXPECT_NEAR(v.real, 16666, 1e-6);
    // A negative speed raises an error and leaves the rate alone, while the unknown type in the
    // next call is only checked for leaving the rate alone.
    v = call("game_control_game_speed_set", {real(-1), real(0)});
    EXPECT_NE(report().find("game speed"), std::string::npos);
    EXPECT_NEAR(gameFrameTimer.rate, 60.0024, 1e-4) << "a negative speed changes nothing";
    v = call("game_control_game_speed_set", {real(25), real(7)});
    EXPECT_NEAR(gameFrameTimer.rate, 60.0024, 1e-4) << "an unknown type changes nothing";
    // Zero is taken whatever the type is: 25 with type 7 was ignored above, but 0 with the same
    // type stops the timer.
    v = call("game_control_game_speed_set", {real(0), real(7)});
    EXPECT_EQ(gameFrameTimer.rate, 0);
    // At rate 0 the time per frame would be a division by zero; the built-in answers 0 for it.
    v = call("game_control_game_speed_get", {real(1)});
    EXPECT_EQ(v.real, 0);
    gameFrameTimer = saved;
}

// ---------------------------------------------------------------- clipboard

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned, because a signed char would be negative from 0x80 on and index before the
    // table. The byte 0xC3 gives digits[12] and digits[3], so "c3".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Python's decoder with errors='replace' is the reference. Each text is written to the clipboard
// and read back, and the bytes must equal what Python gives after decoding and encoding again. For
// "bad \xFF end" the single bad byte becomes the three bytes EF BF BD of U+FFFD.
TEST_F(GameControlCalls, ClipboardTextsRoundTripAsPythonDecodesThem) {
    const std::vector<std::string> texts = {
        "plain",
        "caf\xC3\xA9",
        "\xE6\xBC\xA2\xE5\xAD\x97",           // CJK
        "\xF0\x9F\x98\x80 smile",             // an emoji
        "bad \xFF end",                       // a byte that starts nothing
        "cut \xE6\xBC",                       // a sequence cut short at the end
        "mid \xE6\xBC" "x \xF0\x9F\x98 y",    // cut short in the middle
        "surrogate \xED\xA0\x80",             // an encoded surrogate
        "over \xC0\xAF long \xF4\x90\x80\x80", // overlong and beyond U+10FFFF
    };
    // The texts travel as hex, one per line, so that invalid bytes survive the pipe. The script's
    // split() drops empty lines, which would shift the answers, so the empty text is not in the
    // list and has its own check at the end.
    std::string input;
    for (const std::string& t : texts) input += hexOf(t) + "\n";
    std::string output;
    const std::string script =
        "import sys\nfor line in sys.stdin.read().split():\n"
        "    print(bytes.fromhex(line).decode('utf-8', errors='replace').encode('utf-8').hex())\n";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before Python starts.
    std::ofstream(testing::TempDir() + "clipboard_decode.py") << script;
    ASSERT_EQ(runProcessWithInput("python3 " + testing::TempDir() + "clipboard_decode.py", input,
                                  testing::TempDir() + "clipboard_input", output),
              0);
    std::istringstream lines(output);
    for (const std::string& t : texts) {
        std::string expected;
        // The answers come in the order of the texts, one line each. A missing line ends the test,
        // since every later comparison would be off by one.
        ASSERT_TRUE(std::getline(lines, expected));
        call("game_control_clipboard_write_text", {text(t)}).release();
        Value holds = call("game_control_clipboard_holds_text", {});
        EXPECT_EQ(holds.real, 1) << hexOf(t);
        Value back = call("game_control_clipboard_read_text", {});
        ASSERT_TRUE(back.is(ValueKind::String));
        // Compared as hex, so a failure message shows the exact bytes even where they are not
        // printable.
        EXPECT_EQ(hexOf(back.stringText()), expected) << hexOf(t);
        back.release();
    }
    // Writing an empty text leaves a clipboard that reports no text, yet reading it still gives a
    // string, namely an empty one, and not a real.
    call("game_control_clipboard_write_text", {text("")}).release();
    EXPECT_EQ(call("game_control_clipboard_holds_text", {}).real, 0);
    Value back = call("game_control_clipboard_read_text", {});
    ASSERT_TRUE(back.is(ValueKind::String));
    EXPECT_STREQ(back.stringText(), "");
    back.release();
}

// ---------------------------------------------------------------- priority

// The calling thread's nice value as /proc shows it (field 19 of its stat line).
int niceFromProc() {
    // thread-self, not self: on Linux a nice value belongs to a thread, and the test asks for that
    // of the thread that made the call.
    std::ifstream in("/proc/thread-self/stat");
    std::string line;
    std::getline(in, line);
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses. Splitting is only reliable after the last ')'.
    const size_t close = line.rfind(')');
    // Skips ") ", so the first word of the stream is field 3. The loop then reads 17 words, fields
    // 3 to 19, and keeps the last.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int k = 3; k <= 19; ++k) fields >> field;
    return std::atoi(field.c_str());
}

// Whether this process may lower its nice value to target: CAP_SYS_NICE or RLIMIT_NICE.
bool mayLowerTo(int target) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // Skips the seven characters of "CapEff:"; strtoull passes over the white space that
            // follows and reads the mask as hex.
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            // Bit 23 is CAP_SYS_NICE, which allows any nice value regardless of the limit below.
            if (caps & (1ull << 23)) return true;
        }
    }
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    // The soft limit r allows nice values down to 20 - r. With r = 30 the floor is -10, so target
    // -10 is allowed and -15 is not; with r = 0 the floor is 20 and no lowering is allowed.
    return limit.rlim_cur != RLIM_INFINITY ? 20 - int(limit.rlim_cur) <= target : true;
}

// Each level is set in a forked child, because an unprivileged process that has raised its nice
// value may not be able to lower it again, and one level would then spoil the next. The child
// sends back what /proc shows through a pipe.
TEST_F(GameControlCalls, PriorityLevelsGiveTheMainThreadItsNiceValue) {
    const int start = niceFromProc();
    // Pairs of level and nice value. Levels -3 to 3 have their own values; 7 and -4 lie outside
    // that range and are expected to act like level 0.
    const int table[][2] = {{-3, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {3, -15}, {7, 0}, {-4, 0}};
    for (const auto& [level, nice] : table) {
        SCOPED_TRACE("level " + std::to_string(level));
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            call("game_control_set_process_priority", {real(level)}).release();
            const int got = niceFromProc();
            (void)!write(pipeFds[1], &got, sizeof got);
            // _exit leaves without running exit handlers or flushing stdio buffers copied from the
            // parent, and keeps the child from going on with the rest of the tests.
            _exit(0);
        }
        // The parent gives up its write end before reading. Otherwise it would hold the pipe open
        // itself, and a child that died without writing would leave the read waiting for ever.
        close(pipeFds[1]);
        // Outside the range of nice values, so a child that sent nothing is not mistaken for one
        // that reported a result.
        int got = 1000;
        (void)!read(pipeFds[0], &got, sizeof got);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // Raising the nice value or keeping it is open to any process; lowering needs the right,
        // and without it the value stays where it was. Starting at 0, level -2 gives 10 in either
        // case, but level 1 gives -5 with the right and 0 without.
        const int expected = nice >= start || mayLowerTo(nice) ? nice : start;
        EXPECT_EQ(got, expected);
        // The mapping itself is checked apart from the system call, so the negative nice values
        // are covered even where the process may not set them.
        EXPECT_EQ(gameControlNiceValue(level), nice);
    }
    EXPECT_EQ(niceFromProc(), start) << "only the children changed";
}

// ---------------------------------------------------------------- games played by playform

// One instruction block per line: pushes (argument 0 first) and the call.
std::string pushReal(double d) {
    std::ostringstream text;
    // 17 significant digits are enough for a double to survive being written as text and read
    // back.
    text.precision(17);
    text << "    push.d " << d << "\n    conv.d.v\n";
    return text.str();
}
// The text goes between the quotes unchanged, so a backslash sequence in it is left for later: the
// "\\n" of the quit test reaches standard output as a line break.
std::string pushText(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }

// The pushes are given in argument order and emitted in reverse, so argument 0 is pushed last and
// ends on top of the stack. For two arguments a and b the text pushes b, then a, then calls with
// (2).
std::string callWith(const std::string& name, const std::vector<std::string>& pushes) {
    std::string text;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(pushes.size()) + ")\n";
}
// Calls and drops the result.
std::string run(const std::string& name, const std::vector<std::string>& pushes = {}) {
    return callWith(name, pushes) + "    popz.v\n";
}
// Calls and writes the result as a debug line.
std::string show(const std::string& name, const std::vector<std::string>& pushes = {}) {
    // The result is still on the stack when the debug line call comes, and serves as its one
    // argument. The popz then removes that second call's own result, so the block leaves the stack
    // as it found it.
    return callWith(name, pushes) + "    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
// Used mostly for labels: a test prints a label, then a value with show, and later finds the value
// with after() or between().
std::string say(const std::string& text) { return run("game_control_write_debug_line", {pushText(text)}); }

std::string code(const std::string& name, const std::string& body) {
    return "code " + name + "\n" + body + "    exit.i\nend\n";
}

// Each test writes a game as text, has play() build it and run it in the playform program, and
// then searches the captured output. The directory made for the test holds the data file, the
// error output and the program's own temporary and user data, and is removed afterwards.
class PlayedGames : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-game-control-XXXXXX";
        // mkdtemp replaces the six X in place, so dir_ holds the real name afterwards; the
        // template must end in them.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        fs::create_directories(dir_ + "/tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Run {
        // Stays -1 until the program has been run, so a default Run does not look like a clean
        // exit.
        int code = -1;
        std::string out, err;
    };
    // Takes the game from text to a GameDescription, to the bytes of a data file, to a run of the
    // given number of frames. The files are overwritten each time, so a test can play several
    // games in turn, as long as it keeps the returned Run and not the files.
    Run play(const std::string& text, int32_t frames) {
        Run r;
        GameDescription game;
        std::string error;
        EXPECT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        const std::string path = dir_ + "/game.form";
        // As a temporary, the stream is closed when the statement ends, so the whole data file is
        // on disk before the program opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        const std::string errPath = dir_ + "/err.txt";
        // The display variables are removed so that the run does not depend on the desktop session
        // of whoever starts the tests. Standard error goes to a file because runProcess fills a
        // single string, which holds standard output.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR='" + dir_ +
                                    "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                    "/app/playform' -frames " + std::to_string(frames) + " -datafile '" + path +
                                    "' 2>'" + errPath + "'";
        r.code = runProcess(command, r.out);
        r.err = readAll(errPath);
        return r;
    }
    // The line after the line holding label.
    static std::string after(const std::string& err, const std::string& label) {
        // The line break is part of the search, so "element 31999" does not match the later label
        // "element 31999 31999". The first match counts, so a label must not be printed earlier
        // for something else.
        const size_t at = err.find(label + "\n");
        // A label that was never printed gives a text that names it, so the comparison in the test
        // fails with a useful message.
        if (at == std::string::npos) return "<no " + label + ">";
        const size_t start = at + label.size() + 1;
        // If no line break follows, find gives npos and the length is huge; substr then stops at
        // the end of the text.
        return err.substr(start, err.find('\n', start) - start);
    }
    // The text between the line holding label and the line holding next.
    static std::string between(const std::string& err, const std::string& label, const std::string& next) {
        const size_t at = err.find(label + "\n");
        if (at == std::string::npos) return "<no " + label + ">";
        const size_t start = at + label.size() + 1;
        // Searched from behind the first label. If next never appears, because the game ended
        // early, the rest of the output is returned.
        const size_t end = err.find(next + "\n", start);
        return err.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // The last line of a piece of text ending in a newline.
    static std::string lastLine(const std::string& text) {
        // Drops the closing line break first, or the search below would find that one and return
        // an empty line. "a\nb\n" gives "b", and an empty text stays empty.
        const std::string body = text.empty() ? text : text.substr(0, text.size() - 1);
        const size_t at = body.rfind('\n');
        return at == std::string::npos ? body : body.substr(at + 1);
    }
    std::string dir_;
};

// The start of most games here: it closes the general block and declares score, which lets the
// code address it as builtin.score. Objects and rooms are numbered from 0 in the order in which
// they are added after it.
const char* kHeader = "general\n    version 15\n    name \"control\"\n    room_order 0\nend\nbuiltin score x\n";

// One game whose runner object goes through the calls in its create event, while the child and
// orphan objects cover inherited events. The error output is then checked label by label.
TEST_F(PlayedGames, EventsVariablesDebugLinesAndSpeedAsAGameUsesThem) {
    std::string text = kHeader;
    text += code("g_create", say("G") + run("game_control_event_run_parent"));
    text += code("c_create", say("C") + run("game_control_event_run_parent"));
    text += code("o_create", say("orphan before") + run("game_control_event_run_parent") + say("orphan after"));
    text += code("donor_user", say("donor x") + show("game_control_local_variable_read", {pushText("x")}));
    text += code("user10", say("user event 10"));
    text += code("user12", say("user event 12"));
    std::string r;
    // Number 0 has to reach the handler for event 7 10, whereas the next call names 7 12 itself.
    // The third borrows the handler 7 11 of object 4, the donor, which has no instance in the
    // room.
    r += run("game_control_event_run_numbered", {pushReal(0)});
    r += run("game_control_event_run", {pushReal(7), pushReal(12)});
    r += run("game_control_event_run_of_object", {pushReal(4), pushReal(7), pushReal(11)});
    r += run("game_control_global_variable_write", {pushText("fresh_name"), pushReal(5)});
    r += say("fresh read") + show("game_control_global_variable_read", {pushText("fresh_name")});
    r += say("fresh exists") + show("game_control_global_variable_exists", {pushText("fresh_name")});
    r += say("unwritten exists") + show("game_control_global_variable_exists", {pushText("never_written")});
    r += run("game_control_local_variable_write", {pushText("own_text"), pushText("words")});
    r += say("local text") + show("game_control_local_variable_read", {pushText("own_text")});
    // 31999 is the highest index accepted in each dimension. 32000 has to raise an error and yield
    // 0, for one dimension here and for the first of two below.
    r += run("game_control_global_variable_write_element", {pushText("row"), pushReal(31999), pushReal(7)});
    r += say("element 31999") + show("game_control_global_variable_read_element", {pushText("row"), pushReal(31999)});
    r += say("element 32000") + show("game_control_global_variable_read_element", {pushText("row"), pushReal(32000)});
    r += run("game_control_global_variable_write_element_2d",
             {pushText("grid"), pushReal(31999), pushReal(31999), pushReal(9)});
    r += say("element 31999 31999") +
         show("game_control_global_variable_read_element_2d", {pushText("grid"), pushReal(31999), pushReal(31999)});
    r += say("element 32000 0") +
         show("game_control_global_variable_read_element_2d", {pushText("grid"), pushReal(32000), pushReal(0)});
    // Stores to the built-in score by instruction, so the next line shows that the global read by
    // name finds built-in variables too.
    r += "    push.d 42\n    pop.v.d builtin.score\n";
    r += say("global score") + show("game_control_global_variable_read", {pushText("score")});
    r += say("local x") + show("game_control_local_variable_read", {pushText("x")});
    // Holds printf conversions on purpose: they must come out unchanged, which shows that the text
    // is not used as a format.
    r += say("percent %s%n%d");
    r += run("game_control_game_speed_set", {pushReal(16666), pushReal(1)});
    r += say("speed 0") + show("game_control_game_speed_get", {pushReal(0)});
    r += say("speed 1") + show("game_control_game_speed_get", {pushReal(1)});
    // The label is printed before the failing call, so the error message falls between this label
    // and the next, where between() picks it up.
    r += say("speed after negative") + run("game_control_game_speed_set", {pushReal(-1), pushReal(0)});
    r += show("game_control_game_speed_get", {pushReal(0)});
    r += run("game_control_game_speed_set", {pushReal(0), pushReal(1)});
    r += say("speed after zero") + show("game_control_game_speed_get", {pushReal(0)});
    r += say("runner done");
    text += code("r_create", r);
    // The order of these blocks fixes the numbers used elsewhere: grand 0, middle 1, child 2,
    // orphan 3, donor 4, runner 5. Inserting an object before the end would shift the parent
    // lines, the room and the call that names object 4.
    text += "object grand\n    event 0 0 g_create\nend\n";
    // Has a parent but no create event, so the call from child must go past it to reach grand.
    text += "object middle\n    parent 0\nend\n";
    text += "object child\n    parent 1\n    event 0 0 c_create\nend\n";
    text += "object orphan\n    event 0 0 o_create\nend\n";
    text += "object donor\n    event 7 11 donor_user\nend\n";
    text += "object runner\n    event 0 0 r_create\n    event 7 10 user10\n    event 7 12 user12\nend\n";
    // Places a child, an orphan and the runner. The runner stands at x = 33, the number expected
    // for both "donor x" and "local x".
    text += "room r0\n    instance 0 0 2 100001 - 1 1 0xFFFFFFFF 0\n    instance 0 0 3 100002 - 1 1 0xFFFFFFFF 0\n"
            "    instance 33 0 5 100003 - 1 1 0xFFFFFFFF 0\nend\n";
    const Run played = play(text, 3);
    const std::string& e = played.err;
    EXPECT_EQ(played.code, 0) << e;

    // The inherited call climbs past the parent without a handler and ends at the top.
    const size_t c = e.find("C\n"), g = e.find("G\n");
    ASSERT_NE(c, std::string::npos) << e;
    ASSERT_NE(g, std::string::npos) << e;
    EXPECT_LT(c, g);
    EXPECT_EQ(e.find("C\n", c + 1), std::string::npos) << e;
    // The create code of grand also asks for its parent's event, although grand has none. G must
    // therefore appear once only.
    EXPECT_EQ(e.find("\nG\n", g + 1), std::string::npos) << e;
    EXPECT_EQ(after(e, "orphan before"), "orphan after") << "no parent: nothing, no error";

    EXPECT_NE(e.find("user event 10\n"), std::string::npos) << e;
    EXPECT_NE(e.find("user event 12\n"), std::string::npos) << e;
    EXPECT_EQ(after(e, "donor x"), "33") << "another object's handler runs on self";

    EXPECT_EQ(after(e, "fresh read"), "5");
    EXPECT_EQ(after(e, "fresh exists"), "1");
    EXPECT_EQ(after(e, "unwritten exists"), "0");
    EXPECT_EQ(after(e, "local text"), "words") << "the whole value, not element 0";
    EXPECT_EQ(after(e, "element 31999"), "7");
    // The error message stands between the label and the value printed after it, so the message is
    // searched in the whole piece and the value taken from its last line.
    const std::string oneBeyond = between(e, "element 32000", "element 31999 31999");
    EXPECT_NE(oneBeyond.find("out of range"), std::string::npos) << e;
    EXPECT_EQ(lastLine(oneBeyond), "0") << "nothing read";
    EXPECT_EQ(after(e, "element 31999 31999"), "9");
    const std::string twoBeyond = between(e, "element 32000 0", "global score");
    EXPECT_NE(twoBeyond.find("out of range"), std::string::npos) << e;
    EXPECT_EQ(lastLine(twoBeyond), "0") << "nothing read";
    EXPECT_EQ(after(e, "global score"), "42");
    EXPECT_EQ(after(e, "local x"), "33");
    // The leading line break makes sure that the text forms a whole line, with nothing printed
    // before it.
    EXPECT_NE(e.find("\npercent %s%n%d\n"), std::string::npos) << e;

    EXPECT_NEAR(std::atof(after(e, "speed 0").c_str()), 1e6 / 16666, 1e-6) << e;
    EXPECT_NEAR(std::atof(after(e, "speed 1").c_str()), 16666, 1e-6) << e;
    const std::string negative = between(e, "speed after negative", "speed after zero");
    EXPECT_NE(negative.find("cannot be negative"), std::string::npos) << e;
    EXPECT_NEAR(std::atof(lastLine(negative).c_str()), 1e6 / 16666, 1e-6) << "unchanged";
    EXPECT_EQ(after(e, "speed after zero"), "0");
    EXPECT_NE(e.find("runner done\n"), std::string::npos) << e;
}

// Every name of the built-in variable table as the runtime fills it at start-up.
std::vector<std::string> builtinVariableNames() {
    // Filling the table goes through these global hooks, so they are kept and put back afterwards
    // for the other tests in this process.
    const GlobalVariableHooks kept = globalVariableHooks;
    globalVariableHooks.registerPlatformVariables = registerPlatformVariables;
    initBuiltinVariables();
    std::vector<std::string> names;
    // The names are copied into strings, because the table is freed before the function returns.
    for (int32_t i = 0; i < BuiltinVariableTable.count; ++i) names.emplace_back(BuiltinVariableTable.entries[i].name);
    freeBuiltinVariables();
    globalVariableHooks = kept;
    return names;
}

// Collects the names from the runtime's own table, so a variable added there is probed without a
// change here. Each name goes through eight calls, and the game has to survive them all.
TEST_F(PlayedGames, EveryBuiltInVariableNameReadsByNameWithoutEndingTheGame) {
    const std::vector<std::string> names = builtinVariableNames();
    // Guards against a table that was not filled: with no names the probing below would pass
    // without testing anything.
    ASSERT_GT(names.size(), 200u);
    // Each name through the exists, read and element forms, global and local.
    std::string probe;
    for (const std::string& name : names) {
        for (const char* scope : {"global", "local"}) {
            const std::string family = std::string("game_control_") + scope + "_variable_";
            probe += run(family + "exists", {pushText(name)});
            probe += run(family + "read", {pushText(name)});
            probe += run(family + "read_element", {pushText(name), pushReal(0)});
            probe += run(family + "read_element_2d", {pushText(name), pushReal(1), pushReal(2)});
        }
    }
    // These lines run only inside the script. They show that the plain name "argument" counts as
    // no variable even where the script has an argument, and behaves like a name nobody has used.
    std::string answers;
    for (const char* name : {"argument", "no_variable_of_this_game"}) {
        answers += say(std::string(name) + " global exists") +
                   show("game_control_global_variable_exists", {pushText(name)});
        answers += say(std::string(name) + " local exists") +
                   show("game_control_local_variable_exists", {pushText(name)});
        answers += say(std::string(name) + " read") + show("game_control_global_variable_read", {pushText(name)});
        answers += say(std::string(name) + " local read") + show("game_control_local_variable_read", {pushText(name)});
    }
    // Inside a script with one argument, its element reads by name.
    std::string text = kHeader;
    // The script is declared with one argument and called with 17, so element 0 must read 17,
    // while element 1 has no argument behind it and must read 0.
    text += "code probe args 1\n" + answers + say("argument 0 in a script") +
            show("game_control_local_variable_read_element", {pushText("argument"), pushReal(0)}) +
            say("argument 1 in a script") +
            show("game_control_local_variable_read_element", {pushText("argument"), pushReal(1)}) +
            "    exit.i\nend\nscript probe probe\n";
    text += code("create", probe + say("probed every name") + run("probe", {pushReal(17)}) + say("probe done"));
    text += "object prober\n    event 0 0 create\nend\nroom r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const Run played = play(text, 2);
    const std::string& e = played.err;
    // Only the last line of the output is shown on failure, since the probing can print a great
    // deal and the last line is where the game stopped.
    EXPECT_EQ(played.code, 0) << lastLine(e);
    EXPECT_NE(e.find("probed every name\n"), std::string::npos) << lastLine(e);
    EXPECT_NE(e.find("probe done\n"), std::string::npos) << lastLine(e);
    // Reading the built-in names in the create event, outside the script, must not raise this
    // error for the argument variables.
    EXPECT_EQ(e.find("argument index"), std::string::npos) << e.substr(0, 2000);
    for (const char* name : {"argument", "no_variable_of_this_game"}) {
        EXPECT_EQ(after(e, std::string(name) + " global exists"), "0") << name;
        EXPECT_EQ(after(e, std::string(name) + " local exists"), "0") << name;
        EXPECT_EQ(after(e, std::string(name) + " read"), "0") << name;
        EXPECT_EQ(after(e, std::string(name) + " local read"), "0") << name;
    }
    EXPECT_EQ(after(e, "argument 0 in a script"), "17");
    EXPECT_EQ(after(e, "argument 1 in a script"), "0") << "no second argument: nothing read";
}

// The game is given 100 frames but must stop inside its create event: neither the rest of that
// code nor the handler for event 7 3 may run. The lines written before must still arrive on both
// streams.
TEST_F(PlayedGames, TheQuitMarkerEndsTheProcessAtOnceWithEverythingWritten) {
    std::string text = kHeader;
    text += code("create", say("debug before quit") + run("game_control_test_output", {pushText("@@QUIT now")}) +
                               say("after quit"));
    text += code("game_end", say("game end ran"));
    text += "object quitter\n    event 0 0 create\n    event 7 3 game_end\nend\n";
    text += "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const Run played = play(text, 100);
    EXPECT_EQ(played.code, 0) << played.err;
    EXPECT_NE(played.err.find("debug before quit\n"), std::string::npos) << played.err;
    EXPECT_NE(played.out.find("@@QUIT now"), std::string::npos) << played.out;
    EXPECT_EQ(played.err.find("after quit"), std::string::npos) << played.err;
    EXPECT_EQ(played.err.find("game end ran"), std::string::npos) << played.err;
    // In a build with the sanitizer its report would appear on standard error, so this also checks
    // that the abrupt end triggers none.
    EXPECT_EQ(played.err.find("AddressSanitizer"), std::string::npos) << played.err;

    // Other text, or the marker in another case, goes out and the game goes on.
    text = kHeader;
    // The lower-case marker checks that the comparison respects case. The text must still reach
    // standard output, with its "\\n" turned into a line break, and the code must go on.
    text += code("create", run("game_control_test_output", {pushText("@@quit plain\\n")}) + say("went on"));
    text += "object talker\n    event 0 0 create\nend\n";
    text += "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const Run other = play(text, 2);
    EXPECT_EQ(other.code, 0) << other.err;
    EXPECT_NE(other.out.find("@@quit plain\n"), std::string::npos) << other.out;
    EXPECT_NE(other.err.find("went on\n"), std::string::npos) << other.err;
}

// Plays the same game twice, differing only in the flags line. Without it the invoke name is known
// and id -1 gives -1; with it the name has no built-in, and the run must fail with a message that
// names it.
TEST_F(PlayedGames, WithExternalCallsDisabledTheInvokeNameHasNoBuiltIn) {
    auto game = [](const char* flags) {
        // Writes its own general block in place of kHeader, because the flags line has to go in
        // before the block's end.
        std::string text = std::string("general\n    version 15\n    name \"control\"\n    room_order 0\n") + flags + "end\n";
        text += code("create", say("invoke gives") + show("game_control_library_function_invoke", {pushReal(-1)}));
        text += "object caller\n    event 0 0 create\nend\n";
        text += "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
        return text;
    };
    const Run allowed = play(game(""), 2);
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_EQ(after(allowed.err, "invoke gives"), "-1") << "id -1: nothing is called";

    const Run disabled = play(game("    flags 4096\n"), 2);
    EXPECT_NE(disabled.code, 0) << disabled.err;
    EXPECT_NE(disabled.err.find("game_control_library_function_invoke"), std::string::npos) << disabled.err;
    // The label comes before the invoke call in the same code, so its absence shows that the game
    // was refused before that code began to run.
    EXPECT_EQ(disabled.err.find("invoke gives"), std::string::npos) << disabled.err;
}

}  // namespace
