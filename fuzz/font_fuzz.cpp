// libFuzzer target over the font readers: the first byte chooses a data file
// (its FONT chunk read as the loader reads it, then every font's glyphs looked
// up) or a legacy font record in a memory stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "data/byte_reader.h"
#include "data/chunk_table.h"
#include "data/font.h"
#include "data/memory_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x1000000) return 0;
    std::vector<uint8_t> body(data + 1, data + size);
    if (data[0] & 1) {
        MemoryStream stream;
        stream.writeBytes(body.data(), int64_t(body.size()));
        stream.setPosition(0);
        Font font;
        if (font.readFromStream(&stream)) {
            const uint16_t text[] = {'A', 0x25AF, 0, 0};
            font.stringWidth(text);
        }
        return 0;
    }
    // A data file: its FONT chunk is read as the load pass reads it.
    DataError error;
    walkFormChunks(body.data(), uint32_t(body.size()), error, "fuzz", [&](ChunkTag tag, uint32_t at, uint32_t n) {
        if (tag != makeChunkTag("FONT")) return true;
        ByteReader chunk = ByteReader::forChunk(body.data(), uint32_t(body.size()), at, n, &error, "fuzz", tag);
        loadFonts(chunk);
        return false;
    });
    for (int32_t i = 0; i < fontCount(); ++i)
        if (Font* f = getFont(i))
            for (uint32_t code : {0u, 32u, 65u, 0x25AFu, 0xFFFFu}) f->glyphAdvance(uint16_t(code));
    resetFontTable();
    return 0;
}
