/*
 * Walks the chunks of a debug file and records, for DBGI, SCPT and INST, an entry count and the
 * offset where the entries start. The DBGI and SCPT lists are then published through LoadedCode as
 * pointers into the file's bytes, while INST is read on demand to look up names. The bytes stay in
 * gameData because both the pointers and the offsets refer to them, so installation must come
 * before any lookup.
 */
#include "data/debug_info.h"

#include "base/debug_output.h"
#include "data/chunk_table.h"
#include "data/game_data.h"
#include "vm/loaded_code.h"

DebugInfoFile readDebugInfoChunks(uint8_t* data, uint32_t size, DataError& error, const char* source) {
    DebugInfoFile info;
    bool ok = walkFormChunks(data, size, error, source, [&](ChunkTag tag, uint32_t at, uint32_t n) {
        debugOutputStream.print("Debug chunk %s (%u bytes)\n", chunkTagText(tag).text, n);
        if (n == 0) return true;
        ByteReader chunk = ByteReader::forChunk(data, size, at, n, &error, source, tag);
        uint32_t* count = nullptr;
        uint32_t* listAt = nullptr;
        if (tag == makeChunkTag("DBGI")) {
            count = &info.lineTableCount;
            listAt = &info.lineTableListAt;
        } else if (tag == makeChunkTag("SCPT")) {
            count = &info.sourceCount;
            listAt = &info.sourceListAt;
        } else if (tag == makeChunkTag("INST")) {
            count = &info.instanceCount;
            listAt = &info.instanceListAt;
        } else {
            return true;
        }
        // Reading the count moves the reader on, so its position is then the first entry.
        uint32_t n32 = chunk.count(4);
        if (chunk.failed()) return false;
        *count = n32;
        *listAt = chunk.position();
        return true;
    });
    // One failed chunk discards the lists already gathered.
    if (!ok) return DebugInfoFile{};
    info.present = true;
    return info;
}

void publishDebugInfo(const uint8_t* data, uint32_t size, const DebugInfoFile& info) {
    bool present = info.present && data;
    LoadedCode.debugBase = present ? data : nullptr;
    LoadedCode.debugSize = present ? size : 0;
    // A zero list offset gives count 0 and a null pointer together.
    LoadedCode.lineTableCount = present && info.lineTableListAt ? int32_t(info.lineTableCount) : 0;
    LoadedCode.lineTableOffsets = present && info.lineTableListAt ? data + info.lineTableListAt : nullptr;
    LoadedCode.sourceCount = present && info.sourceListAt ? int32_t(info.sourceCount) : 0;
    LoadedCode.sourceOffsets = present && info.sourceListAt ? data + info.sourceListAt : nullptr;
}

void installDebugInfo(std::vector<uint8_t> bytes, const std::string& name) {
    gameData.debugInfo = std::move(bytes);
    gameData.debugFile = DebugInfoFile{};
    DataError error;
    // Offsets are 32-bit. A larger file skips the reader, leaving error unset, which selects the
    // "too large" message below.
    if (gameData.debugInfo.size() <= UINT32_MAX) {
        gameData.debugFile = readDebugInfoChunks(gameData.debugInfo.data(), uint32_t(gameData.debugInfo.size()), error,
                                                 name.c_str());
    }
    if (!gameData.debugFile.present) {
        debugOutputStream.print("No debug information: %s\n",
                                error.failed ? error.message.c_str() : "the file is too large");
        gameData.debugInfo.clear();
    }
    // Runs after a failure too, replacing pointers into the previous file's bytes.
    publishDebugInfo(gameData.debugInfo.data(), uint32_t(gameData.debugInfo.size()), gameData.debugFile);
}

const char* debugInstanceName(int32_t position) {
    const DebugInfoFile& info = gameData.debugFile;
    if (!info.present || position < 0 || uint32_t(position) >= info.instanceCount) return nullptr;
    DataError error;
    uint32_t size = uint32_t(gameData.debugInfo.size());
    ByteReader file(gameData.debugInfo.data(), size, 0, size, &error, "debug information", "INST chunk");
    // Two steps: position 3 reads the word at instanceListAt + 12, which locates a record whose
    // first word locates the name.
    ByteReader record = file.recordAt(file.u32At(info.instanceListAt + uint32_t(position) * 4), 4, "instance record");
    const char* name = file.textAt(record.u32(), "instance name");
    return error.failed ? nullptr : name;
}
