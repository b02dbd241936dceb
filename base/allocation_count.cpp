#include "base/allocation_count.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "base/interrupt.h"
#include "base/main_thread.h"
#include "base/tracking_allocator.h"
#include "platform/process_memory.h"

namespace memory_count {
// Signed: a block freed here that another allocator made (a library built
// with its own operator new) can only lower the count, never wrap it.
std::atomic<ptrdiff_t> heap{0};
std::atomic<size_t> tracked{0};
std::atomic<size_t> charged{0};
std::atomic<size_t> ceiling{0};
}  // namespace memory_count

namespace {

std::atomic<size_t> gBaseResident{0};  // the idle game's resident size; 0 until taken
int64_t gLastCheckNanoseconds = 0;  // main thread only
bool gChecking = false;             // main thread only: the check's report may allocate

// Growth between two looks at the clock and the time between two resident checks
// (the watchdog's and the main thread's).
constexpr size_t kCheckStride = size_t(4) << 20;
constexpr int64_t kCheckIntervalNanoseconds = 5'000'000;

// Whether the resident size has passed the idle size, the ceiling and the margin.
bool residentPastCeiling(size_t resident, size_t ceiling) {
    const size_t base = gBaseResident.load(std::memory_order_relaxed);
    return base != 0 && ceiling != 0 && resident > base + ceiling + residentMargin(ceiling);
}

// The watchdog thread: reads the resident size every few milliseconds and sets
// the interrupt word once it, or the count, passes the ceiling; the main thread
// ends the game at its next safe point, whatever grew the memory.
struct MemoryWatchdog {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> stopping{false};
};
MemoryWatchdog& watchdog() {
    static MemoryWatchdog* w = new MemoryWatchdog;  // never destroyed: the process may end with it running
    return *w;
}

int64_t monotonicNanoseconds();

// How long the resident size may stay past the ceiling with the request
// unanswered (the main thread inside a library's own long call, which has no
// safe point), and how far past it may go meanwhile, before the watchdog ends
// the process itself with the report.
constexpr int64_t kUnansweredNanoseconds = 250'000'000;

[[noreturn]] void endPastCeilingFromWatchdog(size_t inUse, size_t ceiling) {
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "out of memory with %zu bytes resident past the idle game: the memory ceiling of %zu "
                                "MiB is reached (start playform with -memorylimit MIB to change it)\n",
                                inUse, ceiling >> 20);
    if (n > 0) (void)!::write(STDERR_FILENO, line, std::min(size_t(n), sizeof line - 1));
    ::_exit(1);
}

// One look of the watchdog. pastSince: when the resident size was first seen
// past the ceiling, while it stays past (0 otherwise).
void watchOnce(int64_t& pastSince) {
    const size_t ceiling = memoryCeiling();
    const size_t resident = ceiling != 0 ? platform::residentBytesOf(0) : 0;
    const bool past = ceiling != 0 && residentPastCeiling(resident, ceiling);
    if (past || (ceiling != 0 && memoryInUse() > ceiling)) requestInterrupt(interrupt_reason::Memory);
    if (!past) {
        pastSince = 0;
        return;
    }
    const int64_t now = monotonicNanoseconds();
    if (pastSince == 0) pastSince = now;
    const size_t base = gBaseResident.load(std::memory_order_relaxed);
    // No safe point came in time, or the growth runs on far past: the report from here.
    if (now - pastSince > kUnansweredNanoseconds || resident > base + ceiling + 2 * residentMargin(ceiling))
        endPastCeilingFromWatchdog(resident - base, ceiling);
}

void watchMemory() {
    MemoryWatchdog& w = watchdog();
    const timespec pause{0, kCheckIntervalNanoseconds};
    int64_t pastSince = 0;
    while (!w.stopping.load(std::memory_order_relaxed)) {
        watchOnce(pastSince);
        nanosleep(&pause, nullptr);
    }
}

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Frames past the idle ones read the resident size at most once per check interval:
// a fast game's frames need not each open /proc.
int64_t gLastFrameResidentRead = 0;  // main thread only
bool residentReadDue() {
    const int64_t now = monotonicNanoseconds();
    if (now - gLastFrameResidentRead < kCheckIntervalNanoseconds) return false;
    gLastFrameResidentRead = now;
    return true;
}

// Every few MiB of growth, the main thread checks the resident size when a few
// milliseconds have passed since it last did: script and load time have their
// safe points without a check in the interpreter's loop.
void countGrowth(size_t bytes) {
    const size_t before = size_t(memory_count::heap.fetch_add(ptrdiff_t(bytes), std::memory_order_relaxed));
    if (((before + bytes) ^ before) < kCheckStride || !isMainThread() || gChecking) return;
    const int64_t now = monotonicNanoseconds();
    if (now - gLastCheckNanoseconds < kCheckIntervalNanoseconds) return;
    gLastCheckNanoseconds = now;
    checkMemoryCeilingNow();
}

