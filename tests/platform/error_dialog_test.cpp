// The error dialog: its buttons through the scripted backend, the clipboard
// copy, and the answers it gives when there is no display.
#include <gtest/gtest.h>

#include <string>

#include "platform/clipboard.h"
#include "platform/error_dialog.h"

namespace {

using namespace platform;

// The backend choice and the queue of answers outlive a test, so both are set on the way in and
// undone on the way out: a leftover answer would be given to the next test's first dialog.
class ErrorDialog : public testing::Test {
protected:
    void SetUp() override {
        setErrorDialogBackend(ErrorDialogBackend::Scripted);
        clearErrorDialogAnswers();
    }
    void TearDown() override {
        clearErrorDialogAnswers();
        setErrorDialogBackend(ErrorDialogBackend::System);
    }
};

// Copy and Clear bring the box back and only Ignore ends the run, so four answers make four
// showings.
TEST_F(ErrorDialog, CopyPutsTheTextOnTheClipboardAndClearForgetsIt) {
    // The text has line breaks, a two-byte UTF-8 character and printf conversions, so the
    // comparisons below fail if it is cut, re-encoded or used as a format.
    const std::string report = "ERROR at position 1\nof Step Event: caf\xC3\xA9 100%s%n\n";
    ASSERT_TRUE(setClipboardText("before"));
    queueErrorDialogAnswer(ErrorDialogButton::Copy);
    queueErrorDialogAnswer(ErrorDialogButton::Clear);
    queueErrorDialogAnswer(ErrorDialogButton::Copy);  // nothing left to copy
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);

    ErrorDialogResult result = runErrorDialog(report.c_str(), true);

    EXPECT_EQ(result.endCode, ErrorDialogEndIgnore);
    EXPECT_TRUE(result.shown);
    // The second Copy came after Clear and must leave the clipboard as the first one set it.
    EXPECT_EQ(getClipboardText(), report);
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 4u);
    EXPECT_EQ(showings[0].text, report);
    EXPECT_EQ(showings[1].text, report);  // shown again after Copy
    EXPECT_EQ(showings[2].text, ErrorDialogClearedText);
    EXPECT_EQ(showings[3].text, ErrorDialogClearedText);
    for (const auto& s : showings) EXPECT_TRUE(s.canIgnore);
}

// With ignoring not allowed, the queued Ignore is used up without ending the dialog; the box is
// shown a second time and takes Abort.
TEST_F(ErrorDialog, AbortEndsWithOneAndIgnoreIsOnlyOfferedWhenAllowed) {
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);
    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    ErrorDialogResult result = runErrorDialog("fatal", false);
    EXPECT_EQ(result.endCode, ErrorDialogEndAbort);
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 2u);
    EXPECT_FALSE(showings[0].canIgnore);

    queueErrorDialogAnswer(ErrorDialogButton::Abort);
    EXPECT_EQ(runErrorDialog("warning", true).endCode, ErrorDialogEndAbort);
}

// The default follows the second argument: false gives Abort, true gives Ignore. The shown flag
// tells such an answer from a button press.
TEST_F(ErrorDialog, WithoutAnAnswerOrADisplayTheDefaultAnswerIsGiven) {
    ErrorDialogResult fatal = runErrorDialog("fatal", false);
    EXPECT_EQ(fatal.endCode, ErrorDialogEndAbort);
    EXPECT_FALSE(fatal.shown);
    ErrorDialogResult warning = runErrorDialog("warning", true);
    EXPECT_EQ(warning.endCode, ErrorDialogEndIgnore);
    EXPECT_FALSE(warning.shown);

    // The system box under the offscreen driver has no display either.
    setErrorDialogBackend(ErrorDialogBackend::System);
    EXPECT_FALSE(errorDialogHasDisplay());
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);  // not consulted by the system backend
    ErrorDialogResult system = runErrorDialog("fatal", false);
    EXPECT_EQ(system.endCode, ErrorDialogEndAbort);
    EXPECT_FALSE(system.shown);
    EXPECT_EQ(runErrorDialog("warning", true).endCode, ErrorDialogEndIgnore);
    // No run above counts as a showing: the scripted ones had no answer and the system ones no
    // display.
    EXPECT_TRUE(takeErrorDialogShowings().empty());
}

// A null text is recorded as an empty string, and the buttons work as usual.
TEST_F(ErrorDialog, NullTextShowsEmpty) {
    queueErrorDialogAnswer(ErrorDialogButton::Ignore);
    EXPECT_EQ(runErrorDialog(nullptr, true).endCode, ErrorDialogEndIgnore);
    auto showings = takeErrorDialogShowings();
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_EQ(showings[0].text, "");
}

}  // namespace
