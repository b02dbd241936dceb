#pragma once
// The one path by which script and built-in errors reach the player.
#include <cstdint>

struct RefString;

// The error of the last script call whose error did not stop the game.
struct ScriptErrorStateRecord {
    uint8_t pending;
    RefString* text;
};
extern ScriptErrorStateRecord ScriptErrorState;

// Set while the remote debugger evaluates an expression: errors show nothing.
extern bool quietEvaluation;

// Formats into at most 1023 characters and raises a fatal runtime error.
void raiseBuiltinError(const char* format, ...) __attribute__((format(printf, 1, 2)));
