#include "world/loop/runtime_utilities.h"

#include <ctime>

#include "base/tracking_allocator.h"
#include "world/rooms/game_control.h"

void PointerList::init() {
    items = static_cast<void**>(allocateTracked(sizeof(void*) * InitialCapacity));
    capacity = items ? InitialCapacity : 0;
    count = 0;
}

void** PointerList::clearTakingItems() {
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

void PointerArray::resize(int32_t n, void (*freeEntry)(void*)) {
    if (n <= 0) {
        clear(freeEntry);
        return;
    }
    if (freeEntry)
        for (int32_t i = n; i < count; ++i)
            if (items[i]) freeEntry(items[i]);
    void** grown = static_cast<void**>(reallocateTracked(items, sizeof(void*) * size_t(n)));
    if (!grown) return;
    for (int32_t i = count; i < n; ++i) grown[i] = nullptr;
    items = grown;
    count = n;
}

void PointerArray::clear(void (*freeEntry)(void*)) {
    if (freeEntry)
        for (int32_t i = 0; i < count; ++i)
            if (items[i]) freeEntry(items[i]);
    freeTracked(items);
    items = nullptr;
    count = 0;
}

void IntArray::resize(int32_t n) {
    if (n <= 0) {
        free();
        return;
    }
    int32_t* grown = static_cast<int32_t*>(reallocateTracked(items, sizeof(int32_t) * size_t(n)));
    if (!grown) return;
    for (int32_t i = count; i < n; ++i) grown[i] = 0;
    items = grown;
    count = n;
}

void IntArray::free() {
    freeTracked(items);
    items = nullptr;
    count = 0;
}

int64_t currentCalendarTime() { return int64_t(std::time(nullptr)); }

void holdForDebugger() { gameGlobals.debuggerHold = true; }
