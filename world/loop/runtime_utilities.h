#pragma once
// Small runtime helpers of the game loop: pointer lists, {count, items}
// arrays of pointers and integers, the calendar clock and the debugger hold.
#include <cstdint>

// A list of pointers with room for capacity items; a new list holds 32.
struct PointerList {
    void** items = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;

    static constexpr int32_t InitialCapacity = 32;
    void init();
    void clear() { count = 0; }
    // Empties the list and hands over its items block (the list keeps no block).
    void** clearTakingItems();
    // Frees the items; every field becomes 0.
    void free();
};

// A {count, items} array of pointers, sized exactly; entries it owns are
// freed through the function given (null: not owned).
struct PointerArray {
    int32_t count = 0;
    void** items = nullptr;

    int32_t size() const { return count; }
    void* at(int32_t i) const { return items[i]; }
    // New entries are null; resizing to 0 frees the entries, then the items.
    // False, the array as it was, when the memory ceiling refuses the growth.
    bool resize(int32_t n, void (*freeEntry)(void*) = nullptr);
    // Frees the entries held (null ones are skipped) and the items; count 0.
    void clear(void (*freeEntry)(void*) = nullptr);
};

// A {count, items} array of integers.
struct IntArray {
    int32_t count = 0;
    int32_t* items = nullptr;

    // 0 at or beyond the count (and below 0).
    int32_t read(int32_t i) const { return i >= 0 && i < count ? items[i] : 0; }
    // Stores inside the count; outside it nothing happens.
    void write(int32_t i, int32_t value) {
        if (i >= 0 && i < count) items[i] = value;
    }
    void clearAt(int32_t i) { write(i, 0); }
    // New items are 0; false, the array as it was, when the memory ceiling refuses the growth.
    bool resize(int32_t n);
    // Frees the items; count 0.
    void free();
};

// The C runtime's 64-bit calendar time (seconds since the epoch).
int64_t currentCalendarTime();
// Sets the debugger hold of the game globals: the frame loop then steps only on request.
void holdForDebugger();
