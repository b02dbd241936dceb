#pragma once
// The counter of event passes: every pass remembers it and increments it, and
// an instance carries the value it had when the instance was made, so passes
// skip instances created after they started.
#include <cstdint>

extern uint64_t eventPassCounter;
// Starts a pass: the counter's value before the increment. Instances whose
// stamp is above it were made during the pass.
inline uint64_t beginEventPass() { return eventPassCounter++; }
// Microseconds from the start of the previous game step to the start of the
// current one; the game step stores it as it begins.
extern int64_t stepDeltaMicroseconds;
