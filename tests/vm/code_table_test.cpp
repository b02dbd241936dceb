/*
 * Tests for turning code offsets into source lines, making code entries from a data file, running
 * them through the code table, and writing and naming instructions. The entry tests build a tiny
 * game in memory, and LoadedFiles walks the chunks of both built files to point the global
 * LoadedCode at them before CodeEntry::init reads from it. Entries then point into those buffers,
 * so each test frees its entries while its LoadedFiles is still in scope. The live-entry list, the
 * code table and the execute hook are also global, so tests compare against a starting count,
 * empty the table or put the hook back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "tools/data_file_builder.h"
#include "vm/code_emitter.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/opcodes.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

// A line table over pairs held in a test vector.
struct Lines {
    // Alternating code offset and source position: {4, 10} is one entry that starts at offset 4
    // and points to position 10.
    std::vector<int32_t> words;
    LineTable table;
    explicit Lines(std::vector<int32_t> w) : words(std::move(w)) {
        // The table borrows the vector's memory, so words must not be resized afterwards.
        table.data = reinterpret_cast<const uint8_t*>(words.data());
        // The size is in bytes, eight per pair: six words give 3 * 8 = 24.
        table.size = int32_t(words.size() / 2) * 8;
    }
    // The vector owns the bytes, so the table lets go of them before its own destructor runs.
    ~Lines() { table.data = nullptr; }
};

// The source lookups under test need only the position, so the offset half of the pair stays 0.
LineTablePair pairAt(int32_t position) {
    LineTablePair p;
    int32_t words[2] = {0, position};
    std::memcpy(p.bytes, words, 8);
    return p;
}

}  // namespace

TEST(LineTables, LookupTable) {
    Lines fromFour({4, 10});
    // An offset before the first entry belongs to no line and gives null, not the nearest entry.
    EXPECT_EQ(findLineTableEntry(&fromFour.table, 0), nullptr);
    Lines three({0, 1, 8, 2, 16, 3});
    // The match is the last entry that starts at or before the offset: 7 still belongs to the
    // entry at 0 because the next begins at 8, and 400 falls to the last one.
    struct { int32_t offset; int32_t expectedPosition; } cases[] = {{0, 1}, {7, 1}, {8, 2}, {10, 2}, {16, 3}, {400, 3}};
    for (const auto& c : cases) {
        const LineTablePair* p = findLineTableEntry(&three.table, c.offset);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->sourcePosition(), c.expectedPosition) << c.offset;
    }
    EXPECT_EQ(findLineTableEntry(nullptr, 5), nullptr);
}

TEST(LineTables, LineNumbersTextsAndDirectives) {
    const char* source = "first line\r\nsecond\r\nthird";
    // The lines start at bytes 0, 12 and 20, since each \r\n counts as two bytes; the returned
    // text has neither of them.
    struct { int32_t position; int32_t line; const char* text; } cases[] = {
        {0, 1, "first line"}, {5, 1, "first line"}, {12, 2, "second"}, {20, 3, "third"},
        {24, 3, "third"}, {500, 3, "third"},  // beyond the end: the last line
    };
    for (const auto& c : cases) {
        LineTablePair p = pairAt(c.position);
        EXPECT_EQ(sourceLineNumber(&p, source), c.line) << c.position;
        EXPECT_STREQ(sourceLineText(&p, source), c.text) << c.position;
    }
    EXPECT_EQ(sourceLineNumber(nullptr, source), -1);
    EXPECT_STREQ(sourceLineText(nullptr, source), NoSourceLineText);

    // The line after a directive naming 50 is line 50; the name comes back as a copy.
    const char* directed = "a = 1;\n#line obj_player_Create 50\nb = 2;\nc = 3;";
    // The first line takes 7 bytes and the directive 27, so b starts at 34; its own 7 bytes put c
    // at 41.
    LineTablePair b = pairAt(34), c = pairAt(41);
    char* name = nullptr;
    EXPECT_EQ(sourceLineNumber(&b, directed, &name), 50);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "obj_player_Create");
    // The name is allocated by the lookup and belongs to the caller, who must return it through
    // the tracking allocator.
    freeTracked(name);
    EXPECT_EQ(sourceLineNumber(&c, directed), 51);

    // Positions count bytes in both lookups, also after multi-byte characters;
    // one inside a character belongs to that character's line.
    const char* wide = "\xC3\xA9\xC3\xA9\xC3\xA9\nx\xC3\xA9z\ny";
    // The three two-byte characters fill bytes 0 to 5 and the newline is byte 6, so x is at 7.
    // Positions 5 and 9 are each the second byte of a character.
    LineTablePair onX = pairAt(7), insideE = pairAt(9), onY = pairAt(12), onFirst = pairAt(5);
    EXPECT_EQ(sourceLineNumber(&onX, wide), 2);
    EXPECT_STREQ(sourceLineText(&onX, wide), "x\xC3\xA9z");
    EXPECT_EQ(sourceLineNumber(&insideE, wide), 2);
    EXPECT_STREQ(sourceLineText(&insideE, wide), "x\xC3\xA9z");
    EXPECT_EQ(sourceLineNumber(&onY, wide), 3);
    EXPECT_STREQ(sourceLineText(&onY, wide), "y");
    EXPECT_EQ(sourceLineNumber(&onFirst, wide), 1);
    EXPECT_STREQ(sourceLineText(&onFirst, wide), "\xC3\xA9\xC3\xA9\xC3\xA9");

    // A long line is cut at 255 bytes without splitting a character.
    std::string longLine;
    // This makes 400 bytes. A cut at 255 would fall inside the 128th character, so 127 whole
    // characters remain, which is 254 bytes.
    for (int k = 0; k < 200; ++k) longLine += "\xC3\xA9";
    LineTablePair start = pairAt(0);
    EXPECT_EQ(std::strlen(sourceLineText(&start, longLine.c_str())), 254u);
}

namespace {

GameDescription smallGame(uint8_t version) {
    GameDescription game;
    game.general.version = version;
    CodeBlock a;
    a.name = "first";
    a.assembly = ".line 2\npushi.e 1\npopz.i\n.line 3\nexit.i\nsecond_start:\nexit.i\n";
    a.locals = {"i", "j"};
    a.argumentCount = 1;
    a.hasSource = true;
    a.source = "// first\nx = 1;\nexit;";
    if (version >= 15) a.subEntries.push_back({"second", "second_start", 0, 3});
    game.code.push_back(a);
    return game;
}

// Points the loaded-code record at a built file and its debug file.
struct LoadedFiles {
    // Private copies, so a test can alter the bytes after loading and LoadedCode sees the change.
    std::vector<uint8_t> data, debug;
    // Member initialisers run before the constructor body, so this holds the record as it was
    // before the body overwrites it.
    LoadedCodeRecord saved = LoadedCode;
    explicit LoadedFiles(const GameFiles& files) : data(files.dataFile), debug(files.debugFile) {
        LoadedCode = LoadedCodeRecord{};
        LoadedCode.base = data.data();
        LoadedCode.size = data.size();
        // Index 17 is the 8-byte file header, the 8-byte chunk header and one byte more, which
        // relies on GEN8 being the first chunk.
        LoadedCode.newFormat = data[17] >= 15;  // GEN8 payload byte 1
        size_t at = 8;
        while (at < data.size()) {
            std::string tag(reinterpret_cast<char*>(&data[at]), 4);
            int32_t length;
            std::memcpy(&length, &data[at + 4], 4);
            if (tag == "CODE") {
                std::memcpy(&LoadedCode.codeCount, &data[at + 8], 4);
                LoadedCode.codeOffsets = &data[at + 12];
            }
            // The stored length leaves out the chunk's own 8-byte header, so the step adds it.
            at += 8 + size_t(length);
        }
        LoadedCode.debugBase = debug.data();
        LoadedCode.debugSize = debug.size();
        at = 8;
        while (at < debug.size()) {
            std::string tag(reinterpret_cast<char*>(&debug[at]), 4);
            int32_t length;
            std::memcpy(&length, &debug[at + 4], 4);
            if (tag == "DBGI") {
                std::memcpy(&LoadedCode.lineTableCount, &debug[at + 8], 4);
                LoadedCode.lineTableOffsets = &debug[at + 12];
            } else if (tag == "SCPT") {
                std::memcpy(&LoadedCode.sourceCount, &debug[at + 8], 4);
                LoadedCode.sourceOffsets = &debug[at + 12];
            }
            at += 8 + size_t(length);
        }
    }
    // The old record goes back before the vectors are destroyed, so LoadedCode never points into
    // their freed memory.
    ~LoadedFiles() { LoadedCode = saved; }
};

// Deleting the entry does not delete its code object or line table, so they go first. Either may
// be null, as for an entry that found no code.
void freeEntry(CodeEntry* e) {
    delete e->codeObject;
    delete e->lineTable;
    delete e;
}

}  // namespace

TEST(CodeEntries, MadeFromTheNewLayout) {
    GameFiles files = buildGameFiles(smallGame(15));
    ASSERT_TRUE(files.ok()) << files.error;
    LoadedFiles loaded(files);
    // The sub-entry counts as a code entry of its own, although it has no bytecode of its own.
    ASSERT_EQ(LoadedCode.codeCount, 2);
    int32_t liveBefore = LiveCodeEntries.count;
    auto* e = new CodeEntry();
    e->init(0, 1);
    EXPECT_EQ(e->kind, 2);
    EXPECT_EQ(e->flag, 1);
    ASSERT_NE(e->codeObject, nullptr);
    EXPECT_STREQ(e->name, "first");
    EXPECT_EQ(e->codeObject->length(), 16);
    EXPECT_EQ(e->localsCount, 2);
    EXPECT_EQ(e->argumentCount, 1);
    EXPECT_EQ(e->entryOffset, 0);
    uint32_t word;
    std::memcpy(&word, e->codeObject->bytecode(), 4);
    // The pushed 1 travels inside the instruction word, so this push takes 4 bytes and no operand
    // follows it.
    EXPECT_EQ(word, makeWord(Opcode::PushImmediate, 15, 0, 1));
    EXPECT_STREQ(e->sourceText(), "// first\nx = 1;\nexit;");
    // This compares pointers: both names must lead to the same text, not to equal copies.
    EXPECT_EQ(e->debugSource, e->sourceText());
    ASSERT_NE(e->lineTable, nullptr);
    EXPECT_EQ(sourceLineNumber(findLineTableEntry(e->lineTable, 4), e->sourceText()), 2);
    EXPECT_EQ(sourceLineNumber(findLineTableEntry(e->lineTable, 12), e->sourceText()), 3);
    EXPECT_STREQ(sourceLineText(findLineTableEntry(e->lineTable, 12), e->sourceText()), "exit;");
    EXPECT_EQ(LiveCodeEntries.count, liveBefore + 1);
    EXPECT_EQ(LiveCodeEntries.head, e);

    auto* sub = new CodeEntry();
    sub->init(1, 0);
    EXPECT_EQ(sub->kind, 1);
    EXPECT_EQ(sub->entryOffset, 12);
    EXPECT_EQ(sub->argumentCount, 3);
    // A sub-entry shares its parent's bytecode start; only entryOffset, 12 here, tells where it
    // begins.
    EXPECT_EQ(sub->codeObject->bytecode(), e->codeObject->bytecode());
    freeEntry(sub);
    freeEntry(e);
    EXPECT_EQ(LiveCodeEntries.count, liveBefore);

    auto* none = new CodeEntry();
    // Index 7 is past the two entries. init leaves the pointers null, yet sourceText still returns
    // a printable text.
    none->init(7, 0);
    EXPECT_EQ(none->codeObject, nullptr);
    EXPECT_EQ(none->name, nullptr);
    EXPECT_STREQ(none->sourceText(), NoSourceText);
    freeEntry(none);
}

TEST(CodeEntries, OlderLayoutHasNoCountsAndBytecodeAtEight) {
    GameFiles files = buildGameFiles(smallGame(14));
    ASSERT_TRUE(files.ok()) << files.error;
    LoadedFiles loaded(files);
    auto* e = new CodeEntry();
    e->init(0, 0);
    ASSERT_NE(e->codeObject, nullptr);
    // The block does define two locals and one argument, but the version 14 layout has no place
    // for them, so they read as 0.
    EXPECT_EQ(e->localsCount, 0);
    EXPECT_EQ(e->argumentCount, 0);
    EXPECT_EQ(e->entryOffset, 0);
    int32_t entryAt;
    std::memcpy(&entryAt, LoadedCode.codeOffsets, 4);
    EXPECT_EQ(e->codeObject->bytecode(), LoadedCode.base + entryAt + 8);
    freeEntry(e);
}

TEST(CodeEntries, EntriesOutsideTheFileGetNoCode) {
    GameFiles files = buildGameFiles(smallGame(15));
    LoadedFiles loaded(files);
    int32_t entryAt;
    std::memcpy(&entryAt, LoadedCode.codeOffsets, 4);
    // Only 15 below the 32-bit maximum, so adding the entry's position to it in 32 bits would wrap
    // to a negative number and could pass a bounds check.
    int32_t huge = 0x7FFFFFF0;
    std::memcpy(loaded.data.data() + entryAt + 4, &huge, 4);  // code length past the end
    auto* e = new CodeEntry();
    e->init(0, 0);
    EXPECT_EQ(e->codeObject, nullptr);
    freeEntry(e);
}

namespace {
int executed = 0;
int32_t seenArguments = -1;
// Takes the interpreter's place: it runs nothing and only records that it was called and with how
// many arguments.
void fakeExecute(CodeEntry*, ScriptObject*, ScriptObject*, Value*, ScriptObject*, int32_t count, Value*, ScriptObject*) {
    ++executed;
    seenArguments = count;
}
}  // namespace

TEST(CodeEntries, TableAndRunCode) {
    GameFiles files = buildGameFiles(smallGame(15));
    LoadedFiles loaded(files);
    freeCodeTable();
    EXPECT_EQ(addCodeEntry(0, 0), 0);
    EXPECT_EQ(CodeTable.capacity, 2);
    // Index -1 still takes a slot, so later indices stay in step, but looking that slot up gives
    // null.
    EXPECT_EQ(addCodeEntry(-1, 0), 1);
    EXPECT_EQ(addCodeEntry(1, 0), 2);
    EXPECT_EQ(CodeTable.capacity, 3);
    EXPECT_EQ(getCodeEntry(1), nullptr);
    EXPECT_EQ(getCodeEntry(3), nullptr);
    EXPECT_EQ(getCodeEntry(-1), nullptr);
    CodeEntry* entry = getCodeEntry(0);
    ASSERT_NE(entry, nullptr);

    ExecuteCodeFunction saved = executeCodeHook;
    executeCodeHook = fakeExecute;
    executed = 0;
    // Set beforehand so the check below shows that runCode clears it.
    ScriptErrorState.pending = 1;
    Value args[2] = {Value::makeReal(1), Value::makeReal(2)};
    EXPECT_TRUE(runCode(nullptr, nullptr, entry, nullptr, 0, 2, args));
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(seenArguments, 2);
    EXPECT_EQ(ScriptErrorState.pending, 0);
    // With event code switched off, runCode reports success without calling the hook, so the
    // counter stays at 1.
    eventCodeSwitchedOff = true;
    EXPECT_TRUE(runCode(nullptr, nullptr, entry, nullptr, 0));
    EXPECT_EQ(executed, 1);
    eventCodeSwitchedOff = false;
    executeCodeHook = saved;
    freeCodeTable();

    setActionRelative(1);
    EXPECT_TRUE(isActionRelative());
    // Only the value 1 means relative; other nonzero values do not.
    setActionRelative(2);
    EXPECT_FALSE(isActionRelative());
}

TEST(CodeEmitter, GrowsAndKeepsTheWords) {
    // The starting size of 8 is less than the 15 words written, so the buffer has to grow and
    // carry its earlier contents over.
    CodeEmitter emitter(8);
    emitter.emit(1u);
    emitter.emit(2u, 3u);
    emitter.emitBool(true);
    emitter.emitFloat(1.5f);
    uint32_t many[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    emitter.emitWords(many, 10);
    ASSERT_EQ(emitter.usedSize(), 15 * 4);
    EXPECT_GE(emitter.freeSize(), 0);
    uint32_t words[15];
    std::memcpy(words, emitter.bytes(), sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(words[3], 1u);
    float f;
    std::memcpy(&f, &words[4], 4);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(words[14], 19u);
}

TEST(Opcodes, SizesAndNames) {
    EXPECT_EQ(operandSize(0), 8);
    EXPECT_EQ(operandSize(3), 8);
    EXPECT_EQ(operandSize(7), 4);  // debugger strings: a 4-byte index everywhere
    EXPECT_EQ(operandSize(9), 0);
    EXPECT_EQ(operandSize(15), 0);
    // Each of the 256 byte values must have a mnemonic that leads back to the same byte, so no two
    // may share a name, even where a byte is no real instruction.
    for (int b = 0; b < 256; ++b) {
        const char* m = opcodeMnemonic(uint8_t(b));
        EXPECT_EQ(findOpcodeByMnemonic(m, int(std::strlen(m))), b) << m;
    }
    EXPECT_STREQ(opcodeMnemonic(0x08), "add");
    EXPECT_STREQ(opcodeMnemonic(0x14), "shr");
    EXPECT_STREQ(opcodeMnemonic(0xC3), "pushbltn");
    EXPECT_STREQ(opcodeMnemonic(0x9E), "popz");
    for (int t = 0; t < 16; ++t) EXPECT_EQ(findOperandTypeBySuffix(operandTypeSuffix(uint8_t(t))[0]), t);
    // A backward branch must come back negative, so the offset field has to be sign-extended when
    // it is read.
    EXPECT_EQ(branchOffset(makeBranchWord(Opcode::Branch, -3)), -3);
    EXPECT_EQ(listingShape(Opcode::Branch), ListingShape::Branch);
    EXPECT_EQ(listingShape(Opcode::Push), ListingShape::OneSuffix);
    EXPECT_EQ(listingShape(Opcode::Add), ListingShape::TwoSuffixes);
}
