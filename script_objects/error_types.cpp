/*
 * Creates the script's error objects, throws them and turns them into text. The throw routines
 * here go through throwErrorOfType, which calls the type's entry in ErrorConstructors; that entry
 * passes the type's name and prototype to constructError, and the finished object goes to
 * throwScriptValue. ErrorType, ErrorTypeNames, ErrorConstructors and StandardPrototypes.errors
 * share one index, so a type must have the same position in each. buildErrorTypes fills the
 * prototypes that new errors receive.
 */
#include "script_objects/error_types.h"

#include <string>

#include "script_objects/accessor_record.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

const char* const ErrorTypeNames[7] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                                       "SyntaxError", "TypeError", "URIError"};

// The built-in call form has no parameter for the error type, so each type gets its own function
// with the index built in. The prototype is looked up at the time of the call, which lets the
// constructor table exist before buildErrorTypes has run.
template <int Type>
void constructErrorOfType(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                          Value* arguments) {
    constructError(ErrorTypeNames[Type], StandardPrototypes.errors[Type], result, self, other, argumentCount,
                   arguments);
}

}  // namespace

const char* errorTypeName(ErrorType type) {
    // Values outside the table, Count among them, read as "Error".
    const int32_t i = int32_t(type);
    return i >= 0 && i < 7 ? ErrorTypeNames[i] : "Error";
}

void (*const ErrorConstructors[7])(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) = {
    constructErrorOfType<0>, constructErrorOfType<1>, constructErrorOfType<2>, constructErrorOfType<3>,
    constructErrorOfType<4>, constructErrorOfType<5>, constructErrorOfType<6>,
};

void constructError(const char* name, ScriptObject* prototype, Value* result, ScriptObject*, ScriptObject*,
                    int32_t argumentCount, Value* arguments) {
    if (!result) return;
    Value message = Value::make(ValueKind::Undefined);
    if (argumentCount > 0 && arguments) {
        // The conversion comes before the result is touched, so when it fails the result keeps its
        // old value and no error object is made.
        if (toString(message, arguments[0]) != CompletionStatus::Normal) {
            message.release();
            return;
        }
    } else {
        message.initString("");
    }
    result->release();
    ScriptObject* error = makePlainObject();
    *result = Value::makeObject(error);
    setInternalObject(error, InternalMember::Prototype, prototype);
    setInternalString(error, InternalMember::Class, ErrorClassText);
    setInternalReal(error, InternalMember::Extensible, 1.0);
    // The flags travel with the value into the property: 0 makes message neither enumerable,
    // configurable nor writable.
    message.flags = 0;
    defineOwnProperty(error, "message", message, false);
    message.release();
    Value typeName = Value::make(ValueKind::Undefined);
    typeName.initString(name ? name : "Error");
    defineOwnProperty(error, "name", typeName, false);
    typeName.release();
    attachPrototypeSlot(error);
}

void throwErrorOfType(ErrorType type, const char* message) {
    Value text = Value::make(ValueKind::Undefined);
    text.initString(message ? message : "");
    Value error = Value::make(ValueKind::Undefined);
    const int32_t i = int32_t(type);
    // The index is not checked here, unlike in errorTypeName, so ErrorType::Count must not be
    // passed.
    ErrorConstructors[i](&error, nullptr, nullptr, 1, &text);
    // This returns like any other call: a script exception is recorded state, not a C++ exception.
    // The releases below therefore run, and code that calls a throw routine has to return by
    // itself.
    throwScriptValue(error);
    error.release();
    text.release();
}

void throwSyntaxError(const char* message) { throwErrorOfType(ErrorType::SyntaxError, message); }
void throwRangeError(const char* message) { throwErrorOfType(ErrorType::RangeError, message); }
void throwReferenceError(const char* message) { throwErrorOfType(ErrorType::ReferenceError, message); }

void unimplementedStandardFunction(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    throwReferenceError("this standard function is not available");
}

