// The bytecode verifier over assembled code: well-formed programs pass, and
// every malformed form is refused with its own message naming code and offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/assembler.h"
#include "vm/loop/bytecode_verifier.h"

namespace {

class NumbersOnly : public AssemblySymbols {
public:
    int32_t variableId(const std::string&, int32_t, const std::string&, int32_t& kind) override {
        kind = -7;
        return 100000;
    }
    int32_t functionId(const std::string&) override { return 0; }
    int32_t stringIndex(const std::string&, bool, bool, int32_t, std::string&) override { return 0; }
};

std::vector<uint8_t> assemble(const std::string& text) {
    NumbersOnly symbols;
    AssemblyResult result = assembleCode("sample", text, symbols);
    EXPECT_TRUE(result.ok()) << result.error << "\n" << text;
    return result.bytes;
}

std::string verify(const std::vector<uint8_t>& code, int32_t length = -1, int32_t entry = 0) {
    char message[512];
    bool ok = verifyBytecode(code.data(), length < 0 ? int32_t(code.size()) : length, entry, "sample", message,
                             sizeof message);
    return ok ? "ok" : message;
}

TEST(BytecodeVerifier, WellFormedProgramsPass) {
    const char* programs[] = {
        // A counting loop with a comparison, a branch back and a discard.
        "pushi.e 10\nloop:\n dup.i 0\n pushi.e 0\n cmp.i.i gt\n bf done\n push.i 1\n sub.i.i\n b loop\n"
        "done:\n popz.i\n exit.i\n",
        // Calls take their arguments and leave one value; returns take their item.
        "push.d 1.5\n conv.d.v\n pushi.e 2\n conv.i.v\n call.i 100003(2)\n push.d 2\n add.d.v\n ret.v\n",
        // A with-block around a body that keeps the stack balanced.
        "pushi.e -3\n pushenv end\nbody:\n pushi.e 1\n popz.i\n end:\n popenv body\n exit.i\n",
        // Strings, conversions and the object-model forms.
        "push.s \"a\"\n push.s \"b\"\n add.s.s\n conv.s.v\n pushi.e 1\n conv.i.v\n add.v.v 1\n popz.v\n exit.i\n",
        // Code reached only by exceptions starts with the thrown value.
        "exit.i\ncatch:\n popz.v\n exit.i\n",
    };
    for (const char* text : programs) EXPECT_EQ(verify(assemble(text)), "ok") << text;
    EXPECT_EQ(verify({}), "ok");
}

TEST(BytecodeVerifier, MalformedCodeIsRefusedWithItsOffset) {
    struct Case {
        const char* what;
        std::string text;
        int32_t cut;  // bytes removed from the end
        const char* message;
    };
    const Case cases[] = {
        {"unknown opcode", "pushi.e 1\n op03.i.i\n exit.i\n", 0, "unknown instruction op03 (word 03220000) at offset 4"},
        {"operand past the end", "pushi.e 1\n push.d 2.5\n", 4, "runs past the end of the code at offset 4"},
        {"branch past the end", "b 400\n", 0, "lands at 400, outside the code at offset 0"},
        {"branch before the start", "exit.i\n b -8\n", 0, "lands at -8, outside the code at offset 4"},
        {"branch into an operand", "push.d 1.5\n b 8\n", 0, "lands at 8, inside an instruction at offset 12"},
        {"underflow by a discard", "popz.v\n", 0, "a discard reads a Value from an empty stack at offset 0"},
        {"underflow by an operator", "pushi.e 1\n add.i.i\n", 0, "an operator reads an int32 from an empty stack at offset 4"},
        {"underflow by a call", "pushi.e 1\n conv.i.v\n call.i 100003(2)\n", 0,
         "the call of script 3 wants 2 arguments but got 1 (the stack holds no more values) at offset 8"},
        {"underflow by a variable pop", "pushi.e 1\n pop.v.i stack.x\n", 0,
         "an assignment reads an int32 from an empty stack at offset 4"},
        {"depths differ where paths meet", "pushi.e 1\n bt skip\n pushi.e 2\nskip:\n exit.i\n", 0,
         "the stack differs between the paths into the instruction (an empty stack, and 1 item: an int32 from "
         "offset 8) at offset 12"},
        {"stacks differ where paths run off the end", "pushi.e 1\n bt skip\n push.d 2\n conv.d.v\nskip:\n", 0,
         "the stack differs between the paths to the end of the code"},
        {"a block end outside a block", "popenv 0\n", 0, "a with-block ends outside any with-block at offset 0"},
        {"a block that keeps items", "pushi.e -3\n pushenv end\nbody:\n pushi.e 1\nend:\n popenv body\n", 0,
         "the stack differs"},
        {"a duplicate of more than the stack holds", "pushi.e 1\n dup.i 200\n", 0,
         "a duplicate reads an int32 from an empty stack at offset 4"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> code = assemble(c.text);
        std::string got = verify(code, int32_t(code.size()) - c.cut);
        EXPECT_NE(got.find(c.message), std::string::npos) << c.what << ": " << got;
        EXPECT_EQ(got.rfind("code sample refused: ", 0), 0u) << got;
    }
}

// Programs that would make the handlers take plain bytes for a record: each is
// refused, naming what the instruction reads and what the stack holds.
TEST(BytecodeVerifier, HostileProgramsThatForgeRecordsAreRefused) {
    const std::string fourInts = "pushi.e 1\n pushi.e 2\n pushi.e 3\n pushi.e 4\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
        uint32_t objectFormAt = UINT32_MAX;  // instruction offset that takes the object form of pushenv
    };
    const Case cases[] = {
        {"a forged value discarded", fourInts + "popz.v\n",
         "a discard reads a Value where the stack holds an int32 at offset 16"},
        {"a forged value assigned", fourInts + "pop.v.v local.x\n",
         "an assignment reads a Value where the stack holds an int32 at offset 16"},
        {"a forged value as the run's result", fourInts,
         "the end of the code leaves an int32 on top where the run's result must be a Value at offset 12"},
        {"a forged value left by an exit", fourInts + "exit.i\n", "an exit leaves an int32 on top"},
        {"a forged string", "push.d 2.5\n popz.s\n", "a discard reads a string where the stack holds a double at offset 12"},
        {"a forged string assigned", "push.d 2.5\n pop.v.s local.x\n", "an assignment reads a string where the stack holds a double"},
        {"forged call arguments", fourInts + "call.i 100003(1)\n",
         "a call argument reads a Value where the stack holds an int32 at offset 16"},
        {"a forged function value", "push.d 1\n conv.d.v\n push.d 1\n conv.d.v\n pushi.e 7\n callw.v 0\n",
         "a call argument reads a Value where the stack holds an int32"},
        {"a forged with-block object", fourInts + "pushenv end\nend:\n popenv end\n exit.i\n",
         "the object of a with-block reads a Value where the stack holds an int32 at offset 16", 16},
        {"a with-block target that is a Value", "pushi.e 1\n conv.i.v\n pushenv end\nend:\n popenv end\n",
         "the target of a with-block reads an int32 where the stack holds a Value"},
        {"types that disagree where branches meet",
         "pushi.e 1\n bt other\n pushi.e 2\n b join\nother:\n push.d 2\njoin:\n popz.i\n exit.i\n",
         "the stack differs between the paths into the instruction (1 item: an int32, and 1 item: a double from "
         "offset 16) at offset 28"},
        {"a member object that is an int32", "pushi.e 4096\n push.v -9.x\n",
         "the object of a member access reads a Value where the stack holds an int32 at offset 4"},
        {"a member key that is not a Value", "push.d 1\n push.v local.x\n pop.v.v -10.x\n",
         "the key of a member access reads a Value where the stack holds a double"},
        {"an index that is a Value", "pushi.e 1\n conv.i.v\n push.v local.x[]\n",
         "the element index of a variable reads an int32 where the stack holds a Value"},
        {"a conditional branch on a Value", "pushi.e 1\n conv.i.v\n bt 0\n",
         "a conditional branch reads an int32 where the stack holds a Value"},
        {"a return of the wrong type", "push.d 1\n ret.i\n", "a return reads an int32 where the stack holds a double"},
        {"a return of no item type", "pushi.e 1\n conv.i.v\n ret.v [0x9C250000]\n", "a return of type 37"},
        {"an operand of the wrong type", "pushi.e 1\n push.d 2\n add.i.i\n",
         "an operator reads an int32 where the stack holds a double"},
        {"a conversion of the wrong type", "pushi.e 1\n conv.v.i\n",
         "a conversion reads a Value where the stack holds an int32"},
        {"a comparison over a string", "push.s \"a\"\n pushi.e 1\n cmp.i.v eq\n",
         "a comparison reads a Value where the stack holds a string"},
        {"a duplicate of ints as Values", fourInts + "dup.v 0\n",
         "a duplicate reads a Value where the stack holds an int32"},
        {"a rotation of ints", fourInts + "dup.v 1 [0x86050111]\n",
         "a stack rotation reads a Value where the stack holds an int32"},
        {"a move that exposes stale bytes", "pushi.e 1\n popw.e.i 0 [0x052FFF00]\n",
         "a stack move that exposes 4 bytes below the top"},
        {"a move that splits an item", "push.d 1\n pushi.e 1\n popw.e.i 0 [0x052F0001]\n",
         "a stack move of 4 bytes ends inside a double"},
        {"a discard that takes a with-block frame", "pushi.e -1\n pushenv end\nbody:\n popz.i\nend:\n popenv body\n",
         "a discard reads an int32 where the stack holds a with-block frame"},
        {"an array-index check on a double", "push.d 1\n break -1\n",
         "an array-index check reads an int32 where the stack holds a double"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> code = assemble(c.text);
        if (c.objectFormAt != UINT32_MAX) code[c.objectFormAt + 2] |= 0x80;  // bit 23
        std::string got = verify(code);
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
        EXPECT_EQ(got.rfind("code sample refused: ", 0), 0u) << got;
    }
}

TEST(BytecodeVerifier, WellTypedProgramsOfEveryShapePass) {
    const char* programs[] = {
        // Bool and int32 items stand for each other: a short-circuit and meets a comparison.
        "push.d 1\n push.d 2\n cmp.d.d lt\n bf no\n pushi.e 1\n pushi.e 2\n cmp.i.i gt\n b join\nno:\n pushi.e 0\n"
        "join:\n bf end\nend:\n exit.i\n",
        // A member read and write on an object Value, and a key member.
        "push.v local.x\n push.v -9.x\n push.v local.x\n pop.v.v -9.x\n push.v local.x\n push.v local.x\n"
        " push.v -10.x\n popz.v\n exit.i\n",
        // The move form carries a Value below an int32 index and discards it.
        "push.v local.x\n pushi.e 3\n push.v local.x\n popw.e.v 0 [0x055F0001]\n popz.i\n popz.v\n popz.v\n",
        // Rotation of Values, a duplicate of two, a return of a plain item.
        "push.v local.x\n push.v local.x\n dup.v 1 [0x86050111]\n dup.v 1\n popz.v\n popz.v\n popz.v\n ret.v\n",
        "push.d 1.5\n ret.d\n",
        // An exit with a Value on top, and a with-block left early before an exit.
        "push.v local.x\n exit.i\n",
        "pushi.e -3\n pushenv end\nbody:\n popenv 0 [0xBBF00000]\n exit.i\nend:\n popenv body\n exit.i\n",
    };
    for (const char* text : programs) EXPECT_EQ(verify(assemble(text)), "ok") << text;
}

TEST(BytecodeVerifier, ExceptionsMayLandOnlyWhereTheThrownValueAloneIsOnTheStack) {
    // Offset 0 starts empty; "catch" is reached only by an exception; "after" follows a push.
    std::vector<uint8_t> code = assemble("exit.i\ncatch:\n popz.v\n push.v local.x\nafter:\n exit.i\n");
    std::vector<uint8_t> landings(code.size() / 4 + 1, 7);
    char message[256];
    ASSERT_TRUE(verifyBytecode(code.data(), int32_t(code.size()), 0, "sample", message, sizeof message, landings.data()))
        << message;
    EXPECT_EQ(landings[0], 0);  // empty stack
    EXPECT_EQ(landings[1], 1);  // catch
    EXPECT_EQ(landings[2], 0);  // empty again
    EXPECT_EQ(landings[4], 1);  // one Value, pushed by the code
    EXPECT_EQ(landings[3], 0);  // inside the operand of push.v
}

TEST(BytecodeVerifier, DeepStacksStayCheap) {
    // Ten thousand pushes then as many discards: the check shares what the paths share.
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "push.v local.x\n";
    text += "pushi.e 1\n bt end\n";
    for (int i = 0; i < 10000; ++i) text += "popz.v\n";
    text += "push.v local.x\nend:\n exit.i\n";
    std::string got = verify(assemble(text));
    EXPECT_NE(got.find("the stack differs"), std::string::npos) << got.substr(0, 200);
    EXPECT_NE(got.find("10000 items: a Value, a Value, a Value, a Value, ..."), std::string::npos) << got.substr(0, 300);
}

TEST(BytecodeVerifier, EveryEntryPointStartsFromAnEmptyStack) {
    // A second entry point skipped by the first: from an empty stack it underflows.
    std::vector<uint8_t> code = assemble("b over\nfn:\n popz.v\n exit.i\nover:\n exit.i\n");
    EXPECT_EQ(verify(code), "ok");  // reached only by an exception, it would hold the thrown value
    EXPECT_NE(verify(code, -1, 4).find("a discard reads a Value from an empty stack at offset 4"), std::string::npos);
}

}  // namespace

// Returns list what they leave below their result, exits and the end of the
// code their whole stack, when any of it holds references (a with-block frame
// among them), top first, down to the empty stack.
TEST(BytecodeVerifier, ReturnsListTheReferencesTheyLeaveBehind) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::pair<int32_t, std::vector<int32_t>>> expected;
    };
    const int32_t S = LeftoverString, V = LeftoverValue, F = LeftoverFrame;
    const Case cases[] = {
        {"nothing left", "pushi.e 1\n conv.i.v\n ret.v\n", {}},
        {"only plain items left", "push.d 2\n pushi.e 1\n conv.i.v\n ret.v\n", {}},
        {"a Value under the result", "push.s \"x\"\n conv.s.v\n pushi.e 1\n conv.i.v\n ret.v\n", {{20, {V}}}},
        {"mixed items under an int32 result", "push.s \"x\"\n push.d 1\n push.s \"y\"\n conv.s.v\n pushi.e 1\n ret.i\n",
         {{36, {V, 8, S}}}},
        {"an undefined return takes nothing", "push.s \"x\"\n ret.v [0x9C0F0000]\n", {{8, {S}}}},
        {"goes on below a with-block frame",
         "push.s \"x\"\n pushi.e -1\n pushenv end\nbody:\n push.s \"y\"\n ret.v [0x9C0F0000]\n"
         "end:\n popenv body\n popz.s\n exit.i\n",
         {{24, {S, F, S}}}},
        {"an exit lists its whole stack", "push.s \"x\"\n conv.s.v\n push.d 1\n conv.d.v\n exit.i\n", {{28, {V, V}}}},
        {"the end of the code lists its stack at its length", "push.s \"x\"\n push.d 1\n conv.d.v\n", {{24, {V, S}}}},
        {"an exit on an empty stack lists nothing", "push.s \"x\"\n popz.s\n exit.i\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> code = assemble(c.text);
        std::vector<ReturnLeftovers> leftovers{{-5, {}}};
        char message[512];
        ASSERT_TRUE(verifyBytecode(code.data(), int32_t(code.size()), 0, "sample", message, sizeof message, nullptr,
                                   &leftovers))
            << message;
        std::vector<std::pair<int32_t, std::vector<int32_t>>> found;
        for (const ReturnLeftovers& r : leftovers) found.emplace_back(r.offset, r.items);
        EXPECT_EQ(found, c.expected);
    }
}

