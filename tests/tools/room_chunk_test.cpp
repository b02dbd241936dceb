// The ROOM chunk of the data-file builder: its layout as Python's struct module
// reads it, the listing built again, and bad room blocks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"

namespace {

// A failed parse is recorded but does not end the test, because ASSERT macros cannot be used in a
// function that returns a value. The description is handed back either way, and the caller stops
// at its own files.ok() check if nothing can be built from it. Each call parses the fixture
// afresh, so a test may edit its copy freely.
GameDescription roomsGame() {
    std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/world/rooms.game.txt");
    std::stringstream text;
    text << in.rdbuf();
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text.str(), game, error)) << error;
    return game;
}

}  // namespace

TEST(RoomChunk, PythonReadsTheEntryLayout) {
    GameDescription game = roomsGame();
    // The second room is switched to format 2 here, not in the fixture. The rooms mode of
    // check_data_file.py reads the file built after this change, so the fixture, this line and the
    // script have to be changed together.
    game.rooms[1].format = 2;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::string path = std::string(PLAYFORM_BINARY_DIR) + "/rooms_test.data";
    std::string error, output;
    ASSERT_TRUE(writeFileBytes(path, files.dataFile, error)) << error;
    // Standard error is folded into the captured output, so a Python assertion or traceback shows
    // up in the failure message below.
    int status = runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/tools/check_data_file.py rooms " +
                                path + " 2>&1",
                            output);
    EXPECT_EQ(status, 0) << output;
}

// The text lookups check how single lines are spelled, while the byte comparison at the end
// catches a field that the listing drops or the parser reads back differently. It runs for two
// version numbers, since the same description has to survive under both.
TEST(RoomChunk, ListingAndBuildingAgainGivesTheSameBytes) {
    for (int version : {5, 15}) {
        GameDescription game = roomsGame();
        game.general.version = uint8_t(version);
        game.rooms[0].physics = true;
        game.rooms[0].gravityX = 1.5f;
        game.rooms[1].format = 2;
        // "#99" names a code entry by number. The builder accepts it and the lister prints it back
        // in the same form, whereas a plain name that matches no code entry is refused at build
        // time, as the last test of this group shows.
        game.rooms[1].instances.push_back({1, 2, 3, 4, "#99", 1, 1, 0, 0});
        GameFiles first = buildGameFiles(game);
        ASSERT_TRUE(first.ok()) << first.error;
        std::string text, error;
        ASSERT_TRUE(listDataFile(first.dataFile, text, error)) << error;
        EXPECT_NE(text.find("room \"first\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    instance 100 50 1 100001 ship_create 2 0.5 0x80FF0000 45\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    instance 1 2 3 4 #99 "), std::string::npos) << text;
        // Only the enabled flag and the 1.5 are set above. The 10 and 0.1 are values this test
        // leaves as roomsGame() supplied them.
        EXPECT_NE(text.find("    physics 1 1.5 10 0.1\n"), std::string::npos) << text;
        GameDescription again;
        ASSERT_TRUE(parseGameText(text, again, error)) << error << "\n" << text;
        GameFiles second = buildGameFiles(again);
        ASSERT_TRUE(second.ok()) << second.error;
        EXPECT_EQ(second.dataFile, first.dataFile) << "version " << version;
    }
}

TEST(RoomChunk, BadBlocksAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"room a\n    size 3\nend\n", "line 2: size takes 2 numbers"},
        {"room a\n    view 1 2\nend\n", "line 2: view takes 14 numbers"},
        {"room a\n    instance 1 2 3\nend\n", "line 2: instance takes X Y OBJECT ID CODE"},
        {"room a\n    tile 1 2 3\nend\n", "line 2: tile takes X Y BACKGROUND"},
        {"room a\n    physics 1 x 2 3\nend\n", "line 2: physics takes ENABLED"},
        {"room a\n    layers 3\nend\n", "line 2: unknown room line layers"},
        {"room a\n", "room has no end"},
    };
    for (const Case& c : cases) {
        GameDescription game;
        std::string error;
        EXPECT_FALSE(parseGameText(c.text, game, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Code names are resolved by buildGameFiles, not by the parser, so both texts must parse
    // cleanly and fail only when built. One uses the unknown name for the room itself and the
    // other for an instance, and the error names the room in both cases.
    for (const char* text : {"room a\n    creation_code nowhere\nend\n", "room a\n    instance 0 0 0 1 nowhere 1 1 0 0\nend\n"}) {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_NE(files.error.find("room a: unknown code nowhere"), std::string::npos) << files.error;
    }
}

namespace {

GameDescription layersGame() {
    std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/world/layers.game.txt");
    std::stringstream text;
    text << in.rdbuf();
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text.str(), game, error)) << error;
    return game;
}

}  // namespace

