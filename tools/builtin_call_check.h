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
// must give at least the fewest arguments the built-in reads, and no more than
// the most where the built-in refuses more (as the runtime refuses the call).
std::string checkBuiltinCall(const std::string& name, int32_t argumentCount);
// The warning of a call that builds although it gives more arguments than the
// built-in reads (the runtime answers it); empty otherwise.
std::string builtinCallWarning(const std::string& name, int32_t argumentCount);
