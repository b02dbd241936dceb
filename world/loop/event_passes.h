#pragma once
// The counter of event passes: every pass increments it, and an instance
// carries the value it had when the instance was made, so passes can skip
// instances created after they started.
#include <cstdint>

extern uint64_t eventPassCounter;
// Microseconds from the start of the previous game step to the start of the
// current one; the game step stores it as it begins.
extern int64_t stepDeltaMicroseconds;
