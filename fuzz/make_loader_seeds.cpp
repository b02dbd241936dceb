// Writes the seed files of the loader fuzz target into a directory.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/data/sample_files.h"


// No selector byte is written here, unlike in seeds for targets with two readers: the loader
// target takes its whole input as the data file.
static void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    save(dir, "good.form", buildForm(goodFileChunks()));
    // One file for each listed version, holding just the general, options and language chunks, so
    // the version is the only thing that differs between them.
    for (uint8_t version : {7, 8, 10, 11, 12, 13, 14, 15}) {
        GeneralSettings g = testGeneral();
        g.version = version;
        // Deliberately out of numeric order, so a reader that sorted the rooms would give a
        // different list.
        g.roomOrder = {3, 1, 2};
        OptionsSettings o = testOptions();
        o.constants = {{"GAME_BUILD", "12"}};
        save(dir, "general-v" + std::to_string(version) + ".form",
             buildForm({{"GEN8", generalChunkPayload(g)}, {"OPTN", olderOptionsPayload(o)}, {"LANG", languageChunkPayload({{"a", "b"}, {{"x", "y", {"1", "2"}}}})}}));
    }
    std::vector<FormChunk> chunks = goodFileChunks();
    // Goes in as the third chunk, so known chunks can follow an unknown one. begin() + 2 requires
    // goodFileChunks to give at least two chunks.
    chunks.insert(chunks.begin() + 2, FormChunk{"ZZZZ", ChunkPayload().u32(7)});
    chunks.push_back({"GENL", generalChunkPayload(testGeneral())});
    // A chunk with an empty payload.
    chunks.push_back({"DAFL", ChunkPayload()});
    save(dir, "unknown-tag.form", buildForm(chunks));
    for (bool layerMode : {true, false}) {
        GameDescription game = spriteSampleGame(layerMode);
        game.general = testGeneral();
        // Set after the assignment above, which replaces the whole general block and would
        // overwrite it.
        game.general.modeField = layerMode ? 2 : 1;
        save(dir, std::string("sprites-") + (layerMode ? "layers" : "older") + ".form", buildGameFiles(game).dataFile);
        GameDescription backgrounds = backgroundSampleGame(layerMode);
        backgrounds.general = testGeneral();
        backgrounds.general.modeField = layerMode ? 2 : 1;
        save(dir, std::string("backgrounds-") + (layerMode ? "layers" : "older") + ".form",
             buildGameFiles(backgrounds).dataFile);
    }
    // Fonts on a texture page, with an empty slot and a changed code table.
    GameDescription fonts;
    fonts.general = testGeneral();
    fonts.writeDebugFile = false;
    fonts.texturePages.emplace(1);
    FontDeclaration font;
    font.name = "seed";
    font.face = "Face";
    // Refers to the texture page added above by its index.
    font.page = 0;
    font.glyphs = {{'A', 0, 0, 4, 5, 5, 0}, {0x25AF, 4, 0, 3, 3, 4, 0}};
    FontDeclaration empty;
    empty.emptySlot = true;
    fonts.fonts = {font, empty};
    fonts.fontCodes.emplace();
    // emplace has to come first, as fill works on the table it creates. Each entry becomes 65, the
    // code of 'A', which is one of the two glyphs.
    fonts.fontCodes->fill(65);
    save(dir, "fonts.form", buildGameFiles(fonts).dataFile);
    // Paths of both kinds, open and closed, with an empty slot and a nameless one.
    GameDescription paths;
    paths.general = testGeneral();
    paths.writeDebugFile = false;
    PathDeclaration loop;
    loop.name = "loop";
    loop.kind = 1;
    loop.precision = 8;
    loop.points = {{0, 0, 100}, {200, 10, 50}, {120, 160, 80}};
    PathDeclaration line;
    line.nameless = true;
    // Leaves slot 1 empty, between loop in slot 0 and this path in slot 2.
    line.index = 2;
    line.closed = false;
    line.points = {{4, 4, 100}, {64, 4, 100}};
    paths.paths = {loop, line};
    save(dir, "paths.form", buildGameFiles(paths).dataFile);
    return 0;
}
