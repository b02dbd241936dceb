/*
 * Shows an error report and loops until an answer ends it. runErrorDialog gets each answer from
 * askSystem (an SDL message box) or askScripted (a queue filled beforehand), and Copy and Clear
 * lead to another showing. The chosen backend, the queued answers and the recorded showings are
 * globals of this unit, so they last from one dialog to the next until changed, taken or cleared.
 */
#include "platform/error_dialog.h"

#include <SDL.h>

#include <cstring>
#include <deque>

#include "platform/clipboard.h"
#include "platform/sdl_video.h"

namespace platform {

const char* const ErrorDialogClearedText = "(the error text was cleared)";

namespace {

ErrorDialogBackend backend = ErrorDialogBackend::System;
std::deque<ErrorDialogButton> scriptedAnswers;
std::vector<ErrorDialogShowing> scriptedShowings;

// One showing of the system message box; false when it could not be shown or
// was closed without a button.
bool askSystem(const std::string& text, bool canIgnore, ErrorDialogButton& answer) {
    SDL_MessageBoxButtonData buttons[4];
    int count = 0;
    auto add = [&](ErrorDialogButton id, const char* label, Uint32 flags) {
        buttons[count].flags = flags;
        buttons[count].buttonid = int(id);
        buttons[count].text = label;
        ++count;
    };
    // Escape goes to the mildest answer on offer: Ignore when it is there, otherwise Abort.
    // Exactly one button carries the flag.
    add(ErrorDialogButton::Abort, "Abort", canIgnore ? 0 : SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
    if (canIgnore) add(ErrorDialogButton::Ignore, "Ignore", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
    add(ErrorDialogButton::Copy, "Copy", 0);
    add(ErrorDialogButton::Clear, "Clear", 0);

    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_ERROR;
    box.window = nullptr;  // no owner window
    box.title = "Error";
    box.message = text.c_str();
    box.numbuttons = count;
    box.buttons = buttons;
    // Starts at -1, which is no button's id, so a box closed without a press is told apart from an
    // answer.
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) return false;
    answer = static_cast<ErrorDialogButton>(pressed);
    return true;
}

bool askScripted(const std::string& text, bool canIgnore, ErrorDialogButton& answer) {
    // An empty queue returns before the showing is recorded, so showings and consumed answers stay
    // equal in number.
    if (scriptedAnswers.empty()) return false;
    scriptedShowings.push_back({text, canIgnore});
    answer = scriptedAnswers.front();
    scriptedAnswers.pop_front();
    return true;
}

// Lets a window that has just left full screen settle before the box appears.
void settleWindow() {
    // Two rounds of 100 ms, each followed by a pump so that SDL handles the window events that
    // came in meanwhile.
    for (int i = 0; i < 2; ++i) {
        SDL_Delay(100);
        SDL_PumpEvents();
    }
}

}  // namespace

bool errorDialogHasDisplay() {
    if (!ensureVideoSubsystem()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    // These two drivers start successfully but put nothing on a screen, so a modal box would wait
    // for a press nobody can make.
    return std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

ErrorDialogResult runErrorDialog(const char* text, bool canIgnore) {
    const int defaultEnd = canIgnore ? ErrorDialogEndIgnore : ErrorDialogEndAbort;
    const bool scripted = backend == ErrorDialogBackend::Scripted;
    if (!scripted) {
        if (!errorDialogHasDisplay()) return {defaultEnd, false};
        settleWindow();
    }
    std::string stored = text ? text : "";
    bool haveText = true;
    const std::string* shown = &stored;
    const std::string cleared = ErrorDialogClearedText;
    bool answeredOnce = false;
    for (;;) {
        ErrorDialogButton answer;
        bool answered = scripted ? askScripted(*shown, canIgnore, answer) : askSystem(*shown, canIgnore, answer);
        // After a Copy or Clear, answeredOnce is true, so a later box that fails still reports
        // that the dialog was shown.
        if (!answered) return {defaultEnd, answeredOnce};
        answeredOnce = true;
        switch (answer) {
            case ErrorDialogButton::Abort:
                return {ErrorDialogEndAbort, true};
            case ErrorDialogButton::Ignore:
                if (canIgnore) return {ErrorDialogEndIgnore, true};
                break;  // not offered: pressing it does nothing
            case ErrorDialogButton::Copy:
                // Once Clear has been pressed, Copy leaves the clipboard as it is; the notice is
                // not copied.
                if (haveText) setClipboardText(stored.c_str());
                break;
            case ErrorDialogButton::Clear:
                haveText = false;
                shown = &cleared;
                break;
        }
    }
}

void showErrorBox(const char* title, const char* text) {
    if (backend == ErrorDialogBackend::Scripted) {
        scriptedShowings.push_back({text ? text : "", false, title ? title : ""});
        return;
    }
    if (!errorDialogHasDisplay()) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title ? title : "Error", text ? text : "", nullptr);
}

void setErrorDialogBackend(ErrorDialogBackend b) {
    backend = b;
}

void queueErrorDialogAnswer(ErrorDialogButton button) {
    scriptedAnswers.push_back(button);
}

void clearErrorDialogAnswers() {
    scriptedAnswers.clear();
    scriptedShowings.clear();
}

std::vector<ErrorDialogShowing> takeErrorDialogShowings() {
    // The swap hands over the showings and leaves the list empty for the next call.
    std::vector<ErrorDialogShowing> out;
    out.swap(scriptedShowings);
    return out;
}

}  // namespace platform
