/*
 * Turns JSON text into script values and script values into JSON text, with json-c trees as the
 * middle form in both directions. jsonParse tokenizes the text and hands the tree to jsonToValue,
 * which recurses through jsonToObject and jsonToArray and ends in jsonScalarToValue.
 * jsonStringifyValue runs one Stringifier over a value, has json-c print the resulting tree and
 * frees it. Errors inside the recursion are not returned: parsing looks at the exception state
 * when the tree is done, and writing uses the Stringifier's failed flag.
 */
#include "script_objects/json_object.h"

#include <json-c/json.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t Hidden = ValueFlags::Configurable | ValueFlags::Writable;  // 6
constexpr uint32_t AllAttributes = ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable;

bool exceptionOnItsWay() { return ExceptionState.exceptionPending || ExceptionState.exceptionUnwinding; }

// ---------------------------------------------------------------- parse

void jsonToValue(json_object* json, Value& out);

// Out (released first) becomes an Array object of the JSON array's elements;
// a null element stays null so that the indexes keep their places.
void jsonToArray(json_object* json, Value& out) {
    out.release();
    out = Value::make(ValueKind::Undefined);
    const size_t count = json_object_array_length(json);
    ScriptObject* array = makeArrayObject(count);
    if (!array) return;  // the RangeError is on its way
    out = Value::makeObject(array);
    ScriptObject* store = elementStore(array);
    for (size_t i = 0; i < count && store; ++i) {
        json_object* element = json_object_array_get_idx(json, i);
        // A null element must not go through jsonToValue: json-c reports a null pointer as
        // json_type_null, which jsonScalarToValue turns into undefined. So [1,null] gives the real
        // 1 at index 0 and null at index 1.
        Value v = Value::make(ValueKind::Null);
        if (element) jsonToValue(element, v);
        // Set after the conversion, which assigns a whole new value to v and would overwrite
        // earlier flags.
        v.flags = AllAttributes;
        setArrayElement(store, uint32_t(i), v);
        v.release();
    }
}

void jsonToValue(json_object* json, Value& out) {
    switch (json_object_get_type(json)) {
        case json_type_object:
            jsonToObject(json, out);
            break;
        case json_type_array:
            jsonToArray(json, out);
            break;
        default:
            jsonScalarToValue(json, out);
            break;
    }
}

const char* const ParseTextFailedText = "JSON.parse needs a text";
const char* const ParseErrorText = "JSON.parse: the text ends inside a value";
const char* const StoppedAtFormat = "JSON.parse: %s at offset %d";

// ---------------------------------------------------------------- stringify

// A number in the shortest form that reads back to it; integers whole.
json_object* jsonNumber(double d) {
    if (!std::isfinite(d)) return nullptr;  // NaN and the infinities are written as null
    if (d == 0.0) d = 0.0;                  // -0 is written as 0
    char text[NumberTextCapacity];
    numberText(text, d);
    // json-c keeps the text beside the number and prints it as given. Its own 17-digit form would
    // write 0.1 as 0.10000000000000001.
    return json_object_new_double_s(d, text);
}

// State of one stringify run. A null result from the convert methods can mean JSON null, a value
// to leave out or a failure, so callers must look at skip and failed as well. Once failed is set
// it stays set, and each level frees its partial tree on the way out.
struct Stringifier {
    std::vector<ScriptObject*> path;  // the objects being written, for the cycle test
    bool failed = false;

    // The JSON value of v, or null (JSON null). skip is set for a value that
    // has no JSON form (undefined, a function) and is left out of an object.
    // No toJSON method is consulted: values are written as they stand.
    json_object* convert(const Value& v, bool& skip) {
        skip = false;
        if (failed) return nullptr;
        return convertPlain(v, skip);
    }

    json_object* convertPlain(const Value& v, bool& skip) {
        switch (v.kind()) {
            case ValueKind::Undefined:
            case ValueKind::Unset:
                skip = true;
                return nullptr;
            case ValueKind::Null:
                return nullptr;
            case ValueKind::Bool:
                return json_object_new_boolean(v.real != 0.0);
            case ValueKind::Real:
                return jsonNumber(v.real);
            case ValueKind::Int32:
                return json_object_new_int(v.i32);
            case ValueKind::Int64:
                return json_object_new_int64(v.i64);
            case ValueKind::String:
                return json_object_new_string(v.stringText() ? v.stringText() : "");
            case ValueKind::Object:
                // The accessor test comes before the callable test and convertObject, so a getter
                // and setter pair is not walked as if it were an ordinary object.
                if (!v.obj || isAccessorProperty(v)) return nullptr;
                if (isCallableObject(v.obj)) {
                    skip = true;
                    return nullptr;
                }
                return convertObject(v.obj);
            default:
                // Kinds foreign to the object model have no JSON form of their own.
                return nullptr;
        }
    }

