// The command-line tools as a newcomer meets them, run as child processes with
// leak detection on: odd paths end with a message and a non-zero exit, the
// lister refuses what the loader refuses with the loader's message, and a run
// that reported an error fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_process.h"

namespace {

const std::string Tools = std::string(PLAYFORM_BINARY_DIR) + "/tools/";

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playform-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir + "unreadable", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + name, std::ios::binary) << text;
    }

    // A tool with arguments (already safe for the shell), its two streams apart.
    ToolRun run(const std::string& tool, const std::string& arguments) {
        ToolRun r;
        r.status = runProcess("ASAN_OPTIONS=detect_leaks=1 " HANG_GUARD + Tools + tool + " " + arguments + " 2>" + dir +
                                  "stderr.txt",
                              r.out);
        r.err = readAll(dir + "stderr.txt");
        return r;
    }

    std::string build(const std::string& text, const std::string& name) {
        write(name + ".txt", text);
        ToolRun r = run("playform-build", dir + name + ".txt -o " + dir + name + ".data --no-debug");
        EXPECT_EQ(r.status, 0) << r.err;
        return dir + name + ".data";
    }

    std::string dir;
};

// Every tool, every odd input: a message naming the path and a non-zero exit,
// never a hang, a crash or an empty game.
TEST_F(CommandLine, OddInputsEndWithAMessageAndAFailure) {
    std::filesystem::create_directory(dir + "directory");
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    write("empty", "");
    write("unreadable", "general\nend\n");
    chmod((dir + "unreadable").c_str(), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"directory", dir + "directory", "is a directory, not a file"},
        {"missing", dir + "missing", "no such file"},
        {"fifo", dir + "fifo", "is a pipe, not a regular file"},
        {"device", "/dev/zero", "is a device, not a regular file"},
        {"reads fail", "/proc/self/mem", "cannot be read (Input/output error)"},
        {"unreadable", dir + "unreadable", "cannot be opened (Permission denied)"},
        {"empty", dir + "empty", nullptr},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // root reads it anyway
        for (const char* tool : {"playform-build", "playform-list", "playform-vm"}) {
            std::string output = dir + "out.data";
            std::filesystem::remove(output);
            std::string arguments = c.path + (std::string(tool) == "playform-build" ? " -o " + output : "");
            ToolRun r = run(tool, arguments);
            SCOPED_TRACE(std::string(tool) + " " + c.name);
            EXPECT_NE(r.status, 0) << r.err;
            EXPECT_NE(r.status, 124) << "timed out";
            EXPECT_NE(r.err.find(c.path + ": "), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(output));
            if (c.reason) {
                EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            } else if (std::string(tool) == "playform-build") {
                EXPECT_NE(r.err.find("is empty, not a game text"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(r.err.find("the file of 0 bytes is too short for a FORM container"), std::string::npos) << r.err;
            }
        }
    }
    // Outputs and debug files that are not regular files.
    std::string game = dir + "game.txt";
    write("game.txt", "code main\n    pushi.e 1\n    conv.i.v\n    ret.v\nend\nscript main main\n");
    ToolRun r = run("playform-build", game + " -o " + dir + "directory");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "playform-build: " + dir + "directory: is a directory, not a file\n");
    r = run("playform-build", game + " -o " + dir + "game.data -d " + dir + "fifo");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "playform-build: " + dir + "fifo: is a pipe, not a regular file\n");
    ASSERT_EQ(run("playform-build", game + " -o " + dir + "game.data --no-debug").status, 0);
    r = run("playform-list", dir + "game.data -d " + dir + "directory");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "playform-list: " + dir + "directory: is a directory, not a file\n");
    std::filesystem::create_directory(dir + "game.dbginfo");  // where the debug file beside it would be
    r = run("playform-vm", dir + "game.data");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "playform-vm: " + dir + "game.dbginfo: is a directory, not a file\n");
    r = run("playform-list", dir + "game.data");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "playform-list: " + dir + "game.dbginfo: is a directory, not a file\n");
}

