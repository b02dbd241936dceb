#pragma once
// Splitting and parsing the command line. Every token taken, option words and
// their arguments included, is kept in order for the command-line parameter
// built-ins.
#include <cstddef>
#include <string>
#include <vector>

#include "base/command_line_switches.h"

// The launch prefix (9 bytes) and the long launch prefix (11 bytes, beginning
// with the short one): a token beginning with one carries the launch parameter.
constexpr const char* kLaunchPrefix = "playform:";
constexpr const char* kLongLaunchPrefix = "playform://";

// The last token taken and every token taken since the list was last emptied.
extern std::string commandLineToken;
extern std::vector<std::string> commandLineTokens;
// Why the last parse refused an option's argument (-frames with no count of
// frames); empty when every argument was taken.
extern std::string commandLineError;

// Takes the token at position of a NUL-terminated text: blanks and control
// bytes (1 to 32) are skipped, a double quote toggles quoting and is not
// copied, every other byte (UTF-8 bytes included) is. Returns the position
// after the token; a null text, or one with nothing but blanks left, gives
// no token (the position of its end is returned).
size_t nextCommandLineToken(size_t position, const char* commandLine);

// The tokens of a text by the same rules, leaving the token list alone.
std::vector<std::string> splitCommandLine(const char* text);

// Parses a command-line text. A null text only resets the per-run settings,
// an empty one also empties the token list.
void parseCommandLine(const char* commandLine);
// Parses the process's arguments: each element is one token as it stands;
// the program name is the first token and matches no option.
void parseCommandLineArguments(const std::vector<std::string>& arguments);
