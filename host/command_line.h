#pragma once
// Splitting and parsing the command line. Every token taken, option words and
// their arguments included, is kept in order for the command-line parameter
// built-ins.
#include <cstddef>
#include <cstdint>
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
// Why the last parse refused an option's argument (a missing path, -frames
// with no count of frames); empty when every argument was taken.
extern std::string commandLineError;
// One line for each unknown option or stray argument of the last parse of the
// process's arguments; the game still runs.
extern std::vector<std::string> commandLineWarnings;
// What the process's arguments ask for besides playing.
enum class CommandLineRequest : uint8_t { Play, Help, Version, ListBuiltins };
extern CommandLineRequest commandLineRequest;
// -verbose: every start-up and shut-down step is echoed on the console.
extern bool commandLineVerbose;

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

// The usage summary: one line for each option of the parser's table.
std::string commandLineUsage(const std::string& programName);
