#pragma once
// The general chunk (GEN8, and the older GEN7 and GENL read the same way).
#include <cstdint>
#include <string>

#include "data/byte_reader.h"

// Pre-scan: name texts, game id, switches, window and version-dependent fields;
// sets the generation to 800, the layer mode, then registers the built-ins.
bool prescanGeneralChunk(ByteReader& chunk);
// Load pass of GEN8: game id, first ids, window fields, room order, game speed.
bool readGeneralChunk(ByteReader& chunk);
// Load pass of GEN7 and GENL: generation 700, then as GEN8.
bool readOldGeneralChunk(ByteReader& chunk);

// Where the room order (a count, then that many room indices) starts, by version.
uint32_t roomOrderOffset(uint8_t version);

// A game without a name keeps its save area under its data file's name, so that two
// such games do not share one.
std::string saveAreaNameFromPath(const std::string& path);