void countRelease(void* block) {
    memory_count::heap.fetch_sub(ptrdiff_t(malloc_usable_size(block)), std::memory_order_relaxed);
}

// calloc when cleared: a large block's fresh pages cost memory only as they are used.
void* allocateCounted(size_t size, bool cleared = false) {
    if (!admitHeapGrowth(size)) return nullptr;
    void* block = cleared ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (!block) {
        if (isMainThread()) reportMachineRefusal(size);
        return nullptr;
    }
    countGrowth(malloc_usable_size(block));
    return block;
}

void* allocateCountedAligned(size_t size, size_t alignment) {
    if (!admitHeapGrowth(size)) return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, std::max(alignment, sizeof(void*)), size ? size : 1) != 0) {
        if (isMainThread()) reportMachineRefusal(size);
        return nullptr;
    }
    countGrowth(malloc_usable_size(block));
    return block;
}

void releaseCounted(void* block) {
    if (!block) return;
    countRelease(block);
    std::free(block);
}

}  // namespace

bool admitHeapGrowth(size_t bytes) {
    if (fitsInMemoryCeiling(bytes) || !isMainThread()) return true;
    return meetMemoryCeiling(bytes);
}

void* countedMalloc(size_t size) { return allocateCounted(size); }

void* countedCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return allocateCounted(count * size, true);
}

void* countedRealloc(void* block, size_t size) {
    if (!block) return allocateCounted(size);
    const size_t before = malloc_usable_size(block);
    if (size > before && !admitHeapGrowth(size - before)) return nullptr;
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) {
        if (isMainThread()) reportMachineRefusal(size > before ? size - before : 0);
        return nullptr;
    }
    memory_count::heap.fetch_sub(ptrdiff_t(before), std::memory_order_relaxed);
    countGrowth(malloc_usable_size(grown));
    return grown;
}

void countedFree(void* block) { releaseCounted(block); }

size_t residentBytes() { return platform::residentBytesOf(0); }

size_t residentMargin(size_t ceiling) {
    size_t margin = std::max(ceiling / 4, size_t(32) << 20);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine of freed blocks, and the shadow bytes (one in eight) of it and of the ceiling.
    margin += (size_t(256) << 20) + ((size_t(256) << 20) + ceiling) / 8;
#endif
    return margin;
}

void takeIdleResidentSize() { gBaseResident.store(std::max<size_t>(residentBytes(), 1), std::memory_order_relaxed); }

void forgetIdleResidentSize() { gBaseResident.store(0, std::memory_order_relaxed); }

void startMemoryWatchdog() {
    MemoryWatchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.thread.joinable()) return;
    w.stopping.store(false);
    w.thread = std::thread(watchMemory);
}

void stopMemoryWatchdog() {
    MemoryWatchdog& w = watchdog();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.thread.joinable()) return;
    w.stopping.store(true);
    w.thread.join();
}

void checkMemoryCeilingNow(bool frame) {
    const size_t ceiling = memoryCeiling();
    if (ceiling == 0 || !isMainThread() || gChecking) return;
    gChecking = true;
    const size_t used = memoryInUse();
    if (used > ceiling) {
        meetMemoryCeiling(0);
    } else if (gBaseResident.load(std::memory_order_relaxed) != 0 && (!frame || residentReadDue())) {
        const size_t resident = residentBytes();
        if (residentPastCeiling(resident, ceiling))
            reportMemoryPassed(resident - gBaseResident.load(std::memory_order_relaxed), 0);
    }
    gChecking = false;
}

// Every C++ allocation of the process passes the count. A refusal on the main
// thread has already ended the game by the time the exception would be thrown;
// the exception is left only for a report that returns (tests).
void* operator new(size_t size) {
    if (void* block = allocateCounted(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* block = allocateCounted(size)) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateCounted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateCounted(size); }
void* operator new(size_t size, std::align_val_t alignment) {
    if (void* block = allocateCountedAligned(size, size_t(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) {
    if (void* block = allocateCountedAligned(size, size_t(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateCountedAligned(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateCountedAligned(size, size_t(alignment));
}

void operator delete(void* block) noexcept { releaseCounted(block); }
void operator delete[](void* block) noexcept { releaseCounted(block); }
void operator delete(void* block, size_t) noexcept { releaseCounted(block); }
void operator delete[](void* block, size_t) noexcept { releaseCounted(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { releaseCounted(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { releaseCounted(block); }
void operator delete(void* block, std::align_val_t) noexcept { releaseCounted(block); }
void operator delete[](void* block, std::align_val_t) noexcept { releaseCounted(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { releaseCounted(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { releaseCounted(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { releaseCounted(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { releaseCounted(block); }
