#pragma once
// The modal error dialog: the report text with Abort, Ignore (non-fatal errors
// only), Copy (puts the text on the clipboard and shows the dialog again) and
// Clear (replaces the text by a fixed notice). With no display it answers at
// once: Abort when Ignore is not offered, Ignore otherwise.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class ErrorDialogButton : int32_t { Abort = 3, Ignore = 4, Copy = 1063, Clear = 1064 };

constexpr int ErrorDialogEndAbort = 1;
constexpr int ErrorDialogEndIgnore = 0;

// The text shown once the player has cleared the report.
extern const char* const ErrorDialogClearedText;

struct ErrorDialogResult {
    int endCode;  // ErrorDialogEndAbort or ErrorDialogEndIgnore
    bool shown;   // false when nothing could be shown: endCode is then the default answer
};

// Shows the dialog for a UTF-8 text until the player chooses Abort or Ignore.
ErrorDialogResult runErrorDialog(const char* text, bool canIgnore);

// A topmost message box with a single OK button, for errors outside the script
// run. Shows nothing without a display; the scripted backend records a showing.
void showErrorBox(const char* title, const char* text);

// True when a real display can show the dialog (not the offscreen or dummy driver).
bool errorDialogHasDisplay();

// Backends: the system message box, or answers queued by tests. A scripted
// dialog with no answer left behaves as with no display.
enum class ErrorDialogBackend { System, Scripted };
void setErrorDialogBackend(ErrorDialogBackend backend);
void queueErrorDialogAnswer(ErrorDialogButton button);
void clearErrorDialogAnswers();

// Every showing of the scripted dialog: its text, whether Ignore was offered,
// and the title (message boxes only).
struct ErrorDialogShowing {
    std::string text;
    bool canIgnore;
    std::string title = {};
};
std::vector<ErrorDialogShowing> takeErrorDialogShowings();

}  // namespace platform
