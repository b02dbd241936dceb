// The bytecode verifier over assembled code: well-formed programs pass, and
// every malformed form is refused with its own message naming code and offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/assembler.h"
#include "vm/bytecode_verifier.h"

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
        {"underflow by a discard", "popz.v\n", 0, "takes 16 bytes from a stack that holds 0 at offset 0"},
        {"underflow by an operator", "pushi.e 1\n add.i.i\n", 0, "takes 8 bytes from a stack that holds 4 at offset 4"},
        {"underflow by a call", "pushi.e 1\n conv.i.v\n call.i 100003(2)\n", 0, "takes 32 bytes"},
        {"underflow by a variable pop", "pushi.e 1\n pop.v.i stack.x\n", 0, "takes 4 bytes from a stack that holds 0"},
        {"depths differ where paths meet", "pushi.e 1\n bt skip\n pushi.e 2\nskip:\n exit.i\n", 0,
         "the stack differs between the paths into the instruction (0 bytes in 1 blocks, and 4 bytes in 1 blocks from "
         "offset 8) at offset 12"},
        {"a block end outside a block", "popenv 0\n", 0, "a with-block ends outside any with-block at offset 0"},
        {"a block that keeps items", "pushi.e -3\n pushenv end\nbody:\n pushi.e 1\nend:\n popenv body\n", 0,
         "the stack differs"},
        {"a duplicate of more than the stack holds", "pushi.e 1\n dup.i 200\n", 0, "takes 804 bytes"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> code = assemble(c.text);
        std::string got = verify(code, int32_t(code.size()) - c.cut);
        EXPECT_NE(got.find(c.message), std::string::npos) << c.what << ": " << got;
        EXPECT_EQ(got.rfind("code sample refused: ", 0), 0u) << got;
    }
}

TEST(BytecodeVerifier, EveryEntryPointStartsFromAnEmptyStack) {
    // A second entry point skipped by the first: from an empty stack it underflows.
    std::vector<uint8_t> code = assemble("b over\nfn:\n popz.v\n exit.i\nover:\n exit.i\n");
    EXPECT_EQ(verify(code), "ok");  // reached only by an exception, it would hold the thrown value
    EXPECT_NE(verify(code, -1, 4).find("takes 16 bytes from a stack that holds 0 at offset 4"), std::string::npos);
}

}  // namespace
