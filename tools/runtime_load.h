#pragma once
// The command-line tools load a data file exactly as the runtime does (the same
// built-ins, the loader's two walks and its checks), so that they refuse what
// it refuses with its message, and release everything the load and run made.
#include <cstdint>
#include <string>
#include <vector>

// The runner's built-ins: every family, as the runtime registers them.
void registerRunnerBuiltins();

// Takes a copy of the bytes as the data file (name: the path in messages, or
// null for "data file") and runs the loader's walks with the loader hooks as
// they are set; false with the loader's message.
bool loadGameDataLikeTheRuntime(const std::vector<uint8_t>& bytes, const char* name, std::string& error);

// Frees the data file and what was read from it or made by running it: code
// table, scripts, global object, variable names.
void releaseGameData();
// releaseGameData, and the built-in tables: the end of a run.
void releaseLoadedGame();
