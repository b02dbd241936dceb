/*
 * Answers whether a call to a built-in would build, using the tables the runtime itself registers.
 * registerRuntimeTablesForMode must run first: it leaves the game's mode in the shared registry
 * and keeps the names found only in the other mode. checkBuiltinCall then returns an error or an
 * empty text, and builtinCallWarning covers calls that build with surplus arguments.
 */
#include "tools/builtin_call_check.h"

#include <set>
#include <utility>

#include "base/debug_output.h"
#include "host/builtin_list.h"
#include "host/startup.h"
#include "vm/builtin_registry.h"

namespace {

// Names registered only in the room mode the game does not use.
std::set<std::string> otherModeOnlyNames;
bool registeredLayerMode = true;

// Copies the names as strings, so the set stays usable when the registry is filled again.
std::set<std::string> registeredNames() {
    std::set<std::string> names;
    for (int32_t k = 0; k < builtinRegistry.count; ++k) names.insert(builtinRegistry.entries[k].name);
    return names;
}

// The registry's entry of a function id, null for an id past it (the run-a-script built-in).
const BuiltinEntry* builtinEntry(FunctionId id) {
    return id >= 0 && id < builtinRegistry.count ? &builtinRegistry.entries[id] : nullptr;
}

// What a call giving the wrong number of arguments is told.
std::string countText(const std::string& name, const BuiltinEntry& entry, int32_t argumentCount) {
    return name + " takes " + argumentCountText(entry) + ", the call gives " + std::to_string(argumentCount);
}

}  // namespace

void registerRuntimeTablesForMode(bool layerMode) {
    consoleEchoOff = true;
    outputLogPath = nullptr;
    // The other mode goes first because the registry must end up holding the game's own mode. If
    // the other mode has A and B and this one B and C, only A remains in the set.
    registerBuiltinGroupsForMode(!layerMode);
    std::set<std::string> other = registeredNames();
    registerBuiltinGroupsForMode(layerMode);
    for (const std::string& name : registeredNames()) other.erase(name);
    otherModeOnlyNames = std::move(other);
    registeredLayerMode = layerMode;
    initBuiltinVariableTable();
}

std::string checkBuiltinCall(const std::string& name, int32_t argumentCount) {
    FunctionId id = FunctionIdUnresolved;
    // A name that resolves nowhere gets one of two messages, depending on whether the other mode
    // would have known it.
    if (!findFunctionIndex(name.c_str(), &id)) {
        if (otherModeOnlyNames.count(name))
            return "unknown function " + name + ": a built-in of " +
                   (registeredLayerMode ? "plain mode only (general mode below 2)" : "layer mode only (general mode 2 or more)") +
                   ", not of this game's mode (docs/builtins.md)";
        return "unknown function " + name + ": not a built-in (docs/builtins.md), a script or an extension function";
    }
    const BuiltinEntry* entry = builtinEntry(id);
    if (!entry) return "";  // the run-a-script built-in takes any count
    const int32_t least = entry->leastArgumentCount, most = entry->mostArgumentCount;
    // A negative most means no upper limit. With least 1 and most 2, a call with 0 arguments
    // fails, and one with 3 fails only if the entry refuses more; otherwise builtinCallWarning
    // speaks up.
    if (argumentCount >= least && (most < 0 || argumentCount <= most || !entry->refusesMore)) return "";
    return countText(name, *entry, argumentCount);
}

std::string builtinCallWarning(const std::string& name, int32_t argumentCount) {
    FunctionId id = FunctionIdUnresolved;
    const BuiltinEntry* entry = findFunctionIndex(name.c_str(), &id) ? builtinEntry(id) : nullptr;
    // Unknown names and refused surplus arguments stay silent here, since checkBuiltinCall already
    // reports them as errors.
    if (!entry || entry->mostArgumentCount < 0 || argumentCount <= entry->mostArgumentCount || entry->refusesMore)
        return "";
    return countText(name, *entry, argumentCount) +
           ": it builds, and the runtime answers it without reading the extra arguments (a few built-ins "
           "answer their own way for them: docs/facts.md)";
}
