#pragma once
// An engine-step section of the profiler, open for the life of the object
// when the profiler is active this frame (the interpreter's hooks reach it).
#include <cstdint>

#include "vm/loop/interpreter.h"
#include "vm/profile_sections.h"

struct ProfiledSection {
    explicit ProfiledSection(int32_t id) {
        const InterpreterHooks& h = interpreterHooks;
        open = h.profilerOn && h.beginProfilerSection && h.endProfilerSection && h.profilerOn();
        if (open) h.beginProfilerSection(kProfileEngineStep, id);
    }
    ~ProfiledSection() {
        if (open) interpreterHooks.endProfilerSection();
    }
    ProfiledSection(const ProfiledSection&) = delete;
    ProfiledSection& operator=(const ProfiledSection&) = delete;

    bool open = false;
};
