#pragma once
// Typed readers of built-in arguments. Each reads argument i by its kind; a
// kind it cannot take raises a built-in error naming the current built-in and
// the 1-based position, and the reader then returns its failure result.
#include <cstdint>

#include "vm/value.h"

bool getArgBool(const Value* arguments, int32_t i);          // failure: false
int32_t getArgInt32(const Value* arguments, int32_t i);      // failure: 0
uint32_t getArgUInt32(const Value* arguments, int32_t i);    // failure: 0
int64_t getArgInt64(const Value* arguments, int32_t i);      // failure: 0
double getArgDouble(const Value* arguments, int32_t i);      // failure: 0
float getArgFloat(const Value* arguments, int32_t i);        // failure: 0
const char* getArgString(const Value* arguments, int32_t i); // failure: null; an Object gives null silently
void* getArgPointer(const Value* arguments, int32_t i);      // failure: null
int32_t getArgHandle(const Value* arguments, int32_t i);     // failure: -1
// A texture argument, the one reader of every built-in that takes a texture:
// the pointer the texture-giving built-ins answer, or a number (-1: none). A
// pointer or 64-bit value whose whole value does not fit 32 bits (a fabricated
// address) reads as `none`; any other kind is refused as "not a texture".
int32_t getArgTexture(const Value* arguments, int32_t i, int32_t none);  // failure: none

// The name of the built-in being called (or called last), for messages.
const char* currentBuiltinName();
// A non-fatal runtime error whose message starts with that name.
void raiseNamedBuiltinError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Result helpers shared by every built-in family.
void setRealResult(Value* result, double d);
// Copies v into the result; v may be the result cell's own contents.
void setCopyResult(Value* result, const Value& v);
// Built-ins read only the arguments they were given: a short call raises the
// argument error, makes the result Real 0 and answers false.
bool haveArguments(Value* result, int32_t argc, int32_t needed);

// The number a String or Object argument converts to, by the object model's
// rules: white space trimmed, decimal, hexadecimal (32-bit wrap) and Infinity
// forms; anything else is NaN.
double argumentTextToNumber(const Value& value);
