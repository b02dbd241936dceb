/*
 * Keeps the built-in functions in one growing array, where an entry's position is its function id,
 * so the order of registration fixes the numbering. Tables are appended row by row, names are
 * resolved to ids across scripts, extensions and built-ins, and native code can call an entry by
 * index through a temporary argument row. Those calls share currentEntry, from which error
 * messages learn the name of the running built-in. Growth may move the array, so a pointer to an
 * entry holds only until the next registration or the freeing of the table.
 */
#include "vm/builtin_registry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/tracking_allocator.h"
#include "vm/runtime_error.h"

BuiltinRegistry builtinRegistry;
BuiltinEntry* BuiltinRegistry::currentEntry = nullptr;
FunctionNameSources functionNameSources;
const char* const ScriptByIndexBuiltinName = "script_execute";
bool runsNativeScriptBodies = false;

void reportUnavailable(Call&) {
    const std::string text = std::string(currentBuiltinName()) + " is not available in this version of the runtime";
    raiseRuntimeError(text.c_str(), false);
}

void unavailableBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* args) {
    // A short call raises the argument error first, as a built row's entry does.
    const BuiltinEntry* entry = BuiltinRegistry::currentEntry;
    // With no current entry, or a count of -1, there is nothing to check against. A row of 3
    // called with 2 arguments stops here with Real 0 and never reports itself unavailable.
    if (entry && entry->argumentCount >= 0 && !haveArguments(result, argumentCount, entry->argumentCount)) return;
    Call call{result, nullptr, nullptr, args};
    reportUnavailable(call);
}

int32_t registerBuiltin(const char* name, BuiltinFunction function, int32_t argumentCount, uint8_t flag,
                        const char* argumentNames, int32_t leastArgumentCount, int32_t mostArgumentCount,
                        bool refusesMore) {
    BuiltinRegistry& r = builtinRegistry;
    if (r.count >= r.capacity) {
        int32_t grown = r.capacity + BuiltinRegistry::GrowthStep;
        // Capacity goes 0, 500, 1000 and is raised only once the block has grown, so a failure
        // leaves the table and its count as they were.
        if (!growTracked(r.entries, size_t(grown))) {
            raiseBuiltinError("out of memory registering the built-in %s", name ? name : "");
            return r.count;
        }
        r.capacity = grown;
    }
    BuiltinEntry& e = r.entries[r.count++];
    // Names are at most 63 bytes; a longer one is cut rather than overrunning the entry.
    std::memset(e.name, 0, sizeof e.name);
    // The zero fill supplies the terminator, since at most 63 of the 64 bytes are copied.
    if (name) std::memcpy(e.name, name, strnlen(name, sizeof e.name - 1));
    e.function = function;
    e.argumentCount = argumentCount;
    e.flag = flag;
    e.reserved = -1;
    e.argumentNames = argumentNames;
    // This must be settled before the most count, which reads it. A count of 3 with least -1 gives
    // 3; a count of -1 with least 2 gives 2.
    e.leastArgumentCount = leastArgumentCount >= 0 ? leastArgumentCount : argumentCount;
    // A row of any number stays open whatever most was passed. Otherwise count 2 with least 4
    // gives most 4, and count 5 with least 3 gives 5.
    if (argumentCount < 0) mostArgumentCount = AnyNumberOfArguments;
    else if (mostArgumentCount == MostArgumentsAsCounted) mostArgumentCount = std::max(argumentCount, e.leastArgumentCount);
    e.mostArgumentCount = mostArgumentCount;
    e.refusesMore = refusesMore;
    return r.count;
}

int32_t rebindBuiltin(const char* name, BuiltinFunction function) {
    if (!name) return 0;
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        if (std::strcmp(builtinRegistry.entries[i].name, name) == 0) {
            // Only the function changes: the id and the argument counts stay, so ids resolved
            // earlier now reach the new function.
            builtinRegistry.entries[i].function = function;
            return i + 1;
        }
    }
    return 0;
}

void getBuiltinEntry(int32_t index, BuiltinEntry** entry, BuiltinFunction* function, int32_t* argumentCount,
                     uint8_t* flag) {
    if (index < 0 || index >= builtinRegistry.count) return;
    BuiltinEntry& e = builtinRegistry.entries[index];
    if (entry) *entry = &e;
    if (function) *function = e.function;
    if (argumentCount) *argumentCount = e.argumentCount;
    if (flag) *flag = e.flag;
}

// The ranges are tested from the highest base down. Id 500003 asks for extension function 3, while
// 499999 falls in the script range and answers -1.
int32_t functionArgumentCount(FunctionId id) {
    if (id >= FunctionIdExtensionBase) {
        if (!functionNameSources.extensionArgumentCount) return -100;
        return functionNameSources.extensionArgumentCount(id - FunctionIdExtensionBase);
    }
    if (id >= FunctionIdScriptBase) return -1;
    if (id >= 0 && id < builtinRegistry.count) return builtinRegistry.entries[id].argumentCount;
    return -100;
}

