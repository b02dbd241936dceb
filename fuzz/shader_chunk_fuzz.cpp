// libFuzzer target over the SHDR reader: a data file whose SHDR chunk is read
// into the shader table (no render device, so every shader stays uncompiled),
// then the table is looked up and released.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "data/byte_reader.h"
#include "data/chunk_table.h"
#include "graphics/shaders/shader_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(data, data + size);
    DataError error;
    walkFormChunks(block.data(), uint32_t(block.size()), error, "fuzz", [&](ChunkTag tag, uint32_t at, uint32_t length) {
        if (!(tag == makeChunkTag("SHDR"))) return true;
        ByteReader chunk = ByteReader::forChunk(block.data(), uint32_t(block.size()), at, length, &error, "fuzz", tag);
        loadShaderChunk(chunk);
        return false;
    });
    // What was read is used in place: every name and text must be readable.
    size_t total = 0;
    for (int32_t i = 0; i < shaderCount(); ++i) {
        const Shader* shader = getShader(i);
        findShaderByName(shader->name);
        for (const auto& text : shader->programTexts) total += text.size();
        for (const char* name : shader->attributeNames)
            if (name) findShaderByName(name);
    }
    (void)total;
    freeShaders();
    return 0;
}
