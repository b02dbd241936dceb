#pragma once
// Script exceptions as completion values: throwing a value, moving control to
// the nearest try record of any running context, and the fatal error for an
// exception that nothing catches. The throw routines of the error types, which
// build error objects, are in script_objects/error_types.h.
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

// Built-in call form: argument 0 becomes the current exception, then unwinds.
void throwValue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
// Throws a value (copied) from native code.
void throwScriptValue(const Value& value);
// Moves control to the nearest handler, or raises the fatal error that carries
// the exception's text when no running context has one. The frames above the
// handler's stay until the loop lands there, which releases what they hold.
void unwindToHandler();

// The text the uncaught-exception error shows when the value's own toString throws again.
extern const char* const UnprintableExceptionText;
