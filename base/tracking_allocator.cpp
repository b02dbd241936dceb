/*
 * Puts a header in front of each heap block and keeps running totals, so memory in use can be read
 * at any moment and growth refused at a ceiling. A request that adds bytes meets the ceiling check
 * before it reaches malloc, calloc or realloc, and the totals move only once the memory is had. A
 * refusal by the ceiling or by the machine goes through one report callback, then comes back to
 * the caller as null or false. The totals are atomics shared by all threads, while the guard
 * against a report within a report is per thread.
 */
#include "base/tracking_allocator.h"

#include "base/allocation_count.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Header placed before every block; 32 bytes keeps the payload 16-byte aligned.
struct alignas(16) BlockHeader {
    size_t size;
    const char* tag;
    int32_t line;
    uint32_t magic;
};
// blockSize reads a size_t found HeaderSize bytes before the payload, so size has to stay the
// first field and the header has to keep exactly that size.
static_assert(sizeof(BlockHeader) == TrackingAllocator::HeaderSize && offsetof(BlockHeader, size) == 0);

constexpr uint32_t kMagic = 0x7EAC4ED1u;
std::atomic<size_t>& gBytes = memory_count::tracked;
std::atomic<size_t> gBlocks{0};
std::atomic<size_t>& gCharged = memory_count::charged;
std::atomic<size_t>& gCeiling = memory_count::ceiling;
// Set while the ceiling's report runs: the report itself may allocate.
thread_local bool reportingCeiling = false;

// Whether growth by that many bytes stays within the ceiling; when it would not,
// the report runs before the caller fails.
bool withinCeiling(size_t growth) {
    // The second call runs only after the first says no, and it still says yes while a report is
    // running on this thread.
    return fitsInMemoryCeiling(growth) || meetMemoryCeiling(growth);
}

BlockHeader* headerOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHeader));
}

}  // namespace

void (*memoryCeilingPassed)(size_t inUse, size_t requested) = nullptr;

void reportMemoryPassed(size_t inUse, size_t requested) {
    // With no callback set a refusal passes silently, and a refusal met inside the callback is
    // dropped instead of calling it again.
    if (!memoryCeilingPassed || reportingCeiling) return;
    reportingCeiling = true;
    memoryCeilingPassed(inUse, requested);
    reportingCeiling = false;
}

bool meetMemoryCeiling(size_t growth) {
    // Lets the callback's own allocations go over the ceiling; the flag is per thread, so other
    // threads are still refused meanwhile.
    if (reportingCeiling) return true;
    reportMemoryPassed(memoryInUse(), growth);
    return false;
}

void reportMachineRefusal(size_t size) { reportMemoryPassed(memoryInUse(), size); }

void* TrackingAllocator::allocate(size_t size, const char* tag, int line) {
    // The first test keeps header plus size from wrapping round to a tiny malloc. It comes before
    // the ceiling check, so such a size gives null without a report.
    if (size > SIZE_MAX - sizeof(BlockHeader) || !withinCeiling(size)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) {
        reportMachineRefusal(size);
        return nullptr;
    }
    h->size = size;
    h->tag = tag;
    h->line = line;
    h->magic = kMagic;
    gBytes += size;
    ++gBlocks;
    // One whole header further on is the payload; headerOf takes the same step back.
    return h + 1;
}

// calloc gives fresh pages of a large block already zero without touching them,
// so a big cleared block costs memory only as it is used.
void* TrackingAllocator::allocateZeroed(size_t size, const char* tag, int line) {
    if (size > SIZE_MAX - sizeof(BlockHeader) || !withinCeiling(size)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!h) {
        reportMachineRefusal(size);
        return nullptr;
    }
    h->size = size;
    h->tag = tag;
    h->line = line;
    h->magic = kMagic;
    gBytes += size;
    ++gBlocks;
    return h + 1;
}

