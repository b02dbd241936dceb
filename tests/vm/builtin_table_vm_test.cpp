// The command-line runner end to end: game text built into a data file, loaded
// by the real loader and run by playform-vm. Every core built-in is called once
// from assembled bytecode with valid arguments and its result kind checked;
// arguments, results and runtime errors cross the command line as documented.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/script_objects/node_differential.h"
#include "tests/support/run_process.h"
#include "tests/vm/builtin_call_table.h"

namespace {

const std::string ToolDirectory = std::string(PLAYFORM_BINARY_DIR) + "/tools/";

struct VmRun {
    int status = -1;
    std::string out, err;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the game text into a data file and runs playform-vm over it with the
// given arguments (each already safe for the shell: the tests write them).
VmRun buildAndRun(const std::string& gameText, const std::string& arguments) {
    VmRun run;
    std::string textPath = node_differential::temporaryPath(".game.txt");
    std::string dataPath = node_differential::temporaryPath(".data");
    std::string errPath = node_differential::temporaryPath(".err");
    EXPECT_TRUE(node_differential::writeFile(textPath, gameText));
    std::string output;
    int built = runProcess(ToolDirectory + "playform-build " + textPath + " -o " + dataPath + " --no-debug 2>&1", output);
    EXPECT_EQ(built, 0) << output;
    // Leak checks are off: a runtime error ends the process where it stands.
    run.status = runProcess("ASAN_OPTIONS=detect_leaks=0 " + ToolDirectory + "playform-vm " + dataPath + " " + arguments +
                                " 2>" + errPath,
                            run.out);
    run.err = readAll(errPath);
    std::remove(textPath.c_str());
    std::remove(dataPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

std::string gameQuoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The code that leaves one argument token on the stack as a Value; arrays use local slots.
std::string argumentCode(const std::string& token, int& arraySlots) {
    std::string kind = token.substr(0, 1), value = token.size() > 2 ? token.substr(2) : "";
    if (kind == "r") return "    push.d " + value + "\n    conv.d.v\n";
    if (kind == "i") return "    push.i " + value + "\n    conv.i.v\n";
    if (kind == "l") return "    push.l " + value + "\n    conv.l.v\n";
    if (kind == "b") return "    push.b " + std::string(value == "1" ? "true" : "false") + "\n    conv.b.v\n";
    if (kind == "t") return "    push.s " + gameQuoted(value) + "\n    conv.s.v\n";
    if (kind == "u") return "    pushbltn.v builtin.argument15\n";  // no such argument: undefined
    if (kind == "p") return "    push.d " + value + "\n    conv.d.v\n    call.i core_to_pointer(1)\n";
    // a:n, a one-row array of the reals 0 .. n-1 in a local of its own.
    std::string local = "local.a" + std::to_string(arraySlots++);
    std::string code;
    for (int k = 0; k < std::atoi(value.c_str()); ++k) {
        code += "    push.d " + std::to_string(k) + "\n    conv.d.v\n    pushi.e " + std::to_string(k) + "\n    pop.v.v " +
                local + "[]\n";
    }
    return code + "    pushloc.v " + local + "\n";
}

const char* kindCheck(ValueKind kind) {
    switch (kind) {
        case ValueKind::String: return "core_is_string";
        case ValueKind::Int64: return "core_is_int64";
        case ValueKind::Pointer: return "core_is_pointer";
        default: return "core_is_real";
    }
}

TEST(PlayformVm, EveryCoreBuiltinRunsFromBytecodeWithItsResultKind) {
    std::string text = "general\n    version 15\n    name \"builtins\"\nend\nbuiltin argument15\n";
    std::string main = "code main\n    push.s \"\"\n    conv.s.v\n";
    size_t count = 0;
    for (const BuiltinCallCase& c : CoreBuiltinCallCases) {
        std::string name = "case_" + std::to_string(count);
        int arraySlots = 0, argumentCount = 0;
        std::string body;
        // Argument 0 is the top item: the last one pushed.
        for (const char* const* a = c.arguments; *a; ++a, ++argumentCount) body = argumentCode(*a, arraySlots) + body;
        std::string locals;
        for (int k = 0; k < arraySlots; ++k) locals += " a" + std::to_string(k);
        text += "code " + name + " locals " + std::to_string(arraySlots) + "\n";
        if (!locals.empty()) text += "    .locals" + locals + "\n";
        text += body + "    call.i " + c.name + "(" + std::to_string(argumentCount) + ")\n    call.i " + kindCheck(c.expected) +
                "(1)\n    ret.v\nend\nscript " + name + " " + name + "\n";
        main += "    call.i " + name + "(0)\n    call.i core_to_text(1)\n    add.v.v\n";
        ++count;
    }
    text += main + "    ret.v\nend\nscript main main\n";
    VmRun run = buildAndRun(text, "");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), count + 1) << run.out << run.err;
    for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(run.out[k], '1') << CoreBuiltinCallCases[k].name << " did not give the expected kind";
    }
    EXPECT_EQ(count, std::size(CoreBuiltinCallCases));
}

const char* const Echo =
    "general\n    version 15\n    name \"echo\"\nend\nbuiltin argument0 argument1 argument_count\n"
    "code main\n    pushbltn.v builtin.argument0\n    pushbltn.v builtin.argument1\n    add.v.v\n    ret.v\nend\n"
    "code count\n    pushbltn.v builtin.argument_count\n    ret.v\nend\n"
    "code fail\n    pushi.e 1\n    pushi.e 0\n    div.i.i\n    conv.i.v\n    ret.v\nend\n"
    "script main main\nscript count count\nscript fail fail\n";

TEST(PlayformVm, ArgumentsArriveAsRealsOrStringsAndTheResultIsPrinted) {
    EXPECT_EQ(buildAndRun(Echo, "2.5 4").out, "6.5\n");
    EXPECT_EQ(buildAndRun(Echo, "ab 4").out, "");  // a string and a real cannot be added: an error
    EXPECT_EQ(buildAndRun(Echo, "ab cd").out, "abcd\n");
    VmRun count = buildAndRun(Echo, "--script count x y z");
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "3\n");
}

TEST(PlayformVm, RuntimeErrorsGoToStandardErrorWithTheirExitCode) {
    VmRun run = buildAndRun(Echo, "--script fail");
    EXPECT_EQ(run.status, 255);  // the interpreter error's -1
    EXPECT_NE(run.err.find("division by zero"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    VmRun missing = buildAndRun(Echo, "--script nothing");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no script named nothing"), std::string::npos);
}

// A pointer made from a number is never taken for an object: reading or writing
// a member through it throws the TypeError, which nothing catches, so the run
// ends with the fatal error and its exit code instead of touching that address.
TEST(PlayformVm, MembersOfAPointerAreATypeErrorNotAMemoryAccess) {
    const std::string text =
        "general\n    version 15\n    name \"pointers\"\nend\n"
        "code read\n    push.d 4096\n    conv.d.v\n    call.i core_to_pointer(1)\n    push.v -9.#100001\n    ret.v\nend\n"
        "code write\n    push.d 7\n    conv.d.v\n    push.d 4096\n    conv.d.v\n    call.i core_to_pointer(1)\n"
        "    pop.v.v -9.#100001\n    push.d 1\n    conv.d.v\n    ret.v\nend\n"
        "script read read\nscript write write\n";
    for (const char* script : {"read", "write"}) {
        SCOPED_TRACE(script);
        VmRun run = buildAndRun(text, std::string("--script ") + script);
        EXPECT_EQ(run.status, 255) << run.err;  // the interpreter error's -1
        EXPECT_NE(run.err.find("unhandled exception: TypeError"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
