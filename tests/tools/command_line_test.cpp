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
#include <tuple>

#include "tests/support/game_text_calls.h"
#include "tests/support/run_process.h"
#include "tools/builtin_call_check.h"
#include "vm/builtin_registry.h"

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

// The end of the builder's warning of a call giving more arguments than the built-in reads.
const std::string kExtraWarning =
    ": it builds, and the runtime answers it without reading the extra arguments (a few built-ins answer their "
    "own way for them: docs/facts.md)";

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
        {"too many arguments", "code a\n    call.i shader_clear(1)\nend\n",
         "line 7, column 12: code a: shader_clear takes 0 arguments, the call gives 1"},
        {"one more than a body that checks its own count takes", "code a\n\n    call.i vertex_buffer_draw(4)\nend\n",
         "line 8, column 12: code a: vertex_buffer_draw takes 3 arguments, the call gives 4"},
        {"a missing frame file", "sprite s\n    frame missing.png\nend\n",
         "line 7: sprite s: frame missing.png: no such file"},
        {"a missing image file", "background b\n\n    image nope.png\nend\n",
         "line 8: background b: image nope.png: no such file"},
        {"an image file that is no PNG (the game text itself)", "background b\n\n    image broken.txt\nend\n",
         "line 8: background b: image broken.txt is not a PNG image"},
        {"a missing sound file", "sound snd\n    kind 0\n    data gone.wav\nend\n",
         "line 8: sound snd: data gone.wav: no such file"},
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
    EXPECT_EQ(r.err, "");
    // More arguments than a built-in reads, where the runtime answers the call
    // (it reads no further, or answers its own way), build with one warning each.
    write("extra.txt", head +
                           "code a\n    call.i core_array_row_count(2)\n    popz.v\n"
                           "    call.i core_array_row_count(2)\n    popz.v\n    call.i draw_circle(5)\n    popz.v\n"
                           "    call.i camera_create_view(11)\n    popz.v\n    exit.i\nend\n");
    r = run("playform-build", dir + "extra.txt -o " + dir + "extra.data --no-debug");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warned = dir + "extra.txt: warning: ";
    EXPECT_EQ(r.err, warned + "core_array_row_count takes 1 argument, the call gives 2" + kExtraWarning + "\n" + warned +
                         "draw_circle takes 4 arguments, the call gives 5" + kExtraWarning + "\n" + warned +
                         "camera_create_view takes 4 to 10 arguments, the call gives 11" + kExtraWarning + "\n");
}

namespace {

// A game text of the given mode whose one code entry calls each named built-in
// with the given count.
std::string gameCalling(int mode, const std::vector<std::pair<std::string, int32_t>>& calls) {
    std::string text = "general\n    version 15\n    name \"calls\"\n    mode " + std::to_string(mode) + "\nend\ncode a\n";
    for (const auto& [name, count] : calls) text += "    call.i " + name + "(" + std::to_string(count) + ")\n    popz.v\n";
    return text + "    exit.i\nend\n";
}

}  // namespace

