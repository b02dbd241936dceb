#pragma once
// The saved form of script variables: the section of globals (the global count,
// every global's value, then the global-id flags) and the variable maps of
// saved instances (VariableMap::writeToBuffer and readFromBuffer, declared in
// vm/variable_map.h, are defined here).
#include <cstdint>
#include <vector>

#include "vm/value.h"

class Buffer;

// A globals section read whole but not yet applied.
struct SavedGlobals {
    std::vector<Value> values;
    std::vector<uint8_t> flags;
    SavedGlobals() = default;
    SavedGlobals(const SavedGlobals&) = delete;
    SavedGlobals& operator=(const SavedGlobals&) = delete;
    ~SavedGlobals();
};

void writeGlobalsToBuffer(Buffer& buffer);
// Replaces every global and the id flags; a different global count or a short
// stream raises a fatal built-in error and changes nothing.
bool readGlobalsFromBuffer(Buffer& buffer);
// Reads a globals section into out without changing any global; on failure
// a short reason (and nothing held).
bool readSavedGlobals(Buffer& buffer, SavedGlobals& out, const char** reason);
// Replaces every global and the id flags with what was read; out is emptied.
void applySavedGlobals(SavedGlobals& saved);
