/*
 * Holds the shared hook table and exception record, and raises a TypeError through the installed
 * hook or, without one, by storing its text in the record and marking it pending.
 */
#include "vm/object_hooks.h"

#include <string>

ObjectModelHooks objectModelHooks;
ExceptionStateRecord ExceptionState{};  // zero-filled: no exception, a plain Real cell
const char* const DateClassText = "Date";

void throwTypeError(const char* message) {
    if (objectModelHooks.throwTypeError) {
        objectModelHooks.throwTypeError(message);
        return;
    }
    // A null message leaves just the prefix.
    std::string text = std::string("TypeError: ") + (message ? message : "");
    ExceptionState.currentException.clear();
    ExceptionState.currentException.initString(text.c_str());
    ExceptionState.exceptionPending = true;
}

void clearException() {
    ExceptionState.currentException.clear();
    ExceptionState.exceptionPending = false;
}
