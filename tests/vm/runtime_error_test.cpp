// The runtime-error path: the report, the dialog answers, the exits, quiet
// evaluation, the recorded script error and the text builder.
#include <gtest/gtest.h>

#include <string>

#include "base/debug_output.h"
#include "error_capture.h"
#include "vm/string_builder.h"

namespace {

// Raises errors through the runtime's entry points and checks the report text, the dialogs shown,
// the exit codes and the abort flags they leave, then checks script error records, the text
// builder and the debug log. Error tests build an ErrorCapture first, then set hooks, global flags
// and queued dialog answers, and only then raise. Exit codes are recorded in the capture, so a
// test goes on after an error that would end the process. Hooks supply a made-up call stack and
// event, so no interpreter has to run.
const std::string Separator(80, '-');

// An error two script calls deep inside a step event.
void twoCallsDeep(ErrorCallStack& s) {
    // callDepth counts the callers alone; the running code is a frame of its own. A frame holds a
    // name, a generated code name that may be empty, whether it has line numbers, the line and its
    // source text. Callers go from the nearest outward.
    s.hasContext = true;
    s.callDepth = 2;
    s.running = {"scr_inner", "", true, 3, "return 1 / zero;"};
    s.callers = {{"scr_outer", "", true, 7, "value = scr_inner();"},
                 {"obj_player_step", "", true, 2, "scr_outer();"}};
}

// A positionNumber of 0 makes the report say "in Step Event"; any other value would name a
// position first.
void stepEvent(ErrorEventContext& e) {
    e.eventKind = 3;
    e.subtype = 0;
    e.positionNumber = 0;
    e.eventName = "Step Event";
    e.ownerName = "obj_player";
}

// The running frame's source text appears on the "at" line, so its call stack entry gives just the
// name and line, while the callers' entries carry their source text.
const std::string TwoCallsDeepReport =
    Separator + "\n" +
    "ERROR in Step Event for object obj_player:\n"
    "division by zero\n"
    "at scr_inner (line 3): return 1 / zero;\n" +
    Separator + "\n" +
    "call stack:\n"
    "\tscr_inner (line 3)\n"
    "\tscr_outer (line 7): value = scr_inner();\n"
    "\tobj_player_step (line 2): scr_outer();\n";

using platform::ErrorDialogButton;
using platform::queueErrorDialogAnswer;
using platform::takeErrorDialogShowings;

// Follows one non-fatal error through its three outputs: the kept report, the error stream and the
// dialog. The first two must match exactly; the dialog's text differs by its heading and its tabs.
TEST(RuntimeError, ReportOfAnErrorTwoCallsDeepAndIgnoreGoesOn) {
    ErrorCapture capture;
    runtimeErrorHooks.readCallStack = twoCallsDeep;
    runtimeErrorHooks.readEventContext = stepEvent;
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);

    testing::internal::CaptureStderr();
    raiseRuntimeError("division by zero", false);
    std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ErrorCapture::lastReport(), TwoCallsDeepReport);
    EXPECT_EQ(stderrText, TwoCallsDeepReport);
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_TRUE(showings[0].canIgnore);
    // The dialog shows a heading, then the report with tabs as spaces.
    std::string expectedDialog = "The game stopped on an error:\n" + TwoCallsDeepReport;
    // Each pass replaces one tab with four spaces. The loop ends because the replacement holds no
    // tab, so find at last returns npos.
    for (size_t at; (at = expectedDialog.find('\t')) != std::string::npos;) expectedDialog.replace(at, 1, "    ");
    EXPECT_EQ(showings[0].text, expectedDialog);

    // Ignore: the game goes on.
    EXPECT_FALSE(gameAborting);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::None);
    EXPECT_FALSE(hostStopRequested);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    EXPECT_EQ(errorSeenFlag, 1);

    // A second error is reported too, replacing the last message.
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);
    raiseRuntimeError("second", false);
    // The newlines on both sides prove that the message has a line to itself and is not merely
    // part of another line.
    EXPECT_NE(ErrorCapture::lastReport().find("\nsecond\n"), std::string::npos);
}

