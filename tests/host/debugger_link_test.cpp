// The remote debugger link in-process: requests packed here are handed to the
// dispatcher, replies caught at the link's sink and read back with Python's
// struct; the peer check over fixture socket tables; the listening address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "host/profiler.h"
#include "host/debugger_records.h"
#include "host/startup.h"
#include "vm/loop/stack_handlers.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room_transitions.h"
#include "base/error_context.h"
#include "io/buffer.h"
#include "host/debugger_link.h"
#include "host/debugger_replies.h"
#include "net/sockets.h"
#include "platform/sockets.h"
#include "tests/vm/stack_program.h"
#include "tools/assembler.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/debugger_breakpoints.h"
#include "vm/debugger_handles.h"
#include "vm/debugger_protocol.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/variable_names.h"
#include "world/rooms/game_control.h"

namespace {

// One element per call of the sink, so a size of 1 means that the whole reply went out in a single
// call. It is shared by the tests and the free function below, and the fixture's SetUp empties it;
// a test that sends several requests and counts replies has to clear it in between.
std::vector<std::vector<uint8_t>> sent;
// Copies the bytes, because the pointer leads into a buffer that dispatch rewinds and uses again
// for the next reply.
void catchReply(const uint8_t* bytes, size_t count) { sent.emplace_back(bytes, bytes + count); }

// Little-endian request packing.
struct Packer {
    // The packing methods append here and return the packer itself, so a request reads as one
    // chain in wire order.
    std::vector<uint8_t> bytes;
    Packer& u32(uint32_t v) {
        // Takes the lowest byte first whatever the host's own byte order: 0x0A0B0C0D is appended
        // as 0D 0C 0B 0A.
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(v >> (8 * k)));
        return *this;
    }
    // The low word goes first, which makes the eight bytes one little-endian number.
    Packer& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    Packer& raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // A request text: byte count, then the bytes.
    Packer& text(const std::string& t) {
        // The count covers the text's bytes alone; no terminating zero is packed. Replies differ
        // here: their string lengths count the zero.
        u32(uint32_t(t.size()));
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
};

// Builds a whole request: four header words (tag, version, size, command) and then the data. The
// size word counts the 16 header bytes too, so a request with one data word says 20.
std::vector<uint8_t> request(uint32_t command, const std::vector<uint8_t>& data = {}) {
    Packer p;
    p.u32(DebuggerTag).u32(DebuggerRequestVersion).u32(uint32_t(16 + data.size())).u32(command).raw(data);
    return p.bytes;
}

// Reads a reply with Python's struct module: fields as "name=value" lines.
std::string readWithPython(const std::vector<uint8_t>& reply, const std::string& script) {
    std::string output;
    std::string input(reply.begin(), reply.end());
    // The script goes to the shell between single quotes, so it must not contain one itself. That
    // is why the scripts below write their Python strings with double quotes.
    const std::string command = "python3 -c '" + script + "'";
    // A failing script is recorded without ending the test, since the fatal gtest checks cannot be
    // used in a function that returns a value. The script's output is added to the message.
    EXPECT_EQ(runProcessWithInput(command, input, "/tmp/playform-debugger-link", output), 0) << output;
    return output;
}

// What the error stream received while the body ran.
template <typename Body>
std::string errorLinesDuring(Body body) {
    // The process id keeps test processes running at the same time from sharing a log. Removing
    // the file first keeps text left by an earlier run out of the result.
    const std::string path = "/tmp/playform-debugger-link-errors." + std::to_string(getpid());
    std::remove(path.c_str());
    // The global holds a pointer into the local string, so it must be set back to null before this
    // function returns.
    errorLogPath = path.c_str();
    body();
    // The flush has to come while the path is still set and before the file is read, or text still
    // held in the stream would be missing from the result.
    debugErrorStream.flush();
    errorLogPath = nullptr;
    std::string text = readAll(path);
    std::remove(path.c_str());
    return text;
}

// The hook tables installDebuggerLink fills, put back as they were.
struct SavedLinkHooks {
    HostHooks host = hostHooks;
    FrameLoopHooks frame = frameLoopHooks;
    GameRunHooks run = gameRunHooks;
    InterpreterHooks interpreter = interpreterHooks;
    StackHandlerHooks stack = stackHandlerHooks;
    RuntimeErrorHooks errors = runtimeErrorHooks;
    NetworkDebuggerHooks network = networkDebuggerHooks;
    DebuggerReplyHooks replies = debuggerReplyHooks;
    DebuggerLinkTexts texts = debuggerLinkTexts;
    // This hook is a single function pointer and not a table, so it is kept by its own pointer
    // type.
    void (*capture)(const char*) = appendDebuggerCapture;
    ~SavedLinkHooks() {
        hostHooks = host;
        frameLoopHooks = frame;
        gameRunHooks = run;
        interpreterHooks = interpreter;
        stackHandlerHooks = stack;
        runtimeErrorHooks = errors;
        networkDebuggerHooks = network;
        debuggerReplyHooks = replies;
        debuggerLinkTexts = texts;
        appendDebuggerCapture = capture;
    }
};

// Fixture for requests dispatched without a socket. It builds on the stack test world, which
// provides the global slots the expressions read, and adds the installed link, a sink that
// collects replies and a reply buffer.
class DebuggerLinkTest : public stack_test::StackWorld {
public:
    void SetUp() override {
        StackWorld::SetUp();
        // The hooks are saved before installDebuggerLink replaces them; the other way round,
        // TearDown would put the link's own hooks back.
        saved = std::make_unique<SavedLinkHooks>();
        sent.clear();
        debuggerReplySink = catchReply;
        installDebuggerLink();
        // The buffer starts at 4096 bytes and must be able to grow: the capture test's status
        // reply alone carries 32001 bytes of text.
        reply.initAllocated(4096, BufferKind::Grow, 1);
        clearDebuggerHandles();
        initBreakpoints();
        gameGlobals.debuggerHold = false;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the link is closed while its hooks are still in place, then the
        // breakpoints, handles, hold and step state are cleared, then the saved hooks return, and
        // the base world goes last.
        closeDebuggerLink();
        debuggerReplySink = nullptr;
        clearAllBreakpoints();
        clearDebuggerHandles();
        gameGlobals.debuggerHold = false;
        // A step request leaves its kind and line in this global, so without the reset a later
        // test would start with a step pending.
        DebuggerStepState = DebuggerStepStateRecord{};
        saved.reset();
        StackWorld::TearDown();
    }
    void dispatch(const std::vector<uint8_t>& bytes) {
        // Rewinding makes each reply start at offset 0 of the shared buffer and not behind the one
        // before it.
        reply.seek(BufferSeekBase::Start, 0);
        dispatchDebuggerCommand(nullptr, &reply, bytes.data(), bytes.size());
    }
    // One evaluation request: n expressions given whole.
    static std::vector<uint8_t> expression(uint32_t id, const std::vector<uint8_t>& code,
                                           const std::vector<uint32_t>& variableOffsets = {},
                                           const std::vector<uint32_t>& pushOffsets = {},
                                           const std::vector<std::string>& strings = {},
                                           const std::string& variable = "score") {
        // The order is fixed: id, name, code length and code, variable patches, function patches,
        // strings, push patches. Each list starts with its count, so an empty one still takes a
        // zero word. Without the zero the words after it would be read as part of the wrong list.
        Packer p;
        p.u32(id).text("expr").u32(uint32_t(code.size())).raw(code);
        if (variableOffsets.empty()) {
            p.u32(0);
        } else {
            // One variable at most is named per expression, followed by the number of places that
            // refer to it and their byte offsets in the code.
            p.u32(1).text(variable).u32(uint32_t(variableOffsets.size()));
            for (uint32_t o : variableOffsets) p.u32(o);
        }
        p.u32(0);  // function patches
        p.u32(uint32_t(strings.size()));
        for (const std::string& s : strings) p.text(s);
        // Push patches are offsets of pushed operands in the code that are to refer to the strings
        // listed just before.
        p.u32(uint32_t(pushOffsets.size()));
        for (uint32_t o : pushOffsets) p.u32(o);
        return p.bytes;
    }
    // Returns a copy of the assembled bytes, so a test can take their size for offsets and pack
    // them more than once.
    std::vector<uint8_t> code(const std::string& text) { return assemble(text)->bytes; }
    std::unique_ptr<SavedLinkHooks> saved;
    Buffer reply;
};

// The evaluation reply as "count=..." then "id=..., kind=..., value=..." per result.
const char* kEvaluationReader =
    "import struct,sys\n"
    "d=sys.stdin.buffer.read()\n"
    "tag,size,cmd=struct.unpack_from(\"<III\",d,0)\n"
    "print(\"size=%d len=%d cmd=%d\"%(size,len(d),cmd))\n"
    "n,=struct.unpack_from(\"<I\",d,12); o=16\n"
    "print(\"count=%d\"%n)\n"
    "for i in range(n):\n"
    "  eid,kind=struct.unpack_from(\"<II\",d,o); o+=8\n"
    "  if kind==0:\n"
    "    v,=struct.unpack_from(\"<d\",d,o); o+=8; print(\"%d real %g\"%(eid,v))\n"
    "  elif kind==1:\n"
    "    l,=struct.unpack_from(\"<I\",d,o); print(\"%d string %s\"%(eid,d[o+4:o+3+l].decode())); o+=4+l\n"
    "  else:\n"
    "    print(\"%d kind %d\"%(eid,kind)); break\n";

// Five expressions in one request show that a failing one does not stop those after it: the three
// bad ones are each answered with the fixed text, and the first and last still give their values.
TEST_F(DebuggerLinkTest, EvaluationRunsVerifiedCodeAndAnswersFailuresWithTheFixedText) {
    const std::string fixed = kDebuggerEvaluationErrorText;
    // Global slot 1 holds 10: the expression adds 5 to it.
    std::vector<uint8_t> sum = code("push.v global.#100001\n push.d 5\n add.d.v\n ret.v\n");
    // A branch past the end of the code: the verifier refuses it.
    std::vector<uint8_t> branch = code("b 400\n");
    // A division by a string raises a runtime error inside the run.
    std::vector<uint8_t> failing = code("push.d 1\n push.s \"x\"@0\n div.s.d\n ret.v\n");
    // A debugger string pushed through a push patch.
    std::vector<uint8_t> text = code("push.i 0\n conv.s.v\n ret.v\n");
    Packer data;
    // The fourth expression is the good sum again, with a patch at offset sum.size(), the first
    // byte behind the code and so the smallest offset out of range. The fifth patches offset 4,
    // the operand behind the instruction word of its push.i, which the following conv.s.v then
    // takes as a string.
    data.u32(5)
        .raw(expression(1, sum))
        .raw(expression(2, branch))
        .raw(expression(3, failing))
        .raw(expression(4, sum, {uint32_t(sum.size())}))  // a variable patch past L
        .raw(expression(5, text, {}, {4}, {"from the debugger"}));
    dispatch(request(10, data.bytes));
    ASSERT_EQ(sent.size(), 1u);
    std::string out = readWithPython(sent[0], kEvaluationReader);
    // Compares the size word inside the reply with the number of bytes the sink received.
    EXPECT_NE(out.find("size=" + std::to_string(sent[0].size()) + " len="), std::string::npos) << out;
    EXPECT_NE(out.find("count=5"), std::string::npos) << out;
    EXPECT_NE(out.find("1 real 15"), std::string::npos) << out;
    EXPECT_NE(out.find("2 string " + fixed), std::string::npos) << out;
    EXPECT_NE(out.find("3 string " + fixed), std::string::npos) << out;
    EXPECT_NE(out.find("4 string " + fixed), std::string::npos) << out;
    EXPECT_NE(out.find("5 string from the debugger"), std::string::npos) << out;
    // Three of the expressions failed, yet the quiet flag and the current context must be back at
    // their idle values, or code run after the request would still count as part of an evaluation.
    EXPECT_FALSE(quietEvaluation);
    EXPECT_EQ(currentVMContext, nullptr);
}

// Runs a program that never ends, as a built-in that runs script code does.
stack_test::Program* endlessProgram = nullptr;
// Starts a second interpreter run inside the calling one, with the same self and other, and passes
// the caller's result slot on. This gives the test a stop that has to get through two runs.
void runEndlessProgram(Value* result, ScriptObject* self, ScriptObject* other, int32_t, Value*) {
    executeCode(&endlessProgram->entry, self, other, result, nullptr, 0, nullptr, nullptr);
}

TEST_F(DebuggerLinkTest, AnEndlessEvaluationIsStoppedAtItsBudgetAndTheNextOneRuns) {
    // Set through the global options because the link reads its budget there. The value also
    // appears in the answer text that the test compares.
    optionsFileSettings.debuggerLink.evaluationMilliseconds = 150;
    registerBuiltin("test_endless", runEndlessProgram, 0, 0);
    endlessProgram = assemble("loop:\n b loop\n");
    // Straight in the expression; inside a run a built-in starts (the expression
    // must not go on to its 1 once the inner run is stopped); then a sum.
    std::vector<uint8_t> spin = code("loop:\n b loop\n");
    // If the stop ended just the inner run, this code would go on, drop the call's result and
    // answer "2 real 1" instead of the budget text.
    std::vector<uint8_t> nested = code("call.i test_endless(0)\n popz.v\n push.d 1\n conv.d.v\n ret.v\n");
    std::vector<uint8_t> sum = code("push.v global.#100001\n push.d 5\n add.d.v\n ret.v\n");
    Packer data;
    // The sum comes last on purpose: two budgets have been used up by then, so its answer of 15
    // shows that the time is not counted over the whole request.
    data.u32(3).raw(expression(1, spin)).raw(expression(2, nested)).raw(expression(3, sum));
    dispatch(request(10, data.bytes));
    ASSERT_EQ(sent.size(), 1u);
    const std::string out = readWithPython(sent[0], kEvaluationReader);
    const std::string budget = "string <the expression was stopped after its budget of 150 ms>";
    EXPECT_NE(out.find("count=3"), std::string::npos) << out;
    EXPECT_NE(out.find("1 " + budget), std::string::npos) << out;
    EXPECT_NE(out.find("2 " + budget), std::string::npos) << out;
    EXPECT_NE(out.find("3 real 15"), std::string::npos) << out;
    // A deadline left standing would cut off the next script run outside an evaluation; 0 is the
    // value with none set.
    EXPECT_EQ(interpreterRunDeadline.at, 0u);
    EXPECT_FALSE(quietEvaluation);
    EXPECT_EQ(currentVMContext, nullptr);
    // The fixture does not reset the options, so the short budget is taken back here.
    optionsFileSettings.debuggerLink = DebuggerLinkSettings{};
}

// A variable patch names a variable: its reference gets the id the loader gives
// that name in the game's layout; a name the game does not have leaves the
// expression unrun and is not added anywhere.
TEST_F(DebuggerLinkTest, AVariablePatchReachesTheNamedVariableInEitherLayout) {
    // The layout flag is global and outside what the fixture saves, so it is kept here and written
    // back at the end.
    const bool savedFormat = LoadedCode.newFormat;
    const std::string fixed = kDebuggerEvaluationErrorText;
    // Global slot 1 holds 10, slot 2 holds 20.
    std::vector<uint8_t> global = code("push.v global.#100000\n ret.v\n");
    struct Case {
        bool newFormat;
        std::vector<uint8_t> code;
        const char* name;
        std::string answer;
    } cases[] = {
        {true, global, "score", "real 10"},
        {true, global, "lives", "real 20"},
        {true, global, "hp", "string " + fixed},  // an instance variable's name at a global reference
        {true, global, "nowhere", "string " + fixed},
        {false, global, "lives", "real 20"},
        {false, global, "nowhere", "string " + fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.newFormat ? " (newer layout)" : " (older layout)"));
        // Each case starts with empty name tables; otherwise a name entered for the case before
        // could be found in this one.
        resetVariableNameTables();
        LoadedCode.newFormat = c.newFormat;
        if (c.newFormat) {
            allocateVariableNameTables(4, 4);
            // Here the id is given outright with the scope it belongs to: -5 for the two globals
            // and -1 for the instance variable. So "hp" is known and has id 1 like "score", but
            // must still be refused at a global reference.
            addVariableName("score", -5, 1);
            addVariableName("lives", -5, 2);
            addVariableName("hp", -1, 1);
        } else {
            // This lookup adds a name it does not find and numbers names in order of arrival.
            // "first" takes id 0, so that "score" gets 1 and "lives" gets 2, matching the slots
            // that hold 10 and 20.
            for (const char* name : {"first", "score", "lives"}) findScriptVariableId(name);
        }
        sent.clear();
        Packer data;
        // The patch offset is 0, the start of the push.v instruction itself, unlike a push patch,
        // which gives the offset of the operand.
        data.u32(1).raw(expression(3, c.code, {0}, {}, {}, c.name));
        dispatch(request(10, data.bytes));
        ASSERT_EQ(sent.size(), 1u);
        const std::string out = readWithPython(sent[0], kEvaluationReader);
        // The line end is part of the search, so "real 10" cannot be met by a longer number such
        // as 100.
        EXPECT_NE(out.find("3 " + c.answer + "\n"), std::string::npos) << out;
        // Uses the lookup that does not add names; findScriptVariableId would create the very
        // entry this line checks for.
        EXPECT_EQ(findVariableIdIfPresent("nowhere"), -1) << "an unknown name is not added";
    }
    resetVariableNameTables();
    LoadedCode.newFormat = savedFormat;
}