    // Wrapper objects return before the path is touched, so they count neither towards the depth
    // nor as part of a cycle. Other objects are pushed, written by convertArray or convertMembers,
    // and popped again.
    json_object* convertObject(ScriptObject* object) {
        // Number, Boolean and String objects are written as their primitive values.
        if (hasClass(object, NumberClassText) || hasClass(object, BooleanClassText)) {
            const Value* primitive = internalMember(object, InternalMember::PrimitiveValue);
            if (!primitive) return nullptr;
            if (hasClass(object, BooleanClassText)) return json_object_new_boolean(primitive->real != 0.0);
            Value number = Value::make(ValueKind::Real);
            if (toNumber(number, *primitive) != CompletionStatus::Normal) return nullptr;
            return jsonNumber(number.real);
        }
        if (hasClass(object, StringClassText)) {
            Value text = Value::make(ValueKind::Undefined);
            if (toString(text, Value::makeObject(object)) != CompletionStatus::Normal) {
                text.release();
                failed = true;
                return nullptr;
            }
            json_object* json = json_object_new_string(text.stringText() ? text.stringText() : "");
            text.release();
            return json;
        }
        // The path holds only the objects still open, so the same object may appear twice side by
        // side: {x: a, y: a} writes a twice, while an object that contains itself is found here.
        for (ScriptObject* open : path) {
            if (open == object) {
                throwTypeError("JSON.stringify: the value holds a cycle");
                failed = true;
                return nullptr;
            }
        }
        // Tested before the push: with 999 objects open one more is accepted, and with 1000 open
        // the next one is refused.
        if (path.size() >= size_t(MaximumJsonDepth)) {
            throwRangeError("JSON.stringify: the value is nested too deeply");
            failed = true;
            return nullptr;
        }
        path.push_back(object);
        json_object* json = hasClass(object, ArrayClassText) ? convertArray(object) : convertMembers(object);
        // No return lies between push and pop, so the path is balanced even when a nested value
        // failed.
        path.pop_back();
        if (failed) {
            json_object_put(json);
            return nullptr;
        }
        return json;
    }

    json_object* convertArray(ScriptObject* array) {
        json_object* json = json_object_new_array();
        ScriptObject* store = elementStore(array);
        const uint32_t count = store ? store->slotCount : 0;
        for (uint32_t i = 0; i < count && !failed; ++i) {
            Value* element = storeElement(store, i);
            bool skip = false;
            json_object* item = element ? convert(*element, skip) : nullptr;
            json_object_array_add(json, skip ? nullptr : item);  // undefined and functions are null in arrays
        }
        return json;
    }

    json_object* convertMembers(ScriptObject* object) {
        json_object* json = json_object_new_object();
        // Names are copied out first, so the enumerator is gone before convert recurses into the
        // members.
        std::vector<std::string> names;
        {
            PropertyEnumerator enumerator(object, 1);
            Value name;
            while (enumerator.next(name)) {
                names.emplace_back(name.stringText() ? name.stringText() : "");
                name.release();
            }
            name.release();
        }
        for (const std::string& name : names) {
            // Members are read as they are stored: a getter is not run (an accessor is written as null).
            Value member;
            findPropertyInChain(object, member, name.c_str());
            bool skip = false;
            json_object* item = convert(member, skip);
            member.release();
            if (failed) {
                json_object_put(item);
                break;
            }
            // Only skipped values are dropped: {a: undefined, b: null} is written as {"b":null}.
            // The object takes over item's reference.
            if (!skip) json_object_object_add(json, name.c_str(), item);
        }
        return json;
    }
};

}  // namespace

// A null pointer has the type json_type_null and is handled as JSON null. Booleans become reals
// here, so true inside an object or array arrives as 1; only jsonParse's own top level gives a
// Bool.
void jsonScalarToValue(json_object* json, Value& out) {
    switch (json_object_get_type(json)) {
        case json_type_null:
            out.release();
            out = Value::make(ValueKind::Undefined);
            break;
        case json_type_boolean:
            out.release();
            out = Value::makeReal(json_object_get_boolean(json) ? 1.0 : 0.0);
            break;
        case json_type_double:
        case json_type_int:
            out.release();
            // Whole numbers go through double as well, so those above 2^53 can be rounded:
            // 9007199254740993 becomes 9007199254740992.
            out = Value::makeReal(json_object_get_double(json));
            break;
        case json_type_string:
            out.release();
            out = Value::make(ValueKind::Undefined);
            out.initString(json_object_get_string(json));
            break;
        default:
            break;
    }
}

