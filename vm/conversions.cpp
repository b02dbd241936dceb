// Conversions of script values by the object model's rules.
#include "vm/conversions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "vm/runtime_error.h"
#include "vm/value_kind_text.h"

const char* const ForeignKindText = "unknown";

namespace {

constexpr double Two63 = 9223372036854775808.0;

// Bool is left out although its payload also lies in real: the callers treat it as a kind of its
// own.
bool isNumberKind(ValueKind kind) {
    return kind == ValueKind::Real || kind == ValueKind::Int32 || kind == ValueKind::Int64;
}

// Only for number kinds, and for others whose payload is real. An Int64 beyond 2^53 in magnitude
// may be rounded, since a double holds 53 significant bits.
double numericValue(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int32: return double(value.i32);
        case ValueKind::Int64: return double(value.i64);
        default: return value.real;
    }
}

bool prefersNumber(ValueKind preferredType) { return isNumberKind(preferredType); }

// Truncates toward zero into 64 bits; magnitudes of 2^63 and more (and NaN,
// the infinities) give 0, as the integer conversions ask.
int64_t truncatedInt64(double x) {
    // Converting an out-of-range double to int64_t is undefined in C++, so this test must come
    // before the cast. It also turns -2^63 into 0, although that value would fit.
    if (std::isnan(x) || std::fabs(x) >= Two63) return 0;
    return int64_t(std::trunc(x));
}

// The number a conversion failure leaves behind.
Value nanValue() { return Value::makeReal(std::numeric_limits<double>::quiet_NaN()); }

// Drops the old content of out without releasing it, so out must not hold a reference when this is
// called.
void setText(Value& out, const char* text) {
    out.setRaw(ValueKind::Unset);
    out.initString(text);
}

}  // namespace

// Unset is not in the list, so toPrimitive treats it as a foreign kind and raises an error, while
// isCallable answers false for it quietly.
bool isPrimitive(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::String:
        case ValueKind::Undefined:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::Null:
        case ValueKind::Bool:
            return true;
        default:
            return false;
    }
}

bool isCallable(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::String:
        case ValueKind::Undefined:
        case ValueKind::Unset:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::Null:
        case ValueKind::Bool:
            return false;
        case ValueKind::Object:
            // Without the hook no object counts as callable, and defaultValue then finds no method
            // to call.
            return value.obj && objectModelHooks.isCallableObject && objectModelHooks.isCallableObject(value.obj);
        default:
            raiseBuiltinError("%s cannot be tested for being callable", valueKindText(value.kind()));
            return false;
    }
}

// Writes out only when it returns Normal. A caller that fills out with NaN first can therefore
// ignore the status and still read NaN after a failure, as toUint16 and toInteger do.
CompletionStatus toNumber(Value& out, const Value& value) {
    double result;
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            result = value.real;
            break;
        case ValueKind::Int32:
        case ValueKind::Int64:
            result = numericValue(value);
            break;
        case ValueKind::Null:
            result = 0.0;
            break;
        case ValueKind::Undefined:
            result = std::numeric_limits<double>::quiet_NaN();
            break;
        case ValueKind::String: {
            const RefString* record = value.str;
            // A string without a record or text reads as 0, the same as an empty one.
            result = record && record->text ? stringToNumber(record->text, size_t(record->length)) : 0.0;
            break;
        }
        case ValueKind::Object: {
            Value primitive = Value::make(ValueKind::Undefined);
            // The object is first asked for a primitive with a preference for numbers. A Normal
            // result is primitive, so the recursive call below cannot come back to this case and
            // the recursion ends after one step.
            CompletionStatus status = toPrimitive(primitive, value, ValueKind::Real);
            if (status == CompletionStatus::Normal) status = toNumber(out, primitive);
            primitive.release();
            return status;
        }
        default:
            // Kinds foreign to the object model read as NaN.
            result = std::numeric_limits<double>::quiet_NaN();
            break;
    }
    out = Value::makeReal(result);
    return CompletionStatus::Normal;
}