TEST_F(DebuggerLinkTest, AnEvaluationRequestThatEndsEarlyAnswersWhatItHolds) {
    std::vector<uint8_t> sum = code("push.v global.#100002\n ret.v\n");
    std::vector<uint8_t> whole = expression(7, sum);
    Packer data;
    // The count word promises three expressions, but the data holds one whole and ten bytes of the
    // next: its id, the length of its name and two letters of "expr". The reply must count what
    // was answered, 1, and not what was promised.
    data.u32(3).raw(whole).raw(std::vector<uint8_t>(whole.begin(), whole.begin() + 10));
    dispatch(request(10, data.bytes));
    ASSERT_EQ(sent.size(), 1u);
    std::string out = readWithPython(sent[0], kEvaluationReader);
    EXPECT_NE(out.find("count=1"), std::string::npos) << out;
    EXPECT_NE(out.find("7 real 20"), std::string::npos) << out;
}

TEST_F(DebuggerLinkTest, ABatchGivesOneReplyWhoseSizeWordIsItsLength) {
    Packer data;
    // The first word is the number of commands in the batch. The first of them is command 1 with
    // the words 77 and 0, and the 77 is what the reply echoes.
    data.u32(3).u32(1).u32(77).u32(0).u32(11).u32(0).u32(7).u32(1).u32(100001);
    dispatch(request(19, data.bytes));
    ASSERT_EQ(sent.size(), 1u);
    // After the header and the count of 3 comes the first inner reply, starting straight with its
    // command number 1, the paused flag and the echo. The inner replies carry no tag or size of
    // their own, so the one size word has to cover them all.
    std::string out = readWithPython(sent[0],
                                     "import struct,sys\n"
                                     "d=sys.stdin.buffer.read()\n"
                                     "tag,size,cmd,n,first,paused,echo=struct.unpack_from(\"<IIIIIII\",d,0)\n"
                                     "print(tag==0xBE11C0DF,size==len(d),cmd,n,first,paused,echo)\n");
    EXPECT_EQ(out, "True True 19 3 1 0 77\n");
}

