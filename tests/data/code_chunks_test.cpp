/*
 * Builds small data files in memory, loads them through the pre-scan and the load pass, and
 * compares the patched image with values worked out by hand. The files come in two layouts, chosen
 * by the version in the general chunk: 15 for the new one, 14 for the older. In both, the
 * references to a name form a chain through instruction operands, which loading replaces with ids.
 * Malformed files must give a particular load error, and unresolved names must end the process or
 * the game. The loader keeps its state in globals, so the fixture resets them before and after a
 * test, and looping tests reset them again for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/code_chunks.h"
#include "data/game_data.h"
#include "tests/data/chunk_offsets.h"
#include "tests/data/sample_files.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/loaded_code.h"
#include "vm/opcodes.h"
#include "vm/script_object.h"
#include "vm/variable_names.h"
#include "vm/variables.h"


namespace {

// ---- a small program and a file around it ----

// Instructions of the test program: a variable push (8 bytes), a call (8), a
// discard (4) and a push of a double (12), so offsets are uneven.
enum class Op { Var, Call, Plain, Wide };

// Words in the new numbering and, written by hand, in the older one.
uint32_t wordOf(Op op, bool newFormat) {
    // Loading an older file must turn its words into the new numbering, so tests compare the image
    // with wordOf(op, true) whichever layout was written.
    switch (op) {
        case Op::Var: return 0xC005FFFFu;                           // push.v self (old push is 0xC0 too)
        case Op::Call: return newFormat ? 0xD9020001u : 0xDA020001u;  // call.i, 1 argument
        case Op::Plain: return newFormat ? 0x9E050000u : 0x9F050000u;  // popz.v
        case Op::Wide: return 0xC0000000u;                          // push.d
    }
    return 0;
}
// A size is the 4-byte word plus its operand: none for Plain, 8 bytes for Wide, 4 for the others.
int sizeOf(Op op) { return op == Op::Plain ? 4 : op == Op::Wide ? 12 : 8; }

// The byte offsets are 0, 8, 12, 20, 32, 40, 48, 56, 60, 68 and 76, and the program is 84 bytes
// long. Chains name instructions by index here: variable references may use 0, 2, 5, 8 and 10,
// calls 4, 6 and 9. The steps in the tests below depend on this order.
const std::vector<Op> kProgram = {Op::Var, Op::Plain, Op::Var, Op::Wide, Op::Call, Op::Var,
                                  Op::Call, Op::Plain, Op::Var, Op::Call, Op::Var};

std::vector<int> offsetsOf(const std::vector<Op>& ops) {
    std::vector<int> out;
    int at = 0;
    for (Op op : ops) {
        out.push_back(at);
        at += sizeOf(op);
    }
    return out;
}

// Operands of 4 bytes are left 0 because a chain can be linked only once the file offsets are
// known; linkChain fills them later.
std::vector<uint8_t> bytecodeOf(const std::vector<Op>& ops, bool newFormat) {
    ChunkPayload p;
    for (Op op : ops) {
        p.u32(wordOf(op, newFormat));
        if (op == Op::Wide) p.u64(0x3FF0000000000000ull);
        else if (op != Op::Plain) p.u32(0);
    }
    return p.bytes();
}

// CODE with one entry owning the bytecode: in the new layout the bytecode
// follows the 20-byte entry (relative offset 8), in the older one it is inline.
ChunkPayload codeChunk(const std::vector<uint8_t>& bytecode, bool newFormat, const std::string& name = "main") {
    ChunkPayload p;
    // One entry: the count and the one-item offset list take 8 bytes, so the entry starts at
    // payload offset 8.
    p.u32(1).local(8);
    p.text(name).u32(uint32_t(bytecode.size()));
    // The relative offset counts from its own field, at 12 in the entry: 12 + 8 = 20, the first
    // byte after the entry.
    if (newFormat) p.u16(0).u16(0).i32(8).u32(0);
    p.raw(bytecode.data(), bytecode.size());
    return p;
}
// The 8 bytes of count and offset list come first, then the entry: 8 + 20 = 28 in the new layout,
// 8 + 8 = 16 in the older one. Change this together with codeChunk.
size_t bytecodeInCodePayload(bool newFormat) { return newFormat ? 28 : 16; }

struct NamedChain {
    std::string name;
    int32_t scope = -5, index = 0;  // new layout only
    std::vector<int> refs;          // instruction indices, in chain order
    std::vector<uint32_t> tops;     // bits above the step, per reference (variables)
};

// VARI and FUNC with their first-reference fields left 0; linkChains fills them.
ChunkPayload variableChunk(const std::vector<NamedChain>& vars, bool newFormat, int32_t globals, int32_t instances) {
    ChunkPayload p;
    if (newFormat) p.i32(globals).i32(instances).i32(0);
    for (const NamedChain& v : vars) {
        p.text(v.name);
        if (newFormat) p.i32(v.scope).i32(v.index);
        p.u32(uint32_t(v.refs.size())).u32(0);
    }
    return p;
}
// Entries are 12 bytes in both layouts, with the first reference at +8; the new layout puts a
// 4-byte count before them.
ChunkPayload functionChunk(const std::vector<NamedChain>& funcs, bool newFormat) {
    ChunkPayload p;
    if (newFormat) p.u32(uint32_t(funcs.size()));
    for (const NamedChain& f : funcs) p.text(f.name).u32(uint32_t(f.refs.size())).u32(0);
    if (newFormat) p.u32(0);  // no local-name lists
    return p;
}

uint32_t readU32(const std::vector<uint8_t>& file, size_t at) {
    uint32_t v;
    std::memcpy(&v, &file[at], 4);
    return v;
}
void writeU32(std::vector<uint8_t>& file, size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); }

// Writes one chain into a built file: the entry's first-reference field and
// each operand (the step to the next reference in its low stepBits bits, the
// given bits above it; the last reference's step leads far away: never followed).
void linkChain(std::vector<uint8_t>& file, size_t firstField, const std::vector<size_t>& positions,
               const std::vector<uint32_t>& tops, int stepBits) {
    if (positions.empty()) return;
    writeU32(file, firstField, uint32_t(positions[0]));
    for (size_t k = 0; k < positions.size(); ++k) {
        // Steps run from instruction to instruction and may be negative. In the test program,
        // going from instruction 0 to 2 is a step of 12, and from 8 back to 0 is -60, stored in 28
        // bits as 0x0FFFFFC4.
        int64_t step = k + 1 < positions.size() ? int64_t(positions[k + 1]) - int64_t(positions[k]) : 0x07654320;
        uint32_t top = k < tops.size() ? tops[k] : 0;
        // Shifting a 32-bit value by 32 is undefined in C++, so the full-width mask is written
        // out.
        uint32_t mask = stepBits == 32 ? 0xFFFFFFFFu : (1u << stepBits) - 1;
        // The operand follows the 4-byte instruction word. The top bits must lie above stepBits,
        // or they would mix with the step.
        writeU32(file, positions[k] + 4, top | (uint32_t(step) & mask));
    }
}

struct TestFile {
    std::vector<uint8_t> bytes;
    size_t code = 0;  // file offset of the bytecode
    std::vector<int> offsets;

    // Turns an index into the program into an absolute file offset, the form that first-reference
    // fields hold.
    size_t instruction(int index) const { return code + size_t(offsets[size_t(index)]); }
};

// The variable counts default to what the entries name (globals: up to the
// highest global index; instance count 0, read as 2).
TestFile makeFile(bool newFormat, const std::vector<NamedChain>& vars, const std::vector<NamedChain>& funcs,
                  const std::vector<Op>& ops = kProgram, int32_t globals = -1, int32_t instances = 0) {
    if (globals < 0) {
        globals = 0;
        for (const NamedChain& v : vars)
            if (v.scope == -5) globals = std::max(globals, v.index + 1);
    }
    GeneralSettings g = testGeneral();
    g.version = newFormat ? 15 : 14;
    TestFile f;
    f.offsets = offsetsOf(ops);
    f.bytes = buildForm({{"GEN8", generalChunkPayload(g)},
                     {"CODE", codeChunk(bytecodeOf(ops, newFormat), newFormat)},
                     {"VARI", variableChunk(vars, newFormat, globals, instances)},
                     {"FUNC", functionChunk(funcs, newFormat)},
                     {"GLOB", ChunkPayload().u32(1).u32(0)}});
    f.code = payloadOffset(f.bytes, "CODE") + bytecodeInCodePayload(newFormat);
    size_t vari = payloadOffset(f.bytes, "VARI") + (newFormat ? 12 : 0);
    for (const NamedChain& v : vars) {
        std::vector<size_t> positions;
        for (int r : v.refs) positions.push_back(f.instruction(r));
        // Steps take 28 bits in the new layout and 29 in the older one, which leaves four or three
        // bits above them for the tops.
        linkChain(f.bytes, vari + (newFormat ? 16 : 8), positions, v.tops, newFormat ? 28 : 29);
        vari += newFormat ? 20 : 12;
    }
    size_t func = payloadOffset(f.bytes, "FUNC") + (newFormat ? 4 : 0);
    for (const NamedChain& fn : funcs) {
        std::vector<size_t> positions;
        for (int r : fn.refs) positions.push_back(f.instruction(r));
        // Calls keep nothing above the step, so the step fills all 32 bits and there are no tops.
        linkChain(f.bytes, func + 8, positions, {}, 32);
        func += 12;
    }
    return f;
}

// Functions resolve as scripts: scr_move is script 3, show_message script 7.
int32_t findTestScript(const char* name) {
    if (std::strcmp(name, "scr_move") == 0) return 3;
    if (std::strcmp(name, "show_message") == 0) return 7;
    return -1;
}
bool readNothing(ScriptObject*, int32_t, Value&) { return true; }

// Counts calls of the quitGame hook, which takes a plain function and so needs a global; SetUp
// sets it back to 0.
int gQuits = 0;
void countQuit() { ++gQuits; }

class CodeChunksTest : public testing::Test {
protected:
    // The test framework calls this once per test, while tests that loop over cases call it again
    // themselves. It therefore has to clear everything an earlier load left behind, including name
    // tables and built-in variables, and not rely on a fresh process.
    void SetUp() override {
        consoleEchoOff = true;
        commandLineSwitches = CommandLineSwitches{};
        freeGameData();
        resetVariableNameTables();
        freeBuiltinVariables();
        // Takes number 0, so that x becomes number 1 and its patched operand can be told from one
        // that is merely zero.
        registerBuiltinVariable("filler", readNothing, nullptr);
        registerBuiltinVariable("x", readNothing, nullptr);  // built-in variable 1
        functionNameSources.findScript = findTestScript;
        gQuits = 0;
    }
    void TearDown() override {
        freeGameData();
        resetVariableNameTables();
        freeBuiltinVariables();
        // Function sources, hooks and switches are globals shared with other tests in the same
        // program, so they go back to their defaults here.
        functionNameSources = FunctionNameSources{};
        loaderHooks = LoaderHooks{};
        commandLineSwitches = CommandLineSwitches{};
    }

    // Pre-scan and load pass over a copy of the file; the patched image stays in gameData.
    bool load(const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(adoptGameDataBytes(bytes.data(), bytes.size(), "test.form"));
        // The load pass runs only when the pre-scan succeeded. A false result may come from either
        // pass; gameData.error tells what went wrong.
        return prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size);
    }
    uint32_t imageWord(size_t at) const {
        uint32_t v;
        // Copied byte by byte because the offset in the image need not be aligned for a 32-bit
        // read.
        std::memcpy(&v, gameData.bytes + at, 4);
        return v;
    }
};

}  // namespace

// ---- reference chains ----

TEST_F(CodeChunksTest, EveryReferenceOfAChainNamesItsId) {
    struct Case {
        const char* what;
        bool newFormat;
        std::vector<int> score;          // variable references, chain order
        std::vector<uint32_t> scoreTops;
        std::vector<int> move;           // function references, chain order
    };
    // The chain order differs from the code order in the backward cases, so steps of both signs
    // are followed. Tops for the older layout are multiples of 0x20000000, because bit 28 belongs
    // to its 29-bit step.
    const Case cases[] = {
        {"new layout, forward", true, {0, 2, 5, 8}, {0xA0000000, 0x10000000, 0xF0000000, 0x60000000}, {4, 6, 9}},
        {"new layout, backward and crossing", true, {8, 0, 5, 2}, {0x80000000, 0, 0x40000000, 0xE0000000}, {9, 4, 6}},
        {"older layout, forward", false, {0, 2, 5, 8}, {0xA0000000, 0x20000000, 0xE0000000, 0x40000000}, {4, 6, 9}},
        {"older layout, backward and crossing", false, {8, 0, 5, 2}, {0x80000000, 0, 0x40000000, 0xE0000000}, {9, 4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty tables; otherwise names left by the previous case could
        // change the ids given in the older layout.
        SetUp();
        // score comes first in the chunk but has index 1, and lives comes second with index 0. The
        // two ways of numbering therefore give different ids: by index score is 100001, by chunk
        // order it is 100000.
        std::vector<NamedChain> vars = {
            {"score", -5, 1, c.score, c.scoreTops},
            {"lives", -5, 0, {}, {}},              // no references
            {"x", -1, -6, {10}, {0x20000000}},     // built-in (index -6 whatever the scope), one reference
        };
        std::vector<NamedChain> funcs = {{"scr_move", 0, 0, c.move, {}}, {"show_message", 0, 0, {}, {}}};
        TestFile f = makeFile(c.newFormat, vars, funcs);
        std::vector<uint32_t> written;  // operands as the file stores them
        // For an instruction without an operand this reads the next instruction's word; the checks
        // below look up only score's references.
        for (int i = 0; i < int(kProgram.size()); ++i) written.push_back(readU32(f.bytes, f.instruction(i) + 4));

        ASSERT_TRUE(load(f.bytes)) << gameData.error.message;
        // New layout: globals give 100000 + index; older: the shared name list in chunk order.
        int32_t scoreId = c.newFormat ? 100001 : 100000;
        for (int r : c.score) {
            // The upper four bits survive and the rest becomes the id. In the older layout bit 28
            // is the top bit of the step, so a backward step leaves it set: -60 under the top
            // 0x80000000 is stored as 0x9FFFFFC4 and becomes 0x900186A0, where 0x186A0 is 100000.
            // In the new layout the same step gives 0x8FFFFFC4 and then 0x800186A1.
            EXPECT_EQ(imageWord(f.instruction(r) + 4), (written[size_t(r)] & 0xF0000000u) | uint32_t(scoreId)) << "reference " << r;
            EXPECT_EQ(imageWord(f.instruction(r) + 4) & 0xE0000000u, written[size_t(r)] & 0xE0000000u);
        }
        EXPECT_EQ(imageWord(f.instruction(10) + 4), 0x20000001u);  // x is built-in variable 1
        // A call's operand is replaced whole, with no bits of the step kept.
        for (int r : c.move) EXPECT_EQ(imageWord(f.instruction(r) + 4), 100003u) << "call " << r;
        ASSERT_EQ(gameData.code.variables.size(), 3u);
        EXPECT_EQ(gameData.code.variables[1].id, c.newFormat ? 100000 : 100001);
        // A name without references is still listed and still gets an id.
        EXPECT_EQ(gameData.code.variables[1].references, 0u);
        ASSERT_EQ(gameData.code.functions.size(), 2u);
        EXPECT_EQ(gameData.code.functions[1].id, 100007);
        // Words are rewritten once in the older layout, kept in the new one.
        EXPECT_EQ(imageWord(f.instruction(4)), 0xD9020001u);
        EXPECT_EQ(imageWord(f.instruction(1)), 0x9E050000u);
        EXPECT_EQ(gameData.code.globalInit, std::vector<int32_t>{0});
        if (c.newFormat) {
            // makeFile derived this count from the highest global index, 1.
            EXPECT_EQ(gameData.code.globalVariableCount, 2);
            EXPECT_EQ(findGlobalVariableSlot("score"), 1);
        }
        // The load pass sizes the global object by the counts (none in the older layout).
        ASSERT_NE(GlobalObject, nullptr);
        EXPECT_EQ(GlobalObject->slotCount, c.newFormat ? 2u : 0u);
    }
}

// After the first load the operands hold ids where the steps were, so following a chain again
// would take an id for a step. Both passes must notice that the image is already done and still
// report success.
TEST_F(CodeChunksTest, ASecondWalkOfTheSameImagePatchesNothingAgain) {
    for (bool newFormat : {true, false}) {
        SCOPED_TRACE(newFormat ? "new layout" : "older layout");
        SetUp();
        TestFile f = makeFile(newFormat, {{"score", -5, 0, {0, 2, 5}, {0xA0000000}}}, {{"scr_move", 0, 0, {4, 6, 9}, {}}});
        ASSERT_TRUE(load(f.bytes)) << gameData.error.message;
        std::vector<uint8_t> once(gameData.bytes, gameData.bytes + gameData.size);
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size)) << gameData.error.message;
        ASSERT_TRUE(loadGameDataChunks(gameData.bytes, gameData.size)) << gameData.error.message;
        // Comparing all bytes also catches a second renumbering: an operand-free 0x9E word is
        // valid in both numberings and would turn into 0x9D.
        EXPECT_EQ(std::vector<uint8_t>(gameData.bytes, gameData.bytes + gameData.size), once);
        EXPECT_EQ(imageWord(f.instruction(4)), 0xD9020001u);
        // The lists must not grow either, which would happen if the second walk appended its
        // entries to the first ones.
        EXPECT_EQ(gameData.code.variables.size(), 1u);
        EXPECT_EQ(gameData.code.functions.size(), 1u);
    }
}

TEST_F(CodeChunksTest, InstanceCountZeroIsReadAsTwo) {
    // The two zeros are the global and the instance count in the VARI header. hp has index 1,
    // which fits only because the instance count is raised to 2.
    TestFile f = makeFile(true, {{"hp", -1, 1, {0}, {}}}, {}, kProgram, 0, 0);
    ASSERT_TRUE(load(f.bytes)) << gameData.error.message;
    EXPECT_EQ(gameData.code.instanceVariableCount, 2);
    EXPECT_EQ(findInstanceVariableSlot("hp"), 1);
    EXPECT_EQ(imageWord(f.instruction(0) + 4), 100001u);
}

// Counts need not match the entries: more slots than names, or fewer entries than
// either count, are what the header allows.
TEST_F(CodeChunksTest, VariableCountsLargerThanTheEntriesAreAccepted) {
    TestFile f = makeFile(true, {{"score", -5, 4000, {0}, {}}, {"hp", -1, 1, {2}, {}}}, {}, kProgram, 1000000, 50000);
    ASSERT_TRUE(load(f.bytes)) << gameData.error.message;
    EXPECT_EQ(gameData.code.globalVariableCount, 1000000);
    EXPECT_EQ(gameData.code.instanceVariableCount, 50000);
    EXPECT_EQ(findGlobalVariableSlot("score"), 4000);
    EXPECT_EQ(findInstanceVariableSlot("hp"), 1);
    // The id follows the index, 100000 + 4000, and does not depend on the declared count.
    EXPECT_EQ(imageWord(f.instruction(0) + 4), 104000u);
}

// ---- malformed chains and code ----

TEST_F(CodeChunksTest, MalformedChainsAreLoadErrorsThatWriteNothing) {
    struct Case {
        const char* what;
        bool inFunctions;  // the chain is FUNC's (load pass), else VARI's (pre-scan)
        // Changes one field of a well-formed file, given the file offset of the spoiled chain's
        // first-reference field. The table holds plain function pointers, so these lambdas capture
        // nothing.
        void (*spoil)(TestFile& f, size_t firstField);
        const char* message;
    };
    // Steps are relative to the instruction that holds them. From instruction 0, a step of 4 lands
    // in its own operand and 8 lands on the Plain at +8. From the call at 32, 20 - 32 = -12 lands
    // on the Wide. From instruction 2, at 12, a step of -12 returns to the start. The reference
    // count sits 4 bytes before the first-reference field.
    const Case cases[] = {
        {"first reference outside the code", false,
         [](TestFile& f, size_t field) { writeU32(f.bytes, field, uint32_t(payloadOffset(f.bytes, "GEN8"))); },
         "is not an instruction of the code"},
        {"first reference past the end of the file", true,
         [](TestFile& f, size_t field) { writeU32(f.bytes, field, 0xFFFFFFF0u); }, "is not an instruction of the code"},
        {"a step into an operand", false,
         [](TestFile& f, size_t) { writeU32(f.bytes, f.instruction(0) + 4, 4); }, "is not an instruction of the code"},
        {"a step out of the code", true,
         [](TestFile& f, size_t) { writeU32(f.bytes, f.instruction(4) + 4, 0x40000000u); }, "is not an instruction of the code"},
        {"a step onto an instruction without operand", false,
         [](TestFile& f, size_t) { writeU32(f.bytes, f.instruction(0) + 4, 8); }, "without a 4-byte operand"},
        {"a step onto an instruction with an 8-byte operand", true,
         [](TestFile& f, size_t) { writeU32(f.bytes, f.instruction(4) + 4, uint32_t(f.offsets[3] - f.offsets[4])); },
         "without a 4-byte operand"},
        {"a loop back to the first reference", false,
         [](TestFile& f, size_t) { writeU32(f.bytes, f.instruction(2) + 4, uint32_t(-12) & 0x0FFFFFFFu); }, "loop"},
        {"a step of 0", true, [](TestFile& f, size_t) { writeU32(f.bytes, f.instruction(6) + 4, 0); }, "loop"},
        {"more references than instructions", false,
         [](TestFile& f, size_t field) { writeU32(f.bytes, field - 4, 100000); }, "more than the code has instructions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        TestFile f = makeFile(true, {{"score", -5, 0, {0, 2, 5}, {}}}, {{"scr_move", 0, 0, {4, 6, 9}, {}}});
        // Skips the chunk's header and then the fields before the first reference: 4 + 8 bytes in
        // FUNC, 12 + 16 in VARI.
        size_t field = c.inFunctions ? payloadOffset(f.bytes, "FUNC") + 4 + 8 : payloadOffset(f.bytes, "VARI") + 12 + 16;
        c.spoil(f, field);
        EXPECT_TRUE(adoptGameDataBytes(f.bytes.data(), f.bytes.size(), "test.form"));
        bool prescan = prescanGameData(gameData.bytes, gameData.size);
        // Taken between the passes because a good VARI chain has been patched by now, so the file
        // as built no longer matches the image when FUNC is the bad chunk.
        std::vector<uint8_t> afterPrescan(gameData.bytes, gameData.bytes + gameData.size);
        // Variable chains are followed in the pre-scan and function chains in the load pass, so a
        // bad FUNC chain must let the pre-scan succeed.
        EXPECT_EQ(prescan, c.inFunctions);
        if (!c.inFunctions) {
            EXPECT_EQ(afterPrescan, f.bytes);  // the bad chain wrote nothing
        } else {
            EXPECT_FALSE(loadGameDataChunks(gameData.bytes, gameData.size));
            // Nothing of the bad chain was written (the code was only renumbered: none in the new layout).
            for (int r : {4, 6, 9})
                EXPECT_EQ(imageWord(f.instruction(r) + 4), readU32(afterPrescan, f.instruction(r) + 4));
        }
        EXPECT_TRUE(gameData.error.failed);
        EXPECT_NE(gameData.error.message.find(c.inFunctions ? "FUNC chunk" : "VARI chunk"), std::string::npos)
            << gameData.error.message;
        EXPECT_NE(gameData.error.message.find(c.message), std::string::npos) << gameData.error.message;
    }
}

TEST_F(CodeChunksTest, TwoChainsMayNotShareAReference) {
    // Both chains end at instruction 2. Each is well formed alone, so the clash can be seen only
    // by remembering which instructions earlier chains used; the error names the later entry,
    // lives.
    TestFile f = makeFile(true, {{"score", -5, 0, {0, 2}, {}}, {"lives", -5, 1, {5, 2}, {}}}, {});
    EXPECT_FALSE(load(f.bytes));
    EXPECT_NE(gameData.error.message.find("\"lives\" loop or meet another chain"), std::string::npos) << gameData.error.message;
}

TEST_F(CodeChunksTest, MalformedCodeAndListsAreLoadErrors) {
    struct Case {
        const char* what;
        std::vector<FormChunk> (*chunks)();
        const char* message;
    };
    // Static, so that the lambdas in the table can use it without a capture; with a capture they
    // would not convert to function pointers.
    static const auto gen15 = [] {
        GeneralSettings g = testGeneral();
        g.version = 15;
        return generalChunkPayload(g);
    };
    const Case cases[] = {
        {"an instruction runs past the end of its bytecode",
         [] {
             // The code is 8 + 4 = 12 bytes long. Cut to 10, it leaves 2 bytes for the instruction
             // at +8, and codeChunk writes the shortened length into the entry.
             std::vector<uint8_t> code = bytecodeOf({Op::Var, Op::Plain}, true);
             code.resize(code.size() - 2);
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", codeChunk(code, true)}};
         },
         "the instruction at +8 runs past the end of its 10 bytes of bytecode"},
        {"an operand runs past the end of its bytecode",
         [] {
             // Of 4 + 12 = 16 bytes 12 remain, so the Wide at +4 keeps its word and only half of
             // its 8-byte operand.
             std::vector<uint8_t> code = bytecodeOf({Op::Plain, Op::Wide}, true);
             code.resize(code.size() - 4);
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", codeChunk(code, true)}};
         },
         "the instruction at +4 runs past the end"},
        {"bytecode outside the file",
         [] {
             ChunkPayload p;
             p.u32(1).local(8).text("main").u32(8).u16(0).u16(0).i32(0x7FFFFF00).u32(0);
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", p}};
         },
         "lie outside the file"},
        {"a code entry outside the file",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", ChunkPayload().u32(1).u32(0xFFFFFF00u)}}; },
         "code entry of 20 bytes"},
        {"an entry that starts inside an instruction",
         [] {
             std::vector<uint8_t> code = bytecodeOf({Op::Var, Op::Plain}, true);
             ChunkPayload p;
             // With two entries the count and offset list take 12 bytes, so the entries start at
             // 12 and 32 and the shared bytecode at 52. The relative offset of the second entry
             // counts from 32 + 12 = 44, and 44 + 8 = 52 is the same block.
             p.u32(2).local(12).local(32);
             p.text("main").u32(12).u16(0).u16(0).i32(28).u32(0);  // bytecode at 12 + 12 + 28 = 52
             p.text("inner").u32(12).u16(0).u16(0).i32(8).u32(4);  // the same bytecode, from +4
             p.raw(code.data(), code.size());
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", p}};
         },
         "starts at +4, inside an instruction"},
        {"entries that disagree on their instructions",
         [] {
             std::vector<uint8_t> code = bytecodeOf({Op::Var, Op::Var}, true);
             ChunkPayload p;
             // The second entry starts at 44 + 12 = 56, which is 4 bytes into the first
             // instruction of main. Its bytecode would read an operand as an instruction word, so
             // the two entries cannot both be right.
             p.u32(2).local(12).local(32);
             p.text("main").u32(16).u16(0).u16(0).i32(28).u32(0);  // bytecode at 52
             p.text("odd").u32(12).u16(0).u16(0).i32(12).u32(0);   // bytecode at 56: an operand of main
             p.raw(code.data(), code.size());
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", p}};
         },
         "code entry 1: its bytecode begins inside the bytecode of code entry 0"},
        {"an entry that ends inside an instruction of the block it shares",
         [] {
             std::vector<uint8_t> code = bytecodeOf({Op::Var, Op::Plain}, true);
             ChunkPayload p;
             // The first instruction takes 8 bytes, so a length of 6 ends inside it even though
             // the entry starts at a proper place.
             p.u32(2).local(12).local(32);
             p.text("main").u32(12).u16(0).u16(0).i32(28).u32(0);  // bytecode at 52
             p.text("cut").u32(6).u16(0).u16(0).i32(8).u32(0);     // the same bytecode, 6 bytes of it
             p.raw(code.data(), code.size());
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", p}};
         },
         "code entry 1 ends inside an instruction of code entry 0"},
        {"the code chunk before the general chunk",
         [] { return std::vector<FormChunk>{{"CODE", codeChunk(bytecodeOf({Op::Plain}, true), true)}, {"GEN8", gen15()}}; },
         "comes before the general chunk"},
        {"two code chunks",
         [] {
             ChunkPayload code = codeChunk(bytecodeOf({Op::Plain}, true), true);
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"CODE", code}, {"CODE", code}};
         },
         "a second CODE chunk"},
        {"a string record past the end of the file",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"STRG", ChunkPayload().u32(1).local(8).u32(0x7FFFFFFF)}}; },
         "runs past the end of the file"},
        {"a string without its zero byte",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"STRG", ChunkPayload().u32(1).local(8).u32(2).u8('h').u8('i').u8('!')}}; },
         "not followed by a zero byte"},
        {"a global-initialisation entry beyond the code list",
         [] {
             // The list names code entries 0 and 1, while the CODE chunk holds one entry; index 1
             // is therefore the first one out of range.
             return std::vector<FormChunk>{{"GEN8", gen15()},
                                       {"CODE", codeChunk(bytecodeOf({Op::Plain}, true), true)},
                                       {"GLOB", ChunkPayload().u32(2).u32(0).u32(1)}};
         },
         "entry 1 names code entry 1; the CODE chunk has 1"},
        {"a negative global count",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"VARI", ChunkPayload().i32(-1).i32(2).i32(0)}}; },
         "global-variable count -1 is outside"},
        {"an instance count past every variable id",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"VARI", ChunkPayload().i32(0).i32(0x7FFFFFFF).i32(0)}}; },
         "instance-variable count 2147483647 is outside"},
        {"a header cut short",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"VARI", ChunkPayload().i32(0).i32(2)}}; },
         "no room for its 12-byte header"},
        {"a global index outside the count",
         [] {
             // A global count of 1 allows index 0 alone, so the entry's index 1 is one too far.
             ChunkPayload vari;
             vari.i32(1).i32(2).i32(0).text("score").i32(-5).i32(1).u32(0).u32(0);
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"VARI", vari}};
         },
         "has the index 1, outside 0 to 0"},
        {"a local with a negative index",
         [] {
             // The scope -7 entry has an index below zero, which is refused although neither
             // header count covers locals.
             ChunkPayload vari;
             vari.i32(0).i32(2).i32(0).text("total").i32(-7).i32(-3).u32(0).u32(0);
             return std::vector<FormChunk>{{"GEN8", gen15()}, {"VARI", vari}};
         },
         "has the index -3"},
        {"a function count larger than the chunk",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"FUNC", ChunkPayload().u32(5).u32(0)}}; }, "count 5 of 12-byte"},
        {"a local-name block outside the chunk",
         [] { return std::vector<FormChunk>{{"GEN8", gen15()}, {"FUNC", ChunkPayload().u32(0).u32(3).u32(1)}}; },
         "the local-name block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The chunks are built here, after the reset, and either pass may be the one that refuses
        // the file.
        EXPECT_FALSE(load(buildForm(c.chunks())));
        EXPECT_NE(gameData.error.message.find(c.message), std::string::npos) << gameData.error.message;
    }
}

// ---- unresolved names ----

TEST_F(CodeChunksTest, AnUnresolvedFunctionEndsTheProcessWithCode1) {
    ErrorCapture capture;
    // Queued before the load, because the error dialog asks for its answer while the load is still
    // running.
    platform::queueErrorDialogAnswer(platform::ErrorDialogButton::Abort);
    TestFile f = makeFile(true, {}, {{"no_such_function", 0, 0, {4, 6}, {}}, {"scr_move", 0, 0, {9}, {}}});
    // The result is left unchecked: the exit is captured, so control comes back here, and the test
    // looks at the exit code and the dialog.
    load(f.bytes);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{1});
    auto showings = platform::takeErrorDialogShowings();
    // The unresolved function has two references, at 4 and 6, yet one dialog is shown: the lookup
    // fails once per name.
    ASSERT_EQ(showings.size(), 1u);
    EXPECT_NE(showings[0].text.find("\"no_such_function\""), std::string::npos) << showings[0].text;
    EXPECT_FALSE(showings[0].canIgnore);
    EXPECT_TRUE(gameAborting);
}

TEST_F(CodeChunksTest, AnUnresolvedNameEndsOnlyTheGameUnderQuitOnFailureAndTheWalkGoesOn) {
    ErrorCapture capture;
    commandLineSwitches.quitOnFailure = true;
    loaderHooks.quitGame = countQuit;
    // Index -6 makes this a built-in variable, looked up by name; the fixture registers no
    // "nowhere", so it fails.
    TestFile f = makeFile(true, {{"nowhere", -6, -6, {0}, {0x80000000}}},
                          {{"no_such_function", 0, 0, {4, 6}, {}}, {"scr_move", 0, 0, {9}, {}}});
    EXPECT_TRUE(load(f.bytes)) << gameData.error.message;
    // One quit for the variable and one for the function, whose two references do not add another.
    EXPECT_EQ(gQuits, 2);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    // The walk went on: the failed names' operands hold the failure, the next function its id.
    EXPECT_EQ(imageWord(f.instruction(0) + 4), 0x8FFFFFFFu);
    EXPECT_EQ(imageWord(f.instruction(4) + 4), 0xFFFFFFFFu);
    EXPECT_EQ(imageWord(f.instruction(6) + 4), 0xFFFFFFFFu);
    EXPECT_EQ(imageWord(f.instruction(9) + 4), 100003u);
}

// ---- the older instruction numbering ----

TEST(OldOpcodes, EveryOldOpcodeBecomesItsNewOne) {
    // Old opcode byte (with its shape bits) -> new opcode byte, for the forms compilers write.
    const std::pair<uint8_t, uint8_t> table[] = {
        {0xC0, 0xC0}, {0x80, 0x80}, {0x41, 0x45}, {0x01, 0x05}, {0x82, 0x86}, {0x03, 0x07},
        {0x04, 0x08}, {0x05, 0x09}, {0x06, 0x0A}, {0x07, 0x0B}, {0x08, 0x0C}, {0x09, 0x0D},
        {0x0A, 0x0E}, {0x0B, 0x0F}, {0x0C, 0x10}, {0x0D, 0x11}, {0x0E, 0x12}, {0x0F, 0x13},
        {0x10, 0x14}, {0xB7, 0xB6}, {0xB8, 0xB7}, {0xB9, 0xB8}, {0x9A, 0x99}, {0xDA, 0xD9},
        {0xBB, 0xBA}, {0xBC, 0xBB}, {0x9D, 0x9C}, {0x9E, 0x9D}, {0x9F, 0x9E},
    };
    for (auto [old, now] : table) {
        // The lower 24 bits must pass through untouched: 0x41523456 becomes 0x45523456.
        uint32_t word = uint32_t(old) << 24 | 0x00523456u;
        EXPECT_EQ(convertOldInstructionWord(word), uint32_t(now) << 24 | 0x00523456u) << std::hex << int(old);
    }
    // The six compares become one, the relation in bits 8-15.
    for (uint8_t relation = 1; relation <= 6; ++relation) {
        // Bits 8-15 start as 0x7F to show that they are replaced, not merged: relation 1 turns
        // 0x11227F5A into 0x1522015A.
        uint32_t word = uint32_t(0x10 + relation) << 24 | 0x00220000u | 0x00007F00u | 0x5A;
        EXPECT_EQ(convertOldInstructionWord(word), 0x1522005Au | uint32_t(relation) << 8);
    }
    // A compare with the operand flag keeps it and carries old - 0x10 whole.
    EXPECT_EQ(convertOldInstructionWord(0x51000000u), 0x55004100u);
    // The new numbering written back to the old one and converted again is unchanged.
    for (uint32_t opcode = 0; opcode < 256; ++opcode) {
        uint32_t word = opcode << 24 | 0x00120003u, old;
        // A compare needs a relation in bits 8-15 to have an older form; 4 lies within the valid 1
        // to 6.
        if (opcode == Opcode::Compare) word |= 0x0400;
        // Opcodes without an older form are skipped, so this loop checks only those that can be
        // written back.
        if (!toOldInstructionWord(word, old)) continue;
        uint32_t back = convertOldInstructionWord(old);
        // The older numbering has one push for these three, so the way back cannot tell them
        // apart: 0xC1120003 returns as 0xC0120003.
        uint32_t expected = opcode >= 0xC1 && opcode <= 0xC3 ? 0xC0000000u | (word & 0xFFFFFF) : word;  // short pushes: plain push
        EXPECT_EQ(back, expected) << std::hex << opcode;
    }
    uint32_t old;
    EXPECT_FALSE(toOldInstructionWord(0xFF000000u, old));                 // break
    EXPECT_FALSE(toOldInstructionWord(0x15000900u, old));                 // object-model compare
    EXPECT_FALSE(toOldInstructionWord(0x84020000u, old));                 // pushi of another type
    ASSERT_TRUE(toOldInstructionWord(0x840FFFFEu, old));                  // pushi.e -2: push of the immediate
    EXPECT_EQ(convertOldInstructionWord(old), 0x800FFFFEu);
}

TEST_F(CodeChunksTest, TheOlderLayoutIsRenumberedOnceAndTheNewOneNotAtAll) {
    for (bool newFormat : {false, true}) {
        SCOPED_TRACE(newFormat ? "new layout" : "older layout");
        SetUp();
        TestFile f = makeFile(newFormat, {}, {});
        ASSERT_TRUE(load(f.bytes)) << gameData.error.message;
        // The file names no variables or functions, so the operands stay 0 and the words are the
        // only thing the load could change. In the older layout a call goes from 0xDA020001 to
        // 0xD9020001.
        for (int i = 0; i < int(kProgram.size()); ++i)
            EXPECT_EQ(imageWord(f.instruction(i)), wordOf(kProgram[size_t(i)], true)) << "instruction " << i;
        if (newFormat) {
            // With nothing to link or renumber, the image must equal the file byte for byte, in
            // all its chunks.
            EXPECT_EQ(std::vector<uint8_t>(gameData.bytes, gameData.bytes + gameData.size), f.bytes);
        }
    }
}
