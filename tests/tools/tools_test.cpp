/*
 * Checks the tools that turn game text into data files and back: the assembler, the builder, the
 * lister and the sprite frame packer. A typical test gets a GameDescription from a fixture or
 * inline text, passes it to buildGameFiles, and then checks the bytes by a second route: a Python
 * script, the runtime's own loader, or a listing that is parsed and built again. Several tests
 * write global state such as LoadedCode, gameData, gameOptions and optionsFileSettings, so a new
 * test should set what it reads and not rely on what ran before. Some also start python3 or the
 * built playform-build and playform-list programs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/language_table.h"
#include "io/ini_file.h"
#include "tests/support/run_process.h"
#include "tools/assembler.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"
#include "tools/sprite_chunk.h"
#include "vm/code_listing.h"
#include "vm/loaded_code.h"
#include "vm/opcodes.h"

namespace {

// Returns the whole file as one string. A file that cannot be opened gives an empty string and no
// error, so a wrong path only shows up in the check that follows.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
}

const std::string ExamplePath = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/tools/example.game.txt";

// Parses the fixture anew on each call, so tests can change version, code or scripts without
// affecting one another. A parse failure is recorded without stopping the caller.
GameDescription exampleGame() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(readText(ExamplePath), game, error)) << error;
    return game;
}

}  // namespace

// Every opcode byte with every first type and many operands, listed and
// assembled again, gives the same bytes; names resolve to nothing here, so
// the listing falls back to numbers and raw words wherever it must.
TEST(Assembler, ListingOfEveryOpcodeFormAssemblesToTheSameBytes) {
    // The record is global, so the test swaps in an empty one to keep names from an earlier load
    // out of the listing, and puts the saved one back at the end.
    LoadedCodeRecord saved = LoadedCode;
    LoadedCode = LoadedCodeRecord{};
    LoadedCode.newFormat = true;
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure
    // comes back with the same bytes on the next run.
    std::mt19937 random(1234);
    std::vector<uint8_t> code;
    for (int op = 0; op < 256; ++op) {
        for (int type = 0; type < 16; ++type) {
            for (int variant = 0; variant < 3; ++variant) {
                // The low half of the word is zero in the first variant and 16 random bits in the
                // second. In the third it holds 0 to 6 in bits 8 to 10, where cmp keeps its
                // comparison: cmp.i.i le is 0x15220200 in the next test, with le as 2. The third
                // variant also picks a random second type for bits 20 to 23.
                uint32_t low = variant == 0 ? 0 : variant == 1 ? (random() & 0xFFFF) : (uint32_t(random() % 7) << 8);
                uint32_t t2 = variant == 2 ? uint32_t(random() & 0xF) : 0;
                uint32_t word = (uint32_t(op) << 24) | (t2 << 20) | (uint32_t(type) << 16) | low;
                // A branch keeps its distance in the bits the other forms use for types and
                // values, so its word is made again by makeBranchWord with a distance of -32 to 31
                // words. The third variant also sets bit 23, which has to survive the listing.
                if (listingShape(uint8_t(op)) == ListingShape::Branch && !hasOperand(word)) {
                    int32_t words = int32_t(random() % 64) - 32;
                    word = makeBranchWord(uint8_t(op), words) | (variant == 2 ? 0x800000u : 0u);
                }
                uint8_t b[4];
                std::memcpy(b, &word, 4);
                code.insert(code.end(), b, b + 4);
                // Operand bytes are random and as long as the first type asks for, so that the
                // next instruction starts where the lister expects it.
                int size = hasOperand(word) ? operandSize(uint8_t(type)) : 0;
                for (int k = 0; k < size; ++k) code.push_back(uint8_t(random()));
                // Type 0 has an eight-byte double as its operand, so the last eight bytes pushed
                // are the ones to overwrite.
                if (type == 0 && hasOperand(word) && variant == 0) {
                    double d = -0.0;  // a signed zero keeps its sign
                    std::memcpy(&code[code.size() - 8], &d, 8);
                }
            }
        }
    }
    std::string listing = codeListingText("all", code.data(), int32_t(code.size()));
    // The symbol table stays empty, so the assembler can resolve no names and the listing has to
    // be complete in numbers alone.
    RuntimeSymbols symbols;
    AssemblyResult result = assembleCode("all", listing, symbols);
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.bytes.size(), code.size());
    // There are 256 × 16 × 3 = 12288 instructions, so the code is over 49152 bytes long. Going
    // through it four bytes at a time and stopping at the first difference gives an offset to look
    // up in the listing, which a failed comparison of the two vectors would not. The min keeps a
    // last piece shorter than a word within the buffer.
    for (size_t k = 0; k < code.size(); k += 4) {
        ASSERT_EQ(std::memcmp(&result.bytes[k], &code[k], std::min<size_t>(4, code.size() - k)), 0) << "at byte " << k;
    }
    EXPECT_EQ(result.bytes, code);
    LoadedCode = saved;
}

TEST(Assembler, HandWrittenFormsAndTheirBytes) {
    RuntimeSymbols symbols;
    AssemblyResult r = assembleCode("t",
                                    "start: pushi.e -2\n"
                                    "  push.d 1.5 ; comment\n"
                                    "  push.b true\n"
                                    "  cmp.i.i le\n"
                                    "  bt start\n"
                                    "  push.v 100003.#100001\n"
                                    "  pop.v.i self.#100002[]!\n"
                                    "  popw.v.v other\n"
                                    "  break -1\n",
                                    symbols);
    ASSERT_TRUE(r.ok()) << r.error;
    std::vector<uint32_t> words(r.bytes.size() / 4);
    std::memcpy(words.data(), r.bytes.data(), r.bytes.size());
    // The opcode is the top byte, the first type the low four bits of the next byte, and the value
    // the low 16 bits: 0x84, type 0xF, and -2 as 0xFFFE.
    EXPECT_EQ(words[0], 0x840FFFFEu);
    EXPECT_EQ(words[1], 0xC0000000u);
    double d;
    std::memcpy(&d, &words[2], 8);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(words[4], 0xC0040000u);
    EXPECT_EQ(words[5], 1u);
    EXPECT_EQ(words[6], 0x15220200u);
    // Branch distances count words from the branch itself. The bt is word 7 and start is word 0,
    // hence -7.
    EXPECT_EQ(words[7], makeBranchWord(Opcode::BranchIfTrue, -7));
    EXPECT_EQ(words[8], 0xC0050003u);  // scope 100003 is 3 relative to 100000
    EXPECT_EQ(words[9], 0xE0000000u | 100001u);
    // The self scope is stored as -1, which gives 0xFFFF in the low half. The second suffix goes
    // in the upper half of the type byte, so pop.v.i has 2 for i above 5 for v. The popw line
    // below stores other as -2 in the same place.
    EXPECT_EQ(words[10], 0x4525FFFFu);
    EXPECT_EQ(words[11], 0x30000000u | 100002u);
    EXPECT_EQ(words[12], 0x0555FFFEu);
    EXPECT_EQ(words[13], 0xFFFFFFFFu);
}

// Messages are compared whole, unlike the fragment checks in other tests, so any change of wording
// must be made here too. The second line of the first case and the repeated label in "x:\nx:" show
// that lines are counted from 1. "b 6" fails because 6 is not a multiple of 4, and 99999999999
// because it is above 2147483647.
TEST(Assembler, ErrorsNameTheLine) {
    RuntimeSymbols symbols;
    struct { const char* text; const char* message; } cases[] = {
        {"pushi.e 1\nfrob.i", "line 2: unknown mnemonic frob"},
        {"add.i 1", "line 1: add.i: add takes 2 type suffixes"},
        {"b nowhere", "line 1: unknown label nowhere"},
        {"push.v self.nobody", "line 1: unknown variable nobody (declare it in an instance line: instance nobody)"},
        {"push.i 99999999999", "line 1: int32 out of range"},
        {"x:\nx:", "line 2: label x defined twice"},
        {"b 6", "line 1: a branch target must lie on a word"},
        {"push.s \"abc", "line 1: unterminated text"},
        {"call.i nothing(1)", "line 1: unknown function nothing"},
    };
    for (const auto& c : cases) {
        AssemblyResult r = assembleCode("t", c.text, symbols);
        EXPECT_EQ(r.error, c.message) << c.text;
    }
}

TEST(DataFileBuilder, PythonReadsTheExampleFieldByField) {
    // Both code layouts are checked. The version goes into the file names, so that the two rounds
    // do not overwrite each other, and to the script, so that it knows which layout to expect.
    for (int version : {15, 14}) {
        GameDescription game = exampleGame();
        game.general.version = uint8_t(version);
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        std::string dir = std::string(PLAYFORM_BINARY_DIR) + "/tools_test_" + std::to_string(version);
        std::string error;
        ASSERT_TRUE(writeFileBytes(dir + ".data", files.dataFile, error));
        ASSERT_TRUE(writeFileBytes(dir + ".debug", files.debugFile, error));
        std::string output;
        int status = runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/tools/check_data_file.py " + dir + ".data " +
                                    dir + ".debug " + std::to_string(version) + " 2>&1",
                                output);
        EXPECT_EQ(status, 0) << output;
    }
}

// The two lookups show that function and variable names come back as names and not as bare
// numbers. Equal bytes at the end show that parsing those names leads to the same references
// again.
TEST(DataFileBuilder, ListingTheFileAndBuildingItAgainGivesTheSameBytes) {
    GameFiles first = buildGameFiles(exampleGame());
    ASSERT_TRUE(first.ok()) << first.error;
    std::string text, error;
    ASSERT_TRUE(listDataFile(first.dataFile, text, error)) << error;
    EXPECT_NE(text.find("call.i    game_control_write_debug_line(1)"), std::string::npos) << text;
    EXPECT_NE(text.find("pop.v.v   global.score"), std::string::npos) << text;
    GameDescription again;
    ASSERT_TRUE(parseGameText(text, again, error)) << error;
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.dataFile, first.dataFile);
}

TEST(DataFileBuilder, ChunkOrderRawChunksAndErrors) {
    GameDescription game = exampleGame();
    game.rawChunks.push_back({"OPTN", {1, 2, 3, 4}});
    // The order includes the raw OPTN chunk added above, so raw and generated chunks are placed by
    // the same list.
    game.chunkOrder = {"GEN8", "OPTN", "CODE", "VARI", "FUNC", "STRG", "SCPT", "GLOB"};
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::vector<std::string> tags;
    // The walk starts at 8, behind the FORM tag and its length. A chunk is a four-byte tag, a
    // four-byte length and the payload, so the four-byte OPTN chunk moves the position on by 12.
    // Because the whole tag list is compared, an extra or a missing chunk fails as well as a wrong
    // order.
    for (size_t at = 8; at < files.dataFile.size();) {
        tags.emplace_back(reinterpret_cast<const char*>(&files.dataFile[at]), 4);
        uint32_t length;
        std::memcpy(&length, &files.dataFile[at + 4], 4);
        at += 8 + length;
    }
    EXPECT_EQ(tags, game.chunkOrder);

    GameDescription bad = exampleGame();
    // The parser is not involved here. The reference is added to the description directly, and the
    // builder has to find that no code entry has that name.
    bad.scripts.push_back({"lost", "no_such_code"});
    EXPECT_EQ(buildGameFiles(bad).error, "script lost: unknown code no_such_code");
    bad = exampleGame();
    bad.code[0].assembly += "b nowhere\n";
    EXPECT_NE(buildGameFiles(bad).error.find("unknown label nowhere"), std::string::npos);

    GameDescription parsed;
    std::string error;
    EXPECT_FALSE(parseGameText("general\nversion x\nend\n", parsed, error));
    EXPECT_EQ(error, "line 2: a number was expected after version");
    // The missing end is only noticed when the text runs out, so the error carries the number of
    // the last line and not that of the line opening the block.
    EXPECT_FALSE(parseGameText("code a\npushi.e 1\n", parsed, error));
    EXPECT_EQ(error, "line 2: code a has no end");
}

TEST(DataFileLister, DamagedFilesGiveErrorsNotCrashes) {
    GameFiles files = buildGameFiles(exampleGame());
    ASSERT_TRUE(files.ok());
    std::mt19937 random(99);
    std::string text, error;
    // The eight FORM bytes are left alone, so the length check at the top still passes and the
    // damage reaches the code behind it. The return value is ignored on purpose, since a changed
    // byte may still leave a file that can be listed. What counts is that all 300 calls return.
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = files.dataFile;
        for (int k = 0; k < 4; ++k) bytes[8 + random() % (bytes.size() - 8)] = uint8_t(random());
        listDataFile(bytes, text, error);
    }
    // The header still states the full length, so a file cut to 40 bytes must fail the first
    // check. The expected value is 40 - 8 = 32, since the FORM length leaves out its own tag and
    // length word.
    std::vector<uint8_t> cut(files.dataFile.begin(), files.dataFile.begin() + 40);
    EXPECT_FALSE(listDataFile(cut, text, error));
    EXPECT_EQ(error, "data file: FORM at offset 0x4: FORM length " + std::to_string(files.dataFile.size() - 8) +
                         " does not match the file size 40 (expected 32)");
}

// playform-list reads the debug-information file beside the data file (through
// the loader's reader) and shows each entry's source and its lines; building the
// listing again gives both files back.
TEST(DataFileLister, ShowsTheSourceLinesOfTheDebugFile) {
    GameFiles files = buildGameFiles(exampleGame());
    ASSERT_TRUE(files.ok()) << files.error;
    // The two files share a base name, and the first run below passes only the .data path, so the
    // tool has to find the .dbginfo file by itself.
    std::string base = std::string(PLAYFORM_BINARY_DIR) + "/lister_debug_test";
    std::string error;
    ASSERT_TRUE(writeFileBytes(base + ".data", files.dataFile, error)) << error;
    ASSERT_TRUE(writeFileBytes(base + ".dbginfo", files.debugFile, error)) << error;
    std::string tool = std::string(PLAYFORM_BINARY_DIR) + "/tools/playform-list ";

    std::string listing;
    ASSERT_EQ(runProcess(tool + base + ".data", listing), 0) << listing;
    EXPECT_NE(listing.find("code init args 0 locals 0\n"
                           "    .source <<SOURCE\n"
                           "score = 0;\n"
                           "lives = 3;\n"
                           "SOURCE\n"
                           "    .line 1  ; score = 0;\n"
                           "         0:"),
              std::string::npos)
        << listing;
    size_t line2 = listing.find("    .line 2  ; lives = 3;\n");
    ASSERT_NE(line2, std::string::npos) << listing;
    // The .line text is 26 characters long with its newline, so the comparison starts on the next
    // listing line. Its 11 characters are the offset column, which shows that the second
    // statement's code begins at offset 16.
    EXPECT_EQ(listing.compare(line2 + 26, 11, "        16:"), 0) << listing.substr(line2, 80);
    EXPECT_EQ(listing.find("nodebug"), std::string::npos);

    GameDescription again;
    ASSERT_TRUE(parseGameText(listing, again, error)) << error;
    GameFiles rebuilt = buildGameFiles(again);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
    EXPECT_EQ(rebuilt.dataFile, files.dataFile);
    EXPECT_EQ(rebuilt.debugFile, files.debugFile);

    std::string bare;
    // With --no-debug the tool leaves out sources and writes a nodebug line instead, even though
    // the debug file is there.
    ASSERT_EQ(runProcess(tool + base + ".data --no-debug", bare), 0) << bare;
    EXPECT_EQ(bare.find(".source"), std::string::npos);
    EXPECT_NE(bare.find("\nnodebug\n"), std::string::npos);
    std::string missing;
    // A debug file named with -d has to exist. A missing one ends the tool with status 1, and the
    // redirection keeps its message out of the test output.
    EXPECT_EQ(runProcess(tool + base + ".data -d " + base + ".missing 2>&1", missing), 1);
}

// Line-table pairs that a .line mark cannot say stay exact as .pair lines;
// a source with carriage returns is quoted.
TEST(DataFileLister, PairsAndQuotedSourcesSurviveTheRoundTrip) {
    GameDescription game;
    std::string error;
    // The doubled backslashes put the escapes \r and \n into the game text itself, inside a quoted
    // source. Entry a has two pairs that start with 4, which must both come back in the same
    // order, and entry b has a pair but no source at all.
    ASSERT_TRUE(parseGameText("general\nversion 15\nend\n"
                              "code a\n"
                              "    .source \"x = 1;\\r\\ny = 2;\\r\\n\"\n"
                              "    .pair 0 3\n    .pair 4 0\n    .pair 4 6\n    .pair 9 1\n"
                              "    pushi.e 1\n    pushi.e 2\n    exit.i\n"
                              "end\n"
                              "code b\n"
                              "    .pair 0 0\n"
                              "    exit.i\n"
                              "end\n",
                              game, error))
        << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::string text;
    // This call also gets the debug file. The form without it, used by other tests here, has only
    // the data file to read, and the sources and pairs would have nothing to come from.
    ASSERT_TRUE(listDataFile(files.dataFile, &files.debugFile, text, error)) << error;
    EXPECT_NE(text.find(".source \"x = 1;\\r\\ny = 2;\\r\\n\""), std::string::npos) << text;
    EXPECT_NE(text.find("    .pair 4 0\n    .pair 4 6\n"), std::string::npos) << text;
    GameDescription again;
    ASSERT_TRUE(parseGameText(text, again, error)) << error;
    GameFiles rebuilt = buildGameFiles(again);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
    EXPECT_EQ(rebuilt.dataFile, files.dataFile);
    EXPECT_EQ(rebuilt.debugFile, files.debugFile);
}

// The older layout stores the older numbering; what it cannot say is an error.
TEST(DataFileBuilder, OlderLayoutRenumbersAndRefusesWhatItCannotSay) {
    GameDescription game = exampleGame();
    game.general.version = 14;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    std::string text, error;
    ASSERT_TRUE(listDataFile(files.dataFile, text, error)) << error;
    // Listed after the loader's renumbering: the short push became a plain push of the immediate.
    EXPECT_NE(text.find("00000F80                 pushw.e   0"), std::string::npos) << text;
    EXPECT_NE(text.find("cmp.i.i   gt"), std::string::npos) << text;

    // The code of init fills offsets 0 to 31, so the added break is reported at 32. The assembler
    // itself accepts break, and the refusal comes from writing it in the version 14 layout.
    game.code[0].assembly += "break\n";
    EXPECT_EQ(buildGameFiles(game).error, "code init: the older code layout has no form of break at offset 32");
}

namespace {

const std::string AssetsPath = std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/tools/assets.game.txt";

// The same pattern as exampleGame(), for the fixture with options, languages and textures.
GameDescription assetsGame() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(readText(AssetsPath), game, error)) << error;
    return game;
}

}  // namespace

// The options, language, texture-page and texture chunks and the options file,
// written by playform-build from game text and read back with Python's struct.
TEST(DataFileBuilder, PythonReadsTheAssetChunksAndTheOptionsFile) {
    std::string dir = std::string(PLAYFORM_BINARY_DIR) + "/tools_test_assets";
    // Clearing the directory first means that the assets.data and options.ini read below must come
    // from this run. It is removed again at the end, but a failed ASSERT returns earlier and
    // leaves the files there to look at.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string output;
    // Only the data file is named on the command line. The tool puts options.ini beside it, and
    // the script is given both.
    int built = runProcess(std::string(PLAYFORM_BINARY_DIR) + "/tools/playform-build " + AssetsPath + " -o " + dir +
                               "/assets.data --no-debug 2>&1",
                           output);
    ASSERT_EQ(built, 0) << output;
    int status = runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/tools/check_data_file.py --assets " +
                                dir + "/assets.data " + dir + "/options.ini 2>&1",
                            output);
    EXPECT_EQ(status, 0) << output;
    // The library gives the same bytes as the command.
    GameFiles files = buildGameFiles(assetsGame());
    // The same text goes through buildGameFiles directly. Both outputs are compared with the
    // command's files, so neither route can drift away from the other.
    ASSERT_TRUE(files.ok()) << files.error;
    std::vector<uint8_t> written;
    std::string error;
    ASSERT_TRUE(readFileBytes(dir + "/assets.data", written, error)) << error;
    EXPECT_EQ(files.dataFile, written);
    EXPECT_EQ(files.optionsFile, readText(dir + "/options.ini"));
    std::filesystem::remove_all(dir);
}

// The older options layout keeps one word per flag; Python reads them back.
TEST(DataFileBuilder, PythonReadsTheOlderOptionsLayout) {
    OptionsSettings o;
    o.olderLayout = true;
    // In this layout a flag is a whole word, and words need not follow the bit order closely: bits
    // 0, 7, 21 and 23 land at 0x00, 0x24, 0x80 and 0x88. Bit 26 is set to show that it is dropped
    // and disturbs no other word.
    o.flags = (1u << 0) | (1u << 7) | (1u << 21) | (1u << 23) | (1ull << 26);  // bit 26 has no word here
    o.windowColour = 0x102030;
    // The script collects all words equal to 1 as set flags. A depth of 2 keeps the word at 0x28
    // out of that list.
    o.colourDepth = 2;
    o.constants = {{"n", "v"}};
    std::vector<uint8_t> file = buildForm({{"OPTN", optionsChunkPayload(o)}});
    std::string path = std::string(PLAYFORM_BINARY_DIR) + "/tools_test_older_options.data";
    std::string error, output;
    ASSERT_TRUE(writeFileBytes(path, file, error)) << error;
    // The payload starts at 16, after the FORM and OPTN headers of eight bytes each. The 35 fixed
    // words take 140 bytes, which is 0x8C, so the constant count and the first name and value
    // offsets follow there. Those offsets count from the start of the file, since the script uses
    // them on the whole buffer.
    const char* program =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "assert d[8:12]==b'OPTN', d[8:12]\n"
        "p=16\n"
        "words=struct.unpack_from('<35i',d,p)\n"
        "set_at=[k*4 for k,w in enumerate(words) if w==1]\n"
        "assert set_at==[0x00,0x24,0x80,0x88], set_at\n"
        "assert struct.unpack_from('<i',d,p+0x14)[0]==100\n"
        "assert struct.unpack_from('<I',d,p+0x20)[0]==0x102030\n"
        "assert struct.unpack_from('<iii',d,p+0x28)==(2,0,0)\n"
        "assert struct.unpack_from('<i',d,p+0x70)[0]==255\n"
        "n,name,value=struct.unpack_from('<iii',d,p+0x8C)\n"
        "t=lambda o:d[o:d.index(b'\\0',o)]\n"
        "assert (n,t(name),t(value))==(1,b'n',b'v'), (n,t(name),t(value))\n"
        "print('ok')\n";
    std::string script = path + ".py";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the script before Python opens it.
    std::ofstream(script) << program;
    EXPECT_EQ(runProcess("python3 " + script + " " + path + " 2>&1", output), 0) << output;
}

// Built chunks read back through the loader's own readers.
TEST(DataFileBuilder, AssetChunksLoadThroughTheLoader) {
    consoleEchoOff = true;
    GameFiles files = buildGameFiles(assetsGame());
    ASSERT_TRUE(files.ok()) << files.error;
    // Drops what an earlier test may have loaded. After that the order is fixed: adopt the bytes,
    // prescan them, then load the chunks, with an ASSERT on each step because the next one works
    // on its result.
    freeGameData();
    ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "assets.data"));
    ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
    ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
    EXPECT_EQ(gameOptions.windowColour, 0x00FF8040u);
    EXPECT_EQ(gameOptions.colourDepth, 2);
    EXPECT_EQ(gameOptions.refreshRate, 4);
    EXPECT_TRUE(gameOptions.has(kOptionSetDisplayMode));
    EXPECT_TRUE(gameOptions.has(kOptionErrorsAreFatal));
    ASSERT_EQ(gameOptions.constants.size(), 2u);
    EXPECT_EQ(gameOptions.constants[1].value, "a \"quoted\" value");
    ASSERT_EQ(languageTable.languages.size(), 2u);
    // Region and texts are read as C strings from the loaded tables, so these checks stay ahead of
    // the freeGameData() call below.
    EXPECT_STREQ(languageTable.languages[1].region, "DE");
    EXPECT_STREQ(languageTable.languages[1].texts[1], "Tschuess");
    EXPECT_EQ(gameData.textureIds, (std::vector<int32_t>{0, 1}));
    freeGameData();

    IniFile ini;
    ASSERT_TRUE(ini.openFromText(files.optionsFile));
    // The settings are global. They are reset before reading, so that the checks can only see
    // values from this text, and again afterwards for the tests that follow.
    optionsFileSettings = OptionsFileSettings{};
    readOptionsFile(&ini);
    EXPECT_TRUE(optionsFileSettings.debugMode);
    EXPECT_EQ(optionsFileSettings.debuggerLink.host, "localhost");
    EXPECT_EQ(optionsFileSettings.debuggerLink.port, 7001);
    optionsFileSettings = OptionsFileSettings{};
}

// The first table holds texts the parser refuses, each compared with the exact message. The part
// after it holds descriptions that can be stored but not written, where the error comes from
// buildGameFiles.
TEST(DataFileBuilder, AssetLinesThatCannotBeWrittenAreErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"options\nwindow_colour red\nend\n", "line 2: a number was expected after window_colour"},
        {"options\nshade 1\nend\n", "line 2: unknown options setting shade"},
        {"options\nconstant a\nend\n", "line 2: constant takes a name and a value text"},
        {"options\n", "line 1: options has no end"},
        {"options newer\nend\n", "line 1: options takes nothing or older"},
        {"options\nend\noptions\nend\n", "line 3: a second options block"},
        {"texture_page 1 2 3\n", "line 1: texture_page takes ten fields and a texture index"},
        {"texture_page 0 0 0 0 0 0 0 0 0 70000 0\n", "line 1: a number was expected after 0"},
        {"texture 0\n", "line 1: texture takes a flag word and hex bytes, or - for no payload"},
        {"texture 0 0g\n", "line 1: texture takes a flag word and hex bytes, or - for no payload"},
        {"language en\n", "line 1: language takes a name, a region and one text per entry"},
        {"options_file Runtime DebugMode\n", "line 1: options_file takes a section, a key and a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GameDescription game;
        std::string error;
        EXPECT_FALSE(parseGameText(c.text, game, error));
        EXPECT_EQ(error, c.error);
    }
    // Descriptions the writers refuse.
    GameDescription game;
    std::string error;
    // Two entries are declared and the language gives one text. The parser accepts this, and the
    // counts are compared only when the file is built.
    ASSERT_TRUE(parseGameText("language_entries a b\nlanguage en \"\" one\n", game, error)) << error;
    EXPECT_EQ(buildGameFiles(game).error, "language en needs one text per entry");
    // Each line would read back as something else from an INI file: a ] ends the section header
    // early, an = in the key moves the split between key and value, and a line break cuts the
    // value off. The last one has no key at all.
    for (const OptionsFileLine& line : {OptionsFileLine{"Run]time", "k", "v"}, OptionsFileLine{"s", "k=", "v"},
                                         OptionsFileLine{"s", "k", "two\nlines"}, OptionsFileLine{"s", "", "v"}}) {
        GameDescription withFile;
        withFile.optionsFile = {line};
        EXPECT_NE(buildGameFiles(withFile).error.find("cannot be written as one INI line"), std::string::npos);
    }
}

// Every packed frame is framed by one pixel repeating its nearest edge pixel, so
// that filtering at its border never reaches the next frame or an empty gap.
TEST(FramePacker, EveryFrameIsFramedByItsOwnEdgePixels) {
    std::vector<SpriteDeclaration> sprites(3);
    // Red goes up by one for each pixel across all frames. Six frames of 12 pixels use the values
    // 10 to 81, so it never wraps and no two pixels are alike. A border copied from the wrong
    // pixel or the wrong frame therefore cannot match by chance.
    uint8_t shade = 10;
    for (SpriteDeclaration& s : sprites) {
        for (int f = 0; f < 2; ++f) {
            SpriteFrameImage image{"", 4, 3, std::vector<uint8_t>(4 * 3 * 4)};
            for (size_t k = 0; k < image.rgba.size(); k += 4) {
                image.rgba[k] = shade++;
                image.rgba[k + 1] = uint8_t(k);
                image.rgba[k + 2] = uint8_t(255 - k);
                image.rgba[k + 3] = 255;
            }
            s.images.push_back(image);
        }
    }
    std::vector<TexturePageRecord> records;
    std::vector<TextureEntry> textures;
    packSpriteFrames(sprites, records, textures);
    ASSERT_EQ(records.size(), 6u);
    ASSERT_EQ(textures.size(), 1u);
    // The payload is a 16-byte header with width at byte 4 and height at byte 8, followed by four
    // bytes per pixel, row by row. The size check comes before the first pixel read because the
    // page lambda does no bounds check of its own.
    const std::vector<uint8_t>& payload = textures[0].payload;
    uint32_t width = 0, height = 0;
    std::memcpy(&width, payload.data() + 4, 4);
    std::memcpy(&height, payload.data() + 8, 4);
    ASSERT_EQ(payload.size(), 16 + size_t(width) * height * 4);
    auto page = [&](int x, int y) {
        uint32_t p;
        std::memcpy(&p, payload.data() + 16 + (size_t(y) * width + size_t(x)) * 4, 4);
        return p;
    };
    // Counts through the records in step with the loops, so it also requires that the packer
    // writes them sprite by sprite and frame by frame.
    size_t k = 0;
    for (const SpriteDeclaration& s : sprites)
        for (const SpriteFrameImage& image : s.images) {
            const TexturePageRecord& r = records[k++];
            const int x0 = r.fields[0], y0 = r.fields[1], w = r.fields[2], h = r.fields[3];
            ASSERT_EQ(w, 4);
            ASSERT_EQ(h, 3);
            // The frame has to lie at least one pixel inside the page on each side. Without this
            // the loop below, which goes from -1 to w and h, would read outside the payload.
            ASSERT_GE(x0, 1);
            ASSERT_GE(y0, 1);
            ASSERT_LE(uint32_t(x0 + w + 1), width);
            ASSERT_LE(uint32_t(y0 + h + 1), height);
            for (int y = -1; y <= h; ++y)
                for (int x = -1; x <= w; ++x) {
                    // Clamping turns a border position into the nearest pixel of the frame. At x =
                    // -1, y = 3 it gives column 0 of row 2, which starts at byte (2 × 4 + 0) × 4 =
                    // 32 of the image. Inside the frame it changes nothing, so the same loop
                    // checks the frame's own pixels: 6 × 5 = 30 positions in all.
                    const int fx = std::clamp(x, 0, w - 1), fy = std::clamp(y, 0, h - 1);
                    uint32_t expected;
                    std::memcpy(&expected, image.rgba.data() + (size_t(fy) * 4 + size_t(fx)) * 4, 4);
                    ASSERT_EQ(page(x0 + x, y0 + y), expected) << "frame " << k - 1 << " at " << x << "," << y;
                }
        }
}

// Spawned instances are numbered from the general chunk's first instance id up;
// a room whose placed ids reach past it has the first id raised, with a warning.
TEST(BuilderInstanceIds, PlacedIdsAboveTheFirstInstanceIdRaiseIt) {
    struct Case {
        const char* firstId;  // "" for the default
        int32_t placed;
        int32_t expectedFirst;
        bool warned;
    };
    // The default first id is 100000, so a placed 99999 leaves it alone and 100001 raises it to
    // 100001. With a first id of 5 both placed ids, 7 and 12, lie above it: the result is the
    // higher one, 12, with a single warning. A first id of 500 stays as it is.
    const Case cases[] = {
        {"", 100001, 100001, true},
        {"", 99999, 100000, false},
        {"    first_instance_id 5\n", 12, 12, true},
        {"    first_instance_id 500\n", 12, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placed);
        // The fourth number of an instance line is its id. Each room therefore holds id 7 and the
        // id of the case, and the larger one comes second.
        const std::string text = std::string("general\n    version 15\n    name \"ids\"\n") + c.firstId +
                                 "    room_order 0\nend\nobject a\nend\nroom r0\n    instance 0 0 0 7 - 1 1 0xFFFFFFFF 0\n"
                                 "    instance 0 0 0 " + std::to_string(c.placed) + " - 1 1 0xFFFFFFFF 0\nend\n";
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        EXPECT_EQ(files.warnings.size(), c.warned ? 1u : 0u);
        std::string listing;
        ASSERT_TRUE(listDataFile(files.dataFile, listing, error)) << error;
        // The newline in the searched text ends the number, so that 12 cannot be found inside a
        // longer id.
        EXPECT_NE(listing.find("first_instance_id " + std::to_string(c.expectedFirst) + "\n"), std::string::npos)
            << listing << error;
    }
}

// The games the builder writes carry the runtime's default options with the
// collision tree on unless the game text turns it off; the loader reads the
// flags the runtime will see, the lister shows them, and building the listing
// again gives the same bytes.
TEST(DataFileBuilder, GamesGetTheCollisionTreeUnlessTheTextTurnsItOff) {
    consoleEchoOff = true;
    const uint32_t tree = kOptionCollisionTree, defaults = kDefaultOptionBits;
    struct Case {
        const char* what;
        const char* options;  // game text added to the example game
        uint32_t flags;       // as the runtime reads them
        const char* listed;   // the lister's collision_tree line
    };
    // Without a flags line the game gets the defaults plus the tree bit, and collision_tree off
    // gives the defaults alone. A flags line is taken exactly, so 0x4 means no tree. In the last
    // case collision_tree on comes before the flags line and still adds its bit, so the order of
    // the two lines does not matter there.
    const Case cases[] = {
        {"no options block", "", defaults | tree, "collision_tree on"},
        {"a block without flags", "options\nvalue 7\nend\n", defaults | tree, "collision_tree on"},
        {"collision_tree on", "options\ncollision_tree on\nend\n", defaults | tree, "collision_tree on"},
        {"collision_tree off", "options\ncollision_tree off\nend\n", defaults, "collision_tree off"},
        {"flags say exactly", "options\nflags 0x4\nend\n", 0x4, "collision_tree off"},
        {"collision_tree on over flags", "options\ncollision_tree on\nflags 0x4\nend\n", 0x4 | tree, "collision_tree on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameDescription game;
        std::string error, listing;
        ASSERT_TRUE(parseGameText(std::string("general\nversion 15\nname \"tree\"\nend\n") + c.options, game, error))
            << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        freeGameData();
        // Cleared for each case, so that the flags checked below must come from the file just
        // loaded and not from the round before.
        gameOptions.flags = 0;
        ASSERT_TRUE(adoptGameDataBytes(files.dataFile.data(), files.dataFile.size(), "options.data"));
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
        ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
        EXPECT_EQ(gameOptions.flags, c.flags);
        EXPECT_EQ(gameOptions.windowColour, 0xFFFFFFu);
        freeGameData();
        ASSERT_TRUE(listDataFile(files.dataFile, listing, error)) << error;
        // The line break and the indentation in front make sure that this is a whole line inside a
        // block. The check after it requires that the lister understands the chunk and does not
        // fall back to raw bytes.
        EXPECT_NE(listing.find(std::string("\n    ") + c.listed + "\n"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("raw OPTN"), std::string::npos) << listing;
        GameDescription again;
        ASSERT_TRUE(parseGameText(listing, again, error)) << error;
        // The listing must keep the difference between the cases. If it left out the flags or the
        // tree line, the rebuilt file would get the defaults back and differ.
        EXPECT_EQ(buildGameFiles(again).dataFile, files.dataFile);
    }
    gameOptions.flags = 0;

    // A raw options chunk stands in for the default one: the file holds one.
    GameDescription raw = exampleGame();
    // The example game has its own chunks written by the builder, so this shows that a raw chunk
    // with the tag OPTN replaces the default one and is not added beside it.
    raw.rawChunks.push_back({"OPTN", {1, 2, 3, 4}});
    GameFiles files = buildGameFiles(raw);
    ASSERT_TRUE(files.ok()) << files.error;
    int optionChunks = 0;
    // Walks the chunks by their lengths instead of searching the bytes for the tag, since the same
    // four letters inside a payload would be counted too.
    for (size_t at = 8; at + 8 <= files.dataFile.size();) {
        optionChunks += std::memcmp(&files.dataFile[at], "OPTN", 4) == 0;
        uint32_t length;
        std::memcpy(&length, &files.dataFile[at + 4], 4);
        at += 8 + length;
    }
    EXPECT_EQ(optionChunks, 1);

    GameDescription bad;
    std::string error;
    EXPECT_FALSE(parseGameText("options\ncollision_tree maybe\nend\n", bad, error));
    EXPECT_EQ(error, "line 2: collision_tree takes on or off");
}
