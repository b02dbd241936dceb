#pragma once
// The one path by which script and built-in errors reach the player: the
// report, the error dialog, the error stream and the end of the game.
#include <cstdint>

struct RefString;
struct VMContext;

// The error of the last script call whose error did not stop the game.
struct ScriptErrorStateRecord {
    uint8_t pending;
    RefString* text;
};
extern ScriptErrorStateRecord ScriptErrorState;

// Set while the remote debugger evaluates an expression: errors show nothing.
extern bool quietEvaluation;

// Settings of the error path.
extern uint8_t errorsAreFatal;    // game option: every error ends the game
extern uint8_t showErrorDialogs;  // game option, on by default; off with -noerrordialogs
extern bool errorDialogsOff;      // -unattended: no dialog and no window preparation

// State of the error path.
extern bool gameAborting;              // once set, no further error is reported
extern RefString* lastErrorMessage;    // the last report, null before the first
extern uint8_t errorSeenFlag;          // set by every reported error

struct ErrorDialogStateRecord {
    char* text;         // tracked copy of the dialog text, null when none
    uint8_t canIgnore;
};
extern ErrorDialogStateRecord ErrorDialogState;

// Exit codes of fatal errors.
constexpr int BuiltinErrorExitCode = 1;
constexpr int InterpreterErrorExitCode = -1;

// Formats into at most 1023 characters and raises a fatal runtime error; then
// ends the game (process exit code 1, or quitGame after a game switch). During a
// quiet evaluation it only marks ScriptErrorState pending and returns.
void raiseBuiltinError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for instruction handlers (exit code -1); during a quiet evaluation it
// ends the context's run instead.
void raiseInterpreterError(VMContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds the report (where, message, code line, call stack) and shows it.
void raiseRuntimeError(const char* message, bool fatal);
// Shows, keeps and logs a report; returns whether the error turned fatal.
bool showError(const char* text, bool fatal);
// Shows the error dialog (or hands the text to the debugger); true on Abort.
bool showErrorDialog(const char* text, bool canIgnore);
// Runs the dialog over ErrorDialogState; 1 for Abort, 0 for Ignore.
int runErrorDialog();

// Writes formatted text (at most 1023 characters) to the log as plain text.
void logDebugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records the error of a script call at a byte position of a code entry's
// source, unless one is already pending. Entries of kind 1 are named by line,
// line text and column; other kinds quote the whole source with the column.
void recordScriptError(int32_t entryKind, const char* sourceText, int32_t position, const char* message);

// Puts the error path back to its start state (new game file, tests).
void resetRuntimeErrorState();
