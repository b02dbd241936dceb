#pragma once
// The JSON object: parse and stringify over json-c, and the conversions
// between json-c values and script values that they rest on.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/value.h"

struct json_object;
struct ScriptObject;

// Nesting deeper than this is refused: a SyntaxError when parsing, a RangeError when writing.
constexpr int32_t MaximumJsonDepth = 1000;

// Builds the JSON object (a step of the standard objects).
void buildJsonObject();

// A JSON scalar as a script value: null (no json-c value) gives undefined,
// booleans the reals 1 and 0, numbers reals, strings strings. Out is left
// unchanged for objects and arrays.
void jsonScalarToValue(json_object* json, Value& out);
// Out (released first) becomes a new plain object holding the JSON object's
// members: null members are left out, nested objects become plain objects and
// arrays Array objects.
void jsonToObject(json_object* json, Value& out);

// The JSON text of a value as JSON.stringify writes it into out (released
// first): a string, or undefined for a value that has no JSON form. Thrown
// after a TypeError (a cycle) or a RangeError (too deep). Members are written as
// stored: no toJSON method is called and no getter runs.
CompletionStatus jsonStringifyValue(const Value& value, Value& out);

// JSON.parse and JSON.stringify in the built-in call form.
void jsonParse(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
void jsonStringify(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
