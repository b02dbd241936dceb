#pragma once
// The text listing of bytecode: one line per instruction with its offset, its
// bytes, the mnemonic with type suffixes and the operand. The listing prints
// every bit of the instruction (a word that its text cannot carry is printed
// whole in brackets), so the assembler in tools/ turns it back into the same bytes.
#include <cstdint>
#include <string>

class CodeObject;
class DebugOutput;

// Column where the mnemonic starts, and where the operand starts.
constexpr int ListingMnemonicColumn = 36;
constexpr int ListingOperandColumn = 46;
extern const char* const MissingStringText;
extern const char* const DebugStringText;

// Appends the listing line (with its line break) of the instruction at offset
// to line; returns the offset of the next instruction (length when the
// instruction runs past the end).
int32_t formatCodeListingLine(const char* codeName, const uint8_t* bytecode, int32_t length, int32_t offset, std::string& line);
int32_t writeCodeListing(const char* codeName, const uint8_t* bytecode, int32_t length, int32_t offset, DebugOutput& stream);
void dumpCode(const char* codeName, const CodeObject* code, DebugOutput& stream);
// The whole listing of a bytecode block as text.
std::string codeListingText(const char* codeName, const uint8_t* bytecode, int32_t length);

// Name of a variable id as the listing prints it for a scope, and the id a name
// gives back in that scope (-1 when none): built-in variables first, then the
// global, local or instance table by scope (older bytecode: its shared list).
const char* listingVariableName(const char* codeName, int32_t scope, int32_t id);
int32_t resolveVariableName(const char* codeName, int32_t scope, const char* name);
// True when the instruction's operand is a variable reference.
bool listsVariableOperand(uint32_t word);
// True when a name can stand in the listing as it is (letters, digits, underscores).
bool isListingIdentifier(const char* name);
// String-constant text in the listing's quoted form, and the real formats.
void appendQuotedText(std::string& out, const char* text);
void appendDouble(std::string& out, double value);
void appendFloat(std::string& out, float value);
