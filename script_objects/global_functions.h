#pragma once
// The global parseInt and parseFloat, typeof, the Boolean wrapper, the methods
// of Function.prototype and Object.prototype, and two trivial entries, all in
// the built-in call form.
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

#define PLAYFORM_NATIVE(name) \
    void name(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments)

// parseInt wraps its digits to a signed 32-bit integer; parseFloat gives NaN on
// overflow and does not read Infinity.
PLAYFORM_NATIVE(parseIntFunction);
PLAYFORM_NATIVE(parseFloatFunction);
// The typeof text of argument 0.
PLAYFORM_NATIVE(typeOfValue);
PLAYFORM_NATIVE(constructBooleanObject);
PLAYFORM_NATIVE(callBoolean);
PLAYFORM_NATIVE(functionPrototypeToString);
PLAYFORM_NATIVE(functionPrototypeCall);
PLAYFORM_NATIVE(functionPrototypeApply);
PLAYFORM_NATIVE(objectHasOwnProperty);
PLAYFORM_NATIVE(objectPropertyIsEnumerable);
// Sets the result to undefined.
PLAYFORM_NATIVE(returnUndefined);
// Leaves the result as the caller prepared it.
PLAYFORM_NATIVE(doNothing);

#undef PLAYFORM_NATIVE

// The text Function.prototype.toString gives for every function.
extern const char* const FunctionSourceText;
// The largest argument array apply passes on.
constexpr int64_t MaximumApplyArguments = 1 << 20;