bool findFunctionIndex(const char* name, FunctionId* id) {
    *id = FunctionIdUnresolved;
    if (!name || !*name) return false;
    // Scripts are asked first, so a script hides a built-in of the same name; script 7 becomes id
    // 100007.
    if (functionNameSources.findScript) {
        int32_t script = functionNameSources.findScript(name);
        if (script >= 0) {
            *id = FunctionIdScriptBase + script;
            return true;
        }
    }
    if (functionNameSources.findExtensionFunction) {
        int32_t extension = functionNameSources.findExtensionFunction(name);
        if (extension >= 0) {
            *id = FunctionIdExtensionBase + extension;
            return true;
        }
    }
    // The interpreter runs this built-in's scripts itself (no native frame).
    if (!runsNativeScriptBodies && std::strcmp(name, ScriptByIndexBuiltinName) == 0) {
        *id = FunctionIdScriptByIndex;
        return true;
    }
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        if (std::strcmp(builtinRegistry.entries[i].name, name) == 0) {
            *id = i;
            return true;
        }
    }
    return false;
}

void freeBuiltinRegistry() {
    freeTracked(builtinRegistry.entries);
    builtinRegistry.entries = nullptr;
    builtinRegistry.count = 0;
    builtinRegistry.capacity = 0;
    // It points into the block just freed, so it must not outlive it.
    BuiltinRegistry::currentEntry = nullptr;
}

Value* callBuiltinByIndex(ScriptObject* self, ScriptObject* other, Value* result, int32_t argumentCount, int32_t index,
                          Value** arguments) {
    // Cleared before the index check, so a bad index also returns an empty result, and before the
    // arguments are copied, so result must not be one of their cells.
    result->clear();
    if (index < 0 || index >= builtinRegistry.count) {
        raiseBuiltinError("no built-in function has the index %d", index);
        return result;
    }
    if (argumentCount < 0) argumentCount = 0;
    // Bitwise copies: the temporary row takes no references, the values stay the caller's.
    constexpr int32_t InlineCount = 16;
    Value inlineRow[InlineCount];
    Value* row = inlineRow;
    // Sixteen arguments still fit on the stack; a seventeenth moves the whole row to an allocated
    // block.
    if (argumentCount > InlineCount) {
        row = static_cast<Value*>(allocateTracked(size_t(argumentCount) * sizeof(Value)));
        if (!row) {
            raiseBuiltinError("out of memory calling the built-in %s", builtinRegistry.entries[index].name);
            return result;
        }
    }
    for (int32_t i = 0; i < argumentCount; ++i) std::memcpy(&row[i], arguments[i], sizeof(Value));

    // Saved and put back after the call, so a built-in that calls another through here is named
    // correctly again in its later errors.
    BuiltinEntry* previous = BuiltinRegistry::currentEntry;
    BuiltinEntry* entry = &builtinRegistry.entries[index];
    BuiltinRegistry::currentEntry = entry;
    entry->function(result, self, other, argumentCount, row);
    BuiltinRegistry::currentEntry = previous;

    if (row != inlineRow) freeTracked(row);
    return result;
}

uint32_t textHash(const char* text) {
    // FNV-1a, 32 bits.
    if (!text) return 0;
    uint32_t hash = 2166136261u;
    // Bytes are read as unsigned, so text above ASCII hashes alike whether char is signed or not.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        hash ^= *p;
        hash *= 16777619u;
    }
    return hash;
}

namespace {

// Truncation toward zero; NaN and values outside the 32-bit range give 0x80000000.
int32_t truncateReal(double d) {
    // The test is negated so that NaN, which fails both comparisons, is caught too. The bounds are
    // exclusive: -2147483648.5 passes and truncates to -2147483648. Converting a value outside
    // them would be undefined.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}

}  // namespace

int32_t valueKeyHash(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
            // Different values can share a key: 3.2 and 3.9 both give 3.
            return truncateReal(value.real);
        case ValueKind::String:
            return value.str && value.str->text ? int32_t(textHash(value.str->text)) : 0;
        case ValueKind::Array:
            // Arrays are keyed by the address of their rows, not by content, so equal arrays in
            // separate blocks normally differ.
            return value.arr ? int32_t(uint32_t(reinterpret_cast<uintptr_t>(value.arr->rows))) : 0;
        case ValueKind::Undefined:
            return 0;
        case ValueKind::Unset:
            raiseBuiltinError("an unset value cannot be used as a key");
            return int32_t(uint32_t(uint64_t(value.i64)));
        default:
            // Keeps the low 32 bits: 4294967297 gives 1.
            return int32_t(uint32_t(uint64_t(value.i64)));
    }
}

void registerBuiltinTable(const BuiltinTableRow* rows, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        registerBuiltin(rows[k].name, rows[k].function, rows[k].argumentCount, rows[k].flag, rows[k].argumentNames,
                        rows[k].leastArgumentCount, rows[k].mostArgumentCount, rows[k].refusesMore);
    }
}
