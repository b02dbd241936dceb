// Backgrounds: the BGND reader (checked against Python's struct reading the
// builder's files), bad entries, the table operations without graphics, and
// the texture handle.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/background.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "tests/data/chunk_offsets.h"
#include "tests/data/sample_files.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"

namespace {

// ---- the BGND chunk ----

// The loaded background in check_data_file.py's backgrounds line format.
std::string describe(const Background& b, const char* name) {
    // The three flag digits stand in the order transparent, smooth, preload, and page is 1 when
    // the background has a page entry, whatever that entry holds. The text must match the script's
    // output character for character, since the tests compare whole lines.
    std::string out = std::string(name) + " size=" + std::to_string(b.width) + "," + std::to_string(b.height) +
                      " flags=" + std::to_string(b.transparent) + std::to_string(b.smooth) +
                      std::to_string(b.preload) + " page=" + std::to_string(b.pageEntry != nullptr) + " tiles=";
    const int32_t tiles[7] = {b.tileWidth, b.tileHeight, b.tileBorderX, b.tileBorderY, b.tileColumns, b.framesPerTile, b.tileCount};
    for (int k = 0; k < 7; ++k) out += (k ? "," : "") + std::to_string(tiles[k]);
    out += " time=" + std::to_string(b.frameTime) + " frames=";
    // Frames are listed tile by tile, and the comma is left out before the first value only. An
    // empty table leaves nothing after "frames=".
    for (int32_t i = 0; i < b.tileCount; ++i)
        for (int32_t f = 0; f < b.framesPerTile; ++f)
            out += (i || f ? "," : "") + std::to_string(b.tileFrame(i, f));
    return out;
}

// Each test runs inside a begun scope. A test that loads more than one file ends and begins the
// scope between loads, and must leave it begun, because TearDown ends it once more.
class BackgroundChunk : public ::testing::Test {
protected:
    BuiltGameScope scope;
    void SetUp() override { scope.begin(); }
    void TearDown() override { scope.end(); }

    // Returns a value, so it can't use the ASSERT macros, which need a void function. A failed
    // build is reported here and the caller goes on with whatever bytes there are.
    std::vector<uint8_t> build(const GameDescription& game) {
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        return files.dataFile;
    }