CompletionStatus toString(Value& out, const Value& value) {
    switch (value.kind()) {
        case ValueKind::String: {
            RefString* record = value.str;
            // The text is shared rather than copied: out gets its own reference. The record is
            // fetched before out is written, so the order also holds when out and value are the
            // same object.
            addStringRef(record);
            out.setRaw(ValueKind::String);
            out.str = record;
            return CompletionStatus::Normal;
        }
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64: {
            char text[NumberTextCapacity];
            // Integers are formatted through a double, like reals, so equal numbers of different
            // kinds give the same text.
            numberText(text, numericValue(value));
            setText(out, text);
            return CompletionStatus::Normal;
        }
        case ValueKind::Undefined:
            setText(out, "undefined");
            return CompletionStatus::Normal;
        case ValueKind::Null:
            setText(out, "null");
            return CompletionStatus::Normal;
        case ValueKind::Bool:
            setText(out, value.real == 0.0 ? "false" : "true");
            return CompletionStatus::Normal;
        case ValueKind::Object: {
            Value primitive = Value::make(ValueKind::Undefined);
            // Prefers toString over valueOf, the reverse of the order toNumber asks for. After a
            // failure out becomes Unset, so the caller finds no half-made text in it.
            CompletionStatus status = toPrimitive(primitive, value, ValueKind::String);
            if (status == CompletionStatus::Normal)
                status = toString(out, primitive);
            else
                out.setRaw(ValueKind::Unset);
            primitive.release();
            return status;
        }
        default:
            setText(out, ForeignKindText);
            return CompletionStatus::Normal;
    }
}

CompletionStatus toPrimitive(Value& out, const Value& value, ValueKind preferredType) {
    if (isPrimitive(value)) {
        // Converting a value in place needs no work; going on would release the value just copied.
        if (&out == &value) return CompletionStatus::Normal;
        Value copy;
        // The copy takes its own reference before out is released. If both values share one string
        // and out held its last other reference, the text would be gone before it was copied.
        copyValue(copy, value);
        out.release();
        out = copy;
        return CompletionStatus::Normal;
    }
    if (value.is(ValueKind::Object)) {
        // Fetched before out is cleared, because out may be the value itself; the kind is saved
        // below for the same reason.
        ScriptObject* object = value.obj;
        out.clear();
        return defaultValue(object, out, preferredType);
    }
    const ValueKind kind = value.kind();
    out.clear();
    raiseBuiltinError("%s cannot be converted to a primitive", valueKindText(kind));
    return CompletionStatus::Failed;
}

// Tries two methods in turn and takes the first primitive result. It overwrites out without
// releasing it, so callers pass an empty one, and toPrimitive clears it first. Failed comes back
// without an error raised here when neither method gives a primitive, leaving the caller to report
// it.
CompletionStatus defaultValue(ScriptObject* object, Value& out, ValueKind preferredType) {
    bool textFirst;
    if (preferredType == ValueKind::String) {
        textFirst = true;
    } else if (prefersNumber(preferredType)) {
        textFirst = false;
    } else {
        const char* classText = object && objectModelHooks.objectClassText ? objectModelHooks.objectClassText(object) : nullptr;
        // Without a stated preference only dates start with toString; other objects start with
        // valueOf.
        textFirst = classText && std::strcmp(classText, DateClassText) == 0;
    }
    const char* const order[2] = {textFirst ? "toString" : "valueOf", textFirst ? "valueOf" : "toString"};
    if (!object || !objectModelHooks.getProperty || !objectModelHooks.callFunctionObject)
        return CompletionStatus::Failed;

    for (const char* name : order) {
        Value method = Value::make(ValueKind::Undefined);
        CompletionStatus status = objectModelHooks.getProperty(object, name, method);
        if (status == CompletionStatus::Thrown) {
            method.release();
            return status;
        }
        // A property that is missing or not callable is no error: the other method still gets its
        // turn. Only a thrown exception ends the search at once.
        if (status != CompletionStatus::Normal || !isCallable(method)) {
            method.release();
            continue;
        }
        Value result = Value::make(ValueKind::Undefined);
        status = objectModelHooks.callFunctionObject(Value::makeObject(object), result, method.obj, 0, nullptr);
        // The method value is released straight after the call, before the status is looked at, so
        // that each way out below has only result to deal with.
        method.release();
        if (status == CompletionStatus::Thrown) {
            result.release();
            return status;
        }
        if (isPrimitive(result)) {
            out = result;  // moved: the reference travels with it
            return CompletionStatus::Normal;
        }
        // An object returned by the method does not count as an answer, so it is given up and the
        // next name is tried.
        result.release();
    }
    return CompletionStatus::Failed;
}

