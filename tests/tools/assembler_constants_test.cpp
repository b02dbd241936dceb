// Named constants in assembler text resolve through the runtime's constant
// definitions, so assembled tests and the runtime agree on every value.
#include <gtest/gtest.h>

#include "tools/assembler.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtins/constants.h"

namespace {

// A failure here is non-fatal, so the bytes are returned even then and the message carries the
// text that did not assemble.
std::vector<uint8_t> assembled(const char* text) {
    RuntimeSymbols symbols;
    AssemblyResult r = assembleCode("t", text, symbols);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error;
    return r.bytes;
}

}  // namespace

// Each name is compared with its number under the same mnemonic, so the test needs no knowledge of
// the encoded bytes and covers several operand types.
TEST(AssemblerConstants, NamesAssembleToTheirValues) {
    freeConstants();  // the built-in definitions answer while the table is empty
    const struct { const char* named; const char* numeric; } pairs[] = {
        {"push.d VK_LEFT", "push.d 37"},
        {"push.f PI", "push.f 3.14159265358979"},
        {"push.i INSTANCE_NONE", "push.i -4"},
        {"push.l BUFFER_U64", "push.l 12"},
        {"pushi.e MB_RIGHT", "pushi.e 2"},
        {"push.d false", "push.d 0"},
    };
    for (const auto& p : pairs) EXPECT_EQ(assembled(p.named), assembled(p.numeric)) << p.named;
}

TEST(AssemblerConstants, TheFilledTableWinsAndUnknownNamesAreErrors) {
    freeConstants();
    registerBuiltinConstants();
    addRealConstant("VK_LEFT", 5);  // a later declaration hides the built-in value
    // With the table filled, VK_LEFT gives 5 instead of the 37 expected above, which shows that
    // the table is asked first.
    EXPECT_EQ(assembled("push.i VK_LEFT"), assembled("push.i 5"));
    // Drops the added VK_LEFT, so the lookups below meet an empty table again.
    freeConstants();

    RuntimeSymbols symbols;
    EXPECT_EQ(assembleCode("t", "push.d NO_SUCH_NAME", symbols).error, "line 1: unknown constant NO_SUCH_NAME");
    // push.f takes PI above, but an integer push refuses it rather than cutting it to 3.
    EXPECT_EQ(assembleCode("t", "push.i PI", symbols).error, "line 1: the constant PI is not a whole number");
}

// The two texts differ only in how they write 32, so the complete data files must match byte for
// byte.
TEST(AssemblerConstants, TheDataFileBuilderResolvesThemToo) {
    freeConstants();
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText("code main\n    push.d VK_SPACE\n    popz.d\nend\n", game, error)) << error;
    GameDescription numeric;
    ASSERT_TRUE(parseGameText("code main\n    push.d 32\n    popz.d\nend\n", numeric, error)) << error;
    GameFiles a = buildGameFiles(game);
    GameFiles b = buildGameFiles(numeric);
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.dataFile, b.dataFile);
}
