#pragma once
// Services of other virtual-machine modules that the code listing, the name
// tables and the assembler call by name. The module that owns each service
// sets its pointer when it starts; a null pointer means the service is absent
// (no name found, index -1).
#include <cstdint>

struct ScriptObject;

struct CodeNameServicesRecord {
    // Built-in registry: name of built-in index n, and the index of a name.
    const char* (*builtinFunctionName)(int32_t index) = nullptr;
    // Full function-name resolution (scripts, extensions, built-ins) to a FunctionId.
    bool (*findFunctionIndex)(const char* name, int32_t* id) = nullptr;
    // Built-in variable table.
    const char* (*builtinVariableName)(int32_t index) = nullptr;
    int32_t (*findBuiltinVariable)(const char* name) = nullptr;
    // True when the object is the global object and the object model is off.
    bool (*usesGlobalNameTable)(ScriptObject* object) = nullptr;
};
extern CodeNameServicesRecord CodeNameServices;
