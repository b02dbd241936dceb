/*
 * Checks how option values get from a game file's options chunk, from the options file and from
 * the command line into shared globals, and how the language table is filled and searched. The
 * chunk tests build a FORM image in memory and either send it through adoption, prescan and load,
 * or hand one payload straight to the options reader. The options-file tests parse ini text and
 * pass it to readOptionsFile. Results are read back from globals such as gameOptions,
 * optionsFileSettings and languageTable, so the fixture puts those it uses back to a fresh state
 * before a test runs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/language_table.h"
#include "io/decode_budgets.h"
#include "io/ini_file.h"
#include "tests/data/sample_files.h"


namespace {

class OptionsTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        commandLineSwitches = CommandLineSwitches{};
        optionsFileSettings = OptionsFileSettings{};
        gameOptions = GameOptions{};
        freeGameData();
    }
    void TearDown() override {
        freeGameData();
        commandLineSwitches = CommandLineSwitches{};
        optionsFileSettings = OptionsFileSettings{};
    }

    // Loads a file of a general chunk of the version and the given chunk.
    bool loadWith(uint8_t version, const FormChunk& chunk) {
        // The expectations here are non-fatal because gtest's ASSERT macros need a void function.
        // Adoption and prescan have to succeed, while the result of the load pass goes back to the
        // caller, which may want a failure. The local file vector is gone on return, so strings a
        // test reads later must live in the adopted image.
        GeneralSettings g = testGeneral();
        g.version = version;
        std::vector<uint8_t> file = buildForm({{"GEN8", generalChunkPayload(g)}, chunk});
        EXPECT_TRUE(adoptGameDataBytes(file.data(), file.size(), "options.form"));
        EXPECT_TRUE(prescanGameData(gameData.bytes, gameData.size));
        return loadGameDataChunks(gameData.bytes, gameData.size);
    }

    // Runs the options chunk reader alone over a payload (result of the reader).
    bool readOptions(uint8_t version, const ChunkPayload& payload) {
        // The reader receives only the chunk, so the version has to reach it through global state.
        // Loading a small file with that version first sets it up; the DAFL chunk is just filler.
        loadWith(version, {"DAFL", ChunkPayload().u32(0)});
        std::vector<uint8_t> file = buildForm({{"OPTN", payload}});
        file_ = file;
        // The payload starts at byte 16: 8 bytes of FORM tag and length, then 8 bytes of OPTN tag
        // and length. Errors go to error_ and not to gameData.error, so tests using this helper
        // must look there.
        ByteReader chunk = ByteReader::forChunk(file_.data(), uint32_t(file_.size()), 16,
                                                uint32_t(payload.size()), &error_, "options.form",
                                                makeChunkTag("OPTN"));
        return readOptionsChunk(chunk);
    }

    IniFile ini(const std::string& text) {
        IniFile file;
        file.openFromText(text);
        return file;
    }

    // Holds the bytes the ByteReader walks. As a member it outlives the readOptions call.
    std::vector<uint8_t> file_;
    // Not cleared between two readOptions calls of one test; gtest builds a new fixture object for
    // the next test.
    DataError error_;
};

// Besides the two named flags, bits 10 to 14 (0x7C00), 16 and 18 are on, which adds 0x57C00.
constexpr uint32_t kDefaults = kOptionShowCursor | kOptionFullScreenKey | (0x1Fu << 10) | (1u << 16) | (1u << 18);

}  // namespace

TEST_F(OptionsTest, ResetGivesTheDefaultsAndKeepsTheAudioEngineChoice) {
    // Starts without the default bits, so their presence afterwards shows that the reset adds
    // them. Full screen is the one bit set here that has to disappear; the other three survive.
    gameOptions.flags = kOptionNewAudioEngine | kOptionCollisionTree | kOptionFullScreen | (1u << 23);
    gameOptions.constants.push_back({"a", "b"});
    resetOptions();
    EXPECT_EQ(gameOptions.flags, kDefaults | kOptionNewAudioEngine | kOptionCollisionTree | (1u << 23));
    EXPECT_EQ(gameOptions.windowColour, 0xFFFFFFu);
    EXPECT_EQ(gameOptions.unnamedValue10, 100);
    EXPECT_EQ(gameOptions.unnamedValue38, 255);
    EXPECT_TRUE(gameOptions.constants.empty());
}

TEST_F(OptionsTest, BothLayoutsGiveTheSameOptions) {
    OptionsSettings o = testOptions();
    // The flags leave out the show-cursor default on purpose: the exact comparison below fails if
    // a default stays set beside what the chunk holds.
    o.flags = kOptionFullScreen | kOptionNewAudioEngine | kOptionSetDisplayMode | kOptionFreezeWhenInactive |
              kOptionErrorsAreFatal | kOptionUnsetVariableReads | (1u << 23);
    o.windowColour = 0x00FF8040;
    o.colourDepth = 1;
    o.resolution = 3;
    o.refreshRate = 2;
    // GAME_VERSION and GAME_BUILD also feed the two overlay values. The number is read leniently:
    // "  -42xyz" skips the leading blanks, stops at the x and gives -42.
    o.constants = {{"GAME_VERSION", "7"}, {"GAME_BUILD", "  -42xyz"}, {"other", "text"}};
    for (bool newer : {true, false}) {
        SCOPED_TRACE(newer ? "newer layout" : "older layout");
        // Both payloads are loaded as version 14, so the reader has to tell the layouts apart by
        // the payload and not by the version.
        ASSERT_TRUE(loadWith(14, {"OPTN", newer ? optionsChunkPayload(o) : olderOptionsPayload(o)})) << gameData.error.message;
        EXPECT_EQ(gameOptions.flags, o.flags);
        EXPECT_EQ(gameOptions.windowColour, 0x00FF8040u);
        EXPECT_EQ(gameOptions.colourDepth, 1);
        EXPECT_EQ(gameOptions.resolution, 3);
        EXPECT_EQ(gameOptions.refreshRate, 2);
        ASSERT_EQ(gameOptions.constants.size(), 3u);
        EXPECT_EQ(gameOptions.constants[2].name, "other");
        EXPECT_EQ(gameOptions.constants[2].value, "text");
        EXPECT_EQ(gameOptions.overlayValue1, 7);
        EXPECT_EQ(gameOptions.overlayValue2, -42);
    }
}

TEST_F(OptionsTest, NewerLayoutOfAnotherFormatIsIgnored) {
    OptionsSettings o = testOptions();
    o.flags = kOptionFullScreen;
    o.windowColour = 1;
    o.format = 1;
    // An unexpected format makes the reader return false without recording an error, so a caller
    // must not treat false alone as damaged data.
    EXPECT_FALSE(readOptions(14, optionsChunkPayload(o)));
    EXPECT_FALSE(error_.failed);
    // The mask drops the new audio engine bit and bits 23 to 26 from the comparison. What remains
    // must equal the defaults, which shows that the payload's full-screen flag was not applied.
    EXPECT_EQ(gameOptions.flags & ~(kOptionNewAudioEngine | (0xFu << 23)), kDefaults);
    EXPECT_EQ(gameOptions.windowColour, 0xFFFFFFu);
}

TEST_F(OptionsTest, OlderLayoutReadsWord0x88FromVersion5AndClearsBits24And25) {
    OptionsSettings o = testOptions();
    o.flags = 1u << 23;
    for (uint8_t version : {4, 5}) {
        SCOPED_TRACE(int(version));
        // Bit 23 is left out here, so finding it set later means it came from the payload: version
        // 4 gives 0 and version 5 gives 1. Bits 24 and 25 are set so that their clearing can be
        // seen.
        gameOptions.flags = (1u << 24) | (1u << 25) | (1u << 26);
        EXPECT_TRUE(readOptions(version, olderOptionsPayload(o)));
        EXPECT_EQ((gameOptions.flags >> 23) & 1, version >= 5 ? 1u : 0u);
        EXPECT_EQ(gameOptions.flags & ((1u << 24) | (1u << 25)), 0u);
        EXPECT_TRUE(gameOptions.has(kOptionCollisionTree));  // not part of the older layout
    }
}

TEST_F(OptionsTest, WindowedSwitchClearsFullScreen) {
    // Has to be set before the read, because the switch is applied while the chunk is read and not
    // when the flag is queried.
    commandLineSwitches.windowed = true;
    OptionsSettings o = testOptions();
    o.flags = kOptionFullScreen | kOptionShowCursor;
    EXPECT_TRUE(readOptions(14, optionsChunkPayload(o)));
    EXPECT_FALSE(gameOptions.has(kOptionFullScreen));
    EXPECT_TRUE(gameOptions.has(kOptionShowCursor));
}

TEST_F(OptionsTest, ConstantCountThatDoesNotFitIsAnError) {
    OptionsSettings o = testOptions();
    o.constants = {{"a", "b"}};
    ChunkPayload p = optionsChunkPayload(o);
    // Overwrites the constant count with 1000 while the payload still holds a single pair. The
    // count must be checked against the bytes present before entries are read, and the message
    // quotes it in decimal.
    p.putU32(0x3C, 1000);
    readOptions(14, p);
    EXPECT_TRUE(error_.failed);
    EXPECT_NE(error_.message.find("OPTN chunk at offset"), std::string::npos) << error_.message;
    EXPECT_NE(error_.message.find("count 1000"), std::string::npos);
}

TEST_F(OptionsTest, OptionsFileSettings) {
    // Switch numbers start at 1 in the file and at 0 in the array, so PlatformSwitch2=0 clears
    // index 1. Any nonzero number such as 5 counts as on, and switches 1 and 4, which the text
    // omits, stay on. The heartbeat value loses its quotes and splits at the colon, and the
    // negative sleep margin becomes 0.
    IniFile file = ini(
        "[Runtime]\nPlatformSwitch2=0\nPlatformSwitch3=5\nDebugMode=1\nTraceScripts=0\n"
        "DebuggerHeartbeat=\"10.0.0.5:7000\"\n"
        "[Graphics]\nDeferredTextures=1\nVertexBatchMode=2\nFlipPresentation=1\nSleepMargin=-3\n");
    readOptionsFile(&file);
    const OptionsFileSettings& s = optionsFileSettings;
    EXPECT_TRUE(s.platformSwitches[0]);
    EXPECT_FALSE(s.platformSwitches[1]);
    EXPECT_TRUE(s.platformSwitches[2]);
    EXPECT_TRUE(s.platformSwitches[3]);
    EXPECT_TRUE(s.debugMode);
    EXPECT_FALSE(s.scriptTracing);
    EXPECT_TRUE(s.debuggerLink.enabled);
    EXPECT_EQ(s.debuggerLink.host, "10.0.0.5");
    EXPECT_EQ(s.debuggerLink.port, 7000);
    EXPECT_TRUE(s.deferredTextures);
    EXPECT_EQ(s.vertexBatchMode, 2);
    EXPECT_TRUE(s.flipPresentation);
    EXPECT_EQ(s.sleepMargin, 0);
}

// The decoding limits: defaults of 2 GiB of image memory and 1 GiB, whole numbers past
// 32 bits taken, anything else refused with a line and the setting kept.
TEST_F(OptionsTest, DecodingLimitsComeFromTheOptionsFile) {
    EXPECT_EQ(optionsFileSettings.imageMemoryBudget, int64_t(2147483648));
    EXPECT_EQ(optionsFileSettings.zipExtractionCap, int64_t(1073741824));
    // The first row passes 8589934592, which is 2^33 and needs more than 32 bits. Zero is a valid
    // limit and blanks around it are ignored. A negative number, a unit suffix, a 20-digit number
    // beyond the 64-bit range and an empty value all leave the default. The last row swaps the
    // sections, so neither key is found.
    struct Case {
        const char* text;
        int64_t budget;
        int64_t cap;
    } cases[] = {
        {"[Graphics]\nImageMemoryBudget=1000\n[Runtime]\nZipExtractionCap=8589934592\n", 1000, int64_t(8) << 30},
        {"[Graphics]\nImageMemoryBudget= 0 \n[Runtime]\nZipExtractionCap=0\n", 0, 0},
        {"[Graphics]\nImageMemoryBudget=-5\n[Runtime]\nZipExtractionCap=12kb\n", 2147483648, 1073741824},
        {"[Graphics]\nImageMemoryBudget=99999999999999999999\n[Runtime]\nZipExtractionCap=\n", 2147483648,
         1073741824},
        {"[Runtime]\nImageMemoryBudget=7\n[Graphics]\nZipExtractionCap=7\n", 2147483648, 1073741824},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without a fresh object, a number accepted in an earlier row would remain and the refused
        // rows would not show the defaults.
        optionsFileSettings = OptionsFileSettings{};
        IniFile file = ini(c.text);
        readOptionsFile(&file);
        EXPECT_EQ(optionsFileSettings.imageMemoryBudget, c.budget);
        EXPECT_EQ(optionsFileSettings.zipExtractionCap, c.cap);
    }
}

// The budgets of JSON decodes and CSV grids, in the first section, read as the
// other limits are.
TEST_F(OptionsTest, TextDecodeBudgetsComeFromTheOptionsFile) {
    // The fixture does not reset these budgets, so the test puts them back itself. The loop uses
    // only non-fatal checks, so a mismatch still reaches the restore at the end.
    const TextDecodeBudgets saved = textDecodeBudgets;
    // An exponent form such as 1e6 is refused just like a negative number, and keys under Graphics
    // are not looked at.
    struct Case {
        const char* text;
        int64_t json;
        int64_t csv;
    } cases[] = {
        {"[Runtime]\nJsonDecodeBudget=65536\nCsvGridBudget=8589934592\n", 65536, int64_t(8) << 30},
        {"[Runtime]\nJsonDecodeBudget=-1\nCsvGridBudget=1e6\n", kDefaultJsonDecodeBudget, kDefaultCsvGridBudget},
        {"[Graphics]\nJsonDecodeBudget=5\nCsvGridBudget=5\n", kDefaultJsonDecodeBudget, kDefaultCsvGridBudget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        textDecodeBudgets = TextDecodeBudgets{};
        IniFile file = ini(c.text);
        readOptionsFile(&file);
        EXPECT_EQ(textDecodeBudgets.jsonDecode, c.json);
        EXPECT_EQ(textDecodeBudgets.csvGrid, c.csv);
    }
    textDecodeBudgets = saved;
}

TEST_F(OptionsTest, HeartbeatWithoutColonKeepsOnlyTheHost) {
    // A port of 99 set beforehand shows that text without a colon replaces the host alone: the
    // port is left as it was and the link is not enabled.
    optionsFileSettings.debuggerLink.port = 99;
    IniFile file = ini("[Runtime]\nDebuggerHeartbeat=somehost\n");
    readOptionsFile(&file);
    EXPECT_EQ(optionsFileSettings.debuggerLink.host, "somehost");
    EXPECT_EQ(optionsFileSettings.debuggerLink.port, 99);
    EXPECT_FALSE(optionsFileSettings.debuggerLink.enabled);
}

TEST_F(OptionsTest, CommandLineSettingsWinOverTheOptionsFile) {
    // The Set marks say that the values already in optionsFileSettings came from the command line,
    // so the file's 2 and 9 must not replace 1 and 4.
    commandLineSwitches.vertexBatchModeSet = true;
    commandLineSwitches.sleepMarginSet = true;
    commandLineSwitches.flipPresentation = true;
    optionsFileSettings.vertexBatchMode = 1;
    optionsFileSettings.sleepMargin = 4;
    IniFile file = ini("[Graphics]\nVertexBatchMode=2\nSleepMargin=9\nFlipPresentation=0\n");
    readOptionsFile(&file);
    EXPECT_EQ(optionsFileSettings.vertexBatchMode, 1);
    EXPECT_EQ(optionsFileSettings.sleepMargin, 4);
    // With the marks gone the file counts again: the margin becomes 9, while the invalid mode 3
    // leaves the earlier 1 in place.
    commandLineSwitches = CommandLineSwitches{};
    IniFile bad = ini("[Graphics]\nVertexBatchMode=3\nSleepMargin=9\n");
    readOptionsFile(&bad);
    EXPECT_EQ(optionsFileSettings.vertexBatchMode, 1);  // 3 is not a mode
    EXPECT_EQ(optionsFileSettings.sleepMargin, 9);
}

TEST_F(OptionsTest, DebuggerLinkOpensOnlyWhenAskedForAndNeverWhenVetoed) {
    EXPECT_FALSE(shouldOpenDebuggerLink());  // debug mode off no longer opens it
    IniFile file = ini("[Runtime]\nDebuggerLink=1\n");
    readOptionsFile(&file);
    EXPECT_TRUE(shouldOpenDebuggerLink());
    // The veto belongs to the loaded game's general data and beats the options file. It is written
    // directly here, since the decision reads the globals at the time of the call.
    gameData.general.debugLinkVeto = 1;
    EXPECT_FALSE(shouldOpenDebuggerLink());
    gameData.general.debugLinkVeto = 0;
    // Drops the file's request, so that only the command-line switch can open the link in the last
    // check.
    optionsFileSettings = OptionsFileSettings{};
    commandLineSwitches.debuggerLink = true;
    EXPECT_TRUE(shouldOpenDebuggerLink());
}

// ---- language table ----

class LanguageTest : public OptionsTest {};

TEST_F(LanguageTest, ChunkFillsTheTable) {
    // Texts are stored per language in the order of the entry names, so texts[1] is the
    // translation of entryNames[1]. After a load with languages present, the first one is current.
    ASSERT_TRUE(loadWith(14, {"LANG", languageChunkPayload({{"greeting", "bye"}, {{"English", "GB", {"Hello", "Bye"}}, {"German", "", {"Hallo", "Tschuess"}}}})}));
    ASSERT_EQ(languageTable.entryNames.size(), 2u);
    EXPECT_STREQ(languageTable.entryNames[1], "bye");
    ASSERT_EQ(languageTable.languages.size(), 2u);
    EXPECT_STREQ(languageTable.languages[1].name, "German");
    EXPECT_STREQ(languageTable.languages[1].texts[1], "Tschuess");
    EXPECT_EQ(languageTable.current, 0);
}

TEST_F(LanguageTest, EmptyChunkGivesNoLanguage) {
    // Three header words and nothing behind them still load. With no language to choose, current
    // is -1 and not 0, so it must be checked before it is used as an index.
    ASSERT_TRUE(loadWith(14, {"LANG", ChunkPayload().u32(1).u32(0).u32(3)}));
    EXPECT_TRUE(languageTable.languages.empty());
    EXPECT_EQ(languageTable.current, -1);
    // Filled beforehand, so that empty optionals afterwards show the call clears its outputs and
    // does not merely leave them alone.
    std::optional<std::string> name = "x", region = "y";
    currentLanguage(&name, &region);
    EXPECT_FALSE(name.has_value());
    EXPECT_FALSE(region.has_value());
    selectLanguage("English", "");  // an empty table changes nothing
    EXPECT_EQ(languageTable.current, -1);
}

TEST_F(LanguageTest, CountsThatDoNotFitAreAnError) {
    // The smaller count matters too: 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32 bits
    // and would look as if it fitted.
    for (uint32_t count : {0x10000u, 0x7FFFFFFFu}) {  // the second would overflow a 64-bit product
        SCOPED_TRACE(count);
        EXPECT_FALSE(loadWith(14, {"LANG", ChunkPayload().u32(1).u32(count).u32(count).u32(0)}));
        EXPECT_NE(gameData.error.message.find("LANG chunk"), std::string::npos) << gameData.error.message;
        EXPECT_TRUE(languageTable.languages.empty());
    }
}

TEST_F(LanguageTest, SelectLanguage) {
    // The order of preference is an exact match of name and region, then the last entry of that
    // name with an empty region, then the first entry of that name, then index 0. In the second
    // row region C matches nothing, so index 2 with its empty region beats index 0.
    struct Case {
        std::vector<LanguageText> languages;
        const char* name;
        const char* region;
        int32_t selected;
    };
    const std::vector<Case> cases = {
        {{{"en", "A", {"1"}}, {"en", "B", {"2"}}}, "en", "C", 0},                       // first of the name
        {{{"en", "A", {"1"}}, {"en", "B", {"2"}}, {"en", "", {"3"}}}, "en", "C", 2},    // empty region wins
        {{{"en", "", {"1"}}, {"en", "B", {"2"}}, {"en", "", {"3"}}}, "en", "X", 2},     // the last such
        {{{"de", "", {"1"}}, {"en", "B", {"2"}}, {"en", "", {"3"}}}, "en", "B", 1},     // exact match at once
        {{{"de", "", {"1"}}, {"fr", "", {"2"}}}, "en", "", 0},                          // no such name
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(loadWith(14, {"LANG", languageChunkPayload({{"e"}, cases[i].languages})}));
        // Starting from 1 means that an answer of 0 or 2 must have been written by the call.
        languageTable.current = 1;
        selectLanguage(cases[i].name, cases[i].region);
        EXPECT_EQ(languageTable.current, cases[i].selected);
    }
    // The table of the last row is still loaded, with index 0 current. A null name leaves that
    // choice alone.
    selectLanguage(nullptr, "A");
    EXPECT_EQ(languageTable.current, 0);
    std::optional<std::string> name, region;
    currentLanguage(&name, &region);
    EXPECT_EQ(name, "de");
    // The region holds an empty string here, unlike the empty table, where the optional has no
    // value at all.
    EXPECT_EQ(region, "");
    currentLanguage(nullptr, nullptr);
}
