#pragma once
// The list of every built-in a game can call: functions by family with their
// argument counts, the built-in variables and the named constants, read from
// the registries themselves so the list cannot drift from the runtime.
#include <cstdio>

// Registers every family (as a game's pre-scan does, without loading a game)
// and writes the list as Markdown; docs/builtins.md is this text.
void writeBuiltinList(std::FILE* out);