namespace {

// Only growth is measured against the ceiling: going from 100 to 160 bytes asks for 60, and
// shrinking asks for nothing. On null the old block is still valid, still counted and still the
// caller's.
void* reallocateBlock(void* block, size_t size, const char* tag, int line, bool clearGrowth) {
    if (!block) return clearGrowth ? TrackingAllocator::allocateZeroed(size, tag, line)
                                   : TrackingAllocator::allocate(size, tag, line);
    BlockHeader* old = headerOf(block);
    // Read before realloc, which may move the block and leave old pointing at freed memory.
    size_t oldSize = old->size;
    if (size > SIZE_MAX - sizeof(BlockHeader) || (size > oldSize && !withinCeiling(size - oldSize))) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + size));
    if (!h) {
        // The old block is still counted in use: the request is the growth.
        reportMachineRefusal(size > oldSize ? size - oldSize : 0);
        return nullptr;
    }
    h->size = size;
    h->tag = tag;
    h->line = line;
    // The new size goes on before the old one comes off, so a thread reading in between sees the
    // total too high, not too low. The block count stays, since one block replaces another.
    gBytes += size;
    gBytes -= oldSize;
    if (clearGrowth && size > oldSize) std::memset(reinterpret_cast<char*>(h + 1) + oldSize, 0, size - oldSize);
    return h + 1;
}

}  // namespace

void* TrackingAllocator::reallocate(void* block, size_t size, const char* tag, int line) {
    return reallocateBlock(block, size, tag, line, true);
}

void* TrackingAllocator::reallocateUncleared(void* block, size_t size, const char* tag, int line) {
    return reallocateBlock(block, size, tag, line, false);
}

void TrackingAllocator::free(void* block) {
    if (!block) return;
    BlockHeader* h = headerOf(block);
    gBytes -= h->size;
    --gBlocks;
    h->magic = 0;
    std::free(h);
}

// The header is left intact because remember reads the size back from it.
void TrackingAllocator::forget(void* block) {
    gBytes -= headerOf(block)->size;
    --gBlocks;
}

bool TrackingAllocator::remember(void* block) {
    const size_t size = headerOf(block)->size;
    // Other blocks may have taken the room while this one was out of the counts, so it is checked
    // like a new request.
    if (!withinCeiling(size)) return false;
    gBytes += size;
    ++gBlocks;
    return true;
}

// The totals stay untouched because forget has already lowered them; free would take the block off
// twice. Unlike free, this needs a block that is not null.
void TrackingAllocator::freeForgotten(void* block) {
    BlockHeader* h = headerOf(block);
    h->magic = 0;
    std::free(h);
}

void setMemoryCeiling(size_t bytes) { gCeiling = bytes; }
size_t memoryCeiling() { return gCeiling.load(); }

size_t defaultMemoryCeiling() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot tell; 4 GiB then serves as the ceiling.
    if (pages <= 0 || pageSize <= 0) return size_t(4) << 30;
    // Halving before multiplying keeps the product small: 4194304 pages of 4096 bytes give 2097152
    // * 4096, which is 8 GiB.
    return size_t(pages) / 2 * size_t(pageSize);
}

bool roomInCeiling(size_t bytes) { return withinCeiling(bytes); }

bool chargeMemory(size_t bytes) {
    if (!withinCeiling(bytes)) return false;
    gCharged += bytes;
    return true;
}

// Never below zero: a refund past what was charged cannot wrap the total.
void refundMemory(size_t bytes) {
    size_t held = gCharged.load();
    // When another thread changed the total in between, the exchange fails and reloads held, so
    // the amount is worked out afresh. With 100 held, a refund of 130 takes off 100.
    while (!gCharged.compare_exchange_weak(held, held - std::min(held, bytes))) {
    }
}
size_t chargedMemory() { return gCharged.load(); }

size_t TrackingAllocator::bytesInUse() { return gBytes.load(); }
size_t TrackingAllocator::blocksInUse() { return gBlocks.load(); }

// The allocating wrappers record their own line here, not their caller's.
void* allocateTracked(size_t size) { return TrackingAllocator::allocate(size, "vm", __LINE__); }
void* reallocateTracked(void* block, size_t size) { return TrackingAllocator::reallocate(block, size, "vm", __LINE__); }
void* reallocateTrackedUncleared(void* block, size_t size) {
    return TrackingAllocator::reallocateUncleared(block, size, "vm", __LINE__);
}
void freeTracked(void* block) { TrackingAllocator::free(block); }
