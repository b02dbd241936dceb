#pragma once
// The entry points of the object machinery (property lookup, calls, exceptions,
// wrapper objects) that the conversions reach through. The modules that own
// that machinery install them at start-up; a null entry means it is absent,
// and the conversions then behave as for an object with nothing to offer.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/value.h"

struct ScriptObject;

// The built-in call form: result, self, other, argument count, arguments.
using NativeCallEntry = void (*)(Value* result, ScriptObject* self, ScriptObject* other,
                                 int32_t argumentCount, Value* arguments);

struct ObjectModelHooks {
    // [[Get]] by name along the prototype chain, accessors run. Out arrives
    // released (or never initialised) and becomes the value, Undefined when absent.
    CompletionStatus (*getProperty)(ScriptObject* object, const char* name, Value& out) = nullptr;
    // [[Get]] as the member instructions read it: Unset when absent.
    CompletionStatus (*getMember)(ScriptObject* object, const char* name, Value& out) = nullptr;
    // [[Extensible]] along the prototype chain (absent: every object is extensible).
    bool (*isExtensible)(const ScriptObject* object) = nullptr;
    // True when the object or its prototype chain has the named property (the
    // in operator). When null, a property reading as Undefined counts as absent.
    bool (*hasPropertyInChain)(ScriptObject* object, const char* name) = nullptr;
    // True when the object has the script-code or the native-call internal member.
    bool (*isCallableObject)(ScriptObject* object) = nullptr;
    // Calls a function object with a this-object; Thrown when the callee threw.
    // Out arrives released and receives the call's result.
    CompletionStatus (*callFunctionObject)(const Value& thisObject, Value& out, ScriptObject* function,
                                           int32_t argumentCount, Value* arguments) = nullptr;
    // The class internal member of an object, or null when it has none.
    const char* (*objectClassText)(ScriptObject* object) = nullptr;
    // Builds a TypeError carrying the message and throws it. When null,
    // throwTypeError below records a minimal exception in ExceptionState.
    void (*throwTypeError)(const char* message) = nullptr;
    // True for an error object (class Error): the uncaught-exception report
    // then gives its text without calling its toString.
    bool (*isErrorObject)(const ScriptObject* object) = nullptr;
    // Error.prototype.toString in the built-in call form: name, ": ", message.
    NativeCallEntry errorToString = nullptr;
    // Constructors of the wrapper objects, in the built-in call form.
    NativeCallEntry constructNumberObject = nullptr;
    NativeCallEntry constructStringObject = nullptr;
    NativeCallEntry constructBooleanObject = nullptr;
};
extern ObjectModelHooks objectModelHooks;

// The exception being thrown. Until the exception machinery owns this record,
// a thrown TypeError is kept here as the text "TypeError: <message>".
struct VMContext;
struct CallFrame;
struct ExceptionStateRecord {
    Value currentException;   // owned; released when replaced
    bool exceptionPending;    // set by a throw, cleared by clearException
    // Set while control moves to a handler: the interpreter resumes handlerContext
    // with the exception on its stack below unwindFrame (the run's first frame
    // when null), at the pc the unwinding set, once it has returned from the
    // frames above that one; every other context it reaches stops running.
    bool exceptionUnwinding;
    VMContext* handlerContext;
    CallFrame* unwindFrame;
};
extern ExceptionStateRecord ExceptionState;

// The status of a native call that has returned: Thrown while an exception it
// raised is on its way to a handler.
inline CompletionStatus unwindingStatus() {
    return ExceptionState.exceptionUnwinding ? CompletionStatus::Thrown : CompletionStatus::Normal;
}

// Throws a TypeError through the installed hook, or records the minimal one.
void throwTypeError(const char* message);
// Forgets the pending exception.
void clearException();

// The class text that Date objects carry; defaultValue prefers texts for them.
extern const char* const DateClassText;
