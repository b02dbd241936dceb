// The platform-request queue and its file, the retry states, the focus notice
// and script calls posted from other threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_data.h"
#include "data/script_chunk.h"
#include "host/platform_requests.h"
#include "tests/support/hex_text.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/builtin_registry.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"

namespace {

// A save area of its own, an empty queue and a ready service.
class PlatformRequests : public testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX inside dir_ itself, so it gets the string's own buffer.
    // XDG_DATA_HOME and the game name are set before the queue is touched, because queueing a
    // request writes its file.
    void SetUp() override {
        dir_ = testing::TempDir() + "requests-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        setSaveAreaGameName("requests");
        consoleEchoOff = true;
        clearPlatformRequests();
        setPlatformServiceReady(true);
    }
    // The queue and the focus flags are globals that outlive the fixture, so both are put back
    // here, before the directory goes.
    void TearDown() override {
        clearPlatformRequests();
        focusNoticePending = focusNoticeActive = false;
        setSaveAreaGameName("game");
        unsetenv("XDG_DATA_HOME");
        consoleEchoOff = false;
        std::filesystem::remove_all(dir_);
    }
    // Passes the address of a parameter that dies on return, so the queue has to read the four
    // bytes during the call.
    static void queueInt(int32_t type, const char* text, int32_t value) { queuePlatformRequest(type, text, &value); }
    // Follows the links from head, so the vector shows the texts in the order in which the
    // requests will be tried.
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (PlatformRequest* r = platformRequests.head; r; r = r->next) out.push_back(r->requestText);
        return out;
    }
    // "none" stands for a file that could not be read and cannot be mistaken for hex digits. A
    // file that exists but is empty gives an empty string instead.
    static std::string savedHex() {
        auto bytes = readSaveFile(platformRequestFileName());
        return bytes ? hexText(std::string(bytes->begin(), bytes->end())) : "none";
    }
    static void steps(int n) {
        for (int i = 0; i < n; ++i) stepPlatformRequests();
    }
    std::string dir_;
};

// The program is wrapped in single quotes for the shell, so its own text may use double quotes
// only. The newline that print adds is cut off so the result compares equal to hexText.
std::string python(const std::string& program) {
    std::string out;
    EXPECT_EQ(runProcess("python3 -c '" + program + "'", out), 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST_F(PlatformRequests, TwoRequestsSaveAsPythonPacksThem) {
    queueInt(1, "a", 7);
    float real = 2.5f;
    queuePlatformRequest(2, "bc", &real);
    const std::string expected =
        python("import struct; print((struct.pack(\"<i2sI\", 1, b\"a\\0\", 7) + struct.pack(\"<i3sf\", 2, b\"bc\\0\", 2.5)).hex())");
    // No save is asked for: queueing alone has written the file. "<" packs without padding, so the
    // records take 4+2+4 = 10 and 4+3+4 = 11 bytes, 21 in all and two hex digits for each.
    EXPECT_EQ(savedHex(), expected);
    EXPECT_EQ(savedHex().size(), 2u * 21);
    EXPECT_FALSE(platformRequests.changed);

    // A new run loads them back in order.
    clearPlatformRequests();
    EXPECT_FALSE(loadPlatformRequests());
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "bc"}));
    // The value is kept as raw 32 bits whatever its type. 2.5 is 1.25 times 2, which as a float
    // has the bits 0x40200000.
    EXPECT_EQ(platformRequests.tail->requestValue, 0x40200000u);
    EXPECT_EQ(savedHex(), expected);
}

