#pragma once
// String objects, the String constructor and String.prototype. Texts are UTF-8
// inside; the methods index them by UTF-16 code units (script_objects/utf16_text.h).
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

// Builds String.prototype with its methods and the String constructor with
// fromCharCode (a step of the standard objects).
void buildStringConstructor();

// [[Construct]] of String: the result becomes a new String object holding the
// text of argument 0 (the empty text without one).
void newStringObject(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                     Value* arguments);
// String called as a function: the text of argument 0.
void stringCall(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
// String.fromCharCode: each argument as one UTF-16 code unit.
void stringFromCharCode(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                        Value* arguments);

// [[GetOwnProperty]] of String objects: their members, then the code unit at
// an index name as a one-unit text (enumerable only), undefined past the end.
ValueKind stringOwnPropertyHook(ScriptObject* object, Value& out, const char* name);

// The unit count of a String object's text, or -1 when the object is not one.
// Its index names are not members: the enumerator lists them from this.
int32_t stringObjectUnitCount(ScriptObject* object);

// Fills objectModelHooks.constructStringObject.
void installStringObjectHooks();
