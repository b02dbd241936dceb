#pragma once
// Object.prototype, the Object constructor and its statics.
#include "vm/value.h"

struct ScriptObject;

// Builds Object.prototype, the Object constructor and its statics (a step of the standard objects).
void buildObjectConstructor();

// True when the object's own member is absent or configurable; otherwise
// false, after throwing a TypeError when throwFlag is set.
bool isOwnMemberDeletable(ScriptObject* object, const char* name, bool throwFlag);
// False for reals, strings, objects and 32- and 64-bit integers; true for every other kind.
bool isOtherKind(const Value& value);