// Every built-in of each room mode, called with the fewest arguments it takes
// and with the most it reads, builds through playform-build in a game of that
// mode; one fewer is refused, one more only where the body refuses it (and
// otherwise builds with a warning). Where a body takes fewer than the
// registered count, the fewer count is the one checked (shader_clear takes
// none); where it reads more, the more; a row taking any number has no most.
TEST_F(CommandLine, EveryBuiltinBuildsWithTheFewestAndTheMostArgumentsItTakesInEitherMode) {
    const auto counted = [](int32_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    for (const int mode : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        registerRuntimeTablesForMode(mode >= 2);
        std::vector<std::pair<std::string, int32_t>> calls;
        size_t fewer = 0, more = 0, open = 0, refusing = 0;
        for (int32_t k = 0; k < builtinRegistry.count; ++k) {
            const BuiltinEntry& e = builtinRegistry.entries[k];
            FunctionId id = FunctionIdUnresolved;
            // An alias of an earlier name resolves to that one, whose count decides.
            if (!findFunctionIndex(e.name, &id) || (id != k && id != FunctionIdScriptByIndex)) continue;
            const int32_t least = e.argumentCount < 0 ? 0 : e.leastArgumentCount;
            const int32_t most = e.mostArgumentCount;
            // A row may ask for at most one more than its count (a body reading one more).
            EXPECT_LE(least, std::max(e.argumentCount, 0) + 1) << e.name;
            calls.push_back({e.name, least});
            EXPECT_EQ(checkBuiltinCall(e.name, least), "") << e.name;
            if (e.argumentCount >= 0 && least < e.argumentCount) ++fewer;
            if (id != k) continue;  // the run-a-script built-in takes any count
            const std::string counts =
                most < 0 ? std::to_string(least) + " or more arguments"
                         : most == least ? counted(least) : std::to_string(least) + " to " + std::to_string(most) + " arguments";
            if (least > 0) {
                EXPECT_EQ(checkBuiltinCall(e.name, least - 1),
                          std::string(e.name) + " takes " + counts + ", the call gives " + std::to_string(least - 1));
            }
            if (most < 0) {
                ++open;
                EXPECT_EQ(e.argumentCount < 0 || std::string(e.name).rfind("compiler_helper_", 0) == 0, true) << e.name;
                EXPECT_EQ(checkBuiltinCall(e.name, least + 12), "") << e.name;
                continue;
            }
            EXPECT_GE(most, least) << e.name;
            if (most > e.argumentCount) ++more;
            if (most != least) calls.push_back({e.name, most});
            // One more is refused only where the body refuses it; otherwise it builds with a warning.
            const std::string oneMore = std::string(e.name) + " takes " + counts + ", the call gives " + std::to_string(most + 1);
            if (e.refusesMore) {
                ++refusing;
                EXPECT_EQ(checkBuiltinCall(e.name, most + 1), oneMore);
                EXPECT_EQ(builtinCallWarning(e.name, most + 1), "") << e.name;
            } else {
                EXPECT_EQ(checkBuiltinCall(e.name, most + 1), "") << e.name;
                EXPECT_EQ(builtinCallWarning(e.name, most + 1), oneMore + kExtraWarning);
            }
            EXPECT_EQ(builtinCallWarning(e.name, most), "") << e.name;
        }
        EXPECT_GT(calls.size(), 2000u);
        EXPECT_GT(fewer, 10u);
        EXPECT_GT(more, 5u);
        EXPECT_GT(open, 20u);
        EXPECT_GT(refusing, 30u);  // the vertex buffer and format families check their own counts
        write("all.txt", gameCalling(mode, calls));
        ToolRun r = run("playform-build", dir + "all.txt -o " + dir + "all.data --no-debug");
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    }
    // The rows whose bodies take fewer, or more, than their registered count, as the registry has them:
    // name, fewest, most (-1: any number).
    registerRuntimeTablesForMode(true);
    const std::tuple<const char*, int32_t, int32_t> counts[] = {
        {"shader_clear", 0, 0},
        {"draw_skeleton_animation_get_full", 0, 1},
        {"camera_set_default", 0, 1},
        {"camera_create_view", 4, 10},
        {"layer_create", 1, 2},
        {"layer_tile_exists", 1, 2},
        {"graphics_3d_state_set_fog", 1, 4},
        {"graphics_3d_matrix_stack_push", 0, 1},
        {"draw_font_get_uv_rect", 1, 2},
        {"background_create_from_screen", 4, 6},
        {"shader_select", 1, 1},
        {"core_angle_difference", 2, 2},
        {"core_array_get_2d", 3, 3},
        {"core_array_set_2d", 4, 4},
        {"core_array_set_2d_return", 4, 4},
        {"core_array_exchange_2d", 4, 4},
        {"data_structure_list_read", 2, 3},
        {"data_structure_grid_read", 2, 3},
        {"data_structure_priority_read", 2, 3},
        {"data_structure_map_read", 2, 2},
        {"data_structure_map_create", 0, 1},
        {"input_dialog_setting_flag_j", 0, 1},
        {"platform_gui_fit", 0, 4},
        {"draw_circle", 4, 4},
        {"shader_upload_floats", -1, -1},
        {"compiler_helper_object_literal", 0, -1},
    };
    for (const auto& [name, least, most] : counts) {
        FunctionId id = FunctionIdUnresolved;
        ASSERT_TRUE(findFunctionIndex(name, &id)) << name;
        EXPECT_EQ(builtinRegistry.entries[id].leastArgumentCount, least) << name;
        EXPECT_EQ(builtinRegistry.entries[id].mostArgumentCount, most) << name;
    }
    freeBuiltinRegistry();
}

// A layer-mode game has the built-ins of layer mode only and lacks those of
// plain mode only; a call to one of the other mode is refused at its line and
// column, naming the mode it belongs to.
TEST_F(CommandLine, CallsAreCheckedAgainstTheBuiltinsOfTheGamesRoomMode) {
    const std::vector<std::pair<std::string, int32_t>> layerOnly = {
        {"graphics_3d_matrix_stack_push", 0}, {"graphics_3d_state_set_fog", 4}, {"graphics_3d_layer_light_enable", 2},
        {"room_get_camera", 2}};
    write("layer.txt", gameCalling(2, layerOnly));
    ToolRun r = run("playform-build", dir + "layer.txt -o " + dir + "layer.data --no-debug");
    EXPECT_EQ(r.status, 0) << r.err;
    write("plain.txt", gameCalling(1, layerOnly));
    r = run("playform-build", dir + "plain.txt -o " + dir + "plain.data --no-debug");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(dir + "plain.txt: line 7, column 12: code a: unknown function graphics_3d_matrix_stack_push: a "
                                "built-in of layer mode only (general mode 2 or more), not of this game's mode",
                          0),
              0u)
        << r.err;
    // Line 9: the second call, a plain-only built-in in the builder's default mode.
    write("default.txt", gameCalling(2, {{"game_control_write_debug_line", 1}, {"graphics_3d_enter", 0}}));
    r = run("playform-build", dir + "default.txt -o " + dir + "default.data --no-debug");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(dir + "default.txt: line 9, column 12: code a: unknown function graphics_3d_enter: a built-in of "
                                "plain mode only (general mode below 2), not of this game's mode",
                          0),
              0u)
        << r.err;
}