// The lister goes through the loader's walks: files the runtime refuses are
// refused with the same message, where it once listed them.
TEST_F(CommandLine, TheListerRefusesWhatTheRuntimeRefuses) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"one_byte_general", "raw GEN8 0F\norder GEN8\nnodebug\n", "GEN8"},
        {"short_code", "general\nversion 15\nend\nraw CODE 05000000\norder GEN8 CODE\nnodebug\n", "CODE"},
        {"string_past_end", "general\nversion 15\nend\nraw STRG 01000000FFFFFF00\norder GEN8 STRG\nnodebug\n", "STRG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = build(c.text, c.name);
        ToolRun listed = run("playform-list", data);
        ToolRun ran = run("playform-vm", data);
        EXPECT_EQ(listed.status, 1) << listed.out;
        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(listed.out.empty()) << listed.out;
        EXPECT_EQ(listed.err, ran.err);
        EXPECT_EQ(listed.err.rfind(data + ": " + c.message, 0), 0u) << listed.err;
    }
    // A sound file still lists, through the same check.
    std::string good = build("code main\n    pushi.e 1\n    conv.i.v\n    ret.v\nend\nscript main main\n", "good");
    ToolRun listed = run("playform-list", good);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("script main main\n"), std::string::npos) << listed.out;
}

// Exit status and releases: an overflow that the run reported and survived
// fails the run; a run over variables ends with nothing leaked; an extension
// call without extensions says so in one line.
TEST_F(CommandLine, RunsTellTheTruthAndReleaseWhatTheyMade) {
    std::string data = build(
        "globals score lives\n"
        "code main\n    pushi.e 3\n    conv.i.v\n    pop.v.v global.score\n    push.v global.score\n    ret.v\nend\n"
        "code deep\n    call.i deep(0)\n    ret.v\nend\n"
        "code extension\n    call.i 500000(0)\n    ret.v\nend\n"
        "script main main\nscript deep deep\nscript extension extension\n",
        "runs");
    ToolRun r = run("playform-vm", data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "");

    r = run("playform-vm", data + " --script deep");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Stack overflow: deep"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;

    r = run("playform-vm", data + " --script extension");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "No extension function has the id 0 (function 500000): the call was not made\n");
}

