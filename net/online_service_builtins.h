#pragma once
// The online-service family: the service starts when it registers, and its
// built-ins forward to the service while it is ready.
#include <cstdint>

#include "vm/value.h"

void registerOnlineServiceBuiltins();

// Argument and result helpers of the family.
// Argument i read as a 64-bit integer (the argument reader's rules).
int64_t onlineServiceArgInt64(const Value* arguments, int32_t i);
// Makes the result a 64-bit integer from its low and high 32-bit words.
void setInt64FromWords(Value* result, uint32_t low, uint32_t high);
// True when exactly expectedCount arguments of the expected kinds are given;
// otherwise a non-fatal runtime error, one message for a wrong count and one
// for a wrong kind, and false.
bool checkOnlineServiceArguments(int32_t argumentCount, const Value* arguments, int32_t expectedCount,
                                 const ValueKind* expectedKinds);
