#pragma once
// Reads the SHDR chunk of a game text (built by the data-file builder) into
// the shader table; the file stays with the caller, since the table uses its
// texts in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/chunk_table.h"
#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/shaders/shader_table.h"
#include "vm/builtins/constants.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

struct LoadedShaderChunk {
    std::vector<uint8_t> file;
    DataError error;
    uint32_t payloadAt = 0;  // where the SHDR payload starts in the file
    std::string printed;     // what the load wrote to the log

    // The blocks after a general block; the reader's result.
    bool load(const std::string& blocks) {
        GameDescription game;
        std::string problem;
        EXPECT_TRUE(parseGameText("general\n    version 15\n    name \"shaders\"\nend\n" + blocks, game, problem))
            << problem;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        file = files.dataFile;
        error.clear();
        bool result = false;
        const bool echoWasOff = consoleEchoOff;
        consoleEchoOff = false;
        testing::internal::CaptureStdout();
        walkFormChunks(file.data(), uint32_t(file.size()), error, "test", [&](ChunkTag tag, uint32_t at, uint32_t length) {
            if (!(tag == makeChunkTag("SHDR"))) return true;
            payloadAt = at;
            ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &error, "test", tag);
            result = loadShaderChunk(chunk);
            return false;
        });
        printed = testing::internal::GetCapturedStdout();
        consoleEchoOff = echoWasOff;
        return result;
    }
};

// Undoes installShaderTableHooks, so later suites run without the table.
inline void forgetShaderTableHooks() {
    loaderHooks.loadShaderChunk = nullptr;
    loaderHooks.freeShaders = nullptr;
    assetNameLookups[AssetNameShader] = nullptr;
    renderDeviceHooks.uploadShaderTransforms = nullptr;
}
