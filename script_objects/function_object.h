#pragma once
// Function objects: calling script and native functions, the arguments object,
// [[Construct]] of script functions, the has-instance test and the making of
// script functions (closures) by compiled code.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/value.h"

struct ScriptObject;

// Calls a function object with this (an object value; any other kind runs with
// the global object). Out arrives released and receives the result. Thrown
// when an exception is unwinding after the call.
CompletionStatus callFunctionObject(const Value& thisObject, Value& out, ScriptObject* function,
                                    int32_t argumentCount, Value* arguments);
// The same for a value; Failed (nothing called) when it is not an object.
CompletionStatus callFunctionValue(const Value& thisObject, Value& out, const Value& function, int32_t argumentCount,
                                   Value* arguments);

// Out becomes the arguments object of a call: length, elements (the larger of
// the function's length and the argument count), and callee unless omitted.
void makeArgumentsObject(Value& out, ScriptObject* function, int32_t argumentCount, Value* arguments,
                         bool omitCallee);

// [[Construct]] of script functions, in the built-in call form with self the
// function: a new object whose prototype is the function's slot-0 object, run
// through the function as this. The new object is the result whatever the
// function returns.
void constructWithScript(Value* result, ScriptObject* function, ScriptObject* other, int32_t argumentCount,
                         Value* arguments);

// 0 not an instance, 1 an instance, 2 the function's prototype slot is not an object.
int32_t hasInstance(ScriptObject* function, const Value& value);

// The compiler helper that makes a script function from argument 0 (the
// script's function id, 100000 above its index); it captures the locals of
// the innermost running context. No result when the script does not exist.
void makeScriptFunction(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                        Value* arguments);

// The object in numbered slot 0 of a function (its prototype object), or null.
ScriptObject* functionPrototypeSlot(const ScriptObject* function);
// Gives a function object (or an error object) its prototype-slot object:
// Object.prototype as [[Prototype]] and a constructor member pointing back.
void attachPrototypeSlot(ScriptObject* function);

// Builds Function.prototype (call, apply, toString) and the Function constructor
// (a step of the standard objects).
void buildFunctionConstructor();

// Fills the interpreter's function-object hooks and the call entry of the object model.
void installFunctionObjectHooks();