TEST(RuntimeError, AbortOnABuiltinErrorEndsTheProcessWithCode1) {
    ErrorCapture capture;
    runtimeErrorHooks.readCallStack = twoCallsDeep;
    runtimeErrorHooks.readEventContext = stepEvent;
    queueErrorDialogAnswer(ErrorDialogButton::Abort);

    // raiseBuiltinError takes a format and its arguments, so the report must hold "bad argument
    // 5". raiseRuntimeError takes finished text and a fatal flag instead.
    raiseBuiltinError("bad argument %d", 5);

    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_FALSE(showings[0].canIgnore);
    // rfind with a start of 0 can match only at the beginning, so a result of 0 means that the
    // report starts with this text. The report is printed if it does not.
    EXPECT_EQ(ErrorCapture::lastReport().rfind(Separator + "\nFATAL ERROR in Step Event", 0), 0u)
        << ErrorCapture::lastReport();
    EXPECT_NE(ErrorCapture::lastReport().find("\nbad argument 5\n"), std::string::npos);
    EXPECT_TRUE(gameAborting);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort);
    EXPECT_TRUE(hostStopRequested);
}

TEST(RuntimeError, IgnoreIsNotOfferedForFatalErrors) {
    ErrorCapture capture;
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);  // pressing a button that is not there does nothing
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    raiseBuiltinError("fatal");
    // The Ignore press uses up one showing and the dialog comes up again for the Abort, which
    // makes two showings for a single error.
    EXPECT_EQ(takeErrorDialogShowings().size(), 2u);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
}

TEST(RuntimeError, AbortTurnsANonFatalErrorFatal) {
    ErrorCapture capture;
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    raiseRuntimeError("camera argument", false);
    // The error was raised with fatal false, so these flags come from the Abort answer alone.
    EXPECT_TRUE(gameAborting);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::Abort);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());  // only the raisers end the process
}

TEST(RuntimeError, InterpreterErrorsEndWithCodeMinusOne) {
    ErrorCapture capture;
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    // The format's "#" adds the 0x prefix, so 0xFF is reported as 0xff. The error is reported even
    // with a null context.
    raiseInterpreterError(nullptr, "malformed instruction %#x", 0xFFu);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{InterpreterErrorExitCode});
    EXPECT_NE(ErrorCapture::lastReport().find("malformed instruction 0xff"), std::string::npos);
}

// A fatal error no longer ends the process from inside the interpreter: it keeps
// its code (the first one wins) and asks the host to stop, which then runs the
// shutdown and exits with it (the played table in tests/host checks the exits).
TEST(RuntimeError, AFatalErrorKeepsItsExitCodeAndAsksTheHostToStop) {
    struct Row {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and both kinds
        // of raiser fit in one table.
        void (*raise)();
        int code;
    };
    const Row rows[] = {
        {"built-in", [] { raiseBuiltinError("builtin failed"); }, 1},
        {"instruction handler", [] { raiseInterpreterError(nullptr, "handler failed"); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A capture for each row is what lets the second row see -1: the first fatal code wins, so
        // a leftover 1 from the first row would stay.
        ErrorCapture capture(true);
        row.raise();
        EXPECT_EQ(fatalExitCode, row.code);
        EXPECT_TRUE(hostStopRequested);
        EXPECT_TRUE(gameAborting);
        // A second fatal error keeps the first code.
        raiseBuiltinError("later");
        raiseInterpreterError(nullptr, "later");
        EXPECT_EQ(fatalExitCode, row.code);
    }
}

TEST(RuntimeError, AGameStartedByAnotherGameOnlyEndsThatGame) {
    ErrorCapture capture(true);
    // With this switch on, both raisers leave the exit codes empty and the pending room code
    // becomes EndGame, where an ordinary fatal error gives Abort.
    launchedByGameSwitch = 1;
    raiseBuiltinError("bad");
    raiseInterpreterError(nullptr, "bad");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::EndGame);
}

TEST(RuntimeError, ErrorsAreFatalOptionMakesEveryErrorFatal) {
    ErrorCapture capture;
    errorsAreFatal = 1;
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    // showError returns true when the error ends the game and false when the game goes on. Here
    // the argument says non-fatal, but the option overrides it, which also takes Ignore off the
    // dialog.
    EXPECT_TRUE(showError("a warning", false));
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_FALSE(showings[0].canIgnore);
    EXPECT_TRUE(gameAborting);
}

// The counters stand outside the tests because the hook lambdas capture nothing and could not
// reach a local. A test zeroes the ones it checks before it raises anything.
int preparedCount = 0;
int clearedInputCount = 0;

TEST(RuntimeError, WithDialogsOffTheReportStillGoesToTheErrorStream) {
    ErrorCapture capture(/*dialogsOff=*/true);
    preparedCount = clearedInputCount = 0;
    runtimeErrorHooks.prepareForModalDialog = [] { ++preparedCount; };
    runtimeErrorHooks.clearInputState = [] { ++clearedInputCount; };
    // This answer must go unused: with dialogs off no showing is recorded, and the built-in error
    // still ends with its exit code.
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);

    testing::internal::CaptureStderr();
    raiseBuiltinError("no dialog here");
    std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(takeErrorDialogShowings().empty());
    // With dialogs off the window is not prepared for a modal dialog, yet the input state is still
    // cleared once.
    EXPECT_EQ(preparedCount, 0);
    EXPECT_EQ(clearedInputCount, 1);
    EXPECT_NE(stderrText.find("no dialog here"), std::string::npos);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
    EXPECT_TRUE(gameAborting);
}

