/*
 * Flushes the open C output streams and leaves through std::exit, unless a handler kept in a
 * file-wide pointer takes the code instead.
 */
#include "host/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace {
ProcessExitHandler gHandler = nullptr;
}

void exitProcess(int code) {
    if (gHandler) {
        gHandler(code);
        return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

ProcessExitHandler setProcessExitHandler(ProcessExitHandler handler) {
    ProcessExitHandler previous = gHandler;
    gHandler = handler;
    return previous;
}