TEST_F(DebuggerLinkTest, UnhandledCommandsGiveOneErrorLineAndNoReply) {
    for (uint32_t command : {5u, 20u, 0u}) {
        sent.clear();
        const std::string lines = errorLinesDuring([&] { dispatch(request(command)); });
        EXPECT_TRUE(sent.empty()) << command;
        // The comma after the number keeps command 5 from being matched by a longer number that
        // starts with 5.
        EXPECT_NE(lines.find("command " + std::to_string(command) + ","), std::string::npos) << lines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    }
}

// Commands 3, 4 and 6 pause, resume and step. They change state without answering, which the last
// check covers for the four requests together.
TEST_F(DebuggerLinkTest, PauseResumeAndStepMoveTheHold) {
    dispatch(request(3));
    EXPECT_TRUE(isDebuggerPaused());
    dispatch(request(4));
    EXPECT_FALSE(isDebuggerPaused());
    // Paused again so that the step has a hold to release; without this the check after it would
    // hold even if the step did nothing.
    dispatch(request(3));
    Packer kind;
    kind.u32(2);
    dispatch(request(6, kind.bytes));
    EXPECT_FALSE(isDebuggerPaused());
    // The step keeps the requested kind and the line it started from, with -1 standing for no
    // line.
    EXPECT_EQ(DebuggerStepState.kind, 2);
    EXPECT_EQ(DebuggerStepState.line, -1);  // no code running
    EXPECT_TRUE(sent.empty());
}

