/*
 * Implements native entries that scripts reach for number parsing, type names, Boolean values,
 * indirect calls and own-property tests. Most check their inputs, work in local Values that are
 * released by hand, and hand the outcome over through storeNativeResult or setText. When a
 * conversion or a called function throws, the entry returns without storing a result and leaves
 * the exception to unwind. The number parsers and the property tests share argumentText, while
 * call and apply share thisForCall. GlobalObject and StandardPrototypes are read here but not set,
 * so they must be filled in before scripts run.
 */
#include "script_objects/global_functions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

// A namespace-scope const is private to its source file by default; the extern declaration in the
// included header is what lets other files link to this one.
const char* const FunctionSourceText = "function () { [native code] }";

namespace {

// Releases the old value before writing the new text, since initString starts a fresh value; a
// null result is ignored.
void setText(Value* result, const char* text) {
    if (!result) return;
    result->release();
    result->initString(text);
}

// Only space, tab, line feed, form feed and carriage return lead a number here.
const char* skipLeadingSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r') ++p;
    return p;
}

// The text of argument 0; false when the call must end (a TypeError was thrown
// for a failed conversion, or the conversion threw).
bool argumentText(Value* arguments, std::string& out) {
    Value text = Value::make(ValueKind::Undefined);
    CompletionStatus status = toString(text, arguments[0]);
    if (status != CompletionStatus::Normal) {
        text.release();
        if (status == CompletionStatus::Failed) throwTypeError("the argument cannot be converted to text");
        return false;
    }
    // The characters are copied into out before text is released, so the caller's string does not
    // depend on the Value. A null text pointer becomes an empty string.
    out = text.stringText() ? text.stringText() : "";
    text.release();
    return true;
}

// An Object value with a null pointer does not count, so callers may use obj without another
// check.
bool isObject(const Value& v) { return v.is(ValueKind::Object) && v.obj; }

// The this object of call and apply: an object as it is, a primitive's wrapper,
// else the global object.
ScriptObject* thisForCall(int32_t argumentCount, Value* arguments, Value& wrapper) {
    if (argumentCount < 1) return GlobalObject;
    const Value& thisArg = arguments[0];
    if (isObject(thisArg)) return thisArg.obj;
    // Undefined and null are left out of the wrapping and fall through to the global object. A
    // number or string gets a wrapper object, which the caller owns through wrapper and must keep
    // until the call is over.
    if (isPrimitive(thisArg) && !thisArg.is(ValueKind::Undefined) && !thisArg.is(ValueKind::Null)) {
        if (toObject(wrapper, thisArg) == CompletionStatus::Normal && isObject(wrapper)) return wrapper.obj;
    }
    return GlobalObject;
}

}  // namespace