TEST(RuntimeError, WithErrorDialogsSwitchedOffTheWindowIsStillPrepared) {
    ErrorCapture capture;
    // Unlike a capture built with dialogs off, this setting still runs the prepare hook once. No
    // dialog follows, so the queued Abort is not taken and showError returns false.
    showErrorDialogs = 0;
    preparedCount = 0;
    runtimeErrorHooks.prepareForModalDialog = [] { ++preparedCount; };
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    EXPECT_FALSE(showError("warning", false));
    EXPECT_TRUE(takeErrorDialogShowings().empty());
    EXPECT_EQ(preparedCount, 1);
    EXPECT_FALSE(gameAborting);
}

TEST(RuntimeError, WithNoScriptedAnswerTheDialogAnswersLikeAHeadlessOne) {
    ErrorCapture capture;
    testing::internal::CaptureStderr();
    // With the answer queue empty, a non-fatal error is ignored with a note on the error stream,
    // while the fatal one below returns true and aborts the game.
    EXPECT_FALSE(showError("just a warning", false));
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(gameAborting);
    EXPECT_NE(stderrText.find("the error is ignored"), std::string::npos);
    EXPECT_NE(stderrText.find("just a warning"), std::string::npos);
    EXPECT_TRUE(showError("now fatal", true));
    EXPECT_TRUE(gameAborting);
}

VMContext* endedContext = nullptr;

// Under quiet evaluation an error only sets the pending flag, and an interpreter error also ends
// the run of its context. There is no report, dialog, exit code or abort, and the queued Abort
// goes unused.
TEST(RuntimeError, QuietEvaluationShowsAndWritesNothing) {
    ErrorCapture capture;
    quietEvaluation = true;
    endedContext = nullptr;
    runtimeErrorHooks.endInterpreterRun = [](VMContext* context) { endedContext = context; };
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    // This address names no object. The test only compares it with what the hook received, so
    // nothing may read through it.
    auto* context = reinterpret_cast<VMContext*>(0x1000);

    testing::internal::CaptureStderr();
    raiseBuiltinError("quiet one");
    EXPECT_EQ(ScriptErrorState.pending, 1);
    // Cleared so that the check after the second raise shows that raiseInterpreterError sets the
    // flag itself.
    ScriptErrorState.pending = 0;
    raiseInterpreterError(context, "quiet two");
    std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ScriptErrorState.pending, 1);
    EXPECT_EQ(endedContext, context);
    EXPECT_EQ(stderrText, "");
    EXPECT_EQ(lastErrorMessage, nullptr);
    EXPECT_TRUE(takeErrorDialogShowings().empty());
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    EXPECT_FALSE(gameAborting);
}

TEST(RuntimeError, AfterOneFatalErrorFurtherErrorsProduceNothing) {
    ErrorCapture capture(true);
    raiseBuiltinError("first");
    std::string first = ErrorCapture::lastReport();
    ASSERT_TRUE(gameAborting);

    testing::internal::CaptureStderr();
    raiseRuntimeError("second", false);
    // Once the game is aborting, showError still returns true, although it writes nothing and
    // leaves the first report in place.
    EXPECT_TRUE(showError("third", true));
    std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_EQ(stderrText, "");
    EXPECT_EQ(ErrorCapture::lastReport(), first);
}

// The message and the source lines are data, not formats. If a later step used the report as a
// format, "%s" and "%n" would look for arguments that do not exist.
TEST(RuntimeError, PercentSignsInMessagesAndSourceLinesComeThroughUnchanged) {
    ErrorCapture capture;
    runtimeErrorHooks.readCallStack = [](ErrorCallStack& s) {
        s.hasContext = true;
        s.callDepth = 1;
        s.running = {"scr_fmt", "", true, 4, "show(\"%s%n %d\");"};
        s.callers = {{"obj_step", "", true, 9, "scr_fmt(\"100%\");"}};
    };
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);

    testing::internal::CaptureStderr();
    raiseRuntimeError("bad text %s%n", false);
    std::string stderrText = testing::internal::GetCapturedStderr();

    std::string report = ErrorCapture::lastReport();
    EXPECT_NE(report.find("\nbad text %s%n\n"), std::string::npos) << report;
    EXPECT_NE(report.find("at scr_fmt (line 4): show(\"%s%n %d\");\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\tobj_step (line 9): scr_fmt(\"100%\");\n"), std::string::npos) << report;
    EXPECT_EQ(stderrText, report);
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_NE(showings[0].text.find("bad text %s%n"), std::string::npos);
}