TEST_F(DebuggerLinkTest, BreakpointsTakeOnlyHandlesTheRuntimeHandedOut) {
    stack_test::Program* p = assemble("push.d 1\n popz.v\n exit.i\n");
    CodeEntry* entry = &p->entry;
    entry->notLinked = 1;
    // A handle for code that no code table entry holds does not resolve.
    Packer data;
    // The list is a count and then, for each breakpoint, a 64-bit handle and one more word. None
    // of the three handles was given out by the runtime, so no breakpoint may be set and no reply
    // sent.
    data.u32(3).u64(0x1000000000000004ull).u32(1).u64(12345).u32(1).u64(~0ull).u32(1);
    dispatch(request(9, data.bytes));
    EXPECT_EQ(breakpointCount(), 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(DebuggerLinkTest, CaptureDropsWholeTextsPastTheBlock) {
    debuggerCaptureOn = true;
    std::string line(999, 'x');
    // With the line end the text is exactly 1000 bytes, which makes the limit easy to count in
    // whole lines.
    line += '\n';
    int32_t kept = 0;
    for (int i = 0; i < 40; ++i) {
        const int32_t before = debuggerCaptureUsed();
        appendDebuggerCaptureText(line.c_str());
        // A dropped text leaves the used count unchanged, so growth is what tells a kept line from
        // a dropped one.
        if (debuggerCaptureUsed() > before) ++kept;
    }
    // 32 whole lines of 1000 bytes stay below 32767; the 33rd would not.
    EXPECT_EQ(kept, 32);
    // A 33rd line would need 33000 bytes. The count of exactly 32000 also shows that no part of a
    // line was stored to fill the remaining space.
    EXPECT_EQ(debuggerCaptureUsed(), 32000);
    Packer status;
    status.u32(9).u32(0);
    dispatch(request(1, status.bytes));
    ASSERT_EQ(sent.size(), 1u);
    // The status reply has 24 bytes of fields behind its 12-byte header, so the text's length is
    // at 36 and the text at 40. The length is 32000 plus the terminating zero, and the 32 line
    // ends show that the lines arrived whole.
    std::string out = readWithPython(sent[0],
                                     "import struct,sys\n"
                                     "d=sys.stdin.buffer.read()\n"
                                     "l,=struct.unpack_from(\"<I\",d,12+24)\n"
                                     "t=d[40:40+l]\n"
                                     "print(l, t[-1], t.count(b\"\\n\"))\n");
    EXPECT_EQ(out, "32001 0 32\n");
    // Sending the text empties the capture, so the next status reply would not repeat it and new
    // output has room again.
    EXPECT_EQ(debuggerCaptureUsed(), 0);
    debuggerCaptureOn = false;
}

TEST_F(DebuggerLinkTest, StatusSwitchesTheProfilerAndTheFrameLimit) {
    Packer both;
    // The second word holds switches: 3 sets both and 0 clears both. The frame limit works the
    // other way round from the profiler, since setting its switch turns the limit off.
    both.u32(0).u32(3);
    dispatch(request(1, both.bytes));
    EXPECT_TRUE(profiler.enabled);
    EXPECT_FALSE(frameRateLimitOn());
    // Besides testing the way back, this leaves the profiler off and the limit on for the tests
    // that follow.
    Packer none;
    none.u32(0).u32(0);
    dispatch(request(1, none.bytes));
    EXPECT_FALSE(profiler.enabled);
    EXPECT_TRUE(frameRateLimitOn());
}

// ---------------------------------------------------------------- the peer check

// Socket tables as the kernel prints them: a client socket of uid 1000 at
// 127.0.0.1:40000 and one of uid 1001 at ::ffff:127.0.0.1:40001.
const char* kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1966 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
    "   1: 0100007F:9C40 0100007F:1966 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n";
// An IPv4 peer reached through an IPv6 socket is listed here in mapped form, with the FFFF marker
// in the third word and the IPv4 address in the fourth. Port 9C41 is 40001.
const char* kTcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:1966 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 3 1\n";

TEST(DebuggerPeerCheck, TheSocketTablesNameTheOwnerOfThePeer) {
    // The endpoints are in host byte order, 0x7F000001 being 127.0.0.1. The lookup goes by the
    // local address column, because the peer's own socket has the peer's endpoint as its local
    // end. The last argument selects the IPv6 row format.
    const platform::Ipv4Endpoint first{0x7F000001u, 40000}, second{0x7F000001u, 40001}, absent{0x7F000001u, 40002};
    EXPECT_EQ(platform::tcpSocketOwnerInTable(kTcpTable, first, false), 1000);
    EXPECT_EQ(platform::tcpSocketOwnerInTable(kTcp6Table, second, true), 1001);
    // The second endpoint is listed in the IPv6 table alone, so the IPv4 table gives -1, the same
    // answer as for a port found in neither.
    EXPECT_EQ(platform::tcpSocketOwnerInTable(kTcpTable, second, false), -1);
    EXPECT_EQ(platform::tcpSocketOwnerInTable(kTcpTable, absent, false), -1);

    struct Case {
        int64_t owner;
        bool remoteAllowed;
        bool allowed;
    } cases[] = {{1000, false, true}, {1001, false, false}, {-1, false, false}, {-1, true, true}, {1001, true, false}};
    for (const Case& c : cases)
        EXPECT_EQ(debuggerPeerOwnerAllowed(c.owner, 1000, c.remoteAllowed), c.allowed) << c.owner << c.remoteAllowed;
}

TEST(DebuggerPeerCheck, ARealConnectionFromThisUserIsOwnedByThisUser) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one at bind, and getsockname then writes it
    // into the same structure for the connect.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t length = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &length);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes in the listening socket's queue, so one thread can connect first
    // and accept afterwards.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    platform::Ipv4Endpoint peer;
    ASSERT_TRUE(platform::peerEndpoint(accepted, &peer));
    // The accepted side's peer is the client socket, opened by this very process. All sockets stay
    // open until after the lookup, since it needs the client's row in the kernel's table.
    EXPECT_EQ(platform::localTcpSocketOwner(peer), platform::currentUserId());
    close(accepted);
    close(client);
    close(server);
}

// ---------------------------------------------------------------- listening

class DebuggerListening : public testing::Test {
public:
    void SetUp() override {
        saved = std::make_unique<SavedLinkHooks>();
        installDebuggerLink();
        optionsFileSettings.debuggerLink = DebuggerLinkSettings{};
        gameData.general.debuggerPort = 0;
    }
    void TearDown() override {
        // Closed before the hooks return, so that the socket is released and a later test can bind
        // the same port.
        closeDebuggerLink();
        optionsFileSettings.debuggerLink = DebuggerLinkSettings{};
        saved.reset();
    }
    std::unique_ptr<SavedLinkHooks> saved;
    // The bound address of the link's listening socket.
    platform::Ipv4Endpoint bound() {
        platform::Ipv4Endpoint at;
        // This check does not end the function on failure, so the pointers are tested again before
        // use. A link that is not listening gives the default endpoint, and the caller's
        // comparison then reports it.
        EXPECT_NE(debuggerLink, nullptr);
        if (debuggerLink && debuggerLink->server && debuggerLink->server->listening) {
            EXPECT_TRUE(platform::localEndpoint(debuggerLink->server->listening->handle, &at));
        }
        return at;
    }
};

TEST_F(DebuggerListening, TheLinkBindsTheLoopbackAddressUnlessTheOptionsNameOne) {
    gameData.general.debuggerPort = 0;  // the default port, unless it is taken here
    ASSERT_TRUE(openDebuggerLink());
    platform::Ipv4Endpoint at = bound();
    EXPECT_EQ(at.address, 0x7F000001u);
    EXPECT_EQ(at.port, kDefaultDebuggerPort);
    // Opening the link also makes the game wait at its start and turns the output capture on, so
    // neither needs a request from the debugger.
    EXPECT_TRUE(debuggerStartWait);
    EXPECT_TRUE(debuggerCaptureOn);
    // The kernel's table lists the listening socket at 127.0.0.1 for this user.
    EXPECT_EQ(platform::localTcpSocketOwner(at), platform::currentUserId());
    // Both links take the default port, so the first has to give it up before the second can bind
    // it.
    closeDebuggerLink();

    optionsFileSettings.debuggerLink.address = "0.0.0.0";
    bool opened = false;
    // The warning is written while the link opens, so the open runs inside the function that
    // collects the error lines.
    const std::string lines = errorLinesDuring([&] { opened = openDebuggerLink(); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(bound().address, 0u);
    EXPECT_NE(lines.find("reachable from the network"), std::string::npos) << lines;
}
}  // namespace

// ---------------------------------------------------------------- a real game

// The general block of a debuggee listening on port.
std::string debuggeeGeneral(int32_t port) {
    // The port travels in the game's data and not on its command line, so a caller has to give the
    // Python client the same number.
    return "general\n    version 15\n    name \"debuggee\"\n    debugger_port " + std::to_string(port) +
           "\n    room_order 0\nend\n";
}

// A counter object whose step adds 1 to the score, sets the lives and adds 100;
// the room's creation code sets the score to 10 and makes list 0 of 120 items,
// list 1 of 30, map 0 of 60 entries, grid 0 of 20 x 20 cells and grid 1 of
// 21 x 20. The expr_ entries never run on their own: the client reads their
// bytes from the state dump (an object never placed holds them) and evaluates
// them; expr_spin calls a script that never returns.
std::string counterGame(int32_t port) {
    // Arguments are pushed last first: 20 then 21 creates the 21 x 20 grid. In the fill loop i
    // runs from 0 to 119; below 60 it also adds to the map and below 30 to list 1. One step takes
    // the score from 10 to 11 and then 111, with the lives set in between, so the values tell
    // which of the three source lines have run.
    return debuggeeGeneral(port) +
           "globals score lives\n"
           "instance hp\n"
           "code room_start\n    .locals i\n    pushi.e 10\n    conv.i.v\n    pop.v.v global.score\n"
           "    call.i data_structure_list_create(0)\n    popz.v\n"
           "    call.i data_structure_list_create(0)\n    popz.v\n"
           "    call.i data_structure_map_create(0)\n    popz.v\n"
           "    pushi.e 20\n    conv.i.v\n    pushi.e 20\n    conv.i.v\n    call.i data_structure_grid_create(2)\n"
           "    popz.v\n"
           "    pushi.e 20\n    conv.i.v\n    pushi.e 21\n    conv.i.v\n    call.i data_structure_grid_create(2)\n"
           "    popz.v\n"
           "    pushi.e 0\n    conv.i.v\n    pop.v.v local.i\n"
           "fill:\n    pushloc.v local.i\n    pushi.e 120\n    cmp.i.v lt\n    bf filled\n"
           "    pushloc.v local.i\n    pushi.e 0\n    conv.i.v\n    call.i data_structure_list_add(2)\n    popz.v\n"
           "    pushloc.v local.i\n    pushi.e 60\n    cmp.i.v lt\n    bf next\n"
           "    pushloc.v local.i\n    pushloc.v local.i\n    pushi.e 0\n    conv.i.v\n"
           "    call.i data_structure_map_add(3)\n    popz.v\n"
           "    pushloc.v local.i\n    pushi.e 30\n    cmp.i.v lt\n    bf next\n"
           "    pushloc.v local.i\n    pushi.e 1\n    conv.i.v\n    call.i data_structure_list_add(2)\n    popz.v\n"
           "next:\n    pushloc.v local.i\n    pushi.e 1\n    add.i.v\n    pop.v.v local.i\n    b fill\n"
           "filled:\n    exit.i\nend\n"
           "code spin\nloop:\n    b loop\nend\nscript spin spin\n"
           "code expr_spin\n    call.i spin(0)\n    ret.v\nend\n"
           "code counter_step\n"
           "    .source <<SOURCE\nscore = score + 1;\nlives = 2;\nscore = score + 100;\nSOURCE\n"
           "    .line 1\n    push.v global.score\n    push.d 1\n    add.d.v\n    pop.v.v global.score\n"
           "    .line 2\n    pushi.e 2\n    conv.i.v\n    pop.v.v global.lives\n"
           "    .line 3\n    push.v global.score\n    push.d 100\n    add.d.v\n    pop.v.v global.score\nend\n"
           "code expr_score\n    push.v global.score\n    ret.v\nend\n"
           "code expr_sum\n    push.v global.score\n    push.d 5\n    add.d.v\n    ret.v\nend\n"
           "code expr_fail\n    push.v self.hp\n    ret.v\nend\n"
           "object counter\n    event 3 0 counter_step\nend\n"
           "object holder\n    event 0 0 expr_score\n    event 1 0 expr_sum\n    event 2 0 expr_fail\n    event 2 1 expr_spin\nend\n"
           "room first\n    speed 60\n    creation_code room_start\n"
           "    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

// A port nothing listens on now.
int32_t freePort() {
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice. The socket never
    // listens or connects, so closing it gives the port back at once.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Plays a game with -debuggerlink in the background and runs the Python
// debugger client against it with `clientArguments` after the port; the
// client's output and status, then the game's log.
struct ClientRun {
    // Stays -1 when the game could not be built and the client never ran, so a caller expecting 0
    // fails then too.
    int status = -1;
    std::string out, gameLog;
};

ClientRun playWithClient(const std::string& gameText, bool writeDebugFile, const std::string& clientArguments,
                         int32_t port) {
    ClientRun run;
    const std::string dir = "/tmp/playform-debugger-client." + std::to_string(getpid());
    std::string out;
    // Starts from an empty directory, so nothing saved by an earlier run affects the game. The
    // inner tmp directory becomes its TMPDIR.
    runProcess("rm -rf '" + dir + "' && mkdir -p '" + dir + "/tmp'", out);
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(gameText, game, error)) << error;
    game.writeDebugFile = writeDebugFile;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    if (!files.ok()) return run;
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete before the game is started.
    std::ofstream(dir + "/game.form", std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    if (writeDebugFile) {
        std::ofstream(dir + "/game.dbginfo", std::ios::binary)
            .write(reinterpret_cast<const char*>(files.debugFile.data()), std::streamsize(files.debugFile.size()));
    }
    const std::string pidFile = dir + "/pid";
    // The game runs in the background without a display or sound device, with its temporary and
    // saved files kept inside the test's directory. The shell writes the job's process id to a
    // file, which is how the game is found again once the client is done. The output goes to a log
    // that the caller can print on failure.
    EXPECT_EQ(runProcess("cd '" + dir + "' && (env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                         "SDL_AUDIODRIVER=dummy TMPDIR='" + dir + "/tmp' XDG_DATA_HOME='" + dir +
                         "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -debuggerlink -nosound "
                         "-datafile '" + dir + "/game.form' > '" + dir + "/game.log' 2>&1 & echo $! > '" +
                         pidFile + "')",
                         out),
              0);
    // Runs in the foreground, so this call returns when the client has finished. Its error output
    // is merged in, which puts a Python traceback into the failure message.
    run.status = runProcess(HANG_GUARD "python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/host/debugger_client.py " +
                                std::to_string(port) + " " + clientArguments + " 2>&1",
                            run.out);
    const std::string pid = readAll(pidFile);
    // The game may already have ended by itself, so an error from kill is discarded.
    std::string ignored;
    // timeout passes the signal on to the game.
    runProcess("kill " + pid + " 2>/dev/null", ignored);
    // The log is read after the kill and before the directory is removed, which would take it
    // away.
    run.gameLog = readAll(dir + "/game.log");
    runProcess("rm -rf '" + dir + "'", ignored);
    return run;
}

TEST(DebuggerClient, APythonDebuggerDrivesAHeadlessGame) {
    const int32_t port = freePort();
    // Bytecode the verifier refuses: a branch past the end.
    stack_test::Symbols symbols;
    // Assembled here and passed to the client as hexadecimal digits, because the raw bytes could
    // not go through a command line.
    AssemblyResult branch = assembleCode("branch", "b 400\n", symbols);
    ASSERT_TRUE(branch.ok()) << branch.error;
    std::string hex;
    for (uint8_t b : branch.bytes) {
        // Two digits and the terminating zero that snprintf writes.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const ClientRun run = playWithClient(counterGame(port), true, hex, port);
    EXPECT_EQ(run.status, 0) << run.out << "\n--- game log:\n" << run.gameLog;
    // The line break in front makes "done" the start of a line of its own, not a word inside
    // another message.
    EXPECT_NE(run.out.find("\ndone"), std::string::npos) << run.out;
}

// A game whose first step never ends: a loop adding 1 to the score. The
// debugger's pause holds it where it runs, as it holds a game between frames,
// and its resume lets it go on.
std::string stuckGame(int32_t port) {
    // The creation code sets the score to 0 before the endless step starts, so a later reading
    // shows how far the loop has got. The holder object is never placed; it is there to carry the
    // code that reads the score.
    return debuggeeGeneral(port) +
           "globals score\n"
           "code room_start\n    pushi.e 0\n    conv.i.v\n    pop.v.v global.score\n    exit.i\nend\n"
           "code stuck\nloop:\n    push.v global.score\n    push.d 1\n    add.d.v\n    pop.v.v global.score\n"
           "    b loop\nend\n"
           "code expr_score\n    push.v global.score\n    ret.v\nend\n"
           "object looper\n    event 3 0 stuck\nend\n"
           "object holder\n    event 0 0 expr_score\nend\n"
           "room first\n    speed 60\n    creation_code room_start\n"
           "    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
}

TEST(DebuggerClient, APauseHoldsAGameStuckInAnEndlessLoopAndAResumeLetsItGoOn) {
    const int32_t port = freePort();
    // This game is played without a debug file, as its code gives no source lines.
    const ClientRun run = playWithClient(stuckGame(port), false, "--pause-stuck", port);
    EXPECT_EQ(run.status, 0) << run.out << "\n--- game log:\n" << run.gameLog;
    EXPECT_NE(run.out.find("\ndone"), std::string::npos) << run.out;
}

// A counted run ends whatever its options say of the link: it waits for a
// debugger only when its command line asks for the link, and then only as long
// as the options allow.
TEST(DebuggerStartWait, ACountedRunWithTheLinkInItsOptionsEnds) {
    const std::string dir = "/tmp/playform-debugger-wait." + std::to_string(getpid());
    std::string out;
    const int32_t port = freePort();
    // The address as the game is expected to print it, with the port that the game's data carries.
    const std::string address = "127.0.0.1 port " + std::to_string(port);
    // Each case adds option lines behind the game text, gives its command line arguments and lists
    // the messages the output must contain. The first two turn the link on through the options
    // alone and must not wait; the third asks for it on the command line and must wait, but no
    // longer than its 1 second.
    struct Case {
        const char* name;
        std::string options;
        const char* arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {"the link in the options", "options_file Runtime DebuggerLink 1\n", "-frames 2",
         {"does not wait for a debugger"}},
        {"a heartbeat target in the options", "options_file Runtime DebugMode 1\noptions_file Runtime DebuggerHeartbeat localhost:7001\n",
         "-frames 2", {"does not wait for a debugger"}},
        {"the link on the command line", "options_file Runtime DebuggerWaitSeconds 1\n", "-frames 2 -debuggerlink",
         {"waits on " + address + " for a debugger, at most 1 s", "No debugger came within 1 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case keeps files the game wrote in the case before from being
        // found again.
        runProcess("rm -rf '" + dir + "' && mkdir -p '" + dir + "/tmp'", out);
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(counterGame(port) + c.options, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        std::ofstream(dir + "/game.form", std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        // The options file lies beside the data file, in the directory the game is started from.
        std::ofstream(dir + "/options.ini") << files.optionsFile;
        // Unlike the client tests this runs in the foreground, so the status is that of the run
        // itself and 0 means that it ended on its own after its two frames. Error output is merged
        // in, so the messages are found whichever stream they use.
        const int status = runProcess("cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                                      "SDL_AUDIODRIVER=dummy TMPDIR='" + dir + "/tmp' XDG_DATA_HOME='" + dir +
                                      "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -nosound " +
                                      c.arguments + " -datafile '" + dir + "/game.form' 2>&1",
                                      out);
        EXPECT_EQ(status, 0) << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    runProcess("rm -rf '" + dir + "'", out);
}
