/*
 * Turns the data file's texture entries into texture ids and rewrites its page records to name
 * those ids. The page chunk has to be remembered before textures are loaded, since only its offset
 * and length are kept and the records are read after every id exists. A later load may create
 * different ids, so the entry index each record first held is kept in gameData.
 */
#include "data/texture_pages.h"

#include "base/debug_output.h"
#include "data/game_data.h"

namespace {

// The default creator returns the entry's own index, so mapping a page record leaves its value as
// it was.
int32_t entryIndexAsTexture(const uint8_t*, uint32_t, int32_t, bool, uint32_t entryIndex) {
    return int32_t(entryIndex);
}

}  // namespace

TextureCreator textureCreator = entryIndexAsTexture;

bool rememberTexturePageChunk(ByteReader& chunk) {
    gameData.texturePagePayload = ChunkRange{chunk.begin(), chunk.length()};
    return true;
}

bool loadTexturePages(ByteReader& chunk) {
    std::vector<uint32_t> entries = chunk.offsetList();
    if (chunk.failed()) return false;
    uint32_t n = uint32_t(entries.size());
    gameData.textureIds.assign(n, -1);
    for (uint32_t i = 0; i < n; ++i) {
        ByteReader entry = chunk.recordAt(entries[i], 8, "texture entry");
        bool flag = (entry.u32() & 1) != 0;
        uint32_t payload = entry.u32();
        if (chunk.failed()) return false;
        const uint8_t* data = nullptr;
        uint32_t available = 0;
        // A payload of 0 still reaches the creator, with null data and length 0, so ids stay
        // aligned with entry indices.
        if (payload != 0) {
            if (payload < chunk.begin() || payload >= chunk.end()) {
                chunk.fail(entries[i] + 4, "texture payload at stored offset 0x%X lies outside the chunk", payload);
                return false;
            }
            data = chunk.bytesAt(payload, 0, "texture payload");
            // The length runs to the chunk's end, not to the next payload; the range check above
            // keeps this subtraction from wrapping.
            available = chunk.end() - payload;
        }
        int32_t id = textureCreator(data, available, 0, flag, i);
        if (id == kTexturePayloadRefused) {
            chunk.fail(payload, "texture entry %u: its RAW header does not fit its bytes or has a side of 0 or above 8192", i);
            return false;
        }
        gameData.textureIds[i] = id;
    }

    ChunkRange pages = gameData.texturePagePayload;
    if (pages.length == 0) return true;
    ByteReader tpag(gameData.bytes, gameData.size, pages.offset, pages.offset + pages.length, &gameData.error,
                    gameData.path.empty() ? "data file" : gameData.path.c_str(), "TPAG chunk");
    // The records are rewritten in place, so the entry indices they held are kept
    // from the first pass over this image and every later pass maps those again.
    if (!gameData.texturePagesRewritten) {
        std::vector<uint32_t> records = tpag.offsetList();
        if (tpag.failed()) return false;
        gameData.texturePageIndices.clear();
        for (uint32_t offset : records) {
            TexturePageEntry* page = texturePageEntryAt(tpag, offset);
            if (!page) return false;
            gameData.texturePageIndices.emplace_back(offset, page->texture());
        }
        // Set only once every record is read, so a failed pass starts again from records not yet
        // rewritten.
        gameData.texturePagesRewritten = true;
    }
    for (const auto& [offset, t] : gameData.texturePageIndices) {
        TexturePageEntry* page = texturePageEntryAt(tpag, offset);
        if (!page) return false;
        // If a record held 2 and textureIds[2] is 7, it becomes 7; the next pass looks up 2 again.
        if (t >= 0 && uint32_t(t) < n) {
            page->setTexture(int16_t(uint16_t(gameData.textureIds[t])));
        } else {
            debugOutputStream.print("Texture page at 0x%X names texture %d, which the file does not have\n", offset,
                                    t);
        }
    }
    return !tpag.failed();
}
