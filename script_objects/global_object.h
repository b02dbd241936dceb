#pragma once
// The global object's standard members and the built-ins object behind it in
// the scope chain, through which scripts reach every registered built-in
// function, named constant and game-wide built-in variable.
#include "vm/value.h"

struct ScriptObject;

// The member of the global object that holds the built-ins object, and the
// global object's name for itself.
extern const char* const BuiltinsObjectMemberName;
extern const char* const GlobalSelfName;

// The built-ins object of the latest build, or null.
extern ScriptObject* BuiltinsObject;

// Installs undefined, NaN, Infinity, the global functions, the built-ins object
// and the self member on the global object (a step of the standard objects).
void buildGlobalObject();

// The hook of the variable layer: out becomes the built-in function object of
// that name on the built-ins object; false when there is none.
bool builtinFunctionObject(const char* name, Value& out);
