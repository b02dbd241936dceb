// The two debug streams: console, capture and log-file copies, the cut at 4095
// bytes, trimming of names, and the message box's title.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/error_context.h"
#include "base/tracking_allocator.h"
#include "platform/error_dialog.h"
#include "tests/support/run_process.h"

namespace {

// Sends text through the two debug streams and compares what reaches the console, the log files
// and the capture hook; the later tests cover name trimming and the error box. The streams are
// steered by global pointers and flags, so each test sets them, writes, and puts them back, and a
// string behind a log path must live as long as the path is set. The long-message test runs its
// writes in a forked child, which keeps its settings and redirected output out of this process.
// Hooks are plain function pointers, so their lambdas reach data through statics.
TEST(DebugOutput, LogFileGetsTextUnchanged) {
    std::string path = testing::TempDir() + "playform_log_test.txt";
    std::remove(path.c_str());
    outputLogPath = path.c_str();
    debugOutputStream.write("100%s%n done\n");  // plain text: never a format
    debugOutputStream.print("%d items\n", 3);
    outputLogPath = nullptr;
    EXPECT_EQ(readAll(path), "100%s%n done\n3 items\n");
    std::remove(path.c_str());
}

// Runs body in a child process with standard output and error going to files;
// the child's exit status.
int inChild(const std::string& outPath, const std::string& errPath, void (*body)()) {
    // Text still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        // Status 2 marks a failed redirection, apart from the 3 that the body below uses for a
        // failed check.
        if (!std::freopen(outPath.c_str(), "wb", stdout) || !std::freopen(errPath.c_str(), "wb", stderr)) _exit(2);
        body();
        // _exit does not flush the C streams, so without these calls the end of the output could
        // be lost. It is used because it also skips the exit handlers inherited from the test
        // program.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no normal exit status from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes 5000 + 4 = 5004 bytes. The ending lies beyond byte 4095, so it is present in a whole copy
// and absent from a cut one.
std::string longMessage(char fill) {
    std::string text(5000, fill);
    text += "END\n";
    return text;
}

// A prefix for file names, not a directory. It is global because the child's body captures
// nothing, and the child receives its value through the fork.
std::string gLogDir;

TEST(DebugOutput, LongMessageIsCutInLogsAndCaptureButWholeOnTheConsole) {
    // The process id keeps test programs running at the same time from sharing files.
    gLogDir = testing::TempDir() + "playform_long_log_" + std::to_string(getpid());
    std::string outLog = gLogDir + "_out.log", errLog = gLogDir + "_err.log";
    std::string outFile = gLogDir + "_stdout", errFile = gLogDir + "_stderr";
    for (const std::string& p : {outLog, errLog, outFile, errFile}) std::remove(p.c_str());

    ASSERT_EQ(inChild(outFile, errFile,
                      [] {
                          // The log paths are kept as bare pointers, so the strings are static and
                          // stay valid until the child exits.
                          static std::string out = gLogDir + "_out.log", err = gLogDir + "_err.log";
                          outputLogPath = out.c_str();
                          errorLogPath = err.c_str();
                          static std::vector<std::string> captured;
                          debuggerCaptureOn = true;
                          appendDebuggerCapture = [](const char* text) { captured.emplace_back(text); };
                          // One message goes through print and the other through write, so the cut
                          // is checked on both ways in and on both streams.
                          debugOutputStream.print("%s", longMessage('a').c_str());
                          debugErrorStream.write(longMessage('b').c_str());
                          // The capture saw both messages cut; the child reports it through its status.
                          bool cut = captured.size() == 2 && captured[0] == longMessage('a').substr(0, 4095) &&
                                     captured[1] == longMessage('b').substr(0, 4095);
                          // A failed expectation inside the child would not reach the parent's
                          // results, so the outcome travels in the exit status.
                          if (!cut) _exit(3);
                      }),
              0);

    EXPECT_EQ(readAll(outFile), longMessage('a'));
    EXPECT_EQ(readAll(errFile), longMessage('b'));
    // The log holds 4095 fill letters and nothing else: the ending and its newline are gone.
    EXPECT_EQ(readAll(outLog), longMessage('a').substr(0, 4095));
    EXPECT_EQ(readAll(errLog), longMessage('b').substr(0, 4095));
    for (const std::string& p : {outLog, errLog, outFile, errFile}) std::remove(p.c_str());
}

TEST(DebugOutput, UnopenableLogFileIsSkippedAndTheOtherCopiesAreMade) {
    // The parent directories do not exist, so the file cannot be created when the stream tries to
    // open it.
    std::string missingDir = testing::TempDir() + "playform-no-such-dir/sub/log.txt";
    outputLogPath = missingDir.c_str();
    std::vector<std::string> captured;
    static std::vector<std::string>* sink = nullptr;
    // Assigned separately because a static is initialised only once, while a repeated run has a
    // new local vector.
    sink = &captured;
    debuggerCaptureOn = true;
    appendDebuggerCapture = [](const char* text) { sink->emplace_back(text); };
    testing::internal::CaptureStdout();
    debugOutputStream.print("still %s\n", "here");
    std::string console = testing::internal::GetCapturedStdout();
    debuggerCaptureOn = false;
    // The hook is removed before the local vector it writes to goes away.
    appendDebuggerCapture = nullptr;
    outputLogPath = nullptr;
    EXPECT_EQ(console, "still here\n");
    EXPECT_EQ(captured, std::vector<std::string>{"still here\n"});
}

TEST(DebugOutput, NullFormatWritesNothingAndEchoOffSilencesOnlyTheLog) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const char* nothing = nullptr;
    debugOutputStream.print(nothing);
    consoleEchoOff = true;
    debugOutputStream.print("hidden\n");
    debugErrorStream.print("shown %d\n", 1);
    // Echo is switched back on before the checks, so a failure cannot leave the console silent for
    // later tests.
    consoleEchoOff = false;
    // Empty output covers both the null format and the hidden line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 1\n");
}

TEST(CopyTrimmed, StripsOnlyControlsAndSpacesAtTheEnds) {
    struct Case {
        const char* text;
        const char* expected;  // null: a null result
    };
    // Bytes up to the space are stripped at either end, but 0x7f is not, so trimming stops there.
    // The accented letter ends in bytes above 0x7f, which are negative as signed char; a signed
    // comparison with the space would wrongly strip them. Blank text gives an empty string, and
    // only null gives null.
    const Case cases[] = {
        {nullptr, nullptr},
        {"", ""},
        {" \t \r\n ", ""},
        {"\x01\x1f name \x7f\x02", "name \x7f"},
        {"  caf\xC3\xA9 ", "caf\xC3\xA9"},        // a non-ASCII letter at the end stays
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // and at both ends
        {" a b ", "a b"},
    };
    for (const Case& c : cases) {
        // The old text must come from the tracked allocator, because copyTrimmed releases it
        // before storing the new pointer.
        char* out = static_cast<char*>(allocateTracked(4));  // an old text is freed first
        std::memcpy(out, "old", 4);
        copyTrimmed(&out, c.text);
        if (!c.expected) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr) << c.expected;
            EXPECT_STREQ(out, c.expected);
            // The result belongs to the caller and goes back to the same allocator.
            freeTracked(out);
        }
    }
}

