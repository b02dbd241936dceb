#include "script_objects/object_constructor.h"

void buildObjectConstructor() {}

bool isOwnMemberDeletable(ScriptObject*, const char*, bool) { return true; }

bool isOtherKind(const Value&) { return false; }
