#pragma once
// The debug-information file: an optional FORM file beside the data file with
// the line tables (DBGI) and source texts (SCPT) of the code entries, by code
// index, and the names of the instances the rooms place (INST). Its offsets
// count from its own first byte. Lists shorter than the code list are allowed:
// the code entries past their end have no line table or source.
#include <cstdint>
#include <string>
#include <vector>

#include "data/byte_reader.h"

struct DebugInfoFile {
    bool present = false;          // the file was read and its chunks walked
    uint32_t lineTableCount = 0;   // DBGI: per code index the offset of a line table
    uint32_t lineTableListAt = 0;  // file offset of that list (0: none)
    uint32_t sourceCount = 0;      // SCPT: per code index the offset of a source record
    uint32_t sourceListAt = 0;
    uint32_t instanceCount = 0;    // INST: offsets of instance-name records
    uint32_t instanceListAt = 0;
};

// Walks the debug-information file. When its size is not its FORM length plus
// 8, or a chunk or list runs outside it, the result is an empty DebugInfoFile
// (no debug information) and error says why; every list count is checked to
// fit its chunk. Other tags are passed by.
DebugInfoFile readDebugInfoChunks(uint8_t* data, uint32_t size, DataError& error, const char* source);

// Fills the debug side of LoadedCode (what code entries read their line
// tables and sources from); a file that is not present clears it.
void publishDebugInfo(const uint8_t* data, uint32_t size, const DebugInfoFile& info);

// The game's debug-information file: takes the bytes, walks them and publishes
// the lists; a file that cannot be walked is logged and dropped.
void installDebugInfo(std::vector<uint8_t> bytes, const std::string& name);

// The name of the instance at a running position (rooms in order, instances in
// the order the rooms place them); null when there is none.
const char* debugInstanceName(int32_t position);