TEST(ShowErrorBox, PreparesTheWindowAndTakesTheCaptionAsTitle) {
    // The scripted backend records each box and opens no window, so the test does not wait for a
    // user.
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
    platform::clearErrorDialogAnswers();
    static int prepared = 0;
    // Reset here as well, since the static keeps its count when the test is repeated in one
    // process.
    prepared = 0;
    auto savedPrepare = runtimeErrorHooks.prepareForModalDialog;
    auto savedCaption = currentWindowCaption;
    runtimeErrorHooks.prepareForModalDialog = [] { ++prepared; };

    EXPECT_EQ(showErrorBox("first"), 1);
    // The caption is asked for at each showing, so changing the hook between two boxes changes
    // only the second title.
    currentWindowCaption = [] { return "My Game"; };
    showErrorBox("second");

    auto showings = platform::takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 2u);
    EXPECT_EQ(showings[0].title, "playform");  // no game loaded: the default caption
    EXPECT_EQ(showings[0].text, "first");
    EXPECT_EQ(showings[1].title, "My Game");
    EXPECT_EQ(prepared, 2);
    // Both hooks are global, so the saved ones are put back for the tests that follow.
    runtimeErrorHooks.prepareForModalDialog = savedPrepare;
    currentWindowCaption = savedCaption;
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
}

}  // namespace