bool toBoolean(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
            // NaN is false, as are both zeros.
            return !(value.real == 0.0 || std::isnan(value.real));
        case ValueKind::Int32:
            return value.i32 != 0;
        case ValueKind::Int64:
            return value.i64 != 0;
        case ValueKind::String:
            // Only the length decides, so the text "0" is true.
            return value.str && value.str->text && value.str->length > 0;
        case ValueKind::Object:
            return true;
        case ValueKind::Bool:
            return value.real != 0.0;
        case ValueKind::Undefined:
        case ValueKind::Null:
            return false;
        default:
            raiseBuiltinError("%s cannot be converted to a boolean", valueKindText(value.kind()));
            return false;
    }
}

CompletionStatus toInt32(Value& out, const Value& value) {
    Value number = nanValue();
    // On failure out stays as it was and the status goes to the caller, so an exception keeps
    // unwinding.
    CompletionStatus status = toNumber(number, value);
    if (status != CompletionStatus::Normal) return status;
    const double x = number.real;
    double result = 0.0;
    if (!isNonFinite(x) && x != 0.0) {
        // floor(|x|) with the sign of x is truncation toward zero.
        result = double(int32_t(uint32_t(uint64_t(truncatedInt64(x)))));
    }
    out = Value::makeReal(result);
    return CompletionStatus::Normal;
}

// Keeps the low 32 bits like toInt32 but reads them without a sign: -1 becomes 4294967295, where
// toInt32 gives -1, and 4294967301 becomes 5 in both.
CompletionStatus toUint32(Value& out, const Value& value) {
    Value number = nanValue();
    CompletionStatus status = toNumber(number, value);
    if (status != CompletionStatus::Normal) return status;
    const double x = number.real;
    double result = 0.0;
    if (!isNonFinite(x) && x != 0.0) result = double(uint32_t(uint64_t(truncatedInt64(x))));
    out = Value::makeReal(result);
    return CompletionStatus::Normal;
}

void toUint16(Value& out, const Value& value) {
    Value number = nanValue();
    toNumber(number, value);  // a failed conversion leaves NaN, which gives 0
    const double x = number.real;
    double result = 0.0;
    // Keeps the low 16 bits: 65537 gives 1 and -1 gives 65535.
    if (!isNonFinite(x) && x != 0.0) result = double(uint16_t(uint64_t(truncatedInt64(x))));
    out = Value::makeReal(result);
}

// Truncates without wrapping to a width: -3.7 gives -3, and infinities and the sign of a zero are
// kept. A failed conversion leaves the NaN in place and so gives 0.
double toInteger(const Value& value) {
    Value number = nanValue();
    toNumber(number, value);
    const double x = number.real;
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x) || x == 0.0) return x;
    return std::trunc(x);
}

