// The builder's OBJT and TMLN writers: Python reads them back field by field
// in three layouts, the listing builds the same bytes again, and bad game text
// is refused with the line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"

namespace {

// Parses the fixture afresh on each call, so a test can change its copy, such as the version,
// without touching the next loop pass. The check is EXPECT_TRUE because gtest's ASSERT macros
// return without a value and so can't be used in a function that returns one; after a failed parse
// the caller still gets the game.
GameDescription objectsGame() {
    std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/tools/objects.game.txt");
    std::stringstream text;
    text << in.rdbuf();
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text.str(), game, error)) << error;
    return game;
}

}  // namespace

TEST(ObjectChunks, PythonReadsObjectsAndTimelinesInEachLayout) {
    for (int version : {5, 8, 9}) {
        GameDescription game = objectsGame();
        // The version has to be set before buildGameFiles runs, since the builder works from the
        // description it is handed.
        game.general.version = uint8_t(version);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        // The version in the name gives each pass its own file, so a failed layout's file is still
        // there to inspect after the later passes.
        std::string path = std::string(PLAYFORM_BINARY_DIR) + "/objects_test_" + std::to_string(version) + ".data";
        std::string error, output;
        ASSERT_TRUE(writeFileBytes(path, files.dataFile, error)) << error;
        // The script is told the version as well as the path. Its stderr is folded into output, so
        // a Python traceback shows up in the failure message.
        int status = runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/tools/check_data_file.py objects " +
                                    path + " " + std::to_string(version) + " 2>&1",
                                output);
        EXPECT_EQ(status, 0) << "version " << version << ": " << output;
    }
}

TEST(ObjectChunks, ListingAndBuildingAgainGivesTheSameBytes) {
    for (int version : {5, 9, 15}) {
        GameDescription game = objectsGame();
        game.general.version = uint8_t(version);
        GameFiles first = buildGameFiles(game);
        ASSERT_TRUE(first.ok()) << first.error;
        std::string text, error;
        ASSERT_TRUE(listDataFile(first.dataFile, text, error)) << error;
        // These three searches pin the listing to known fixture lines. Comparing bytes alone would
        // not show how the text spells an object, an event or a moment.
        EXPECT_NE(text.find("object \"ball\" index 2\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    event 3 1 -\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    moment 12 hit\n"), std::string::npos) << text;
        GameDescription again;
        ASSERT_TRUE(parseGameText(text, again, error)) << error << "\n" << text;
        GameFiles second = buildGameFiles(again);
        ASSERT_TRUE(second.ok()) << second.error;
        // The second build sees nothing but the listed text, so a field that the listing loses or
        // alters shows up as a byte difference.
        EXPECT_EQ(second.dataFile, first.dataFile) << "version " << version;
    }
}

// Event kinds and subtypes by name store the numbers the runtime dispatches on.
TEST(ObjectChunks, EventLinesTakeNamedKindsAndSubtypes) {
    // Each row pairs the words as written with the numbers expected: "EVENT_KEY_PRESS VK_SPACE"
    // must parse to kind 9, subtype 32, and be listed as "event 9 32 h". Plain numbers may stand
    // in either place.
    struct Case {
        const char* line;
        int32_t kind, subtype;
    } cases[] = {
        {"event EVENT_STEP 0 h", 3, 0},
        {"event EVENT_STEP STEP_BEGIN h", 3, 1},
        {"event EVENT_KEY_PRESS VK_SPACE h", 9, 32},
        {"event EVENT_KEY_RELEASE VK_F12 h", 10, 123},
        {"event EVENT_OTHER ASYNC_DIALOG h", 7, 63},
        {"event EVENT_OTHER 62 h", 7, 62},
        {"event EVENT_DRAW 64 h", 8, 64},
        {"event 4 1 h", 4, 1},
    };
    for (const Case& c : cases) {
        // The code block h is there because the builder refuses an event whose code it can't find,
        // though the parser accepts one.
        const std::string text = std::string("code h\n    exit.i\nend\nobject a\n    ") + c.line + "\nend\n";
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << c.line << ": " << error;
        // The two size checks are ASSERTs because the lines after them index element 0.
        ASSERT_EQ(game.objects.size(), 1u);
        ASSERT_EQ(game.objects[0].events.size(), 1u);
        EXPECT_EQ(game.objects[0].events[0].kind, c.kind) << c.line;
        EXPECT_EQ(game.objects[0].events[0].subtype, c.subtype) << c.line;
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        // The listing gives the numbers back.
        std::string listed;
        if (files.ok() && listDataFile(files.dataFile, listed, error)) {
            EXPECT_NE(listed.find("    event " + std::to_string(c.kind) + " " + std::to_string(c.subtype) + " h\n"),
                      std::string::npos)
                << listed;
        }
    }
}

// Refusals come in two stages. The parser rejects what is wrong within the text itself, mostly
// naming the line; the builder rejects what needs the whole game, such as an unknown code name or
// a repeated index, and names the object, timeline or value instead.
TEST(ObjectChunks, BadBlocksAreRefusedWithTheirLine) {
    // A known name in the wrong place is refused too: VK_SPACE is accepted as a subtype in the
    // test above but not as a kind here.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"object a\n    event 3 0\nend\n", "line 2: event takes KIND SUBTYPE CODE"},
        {"object a\n    event 3 x y\nend\n", "line 2: event subtype x is not a number or a named constant"},
        {"object a\n    event VK_SPACE 0 y\nend\n", "line 2: event kind VK_SPACE is not a number or an EVENT_ name"},
        {"object a\n    event EVENT_NOTHING 0 y\nend\n", "line 2: event kind EVENT_NOTHING is not a number or an EVENT_ name"},
        {"object a\n    event 7 PI y\nend\n", "line 2: event subtype PI is not a number or a named constant"},
        {"object a\n    colour 3\nend\n", "line 2: unknown object line colour"},
        {"object a\n    physics density\nend\n", "line 2: physics density takes a number"},
        {"object a\n", "object has no end"},
        {"object\nend\n", "object takes a name and optionally index N"},
        {"timeline t\n    moment 1\nend\n", "line 2: a timeline holds lines moment STEP CODE"},
    };
    for (const Case& c : cases) {
        GameDescription game;
        std::string error;
        EXPECT_FALSE(parseGameText(c.text, game, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // These texts are well formed but can't be built. In the third, object a gives no index and
    // takes 0 as the first object, so b's explicit 0 collides with it. Kind 12 is one past the
    // highest allowed.
    struct BuildCase {
        const char* text;
        const char* error;
    } builds[] = {
        {"object a\n    event 3 0 nowhere\nend\n", "object a: unknown code nowhere"},
        {"object a\n    event 12 0 -\nend\n", "event kind 12 is not 0 to 11"},
        {"object a\nend\nobject b index 0\nend\n", "object index 0 is given twice"},
        {"timeline t\n    moment 1 nowhere\nend\n", "timeline t: unknown code nowhere"},
    };
    for (const BuildCase& c : builds) {
        GameDescription game;
        std::string error;
        // Parsing must succeed here, which proves that the refusal comes from the builder.
        ASSERT_TRUE(parseGameText(c.text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        EXPECT_NE(files.error.find(c.error), std::string::npos) << files.error;
    }
}
