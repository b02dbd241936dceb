#pragma once
// The one count of the memory the process holds: every operator new of the
// process and the C libraries' allocator hooks add to it, tracked blocks and
// charges (base/tracking_allocator.h) are part of it, and the memory ceiling
// is met against the sum. A resident-size check at safe points backs it for
// memory no hook sees (drivers, libraries without hooks).
#include <atomic>
#include <cstddef>

// The count's parts, here so that the ceiling's test before each allocation is
// inline: operator new blocks and the C libraries' hooks (signed, see the .cpp),
// tracked blocks, charges, and the ceiling itself (0: none).
namespace memory_count {
extern std::atomic<ptrdiff_t> heap;
extern std::atomic<size_t> tracked;
extern std::atomic<size_t> charged;
extern std::atomic<size_t> ceiling;
}  // namespace memory_count

// Bytes held by operator new blocks and the C libraries' hooks.
inline size_t heapBytesInUse() {
    const ptrdiff_t held = memory_count::heap.load(std::memory_order_relaxed);
    return held > 0 ? size_t(held) : 0;
}
// Everything the ceiling is met against: heap, tracked blocks and charges.
inline size_t memoryInUse() {
    return heapBytesInUse() + memory_count::tracked.load(std::memory_order_relaxed) +
           memory_count::charged.load(std::memory_order_relaxed);
}

// Whether growth by that many bytes may go ahead. Past the ceiling the main
// thread reports (which ends the game) and is refused; another thread is let
// through, counted, and the main thread's next safe point ends the game.
bool admitHeapGrowth(size_t bytes);

// Whether growth by that many bytes fits in what is left of the ceiling (always
// with none); no report runs. For work that can stop on its own (a transfer on a worker).
inline bool fitsInMemoryCeiling(size_t bytes) {
    const size_t ceiling = memory_count::ceiling.load(std::memory_order_relaxed);
    if (ceiling == 0) return true;
    const size_t used = memoryInUse();
    return bytes <= ceiling && used <= ceiling - bytes;
}

// malloc-style functions for the C libraries' allocator hooks: counted, and
// refused (null, as the libraries expect) past the ceiling on the main thread.
void* countedMalloc(size_t size);
void* countedCalloc(size_t count, size_t size);
void* countedRealloc(void* block, size_t size);
void countedFree(void* block);

// The process's resident size from /proc/self/statm (0 when it cannot be read).
size_t residentBytes();
// How far the resident size may pass the ceiling beyond the idle game's: a quarter of the ceiling, at least 32 MiB (plus the
// freed blocks an address-sanitizer build keeps back and its shadow of them and of the ceiling).
size_t residentMargin(size_t ceiling);
// Main thread, at a safe point: reports through memoryCeilingPassed when the
// count has passed the ceiling (through another thread) or the resident size
// has passed the ceiling and the margin on top of the idle game's resident size
// (until that is taken only the count is checked). The count calls it every few
// milliseconds while memory grows, the interrupt word's service when the
// watchdog asks, the frame loop once a frame (frame: true).
void checkMemoryCeilingNow(bool frame = false);
// Takes the idle game's resident size now: once the window, the devices and the
// data file are ready, before any of the game's code runs.
void takeIdleResidentSize();
// Forgets the idle resident size: only the count is checked until it is taken again.
void forgetIdleResidentSize();
// The watchdog thread that sets the interrupt word (base/interrupt.h) once the
// count or the resident size passes the ceiling; stop joins it.
void startMemoryWatchdog();
void stopMemoryWatchdog();

// The ceiling's report, shared with the tracking allocator: meetMemoryCeiling
// reports a request for growth by that many bytes and is false (refused),
// except from inside the report itself, which may allocate (true).
bool meetMemoryCeiling(size_t growth);
void reportMemoryPassed(size_t inUse, size_t requested);
// The machine refused a block within the ceiling: reported as the ceiling's
// refusal is, so the caller never runs on without it.
void reportMachineRefusal(size_t size);