    // Writes the bytes to a temporary file and returns the script's output as lines, one per
    // background. The process id in the name keeps test processes that run side by side from
    // overwriting each other's file. Error output is merged into the result, so a script failure
    // shows its message in the test log.
    std::vector<std::string> pythonLines(const std::vector<uint8_t>& file) {
        std::string path = std::string(PLAYFORM_BINARY_DIR) + "/background_test." + std::to_string(getpid()) + ".data";
        std::string error, output;
        EXPECT_TRUE(writeFileBytes(path, file, error)) << error;
        int status = runProcess("/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) +
                                    "/tests/tools/check_data_file.py backgrounds " + path + " 2>&1",
                                output);
        std::remove(path.c_str());
        EXPECT_EQ(status, 0) << output;
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

TEST_F(BackgroundChunk, LoadedEntriesMatchPythonsReadingInBothModes) {
    for (bool layerMode : {true, false}) {
        SCOPED_TRACE(layerMode ? "layer mode" : "older mode");
        std::vector<uint8_t> file = build(backgroundSampleGame(layerMode));
        std::vector<std::string> expected = pythonLines(file);
        ASSERT_TRUE(scope.loadBytes(file, "backgrounds.data")) << scope.loadError;
        ASSERT_EQ(backgroundCount(), 4);
        ASSERT_EQ(expected.size(), 4u);
        EXPECT_EQ(expected[1], "empty");
        EXPECT_FALSE(backgroundExists(1));
        for (int32_t i : {0, 2, 3}) {
            const Background* b = getBackground(i);
            ASSERT_NE(b, nullptr) << i;
            std::string line = expected[size_t(i)];
            // The script writes "-" for an entry without a usable name, while the loader makes one
            // from the index. The dash is replaced by the loaded name, so "- size=..." at index 3
            // becomes "__background3 size=..." and the rest of the line is still compared.
            if (line.rfind("- ", 0) == 0) line = std::string(backgroundName(i)) + line.substr(1);
            EXPECT_EQ(describe(*b, backgroundName(i)), line);
        }
        // Format 1 in a layer game and every entry of an older game leave the tile set 0.
        EXPECT_EQ(getBackground(0)->tileWidth, 0);
        EXPECT_EQ(getBackground(0)->frameTable, nullptr);
        // The same sample is built for both modes, and the tile set is read in layer mode only. In
        // the older mode the count is 0, so the lookup of tile 3, frame 2 below falls outside the
        // table and gives 0 instead of -11.
        EXPECT_EQ(getBackground(2)->tileCount, layerMode ? 4 : 0);
        EXPECT_EQ(getBackground(2)->tileFrame(3, 2), layerMode ? -11 : 0);
        EXPECT_EQ(getBackground(2)->tileFrame(4, 0), 0);  // outside the table
        EXPECT_EQ(getBackground(3)->tileWidth, layerMode ? 16 : 0);
        EXPECT_EQ(getBackground(3)->frameTable, nullptr);  // an empty table
        EXPECT_STREQ(backgroundName(0), "sky");
        EXPECT_STREQ(backgroundName(1), "");
        EXPECT_STREQ(backgroundName(3), "__background3");
        EXPECT_EQ(findBackgroundByName("tiles"), 2);
        // A lookup needs the full name; a prefix is not enough.
        EXPECT_EQ(findBackgroundByName("til"), -1);
        // Data-file backgrounds draw from their page entries; their handle is the entry's.
        EXPECT_EQ(getBackground(0)->texture, -1);
        // Ends this mode's load and opens a fresh scope, so the second pass does not see the first
        // one's backgrounds.
        scope.end();
        scope.begin();
    }
}

TEST_F(BackgroundChunk, BadEntriesFailTheLoadNamingTheChunkAndThePlace) {
    const std::vector<uint8_t> good = build(backgroundSampleGame(true));
    // The unchanged file must load first; this ties each failure below to the one value that its
    // case overwrites.
    ASSERT_TRUE(scope.loadBytes(good, "backgrounds.data")) << scope.loadError;
    scope.end();
    // The chunk's payload is an entry count followed by 4-byte file offsets, so entry 0's offset
    // is at +4 and entry 2's at +4 + 2 * 4 = +12. Entry 2 is the one with a tile set.
    const size_t bgnd = payloadOffset(good, "BGND");
    uint32_t first, tiles;
    std::memcpy(&first, &good[bgnd + 4], 4);
    std::memcpy(&tiles, &good[bgnd + 12], 4);
    const auto size = int32_t(good.size());
    // Each case writes one 32-bit value at a file position and names the words the error must
    // contain. The two large tile counts fail for different reasons. The entry has at least three
    // frames per tile, and 0x40000000 * 3 is past the 32-bit signed limit. 0x01000000 * 3 is
    // 50331648, which fits, but such a table would run beyond the end of the file.
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        const char* says;
    } cases[] = {
        {"entry count past the chunk", bgnd, 1000, "BGND"},
        {"entry offset past the file", bgnd + 4, size + 16, "background entry"},
        {"entry running off the file", bgnd + 4, size - 8, "background entry"},
        {"page offset past the file", first + 16, size - 4, "texture-page record"},
        {"name offset past the file", first, size + 4, "background name"},
        {"negative tile count", tiles + 48, -1, "negative"},
        {"negative frames per tile", tiles + 44, -3, "negative"},
        {"count times frames overflowing", tiles + 48, 0x40000000, "overflows"},
        {"frame table past the file", tiles + 48, 0x01000000, "frame table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so damage does not build up from one case to the next.
        std::vector<uint8_t> bad = good;
        std::memcpy(&bad[c.at], &c.value, 4);
        scope.begin();
        EXPECT_FALSE(scope.loadBytes(bad, "backgrounds.data"));
        const std::string& error = scope.loadError;
        EXPECT_NE(error.find("BGND"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The message must also give a hexadecimal offset, so that a bad file can be traced to the
        // place.
        EXPECT_NE(error.find("0x"), std::string::npos) << "the offset: " << error;
        scope.end();
    }
    // The loop ended its last scope; TearDown needs an open one.
    scope.begin();
}

TEST_F(BackgroundChunk, GameTextBuildsListsAndBuildsAgainToTheSameBytes) {
    const std::string text =
        "general\n    version 14\n    mode 2\nend\n"
        "texture_page 0 0 16 8 0 0 16 8 16 8 -1\n"
        "background \"far hills\"\n    transparent 1\n    page 0\nend\n"
        "background - index 3\n    smooth 1\n    preload 0\n    tiles 4 4 1 1 2 2 3 600\n"
        "    frames 1 2 3\n    frames 4 5 6\nend\n"
        "nodebug\n";
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::string listing;
    ASSERT_TRUE(listDataFile(files.dataFile, nullptr, listing, error)) << error;
    // The listing spells out values that the source text left to their defaults, here smooth 0,
    // preload 1 and format 1.
    EXPECT_NE(listing.find("background \"far hills\"\n    transparent 1\n    smooth 0\n    preload 1\n    page 0\n"
                           "    format 1\nend\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("background - index 3\n"), std::string::npos) << listing;
    // The two frames lines of the source come back as one. The tile set needs 2 * 3 = 6 values,
    // and how they are split over lines carries no meaning.
    EXPECT_NE(listing.find("    tiles 4 4 1 1 2 2 3 600\n    frames 1 2 3 4 5 6\n"), std::string::npos) << listing;
    GameDescription again;
    ASSERT_TRUE(parseGameText(listing, again, error)) << error << "\n" << listing;
    GameFiles rebuilt = buildGameFiles(again);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
    // Comparing the bytes of both builds shows that the listing loses nothing that the builder
    // writes for this game.
    EXPECT_EQ(rebuilt.dataFile, files.dataFile);

    // A frame table that does not match the tile set is refused by the builder.
    GameDescription wrong;
    // The text parses, because the parser does not compare the table with the tile set. The
    // builder does: 2 * 2 = 4 frames are needed and one is given.
    ASSERT_TRUE(parseGameText("background x\n    tiles 4 4 0 0 1 2 2 0\n    frames 1\nend\nnodebug\n", wrong, error));
    EXPECT_NE(buildGameFiles(wrong).error.find("frames"), std::string::npos);
}

// ---- the table, without graphics ----

class BackgroundTable : public ::testing::Test {
protected:
    // The hooks are process-wide, so SetUp keeps copies and TearDown puts them back for the tests
    // that follow.
    BackgroundDownloadHooks savedDownloads;
    BackgroundImageHooks savedImages;
    SpriteGraphicsHooks savedGraphics;
    // Static because the download hook is a lambda without captures and can't reach a fixture
    // object. It therefore outlives each test and is cleared in SetUp.
    static inline std::vector<std::string> started;

    void SetUp() override {
        savedDownloads = backgroundDownloadHooks;
        savedImages = backgroundImageHooks;
        savedGraphics = spriteGraphicsHooks;
        // Empty hooks leave the table with no image or graphics functions to call, so these tests
        // need no window or device.
        backgroundImageHooks = BackgroundImageHooks{};
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        started.clear();
        backgroundDownloadHooks.start = [](const char* url, int32_t index, int32_t flags) {
            // Records the request instead of fetching anything, as "address index flags".
            started.push_back(std::string(url) + " " + std::to_string(index) + " " + std::to_string(flags));
        };
        resetBackgroundTable();
    }
    void TearDown() override {
        // The table is emptied while the test's hooks are still in place, so the clean-up does not
        // reach the real graphics functions.
        shutdownBackgrounds();
        backgroundDownloadHooks = savedDownloads;
        backgroundImageHooks = savedImages;
        spriteGraphicsHooks = savedGraphics;
    }
};

TEST_F(BackgroundTable, SlotsNamesAndBadIds) {
    EXPECT_EQ(addEmptyBackground(), 0);
    EXPECT_EQ(addEmptyBackground(), 1);
    EXPECT_STREQ(backgroundName(1), "__background1");
    EXPECT_EQ(findBackgroundByName("__background1"), 1);
    // Two slots exist, so 2 is the first index past the end. The extreme values would show up a
    // range check that does arithmetic on the index.
    for (int32_t bad : {-1, 2, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(backgroundExists(bad));
        EXPECT_EQ(getBackground(bad), nullptr);
        EXPECT_STREQ(backgroundName(bad), "");
        EXPECT_FALSE(deleteBackground(bad));
        EXPECT_EQ(duplicateBackground(bad), -1);
        EXPECT_FALSE(assignBackground(bad, 0));
        EXPECT_FALSE(assignBackground(0, bad));
        EXPECT_FALSE(replaceBackgroundFromFile(bad, "a.png", false, false, true));
    }
    EXPECT_EQ(findBackgroundByName(nullptr), -1);
    EXPECT_EQ(addBackgroundFromFile(nullptr, false, false, true), -1);
    EXPECT_EQ(addBackgroundFromFile("no such file.png", false, false, true), -1);
    EXPECT_EQ(addBackgroundFromFileLegacy("no such file.png", true), -1);
    EXPECT_FALSE(replaceBackgroundFromFileLegacy(0, "no such file.png", true));
    // The failed adds above must not leave slots behind, so the count is still that of the two
    // empty backgrounds.
    EXPECT_EQ(backgroundCount(), 2);

    // A deleted slot stays, empty: its name goes and a lookup no longer finds it.
    EXPECT_TRUE(deleteBackground(0));
    EXPECT_FALSE(deleteBackground(0));
    EXPECT_EQ(backgroundCount(), 2);
    EXPECT_FALSE(backgroundExists(0));
    EXPECT_STREQ(backgroundName(0), "");
    EXPECT_EQ(findBackgroundByName("__background0"), -1);
    EXPECT_EQ(duplicateBackground(0), -1);
    EXPECT_FALSE(assignBackground(1, 0));  // an empty source

    // Assigning into the empty slot creates it; onto itself changes nothing.
    Background* source = getBackground(1);
    // Values unlike the defaults, so that copied and skipped fields can be told apart: size and
    // smooth carry over, the tile width does not.
    source->width = 30;
    source->height = 20;
    source->smooth = true;
    source->tileWidth = 8;
    EXPECT_TRUE(assignBackground(0, 1));
    ASSERT_TRUE(backgroundExists(0));
    // The new background is named after its own slot, not after the source.
    EXPECT_STREQ(backgroundName(0), "__background0");
    EXPECT_EQ(getBackground(0)->width, 30);
    EXPECT_TRUE(getBackground(0)->smooth);
    EXPECT_EQ(getBackground(0)->tileWidth, 0);  // the tile set is not copied
    // Self-assignment must be caught before the target is cleared, or the source's values would be
    // lost with it.
    EXPECT_TRUE(assignBackground(1, 1));
    EXPECT_EQ(source->width, 30);
    EXPECT_EQ(source->height, 20);
    EXPECT_TRUE(source->smooth);
}

TEST_F(BackgroundTable, WebAddressesGiveAnIndexAtOnceAndReplaceAnswersFalse) {
    addEmptyBackground();
    const int32_t index = addBackgroundFromFile("https://example.invalid/sky.png", true, false, true);
    // The slot is taken before any data arrives, so the game can keep the index. Until then the
    // size is 0 and there is no texture.
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(backgroundExists(index));
    EXPECT_EQ(getBackground(index)->width, 0);
    EXPECT_EQ(getBackground(index)->height, 0);
    EXPECT_EQ(getBackground(index)->texture, -1);
    // False does not mean that nothing happened: the download is still started, as the list at the
    // end shows.
    EXPECT_FALSE(replaceBackgroundFromFile(0, "http://example.invalid/a.gif", false, true, false));
    deleteBackground(0);
    EXPECT_FALSE(replaceBackgroundFromFile(0, "http://example.invalid/b.jpg", false, false, true));
    EXPECT_TRUE(backgroundExists(0));  // the empty slot was given a background to fill
    // Only the two exact scheme prefixes are web addresses.
    EXPECT_EQ(addBackgroundFromFile("HTTP://example.invalid/c.png", false, false, true), -1);
    EXPECT_EQ(addBackgroundFromFile("http:/example.invalid/c.png", false, false, true), -1);
    // The last number packs the three bool arguments as bits 1, 2 and 4 in call order: true,
    // false, true gives 1 + 4 = 5, and false, true, false gives 2. The two refused addresses must
    // leave no request here.
    EXPECT_EQ(started, (std::vector<std::string>{"https://example.invalid/sky.png 1 5",
                                                 "http://example.invalid/a.gif 0 2",
                                                 "http://example.invalid/b.jpg 0 4"}));
}

// ---- the texture handle ----

TEST(BackgroundHandle, TheHandleIsThePageEntrysElseTheTexture) {
    const SpriteGraphicsHooks saved = spriteGraphicsHooks;
    // Static so that the lambda can write it without a capture, as the hook requires.
    static TexturePageEntry* registered = nullptr;
    spriteGraphicsHooks.registerPageEntry = [](TexturePageEntry* e) {
        registered = e;
        return int32_t(0x40000003);
    };
    TexturePageEntry entry{};
    Background fromPage, fromTexture;
    fromPage.pageEntry = &entry;
    fromTexture.texture = 7;
    // Asking for the handle is what registers the page entry, and the hook's answer is passed on.
    // The value is unlike any texture number used here, so the two sources can't be confused.
    EXPECT_EQ(fromPage.textureHandle(), 0x40000003);
    EXPECT_EQ(registered, &entry);
    // Without a page entry the texture number is returned as it is.
    EXPECT_EQ(fromTexture.textureHandle(), 7);
    EXPECT_EQ(Background().textureHandle(), -1);
    fromTexture.texture = -1;  // not a real texture: nothing to free
    spriteGraphicsHooks = saved;
}

}  // namespace
