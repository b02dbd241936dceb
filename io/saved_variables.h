#pragma once
// The saved form of script variables: the section of globals (the global count,
// every global's value, then the global-id flags) and the variable maps of
// saved instances (VariableMap::writeToBuffer and readFromBuffer, declared in
// vm/variable_map.h, are defined here).
class Buffer;

void writeGlobalsToBuffer(Buffer& buffer);
// Replaces every global and the id flags; a different global count or a short
// stream raises a fatal built-in error and changes nothing.
bool readGlobalsFromBuffer(Buffer& buffer);
