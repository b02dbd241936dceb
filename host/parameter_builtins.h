#pragma once
// The command-line parameter rows of the file family, over the tokens the
// command-line parser kept.
#include <cstdint>
#include <string>

// The number of command-line tokens.
int32_t getParameterCount();
// Token index into out; false (out emptied) outside 0 to count - 1.
bool copyParameter(std::string& out, int32_t index);
// Fills the file family's parameter hooks.
void installParameterBuiltins();
