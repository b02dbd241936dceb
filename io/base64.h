#pragma once
// The base64 coder of RFC 4648's standard alphabet ('+' and '/', '=' padding,
// no line breaks), and quote stripping for texts handed to it.
#include <cstdint>
#include <string>
#include <string_view>

// Writes the base64 text of length bytes and a zero byte into out, which
// holds 4 * ceil(length / 3) + 1 bytes.
void encodeBase64(const uint8_t* bytes, int32_t length, char* out);
// Decodes a zero-terminated text into out, writing at most outSize - 1 bytes;
// it stops at '=' and at the first character outside the alphabet. With
// terminate, a zero byte follows when fewer than outSize - 1 bytes were
// written. The number of decoded bytes written.
int32_t decodeBase64(const char* text, int32_t outSize, uint8_t* out, bool terminate);
// ASCII letters, digits, '+' and '/'.
bool isBase64Char(int c);
// The character's place in the alphabet, searched from the terminating zero
// (place 64) down; -1 when absent.
int32_t base64Index(int c);
// Replaces every '"' with a space in place; the text.
char* stripDoubleQuotes(char* text);

// The same rules over std::string.
std::string encodeBase64(std::string_view bytes);
std::string decodeBase64(std::string_view text);
