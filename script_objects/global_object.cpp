#include "script_objects/global_object.h"

const char* const BuiltinsObjectMemberName = "__builtins";
const char* const GlobalSelfName = "global";
ScriptObject* BuiltinsObject = nullptr;

void buildGlobalObject() {}

bool builtinFunctionObject(const char*, Value&) { return false; }