TEST_F(PlatformRequests, LoadingDropsACutLastRecordAndKeepsAFullQueue) {
    // The lengths are given because the zeros inside would end a plain C string. The first record
    // is whole at 10 bytes; the second stops after two of its four value bytes.
    const std::string bytes = std::string("\1\0\0\0a\0\7\0\0\0", 10) + std::string("\1\0\0\0bc\0\7\0", 9);
    ASSERT_TRUE(writeSaveFile(platformRequestFileName(), bytes.data(), bytes.size()));
    loadPlatformRequests();
    EXPECT_EQ(texts(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(savedHex(), hexText(bytes.substr(0, 10))) << "the file is rewritten with the whole records";

    // With requests queued, the file is not read again.
    const std::string other = std::string("\1\0\0\0z\0\0\0\0\0", 10);
    ASSERT_TRUE(writeSaveFile(platformRequestFileName(), other.data(), other.size()));
    loadPlatformRequests();
    EXPECT_EQ(texts(), (std::vector<std::string>{"a"}));

    // Text without its zero, and a type alone.
    for (const std::string& cut : {std::string("\1\0\0\0abc", 7), std::string("\1\0\0", 3), std::string()}) {
        clearPlatformRequests();
        // The three inputs end inside the text, inside the four-byte type and before any byte.
        // None may queue a request or read past the given size.
        EXPECT_EQ(queuePlatformRequestsFromBytes(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), 0);
        EXPECT_EQ(platformRequests.count, 0);
    }
}

TEST_F(PlatformRequests, TheLimitAcceptsOneMorePast2048) {
    std::string bytes;
    for (int i = 0; i < kPlatformRequestLimit; ++i) bytes += std::string("\1\0\0\0x\0\0\0\0\0", 10);
    queuePlatformRequestsFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(platformRequests.count, 2048);
    // The queue holds exactly the limit here and still takes "y". The check therefore refuses only
    // once the count is above 2048, which is why "z" is turned away and "y" stays the tail.
    queueInt(1, "y", 0);
    EXPECT_EQ(platformRequests.count, 2049);
    queueInt(1, "z", 0);
    EXPECT_EQ(platformRequests.count, 2049);
    EXPECT_EQ(platformRequests.tail->requestText, "y");
}

TEST_F(PlatformRequests, AnUnknownTypeIsDroppedThenTheNextWaits600Steps) {
    queueInt(7, "odd", 0);
    queueInt(1, "next", 3);
    // One step both drops the request of type 7 and enters state 4, the delay. The next request is
    // not looked at in that step.
    steps(1);
    EXPECT_EQ(texts(), (std::vector<std::string>{"next"}));
    EXPECT_EQ(platformRequests.state, 4);
    steps(600);
    EXPECT_EQ(platformRequests.state, 4) << "the delay counts 600 steps down";
    steps(1);
    EXPECT_EQ(platformRequests.state, 0);
    // After the drop it takes 602 steps to submit the next request: 600 in state 4, one that goes
    // back to state 0 and one that takes the head and enters state 1.
    steps(1);
    EXPECT_EQ(platformRequests.state, 1);
    EXPECT_EQ(platformRequests.current, platformRequests.head);

    // Done: the request goes, from the file too.
    setPlatformRequestState(2);
    // The test plays the service by setting the state itself; the queue acts on it only at the
    // next step. With the last request gone there is no saved file left to read.
    steps(1);
    EXPECT_EQ(platformRequests.count, 0);
    EXPECT_EQ(platformRequests.state, 0);
    EXPECT_EQ(savedHex(), "none");
}

TEST_F(PlatformRequests, AFailedRequestMovesToTheBackAndIsRetriedAfterTheDelay) {
    queueInt(1, "first", 1);
    queueInt(3, "second", 2);
    steps(1);
    ASSERT_EQ(platformRequests.current->requestText, "first");
    steps(5);
    EXPECT_EQ(platformRequests.state, 1) << "a submitted request waits";
    setPlatformRequestState(3);
    steps(1);
    // State 3 keeps the request but relinks it behind the others, so one that keeps failing cannot
    // block the queue. current is cleared because nothing is submitted during the delay.
    EXPECT_EQ(texts(), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(platformRequests.current, nullptr);
    // The first four bytes are the type of the first record, 3 in little-endian order, so the file
    // was rewritten in the new order too.
    EXPECT_EQ(savedHex().substr(0, 8), "03000000");
    steps(602);
    EXPECT_EQ(platformRequests.current->requestText, "second");
}

TEST_F(PlatformRequests, NothingMovesUntilTheServiceIsReady) {
    setPlatformServiceReady(false);
    queueInt(7, "odd", 0);
    steps(3);
    EXPECT_EQ(platformRequests.count, 1);
    EXPECT_EQ(platformRequests.state, 0);
}

TEST_F(PlatformRequests, AFocusLossGivesANoticeForExactlyOneStep) {
    std::vector<bool> active;
    // The loss only marks a notice as pending. The first update turns it into the active one and
    // the second clears it, so script code sees it for a single step.
    setFocusLostFlag();
    for (int i = 0; i < 3; ++i) {
        updatePlatformRequests();
        active.push_back(focusNoticeActive);
    }
    EXPECT_EQ(active, (std::vector<bool>{true, false, false}));
    // Both calls come before an update, so the second withdraws the notice before it could become
    // active.
    setFocusNotice(true);
    setFocusNotice(false);
    updatePlatformRequests();
    EXPECT_FALSE(focusNoticeActive);
}

// ---------------------------------------------------------------- deferred script calls

namespace {

struct NotedCall {
    int32_t count;
    std::vector<std::string> arguments;  // "r:<value>" or "s:<text>"
};
// A global, because a built-in is a plain function with a fixed signature and has nowhere else to
// leave what it saw.
std::vector<NotedCall> notedCalls;

// std::to_string prints a double with six decimals, so 2 becomes "r:2.000000", and the checks
// build their expected text the same way. A kind that is neither text nor real shows its number,
// so a mismatch tells what arrived.
std::string noteOf(const Value& v) {
    if (v.is(ValueKind::String)) return std::string("s:") + (v.str && v.str->text ? v.str->text : "");
    if (v.is(ValueKind::Real)) return "r:" + std::to_string(v.real);
    return "k:" + std::to_string(unsigned(v.kind()));
}

// test_note(argument_count, argument0, argument1)
void noteCall(Value*, ScriptObject*, ScriptObject*, int32_t, Value* args) {
    // The count is read as a real without looking at its kind, and both arguments are read
    // whatever the count says. This relies on the script passing three values.
    notedCalls.push_back({int32_t(args[0].real), {noteOf(args[1]), noteOf(args[2])}});
}

// Arguments are pushed last to first, so argument_count ends up as args[0]. popz drops the call's
// result to leave the stack as it was.
const char* kNoteGame = R"(general
    version 15
    name "deferred"
end
builtin argument_count argument0 argument1
code note
    push.v builtin.argument1
    push.v builtin.argument0
    push.v builtin.argument_count
    call.i test_note(3)
    popz.v
    exit.i
end
script note note
)";

}  // namespace

// Runs in a child process: scripts called with text arguments leave an
// interpreter block behind that other suites of this program count.
std::string runPostedCalls() {
    // Collects one line for each failed check, so an empty result means success. Set-up errors
    // return at once, as nothing after them could run.
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    };
    GameDescription game;
    std::string error;
    if (!parseGameText(kNoteGame, game, error)) return "game text: " + error;
    GameFiles files = buildGameFiles(game);
    if (!files.error.empty()) return "build: " + files.error;
    ErrorCapture capture;
    consoleEchoOff = true;
    // The hook is set before the load and adds test_note to the runner's built-ins, because the
    // script in the data calls it by name.
    loaderHooks.registerAllBuiltins = [] {
        registerRunnerBuiltins();
        registerBuiltin("test_note", noteCall, 3, 0);
    };
    if (!loadGameDataLikeTheRuntime(files.dataFile, "deferred.data", error)) return "load: " + error;
    installInterpreter();
    if (!bindScriptsAfterLoad()) return "scripts not bound";
    const int32_t note = findScriptByName("note");
    if (note < 0) return "no script note";

    notedCalls.clear();
    std::thread poster([note] {
        for (int i = 0; i < 3; ++i) {
            Value args[2] = {Value::makeReal(i), Value::makeReal(0)};
            // The text comes from a temporary and the value is released right after posting. The
            // posted call must therefore hold the text on its own until it runs on the main
            // thread.
            args[1].initString(("text " + std::to_string(i)).c_str());
            postScriptCall(note, 2, args);
            args[1].release();
        }
        Value numbers[2] = {Value::makeInt32(-4), Value::makeInt64(9)};
        postScriptCall(note, 2, numbers);
        postScriptCall(-1, 0, nullptr);  // below the lowest script: dropped
    });
    // Joining first makes the pending count exact and ends the thread before any script runs.
    poster.join();
    // The call to script -1 is counted too: it is dropped when the queue runs, not when it is
    // posted. So five are pending and four reach the built-in.
    check(pendingDeferredScriptCalls() == 5, "five calls pending");
    runDeferredScriptCalls();
    check(pendingDeferredScriptCalls() == 0, "none pending after the run");
    // Returns early because the checks below index the calls 0 to 3.
    if (notedCalls.size() != 4) return failures + "calls run: " + std::to_string(notedCalls.size());
    for (int i = 0; i < 3; ++i) {
        const NotedCall& c = notedCalls[size_t(i)];
        check(c.count == 2, "count of call " + std::to_string(i));
        check(c.arguments[0] == "r:" + std::to_string(double(i)), "argument 0 of call " + std::to_string(i) + ": " + c.arguments[0]);
        check(c.arguments[1] == "s:text " + std::to_string(i), "argument 1 of call " + std::to_string(i) + ": " + c.arguments[1]);
    }
    check(notedCalls[3].count == 2, "count of the number call");
    check(notedCalls[3].arguments[0] == "r:" + std::to_string(-4.0), "int32 as a real: " + notedCalls[3].arguments[0]);
    check(notedCalls[3].arguments[1] == "r:" + std::to_string(9.0), "int64 as a real: " + notedCalls[3].arguments[1]);
    runDeferredScriptCalls();
    check(notedCalls.size() == 4, "each call runs once");
    check(ErrorCapture::exitCodes().empty(), "no fatal error: " + ErrorCapture::lastReport());
    return failures;
}

TEST(DeferredScriptCalls, CallsPostedFromAThreadRunOnceInOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh for the child. The child writes its
    // failures to stderr, which must stay empty, and leaves through _Exit so that no static
    // destructors run.
    EXPECT_EXIT(
        {
            const std::string failures = runPostedCalls();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}