void parseIntFunction(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    if (argumentCount < 1 || !arguments) return storeNativeResult(result, Value::makeReal(notANumber()));
    std::string text;
    if (!argumentText(arguments, text)) return;
    const char* p = skipLeadingSpace(text.c_str());
    int sign = 1;
    if (*p == '-') {
        sign = -1;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    int radix = 0;
    if (argumentCount > 1) {
        Value r = Value::makeReal(0);
        // A throwing radix conversion ends the call with no result, because the exception is
        // already on its way.
        if (toInt32(r, arguments[1]) == CompletionStatus::Thrown) return;
        radix = r.is(ValueKind::Int32) ? r.i32 : int(r.real);
    }
    // The prefix is looked for after the sign, so "-0x1F" is recognised and gives -31.
    const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (radix == 0) {
        radix = 10;
        if (hexPrefix) {
            radix = 16;
            p += 2;
        }
    } else if (radix < 2 || radix > 36) {
        // Radix 1 or 37 gives NaN, while 0 has already been taken above as "choose from the
        // prefix".
        return storeNativeResult(result, Value::makeReal(notANumber()));
    } else if (radix == 16 && hexPrefix) {
        // With any other explicit radix the prefix stays in the text: "0x1F" in radix 10 reads the
        // 0, stops at the x and gives 0.
        p += 2;
    }
    // At least one digit is required, so an empty text, a lone sign or a bare "0x" gives NaN.
    if (!isDigitInRadix(*p, radix)) return storeNativeResult(result, Value::makeReal(notANumber()));
    // Kept deliberately: the digits wrap in a signed 32-bit integer.
    uint32_t value = 0;
    // Stops at the first character that is no digit in this radix, so "12px" gives 12. The sum is
    // unsigned because unsigned overflow is defined in C++.
    for (; isDigitInRadix(*p, radix); ++p) value = value * uint32_t(radix) + uint32_t(digitValueInRadix(*p, radix));
    // The sign is applied after the wrap, in double: "4294967295" becomes -1, and "-4294967295"
    // becomes 1.
    storeNativeResult(result, Value::makeReal(double(sign) * double(int32_t(value))));
}

void parseFloatFunction(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    if (argumentCount < 1 || !arguments) return storeNativeResult(result, Value::makeReal(notANumber()));
    std::string text;
    if (!argumentText(arguments, text)) return;
    const char* start = skipLeadingSpace(text.c_str());
    const char* p = start;
    if (*p == '+' || *p == '-') ++p;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers but "." alone is not.
    int digits = 0;
    while (isDecimalDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (isDecimalDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return storeNativeResult(result, Value::makeReal(notANumber()));
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        // The exponent is taken only when a digit follows it; "1e+" leaves p at the e and gives 1.
        if (isDecimalDigit(*e)) {
            while (isDecimalDigit(*e)) ++e;
            p = e;
        }
    }
    // Only the scanned part goes to strtod, which accepts more forms than this scan. For "0x10"
    // the scan stops after the first 0 and gives 0, where strtod on the full text would read a
    // hexadecimal 16.
    const std::string prefix(start, size_t(p - start));
    const double value = std::strtod(prefix.c_str(), nullptr);
    // Kept deliberately: a value too large for a number gives NaN, not an infinity.
    storeNativeResult(result, Value::makeReal(std::isinf(value) ? notANumber() : value));
}

void typeOfValue(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    if (!result) return;
    if (argumentCount < 1 || !arguments) return setText(result, "undefined");
    const Value& v = arguments[0];
    // Stays in place for any kind the switch does not name.
    const char* text = ForeignKindText;
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64:
            text = "number";
            break;
        case ValueKind::String:
            text = "string";
            break;
        case ValueKind::Undefined:
        case ValueKind::Unset:
            text = "undefined";
            break;
        case ValueKind::Object:
            // An Object value with a null pointer is reported as "object", without asking whether
            // it can be called.
            text = v.obj && isCallableObject(v.obj) ? "function" : "object";
            break;
        case ValueKind::Null:
            text = "object";
            break;
        case ValueKind::Bool:
            text = "boolean";
            break;
        default:
            break;
    }
    setText(result, text);
}

void constructBooleanObject(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    if (!result) return;
    // Argument 0 is read before result is released, so the answer holds even if both share one
    // slot.
    const bool value = argumentCount > 0 && arguments && toBoolean(arguments[0]);
    result->release();
    ScriptObject* object = makePlainObject();
    *result = Value::makeObject(object);
    setInternalObject(object, InternalMember::Prototype, StandardPrototypes.boolean);
    setInternalString(object, InternalMember::Class, BooleanClassText);
    setInternalReal(object, InternalMember::Extensible, 1.0);
    // The wrapped value is kept as the number 1.0 or 0.0, not as a Bool, and readers of this
    // member must expect that.
    setInternalReal(object, InternalMember::PrimitiveValue, value ? 1.0 : 0.0);
    attachPrototypeSlot(object);
}

void callBoolean(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    storeNativeResult(result, Value::makeBool(argumentCount > 0 && arguments && toBoolean(arguments[0])));
}

void returnUndefined(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    storeNativeResult(result, Value::make(ValueKind::Undefined));
}

void doNothing(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}

void functionPrototypeToString(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    if (!self || !hasClass(self, FunctionClassText)) {
        throwTypeError("Function.prototype.toString needs a function as this");
        return;
    }
    setText(result, FunctionSourceText);
}

void functionPrototypeCall(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount,
                           Value* arguments) {
    if (!self || !isCallableObject(self)) {
        throwTypeError("call needs a function as this");
        return;
    }
    Value wrapper = Value::make(ValueKind::Undefined);
    ScriptObject* thisObject = thisForCall(argumentCount, arguments, wrapper);
    Value out = Value::make(ValueKind::Undefined);
    // Argument 0 is the this value and is not passed on: three arguments leave a rest of 2,
    // starting at arguments + 1.
    const int32_t rest = argumentCount > 0 ? argumentCount - 1 : 0;
    CompletionStatus status = callFunctionObject(thisObject ? Value::makeObject(thisObject) : Value::make(ValueKind::Undefined),
                                                 out, self, rest, rest > 0 ? arguments + 1 : nullptr);
    // Released only after the call, because thisObject may point at the wrapper's object.
    wrapper.release();
    if (status == CompletionStatus::Thrown) {
        out.release();
        return;
    }
    storeNativeResult(result, out);
}

void functionPrototypeApply(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount,
                            Value* arguments) {
    if (!self || !isCallableObject(self)) {
        throwTypeError("apply needs a function as this");
        return;
    }
    std::vector<Value> passed;
    if (argumentCount > 1) {
        const Value& list = arguments[1];
        if (isObject(list)) {
            Value length = Value::make(ValueKind::Undefined);
            // Nothing has been collected in passed yet, so this return has nothing to release.
            if (getProperty(list.obj, length, "length") == CompletionStatus::Thrown) return;
            const double n = toInteger(length);
            length.release();
            // The length is checked before anything is allocated for it.
            if (n > double(MaximumApplyArguments)) {
                throwRangeError("apply was given more arguments than it can pass");
                return;
            }
            // A negative or NaN length fails the comparison and passes no arguments; a length of
            // exactly 1048576 is still accepted.
            const int64_t count = n > 0 ? int64_t(n) : 0;
            passed.reserve(size_t(count));
            for (int64_t i = 0; i < count; ++i) {
                Value element = Value::make(ValueKind::Undefined);
                const std::string name = std::to_string(i);
                if (getProperty(list.obj, element, name.c_str()) == CompletionStatus::Thrown) {
                    // Elements are read by name ("0", "1" and so on), and a read can throw midway;
                    // those already collected are released here because passed does not release
                    // them itself.
                    for (Value& v : passed) v.release();
                    return;
                }
                // A missing element is passed as undefined, so a list of length 3 without element
                // 1 still gives three arguments in their places.
                if (element.is(ValueKind::Unset)) element.setRaw(ValueKind::Undefined);
                // The vector now holds the value, so element is not released here but in the loop
                // after the call.
                passed.push_back(element);
            }
        } else if (!list.is(ValueKind::Null) && !list.is(ValueKind::Undefined) && !list.is(ValueKind::Unset)) {
            throwTypeError("apply needs an array-like object, null or undefined as its argument list");
            return;
        }
    }
    // The wrapper is made only after the list has been read, so the early returns above have no
    // wrapper to release.
    Value wrapper = Value::make(ValueKind::Undefined);
    ScriptObject* thisObject = thisForCall(argumentCount, arguments, wrapper);
    Value out = Value::make(ValueKind::Undefined);
    CompletionStatus status =
        callFunctionObject(thisObject ? Value::makeObject(thisObject) : Value::make(ValueKind::Undefined), out, self,
                           int32_t(passed.size()), passed.empty() ? nullptr : passed.data());
    // The callee reads its arguments straight from this vector, so they must last until the call
    // has returned, whether or not it threw.
    for (Value& v : passed) v.release();
    wrapper.release();
    if (status == CompletionStatus::Thrown) {
        out.release();
        return;
    }
    storeNativeResult(result, out);
}

namespace {

// The own member named by toString of argument 0; false when the conversion threw.
bool ownMemberOfArgument(ScriptObject* self, int32_t argumentCount, Value* arguments, Value& member) {
    std::string name;
    if (argumentCount > 0 && arguments) {
        if (!argumentText(arguments, name)) return false;
    } else {
        // Without an argument the lookup uses the text that undefined converts to, so it asks for
        // a member named "undefined".
        name = "undefined";
    }
    // Unset marks "no such member" for both callers; a null self leaves it that way.
    member.setRaw(ValueKind::Unset);
    if (self) getOwnPropertyViaHook(self, member, name.c_str());
    return true;
}

}  // namespace

void objectHasOwnProperty(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    Value member = Value::make(ValueKind::Unset);
    if (!ownMemberOfArgument(self, argumentCount, arguments, member)) return;
    // A member that exists with the value undefined still counts as present; only Unset means
    // absent.
    const bool present = !member.is(ValueKind::Unset);
    member.release();
    storeNativeResult(result, Value::makeBool(present));
}

void objectPropertyIsEnumerable(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount,
                                Value* arguments) {
    Value member = Value::make(ValueKind::Unset);
    if (!ownMemberOfArgument(self, argumentCount, arguments, member)) return;
    // The flags are read before member is released. Unlike in objectHasOwnProperty, a member whose
    // value is undefined gives a negative answer here.
    const bool enumerable = !member.is(ValueKind::Unset) && !member.is(ValueKind::Undefined) &&
                            (member.flags & ValueFlags::Enumerable) != 0;
    member.release();
    // The answer is the number 1.0 or 0.0, where objectHasOwnProperty stores a Bool, so typeof
    // tells the two results apart.
    storeNativeResult(result, Value::makeReal(enumerable ? 1.0 : 0.0));
}
