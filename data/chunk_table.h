#pragma once
// The chunk table: every tag the loader knows, with its reader in each walk.
//
// A reader takes a ByteReader over the chunk payload (its context names the chunk)
// and returns a result that the walks ignore; a reader that meets bad data records
// it on the reader (chunk.fail or a failed read) and the load fails with that error.
// A later reader plugs in by replacing the null on its tag's line in
// data/chunk_table.cpp; until then the load pass logs the chunk and skips it.
#include <cstdint>
#include <cstdio>
#include <span>

#include "data/byte_reader.h"
#include "data/chunk_tag.h"

using ChunkReader = bool (*)(ByteReader& chunk);

struct ChunkTableEntry {
    ChunkTag tag;
    ChunkReader prescan;  // the first walk; null: passed by
    ChunkReader load;     // the load pass; null: logged with skipNote and passed by
    const char* skipNote;  // why the load pass has no reader for it
};

std::span<const ChunkTableEntry> chunkTable();
// The entry of a tag, or null for a tag the loader does not know.
const ChunkTableEntry* findChunkTableEntry(ChunkTag tag);

// Walks the chunks of a FORM container: checks the container (the FORM tag, its
// length against the block size), then calls visit(tag, payload offset, payload
// length) for each chunk in file order. A header or length that runs past the
// end is recorded in error and ends the walk. Returns false on any such error or
// when visit returns false.
template <typename Visit>
bool walkFormChunks(uint8_t* data, uint32_t size, DataError& error, const char* source, Visit&& visit);

// The container check alone; records its error.
bool checkFormContainer(const uint8_t* data, uint32_t size, DataError& error, const char* source);

// ---- implementation of the walk ----

template <typename Visit>
bool walkFormChunks(uint8_t* data, uint32_t size, DataError& error, const char* source, Visit&& visit) {
    if (!checkFormContainer(data, size, error, source)) return false;
    uint32_t offset = 8;
    while (offset < size) {
        if (size - offset < 8) {
            ByteReader(data, size, 0, size, &error, source, "FORM")
                .fail(offset, "chunk header of 8 bytes runs past the end of the file (%u bytes)", size);
            return false;
        }
        ChunkTag tag = chunkTagFromBytes(data + offset);
        uint32_t length = uint32_t(data[offset + 4]) | uint32_t(data[offset + 5]) << 8 |
                          uint32_t(data[offset + 6]) << 16 | uint32_t(data[offset + 7]) << 24;
        if (length > size - offset - 8) {
            char context[16];
            std::snprintf(context, sizeof context, "%s chunk", chunkTagText(tag).text);
            ByteReader(data, size, 0, size, &error, source, context)
                .fail(offset, "chunk length %u runs past the end of the file (%u bytes)", length, size);
            return false;
        }
        if (!visit(tag, offset + 8, length)) return false;
        offset += 8 + length;
    }
    return true;
}
