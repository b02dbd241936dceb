// The script table: the script chunk through the real loader (same names, a
// missing script), binding and global initialisation, callScript's arguments,
// and the text stream with its version word.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "data/memory_stream.h"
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

int gMarks = 0;
std::vector<std::string> gSeen;

void builtinMark(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    ++gMarks;
    *result = Value::makeReal(gMarks);
}
// Records the running script's argument count and arguments.
void builtinScriptArguments(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    gSeen.push_back("count " + std::to_string(currentArgumentCount));
    for (int32_t i = 0; i < currentArgumentCount; ++i) {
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

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScriptTable : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>(true);
        consoleEchoOff = true;
        freeGameData();
        freeScripts();
        freeBuiltinRegistry();
        resetVariableNameTables();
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
    EXPECT_FALSE(scriptExists(1));
    EXPECT_STREQ(scriptName(1), MissingScriptName);
    EXPECT_STREQ(scriptName(5), MissingScriptName);
    EXPECT_STREQ(scriptName(2), "twin");
    EXPECT_EQ(findScriptByName("twin"), 2);
    EXPECT_EQ(findScriptByName("init"), -1);
    EXPECT_EQ(getScript(2)->codeIndex, 1);

    ASSERT_TRUE(bindScriptsAfterLoad());
    EXPECT_EQ(gMarks, 1);  // the global initialisation ran once
    ASSERT_NE(getScript(0)->codeEntry, nullptr);
    EXPECT_NE(getScript(0)->codeEntry->codeObject, nullptr);
    EXPECT_EQ(getScript(1), nullptr);

    // A name call from bytecode reaches the later twin too: the function chunk resolved it by the table.
    Value result = Value::makeReal(0);
    EXPECT_TRUE(callScript(0, GlobalObject, GlobalObject, 0, &result, nullptr));
    EXPECT_EQ(result.real, 2.0);
    EXPECT_FALSE(callScript(1, GlobalObject, GlobalObject, 0, &result, nullptr));
    EXPECT_FALSE(callScript(7, GlobalObject, GlobalObject, 0, &result, nullptr));
}

TEST_F(ScriptTable, ThreeArgumentsArriveAndAreReleasedAfterTheCall) {
    loadFixture();
    ASSERT_TRUE(bindScriptsAfterLoad());
    Value arguments[3] = {Value::makeReal(1.5), Value::make(ValueKind::Undefined), Value::makeInt64(7)};
    arguments[1].initString("two");
    ScriptArgumentRow row{3, arguments};
    int32_t countBefore = currentArgumentCount;
    Value result = Value::makeReal(0);
    ASSERT_TRUE(callScript(findScriptByName("twin"), GlobalObject, GlobalObject, 3, &result, &row));
    EXPECT_EQ(gSeen, (std::vector<std::string>{"count 3", "1.5", "two", "7"}));
    EXPECT_EQ(result.real, 3.0);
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
    const NativeScriptRecord empty{"empty", nullptr};
    twin->codeEntry = nullptr;
    twin->nativeBody = &empty;
    noteScriptTableChange();
    Value arguments[1] = {Value::make(ValueKind::Undefined)};
    arguments[0].initString("held");
    RefString* record = arguments[0].str;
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
    ObjectModelMode = 0;
    ASSERT_TRUE(bound);
    EXPECT_EQ(gMarks, 2);  // the global initialisation, then the first twin's body
    EXPECT_EQ(gSeen, (std::vector<std::string>{"count 0"}));  // the second twin's body, without arguments
}

TEST_F(ScriptTable, AScriptThatCannotBeBoundStopsLoading) {
    resizeScriptTable(1);
    auto* record = new ScriptAsset();
    record->name = "orphan";
    record->codeIndex = 99;
    setScript(0, record);
    EXPECT_FALSE(bindScripts(nullptr, 0));
    EXPECT_NE(ErrorCapture::lastReport().find("Script orphan cannot be bound"), std::string::npos);
}

// ---------------------------------------------------------------- the text stream

ScriptAsset* scriptWithText(const char* name, const char* text, bool asStream) {
    auto* record = new ScriptAsset();
    record->ownedName = duplicateString(name);
    record->name = record->ownedName;
    if (asStream) {
        record->textStream = new MemoryStream();
        record->textStream->writeString(text);
        scrambleBytes(record->textStream->data(), size_t(record->textStream->position()));
    } else {
        record->sourceText = duplicateString(text);
    }
    return record;
}

TEST_F(ScriptTable, TheTextStreamRoundTripsInBothVersions) {
    for (int32_t version : {400, 800}) {
        SCOPED_TRACE(version);
        resizeScriptTable(3);
        setScript(0, scriptWithText("plain", "x = 1;", false));
        setScript(2, scriptWithText("stored", "y = \"caf\xC3\xA9\";", true));
        char* before = getScript(2)->text();
        EXPECT_STREQ(before, "y = \"caf\xC3\xA9\";");
        freeTracked(before);

        MemoryStream stream;
        writeScriptTable(stream, version);
        stream.setPosition(0);
        int32_t word = stream.readInt32();
        EXPECT_EQ(word, version);
        stream.setPosition(0);
        ASSERT_TRUE(readScriptTable(stream));
        ASSERT_EQ(scriptCount(), 3);
        EXPECT_FALSE(scriptExists(1));
        EXPECT_STREQ(scriptName(0), "plain");
        EXPECT_STREQ(scriptName(2), "stored");
        char* a = getScript(0)->text();
        char* b = getScript(2)->text();
        EXPECT_STREQ(a, "x = 1;");
        EXPECT_STREQ(b, "y = \"caf\xC3\xA9\";");
        EXPECT_NE(getScript(2)->textStream, nullptr);
        freeTracked(a);
        freeTracked(b);
    }
}

TEST_F(ScriptTable, BadStreamsAreRefused) {
    MemoryStream badVersion;
    badVersion.writeInt32(500);
    badVersion.writeInt32(0);
    badVersion.setPosition(0);
    EXPECT_FALSE(readScriptTable(badVersion));

    MemoryStream badWord;
    badWord.writeInt32(400);
    badWord.writeInt32(1);
    badWord.writeBool(true);
    badWord.writeString("s");
    badWord.writeInt32(600);
    badWord.setPosition(0);
    EXPECT_FALSE(readScriptTable(badWord));
    EXPECT_EQ(scriptCount(), 0);

    MemoryStream hugeCount;
    hugeCount.writeInt32(800);
    hugeCount.writeInt32(0x7FFFFFFF);
    hugeCount.setPosition(0);
    EXPECT_FALSE(readScriptTable(hugeCount));

    // A table cut short reads what is there as missing scripts, without reading past the end.
    MemoryStream cut;
    cut.writeInt32(400);
    cut.writeInt32(2);
    cut.writeBool(true);
    cut.writeString("only");
    cut.setPosition(0);
    readScriptTable(cut);
}

}  // namespace
