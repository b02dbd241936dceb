#pragma once
// UTF-8 helpers for the runtime's text: code points up to U+10FFFF, sequences
// of one to four bytes. Decoders stop at a text's terminator, also inside a
// truncated sequence, so they never read past the end of a text. A byte that
// cannot start a sequence, or a sequence missing a continuation byte, decodes
// as U+FFFD over the bytes it spans.
#include <cstddef>
#include <cstdint>
#include <string>

// Returned for a sequence cut short by the terminator.
constexpr uint32_t Utf8Truncated = 0xFFFD;

uint32_t utf8Decode(const char* text);
// Decodes the code point at the cursor and advances past it (never past a terminator).
uint32_t utf8DecodeNext(const char** cursor);
uint32_t utf8DecodeNext(char** cursor);
// Writes 1 to 4 bytes and advances the cursor.
void utf8Encode(char** cursor, uint32_t codePoint);
int utf8EncodedSize(uint32_t codePoint);
int32_t utf8Length(const char* text);
// The same for a text of length bytes whose byte at length is its terminator,
// eight single-byte characters a step; stop, when not null, gets where the
// count ended (the first zero byte).
int32_t utf8CountCharacters(const char* text, size_t length, const char** stop);

int utf8Compare(const char* a, const char* b);
int utf8CompareNoCase(const char* a, const char* b);
int utf8CompareN(const char* a, const char* b, int32_t n);
const char* utf8Find(const char* text, const char* pattern);

// Byte string to 16-bit string, one unit per byte, sign-extended (tracked block,
// null when the memory ceiling refuses it; so for narrowText).
uint16_t* widenText(const char* text);
// 16-bit string to byte string keeping the low byte of each unit (tracked block).
char* narrowText(const uint16_t* text);
void copyTextInto(char* buffer, const char* text);

// A copy of the bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed part (the Unicode recommendation).
std::string utf8Repaired(const char* text, size_t length);

// The longest length up to most bytes that does not cut a character's
// sequence in two (a cut lands before the sequence's lead byte).
size_t utf8CutLength(const char* text, size_t length, size_t most);
