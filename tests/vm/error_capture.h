/*
 * While an ErrorCapture lives, exit requests become entries in a shared list and the error globals
 * hold fixed starting values. Constructor and destructor both run restoreDefaults, so settings
 * made inside one test do not reach the next.
 */
#pragma once
// Test helper: puts the error path into a known state, records exits instead
// of ending the process and answers dialogs from a script.
#include <string>
#include <vector>

#include "base/error_context.h"
#include "base/process_control.h"
#include "platform/error_dialog.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/rooms/game_control.h"

class ErrorCapture {
public:
    explicit ErrorCapture(bool dialogsOff = false) {
        restoreDefaults();
        exitCodes().clear();
        exitProcessHandler = [](int code) { exitCodes().push_back(code); };
        // Has to follow restoreDefaults, which sets errorDialogsOff to false and would undo the
        // argument.
        errorDialogsOff = dialogsOff;
    }
    ~ErrorCapture() {
        restoreDefaults();
        exitProcessHandler = nullptr;
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Static because the handler lambda captures nothing; the codes stay readable until the next
    // constructor clears them.
    static std::vector<int>& exitCodes() {
        static std::vector<int> codes;
        return codes;
    }
    // Gives "" both when no message is recorded and when its text is null.
    static std::string lastReport() {
        return lastErrorMessage && lastErrorMessage->text ? lastErrorMessage->text : "";
    }

private:
    static void restoreDefaults() {
        resetRuntimeErrorState();
        quietEvaluation = false;
        errorsAreFatal = 0;
        showErrorDialogs = 1;
        errorDialogsOff = false;
        runtimeErrorHooks = RuntimeErrorHooks{};
        launchedByGameSwitch = 0;
        hostStopRequested = false;
        pendingRoomCode = PendingRoomCode::None;
        platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
        platform::clearErrorDialogAnswers();
    }
};
