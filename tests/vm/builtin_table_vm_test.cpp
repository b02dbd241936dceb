// The command-line runner end to end: game text built into a data file, loaded
// by the real loader and run by playform-vm. Every core built-in is called once
// from assembled bytecode with valid arguments and its result kind checked;
// arguments, results and runtime errors cross the command line as documented.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Builds the game text into a data file and runs playform-vm over it with the
// given arguments (each already safe for the shell: the tests write them).
VmRun buildAndRun(const std::string& gameText, const std::string& arguments, bool checkLeaks = true) {
    VmRun run;
    std::string textPath = node_differential::temporaryPath(".game.txt");
    std::string dataPath = node_differential::temporaryPath(".data");
    std::string errPath = node_differential::temporaryPath(".err");
    EXPECT_TRUE(node_differential::writeFile(textPath, gameText));
    std::string output;
    int built = runProcess(ToolDirectory + "playform-build " + textPath + " -o " + dataPath + " --no-debug 2>&1", output);
    EXPECT_EQ(built, 0) << output;
    // Leak checks are on: a run, even one a runtime error ends, releases what it made.
    run.status = runProcess(std::string("ASAN_OPTIONS=detect_leaks=") + (checkLeaks ? "1 " : "0 ") + ToolDirectory + "playform-vm " + dataPath + " " + arguments +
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

// The argument variables over a script called with two arguments: the count,
// a missing argument, the array form inside and outside the count, and writes
// only into the arguments the script has.
const char* const Arguments =
    "general\n    version 15\n    name \"arguments\"\nend\n"
    "builtin argument argument_count argument1 argument2 argument3\n"
    "code reads\n"
    "    pushbltn.v builtin.argument_count\n    call.i core_to_text(1)\n"
    "    pushbltn.v builtin.argument2\n    call.i core_to_text(1)\n    add.v.v\n"
    "    pushi.e 1\n    push.v builtin.argument[]\n    call.i core_to_text(1)\n    add.v.v\n    ret.v\nend\n"
    "code beyond\n    pushi.e 2\n    push.v builtin.argument[]\n    ret.v\nend\n"
    "code write_inside\n    push.s \"new\"\n    conv.s.v\n    pop.v.v builtin.argument1\n"
    "    push.s \"array\"\n    conv.s.v\n    pushi.e 0\n    pop.v.v builtin.argument[]\n"
    "    pushi.e 0\n    push.v builtin.argument[]\n    pushbltn.v builtin.argument1\n    add.v.v\n    ret.v\nend\n"
    "code write_beyond\n    push.s \"lost\"\n    conv.s.v\n    pop.v.v builtin.argument3\n"
    "    pushbltn.v builtin.argument_count\n    ret.v\nend\n"
    "code write_array_beyond\n    push.s \"lost\"\n    conv.s.v\n    pushi.e 2\n    pop.v.v builtin.argument[]\n"
    "    pushbltn.v builtin.argument_count\n    ret.v\nend\n"
    "script reads reads\nscript beyond beyond\nscript write_inside write_inside\n"
    "script write_beyond write_beyond\nscript write_array_beyond write_array_beyond\n";

TEST(PlayformVm, ArgumentVariablesSeeOnlyTheRunningScriptsArguments) {
    VmRun reads = buildAndRun(Arguments, "--script reads 7 second");
    EXPECT_EQ(reads.status, 0) << reads.err;
    EXPECT_EQ(reads.out, "2undefinedsecond\n");

    VmRun beyond = buildAndRun(Arguments, "--script beyond 7 second");
    EXPECT_EQ(beyond.status, 1) << "the fatal runtime error's exit code";
    EXPECT_NE(beyond.err.find("argument index 2 is out of range"), std::string::npos) << beyond.err;
    EXPECT_EQ(beyond.out, "");

    VmRun inside = buildAndRun(Arguments, "--script write_inside 7 second");
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(inside.out, "arraynew\n");

    for (const char* script : {"write_beyond", "write_array_beyond"}) {
        SCOPED_TRACE(script);
        VmRun run = buildAndRun(Arguments, std::string("--script ") + script + " 7 second");
        EXPECT_NE(run.status, 0) << "the interpreter's write error";
        EXPECT_NE(run.err.find("argument"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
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

// Values that nest 200,000 deep, hold themselves, or come from saved bytes:
// each run ends with a result or a clear error, never a crash.
const char* const DeepValues =
    "general\n    version 15\n    name \"deep\"\nend\nbuiltin argument0\n"
    // a = 0; repeat 200,000 times: b = 0; b[0] = a; a = b.
    "code deep locals 3\n    .locals a b i\n"
    "    pushi.e 0\n    conv.i.v\n    pop.v.v local.a\n    pushi.e 0\n    conv.i.v\n    pop.v.v local.i\n"
    "loop:\n    pushloc.v local.i\n    push.i 200000\n    cmp.i.v lt\n    bf done\n"
    "    pushi.e 0\n    conv.i.v\n    pop.v.v local.b\n"
    "    pushloc.v local.a\n    pushi.e 0\n    pop.v.v local.b[]\n"
    "    pushloc.v local.b\n    pop.v.v local.a\n"
    "    pushloc.v local.i\n    pushi.e 1\n    add.i.v\n    pop.v.v local.i\n    b loop\n"
    "done:\n    pushloc.v local.a\n    ret.v\nend\n"
    "code deep_number\n    call.i deep(0)\n    call.i core_to_real(1)\n    ret.v\nend\n"
    // a = [7, a, a, a]: an array holding itself in three cells.
    "code holder locals 1\n    .locals a\n"
    "    pushi.e 7\n    conv.i.v\n    pushi.e 0\n    pop.v.v local.a[]\n"
    "    pushloc.v local.a\n    pushi.e 1\n    pop.v.v local.a[]\n"
    "    pushloc.v local.a\n    pushi.e 2\n    pop.v.v local.a[]\n"
    "    pushloc.v local.a\n    pushi.e 3\n    pop.v.v local.a[]\n"
    "    pushloc.v local.a\n    ret.v\nend\n"
    // a[0] = a: converting it follows element [0][0] back to itself.
    "code first_is_self locals 1\n    .locals a\n"
    "    pushi.e 7\n    conv.i.v\n    pushi.e 0\n    pop.v.v local.a[]\n"
    "    pushloc.v local.a\n    pushi.e 0\n    pop.v.v local.a[]\n"
    "    pushloc.v local.a\n    call.i core_to_real(1)\n    ret.v\nend\n"
    "code echo\n    pushbltn.v builtin.argument0\n    ret.v\nend\n"
    "script deep deep\nscript deep_number deep_number\nscript holder holder\nscript first_is_self first_is_self\n"
    "script echo echo\n";

// A file the loader refuses: playform-vm gives the loader's reason with the chunk and its offset.
TEST(PlayformVm, ALoadFailureNamesTheChunkAndOffset) {
    std::string text = std::string(Echo) + "raw ZZZZ 01 02 03 04\n";
    VmRun run = buildAndRun(text, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("chunk ZZZZ at offset 0x"), std::string::npos) << run.err;
}

TEST(PlayformVm, DeeplyNestedArraysArePrintedReleasedAndRefusedBySaving) {
    VmRun printed = buildAndRun(DeepValues, "--script deep");
    ASSERT_EQ(printed.status, 0) << printed.err.substr(0, 2000);
    const size_t depth = 200000;
    EXPECT_EQ(printed.out, std::string(2 * depth, '[') + "0" + std::string(2 * depth, ']') + "\n");

    VmRun number = buildAndRun(DeepValues, "--script deep_number");
    EXPECT_EQ(number.status, 0) << number.err.substr(0, 2000);
    EXPECT_EQ(number.out, "0\n");

    // Saving refuses what reading back would refuse: a clear error, no partial value.
    VmRun saved = buildAndRun(DeepValues, "--script deep --saved");
    EXPECT_EQ(saved.status, 1);
    EXPECT_EQ(saved.out, "");
    EXPECT_NE(saved.err.find("nested deeper than 256"), std::string::npos) << saved.err.substr(0, 2000);
}

// An array holding itself is a reference cycle: without the object model's collector
// only the process end frees it, so these runs do not check for leaks.
TEST(PlayformVm, AnArrayHoldingItselfConvertsPrintsAndSaves) {
    VmRun printed = buildAndRun(DeepValues, "--script holder", false);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, "[[7,[],[],[]]]\n");  // the inner occurrences print as open and close only
    VmRun saved = buildAndRun(DeepValues, "--script holder --saved", false);
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "[[7,[],[],[]]]\n");  // and are saved as empty arrays
    VmRun number = buildAndRun(DeepValues, "--script first_is_self", false);
    ASSERT_EQ(number.status, 0) << number.err;
    EXPECT_EQ(number.out, "0\n");
}

// Saved bytes as a script argument: the kind word as S32, then the payload.
std::string savedBytes(std::initializer_list<uint32_t> words, const std::string& tail = "") {
    std::string bytes;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) bytes += char((w >> (8 * k)) & 0xFF);
    return bytes + tail;
}

VmRun runWithSavedArgument(const std::string& bytes) {
    std::string path = node_differential::temporaryPath(".saved");
    EXPECT_TRUE(node_differential::writeFile(path, bytes));
    VmRun run = buildAndRun(DeepValues, "--script echo --argument-file " + path);
    std::remove(path.c_str());
    return run;
}

TEST(PlayformVm, SavedValuesWithForeignKindWordsAreRefused) {
    // An array of one row holding the real 2.5 reads back.
    std::string real(8, '\0');
    double d = 2.5;
    std::memcpy(real.data(), &d, 8);
    VmRun good = runWithSavedArgument(savedBytes({2, 1, 1, 0}) + real);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "[[2.5]]\n");
    // Upper kind-word bits, and kinds whose payload cannot travel in a stream.
    for (uint32_t kind : {0x01000002u, 0x80000000u, 3u, 6u, 11u, 14u, 4u, 0x00FFFFFEu}) {
        VmRun bad = runWithSavedArgument(savedBytes({kind, 0, 0}));
        EXPECT_EQ(bad.status, 1) << std::hex << kind;
        EXPECT_EQ(bad.out, "") << std::hex << kind;
        EXPECT_NE(bad.err.find("cannot be read back"), std::string::npos) << std::hex << kind << bad.err;
    }
    // Inside an array the refusal is the same.
    VmRun nested = runWithSavedArgument(savedBytes({2, 1, 1, 0x01000002u, 0, 0}));
    EXPECT_EQ(nested.status, 1);
    EXPECT_NE(nested.err.find("0x01000002"), std::string::npos) << nested.err;
}

}  // namespace
