#pragma once
// An engine-step section of the profiler, open for the life of the object
// when the profiler is active this frame (the interpreter's hooks reach it).
#include <cstdint>

#include "vm/loop/interpreter.h"

struct ProfiledSection {
    explicit ProfiledSection(int32_t id) {
        const InterpreterHooks& h = interpreterHooks;
        open = h.profilerOn && h.beginProfilerSection && h.endProfilerSection && h.profilerOn();
        if (open) h.beginProfilerSection(kEngineStepCategory, id);
    }
    ~ProfiledSection() {
        if (open) interpreterHooks.endProfilerSection();
    }
    ProfiledSection(const ProfiledSection&) = delete;
    ProfiledSection& operator=(const ProfiledSection&) = delete;

    static constexpr int32_t kEngineStepCategory = 6;
    bool open = false;
};
