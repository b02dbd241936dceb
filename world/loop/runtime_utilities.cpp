/*
 * Manages the memory blocks of the loop's lists and arrays through the tracked allocator, and
 * wraps the calendar clock and the debugger flag. None of the types has a destructor, so the
 * holder must call free or clear.
 */
#include "world/loop/runtime_utilities.h"

#include <ctime>

#include "base/tracking_allocator.h"
#include "world/rooms/game_control.h"

void PointerList::init() {
    items = static_cast<void**>(allocateTracked(sizeof(void*) * InitialCapacity));
    // A refused allocation leaves capacity 0 beside the null block.
    capacity = items ? InitialCapacity : 0;
    count = 0;
}

void** PointerList::clearTakingItems() {
    // The caller owns this block from here on and has to release it.
    void** taken = items;
    items = nullptr;
    capacity = count = 0;
    return taken;
}

void PointerList::free() {
    freeTracked(items);
    items = nullptr;
    capacity = count = 0;
}

bool PointerArray::resize(int32_t n, void (*freeEntry)(void*)) {
    if (n <= 0) {
        clear(freeEntry);
        return true;
    }
    if (n > count) {
        if (!growTracked(items, size_t(n))) return false;
        for (int32_t i = count; i < n; ++i) items[i] = nullptr;
        count = n;
        return true;
    }
    // Going from 5 to 3 frees entries 3 and 4 while the old block still holds them.
    if (freeEntry)
        for (int32_t i = n; i < count; ++i)
            if (items[i]) freeEntry(items[i]);
    // A shrink the machine refuses keeps the larger block: the count is what holds.
    (void)growTracked(items, size_t(n));
    count = n;
    return true;
}

void PointerArray::clear(void (*freeEntry)(void*)) {
    if (freeEntry)
        for (int32_t i = 0; i < count; ++i)
            if (items[i]) freeEntry(items[i]);
    freeTracked(items);
    items = nullptr;
    count = 0;
}

bool IntArray::resize(int32_t n) {
    if (n <= 0) {
        free();
        return true;
    }
    if (!growTracked(items, size_t(n))) {
        // A shrink the machine refuses keeps the larger block: the count is what holds.
        if (n > count) return false;
        count = n;
        return true;
    }
    // On a shrink i starts at the old count, above n, so nothing is written.
    for (int32_t i = count; i < n; ++i) items[i] = 0;
    count = n;
    return true;
}

void IntArray::free() {
    freeTracked(items);
    items = nullptr;
    count = 0;
}

int64_t currentCalendarTime() { return int64_t(std::time(nullptr)); }

void holdForDebugger() { gameGlobals.debuggerHold = true; }