void jsonToObject(json_object* json, Value& out) {
    out.release();
    ScriptObject* object = makePlainObject();
    // out takes the object before the type is tested, so anything but a JSON object leaves an
    // empty plain object.
    out = Value::makeObject(object);
    if (!json || json_object_get_type(json) != json_type_object) return;
    json_object_object_foreach(json, key, member) {
        if (!member) continue;  // a null member is left out
        Value v = Value::make(ValueKind::Undefined);
        jsonToValue(member, v);
        v.flags = AllAttributes;
        defineOwnPropertyViaHook(object, key, v, false);
        v.release();
    }
}

void jsonParse(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    Value text = Value::make(ValueKind::Undefined);
    const Value input = argumentCount > 0 && arguments ? arguments[0] : Value::make(ValueKind::Undefined);
    CompletionStatus status = toString(text, input);
    if (status != CompletionStatus::Normal) {
        text.release();
        // Only Failed still needs an exception; any other abnormal status means that one is
        // already raised.
        if (status == CompletionStatus::Failed) throwTypeError(ParseTextFailedText);
        return;
    }
    const char* chars = text.stringText() ? text.stringText() : "";
    const size_t length = std::strlen(chars);
    // The tokenizer counts in int.
    json_tokener* tokener = length < size_t(INT32_MAX) ? json_tokener_new_ex(MaximumJsonDepth) : nullptr;
    if (!tokener) {
        text.release();
        throwSyntaxError(ParseErrorText);
        return;
    }
    // Strict mode refuses comments, trailing commas, leading zeros and text after the value.
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    // The length leaves out the terminating zero, so a bare number such as 12 has no visible end
    // and comes back as json_tokener_continue. Feeding the zero below completes it; for [1 the
    // second call still fails, which marks the text as cut off.
    json_object* json = json_tokener_parse_ex(tokener, chars, int(length));
    json_tokener_error error = json_tokener_get_error(tokener);
    // Must be read before the tokenizer is freed. It is used in the message only when the first
    // pass failed, so the second pass need not update it.
    const size_t end = json_tokener_get_parse_end(tokener);
    bool cutOff = false;
    if (error == json_tokener_continue) {
        // The text ended inside a value: the terminating zero completes a number at
        // the end; anything else that was cut off is an error.
        json = json_tokener_parse_ex(tokener, "", 1);
        error = json_tokener_get_error(tokener);
        cutOff = error != json_tokener_success;
    }
    json_tokener_free(tokener);
    text.release();
    if (error != json_tokener_success) {
        json_object_put(json);
        if (cutOff) {
            throwSyntaxError(ParseErrorText);
            return;
        }
        // The tokenizer stopped at a character it does not take: say where.
        char message[1024];
        std::snprintf(message, sizeof message, StoppedAtFormat, json_tokener_error_desc(error), int(end));
        throwSyntaxError(message);
        return;
    }
    Value out = Value::make(ValueKind::Null);
    // Top-level null and booleans are converted here because jsonScalarToValue would turn them
    // into undefined and a real.
    switch (json_object_get_type(json)) {
        case json_type_null:
            break;  // a top-level null is null
        case json_type_boolean:
            out = Value::makeBool(json_object_get_boolean(json));
            break;
        default:
            jsonToValue(json, out);
            break;
    }
    json_object_put(json);
    // An array that could not be made leaves a partly filled out, which is dropped instead of
    // being stored in result.
    if (exceptionOnItsWay()) {
        out.release();
        return;
    }
    storeNativeResult(result, out);
}

// Ends in one of three ways: Thrown with out undefined, Normal with out undefined for a value
// without a JSON form, or Normal with the text.
CompletionStatus jsonStringifyValue(const Value& value, Value& out) {
    out.release();
    out = Value::make(ValueKind::Undefined);
    Stringifier stringifier;
    bool skip = false;
    json_object* json = stringifier.convert(value, skip);
    if (stringifier.failed) {
        json_object_put(json);
        return CompletionStatus::Thrown;
    }
    if (skip) return CompletionStatus::Normal;
    // The text belongs to json, so out must receive it before json_object_put. A null json prints
    // as null, and the flags give output without spaces and leave / unescaped.
    const char* written = json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    out.initString(written ? written : "null");
    json_object_put(json);
    return CompletionStatus::Normal;
}

void jsonStringify(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    const Value input = argumentCount > 0 && arguments ? arguments[0] : Value::make(ValueKind::Undefined);
    Value out = Value::make(ValueKind::Undefined);
    if (jsonStringifyValue(input, out) != CompletionStatus::Normal) {
        out.release();
        return;
    }
    storeNativeResult(result, out);
}

void buildJsonObject() {
    ScriptObject* json = makePlainObject();
    defineMemberWithFlags(json, "parse", Value::makeObject(newNativeFunction(jsonParse, 0, false)), Hidden);
    defineMemberWithFlags(json, "stringify", Value::makeObject(newNativeFunction(jsonStringify, 0, false)), Hidden);
    // The JSON member is defined without the Writable and Configurable flags, unlike its two
    // functions.
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "JSON", Value::makeObject(json), 0);
}