void installErrorTypeHooks() {
    // The hook receives only a message, so the lambda supplies the type.
    objectModelHooks.throwTypeError = [](const char* message) { throwErrorOfType(ErrorType::TypeError, message); };
    interpreterObjectHooks.throwReferenceError = throwReferenceError;
    interpreterObjectHooks.throwRangeError = throwRangeError;
    installErrorTextHooks();
}

void installErrorTextHooks() {
    objectModelHooks.isErrorObject = [](const ScriptObject* object) { return hasClass(object, ErrorClassText); };
    objectModelHooks.errorToString = errorPrototypeToString;
}

namespace {

Value textValue(const char* text) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(text);
    return v;
}

// The text of a member read through [[Get]]; false when reading or converting threw.
bool memberText(ScriptObject* object, const char* name, std::string& out) {
    Value member = Value::make(ValueKind::Undefined);
    if (getProperty(object, member, name) == CompletionStatus::Thrown) return false;
    // A member that was not found is converted as undefined.
    if (member.is(ValueKind::Unset)) member.setRaw(ValueKind::Undefined);
    Value text = Value::make(ValueKind::Undefined);
    CompletionStatus status = toString(text, member);
    member.release();
    if (status != CompletionStatus::Normal) {
        text.release();
        // Thrown means an exception is already pending, while Failed means nothing has been thrown
        // yet. The TypeError closes that gap, so the caller can simply return on false.
        if (status == CompletionStatus::Failed) throwTypeError("an error's name or message cannot be converted to text");
        return false;
    }
    // A std::string cannot be assigned from a null pointer, so a missing text becomes the empty
    // one.
    out = text.stringText() ? text.stringText() : "";
    text.release();
    return true;
}

}  // namespace

void errorPrototypeToString(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    if (!self || !hasClass(self, ErrorClassText)) {
        throwTypeError("Error.prototype.toString needs an error object as this");
        return;
    }
    std::string name, message;
    // The name is read first, and if that throws, the message is not read at all.
    if (!memberText(self, "name", name) || !memberText(self, "message", message)) return;
    // "TypeError" and "bad" give "TypeError: bad"; if one of them is empty the other stands alone
    // without the colon, and two empty texts give an empty result.
    std::string text = name.empty() ? message : message.empty() ? name : name + ": " + message;
    if (!result) return;
    result->release();
    result->initString(text.c_str());
}

void buildErrorTypes() {
    for (int32_t i = 0; i < int32_t(ErrorType::Count); ++i) {
        ScriptObject* prototype = makePlainObject();
        StandardPrototypes.errors[i] = prototype;
        setInternalString(prototype, InternalMember::Class, ErrorClassText);
        // Error has index 0 and is built first, because the other six prototypes inherit from
        // errors[0]. Its own parent is the object prototype, which must exist by then.
        setInternalObject(prototype, InternalMember::Prototype, i == 0 ? StandardPrototypes.object : StandardPrototypes.errors[0]);
        setInternalReal(prototype, InternalMember::Extensible, 1.0);
        defineMemberWithFlags(prototype, "name", textValue(ErrorTypeNames[i]), 0);
        defineMemberWithFlags(prototype, "message", textValue(""), 0);
        defineMemberWithFlags(prototype, "toString", Value::makeObject(newNativeFunction(errorPrototypeToString, 0, false)), 0);
        ScriptObject* constructor = newNativeFunction(ErrorConstructors[i], 0, false);
        // The same entry serves calls and new, so Error("x") and new Error("x") both produce a new
        // error object.
        setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(ErrorConstructors[i]));
        defineMemberWithFlags(prototype, "constructor", Value::makeObject(constructor), 0);
        // Slot 0 holds the prototype that instanceof compares with, so what newNativeFunction left
        // there is replaced by the shared one.
        Value& slot = constructor->variableSlot(0);
        slot.release();
        slot = Value::makeObject(prototype);
        slot.flags = ValueFlags::Configurable | ValueFlags::Writable;
        if (GlobalObject) defineMemberWithFlags(GlobalObject, ErrorTypeNames[i], Value::makeObject(constructor), 0);
    }
}
