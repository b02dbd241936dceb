#pragma once
// How the virtual machine calls extension functions (FunctionId 500000 + index).
// The extension layer installs its call entry; tests install a fake table.
#include <cstdint>

#include "vm/value.h"

struct ExtensionCallHooks {
    // Calls extension function index with the arguments; writes its result.
    // False when the index names no function.
    bool (*callFunction)(int32_t index, int32_t argumentCount, Value* arguments, Value& result) = nullptr;
};
extern ExtensionCallHooks extensionCallHooks;

// Set by -noextensions: extension calls answer 0 without calling anything.
extern bool extensionCallsSwitchedOff;

// False (result untouched) without an installed layer or for an unknown index.
bool callExtensionFunction(int32_t index, int32_t argumentCount, Value* arguments, Value* result);
