/*
 * Runs the game data loader over FORM images built in memory and compares the resulting globals,
 * return values and error texts. An image is adopted first, then prescanned, then read chunk by
 * chunk. Broken inputs are mostly made by overwriting one length, count or offset in a well-formed
 * image, so a failure can be tied to that one word. Later tests follow the data past the load,
 * into texture ids, the display mode, named constants and the error box. The hooks and globals are
 * shared by the whole process, so whatever a test replaces has to be put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/chunk_table.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/language_table.h"
#include "data/texture_pages.h"
#include "platform/error_dialog.h"
#include "tests/data/chunk_offsets.h"
#include "tests/data/sample_files.h"
#include "vm/builtins/constants.h"


namespace {

// Counts calls through the registration hook, which SetUp points at countRegistration in place of
// the real built-ins.
int gBuiltinRegistrations = 0;
void countRegistration() { ++gBuiltinRegistrations; }

// The two passes are reported apart because they can disagree: an unknown tag passes the prescan
// and fails the load.
struct LoadResult {
    bool prescan;
    bool load;
};

class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        commandLineSwitches = CommandLineSwitches{};
        freeGameData();
        gBuiltinRegistrations = 0;
        loaderHooks.registerAllBuiltins = countRegistration;
    }
    void TearDown() override {
        freeGameData();
        // Puts back the default hooks, so a later test does not call the counter or a lambda left
        // by this one.
        loaderHooks = LoaderHooks{};
        commandLineSwitches = CommandLineSwitches{};
    }

    // The load pass runs even after a failed prescan, so a test can see how both treat the same
    // bytes. Adoption has to accept damaged input, even three bytes, because the checks belong to
    // the later passes. Repeated calls within a test replace the previous image.
    LoadResult load(const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(adoptGameDataBytes(bytes.data(), bytes.size(), "test.form"));
        LoadResult r;
        r.prescan = prescanGameData(gameData.bytes, gameData.size);
        r.load = loadGameDataChunks(gameData.bytes, gameData.size);
        return r;
    }
};


void patchU32(std::vector<uint8_t>& file, size_t at, uint32_t v) { storeU32(file, at, v); }

}  // namespace

TEST_F(LoaderTest, GoodFileReadsEveryChunk) {
    LoadResult r = load(buildForm(goodFileChunks()));
    EXPECT_TRUE(r.prescan);
    EXPECT_TRUE(r.load) << gameData.error.message;
    // Both passes have run by now, yet the count is 1: registration belongs to the prescan and the
    // load pass must not repeat it.
    EXPECT_EQ(gBuiltinRegistrations, 1);
    const GeneralChunkInfo& g = gameData.general;
    EXPECT_TRUE(g.read);
    EXPECT_EQ(gameData.version, 14);
    EXPECT_EQ(gameData.generation, 800);
    EXPECT_TRUE(gameData.layerMode);
    EXPECT_EQ(g.gameName, "Test Game");
    EXPECT_EQ(g.nameText, "test");
    EXPECT_EQ(g.displayName, "Test Game Window");
    EXPECT_EQ(g.gameId, 1234);
    EXPECT_EQ(g.firstInstanceId, 100000);
    EXPECT_EQ(g.windowWidth, 640);
    EXPECT_EQ(g.debuggerPort, 6502);
    EXPECT_EQ(g.roomOrder, std::vector<int32_t>{0});
    EXPECT_DOUBLE_EQ(g.gameSpeed, 60.0);
    EXPECT_EQ(gameOptions.windowColour, 0x123456u);
    ASSERT_EQ(gameOptions.constants.size(), 2u);
    EXPECT_EQ(gameOptions.overlayValue1, 3);
    EXPECT_EQ(languageTable.languages.size(), 2u);
    EXPECT_EQ(gameData.textureIds, (std::vector<int32_t>{0, 1}));
    // The language names are pointers into the adopted image and not copies, so they must not be
    // used once the image is released.
    EXPECT_TRUE(pointsIntoDataFile(languageTable.languages[0].name));
}

TEST_F(LoaderTest, ContainerFaultsFailTheLoad) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // part of the error text
    };
    std::vector<uint8_t> good = buildForm(goodFileChunks());
    std::vector<uint8_t> badTag = good;
    badTag[0] = 'X';
    std::vector<uint8_t> pastEnd = buildForm({{"GEN8", generalChunkPayload(testGeneral())}, {"DAFL", ChunkPayload().u32(1)}});
    // The word just before a payload is its length. DAFL really holds 4 bytes, and 100 takes it
    // past the end of the file.
    patchU32(pastEnd, payloadOffset(pastEnd, "DAFL") - 4, 100);
    std::vector<uint8_t> shortHeader = buildForm({{"GEN8", generalChunkPayload(testGeneral())}});
    // Appends a tag with no length word after it. The FORM length is then raised to match, as
    // otherwise the container check would stop the load before the half header is reached.
    shortHeader.insert(shortHeader.end(), {'A', 'B', 'C', 'D'});
    patchU32(shortHeader, 4, uint32_t(shortHeader.size() - 8));
    // The FORM length one more and one less than the file holds.
    std::vector<uint8_t> longer = good, shorter = good;
    // The FORM length counts what follows its own 8-byte header, so size minus 8 is the only value
    // accepted. Being off by one in either direction is an error.
    patchU32(longer, 4, uint32_t(good.size() - 8 + 1));
    patchU32(shorter, 4, uint32_t(good.size() - 8 - 1));
    std::vector<Case> cases = {
        {"FORM length one more", longer, "FORM length"},
        {"FORM length one less", shorter, "FORM length"},
        {"not a FORM", badTag, "does not start with FORM"},
        {"too short", {'F', 'O', 'R'}, "too short"},
        {"chunk length past the end", pastEnd, "DAFL chunk at offset"},
        {"chunk header past the end", shortHeader, "chunk header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gBuiltinRegistrations = 0;
        LoadResult r = load(c.bytes);
        EXPECT_FALSE(r.load);
        EXPECT_TRUE(gameData.error.failed);
        EXPECT_NE(gameData.error.message.find(c.message), std::string::npos) << gameData.error.message;
        EXPECT_NE(gameData.error.message.find("test.form"), std::string::npos);
        // The case name picks these extra checks: a name beginning with FORM, or "not a FORM",
        // marks a container fault. Such a fault must stop the prescan before built-ins are
        // registered or the general chunk is read. Renaming a case can therefore switch the checks
        // off.
        if (std::string(c.name).rfind("FORM", 0) == 0 || std::string(c.name) == "not a FORM") {
            EXPECT_FALSE(r.prescan);
            EXPECT_EQ(gBuiltinRegistrations, 0);
            EXPECT_FALSE(gameData.general.read);
        }
    }
}

TEST_F(LoaderTest, ZeroLengthChunksAreNotRead) {
    // A zero-length general chunk and a zero-length unknown tag: neither reader runs.
    std::vector<FormChunk> chunks = {{"GEN8", ChunkPayload()}, {"QQQQ", ChunkPayload()}, {"LANG", ChunkPayload()}};
    // A zero length excuses even an unknown tag: QQQQ passes here, while ZZZZ with four bytes
    // fails the load in the next test. An empty general chunk also means that no built-ins get
    // registered.
    LoadResult r = load(buildForm(chunks));
    EXPECT_TRUE(r.prescan);
    EXPECT_TRUE(r.load);
    EXPECT_FALSE(gameData.general.read);
    EXPECT_EQ(gBuiltinRegistrations, 0);
}

TEST_F(LoaderTest, UnknownTagFailsTheLoadButLaterChunksAreRead) {
    std::vector<FormChunk> chunks = goodFileChunks();
    // Placed second, so that the options, language and texture chunks checked below are read after
    // the failure has been noted.
    chunks.insert(chunks.begin() + 1, FormChunk{"ZZZZ", ChunkPayload().u32(7)});
    LoadResult r = load(buildForm(chunks));
    EXPECT_TRUE(r.prescan);
    EXPECT_FALSE(r.load);
    EXPECT_FALSE(gameData.error.failed);  // not a data error: the tag is only unknown
    EXPECT_EQ(gameOptions.constants.size(), 2u);
    EXPECT_EQ(languageTable.languages.size(), 2u);
    EXPECT_EQ(gameData.textureIds.size(), 2u);
}

TEST_F(LoaderTest, EveryKnownTagIsInTheTable) {
    for (const char* tag : {"FORM", "GEN7", "GEN8", "GENL", "OPTN", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH",
                            "SCPT", "GLOB", "SHDR", "FONT", "TMLN", "OBJT", "ROOM", "DAFL", "TPAG", "CODE", "VARI",
                            "FUNC", "STRG", "TXTR", "AUDO", "LANG", "HELP", "RASP", "PSPS", "STAT"}) {
        if (std::string(tag) == "FORM") continue;  // the container, not a chunk
        // The first letter goes into the lowest byte, so GEN8 becomes 0x384E4547. The casts
        // through uint8_t keep a negative char from spreading its sign into the higher bytes.
        ChunkTag t{uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
                   uint32_t(uint8_t(tag[3])) << 24};
        EXPECT_NE(findChunkTableEntry(t), nullptr) << tag;
    }
    EXPECT_EQ(findChunkTableEntry(makeChunkTag("ABCD")), nullptr);
    // Known chunks without a reader yet are passed by without failing the load.
    std::vector<FormChunk> chunks = goodFileChunks();
    // These chunks carry four bytes each, because empty ones would be skipped whatever their tag.
    for (const char* tag : {"SPRT", "CODE", "VARI", "FUNC", "GLOB", "ROOM", "HELP"})
        chunks.push_back({tag, ChunkPayload().u32(0)});
    EXPECT_TRUE(load(buildForm(chunks)).load) << gameData.error.message;
}

TEST_F(LoaderTest, GeneralChunkVersionsMoveFields) {
    // Each row gives a version, a mode and the fields that should then be present. Display names
    // begin at version 10 and feature bits at 12. The game speed needs both version 14 and a mode
    // of 2: rows 13/2 and 14/0 have none, 14/2 has it.
    struct Case {
        uint8_t version;
        int32_t modeField;
        bool hasSpeed;
        bool hasDisplayName;
        bool hasFeatureBits;
    };
    const Case cases[] = {
        {7, 0, false, false, false},  {8, 0, false, false, false},  {9, 2, false, false, false},
        {10, 0, false, true, false},  {11, 0, false, true, false},  {12, 0, false, true, true},
        {13, 2, false, true, true},   {14, 0, false, true, true},   {14, 2, true, true, true},
        {15, 2, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " mode " << c.modeField);
        GeneralSettings g = testGeneral();
        g.version = c.version;
        g.modeField = c.modeField;
        g.roomOrder = {4, 1, 9};  // below version 8 the second index overlays the mode field
        // 45.5 is exact in a float, so widening it to double still compares equal.
        g.gameSpeed = 45.5f;
        g.featureBits = 0x4;
        g.flags = kGeneralFullScreen | kGeneralObjectModel;
        LoadResult r = load(buildForm({{"GEN8", generalChunkPayload(g)}}));
        ASSERT_TRUE(r.prescan && r.load) << gameData.error.message;
        const GeneralChunkInfo& info = gameData.general;
        EXPECT_EQ(info.roomOrder, (std::vector<int32_t>{4, 1, 9}));
        // Layer mode follows the mode field alone, so it is already on in the version 9 row.
        EXPECT_EQ(gameData.layerMode, c.modeField >= 2);
        EXPECT_DOUBLE_EQ(info.gameSpeed, c.hasSpeed ? 45.5 : 0.0);
        EXPECT_EQ(info.displayName, c.hasDisplayName ? "Test Game Window" : kDefaultDisplayName);
        // A file without feature bits gets all of them set and not none, so code testing a bit
        // sees it as present for older versions.
        EXPECT_EQ(info.featureBits, c.hasFeatureBits ? 0x4ull : ~0ull);
        EXPECT_EQ(info.debuggerPort, c.version >= 14 ? 6502 : 0);
        EXPECT_EQ(gameData.newCodeFormat, c.version >= 15);
        // Below version 8 the game name falls back to the short name text, and the window size
        // stays 0.
        EXPECT_EQ(info.gameName, c.version >= 8 ? "Test Game" : "test");
        EXPECT_EQ(info.objectModelMode, c.version >= 8);
        EXPECT_EQ(info.windowWidth, c.version >= 8 ? 640 : 0);
    }
}

TEST_F(LoaderTest, BuiltinsAreRegisteredOncePerPrescan) {
    // Two general chunks in one file must still lead to a single registration.
    std::vector<uint8_t> file = buildForm({{"GEN8", generalChunkPayload(testGeneral())}, {"GEN8", generalChunkPayload(testGeneral())}});
    ASSERT_TRUE(load(file).load);
    EXPECT_EQ(gBuiltinRegistrations, 1);
    // A second prescan of the same image registers again, so the once-only rule holds within a
    // pass and not for the life of the image.
    ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size));
    EXPECT_EQ(gBuiltinRegistrations, 2);
}

// Flag bit 12 turns the external calls off before the built-ins are registered.
TEST_F(LoaderTest, NoExternalCallsFlagIsSetBeforeRegistration) {
    // Static, so that the hook can be a lambda without captures. The start value 0xFF is neither 0
    // nor 1 and would reveal a hook that never ran.
    static uint8_t seenAtRegistration;
    seenAtRegistration = 0xFF;
    // Copies the switch at the moment of registration, so a 1 proves that the flag had been
    // applied by then. Checking after the load would not show the order.
    loaderHooks.registerAllBuiltins = [] { seenAtRegistration = externalCallsDisabled; };
    for (uint32_t flags : {0u, uint32_t(kGeneralNoExternalCalls)}) {
        SCOPED_TRACE(flags);
        externalCallsDisabled = 0;
        GeneralSettings g = testGeneral();
        g.flags = flags;
        LoadResult r = load(buildForm({{"GEN8", generalChunkPayload(g)}}));
        EXPECT_TRUE(r.prescan && r.load) << gameData.error.message;
        EXPECT_EQ(gameData.general.noExternalCalls, flags != 0);
        EXPECT_EQ(seenAtRegistration, flags != 0 ? 1 : 0);
    }
    // The fixture does not reset this global, so it is cleared here for the tests that follow.
    externalCallsDisabled = 0;
}

TEST_F(LoaderTest, OldGeneralTagsSetGeneration700AndWindowedClearsFullScreen) {
    commandLineSwitches.windowed = true;
    for (const char* tag : {"GEN7", "GENL", "GEN8"}) {
        SCOPED_TRACE(tag);
        GeneralSettings g = testGeneral();
        g.flags = kGeneralFullScreen | kGeneralVerticalSync;
        LoadResult r = load(buildForm({{tag, generalChunkPayload(g)}}));
        ASSERT_TRUE(r.load);
        // The payload is the same for the three tags, so the generation can come only from the
        // tag.
        EXPECT_EQ(gameData.generation, std::string(tag) == "GEN8" ? 800 : 700);
        // The file asks for full screen and vertical sync; the windowed switch removes the first
        // bit and must leave the second.
        EXPECT_EQ(gameData.general.flags, uint32_t(kGeneralVerticalSync));
    }
}

TEST_F(LoaderTest, ReaderErrorsNameTheChunkAndOffset) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // A general chunk too short for the fields its version has.
    ChunkPayload shortGeneral;
    // The second byte is the version, 14, and the payload ends after 2 + 0x30 = 50 bytes.
    shortGeneral.u8(0).u8(14).zeros(0x30);
    // A room count that does not fit.
    GeneralSettings g = testGeneral();
    std::vector<uint8_t> hugeRooms = buildForm({{"GEN8", generalChunkPayload(g)}});
    // 0x40000000 is the 1073741824 expected in the message. Times 4 bytes per room it is 2^32,
    // which would wrap to 0 in 32 bits, so the size check must not multiply in that width.
    patchU32(hugeRooms, payloadOffset(hugeRooms, "GEN8") + 0x80, 0x40000000);
    // A texture-page record offset outside the file.
    std::vector<FormChunk> chunks = goodFileChunks();
    std::vector<uint8_t> badPage = buildForm(chunks);
    // The payload begins with the record count, so the first record offset is at +4. The message
    // quotes this bad offset and not the position of the chunk.
    patchU32(badPage, payloadOffset(badPage, "TPAG") + 4, 0xFFFFFF00);
    // A texture count that does not fit.
    std::vector<uint8_t> hugeTextures = buildForm(chunks);
    patchU32(hugeTextures, payloadOffset(hugeTextures, "TXTR"), 0xFFFFFFFF);
    // A language text that runs off the end of the file.
    std::vector<uint8_t> openText = buildForm(chunks);
    {
        // Unterminated bytes end the file; the first entry name points at them.
        std::vector<uint8_t> tail = {'D', 'A', 'F', 'L', 2, 0, 0, 0, 'a', 'b'};
        openText.insert(openText.end(), tail.begin(), tail.end());
        // The longer file needs a matching FORM length, or the container check would fail first
        // and hide the text error.
        patchU32(openText, 4, uint32_t(openText.size() - 8));
        // The first entry name offset follows three header words, at +12. It is pointed at the
        // last two bytes, a and b, with no zero after them.
        patchU32(openText, payloadOffset(openText, "LANG") + 12, uint32_t(openText.size() - 2));
    }
    std::vector<Case> cases = {
        {"short general chunk", buildForm({{"GEN8", shortGeneral}}), "GEN8 chunk at offset"},
        {"room count", hugeRooms, "count 1073741824"},
        {"texture-page record", badPage, "TPAG chunk at offset 0xFFFFFF00"},
        {"texture count", hugeTextures, "TXTR chunk at offset"},
        {"unterminated text", openText, "runs off the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadResult r = load(c.bytes);
        // Either pass may be the one that refuses the file, so only success of both together is
        // ruled out.
        EXPECT_FALSE(r.prescan && r.load);
        EXPECT_NE(gameData.error.message.find(c.message), std::string::npos) << gameData.error.message;
    }
}

TEST_F(LoaderTest, TexturePagesGetTextureIds) {
    // Static because the creator lambda captures nothing and so can write only to objects of
    // static storage. Cleared in case the test runs again in the same process.
    static std::vector<std::pair<uint32_t, bool>> created;
    created.clear();
    TextureCreator saved = textureCreator;
    textureCreator = [](const uint8_t* payload, uint32_t available, int32_t, bool flag, uint32_t index) -> int32_t {
        created.emplace_back(payload ? available : 0, flag);
        EXPECT_TRUE(!payload || pointsIntoDataFile(payload));
        // Ids begin at 40 so that they cannot be confused with the entry indices 0 and 1 in the
        // file.
        return int32_t(40 + index);
    };
    TexturePageRecord a, b, c;
    a.texture = 1;
    b.texture = -1;
    c.texture = 7;  // no such texture entry
    // The first texture has three bytes and a zero flag word. The second has no bytes and a flag
    // word of 3, so its creator call gets a null payload and a true flag.
    std::vector<uint8_t> file = buildForm({{"TPAG", texturePageChunkPayload({a, b, c})},
                                       {"TXTR", textureChunkPayload({{0, {9, 9, 9}}, {3, {}}})}});
    LoadResult r = load(file);
    ASSERT_TRUE(r.load) << gameData.error.message;
    EXPECT_EQ(gameData.textureIds, (std::vector<int32_t>{40, 41}));
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0], std::make_pair(3u, false));
    EXPECT_EQ(created[1], std::make_pair(0u, true));
    // The records follow the count (4 bytes) and three offsets (12 bytes). The pointer looks into
    // the loaded image itself, because the loader writes the ids into these records in place.
    size_t pages = payloadOffset(file, "TPAG") + 4 + 3 * 4;
    auto* entries = reinterpret_cast<TexturePageEntry*>(gameData.bytes + pages);
    // Index 1 becomes id 41. The -1 and the 7, which is outside the two textures, are left as they
    // are.
    EXPECT_EQ(entries[0].texture(), 41);
    EXPECT_EQ(entries[1].texture(), -1);
    EXPECT_EQ(entries[2].texture(), 7);
    // A second load pass over the same image maps the file's entry indices again,
    // not the ids the first pass wrote.
    textureCreator = [](const uint8_t*, uint32_t, int32_t, bool, uint32_t index) -> int32_t { return int32_t(60 + index); };
    ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
    textureCreator = saved;
    EXPECT_EQ(gameData.textureIds, (std::vector<int32_t>{60, 61}));
    // Had the second pass looked up the 41 written earlier, it would have found no such texture
    // and left it unchanged. Getting 61 shows that the file's own index 1 was used.
    EXPECT_EQ(entries[0].texture(), 61);
    EXPECT_EQ(entries[1].texture(), -1);
    EXPECT_EQ(entries[2].texture(), 7);
}

TEST_F(LoaderTest, DisplayModeFromOptions) {
    OptionsSettings o = testOptions();
    // The three values are indices into lists of choices: resolution 4 gives 1024 by 768, refresh
    // rate 5 gives 120 and colour depth 2 gives 32.
    o.flags = kOptionSetDisplayMode;
    o.colourDepth = 2;
    o.resolution = 4;
    o.refreshRate = 5;
    ASSERT_TRUE(load(buildForm({{"OPTN", optionsChunkPayload(o)}})).load);
    DisplayModeRequest m = displayModeFromOptions();
    EXPECT_TRUE(m.requested);
    EXPECT_EQ(m.width, 1024);
    EXPECT_EQ(m.height, 768);
    EXPECT_EQ(m.frequency, 120);
    EXPECT_EQ(m.depth, 32);
    // These choices come back as -1 for width, frequency and depth, and the display setup and
    // post-load steps below must cope with that.
    o.colourDepth = 3;
    o.resolution = 7;
    o.refreshRate = 0;
    ASSERT_TRUE(load(buildForm({{"OPTN", optionsChunkPayload(o)}})).load);
    m = displayModeFromOptions();
    EXPECT_EQ(m.width, -1);
    EXPECT_EQ(m.frequency, -1);
    EXPECT_EQ(m.depth, -1);
    EXPECT_TRUE(initDisplay());
    EXPECT_TRUE(runPostLoadInit());
}

// The options chunk's constant names join the constant table after the load
// (Real 0 each, later names hiding earlier ones); a malformed name stops the
// post-load steps with an error box naming it.
TEST_F(LoaderTest, DeclaredConstantsResolveAfterTheLoadAndABadNameFailsIt) {
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
    // Throws away showings left from before, so the counts below cover this test alone. The
    // scripted backend records messages for this call to collect.
    platform::takeErrorDialogShowings();
    freeConstants();
    OptionsSettings o = testOptions();
    // Blanks around a declared name are trimmed, as the lookup of LEVEL_COUNT without them shows.
    // The text "12" does not become the constant's value.
    o.constants = {{" LEVEL_COUNT ", "12"}, {"GAME_VERSION", "3"}};
    ASSERT_TRUE(load(buildForm({{"OPTN", optionsChunkPayload(o)}})).load);
    ASSERT_TRUE(runPostLoadInit());
    // Starts at 1, so that the 0 checked below must have been written by the lookup.
    Value out = Value::makeReal(1);
    EXPECT_TRUE(resolveIdentifier("LEVEL_COUNT", out));
    EXPECT_TRUE(out.is(ValueKind::Real));
    EXPECT_EQ(out.real, 0.0);
    ASSERT_NE(findConstant("GAME_VERSION"), nullptr);
    EXPECT_FALSE(resolveIdentifier("NOT_DECLARED", out));
    EXPECT_TRUE(platform::takeErrorDialogShowings().empty());

    freeConstants();
    o.constants = {{"first_ok", "1"}, {"2bad-name", "2"}, {"never_reached", "3"}};
    // The malformed name does not fail the load itself; names are checked only in runPostLoadInit.
    // That goes through them in order, so first_ok is already declared when the second name is
    // refused, and never_reached is not.
    ASSERT_TRUE(load(buildForm({{"OPTN", optionsChunkPayload(o)}})).load);
    EXPECT_FALSE(runPostLoadInit());
    EXPECT_NE(findConstant("first_ok"), nullptr);
    EXPECT_EQ(findConstant("never_reached"), nullptr);
    auto shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 2u);  // the refused name, then the failed load
    EXPECT_NE(shown[0].text.find("2bad-name"), std::string::npos);
    EXPECT_NE(shown[1].text.find("declaring named constants"), std::string::npos);
    // The constant table and the dialog backend lie outside what the fixture resets, so both are
    // restored here.
    freeConstants();
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
}

// A load that fails reaches the error box with the loader's reason.
TEST_F(LoaderTest, LoadFailuresReachTheErrorBox) {
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::Scripted);
    platform::takeErrorDialogShowings();
    OptionsSettings o = testOptions();
    std::vector<uint8_t> file = buildForm({{"OPTN", optionsChunkPayload(o)}});
    // In a one-chunk file the FORM tag and length fill bytes 0 to 7 and the chunk tag bytes 8 to
    // 11, so offset 12 is the chunk length.
    patchU32(file, 12, 0x100000);  // the chunk claims more bytes than the file holds
    EXPECT_FALSE(load(file).load);
    auto shown = platform::takeErrorDialogShowings();
    ASSERT_FALSE(shown.empty());
    // The box must carry the loader's message unchanged, so the chunk and offset named there reach
    // the user.
    EXPECT_EQ(shown.back().text, gameData.error.message);
    EXPECT_NE(shown.back().text.find("offset"), std::string::npos) << shown.back().text;
    platform::setErrorDialogBackend(platform::ErrorDialogBackend::System);
}

TEST_F(LoaderTest, FreeGameDataForgetsEverything) {
    ASSERT_TRUE(load(buildForm(goodFileChunks())).load);
    // The language table has to be emptied together with the image, since its strings point into
    // it. TearDown calls this a second time, so freeing with nothing loaded must work.
    freeGameData();
    EXPECT_EQ(gameData.bytes, nullptr);
    EXPECT_EQ(gameData.size, 0u);
    EXPECT_TRUE(languageTable.languages.empty());
    EXPECT_FALSE(gameData.general.read);
}
