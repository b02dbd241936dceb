#pragma once
// The runtime's clock: a monotonic microsecond count since the clock started.
#include <cstdint>

// Starts the clock (module initialisation). getMicroseconds starts it on first
// use when nothing did before.
void initClock();
// Microseconds since initClock.
int64_t getMicroseconds();
// The raw counter value at start (nanoseconds of the monotonic clock), kept
// for modules that mix it into seeds.
int64_t clockStartCount();
