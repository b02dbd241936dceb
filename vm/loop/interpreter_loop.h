#pragma once
// What the interpreter's loops share (vm/loop/interpreter.cpp and vm/loop/translated_loop.cpp).
#include <cstdint>

#include "vm/loop/interpreter.h"

// After a handler left an exception unwinding or the run ending: lands the
// thrown value at its handler in this context. False when the loop must stop.
bool landException(VMContext* context, uint8_t*& sp);
// After the run: the overflow message, unwinding, the result, the stack and the locals.
void finishRun(VMContext* context, Value* result, uint8_t* sp, int32_t savedArgumentCount, bool releaseLocals);
// Code that ran off its end inside a call: gives back what its stack holds
// there, returns and gives the caller Real 0; the new top.
uint8_t* leaveCodeEnd(VMContext* context, uint8_t* sp);
// The fast loop over the translated form of the code.
void runTranslated(VMContext* context, Value* result);
