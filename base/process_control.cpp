/*
 * The end of a run is kept in plain globals: a fatal exit passes its code on to the process end,
 * which raises the host stop and then tells the handler.
 */
#include "base/process_control.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

uint8_t launchedByGameSwitch = 0;
uint8_t externalCallsDisabled = 0;
bool hostStopRequested = false;
void (*exitProcessHandler)(int code) = nullptr;

void requestHostStop() {
    hostStopRequested = true;
}

bool processEndRequested = false;
int processEndCode = 0;
int fatalExitCode = 0;

void requestProcessEnd(int code) {
    if (!processEndRequested) {
        processEndRequested = true;
        processEndCode = code;
    }
    requestHostStop();
    // Runs on repeated requests too, with this call's code rather than the kept one.
    if (exitProcessHandler) exitProcessHandler(code);
}

void requestFatalExit(int code) {
    // After requestProcessEnd(2), a fatal exit with 3 leaves processEndCode 2 and fatalExitCode 3.
    if (fatalExitCode == 0) fatalExitCode = code;
    requestProcessEnd(code);
}

// Leaves hostStopRequested as it is.
void clearProcessEndRequest() {
    processEndRequested = false;
    processEndCode = 0;
    fatalExitCode = 0;
}

void exitProcess(int code) {
    if (exitProcessHandler) {
        exitProcessHandler(code);
        return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

void endProcessNow(int code) {
    if (exitProcessHandler) return;
    // _exit does not flush stdio buffers, so pending output would be lost without this.
    std::fflush(nullptr);
    _exit(code);
}

ProcessExitHandler setProcessExitHandler(ProcessExitHandler handler) {
    ProcessExitHandler previous = exitProcessHandler;
    exitProcessHandler = handler;
    return previous;
}

void processServiceCall(int32_t request, const char* label) {
    (void)request;  // no service is defined on this platform: every request does nothing
    (void)label;
}
