#pragma once
// The built-in variables that belong to the game as a whole rather than to one
// instance. In object-model mode they are properties of the built-ins object;
// every other built-in variable becomes an accessor property of each instance.

// True when the name is on the list of global built-in variable names.
bool isExcludedBuiltinName(const char* name);
