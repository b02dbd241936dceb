// The command-line parameter rows of the file family over a known command line.
#include "host/parameter_builtins.h"

#include <gtest/gtest.h>

#include "host/command_line.h"
#include "io/file_builtins.h"
#include "tests/host/builtin_call.h"

using builtin_call::num;
using builtin_call::real;
using builtin_call::text;

// Swaps the global token list for four known tokens and reads it back by index through the
// registry. Valid indexes run from 0 to 3, so -1, 4 and 1e12 must each give an empty text.
TEST(ParameterBuiltins, GiveEveryTokenAndEmptyTextsOutsideTheRange) {
    const std::vector<std::string> savedTokens = commandLineTokens;
    freeBuiltinRegistry();
    registerFileBuiltins();
    installParameterBuiltins();
    commandLineTokens = {"playform", "-game", "my game.win", "level 3"};
    EXPECT_EQ(real("file_parameter_count"), 4);
    struct Case {
        double index;
        const char* token;
    } cases[] = {{-1, ""}, {0, "playform"}, {2, "my game.win"}, {3, "level 3"}, {4, ""}, {1e12, ""}};
    for (const Case& c : cases) EXPECT_EQ(text("file_parameter_string", {num(c.index)}), c.token) << c.index;
    // The tokens are global, so the saved list goes back for later tests.
    commandLineTokens = savedTokens;
    freeBuiltinRegistry();
}
