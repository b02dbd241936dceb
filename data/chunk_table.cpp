/*
 * Pairs each chunk tag the loader knows with the functions that read that chunk, and checks the
 * outer header of a FORM container. walkFormChunks runs the container check before it visits a
 * chunk; a visitor can then look its tag up here and call the prescan or load function of the
 * entry. The table is constant and keeps no state between walks.
 */
#include "data/chunk_table.h"

#include "data/background.h"
#include "data/code_chunks.h"
#include "data/extension_hooks.h"
#include "data/font.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/general_chunk.h"
#include "data/language_table.h"
#include "data/object_type.h"
#include "data/path.h"
#include "data/script_chunk.h"
#include "data/sound_hooks.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "data/timeline.h"

namespace {

// Notes for lines whose load function is null: the first for chunks that have a prescan function,
// the second for tags with neither.
constexpr const char* kFirstWalk = "read by the first walk";
constexpr const char* kUnused = "not used";

// Tags in the order of the load pass's dispatch; the file's own order decides the
// order of reading. One line per tag: a later reader replaces the null on its line.
const ChunkTableEntry kChunkTable[] = {
    {makeChunkTag("GEN7"), prescanGeneralChunk, readOldGeneralChunk, nullptr},
    {makeChunkTag("GENL"), prescanGeneralChunk, readOldGeneralChunk, nullptr},
    {makeChunkTag("GEN8"), prescanGeneralChunk, readGeneralChunk, nullptr},
    {makeChunkTag("OPTN"), nullptr, readOptionsChunk, nullptr},
    {makeChunkTag("EXTN"), nullptr, dispatchExtensionChunk, nullptr},
    {makeChunkTag("SOND"), nullptr, dispatchSoundChunk, nullptr},
    {makeChunkTag("AGRP"), nullptr, dispatchAudioGroupChunk, nullptr},
    {makeChunkTag("SPRT"), nullptr, loadSpriteChunk, nullptr},
    {makeChunkTag("BGND"), nullptr, loadBackgrounds, nullptr},
    {makeChunkTag("PATH"), nullptr, loadPathChunk, nullptr},
    {makeChunkTag("SCPT"), readScriptChunk, nullptr, kFirstWalk},
    {makeChunkTag("GLOB"), nullptr, rememberGlobalInitChunk, nullptr},
    {makeChunkTag("SHDR"), nullptr, readShaderChunk, nullptr},
    {makeChunkTag("FONT"), nullptr, loadFonts, nullptr},
    {makeChunkTag("TMLN"), nullptr, loadTimelineChunk, nullptr},
    {makeChunkTag("OBJT"), nullptr, loadObjectChunk, nullptr},
    {makeChunkTag("ROOM"), nullptr, readRoomChunk, nullptr},
    {makeChunkTag("TPAG"), nullptr, rememberTexturePageChunk, nullptr},
    {makeChunkTag("CODE"), prescanCodeChunk, loadCodeChunk, nullptr},
    {makeChunkTag("FUNC"), nullptr, patchFunctionChunk, nullptr},
    {makeChunkTag("TXTR"), nullptr, loadTexturePages, nullptr},
    {makeChunkTag("AUDO"), nullptr, dispatchAudioChunk, nullptr},
    {makeChunkTag("LANG"), nullptr, readLanguageChunk, nullptr},
    {makeChunkTag("STRG"), prescanStringChunk, nullptr, kFirstWalk},
    {makeChunkTag("VARI"), patchVariableChunk, nullptr, kFirstWalk},
    {makeChunkTag("DAFL"), nullptr, nullptr, kUnused},
    {makeChunkTag("HELP"), nullptr, nullptr, kUnused},
    {makeChunkTag("RASP"), nullptr, nullptr, kUnused},
    {makeChunkTag("PSPS"), nullptr, nullptr, kUnused},
    {makeChunkTag("STAT"), nullptr, nullptr, kUnused},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const ChunkTableEntry> chunkTable() { return kChunkTable; }

// A linear search is enough because no tag stands twice in the table. The result points into the
// static table and must not be freed.
const ChunkTableEntry* findChunkTableEntry(ChunkTag tag) {
    for (const ChunkTableEntry& e : kChunkTable)
        if (e.tag == tag) return &e;
    return nullptr;
}

bool checkFormContainer(const uint8_t* data, uint32_t size, DataError& error, const char* source) {
    // Serves only to give fail its source and context; its range is empty and no byte is written
    // through it, so the const_cast changes nothing.
    ByteReader report(const_cast<uint8_t*>(data), size, 0, 0, &error, source, "FORM");
    // Must come first: the tag and length below are taken from data[0] to data[7].
    if (!data || size < 8) {
        report.fail(0, "the file of %u bytes is too short for a FORM container", size);
        return false;
    }
    ChunkTag tag = chunkTagFromBytes(data);
    // The same four bytes in reverse order are accepted too; the length is read low byte first in
    // both cases.
    if (!(tag == makeChunkTag("FORM") || tag == makeChunkTag("MROF"))) {
        report.fail(0, "the file does not start with FORM");
        return false;
    }
    uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    // The stored length leaves out the 8 header bytes, so a file of 108 bytes must store 100. The
    // sum is made in 64 bits because a length of 0xFFFFFFFF would wrap to 7 in 32.
    if (uint64_t(length) + 8 != size) {
        report.fail(4, "FORM length %u does not match the file size %u (expected %u)", length, size, size - 8);
        return false;
    }
    return true;
}
