#pragma once
// The script chunk (SCPT) of the data file, and the post-load step that binds
// the scripts and runs the global-initialisation code.
#include "data/byte_reader.h"

// SCPT: entry count, entry offsets (0: no script); an entry is {name offset,
// code index (files with compiled code) or source-text offset}. Fills the
// script table, then appends the additional scripts. Read by the first walk,
// so that the function chunk finds scripts by name in the load pass.
bool readScriptChunk(ByteReader& chunk);

// The post-load step: bindScripts with the data file's global-initialisation list.
bool bindScriptsAfterLoad();

