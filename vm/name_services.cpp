/*
 * Fills the service record with the virtual machine's own registry, function and variable lookups.
 * The initializer holds only function addresses, so the pointers are in place before any start-up
 * code runs.
 */
#include "vm/name_services.h"

#include "vm/builtin_registry.h"
#include "vm/variables.h"
#include "vm/script_object.h"

namespace {

const char* registeredBuiltinName(int32_t index) {
    if (index < 0 || index >= builtinRegistry.count) return nullptr;
    return builtinRegistry.entries[index].name;
}

bool resolveFunctionName(const char* name, int32_t* id) { return findFunctionIndex(name, id); }

bool isGlobalNameTableObject(ScriptObject* object) { return object && object == GlobalObject && !ObjectModelMode; }

}  // namespace

// The virtual machine's own modules answer these from the start.
CodeNameServicesRecord CodeNameServices{
    registeredBuiltinName, resolveFunctionName, builtinVariableName, findBuiltinVariable, isGlobalNameTableObject,
};