// A layer-mode game calling the matrix stack, the GPU state, the layer lights
// and room_get_camera builds through playform-build and plays: each call answers
// as the state it set says.
TEST_F(CommandLine, ALayerModeGameUsesTheLayerModeBuiltins) {
    using namespace game_text;
    std::string text = "general\n    version 15\n    name \"layer calls\"\n    window 64 48\n    room_order 0\n"
                       "    first_instance_id 100001\nend\ncode on_create\n";
    text += runReals("graphics_3d_matrix_stack_push", {}) + print("graphics_3d_matrix_stack_is_empty", {}) +
            runReals("graphics_3d_matrix_stack_pop", {}) + print("graphics_3d_matrix_stack_is_empty", {}) +
            runReals("graphics_3d_state_push", {}) + runReals("graphics_3d_state_set_cull_mode", {2}) +
            print("graphics_3d_state_get_cull_mode", {}) + runReals("graphics_3d_state_set_fog", {1, 255, 10, 100}) +
            runReals("graphics_3d_state_pop", {}) + print("graphics_3d_state_get_cull_mode", {}) +
            runReals("graphics_3d_layer_light_enable", {0, 1}) + runReals("graphics_3d_layer_set_lighting", {0}) +
            print("graphics_3d_layer_get_lighting", {}) +
            print("room_get_camera", {pushReal(0), pushReal(0)}) + "    exit.i\nend\n";
    text += "object o\n    event EVENT_CREATE 0 on_create\nend\n"
            "room r\n    size 64 48\n    flags 1\n    view 1 0 0 64 48 0 0 64 48 32 32 -1 -1 -1\n"
            "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const std::string data = build(text, "layer");
    std::string out;
    const int status = runProcess("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir +
                                      "' XDG_DATA_HOME='" + dir + "xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                      "/app/playform' -frames 2 '" + data + "' 2>&1",
                                  out);
    EXPECT_EQ(status, 0) << out;
    // Pushed, popped, culling set inside a state push and back after its pop, lighting off, view 0's camera.
    out = "\n" + out;
    const size_t at = out.find("\n0\n1\n2\n0\n0\n");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string camera = out.substr(at + 11, out.find('\n', at + 11) - at - 11);
    EXPECT_TRUE(!camera.empty() && camera.find_first_not_of("0123456789") == std::string::npos) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
}