TEST(RuntimeError, LocationsByEventKind) {
    struct Case {
        int32_t kind;
        int32_t positionNumber;  // 0: no action position to name
        uint8_t shaderKind;
        bool fatal;
        const char* expected;  // the report after the first separator line, up to the second
    };
    // Positions are counted from 0 and shown from 1, so 4 reads "position 5". A non-zero
    // shaderKind takes the place of the event, even inside one. Outside an event, and for shaders,
    // the heading stays "ERROR" although the error is fatal.
    const Case cases[] = {
        {3, 4, 0, false, "ERROR at position 5\nof Step Event for object obj_player:\nboom\n"},
        {3, 4, 0, true, "FATAL ERROR at position 5\nof Step Event for object obj_player:\nboom\n"},
        {EventKindTimelineMoment, 4, 0, true, "FATAL ERROR at position 5\nof moment 30 of timeline tl_intro:\nboom\n"},
        {3, 0, 0, true, "FATAL ERROR in Step Event for object obj_player:\nboom\n"},
        {EventKindTimelineMoment, 0, 0, false, "ERROR in moment 30 of timeline tl_intro:\nboom\n"},
        {EventKindNone, 4, 0, true, "ERROR in code outside any event:\nboom\n"},
        {EventKindNone, 4, 1, true, "ERROR in shader sh_blur:\nboom\n"},
        {3, 4, 2, true, "ERROR in shader sh_blur:\nboom\n"},  // a shader bound inside an event
    };
    // Static, so that the hook lambda, which captures nothing, can read the current row's values.
    static int32_t kind;
    static int32_t positionNumber;
    for (const Case& c : cases) {
        // The capture has to be made anew for each row: a fatal row leaves the game aborting, and
        // in that state the next row would produce no report.
        ErrorCapture capture(true);
        kind = c.kind;
        positionNumber = c.positionNumber;
        runtimeErrorHooks.readEventContext = [](ErrorEventContext& e) {
            e.eventKind = kind;
            e.subtype = kind == EventKindTimelineMoment ? 30 : 0;
            e.positionNumber = positionNumber;
            e.eventName = "Step Event";
            e.ownerName = kind == EventKindTimelineMoment ? "tl_intro" : "obj_player";
        };
        if (c.shaderKind) setShaderErrorSource("sh_blur", c.shaderKind);
        raiseRuntimeError("boom", c.fatal);
        // No call stack hook is set here, so the report ends at its second separator.
        EXPECT_EQ(ErrorCapture::lastReport(), Separator + "\n" + c.expected + Separator + "\n");
    }
}

TEST(RuntimeError, GeneratedCodeNamesGiveThePositionNumber) {
    ErrorCapture capture(true);
    runtimeErrorHooks.readEventContext = stepEvent;
    runtimeErrorHooks.readCallStack = [](ErrorCallStack& s) {
        s.hasContext = true;
        s.callDepth = 1;
        // The generated name replaces the script's name on the "at" line. The heading takes its
        // number from the outermost frame, so "codeblock_7" gives position 7, unchanged, and 12 is
        // not used.
        s.running = {"scr_a", "codeblock_12", true, 2, "x = y;"};
        s.callers = {{"obj_code", "codeblock_7", true, 1, "scr_a();"}};
    };
    raiseRuntimeError("oops", false);
    std::string report = ErrorCapture::lastReport();
    EXPECT_NE(report.find("ERROR at position 7\n"), std::string::npos) << report;  // the outermost named frame
    EXPECT_NE(report.find("at codeblock_12 (line 2): x = y;\n"), std::string::npos) << report;
}

TEST(RuntimeError, CodeWithoutLineTablesIsNamedOnly) {
    ErrorCapture capture(true);
    runtimeErrorHooks.readCallStack = [](ErrorCallStack& s) {
        s.hasContext = true;
        s.callDepth = 1;
        // With the line flag false, the "at" line and the caller's entry give a bare name, with no
        // source text after it.
        s.running = {"scr_native", "", false, -1, ""};
        s.callers = {{"obj_native", "", false, -1, ""}};
    };
    raiseRuntimeError("oops", false);
    EXPECT_EQ(ErrorCapture::lastReport(), Separator + "\nERROR in code outside any event:\noops\nat scr_native\n" +
                                              Separator + "\ncall stack:\n\tscr_native (line -1)\n\tobj_native\n");
}

