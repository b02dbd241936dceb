#pragma once
// The message-pump step: one pass over the window messages already pending,
// never waiting. The interpreter runs it every 4096 branches, the frame sleep
// while it spins. Without SDL video started it does nothing.
namespace platform {

// Pumps SDL's event queue and hands every pending event to the installed
// event handler (the window procedure's adapter); with no handler installed
// the events stay queued for it.
void pumpPendingMessages();

// The step every caller runs; points at pumpPendingMessages. Tests replace it
// to count calls. Null means no step.
extern void (*messagePumpStep)();

// Runs the message-pump step once.
inline void runMessagePumpStep() {
    if (messagePumpStep) messagePumpStep();
}

}  // namespace platform
