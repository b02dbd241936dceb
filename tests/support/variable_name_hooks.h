#pragma once
// Test helper: the variable-name hooks as a game with instance variables
// "var0", "var1", ... gives them (slot n is named "var<n>"), for the tests of
// variable maps' saved form and text; the previous hooks return at the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/variables.h"

struct NameHooks {
    static const char* nameOfId(int32_t, int32_t id) {
        static std::string text;
        if (id < 100000) return UnknownVariableName;
        text = "var" + std::to_string(id - 100000);
        return text.c_str();
    }
    static int32_t slotOfName(const char* name) {
        if (std::strncmp(name, "var", 3) != 0) return -1;
        return std::atoi(name + 3);
    }

    NameHooks() {
        variableNameHook = nameOfId;
        findInstanceVariableSlotHook = slotOfName;
    }
    ~NameHooks() {
        variableNameHook = previousName;
        findInstanceVariableSlotHook = previousSlot;
    }
    NameHooks(const NameHooks&) = delete;
    NameHooks& operator=(const NameHooks&) = delete;

    decltype(variableNameHook) previousName = variableNameHook;
    decltype(findInstanceVariableSlotHook) previousSlot = findInstanceVariableSlotHook;
};