TEST(RuntimeError, ADebuggerTakesTheErrorInsteadOfTheDialog) {
    ErrorCapture capture;
    static std::string taken;
    // A hook that returns true has taken the error over: no dialog is shown, the queued Abort goes
    // unused and showError returns false, so the game goes on.
    runtimeErrorHooks.debuggerTakesError = [](const char* text) {
        taken = text;
        return true;
    };
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    EXPECT_FALSE(showError("paused here", false));
    EXPECT_TRUE(takeErrorDialogShowings().empty());
    EXPECT_NE(taken.find("paused here"), std::string::npos);
    EXPECT_FALSE(gameAborting);
}

TEST(RecordScriptError, NamesLineColumnAndLineText) {
    struct Case {
        int32_t kind;
        const char* source;
        int32_t position;
        const char* expected;
    };
    const Case cases[] = {
        {1, "a = 1;\r\nb = c + ;\nd();", 16, "line 2: b = c + ;\nat column 9: unexpected ;"},
        {1, "first\nsecond", 0, "line 1: first\nat column 1: unexpected ;"},
        {1, "first\nsecond", 500, "line 2: second\nat column 7: unexpected ;"},
        {1, "x\n\xC3\xA9\xC3\xA9 = ;", 8, "line 2: \xC3\xA9\xC3\xA9 = ;\nat column 5: unexpected ;"},
        {2, "1 +* 2", 3, "in: 1 +* 2\nat column 4: unexpected ;"},
        {1, nullptr, 3, "line 1: \nat column 1: unexpected ;"},
    };
    for (const Case& c : cases) {
        // A new capture for each row clears the pending error; otherwise the first row's record
        // would be kept and later rows would compare against it.
        ErrorCapture capture;
        recordScriptError(c.kind, c.source, c.position, "unexpected ;");
        ASSERT_EQ(ScriptErrorState.pending, 1);
        ASSERT_NE(ScriptErrorState.text, nullptr);
        EXPECT_STREQ(ScriptErrorState.text->text, c.expected);
    }
}

TEST(RecordScriptError, KeepsTheFirstPendingError) {
    ErrorCapture capture;
    recordScriptError(1, "one", 0, "first");
    recordScriptError(1, "two", 0, "second");
    EXPECT_STREQ(ScriptErrorState.text->text, "line 1: one\nat column 1: first");
}

TEST(StringBuilder, GrowsByThePiecePlus1024AndKeepsTheText) {
    StringBuilder builder;
    EXPECT_EQ(builder.capacity(), 102400);
    EXPECT_STREQ(builder.text(), "");
    std::string expected;
    std::string piece(1000, 'a');
    // The pieces come to 110330 characters in all. The piece for i = 102 takes the length from
    // 102298 to 103302, past the starting capacity of 102400, so the builder has to grow with text
    // already in it.
    for (int i = 0; i < 110; ++i) {
        builder.append("%s%d;", piece.c_str(), i);
        expected += piece + std::to_string(i) + ";";
    }
    EXPECT_EQ(builder.text(), expected);
    EXPECT_EQ(builder.length(), int32_t(expected.size()));
    EXPECT_GT(builder.capacity(), builder.length() + 1);
}

TEST(StringBuilder, FormattedPiecesAreCutAtTheScratchButPlainTextIsNot) {
    StringBuilder builder;
    std::string big(20000, 'b');
    builder.append("%s", big.c_str());
    // A formatted piece keeps at most 16383 characters, so the 20000 are cut. appendText adds its
    // text whole and reads no format in it, so "%s%n" adds exactly four characters.
    EXPECT_EQ(builder.length(), 16383);
    builder.appendText(big.c_str());
    builder.appendText("%s%n");
    EXPECT_EQ(builder.length(), 16383 + 20000 + 4);
    EXPECT_EQ(std::string(builder.text()).substr(builder.length() - 4), "%s%n");
}

TEST(LogDebugMessage, WritesTheFormattedTextToTheLog) {
    testing::internal::CaptureStdout();
    // The "%s%n" here is an argument, so it must reach the log as it is; formatting the finished
    // text a second time would spoil it.
    logDebugMessage("value %d of %s\n", 3, "%s%n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 3 of %s%n\n");
}

}  // namespace
