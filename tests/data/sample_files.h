#pragma once
// Sample data files for the data tests and the loader's fuzz seeds, laid out with
// the data-file builder's chunk writers (tools/data_file_builder.h).
#include <cstdint>
#include <vector>

#include "tools/data_file_builder.h"

// The general settings the data tests start from.
inline GeneralSettings testGeneral() {
    GeneralSettings g;
    g.version = 14;
    g.name = "test";
    g.gameName = "Test Game";
    g.displayName = "Test Game Window";
    g.gameId = 1234;
    g.featureBits = 0;
    g.roomOrder = {0};
    return g;
}

// Options whose window colour differs from the default, so a read is seen.
inline OptionsSettings testOptions() {
    OptionsSettings o;
    o.windowColour = 0x123456;
    return o;
}

// The options in the older layout.
inline ChunkPayload olderOptionsPayload(OptionsSettings o) {
    o.olderLayout = true;
    return optionsChunkPayload(o);
}

// A small complete file: general, options, texture pages, textures and languages.
inline std::vector<FormChunk> goodFileChunks() {
    std::vector<FormChunk> chunks;
    chunks.push_back({"GEN8", generalChunkPayload(testGeneral())});
    OptionsSettings o = testOptions();
    o.constants = {{"GAME_VERSION", "3"}, {"colour", "red"}};
    chunks.push_back({"OPTN", optionsChunkPayload(o)});
    TexturePageRecord a, b;
    a.fields[2] = 16;
    a.texture = 1;
    b.texture = 0;
    chunks.push_back({"TPAG", texturePageChunkPayload({a, b})});
    chunks.push_back({"TXTR", textureChunkPayload({{0, {1, 2, 3, 4}}, {1, {5, 6}}})});
    chunks.push_back({"LANG", languageChunkPayload({{"hello"}, {{"English", "", {"Hello"}}, {"French", "FR", {"Bonjour"}}}})});
    return chunks;
}

// Overwrites a little-endian word of a built file (to damage it on purpose).
inline void storeU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}
