#pragma once
// The text built-ins of the core family: texts are UTF-8 with code points of
// at most 16 bits, counted and addressed by character; script positions are
// 1-based. A missing text (an object argument) counts as empty. Sequences of
// four bytes are not decoded as one character; their bytes are kept as they
// are wherever text is copied.
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

// Registers the text rows that follow the conversions (core_number_format to
// core_text_count); registerCoreBuiltins calls it in its place in the order.
void registerTextBuiltins();
// core_to_text, registered among the conversions.
void coreToText(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

// Fixed-point formatting limits: wider fields and longer precisions are cut
// to these; the text itself grows as needed.
constexpr int32_t NumberFormatMaxWidth = 1 << 20;
constexpr int32_t NumberFormatMaxPrecision = 1100;

// 0-based character position of the first occurrence, -1 when either text is
// missing or empty or there is none.
int32_t textFindPosition(const char* needle, const char* text);
// Characters [start, start + count) as a new tracked text (empty past the end).
char* textSubstring(const char* text, int32_t start, int32_t count);
// Appends a copy of text to a tracked growable text (null counts as empty).
void textAppendCopy(char** growable, const char* text);
// Removes count characters from the 1-based position, in place.
void textDeleteInPlace(char* text, int32_t position, int32_t count);
// The text form of a value in a tracked block of exactly the needed size.
char* valueToNewText(Value& value);

// Direct-call forms.
uint32_t firstCodePoint(const char* text);               // 0 for a missing text
int32_t textByteAt(const char* text, int32_t position);  // as core_text_byte_at
int32_t textByteAt(const char* text, int64_t length, int32_t position);  // of a text whose length is known
char* asciiOnlyCopy(const char* text);                    // null for a missing or empty text
