#pragma once
// How the running game ends: the host's stop request, the flag of a game
// started by another game, and the single exit path of the process.
#include <cstdint>

// Set when this run was started by a game switch that carried a return path;
// fatal errors then end only this game (quitGame) instead of the process.
extern uint8_t launchedByGameSwitch;

// Set before registration (command line, the general chunk's flag or a game
// switch): the built-ins and named constants of external-library calls are
// then left out.
extern uint8_t externalCallsDisabled;

// Asks the main loop to stop after the current pass (as when a game ends).
void requestHostStop();
extern bool hostStopRequested;

// Ends the process from inside a run without leaving at once (an unattended
// run's end, a data file that cannot be read, a drawing device that cannot be
// made): keeps the exit code (the first request wins) and asks the main loop to
// stop; no more game code runs, the host runs the shutdown list and ends the
// process with the code. An exit handler sees the code too.
void requestProcessEnd(int code);
// Whether requestProcessEnd (or requestFatalExit) was asked, and the code it kept.
extern bool processEndRequested;
extern int processEndCode;

// A fatal error's end of the game: requestProcessEnd with the error's code,
// which is also kept here (the first one wins).
void requestFatalExit(int code);
// The code requestFatalExit kept; 0 while no fatal error asked for one.
extern int fatalExitCode;
// Forgets an asked end and its codes, for the next game cycle.
void clearProcessEndRequest();

// Ends the process with the code at once, skipping the shutdown list; an end
// while a game runs or starts goes through requestProcessEnd instead. Tests
// replace exitProcessHandler to observe the code instead of exiting.
[[gnu::cold]] void exitProcess(int code);
extern void (*exitProcessHandler)(int code);
// Ends the process with the code now, from wherever it is asked, when no more
// code may run at all (a request past the memory ceiling): flushes the
// standard streams and leaves without the shutdown list or the C library's
// exit handlers, whose destructors other threads could still be using. With an
// exit handler installed (tests) it returns, the end being recorded already.
void endProcessNow(int code);
using ProcessExitHandler = void (*)(int code);
// Installs a handler (null restores the real exit); returns the previous one.
ProcessExitHandler setProcessExitHandler(ProcessExitHandler handler);

// The process-wide service call the frame loop makes when a game starts
// running, with a label naming the caller; -1 requests nothing and is a no-op.
void processServiceCall(int32_t request, const char* label);
