#pragma once
// Installs the object machinery's hooks for one test and puts back the hook
// tables as they were when it ends.
#include "script_objects/object_hooks.h"
#include "script_objects/object_properties.h"
#include "script_objects/standard_objects.h"
#include "vm/stack_handlers.h"
#include "vm/variables.h"

struct ObjectModelScope {
    ObjectModelHooks savedObjectHooks = objectModelHooks;
    StackHandlerHooks savedStackHooks = stackHandlerHooks;
    bool (*savedGetter)(ScriptObject*, ScriptObject*, Value&) = accessorGetterHook;
    bool (*savedSetter)(ScriptObject*, ScriptObject*, Value&) = accessorSetterHook;

    ObjectModelScope() { installObjectModel(); }
    ~ObjectModelScope() {
        objectModelHooks = savedObjectHooks;
        stackHandlerHooks = savedStackHooks;
        accessorGetterHook = savedGetter;
        accessorSetterHook = savedSetter;
        StandardPrototypes = StandardPrototypesRecord{};
    }
    ObjectModelScope(const ObjectModelScope&) = delete;
    ObjectModelScope& operator=(const ObjectModelScope&) = delete;
};
