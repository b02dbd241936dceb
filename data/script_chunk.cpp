/*
 * Fills the script table from a chunk: the file's own entries first, then the additional scripts
 * in the slots after them. It first looks for a CODE chunk in the whole file, because that decides
 * whether an entry's second word is followed to source text. A failed read frees the scripts
 * again. Binding is a separate step that passes on the global init list.
 */
#include "data/script_chunk.h"

#include <cstring>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "vm/loaded_code.h"
#include "vm/script_table.h"
#include "vm/value.h"

namespace {

// Whether the data file holds a code chunk, wherever it lies (the script chunk
// may come before it).
bool fileHasCodeChunk() {
    if (gameData.codePresent || LoadedCode.codeOffsets) return true;
    const uint8_t* data = gameData.bytes;
    uint64_t size = gameData.size;
    if (!data || size < 8) return false;
    // Chunks start after an 8-byte header, each with a 4-byte tag and a little-endian length: one
    // at 8 with length 100 puts the next at 116. The 64-bit position cannot wrap on a huge length.
    uint64_t at = 8;
    while (at + 8 <= size) {
        uint32_t length = uint32_t(data[at + 4]) | uint32_t(data[at + 5]) << 8 | uint32_t(data[at + 6]) << 16 |
                          uint32_t(data[at + 7]) << 24;
        // An empty CODE chunk counts as no code.
        if (std::memcmp(data + at, "CODE", 4) == 0) return length > 0;
        at += 8 + uint64_t(length);
    }
    return false;
}

}  // namespace

bool readScriptChunk(ByteReader& chunk) {
    uint32_t n = chunk.count(4);
    if (chunk.failed()) return false;
    if (uint64_t(n) + uint64_t(additionalScriptCount > 0 ? additionalScriptCount : 0) > uint64_t(INT32_MAX)) {
        chunk.fail(chunk.begin(), "script count %u is too large", n);
        return false;
    }
    bool compiled = fileHasCodeChunk();
    resizeScriptTable(int32_t(n) + additionalScriptCount);
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = chunk.u32();
    for (uint32_t i = 0; i < n && !chunk.failed(); ++i) {
        // A zero offset gets no record, but its index stays taken.
        if (offsets[i] == 0) continue;
        ByteReader entry = chunk.recordAt(offsets[i], 8, "script entry");
        const char* name = entry.textAt(entry.u32(), "script name");
        uint32_t second = entry.u32();
        const char* source = compiled ? nullptr : entry.textAt(second, "script source");
        if (chunk.failed()) break;
        auto* record = new ScriptAsset();
        record->loadFromChunk(name, int32_t(second), source, compiled);
        setScript(int32_t(i), record);
    }
    for (int32_t k = 0; k < additionalScriptCount && !chunk.failed(); ++k) {
        const AdditionalScript& extra = additionalScripts[k];
        auto* record = new ScriptAsset();
        record->ownedName = duplicateString(extra.name ? extra.name : "");
        record->name = record->ownedName;
        record->codeIndex = extra.codeIndex;
        record->extraWord = extra.extraWord;
        // Extras follow the file's slots: with n = 40 the first lands at 40.
        setScript(int32_t(n) + k, record);
    }
    if (chunk.failed()) {
        freeScripts();
        return false;
    }
    return true;
}

bool bindScriptsAfterLoad() {
    const std::vector<int32_t>& list = gameData.code.globalInit;
    return bindScripts(list.empty() ? nullptr : list.data(), int32_t(list.size()));
}
