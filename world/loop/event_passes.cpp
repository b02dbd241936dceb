/*
 * Defines the shared pass counter and step duration, both starting at zero.
 */
#include "world/loop/event_passes.h"

uint64_t eventPassCounter = 0;
int64_t stepDeltaMicroseconds = 0;
