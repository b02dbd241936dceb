#pragma once
// The ceiling on what scripts hold in memory (base/tracking_allocator.h): the
// VM's side sets it and ends the game with the out-of-memory error when a
// request would pass it.
#include <cstdint>

// Sets the ceiling to that many MiB (0: half the machine's memory) and installs
// the report that raises the out-of-memory error on the main thread.
void installMemoryCeiling(int32_t mebibytes);
