#pragma once
// The list of every built-in a game can call: functions by family with their
// argument counts, the built-in variables and the named constants, read from
// the registries themselves so the list cannot drift from the runtime.
#include <cstdio>
#include <string>

struct BuiltinEntry;

// Registers every family (as a game's pre-scan does, without loading a game)
// and writes the list as Markdown; docs/builtins.md is this text.
void writeBuiltinList(std::FILE* out);
// One function's line of the list: name, argument count and names, and marks
// (*not available*, and modeOnly, such as "layer mode only", when given).
// The counts a call of the built-in may give: "3 arguments", "1 to 10
// arguments", "2 or more arguments", "any number of arguments".
std::string argumentCountText(const BuiltinEntry& entry);
std::string builtinListLine(const BuiltinEntry& entry, const char* modeOnly = nullptr);
