#pragma once
// A memory ceiling lowered to what is in use plus a headroom, for the life of
// the scope (or until restore): each refused request's report is counted, and
// the ceiling and its report hook come back as they were. Every allocation of
// the process meets the ceiling, so the headroom leaves room for the small
// heap blocks the code under test makes while refusing the growth it tests.
#include <cstddef>

#include "base/allocation_count.h"
#include "base/tracking_allocator.h"

class LoweredCeiling {
public:
    explicit LoweredCeiling(size_t headroom = 1) : ceiling_(memoryCeiling()), hook_(memoryCeilingPassed) {
        reports = 0;
        memoryCeilingPassed = [](size_t, size_t) { ++reports; };
        setMemoryCeiling(memoryInUse() + headroom);
    }
    ~LoweredCeiling() { restore(); }
    LoweredCeiling(const LoweredCeiling&) = delete;
    LoweredCeiling& operator=(const LoweredCeiling&) = delete;

    void restore() {
        if (restored_) return;
        restored_ = true;
        setMemoryCeiling(ceiling_);
        memoryCeilingPassed = hook_;
    }

    static inline int reports = 0;

private:
    size_t ceiling_;
    void (*hook_)(size_t, size_t);
    bool restored_ = false;
};
