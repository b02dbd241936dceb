// The script table: the script chunk through the real loader (same names, a
// missing script), binding and global initialisation, and callScript's arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/script_chunk.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Counts the calls of builtinMark, which also returns the count. A result of 2 therefore means the
// second call since SetUp, whoever made the first.
int gMarks = 0;
// What the running scripts reported, in call order: a count line, then one line for each argument.
std::vector<std::string> gSeen;

void builtinMark(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    ++gMarks;
    *result = Value::makeReal(gMarks);
}
// Records the running script's argument count and arguments.
void builtinScriptArguments(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    gSeen.push_back("count " + std::to_string(currentArgumentCount));
    for (int32_t i = 0; i < currentArgumentCount; ++i) {
        // The text is a tracked buffer that the caller has to free. A null text is noted as an
        // empty string, so the list keeps one entry per argument.
        char* text = valueText(currentArguments[i]);
        gSeen.push_back(text ? text : "");
        freeTracked(text);
    }
    *result = Value::makeReal(currentArgumentCount);
}
void registerTestFunctions() {
    registerBuiltin("test_mark", builtinMark, 0, 0);
    registerBuiltin("test_script_arguments", builtinScriptArguments, 0, 0);
}

// A path that cannot be opened gives an empty string and no error at this point.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Clears the global tables both before and after each test, since game data, scripts, built-ins
// and variable names all outlive a fixture object.
class ScriptTable : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        freeGameData();
        freeScripts();
        freeBuiltinRegistry();
        resetVariableNameTables();
        // Set before anything is loaded, so that the test functions are registered during loading
        // and not by the test itself.
        loaderHooks.registerAllBuiltins = registerTestFunctions;
        installInterpreter();
        gMarks = 0;
        gSeen.clear();
    }
    void TearDown() override {
        freeScripts();
        freeGameData();
        freeBuiltinRegistry();
        resetVariableNameTables();
        loaderHooks = LoaderHooks{};
        consoleEchoOff = false;
        capture.reset();
    }

    // Goes from the text description to built file bytes, then adopts, prescans and loads them.
    // Binding is left to the tests, so that they can look at the unbound table or change the mode
    // first. A failed ASSERT here leaves this helper alone; the calling test goes on to its own
    // checks.
    void loadFixture() {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(readText(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/vm/scripts.game.txt"), game,
                                  error))
            << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.error.empty()) << files.error;
        ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "scripts.form"));
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
        ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
    }

    std::unique_ptr<ErrorCapture> capture;
};

TEST_F(ScriptTable, TheChunkFillsTheTableAndTheLaterOfTwoNamesWins) {
    loadFixture();
    ASSERT_EQ(scriptCount(), 3);
    EXPECT_TRUE(scriptExists(0));
    // Index 1 is a gap: it counts in scriptCount but has no record. It reports the same
    // placeholder name as index 5, which is past the end.
    EXPECT_FALSE(scriptExists(1));
    EXPECT_STREQ(scriptName(1), MissingScriptName);
    EXPECT_STREQ(scriptName(5), MissingScriptName);
    EXPECT_STREQ(scriptName(2), "twin");
    EXPECT_EQ(findScriptByName("twin"), 2);
    EXPECT_EQ(findScriptByName("init"), -1);
    // The code index is separate from the position in the table: script 2 uses code 1.
    EXPECT_EQ(getScript(2)->codeIndex, 1);

    ASSERT_TRUE(bindScriptsAfterLoad());
    EXPECT_EQ(gMarks, 1);  // the global initialisation ran once
    ASSERT_NE(getScript(0)->codeEntry, nullptr);
    EXPECT_NE(getScript(0)->codeEntry->codeObject, nullptr);
    EXPECT_EQ(getScript(1), nullptr);

    // A name call from bytecode reaches the later twin too: the function chunk resolved it by the table.
    Value result = Value::makeReal(0);
    EXPECT_TRUE(callScript(0, GlobalObject, GlobalObject, 0, &result, nullptr));
    // The first mark came from the global initialisation, so this call's mark is the second.
    EXPECT_EQ(result.real, 2.0);
    // The gap at index 1 and index 7 past the end are refused alike, with false.
    EXPECT_FALSE(callScript(1, GlobalObject, GlobalObject, 0, &result, nullptr));
    EXPECT_FALSE(callScript(7, GlobalObject, GlobalObject, 0, &result, nullptr));
}

