#pragma once
// The seven standard error types: their objects, constructors and the throw
// routines that the rest of the object model uses.
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

enum class ErrorType : int32_t { Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError, Count };
// "Error", "EvalError", ... in the order above.
const char* errorTypeName(ErrorType type);

// Out becomes a new error object: message from toString of argument 0 (empty
// without one), name the type's name, [[Prototype]] the given prototype.
void constructError(const char* name, ScriptObject* prototype, Value* result, ScriptObject* self,
                    ScriptObject* other, int32_t argumentCount, Value* arguments);
// The constructor of each type in the built-in call form (index by ErrorType).
extern void (*const ErrorConstructors[7])(Value*, ScriptObject*, ScriptObject*, int32_t, Value*);

// Builds an error object of the type with the message and throws it.
void throwErrorOfType(ErrorType type, const char* message);
void throwSyntaxError(const char* message);
void throwRangeError(const char* message);
void throwReferenceError(const char* message);
// (throwTypeError is declared in vm/object_hooks.h.)

// Shared entry of standard functions without behaviour: throws a ReferenceError.
void unimplementedStandardFunction(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                                   Value* arguments);

// Error.prototype.toString: name, then ": " and the message when both are there.
void errorPrototypeToString(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                            Value* arguments);
// Builds the seven prototypes and constructors (a step of the standard objects).
void buildErrorTypes();

// Fills the throw hooks of the conversions and the interpreter with the error objects here.
void installErrorTypeHooks();
// Fills the object-model hooks through which the uncaught-exception report
// reads an error object's text (both installErrorTypeHooks and installObjectModel run it).
void installErrorTextHooks();
