/*
 * Builds a small game with a debug file from game text, loads both through the real loader, and
 * checks that code entries find their source text and line marks. The fixture installs the debug
 * bytes first, then adopts, prescans and loads the data file, and makes one CodeEntry per loaded
 * code. A bytecode offset then leads through an entry's line table to a line of its source. The
 * loader's state is global, so it is freed before and after each test. Other tests feed in debug
 * files that are short, damaged or carry other tags.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/debug_info.h"
#include "data/game_data.h"
#include "tests/data/sample_files.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/variable_names.h"
#include "vm/variables.h"


namespace {

// Two code entries with sources and line marks, one without; instance names.
const char* const kGame = R"(general
    version 15
end
globals score lives
code init
    .source <<SOURCE
score = 0;
lives = 3;
SOURCE
    .line 1
    pushi.e 0
    pop.v.i global.score
    .line 2
    pushi.e 3
    pop.v.i global.lives
end
code bare
    exit.i
end
code step
    .source "lives = lives - 1;"
    .entry step_tail tail
    .line 1
    pushi.e 1
tail:
    exit.i
end
debug_instance inst_player
debug_instance "inst two"
)";

GameFiles buildExample() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(kGame, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files;
}

class DebugInfoTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        commandLineSwitches = CommandLineSwitches{};
        freeGameData();
        resetVariableNameTables();
    }
    void TearDown() override {
        for (CodeEntry* e : entries_) {
            delete e->codeObject;
            delete e->lineTable;
            delete e;
        }
        freeGameData();
        resetVariableNameTables();
    }

    // Loads the data file with a debug file as the runtime does, then makes the code entries.
    void load(const GameFiles& files, std::vector<uint8_t> debug) {
        installDebugInfo(std::move(debug), "test.dbginfo");
        // A failing ASSERT leaves load() but not the test that called it, so the tests check
        // entries_.size() before they index the list.
        ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "test.form"));
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
        ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
        for (int32_t k = 0; k < LoadedCode.codeCount; ++k) {
            entries_.push_back(new CodeEntry());
            entries_.back()->init(k, 0);
        }
    }
    std::string lineAt(int32_t entry, int32_t offset) {
        const CodeEntry* e = entries_[size_t(entry)];
        return sourceLineText(findLineTableEntry(e->lineTable, offset), e->source);
    }

    std::vector<CodeEntry*> entries_;
};

}  // namespace

TEST_F(DebugInfoTest, CodeEntriesFindTheirSourcesAndLinesThroughTheLoader) {
    GameFiles files = buildExample();
    load(files, files.debugFile);
    ASSERT_EQ(entries_.size(), 4u);
    EXPECT_STREQ(entries_[0]->source, "score = 0;\nlives = 3;");
    EXPECT_EQ(lineAt(0, 0), "score = 0;");
    // pushi.e takes 4 bytes and pop.v.i takes 8, so the second line mark is at offset 12. Offset
    // 20 lies inside the last pop and has no mark, so the nearest earlier mark applies.
    EXPECT_EQ(lineAt(0, 12), "lives = 3;");
    EXPECT_EQ(lineAt(0, 20), "lives = 3;");
    EXPECT_EQ(entries_[1]->source, NoSourceText);
    EXPECT_EQ(entries_[1]->lineTable, nullptr);
    EXPECT_EQ(lineAt(2, 4), "lives = lives - 1;");
    // An entry that starts inside step's bytecode shares its block, source and lines.
    EXPECT_STREQ(entries_[3]->name, "step_tail");
    // step_tail begins at the label after one 4-byte pushi.e.
    EXPECT_EQ(entries_[3]->entryOffset, 4);
    EXPECT_EQ(entries_[3]->codeObject->bytecode(), entries_[2]->codeObject->bytecode());
    EXPECT_EQ(lineAt(3, 4), "lives = lives - 1;");
    EXPECT_STREQ(debugInstanceName(0), "inst_player");
    EXPECT_STREQ(debugInstanceName(1), "inst two");
    EXPECT_EQ(debugInstanceName(2), nullptr);
    EXPECT_EQ(debugInstanceName(-1), nullptr);
}

TEST_F(DebugInfoTest, ListsShorterThanTheCodeListLeaveTheRestWithoutLines) {
    GameFiles files = buildExample();
    // One line table and one source, for code entry 0 only.
    ChunkPayload lines;
    // A list holds its count and then one offset per item. Here these take 8 bytes, so the one
    // item starts at offset 8 of the payload.
    lines.u32(1).local(8).u32(2).u32(0).u32(0);
    ChunkPayload sources;
    sources.u32(1).local(8).text("score = 0;\nlives = 3;");
    std::vector<uint8_t> debug = buildForm({{"DBGI", lines}, {"SCPT", sources}, {"INST", ChunkPayload().u32(0)}});
    load(files, debug);
    ASSERT_EQ(entries_.size(), 4u);
    // The second mark is gone, so offset 12 now falls back to the first line.
    EXPECT_EQ(lineAt(0, 12), "score = 0;");
    for (int k : {1, 2, 3}) {
        EXPECT_EQ(entries_[size_t(k)]->lineTable, nullptr);
        EXPECT_EQ(entries_[size_t(k)]->source, NoSourceText);
        EXPECT_EQ(lineAt(k, 0), NoSourceLineText);
    }
    EXPECT_EQ(debugInstanceName(0), nullptr);
}

TEST_F(DebugInfoTest, AFileThatCannotBeWalkedGivesNoDebugInformation) {
    GameFiles files = buildExample();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> longer = files.debugFile;
    longer.push_back(0);
    // The chunk claims 1000 items but holds just the 4-byte count.
    std::vector<uint8_t> badCount = buildForm({{"DBGI", ChunkPayload().u32(1000)}});
    std::vector<uint8_t> cutChunk = buildForm({{"SCPT", ChunkPayload().u32(0).u32(0)}});
    cutChunk.resize(cutChunk.size() - 4);
    // The FORM length is lowered to match the cut, so the overall size check passes and the
    // chunk's own length is what fails.
    storeU32(cutChunk, 4, uint32_t(cutChunk.size() - 8));
    const Case cases[] = {
        {"size is not the FORM length plus 8", longer},
        {"a list count that does not fit its chunk", badCount},
        {"a chunk that runs past the end", cutChunk},
        {"not a FORM file", {'n', 'o', 'p', 'e', 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh load. TearDown deletes the entries but leaves their pointers in
        // entries_, so the list is cleared, or the next TearDown would delete them twice.
        TearDown();
        entries_.clear();
        SetUp();
        load(files, c.bytes);
        EXPECT_FALSE(gameData.debugFile.present);
        EXPECT_TRUE(gameData.debugInfo.empty());
        EXPECT_EQ(LoadedCode.debugBase, nullptr);
        ASSERT_EQ(entries_.size(), 4u);
        EXPECT_EQ(entries_[0]->source, NoSourceText);
        EXPECT_EQ(entries_[0]->lineTable, nullptr);
    }
}

TEST_F(DebugInfoTest, OtherTagsArePassedBy) {
    DataError error;
    std::vector<uint8_t> bytes = buildForm({{"ZZZZ", ChunkPayload().u32(7)}, {"INST", ChunkPayload().u32(0)}, {"DBGI", ChunkPayload().u32(0)}});
    DebugInfoFile info = readDebugInfoChunks(bytes.data(), uint32_t(bytes.size()), error, "debug");
    EXPECT_TRUE(info.present) << error.message;
    EXPECT_EQ(info.lineTableCount, 0u);
    // An empty list still has a place in the file. A source list that is absent is marked by 0.
    EXPECT_NE(info.lineTableListAt, 0u);
    EXPECT_EQ(info.sourceListAt, 0u);
}
