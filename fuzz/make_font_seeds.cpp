// Seeds of the font fuzz target, written by the builder's FONT writer and the
// legacy record writer: byte 0 chooses the reader (0 FONT payload, 1 stream).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/data_file_builder.h"
#include "tools/font_chunk.h"

namespace {

// Joins the mode byte and the payload in one vector, so a single write makes the file. The error
// text is dropped and the caller learns only success or failure.
bool save(const std::string& path, uint8_t mode, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out{mode};
    out.insert(out.end(), bytes.begin(), bytes.end());
    std::string error;
    return writeFileBytes(path, out, error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    GameDescription game;
    game.writeDebugFile = false;
    game.chunkOrder = {"FONT"};
    FontDeclaration f;
    f.name = "seed";
    f.face = "Face";
    // The codes rise, and the last, 0x25AF, does not fit in one byte.
    f.glyphs = {{'A', 0, 0, 4, 5, 5, 0}, {'B', 4, 0, 4, 6, 5, 1}, {0x25AF, 8, 0, 3, 3, 4, 0}};
    FontDeclaration empty;
    empty.emptySlot = true;
    game.fonts = {f, empty};
    GameFiles files = buildGameFiles(game);
    if (!files.ok()) {
        std::fprintf(stderr, "%s\n", files.error.c_str());
        return 1;
    }
    bool ok = save(dir + "/font-chunk", 0, files.dataFile);
    for (int32_t version : {540, 800}) {
        LegacyFontRecord r;
        r.version = version;
        r.glyphs['A'] = {0, 0, 2, 2, 3, 0};
        r.coverageWidth = 2;
        r.coverageHeight = 2;
        // One value for each cell of the 2 by 2 coverage, with both byte extremes, 0 and 255,
        // among them.
        r.coverage = {0, 255, 128, 7};
        // The && stops at the first failed save: later records are not written, and main returns
        // 1.
        ok = ok && save(dir + "/legacy-" + std::to_string(version), 1, legacyFontRecordBytes(r));
    }
    return ok ? 0 : 1;
}
