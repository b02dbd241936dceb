#pragma once
// The saved form of values in a buffer, and the little-endian words around it
// (saved globals, saved variable maps). Reads never go past the buffer's end.
// Value::writeToBuffer and Value::readFromBuffer (vm/value.h) are defined here.
#include <cstdint>
#include <string>

class Buffer;
struct Value;

void writeBufferInt32(Buffer& buffer, int32_t n);
// False, with n = 0, when the buffer has no whole word left.
bool readBufferInt32(Buffer& buffer, int32_t& n);
// Bytes between the position and the end: counts are checked against them before allocating.
int32_t bufferBytesLeft(const Buffer& buffer);
// As Value::readFromBuffer, answering false (and leaving the value Undefined)
// on a short or malformed stream, without raising any error: a foreign kind
// word is described in fault when one is given.
bool readValueFromBuffer(Value& value, Buffer& buffer, std::string* fault = nullptr);