namespace {

// Calls a wrapper constructor in the built-in call form; false when none is installed.
bool constructWrapper(NativeCallEntry constructor, Value& out, ScriptObject* self, ScriptObject* other,
                      int32_t argumentCount, Value* arguments) {
    if (!constructor) return false;
    // The constructor gets a result slot that already holds a plain number, so there is no old
    // reference in it to care for. What out held before is not released.
    out = Value::makeReal(0.0);
    constructor(&out, self, other, argumentCount, arguments);
    return true;
}

// Null means that the kind has no wrapper or that its hook is not installed; constructWrapper
// turns both into false.
NativeCallEntry wrapperConstructorFor(ValueKind kind) {
    switch (kind) {
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64:
            return objectModelHooks.constructNumberObject;
        case ValueKind::String:
            return objectModelHooks.constructStringObject;
        case ValueKind::Bool:
            return objectModelHooks.constructBooleanObject;
        default:
            return nullptr;
    }
}

}  // namespace

CompletionStatus toObject(Value& out, const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::String:
        case ValueKind::Bool: {
            // The constructor reads its own copy, so the caller's value stays untouched.
            Value argument;
            copyValue(argument, value);
            bool built = constructWrapper(wrapperConstructorFor(value.kind()), out, nullptr, nullptr, 1, &argument);
            argument.release();
            return built ? CompletionStatus::Normal : CompletionStatus::Failed;
        }
        case ValueKind::Object:
            out = Value::makeObject(value.obj);
            return CompletionStatus::Normal;
        case ValueKind::Undefined:
        case ValueKind::Null:
            // No error is raised for undefined and null; the Failed status leaves that to the
            // caller.
            return CompletionStatus::Failed;
        default:
            raiseBuiltinError("%s cannot be converted to an object", valueKindText(value.kind()));
            return CompletionStatus::Failed;
    }
}

int toObjectForConstructor(Value& out, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                           Value* arguments) {
    // Without an argument the value is undefined: the caller builds a plain object.
    if (argumentCount < 1 || !arguments) return 1;
    const Value& value = *arguments;
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::String:
        case ValueKind::Bool:
            // Without the wrapper constructors the caller builds a plain object instead.
            return constructWrapper(wrapperConstructorFor(value.kind()), out, self, other, argumentCount, arguments) ? 0 : 1;
        case ValueKind::Object: {
            // Read before out is released, so that the object pointer is still at hand when out is
            // the argument itself.
            ScriptObject* object = value.obj;
            out.release();
            out = Value::makeObject(object);
            return 0;
        }
        case ValueKind::Undefined:
        case ValueKind::Null:
            return 1;
        default:
            raiseBuiltinError("%s cannot be converted to an object", valueKindText(value.kind()));
            // 0 tells the caller not to build a plain object in place of the value, since the
            // error has already been raised.
            return 0;
    }
}

namespace {

// Converts the first argument (undefined when missing) for isNaN and isFinite;
// false when the conversion did not give a number.
bool numberArgument(int32_t argumentCount, Value* arguments, double& number) {
    Value argument = Value::make(ValueKind::Undefined);
    // A plain assignment that takes no reference: the argument stays the caller's, so it must not
    // be released here.
    if (argumentCount > 0 && arguments) argument = arguments[0];
    Value converted = nanValue();
    CompletionStatus status = toNumber(converted, argument);
    // Only Failed needs an error here. With Thrown a script exception is already unwinding, and a
    // second one must not replace it.
    if (status == CompletionStatus::Failed) throwTypeError("the argument cannot be converted to a number");
    number = converted.real;
    return status == CompletionStatus::Normal;
}

}  // namespace

void globalIsNaN(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    double number;
    // After a failed conversion the result slot is left untouched. A call without an argument
    // converts undefined to NaN, so isNaN then answers true and isFinite false.
    if (!numberArgument(argumentCount, arguments, number)) return;
    result->release();
    *result = Value::makeBool(std::isnan(number));
}

void globalIsFinite(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    double number;
    if (!numberArgument(argumentCount, arguments, number)) return;
    // The slot may still hold a reference, which the plain assignment below would lose.
    result->release();
    *result = Value::makeBool(!isNonFinite(number));
}
