/*
 * Exercises the command line code from two sides: how a text is cut into tokens, and which run
 * settings each option changes. The parser writes its results to globals, namely the switches
 * structure, the token list and settings owned by other modules, so the fixture puts these back
 * around each test, and loops over cases do the same between cases. The tokenizer tests drive the
 * single-step function by hand and compare it with the whole-line split; the later tests parse
 * complete lines, then read the globals. The last one passes ready-made arguments, which skip the
 * splitting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/timing.h"
#include "host/command_line.h"
#include "vm/builtins/extension_calls.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"

namespace {

using Tokens = std::vector<std::string>;

// Every setting the parser touches back to its start.
class CommandLine : public testing::Test {
protected:
    // The reset runs before the test as well as after it, so settings changed elsewhere in the
    // same process cannot decide a result here.
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }
    // Static, and also called in the middle of tests that parse several lines. A setting that a
    // new option writes outside commandLineSwitches needs its own line here, or its value leaks
    // into the next case.
    static void resetAll() {
        commandLineSwitches = CommandLineSwitches{};
        commandLineTokens.clear();
        consoleEchoOff = false;
        outputLogPath = nullptr;
        errorLogPath = nullptr;
        errorDialogsOff = false;
        // The one setting whose start value is on: -noerrordialogs is recognised by this turning
        // 0.
        showErrorDialogs = 1;
        scriptTracing = false;
        externalCallsDisabled = 0;
        extensionCallsSwitchedOff = false;
        eventCodeSwitchedOff = false;
        sleepMarginMilliseconds = 0;
    }
};

}  // namespace

// Quotes group characters but do not end a token, so x"y z"w is the single token "xy zw", and an
// empty pair of quotes yields an empty token. The control bytes 0x01 and 0x1f separate like
// blanks, while bytes above 0x7f stay inside their token, which keeps UTF-8 paths whole. A missing
// closing quote runs to the end of the text.
TEST_F(CommandLine, SplitsTokensByBlanksAndQuotes) {
    struct Case {
        const char* text;
        Tokens tokens;
    } cases[] = {
        {"\"two words\" third", {"two words", "third"}},
        {"a \"\" b", {"a", "", "b"}},
        {"a b   \t ", {"a", "b"}},
        {"   ", {}},
        {"", {}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"unclosed quote and more", {"unclosed quote and more"}},
        {"-datafile /home/jo/Spiele/\xc3\xa9t\xc3\xa9.form -x", {"-datafile", "/home/jo/Spiele/\xc3\xa9t\xc3\xa9.form", "-x"}},
        {"caf\xc3\xa9\xe2\x80\x94" "bar", {"caf\xc3\xa9\xe2\x80\x94" "bar"}},
        {"a\x01" "b\x1f" "c", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        // The step function appends to the global list, so tokens of the previous case would spoil
        // the comparison below.
        commandLineTokens.clear();
        Tokens got;
        size_t position = 0;
        // The end shows as a call that adds nothing to the list. An empty commandLineToken cannot
        // serve as the signal, because "" in quotes is a real token: a "" b must give three.
        for (;;) {
            size_t count = commandLineTokens.size();
            position = nextCommandLineToken(position, c.text);
            if (commandLineTokens.size() == count) break;
            got.push_back(commandLineToken);
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(commandLineTokens, c.tokens) << c.text;
        EXPECT_EQ(splitCommandLine(c.text), c.tokens) << c.text;
        // The final position is the text's length even when blanks trail: three blanks give no
        // token but still move the position to 3.
        EXPECT_EQ(position, std::string(c.text).size()) << c.text;
    }
}

// With nothing left to read, the position comes back unchanged and the list does not grow. A null
// text also clears the token of the previous call, so a caller does not see the stale one.
TEST_F(CommandLine, NullOrFinishedTextGivesNoToken) {
    commandLineToken = "stale";
    EXPECT_EQ(nextCommandLineToken(0, nullptr), 0u);
    EXPECT_EQ(commandLineToken, "");
    EXPECT_EQ(nextCommandLineToken(3, "abc"), 3u);
    EXPECT_TRUE(commandLineTokens.empty());
    EXPECT_TRUE(splitCommandLine(nullptr).empty());
}

TEST_F(CommandLine, NoFixedLimitOnTokenLengthOrCount) {
    std::string longToken(10000, 'x');
    std::string text = longToken;
    // One long token and 300 short ones make 301 entries, the last of them t299 at index 300.
    for (int k = 0; k < 300; ++k) text += " t" + std::to_string(k);
    parseCommandLine(text.c_str());
    ASSERT_EQ(commandLineTokens.size(), 301u);
    EXPECT_EQ(commandLineTokens[0], longToken);
    EXPECT_EQ(commandLineTokens[300], "t299");
}

// Each case is parsed twice from a clean state: as written, when its check must hold, and with one
// letter's case changed, when it must fail. The second pass also shows that a check does not
// already hold on the start values. Options that act on another module are checked in both the
// switch and that module's global.
TEST_F(CommandLine, EachOptionSetsItsSetting) {
    using Check = bool (*)();
    // The checks capture nothing, so they convert to plain function pointers and read the globals
    // at the time of the call.
    struct Case {
        const char* text;
        Check check;
    } cases[] = {
        {"-develop", [] { return commandLineSwitches.developmentMode && commandLineSwitches.debugOverlayFlags == 2; }},
        {"-tracescripts", [] { return commandLineSwitches.traceScripts && scriptTracing; }},
        {"-noextensions", [] { return commandLineSwitches.noExtensions && extensionCallsSwitchedOff; }},
        {"-noerrordialogs", [] { return commandLineSwitches.noErrorDialogs && showErrorDialogs == 0; }},
        {"-noeventcode", [] { return commandLineSwitches.noEventCode && eventCodeSwitchedOff; }},
        {"-nosound", [] { return commandLineSwitches.noSound; }},
        {"-windowed", [] { return commandLineSwitches.windowed; }},
        {"-datafile \"/a b/g.form\"", [] { return commandLineSwitches.dataFilePath == "/a b/g.form"; }},
        {"-returnto /r.form", [] { return commandLineSwitches.returnGamePath == "/r.form"; }},
        {"-sparepath /s", [] { return commandLineSwitches.sparePath == "/s"; }},
        {"-recordinput in.rec", [] { return commandLineSwitches.recordInput && commandLineSwitches.inputFilePath == "in.rec"; }},
        {"-legacymode", [] { return commandLineSwitches.legacyMode && externalCallsDisabled == 1; }},
        {"-softwarevertices", [] { return commandLineSwitches.softwareVertices; }},
        {"-gfxworkarounds", [] { return commandLineSwitches.graphicsWorkarounds; }},
        {"-overlaymore", [] { return commandLineSwitches.debugOverlayFlags == 0x10; }},
        {"-tracepackets", [] { return commandLineSwitches.tracePackets; }},
        {"-noautoworkarounds", [] { return commandLineSwitches.noAutoWorkarounds; }},
        {"-playinput p.rec", [] { return commandLineSwitches.playInput && commandLineSwitches.inputFilePath == "p.rec"; }},
        {"-outputlog out.log", [] { return commandLineSwitches.outputLog && std::string(outputLogPath) == "out.log"; }},
        {"-errorlog err.log", [] { return commandLineSwitches.errorLog && std::string(errorLogPath) == "err.log"; }},
        {"-unattended", [] { return commandLineSwitches.unattended && consoleEchoOff && errorDialogsOff; }},
        {"-profilereport prof.txt 5",
         [] { return commandLineSwitches.profileReportPath == "prof.txt" && commandLineSwitches.profileReportInterval == 5; }},
        {"playform:level3", [] { return commandLineSwitches.launchParameter == "level3"; }},
        {"-sleepmargin 4",
         [] { return commandLineSwitches.sleepMargin == 4 && commandLineSwitches.sleepMarginSet && sleepMarginMilliseconds == 4; }},
        {"-vertexdeclarations", [] { return commandLineSwitches.vertexDeclarations && commandLineSwitches.vertexBatchModeSet; }},
        {"-usermemorydraw", [] { return commandLineSwitches.userMemoryDraw && commandLineSwitches.vertexBatchModeSet; }},
        {"-dxt5textures", [] { return commandLineSwitches.dxt5Textures; }},
        {"-flipex", [] { return commandLineSwitches.flipPresentation; }},
        {"-nogamepads", [] { return commandLineSwitches.noGamepads; }},
        {"-debuggerlink", [] { return commandLineSwitches.debuggerLink; }},
        {"-allowprograms", [] { return commandLineSwitches.allowPrograms; }},
        {"-frames 5", [] { return commandLineSwitches.frameLimit == 5; }},
        {"-lastframe \"out dir/last.png\"", [] { return commandLineSwitches.lastFramePath == "out dir/last.png"; }},
    };
    for (const Case& c : cases) {
        resetAll();
        parseCommandLine(c.text);
        EXPECT_TRUE(c.check()) << c.text;
        // Words match exactly and by case.
        resetAll();
        std::string upper = c.text;
        // Index 1 is the first letter after the dash, so -develop becomes -Develop; in the launch
        // prefix it is the l. A new case therefore needs a lower-case letter there. The cast
        // matters because toupper is undefined for negative char values.
        upper[1] = char(std::toupper(static_cast<unsigned char>(upper[1])));
        parseCommandLine(upper.c_str());
        EXPECT_FALSE(c.check()) << upper;
    }
}

// Covers results that depend on order or on a neighbouring token. Development mode is taken when
// -develop stands before -datafile, but not when it follows.
TEST_F(CommandLine, OptionInteractions) {
    parseCommandLine("-datafile g.form -develop");
    EXPECT_FALSE(commandLineSwitches.developmentMode);
    resetAll();
    parseCommandLine("-develop -datafile g.form");
    EXPECT_TRUE(commandLineSwitches.developmentMode);

    resetAll();
    // Both options store into the one inputFilePath, so the later name wins while both flags stay
    // set.
    parseCommandLine("-recordinput one.rec -playinput two.rec");
    EXPECT_TRUE(commandLineSwitches.recordInput);
    EXPECT_TRUE(commandLineSwitches.playInput);
    EXPECT_EQ(commandLineSwitches.inputFilePath, "two.rec");

    // The report needs its interval: without one, or with one that is no number, the option is refused.
    resetAll();
    parseCommandLine("-profilereport p.txt");
    EXPECT_EQ(commandLineSwitches.profileReportPath, "");
    EXPECT_NE(commandLineError.find("-profilereport needs a whole number of seconds"), std::string::npos);
    // The refused option and its path are still recorded as tokens; only the settings are left
    // alone.
    EXPECT_EQ(commandLineTokens, (Tokens{"-profilereport", "p.txt"}));

    resetAll();
    parseCommandLine("-profilereport p.txt often");
    EXPECT_EQ(commandLineSwitches.profileReportInterval, 0);
    EXPECT_NE(commandLineError.find("not \"often\""), std::string::npos);

    // Arguments are taken as they come, even when they look like options.
    resetAll();
    parseCommandLine("-datafile -windowed");
    EXPECT_EQ(commandLineSwitches.dataFilePath, "-windowed");
    EXPECT_FALSE(commandLineSwitches.windowed);

    resetAll();
    parseCommandLine("-develop -overlaymore");
    // The overlay options combine their bits: 2 from -develop and 0x10 from -overlaymore give
    // 0x12.
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 0x12);
}

TEST_F(CommandLine, LaunchPrefixes) {
    struct Case {
        const char* token;
        const char* parameter;
    } cases[] = {
        {"playform:abc/", "abc"},
        {"playform:abc//", "abc/"},
        {"playform://abc/", "abc"},
        {"playform://", "/"},  // the '/' goes first, then the short prefix
        {"playform:", ""},
        {"playform:/x", "/x"},
    };
    for (const Case& c : cases) {
        resetAll();
        parseCommandLine(c.token);
        EXPECT_EQ(commandLineSwitches.launchParameter, c.parameter) << c.token;
    }
}

// Arguments consumed by an option appear in the list beside the option itself, and an unknown word
// neither stops the parsing nor shifts the options after it.
TEST_F(CommandLine, EveryTokenIsKeptInOrderUnknownOnesIncluded) {
    parseCommandLine("-datafile g.form --what -profilereport r.txt 7 free");
    EXPECT_EQ(commandLineTokens, (Tokens{"-datafile", "g.form", "--what", "-profilereport", "r.txt", "7", "free"}));
    EXPECT_EQ(commandLineSwitches.dataFilePath, "g.form");
}

// A null line and an empty one differ in the token list: null leaves the 9 tokens of the first
// line in place, the empty text replaces them with none. Null clears the run settings either way.
TEST_F(CommandLine, NullAndEmptyLinesResetTheRunSettings) {
    parseCommandLine("-windowed -nosound -noextensions -develop -recordinput a -noeventcode -unattended x");
    ASSERT_TRUE(commandLineSwitches.windowed);
    parseCommandLine(nullptr);
    EXPECT_FALSE(commandLineSwitches.windowed);
    EXPECT_FALSE(commandLineSwitches.noSound);
    EXPECT_FALSE(commandLineSwitches.noExtensions);
    EXPECT_FALSE(extensionCallsSwitchedOff);
    EXPECT_FALSE(commandLineSwitches.developmentMode);
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 0);
    EXPECT_FALSE(commandLineSwitches.recordInput);
    EXPECT_FALSE(commandLineSwitches.noEventCode);
    EXPECT_TRUE(commandLineSwitches.unattended);  // kept across a restart
    EXPECT_EQ(commandLineTokens.size(), 9u);       // a null line keeps the tokens
    parseCommandLine("");
    EXPECT_TRUE(commandLineTokens.empty());
}

// The elements are not split or unquoted again: inner quotes and blanks survive, as in "a b". The
// program path in front is kept as the first token.
TEST_F(CommandLine, ArgumentsAreTokensAsTheyStand) {
    parseCommandLineArguments({"/usr/bin/playform", "-datafile", "/games/my \"odd\" game.form", "-windowed", "a b"});
    EXPECT_EQ(commandLineSwitches.dataFilePath, "/games/my \"odd\" game.form");
    EXPECT_TRUE(commandLineSwitches.windowed);
    EXPECT_EQ(commandLineTokens,
              (Tokens{"/usr/bin/playform", "-datafile", "/games/my \"odd\" game.form", "-windowed", "a b"}));
}