// A non-fatal runtime error lets the script go on, as the runtime does with its
// dialogs off: both reports are on standard error, the result is printed and the
// run succeeds.
TEST_F(CommandLine, TheRunnerGoesOnAfterANonFatalError) {
    std::string data = build(
        "code main\n    pushi.e -1\n    conv.i.v\n    call.i core_sqrt(1)\n    popz.v\n"
        "    pushi.e 65\n    conv.i.v\n    pushi.e 99\n    conv.i.v\n    push.s \"ab\"\n    conv.s.v\n"
        "    call.i core_text_set_byte(3)\n    popz.v\n    pushi.e 7\n    conv.i.v\n    ret.v\nend\n"
        "script main main\n",
        "goes_on");
    ToolRun r = run("playform-vm", data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "7\n");
    EXPECT_NE(r.err.find("square root of a negative number"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("outside the text"), std::string::npos) << r.err;
}

// Values and strings left on the stack below a returned value are released,
// whether the return ends the run or goes back to a calling script.
TEST_F(CommandLine, ReturnsReleaseWhatTheyLeaveOnTheStack) {
    std::string data = build(
        "code main\n    push.s \"x\"\n    conv.s.v\n    pushi.e 1\n    conv.i.v\n    ret.v\nend\n"
        "code inner\n    push.s \"x\"\n    push.s \"y\"\n    conv.s.v\n    pushi.e 2\n    ret.i\nend\n"
        "code outer\n    call.i inner(0)\n    ret.v\nend\n"
        "script main main\nscript inner inner\nscript outer outer\n",
        "leftovers");
    const std::pair<const char*, const char*> runs[] = {{"", "1\n"}, {" --script outer", "2\n"}};
    for (const auto& [arguments, output] : runs) {
        SCOPED_TRACE(arguments);
        ToolRun r = run("playform-vm", data + arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, output);
        EXPECT_EQ(r.err, "");
    }
}

// The runner fills the built-in variable table as the runtime does, so the
// data file binds the same ids; its scripts run without an instance.
TEST_F(CommandLine, TheRunnerBindsBuiltinVariablesByTheRuntimeTable) {
    std::string data = build(
        "builtin constant_one x\n"
        "code main\n    pushbltn.v builtin.constant_one\n    ret.v\nend\n"
        "code position\n    pushbltn.v builtin.x\n    ret.v\nend\n"
        "script main main\nscript position position\n",
        "builtins");
    ToolRun r = run("playform-vm", data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    r = run("playform-vm", data + " --script position");
    EXPECT_EQ(r.status, 255);  // the interpreter's error ends the run
    EXPECT_NE(r.err.find("x (id 0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

}  // namespace

// Broken game texts: each message gives the game text's own line and column
// (inside a code block too, after a source text) and what to do; calls are
// checked against the runtime's list of built-ins at build time.
TEST_F(CommandLine, BuildErrorsNameTheLineAndColumnOfTheGameText) {
    const std::string head = "general\n    version 15\n    name \"broken\"\nend\ninstance hp\n";  // lines 1-5
    struct Case {
        const char* what;
        std::string body;  // from line 6
        const char* message;
    } cases[] = {
        {"unknown instance variable", "code a\n    push.v self.snd\n    popz.v\nend\n",
         "line 7, column 12: code a: unknown variable snd (declare it in an instance line: instance snd)"},
        {"unknown global", "code a\n    push.v global.points\n    popz.v\nend\n",
         "line 7, column 12: code a: unknown variable points (declare it in the globals line)"},
        {"built-in variable not named", "code a\n    push.v self.room_speed\n    popz.v\nend\n",
         "line 7, column 12: code a: unknown variable room_speed (a built-in variable: name it in a builtin line)"},
        {"misspelt built-in", "code a\n\n    pushi.e 1\n    call.i draw_rectangel(1)\nend\n",
         "line 9, column 12: code a: unknown function draw_rectangel: not a built-in"},
        {"too few arguments", "code a\n    call.i draw_rectangle(4)\nend\n",
         "line 7, column 12: code a: draw_rectangle takes 5 arguments, the call gives 4"},
        {"no argument", "code a\n    call.i game_control_write_debug_line(0)\nend\n",
         "line 7, column 12: code a: game_control_write_debug_line takes 1 argument, the call gives 0"},
        {"after a source text", "code a\n    .source <<END\nx = 1;\ny = 2;\nEND\n    pushi.e 1\n      bogus.i 2\nend\n",
         "line 12, column 7: code a: unknown mnemonic bogus"},
        {"bad operand", "code a\n    push.i 12x\nend\n", "line 7, column 12: code a: "},
        {"unknown label", "code a\n    b nowhere\nend\n", "line 7, column 7: code a: unknown label nowhere"},
        {"bad event kind", "code a\n    exit.i\nend\nobject o\n    event EVENT_STPE 0 a\nend\n",
         "line 10: event kind EVENT_STPE is not a number or an EVENT_ name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("broken.txt", head + c.body);
        std::filesystem::remove(dir + "broken.data");
        ToolRun r = run("playform-build", dir + "broken.txt -o " + dir + "broken.data --no-debug");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(dir + "broken.txt: " + c.message, 0), 0u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "broken.data"));
    }
    // Calls to the game's own scripts and code entries, built-ins taking any count, and
    // extra arguments (built-ins such as the object literal read past their listed count) build.
    write("fine.txt", head +
                          "code helper\n    exit.i\nend\nscript helper_script helper\n"
                          "code a\n    call.i helper(3)\n    popz.v\n    call.i helper_script(0)\n    popz.v\n"
                          "    call.i script_execute(1)\n    popz.v\n    call.i compiler_helper_object_literal(2)\n    popz.v\n"
                          "    exit.i\nend\n");
    ToolRun r = run("playform-build", dir + "fine.txt -o " + dir + "fine.data --no-debug");
    EXPECT_EQ(r.status, 0) << r.err;
}