TEST(RoomChunk, PythonReadsTheLayerLists) {
    GameFiles files = buildGameFiles(layersGame());
    ASSERT_TRUE(files.ok()) << files.error;
    std::string path = std::string(PLAYFORM_BINARY_DIR) + "/layers_test.data";
    std::string error, output;
    ASSERT_TRUE(writeFileBytes(path, files.dataFile, error)) << error;
    int status = runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/tools/check_data_file.py layers " +
                                path + " 2>&1",
                            output);
    EXPECT_EQ(status, 0) << output;
}

// The first build carries a raw instance count, which the listing turns into the ids it covers.
// The bytes rebuilt from the listing are therefore compared with a third build, made from a
// description edited to say the same thing in the listed form, and not with the first one.
TEST(RoomChunk, LayerListsListAndBuildAgainToTheSameBytes) {
    GameDescription game = layersGame();
    // Raw counts and offsets survive the round trip as what they point at.
    game.rooms[0].layers.layers[1].instanceCount = 1;
    GameFiles first = buildGameFiles(game);
    ASSERT_TRUE(first.ok()) << first.error;
    std::string text, error;
    ASSERT_TRUE(listDataFile(first.dataFile, text, error)) << error;
    EXPECT_NE(text.find("    layer \"Backdrop\" 10 1 500\n        position 1.5 2\n        speed 0.5 -1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("        background 1 0 0 1 0 1 0x80FF0000 2 3\n"), std::string::npos) << text;
    // With the count forced to 1 the line has to end right after one id, which the newline in the
    // searched text makes sure of.
    EXPECT_NE(text.find("        instances 100002\n"), std::string::npos) << text;
    EXPECT_NE(text.find("        sprite \"deco\" 0 30 40 2 3 0x80FF0000 1.5 2 45\n"), std::string::npos) << text;
    EXPECT_NE(text.find("        cells 0x10000004 0x00000005 0x00000006\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    layer - 15 2 100\n"), std::string::npos) << text;
    GameDescription again;
    ASSERT_TRUE(parseGameText(text, again, error)) << error << "\n" << text;
    // Clears the forced count and cuts the list to the single id the listing showed, which is what
    // the parsed text now describes.
    game.rooms[0].layers.layers[1].instanceCount.reset();
    game.rooms[0].layers.layers[1].instances = {100002};
    GameFiles expected = buildGameFiles(game);
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.dataFile, expected.dataFile);
}

TEST(RoomChunk, BadLayerBlocksAreRefused) {
    // A layer is a block inside the room block and needs an end of its own, so texts for complete
    // layers close twice. The fragments leave out line numbers, so these cases pin down only the
    // wording.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"room a\n    layer x 1 2\n    end\nend\n", "layer takes NAME ID TYPE DEPTH"},
        {"room a\n    layer x 1 2 3\n        tilemap 1 2\n    end\nend\n", "malformed layer line tilemap"},
        {"room a\n    layer x 1 2 3\n        wobble 1\n    end\nend\n", "unknown layer line wobble"},
        {"room a\n    layer x 1 2 3\n", "layer has no end"},
        {"room a\n    layer_count x\nend\n", "layer_count takes a number"},
    };
    for (const Case& c : cases) {
        GameDescription game;
        std::string error;
        EXPECT_FALSE(parseGameText(c.text, game, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}
