#pragma once
// The object-model member scopes of the variable instructions: scope -9 (a
// member of an object value, by the variable's name) and scope -10 (a member
// by a key value). Used by the push and assign handlers.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/value.h"

struct ScriptObject;

// Throws a ReferenceError through the object model (or records a minimal one).
void throwScriptReferenceError(const char* message);
// Throws a RangeError the same way.
void throwScriptRangeError(const char* message);

// The object a member access works on: a live Object's payload, else the value
// converted with toObject. Undefined throws a TypeError naming the access,
// Unset a ReferenceError, a Pointer or a failed conversion a TypeError; null then.
ScriptObject* memberAccessObject(const Value& holder, const char* objectText, const char* name, int32_t id,
                                 int32_t index);

// Reads a member by name: the named-property entry, else slot id - 100000,
// along the prototype chain while the result is Unset; accessors run.
void readMemberByName(ScriptObject* object, int32_t id, const char* name, int32_t index, Value& out);
// Reads a member by a key: array elements for array objects, else by the key's text.
CompletionStatus readMemberByKey(ScriptObject* object, const Value& key, Value& out);

// Stores a member by name: an accessor's setter, or the value where [[CanPut]]
// and the writable flag or extensibility allow; a refused store is dropped.
void writeMemberByName(ScriptObject* object, int32_t id, const char* name, int32_t index, Value& value);
// Stores a member by a key's text through [[Put]].
CompletionStatus writeMemberByKey(ScriptObject* object, const Value& key, Value& value);

// The object's delete operation; out becomes a Bool.
CompletionStatus deleteMemberByName(ScriptObject* object, const char* name, Value& out);
CompletionStatus deleteMemberByKey(ScriptObject* object, const Value& key, Value& out);

// [[Extensible]] along the prototype chain: false only when it holds exactly 0.
bool isObjectExtensible(ScriptObject* object);