// What a run that ends at an instruction still holds there: the items below
// the operands the instruction takes (when it began) or every item (when the
// run stopped before it), top first, down to the empty stack (with-block
// frames among them), and the bytes of the operands it took.
TEST(BytecodeVerifier, LiveItemsAtAnInstructionAreThoseBelowItsOperands) {
    struct Case {
        const char* what;
        const char* text;
        int32_t offset;
        bool started;
        bool found;
        std::vector<int32_t> items;
        int32_t taken;
    };
    const int32_t V = LeftoverValue, F = LeftoverFrame;
    const char* add = "push.s \"x\"\n conv.s.v\n push.d 1\n conv.d.v\n pushi.e 2\n conv.i.v\n add.v.v\n popz.v\n"
                      " popz.v\n exit.i\n";
    const char* call = "push.s \"x\"\n conv.s.v\n push.d 1\n push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n"
                       " call.i 100003(2)\n popz.v\n popz.d\n popz.v\n exit.i\n";
    const char* with = "push.s \"x\"\n conv.s.v\n pushi.e -1\n pushenv end\nbody:\n push.s \"y\"\n conv.s.v\n"
                       " push.s \"z\"\n conv.s.v\n pushi.e 1\n conv.i.v\n add.v.v\n popz.v\n popz.v\nend:\n popenv body\n"
                       " popz.v\n exit.i\n";
    const Case cases[] = {
        {"inside an add: the two operands are its own", add, 36, true, true, {V}, 32},
        {"before the add: every item", add, 36, false, true, {V, V, V}, 0},
        {"inside a call: the arguments are its own", call, 56, true, true, {8, V}, 32},
        {"inside an add in a with-block: past the frame", with, 52, true, true, {V, F, V}, 32},
        {"an offset inside an operand", add, 4, true, false, {}, 0},
        {"an offset past the code", add, 400, true, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> code = assemble(c.text);
        std::vector<int32_t> items{7};
        int32_t taken = -1;
        EXPECT_EQ(liveItemsAt(code.data(), int32_t(code.size()), 0, c.offset, c.started, items, taken), c.found);
        if (!c.found) continue;
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(taken, c.taken);
    }
    // Code that does not pass lists nothing.
    std::vector<uint8_t> bad = assemble("add.v.v\n exit.i\n");
    std::vector<int32_t> items;
    int32_t taken = 0;
    EXPECT_FALSE(liveItemsAt(bad.data(), int32_t(bad.size()), 0, 0, true, items, taken));
    EXPECT_TRUE(items.empty());
}