TEST_F(ScriptTable, ThreeArgumentsArriveAndAreReleasedAfterTheCall) {
    loadFixture();
    ASSERT_TRUE(bindScriptsAfterLoad());
    Value arguments[3] = {Value::makeReal(1.5), Value::make(ValueKind::Undefined), Value::makeInt64(7)};
    arguments[1].initString("two");
    ScriptArgumentRow row{3, arguments};
    // Saved because callScript sets the count for the callee and has to put the caller's value
    // back.
    int32_t countBefore = currentArgumentCount;
    Value result = Value::makeReal(0);
    ASSERT_TRUE(callScript(findScriptByName("twin"), GlobalObject, GlobalObject, 3, &result, &row));
    EXPECT_EQ(gSeen, (std::vector<std::string>{"count 3", "1.5", "two", "7"}));
    EXPECT_EQ(result.real, 3.0);
    // The call consumes the row: each cell is released and set to Undefined, so the caller has
    // nothing left to give back, not even for the string.
    for (const Value& v : arguments) EXPECT_TRUE(v.is(ValueKind::Undefined));
    EXPECT_EQ(currentArgumentCount, countBefore);
}

// A script with nothing to run still releases its arguments, and a result cell
// that held a string drops it when a call writes it.
TEST_F(ScriptTable, ArgumentsAndTheOldResultAreReleasedWhenNothingRuns) {
    loadFixture();
    ASSERT_TRUE(bindScriptsAfterLoad());
    ScriptAsset* twin = getScript(findScriptByName("twin"));
    ASSERT_NE(twin, nullptr);
    CodeEntry* entry = twin->codeEntry;
    // Has a name but no function. With the code entry removed as well, the script exists and can
    // be called, yet has nothing to run. The record is local, so nativeBody must be reset before
    // the test ends.
    const NativeScriptRecord empty{"empty", nullptr};
    twin->codeEntry = nullptr;
    twin->nativeBody = &empty;
    // The two fields were changed directly on the record, so the table is told here, and again
    // after they are put back.
    noteScriptTableChange();
    Value arguments[1] = {Value::make(ValueKind::Undefined)};
    arguments[0].initString("held");
    RefString* record = arguments[0].str;
    // Our own reference takes the count from 1 to 2; the call's release must bring it back to 1.
    record->addRef();
    ScriptArgumentRow row{1, arguments};
    Value result = Value::makeReal(0);
    ASSERT_TRUE(callScript(findScriptByName("twin"), GlobalObject, GlobalObject, 1, &result, &row));
    EXPECT_TRUE(arguments[0].is(ValueKind::Undefined));
    EXPECT_EQ(record->refCount, 1);
    record->release();
    twin->nativeBody = nullptr;
    twin->codeEntry = entry;
    noteScriptTableChange();

    // The interpreter's result replaces a string the cell held (checked by the leak sanitizer).
    result.setString("old result");
    ASSERT_TRUE(callScript(0, GlobalObject, GlobalObject, 0, &result, nullptr));
    EXPECT_TRUE(result.is(ValueKind::Real));
    result.release();
}

TEST_F(ScriptTable, WithTheObjectModelEveryScriptBodyRunsOnceAtBinding) {
    loadFixture();
    ObjectModelMode = 1;
    bool bound = bindScriptsAfterLoad();
    // Reset before the assertion, because a failing ASSERT returns at once and would leave the
    // mode set for later tests.
    ObjectModelMode = 0;
    ASSERT_TRUE(bound);
    EXPECT_EQ(gMarks, 2);  // the global initialisation, then the first twin's body
    EXPECT_EQ(gSeen, (std::vector<std::string>{"count 0"}));  // the second twin's body, without arguments
}

TEST_F(ScriptTable, AScriptThatCannotBeBoundStopsLoading) {
    resizeScriptTable(1);
    auto* record = new ScriptAsset();
    record->name = "orphan";
    // No code is passed to bindScripts below, so index 99 cannot be found. The test doesn't delete
    // the record, which stays in the table until TearDown calls freeScripts.
    record->codeIndex = 99;
    setScript(0, record);
    EXPECT_FALSE(bindScripts(nullptr, 0));
    EXPECT_NE(ErrorCapture::lastReport().find("Script orphan cannot be bound"), std::string::npos);
}

}  // namespace
