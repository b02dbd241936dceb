#pragma once
// The builder's check of a call by name against the runtime's built-ins, as
// the runtime registers them for the game's room mode.
#include <cstdint>
#include <string>

// Registers the runtime's built-in tables (and its built-in variables) for one
// room mode, remembering the names only the other mode has. The registrars'
// start-up lines are not printed.
void registerRuntimeTablesForMode(bool layerMode);

// The error of a call of a built-in with argumentCount arguments, empty when the
// call builds: the name must be a built-in of the registered mode, and the call
// must give from the fewest to the most arguments the built-in reads (a row
// taking any number has no most).
std::string checkBuiltinCall(const std::string& name, int32_t argumentCount);
