#pragma once
// Installs the object machinery's hooks for one test and puts back the hook
// tables as they were when it ends.
#include <vector>

#include "script_objects/object_properties.h"
#include "script_objects/standard_objects.h"
#include "vm/garbage_collector.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/stack_handlers.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"
#include "world/rooms/room.h"

struct ObjectModelScope {
    ObjectModelHooks savedObjectHooks = objectModelHooks;
    StackHandlerHooks savedStackHooks = stackHandlerHooks;
    InterpreterObjectHooks savedInterpreterHooks = interpreterObjectHooks;
    void (*savedRoots)(uint8_t*, size_t) = markObjectModelRootsHook;
    bool (*savedGetter)(ScriptObject*, ScriptObject*, Value&) = accessorGetterHook;
    bool (*savedSetter)(ScriptObject*, ScriptObject*, Value&) = accessorSetterHook;

    // The world's roots stay installed after the test: filling them twice is harmless.
    ObjectModelScope() {
        installObjectModel();
        installCollectorRoots();
    }
    ~ObjectModelScope() {
        objectModelHooks = savedObjectHooks;
        stackHandlerHooks = savedStackHooks;
        interpreterObjectHooks = savedInterpreterHooks;
        markObjectModelRootsHook = savedRoots;
        accessorGetterHook = savedGetter;
        accessorSetterHook = savedSetter;
        StandardPrototypes = StandardPrototypesRecord{};
    }
    ObjectModelScope(const ObjectModelScope&) = delete;
    ObjectModelScope& operator=(const ObjectModelScope&) = delete;
};

// The object model switched on for one test; every object the test made is
// released when it ends, and the pending exception is forgotten.
struct ObjectModelWorld {
    std::vector<bool> before;
    ObjectModelScope model;
    ObjectModelWorld() {
        ObjectModelMode = 1;
        before.assign(ScriptObjectTable.capacity(), false);
        for (size_t i = 0; i < ScriptObjectTable.capacity(); ++i) before[i] = ScriptObjectTable.objects[i] != nullptr;
        clearException();
    }
    ~ObjectModelWorld() {
        for (size_t i = 0; i < ScriptObjectTable.capacity(); ++i) {
            ScriptObject* o = ScriptObjectTable.objects[i];
            if (o && !(i < before.size() && before[i])) ScriptObject::release(o);
        }
        drainObjectPool();
        clearException();
        ExceptionState.exceptionUnwinding = false;
        ExceptionState.handlerContext = nullptr;
        ObjectModelMode = 0;
    }
};
