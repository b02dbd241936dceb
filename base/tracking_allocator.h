#pragma once
// Tracked heap blocks: every block records the source tag and line that
// allocated it, so the runtime can report bytes in use per module.
#include <cstddef>
#include <cstdint>

struct TrackingAllocator {
    // Allocation is not cleared; growth by reallocate zero-fills the added bytes.
    static void* allocate(size_t size, const char* tag, int line);
    static void* allocateZeroed(size_t size, const char* tag, int line);
    static void* reallocate(void* block, size_t size, const char* tag, int line);
    // As reallocate, but the added bytes are left as they come: for callers that clear what they use.
    static void* reallocateUncleared(void* block, size_t size, const char* tag, int line);
    static void free(void* block);
    // A block its owner keeps for reuse: forget takes it out of the counts as
    // free would but keeps the memory; remember counts it again (false, nothing
    // changed, when that would pass the ceiling); freeForgotten frees it.
    static void forget(void* block);
    static bool remember(void* block);
    static void freeForgotten(void* block);
    // The header in front of every block; its first field is the block's size.
    static constexpr size_t HeaderSize = 32;
    // Inline: the interpreter's fast loop asks it on hot paths.
    static size_t blockSize(const void* block) {
        return block ? *reinterpret_cast<const size_t*>(static_cast<const char*>(block) - HeaderSize) : 0;
    }
    static size_t bytesInUse();
    static size_t blocksInUse();
};

// The memory ceiling: tracked blocks and the memory charged for what lives
// elsewhere (device textures) may not pass it together. A request that would
// pass it calls memoryCeilingPassed first (on the thread that asked; the VM
// raises the out-of-memory error there and ends the game on the main thread)
// and then fails; so does a request the machine refuses below the ceiling.
// 0: no ceiling.
void setMemoryCeiling(size_t bytes);
size_t memoryCeiling();
// Half the machine's physical memory: the ceiling when the player names none.
size_t defaultMemoryCeiling();
extern void (*memoryCeilingPassed)(size_t inUse, size_t requested);
// Memory held outside tracked blocks. chargeMemory charges nothing and is false
// when the bytes would pass the ceiling; refundMemory gives back what was charged.
bool chargeMemory(size_t bytes);
// Whether growth by that many bytes fits under the ceiling; when not, reported
// as a refused charge is. Nothing is charged: for growth the count sees anyway.
bool roomInCeiling(size_t bytes);
void refundMemory(size_t bytes);
size_t chargedMemory();

// Bytes their holder keeps outside tracked blocks, charged to the memory
// ceiling and given back when the holder goes. A copy starts with nothing
// charged: the copy's holder charges its own storage.
class CeilingCharge {
public:
    CeilingCharge() = default;
    CeilingCharge(const CeilingCharge&) {}
    CeilingCharge& operator=(const CeilingCharge&) { return *this; }
    ~CeilingCharge() { refundMemory(bytes_); }
    // Charges or gives back the difference to that many bytes; false, nothing
    // changed, when the growth would pass the ceiling.
    bool set(size_t bytes) {
        if (bytes > bytes_ && !chargeMemory(bytes - bytes_)) return false;
        if (bytes < bytes_) refundMemory(bytes_ - bytes);
        bytes_ = bytes;
        return true;
    }
    size_t bytes() const { return bytes_; }

private:
    size_t bytes_ = 0;
};

// The virtual machine's own tracked operations.
void* allocateTracked(size_t size);
void* reallocateTracked(void* block, size_t size);
void* reallocateTrackedUncleared(void* block, size_t size);
void freeTracked(void* block);

// Resizes a tracked array through the given reallocation; see growTracked.
template <typename T, typename Reallocate>
[[nodiscard]] bool growTrackedWith(T*& items, size_t count, Reallocate reallocate) {
    if (count > SIZE_MAX / sizeof(T)) return false;
    void* grown = reallocate(static_cast<void*>(items), sizeof(T) * count);
    if (!grown) return false;
    items = static_cast<T*>(grown);
    return true;
}

// The one way to resize a tracked array: to count items, the added ones zero
// bytes (left as they come for the Uncleared form). When the ceiling or the
// machine refuses, false, and items still points at the old block, unchanged.
template <typename T>
[[nodiscard]] bool growTracked(T*& items, size_t count) {
    return growTrackedWith(items, count, reallocateTracked);
}

template <typename T>
[[nodiscard]] bool growTrackedUncleared(T*& items, size_t count) {
    return growTrackedWith(items, count, reallocateTrackedUncleared);
}

// As growTracked, for a block its owner tags with its own source and line.
template <typename T>
[[nodiscard]] bool growTracked(T*& items, size_t count, const char* tag, int line) {
    return growTrackedWith(items, count,
                           [=](void* block, size_t size) { return TrackingAllocator::reallocate(block, size, tag, line); });
}
