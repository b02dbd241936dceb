#pragma once
// The built-in named constants: one table, in registration order. The runtime
// registers it into the constant table; the assembler and the data-file
// builder resolve constant names through it, so both agree on every value.
//
// Names: true and false (the boolean texts), PI, INSTANCE_ (instance
// keywords), EVENT_ and STEP_ (event kinds and step subtypes), ASYNC_
// (asynchronous event subtypes), VK_ (key codes), MB_ (mouse buttons),
// BUFFER_ (buffer types and kinds), SEEK_ (seek origins) and EXTERNAL_
// (argument types of external-library functions).
#include <cstdint>

struct BuiltinConstantDefinition {
    const char* name;
    double value;
    bool externalCalls;  // left out while external-library calls are disabled
};

extern const BuiltinConstantDefinition BuiltinConstantDefinitions[];
extern const int32_t BuiltinConstantDefinitionCount;

// The last definition of exactly that name, or null.
const BuiltinConstantDefinition* findBuiltinConstantDefinition(const char* name);
