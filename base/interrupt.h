#pragma once
// The interrupt word: one word that termination signals, the window's close and
// the memory watchdog set from any thread, and that running game code reads at
// its safe points (the interpreter every so many branches, built-ins that walk
// game data or call back into scripts at each round). Reading it is a load and
// a branch; acting on it happens on the main thread, in serviceInterrupt.
#include <atomic>
#include <cstdint>

namespace interrupt_reason {
// End the game as a closed window ends it: the main loop stops, the game's
// end events run, the process ends as after a close.
constexpr uint32_t Close = 1;
// The resident size passed the ceiling and its margin: the out-of-memory end.
constexpr uint32_t Memory = 2;
// The debugger asked for a pause: running game code holds at its next safe
// point as at a breakpoint (the interpreter takes this one; nothing ends).
constexpr uint32_t Debugger = 4;
}  // namespace interrupt_reason

extern std::atomic<uint32_t> interruptWord;

inline bool interruptPending() { return interruptWord.load(std::memory_order_relaxed) != 0; }

// Sets the reasons; safe from a signal handler and from any thread.
void requestInterrupt(uint32_t reasons);
// Clears the reasons (the main loop clears Close once it has stopped, so that
// the game's end events run as after a close).
void clearInterrupt(uint32_t reasons);

// At a safe point once interruptPending(): acts on the word (a memory report
// ends the process; a close asks the main loop to stop). True while running
// game code must end: the caller ends its run or its walk. Off the main thread
// it only reads whether a close is asked. A debugger's pause is left to the
// interpreter.
bool serviceInterrupt();

// For built-ins that walk game data or call back into scripts, at each round:
// true once the game is being ended, a load and a branch while nothing is set.
inline bool interruptEndsWalk() { return interruptPending() && serviceInterrupt(); }

// SIGINT, SIGTERM and SIGHUP set Close; another of them once one has arrived
// ends the process at once (128 + the signal), whatever is running. A signal
// the process was started ignoring stays ignored.
void installTerminationSignals();
