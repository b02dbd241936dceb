#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <cstring>
#include <thread>
#include <chrono>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/process_control.h"
#include "platform/error_dialog.h"
#include "tests/vm/error_capture.h"
#include "tools/assembler.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/extension_calls.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/stack_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variable_names.h"

// The interpreter runs programs written in assembler text. Pushes, conversions
// and discards belong to other handler families; the tests register minimal
// stand-ins for them (test handlers below) that follow the stack conventions.

namespace {

using namespace VMStack;

// ---------------------------------------------------------------- what programs leave behind

std::vector<std::string> records;

std::string describe(const Value& v) {
    std::ostringstream out;
    switch (v.kind()) {
        case ValueKind::Real: out << "r:" << v.real; break;
        case ValueKind::String: out << "s:" << (v.str && v.str->text ? v.str->text : ""); break;
        case ValueKind::Undefined: out << "u"; break;
        case ValueKind::Bool: out << "b:" << v.real; break;
        case ValueKind::Int32: out << "i:" << v.i32; break;
        case ValueKind::Int64: out << "l:" << v.i64; break;
        case ValueKind::Object: out << "o"; break;
        case ValueKind::Unset: out << "unset"; break;
        default: out << "k:" << unsigned(v.kind()); break;
    }
    return out.str();
}

// ---------------------------------------------------------------- test handlers

uint8_t* testPush(InstructionWord w, uint8_t* sp, const uint8_t* operand, VMContext*) {
    switch (firstType(w)) {
        case 0: return push(sp, read<double>(operand));
        case 2: return push(sp, read<int32_t>(operand));
        case 3: return push(sp, read<int64_t>(operand));
        default: ADD_FAILURE() << "test push of type " << int(firstType(w)); return sp;
    }
}
uint8_t* testPushImmediate(InstructionWord w, uint8_t* sp, const uint8_t*, VMContext*) {
    return push<int32_t>(sp, immediate16(w));
}
// Any item to a whole Value.
uint8_t* testConvert(InstructionWord w, uint8_t* sp, const uint8_t*, VMContext*) {
    EXPECT_EQ(secondType(w), 5);
    Value v = Value::make(ValueKind::Undefined);
    sp = popOperand(v, firstType(w), sp);
    return pushValue(sp, v);
}
uint8_t* testDiscard(InstructionWord w, uint8_t* sp, const uint8_t*, VMContext*) {
    if (firstType(w) == 5) {
        releaseValueAt(sp);
        return sp + ValueSize;
    }
    return sp + operandStackSize(firstType(w));
}
uint8_t* testBranch(InstructionWord w, uint8_t* sp, const uint8_t*, VMContext* context) {
    jumpTo(context, context->instructionOffset + branchOffset(w) * 4);
    return sp;
}
std::vector<uint32_t> breakWords;
// The break slot as the debugger's step stop uses it: back to the word, then run it.
std::vector<std::string> stepStops;
uint8_t* testBreak(InstructionWord w, uint8_t* sp, const uint8_t*, VMContext* context) {
    breakWords.push_back(w);
    stepStops.push_back(context->codeName ? context->codeName : "");
    context->pc -= 4;
    InstructionWord real = read<uint32_t>(context->codeBytes + context->pc);
    context->pc += 4;
    return dispatchSlot(real, sp, context->codeBytes + context->pc, context);
}

void registerTestHandlers() {
    registerOpcodeHandler(OpcodeSlot::Push, testPush);
    registerOpcodeHandler(OpcodeSlot::PushImmediate, testPushImmediate);
    registerOpcodeHandler(OpcodeSlot::Convert, testConvert);
    registerOpcodeHandler(OpcodeSlot::PopDiscard, testDiscard);
    registerOpcodeHandler(OpcodeSlot::Branch, testBranch);
    registerOpcodeHandler(OpcodeSlot::Break, testBreak);
}

// ---------------------------------------------------------------- test built-ins

void builtinRecord(Value*, ScriptObject*, ScriptObject*, int32_t n, Value* arguments) {
    for (int32_t i = 0; i < n; ++i) records.push_back(describe(arguments[i]));
}
void builtinArgument(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    int32_t i = int32_t(arguments[0].real);
    if (i < 0 || i >= currentArgumentCount) {
        *result = Value::make(ValueKind::Unset);
        return;
    }
    copyValue(*result, currentArguments[i]);
}
void builtinArgumentCount(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    *result = Value::makeReal(currentArgumentCount);
}
void builtinText(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    std::string text = "t" + std::to_string(int(arguments[0].real));
    result->initString(text.c_str());
}
// A text whose record the test holds a reference to as well, to see it released.
RefString* keptText = nullptr;
void builtinKeptText(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    result->initStringRecord(keptText);  // takes a reference
}
void builtinDecrement(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    *result = Value::makeReal(arguments[0].real - 1);
}
// The script index to run next: the first while the argument is above 0, else the second.
int32_t pickWhilePositive = 0, pickAtZero = 0;
int32_t largestStack = 0;
void builtinPick(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    largestStack = std::max(largestStack, currentVMContext->stackSize);
    *result = Value::makeReal(arguments[0].real > 0 ? pickWhilePositive : pickAtZero);
}
// Adds one to the result below and records the argument it saw after the call returned.
void builtinAfterReturn(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    records.push_back(describe(arguments[0]));
    *result = Value::makeReal(arguments[1].real + 1);
}
// Throws its argument to a catch offset of the running context (or its outer one),
// the way the object model's unwinding leaves things for the loop.
int32_t catchOffset = -1;
bool throwToOuter = false;
void builtinThrow(Value*, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    VMContext* target = throwToOuter ? currentVMContext->outer : currentVMContext;
    ExceptionState.currentException.clear();
    copyValue(ExceptionState.currentException, arguments[0]);
    ExceptionState.exceptionPending = true;
    ExceptionState.exceptionUnwinding = true;
    ExceptionState.handlerContext = target;
    ExceptionState.unwindFrame = nullptr;  // the run's first frame: the landing returns from the others
    target->pc = catchOffset;
}
// Runs a script in a nested run, as built-ins that call scripts do.
int32_t nestedRuns = 0;
void builtinRun(Value* result, ScriptObject* self, ScriptObject* other, int32_t, Value* arguments) {
    ++nestedRuns;
    ScriptAsset* script = getScript(int32_t(arguments[0].real));
    runCode(self, other, script ? script->codeEntry : nullptr, result, 0);
}
void builtinError(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    raiseBuiltinError("the test failed on purpose");
}
ScriptObject* functionObject = nullptr;
ScriptObject* thisObject = nullptr;
ScriptObject* boundLocals = nullptr;
std::vector<ScriptObject*> calleeLocals;
void builtinFunctionObject(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    *result = Value::makeObject(functionObject);
}
void builtinThisObject(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    *result = Value::makeObject(thisObject);
}
void builtinCheckSelf(Value*, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    records.push_back(self == thisObject ? "self is this" : "self is not this");
    records.push_back(currentVMContext->locals->scopeLink == boundLocals ? "bound" : "not bound");
    calleeLocals.push_back(currentVMContext->locals);
}

void registerTestBuiltins() {
    registerBuiltin("test_record", builtinRecord, -1, 0);
    registerBuiltin("test_argument", builtinArgument, 1, 0);
    registerBuiltin("test_argument_count", builtinArgumentCount, 0, 0);
    registerBuiltin("test_text", builtinText, 1, 0);
    registerBuiltin("test_decrement", builtinDecrement, 1, 0);
    registerBuiltin("test_kept_text", builtinKeptText, 0, 0);
    registerBuiltin("test_pick", builtinPick, 1, 0);
    registerBuiltin("test_after_return", builtinAfterReturn, 2, 0);
    registerBuiltin("test_throw", builtinThrow, 1, 0);
    registerBuiltin("test_run", builtinRun, 1, 0);
    registerBuiltin("test_error", builtinError, 0, 0);
    registerBuiltin("test_function_object", builtinFunctionObject, 0, 0);
    registerBuiltin("test_this_object", builtinThisObject, 0, 0);
    registerBuiltin("test_check_self", builtinCheckSelf, 0, 0);
}

// A fake extension table: records the call and answers a text naming the index.
bool fakeExtension(int32_t index, int32_t n, Value* arguments, Value& result) {
    std::string line = "ext" + std::to_string(index) + "(";
    for (int32_t i = 0; i < n; ++i) line += (i ? "," : "") + describe(arguments[i]);
    records.push_back(line + ")");
    if (index > 5) return false;
    result.initString(("x" + std::to_string(index)).c_str());
    return true;
}

// ---------------------------------------------------------------- programs

class Symbols : public AssemblySymbols {
public:
    // Locals only, written l0, l1, ...: slot n.
    int32_t variableId(const std::string&, int32_t scope, const std::string& name, int32_t& kind) override {
        if (scope != -7 || name.size() < 2 || name[0] != 'l' || !std::isdigit(static_cast<unsigned char>(name[1]))) {
            return -1;
        }
        kind = -7;
        return ScriptVariableBase + std::stoi(name.substr(1));
    }
    int32_t functionId(const std::string& name) override {
        FunctionId id;
        return findFunctionIndex(name.c_str(), &id) ? id : -1;
    }
    int32_t stringIndex(const std::string&, bool, bool, int32_t, std::string& error) override {
        error = "no strings in these tests";
        return -1;
    }
};

// Bytecode, code object, line table and entry of one assembled code block.
struct Program {
    std::string name;
    std::string source;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> lineWords;
    CodeObject code;
    LineTable lines;
    CodeEntry* entry = nullptr;
    bool entryOwnedByScript = false;
    AssemblyResult assembly;
    ~Program() {
        if (!entryOwnedByScript) delete entry;
    }
};

bool debuggerAttached = false;
bool connectedForTest() { return debuggerAttached; }

class Interpreter : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>();
        freeBuiltinRegistry();
        registerTestBuiltins();
        installInterpreter();
        registerTestHandlers();
        records.clear();
        breakWords.clear();
        maximumLocalsCount = 2;
        interpreterHooks = InterpreterHooks{};
        interpreterHooks.debuggerConnected = connectedForTest;
        debuggerAttached = false;
        extensionCallHooks.callFunction = fakeExtension;
        catchOffset = -1;
        throwToOuter = false;
        nestedRuns = 0;
        largestStack = 0;
    }
    void TearDown() override {
        programs.clear();
        freeScripts();
        freeBuiltinRegistry();
        extensionCallHooks = ExtensionCallHooks{};
        interpreterHooks = InterpreterHooks{};
        interpreterObjectHooks = InterpreterObjectHooks{};
        DebuggerStepState = DebuggerStepStateRecord{};
        debuggerBreakRequested = false;
        vmStackLimit = DefaultVMStackLimit;
        nativeStackMargin = size_t(1) << 20;
        ExceptionState.currentException.clear();
        ExceptionState.exceptionPending = false;
        ExceptionState.exceptionUnwinding = false;
        ExceptionState.handlerContext = nullptr;
        ExceptionState.unwindFrame = nullptr;
        capture.reset();
        executeCodeHook = nullptr;
    }

    // Source line n (from 1) of the program is "line n"; .line marks become pairs.
    Program* assemble(const std::string& name, const std::string& text, bool withLines = false) {
        auto p = std::make_unique<Program>();
        p->name = name;
        Symbols symbols;
        p->assembly = assembleCode(name, text, symbols);
        EXPECT_TRUE(p->assembly.ok()) << name << ": " << p->assembly.error;
        p->bytes = p->assembly.bytes;
        p->code.size = int32_t(p->bytes.size());
        p->code.data = p->bytes.data();
        p->entry = new CodeEntry();
        p->entry->notLinked = 1;
        p->entry->codeObject = &p->code;
        p->entry->name = p->name.c_str();
        p->entry->debugSource = NoSourceText;
        if (withLines) {
            int32_t lastLine = 1;
            for (const AssemblyLineMark& mark : p->assembly.lines) lastLine = std::max(lastLine, mark.sourceLine);
            std::vector<int32_t> lineStart;
            for (int32_t n = 1; n <= lastLine; ++n) {
                lineStart.push_back(int32_t(p->source.size()));
                p->source += name + " line " + std::to_string(n) + "\n";
            }
            for (const AssemblyLineMark& mark : p->assembly.lines) {
                p->lineWords.push_back(mark.codeOffset);
                p->lineWords.push_back(lineStart[size_t(mark.sourceLine - 1)]);
            }
            p->lines.data = reinterpret_cast<const uint8_t*>(p->lineWords.data());
            p->lines.size = int32_t(p->lineWords.size() / 2) * 8;
            p->entry->lineTable = &p->lines;
            p->entry->debugSource = p->source.c_str();
        }
        programs.push_back(std::move(p));
        return programs.back().get();
    }

    // Scripts are declared first (so code can call them by name), then given code.
    void declareScripts(const std::vector<std::string>& names) {
        scriptNames.assign(names.begin(), names.end());
        resizeScriptTable(int32_t(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "-") continue;
            auto* script = new ScriptAsset();
            script->name = scriptNames[i].c_str();
            setScript(int32_t(i), script);
        }
    }
    void defineScript(int32_t index, const std::string& text, bool withLines = false) {
        Program* p = assemble(scriptNames[size_t(index)], text, withLines);
        p->entryOwnedByScript = true;
        getScript(index)->codeEntry = p->entry;
        noteScriptTableChange();
    }

    Value run(Program* p, ScriptObject* locals = nullptr, int32_t argumentCount = 0, Value* arguments = nullptr) {
        Value result = Value::make(ValueKind::Undefined);
        executeCode(p->entry, nullptr, nullptr, &result, locals, argumentCount, arguments, nullptr);
        return result;
    }
    std::string runText(Program* p) {
        Value result = run(p);
        std::string text = describe(result);
        result.release();
        return text;
    }

    std::unique_ptr<ErrorCapture> capture;
    std::deque<std::unique_ptr<Program>> programs;
    std::deque<std::string> scriptNames;
};

// ---------------------------------------------------------------- the edge cases, through both loops

struct ProgramCase {
    const char* what;
    std::vector<std::string> scripts;  // script i's code ("" for a missing script)
    const char* main;
    const char* result;
    std::vector<std::string> records;
};

const std::vector<ProgramCase>& programCases() {
    static const std::vector<ProgramCase> cases = {
        {"falling off the end and exit inside a function give the real 0",
         {"pushi.e 4\n conv.i.v\n popz.v\n", "exit.i\n push.i 5\n conv.i.v\n ret.v\n"},
         "call.i s0(0)\n call.i s1(0)\n call.i test_record(2)\n popz.v\n",
         "u",
         {"r:0", "r:0"}},
        {"return with a value at the top level ends the run with it",
         {},
         "push.d 7.5\n conv.d.v\n ret.v\n call.i test_record(0)\n",
         "r:7.5",
         {}},
        {"a return of an int32 item at the top level gives a whole value",
         {},
         "pushi.e -3\n ret.i\n",
         "r:-3",
         {}},
        {"exit at the top level ends the run and leaves the result alone",
         {},
         "exit.i\n call.i test_record(0)\n",
         "u",
         {}},
        {"script by index 499999 runs script 3 with two arguments; the result replaces all three",
         {"", "", "",
          "call.i test_argument_count(0)\n call.i test_record(1)\n popz.v\n"
          "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n"
          "pushi.e 1\n conv.i.v\n call.i test_argument(1)\n call.i test_record(2)\n popz.v\n"
          "push.d 42.5\n conv.d.v\n ret.v\n"},
         "pushi.e 99\n conv.i.v\n pushi.e 20\n conv.i.v\n pushi.e 10\n conv.i.v\n pushi.e 3\n conv.i.v\n"
         "call.i 499999(3)\n call.i test_record(2)\n popz.v\n",
         "u",
         {"r:2", "r:20", "r:10", "r:42.5", "r:99"}},
        {"script calls by id pass their arguments and release them on return",
         {"pushi.e 1\n conv.i.v\n call.i test_argument(1)\n pushi.e 0\n conv.i.v\n call.i test_argument(1)\n"
          "call.i test_record(2)\n popz.v\n call.i test_argument_count(0)\n ret.v\n"},
         "pushi.e 2\n conv.i.v\n call.i test_text(1)\n pushi.e 1\n conv.i.v\n call.i test_text(1)\n"
         "call.i s0(2)\n call.i test_record(1)\n popz.v\n",
         "u",
         {"s:t1", "s:t2", "r:2"}},
        {"calls with id 500000 and up reach the extension functions",
         {},
         "pushi.e 5\n conv.i.v\n pushi.e 6\n conv.i.v\n call.i 500000(2)\n"
         "call.i 500002(0)\n call.i 500009(0)\n call.i test_record(3)\n popz.v\n",
         "u",
         {"ext0(r:6,r:5)", "ext2()", "ext9()", "r:0", "s:x2", "s:x0"}},
        {"a return of type byte 15 delivers undefined",
         {"ret.e\n"},
         "call.i s0(0)\n call.i test_record(1)\n popz.v\n",
         "u",
         {"u"}},
        {"arguments that are only 4-byte aligned reach built-ins and scripts whole",
         {"pushi.e 0\n conv.i.v\n call.i test_argument(1)\n ret.v\n"},
         "pushi.e 3\n pushi.e 8\n conv.i.v\n call.i s0(1)\n pushi.e 9\n conv.i.v\n call.i test_record(2)\n popz.v\n"
         "conv.i.v\n ret.v\n",
         "r:3",
         {"r:9", "r:8"}},
        {"a returned int32 item reaches the caller as a whole Value",
         {"pushi.e 12\n ret.i\n"},
         "call.i s0(0)\n call.i test_record(1)\n ret.v\n",
         "r:0",
         {"r:12"}},
        {"a returned double item reaches the caller as a Real Value",
         {"push.d 1.5\n ret.d\n"},
         "call.i s0(0)\n ret.v\n",
         "r:1.5",
         {}},
        {"a script without code gives the real 0 in place of its arguments",
         {"<nocode>"},
         "pushi.e 1\n conv.i.v\n pushi.e 2\n conv.i.v\n call.i s0(2)\n ret.v\n",
         "r:0",
         {}},
    };
    return cases;
}

// The fast loop over the translated form, the same loop over the pre-decoded
// handlers alone (the plain path), and the debugger's loop.
enum class LoopPath { Fast, Plain, Debug };

class InterpreterLoops : public Interpreter, public ::testing::WithParamInterface<LoopPath> {
protected:
    void SetUp() override {
        Interpreter::SetUp();
        interpreterTranslation = GetParam() != LoopPath::Plain;
    }
    void TearDown() override {
        interpreterTranslation = true;
        Interpreter::TearDown();
    }
};

TEST_P(InterpreterLoops, EdgeCasesGiveTheSameResultsAndSideEffects) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    for (const ProgramCase& c : programCases()) {
        SCOPED_TRACE(c.what);
        records.clear();
        programs.clear();
        std::vector<std::string> names;
        for (size_t i = 0; i < c.scripts.size(); ++i) names.push_back(c.scripts[i].empty() ? "-" : "s" + std::to_string(i));
        declareScripts(names);
        for (size_t i = 0; i < c.scripts.size(); ++i) {
            if (!c.scripts[i].empty() && c.scripts[i] != "<nocode>") defineScript(int32_t(i), c.scripts[i]);
        }
        Program* main = assemble("main", c.main);
        EXPECT_EQ(runText(main), c.result);
        EXPECT_EQ(records, c.records);
        EXPECT_TRUE(ErrorCapture::exitCodes().empty());
        EXPECT_EQ(currentVMContext, nullptr);
        EXPECT_EQ(currentArgumentCount, 0);
        EXPECT_EQ(currentArguments, nullptr);
    }
}

// A word whose operand flag is set but whose type carries no operand bytes, as
// the code's last word: translation and the handlers take the operand's length
// from the word, so nothing reads past the code (the address sanitizer checks),
// whether the word is never reached or runs.
TEST_P(InterpreterLoops, OperandlessFormsAsTheLastWordReadNothingPastTheCode) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    registerOpcodeHandler(OpcodeSlot::Push, pushValue);  // the real push, in place of the fixture's
    const uint8_t opcodes[] = {Opcode::Push, Opcode::PushLocal, Opcode::PushGlobal, Opcode::PushBuiltin,
                               Opcode::Pop, Opcode::Call};
    const uint8_t types[] = {8, 9, 10, 11, 12, 13, 14, 15};
    for (uint8_t opcode : opcodes) {
        for (uint8_t type : types) {
            for (bool reached : {false, true}) {
                const uint16_t low = opcode == Opcode::Pop ? 0xFFF9u : opcode == Opcode::Call ? 0 : 0xFFFFu;
                const InstructionWord word = makeWord(opcode, type, 5, low);
                ASSERT_EQ(instructionSize(word), 4);
                SCOPED_TRACE(std::to_string(word) + (reached ? " reached" : " after the return"));
                programs.clear();
                records.clear();
                ErrorCapture::exitCodes().clear();
                resetRuntimeErrorState();
                declareScripts({"s0"});
                Program* main = assemble("main", reached ? "pushi.e 7\n conv.i.v\n popz.v\n"
                                                         : "pushi.e 7\n conv.i.v\n ret.v\n");
                // Exactly as long as the code, so a read past it is a heap overflow.
                std::vector<uint8_t> bytes(main->bytes);
                for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(word >> (8 * k)));
                main->bytes = std::vector<uint8_t>(bytes.begin(), bytes.end());
                main->code.data = main->bytes.data();
                main->code.size = int32_t(main->bytes.size());
                std::string result = runText(main);
                if (!reached) {
                    EXPECT_TRUE(result == "r:7" || !ErrorCapture::lastReport().empty()) << result;
                }
                if (reached && (opcode == Opcode::PushLocal || opcode == Opcode::PushGlobal ||
                                opcode == Opcode::PushBuiltin)) {
                    EXPECT_NE(ErrorCapture::lastReport().find("lacks its operand"), std::string::npos)
                        << ErrorCapture::lastReport();
                }
                EXPECT_EQ(currentVMContext, nullptr);
            }
        }
    }
    registerOpcodeHandler(OpcodeSlot::Push, testPush);
}

// A call site that already ran follows the script table: a record replaced by
// setScript, and code given to the record by hand, are what the next run calls.
TEST_P(InterpreterLoops, ScriptCallsFollowARecordReplacedBetweenRuns) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    declareScripts({"s0"});
    defineScript(0, "pushi.e 1\n conv.i.v\n ret.v\n");
    // Three calls: the first enters code not yet translated, the next ones run the resolved site.
    Program* main = assemble("main", "call.i s0(0)\n call.i s0(0)\n add.v.v\n call.i s0(0)\n add.v.v\n ret.v\n");
    EXPECT_EQ(runText(main), "r:3");

    Program* replacement = assemble("s0", "pushi.e 10\n conv.i.v\n ret.v\n");
    replacement->entryOwnedByScript = true;
    auto* record = new ScriptAsset();
    record->name = scriptNames[0].c_str();
    record->codeEntry = replacement->entry;
    setScript(0, record);
    EXPECT_EQ(runText(main), "r:30");

    CodeEntry* replaced = record->codeEntry;
    defineScript(0, "pushi.e 100\n conv.i.v\n ret.v\n");
    delete replaced;
    EXPECT_EQ(runText(main), "r:300");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// Recursion through script-by-index and by id: every level reads its own
// argument after the callee returned, over several stack growths.
TEST_P(InterpreterLoops, DeepRecursionKeepsEveryFunctionsArgumentsAcrossStackGrowth) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    declareScripts({"rec", "leaf", "start"});
    pickWhilePositive = 0;
    pickAtZero = 1;
    defineScript(0,
                 "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_decrement(1)\n"
                 "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_pick(1)\n"
                 "call.i 499999(2)\n"
                 "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_after_return(2)\n ret.v\n");
    defineScript(1, "");
    defineScript(2, "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i rec(1)\n ret.v\n");
    // rec runs for n = Depth down to 0; each level adds one to what its callee gave.
    constexpr int Depth = 3000;
    Program* main = assemble("main", "push.i " + std::to_string(Depth) + "\n conv.i.v\n call.i start(1)\n ret.v\n");
    EXPECT_EQ(runText(main), "r:" + std::to_string(Depth + 1));
    ASSERT_EQ(records.size(), size_t(Depth + 1));
    for (int i = 0; i <= Depth; ++i) EXPECT_EQ(records[size_t(i)], "r:" + std::to_string(i)) << i;
    EXPECT_GE(largestStack, 8 * VMStack::InitialSize);  // grew several times
}

// A recursion with no branch at all (each level picks its callee by index from
// its depth) meets the interrupt word at its calls, direct and by index, in
// every loop: set from another thread, it ends the run and asks the host to
// stop; cleared, the same recursion with a small depth runs to its end.
TEST_P(InterpreterLoops, ARecursionWithoutABranchEndsOnceTheInterruptWordIsSet) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    declareScripts({"fan", "step", "leaf", "fan4", "step4"});
    // fan(d) calls step(d + 1) twice; step(d) calls fan(d) while d >> 5 is 0, else leaf.
    const std::string depth = "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n";
    const std::string twice = "pushi.e 1\n add.i.v\n call.i ";
    defineScript(0, depth + twice + "step(1)\n popz.v\n" + depth + twice + "step(1)\n popz.v\n pushi.e 1\n conv.i.v\n ret.v\n");
    defineScript(1, depth + depth + "pushi.e 5\n shr.i.v\n pushi.e 2\n mul.i.v\n call.i 499999(2)\n ret.v\n");
    defineScript(2, "pushi.e 0\n conv.i.v\n ret.v\n");
    // The same four levels deep: step4 calls fan4 (3) while d >> 2 is 0, else leaf (2).
    defineScript(3, depth + twice + "step4(1)\n popz.v\n" + depth + twice + "step4(1)\n popz.v\n pushi.e 1\n conv.i.v\n ret.v\n");
    defineScript(4, depth + "pushi.e 3\n conv.i.v\n" + depth + "pushi.e 2\n shr.i.v\n sub.v.v\n call.i 499999(2)\n ret.v\n");
    Program* main = assemble("main", "pushi.e 0\n conv.i.v\n call.i fan(1)\n ret.v\n");
    Program* shallow = assemble("shallow", "pushi.e 0\n conv.i.v\n call.i fan4(1)\n ret.v\n");

    // 2^32 levels at the bottom: no end without the word.
    hostStopRequested = false;
    std::thread setter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requestInterrupt(interrupt_reason::Close);
    });
    EXPECT_EQ(runText(main), "u");
    setter.join();
    EXPECT_TRUE(hostStopRequested);
    clearInterrupt(interrupt_reason::Close);
    hostStopRequested = false;

    EXPECT_EQ(runText(shallow), "r:1");
    EXPECT_FALSE(hostStopRequested);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// Values left on the stack below a returned value are released by the return,
// at the run's end and when a script returns to its caller, in both loops.
TEST_P(InterpreterLoops, ReturnsReleaseTheValuesLeftBelowTheirResult) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    keptText = RefString::create("kept");
    declareScripts({"leaves"});
    defineScript(0, "call.i test_kept_text(0)\n push.d 2\n call.i test_kept_text(0)\n pushi.e 7\n ret.i\n");
    struct Case {
        const char* what;
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {"at the run's end", "call.i test_kept_text(0)\n pushi.e 1\n conv.i.v\n ret.v\n", "r:1"},
        {"an undefined result", "call.i test_kept_text(0)\n call.i test_kept_text(0)\n ret.v [0x9C0F0000]\n", "u"},
        {"from a script to its caller", "call.i leaves(0)\n ret.v\n", "r:7"},
        {"nothing left behind", "pushi.e 3\n conv.i.v\n ret.v\n", "r:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runText(assemble("main", c.text)), c.result);
        EXPECT_EQ(keptText->refCount, 1);
        EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    }
    releaseString(keptText);
    keptText = nullptr;
}

// Built-in calls on every loop: results that the next instructions take, a
// counted result released once, errors named by the call's line (also after a
// script entered inline returned, and with a counted value below the call
// that the run's end releases), throws caught in the same code, in a caller and in an
// outer run, scripts run by a built-in, a fatal error inside such a run, and
// results pushed where the stack must grow. Line n of code c reads "c line n".
struct BuiltinCallCase {
    const char* what;
    std::vector<std::string> scripts;  // script i's code, named si
    const char* main;
    const char* result;
    std::vector<std::string> records;
    const char* report = "";     // a part of the error report; "" for no error
    const char* catchLabel = "";  // where test_throw lands in main
    bool throwToOuter = false;
};

const std::vector<BuiltinCallCase>& builtinCallCases() {
    static const std::vector<BuiltinCallCase> cases = {
        {"numbers and texts from built-ins feed the instructions after them",
         {},
         ".line 1\n pushi.e 5\n conv.i.v\n call.i test_decrement(1)\n call.i test_decrement(1)\n call.i test_text(1)\n"
         " call.i test_argument_count(0)\n call.i test_kept_text(0)\n popz.v\n call.i test_record(2)\n popz.v\n"
         " pushi.e 9\n conv.i.v\n call.i test_decrement(1)\n ret.v\n",
         "r:8",
         {"r:0", "s:t3"}},
        {"an error names the call's line after a script that called a built-in returned inline",
         {".line 1\n call.i test_argument_count(0)\n ret.v\n"},
         ".line 1\n call.i test_kept_text(0)\n call.i s0(0)\n popz.v\n .line 2\n pushi.e 2\n conv.i.v\n"
         " call.i test_decrement(1)\n popz.v\n .line 3\n call.i test_error(0)\n call.i test_record(1)\n ret.v\n",
         "u",
         {},
         "at main (line 3): main line 3"},
        {"an error inside a script entered inline names its line and its caller's",
         {".line 1\n pushi.e 1\n conv.i.v\n call.i test_decrement(1)\n popz.v\n .line 2\n call.i test_error(0)\n ret.v\n"},
         ".line 1\n pushi.e 1\n conv.i.v\n popz.v\n .line 2\n call.i test_kept_text(0)\n call.i s0(0)\n"
         " call.i test_record(2)\n ret.v\n",
         "u",
         {},
         "call stack:\n\ts0 (line 2)\n\tmain (line 2): main line 2\n"},
        {"a throw lands at the catch of the code that called the built-in",
         {},
         ".line 1\n pushi.e 4\n conv.i.v\n call.i test_text(1)\n call.i test_throw(1)\n"
         " call.i test_record(0)\n exit.i\ncatch:\n call.i test_record(1)\n popz.v\n pushi.e 3\n conv.i.v\n ret.v\n",
         "r:3",
         {"s:t4"},
         "",
         "catch"},
        {"a throw two scripts deep lands at the first caller's catch",
         {"pushi.e 1\n conv.i.v\n call.i s1(1)\n ret.v\n",
          "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_text(1)\n"
          " call.i test_throw(1)\n ret.v\n"},
         ".line 1\n call.i s0(0)\n call.i test_record(0)\n exit.i\ncatch:\n call.i test_record(1)\n popz.v\n"
         " pushi.e 3\n conv.i.v\n ret.v\n",
         "r:3",
         {"s:t1"},
         "",
         "catch"},
        {"a throw to an outer run ends the run the built-in started",
         {"call.i test_argument_count(0)\n call.i test_throw(1)\n call.i test_record(0)\n ret.v\n"},
         ".line 1\n pushi.e 0\n conv.i.v\n call.i test_run(1)\n call.i test_record(0)\n exit.i\n"
         "catch:\n call.i test_record(1)\n popz.v\n pushi.e 5\n conv.i.v\n ret.v\n",
         "r:5",
         {"r:0"},
         "",
         "catch",
         true},
        {"a script a built-in runs leaves the caller's locals and stack as they were",
         {"call.i test_argument_count(0)\n pushi.e 10\n conv.i.v\n add.v.v\n pop.v.v local.l1\n"
          " pushloc.v local.l1\n call.i test_text(1)\n ret.v\n"},
         ".line 1\n pushi.e 6\n conv.i.v\n pop.v.v local.l0\n pushi.e 2\n conv.i.v\n pushi.e 0\n conv.i.v\n"
         " call.i test_run(1)\n pushi.e 0\n conv.i.v\n call.i test_run(1)\n call.i test_record(2)\n popz.v\n"
         " pushloc.v local.l0\n add.v.v\n ret.v\n",
         "r:8",
         {"s:t10", "s:t10"}},
        {"a fatal error inside a script a built-in runs ends both runs",
         {".line 1\n call.i test_error(0)\n ret.v\n"},
         ".line 1\n call.i test_kept_text(0)\n pushi.e 0\n conv.i.v\n call.i test_run(1)\n call.i test_record(2)\n"
         " ret.v\n",
         "u",
         {},
         "at s0 (line 1): s0 line 1"},
    };
    return cases;
}

TEST_P(InterpreterLoops, BuiltinCallsAgreeOnEveryLoop) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    keptText = RefString::create("kept");
    for (const BuiltinCallCase& c : builtinCallCases()) {
        SCOPED_TRACE(c.what);
        records.clear();
        programs.clear();
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        std::vector<std::string> names;
        for (size_t i = 0; i < c.scripts.size(); ++i) names.push_back("s" + std::to_string(i));
        declareScripts(names);
        for (size_t i = 0; i < c.scripts.size(); ++i) defineScript(int32_t(i), c.scripts[i], true);
        Program* main = assemble("main", c.main, true);
        catchOffset = *c.catchLabel ? main->assembly.labelOffset(c.catchLabel) : -1;
        throwToOuter = c.throwToOuter;
        EXPECT_EQ(runText(main), c.result);
        EXPECT_EQ(records, c.records);
        if (*c.report) {
            EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
            EXPECT_NE(ErrorCapture::lastReport().find(c.report), std::string::npos) << ErrorCapture::lastReport();
        } else {
            EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
        }
        EXPECT_EQ(keptText->refCount, 1);  // every copy on a stack that ended or unwound was released
        EXPECT_FALSE(ExceptionState.exceptionUnwinding);
        EXPECT_EQ(currentVMContext, nullptr);
        EXPECT_EQ(currentArguments, nullptr);
    }
    releaseString(keptText);
    keptText = nullptr;
}

// Recursion whose every level leaves more built-in results in a row on the
// stack than the room the loops keep below the top holds (64 Values), then
// calls itself: the stack must grow where a built-in pushed its result, and
// every level still adds up its own.
TEST_P(InterpreterLoops, BuiltinResultsPushedPastTheStackMarginGrowIt) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    declareScripts({"rec", "leaf"});
    pickWhilePositive = 0;
    pickAtZero = 1;
    constexpr int Results = 120;
    std::string pushes, adds;
    for (int k = 0; k < Results; ++k) pushes += "call.i test_argument_count(0)\n";
    for (int k = 0; k < Results; ++k) adds += "add.v.v\n";
    defineScript(0, pushes +
                        "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_decrement(1)\n"
                        "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_pick(1)\n"
                        "call.i 499999(2)\n" + adds + "ret.v\n");
    defineScript(1, "");
    constexpr int Depth = 200;
    Program* main = assemble("main", "push.i " + std::to_string(Depth) + "\n conv.i.v\n call.i rec(1)\n ret.v\n");
    // rec runs for n = Depth down to 0, each level with one argument; leaf gives 0.
    EXPECT_EQ(runText(main), "r:" + std::to_string(Results * (Depth + 1)));
    EXPECT_GE(largestStack, 8 * VMStack::InitialSize);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
}

INSTANTIATE_TEST_SUITE_P(EveryLoop, InterpreterLoops, ::testing::Values(LoopPath::Fast, LoopPath::Plain, LoopPath::Debug),
                         [](const ::testing::TestParamInfo<LoopPath>& info) {
                             return info.param == LoopPath::Debug ? "Debug" : info.param == LoopPath::Plain ? "Plain" : "Fast";
                         });

// ---------------------------------------------------------------- runs, arguments and locals

TEST_F(Interpreter, RunArgumentsAreCopiesAndLocalsAreReleasedUnlessSupplied) {
    Program* main = assemble("main",
                             "pushi.e 0\n conv.i.v\n call.i test_argument(1)\n call.i test_argument_count(0)\n"
                             "call.i test_record(2)\n ret.v\n");
    Value arguments[1];
    arguments[0].setRaw(ValueKind::Undefined);
    arguments[0].initString("held");
    size_t live = ScriptObjectTable.liveCount();
    EXPECT_EQ(describe(run(main, nullptr, 1, arguments)), "r:0");
    EXPECT_EQ(records, (std::vector<std::string>{"r:1", "s:held"}));
    EXPECT_EQ(arguments[0].str->refCount, 1);  // the run's copy was released
    EXPECT_EQ(ScriptObjectTable.liveCount(), live);  // its own locals were released

    ScriptObject* locals = newLocalsObject(3);
    run(main, locals, 1, arguments).release();
    EXPECT_FALSE(locals->inPool);  // the caller's locals stay the caller's
    ScriptObject::release(locals);
    arguments[0].release();
}

TEST_F(Interpreter, RunCodeReachesTheInterpreterThroughItsHook) {
    Program* main = assemble("main", "pushi.e 5\n conv.i.v\n call.i test_text(1)\n ret.v\n");
    Value result = Value::make(ValueKind::Undefined);
    EXPECT_TRUE(runCode(nullptr, nullptr, main->entry, &result, 0));
    EXPECT_EQ(describe(result), "s:t5");
    result.release();
    // Without a result value the returned text is released (the leak checker watches).
    EXPECT_TRUE(runCode(nullptr, nullptr, main->entry, nullptr, 0));
}

TEST_F(Interpreter, PopOperandTurnsEachItemIntoAValue) {
    uint8_t stack[32];
    struct Case {
        uint8_t type;
        std::vector<uint8_t> item;
        const char* value;
        int32_t consumed;
    };
    auto bytesOf = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    RefString* text = RefString::create("abc");
    Value five = Value::makeInt32(5);
    std::vector<Case> cases = {
        {0, bytesOf(2.5), "r:2.5", 8},
        {1, bytesOf(1.5f), "r:1.5", 4},
        {2, bytesOf(int32_t(-7)), "r:-7", 4},
        {3, bytesOf(int64_t(1) << 40), "r:1.09951e+12", 8},
        {4, bytesOf(int32_t(2)), "b:1", 4},
        {4, bytesOf(int32_t(0)), "b:0", 4},
        {5, bytesOf(five), "i:5", 16},
        {6, bytesOf(text), "s:abc", int32_t(sizeof(RefString*))},
        {9, {}, "u", 0},
        {7, {}, "r:123", 0},
        {15, {}, "r:123", 0},
    };
    for (const Case& c : cases) {
        if (!c.item.empty()) std::memcpy(stack + 4, c.item.data(), c.item.size());  // 4-byte aligned only
        Value out = Value::makeReal(123);
        out.flags = ValueFlags::Writable;
        uint8_t* after = popOperand(out, c.type, stack + 4);
        EXPECT_EQ(describe(out), c.value) << int(c.type);
        EXPECT_EQ(after - (stack + 4), c.consumed) << int(c.type);
        if (c.type != 5) {
            EXPECT_EQ(out.flags, ValueFlags::Writable) << "flags stay for type " << int(c.type);
        }
    }
    text->release();
}

TEST_F(Interpreter, ExtensionsCalledFromNativeCodeGetCopiesThatAreReleasedAfterwards) {
    Value text;
    text.setRaw(ValueKind::Undefined);
    text.initString("a");
    Value number = Value::makeReal(4);
    Value* arguments[2] = {&text, &number};
    Value result = Value::makeReal(0);
    callExtensionByIndex(nullptr, nullptr, &result, 2, FunctionIdExtensionBase + 3, arguments);
    EXPECT_EQ(records, (std::vector<std::string>{"ext3(s:a,r:4)"}));
    EXPECT_EQ(describe(result), "s:x3");
    EXPECT_EQ(text.str->refCount, 1);
    result.release();
    text.release();
}

// ---------------------------------------------------------------- exceptions

TEST_F(Interpreter, AThrowingBuiltinLeavesTheStackToTheCatchOfItsContext) {
    declareScripts({"thrower"});
    defineScript(0, "pushi.e 7\n conv.i.v\n call.i test_text(1)\n call.i test_throw(1)\n call.i test_record(0)\n ret.v\n");
    Program* main = assemble("main",
                             "pushi.e 1\n conv.i.v\n pushi.e 2\n conv.i.v\n call.i thrower(0)\n call.i test_record(0)\n"
                             "exit.i\n"
                             "catch:\n call.i test_record(1)\n popz.v\n pushi.e 3\n conv.i.v\n ret.v\n");
    catchOffset = main->assembly.labelOffset("catch");
    EXPECT_EQ(runText(main), "r:3");
    EXPECT_EQ(records, (std::vector<std::string>{"s:t7"}));
    EXPECT_FALSE(ExceptionState.exceptionUnwinding);
}

// A throw from a script called inline unwinds its frame: the texts its locals
// and arguments hold are released once each, on every loop.
TEST_P(InterpreterLoops, AThrowFromACallReleasesWhatItsLocalsHoldOnce) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    keptText = RefString::create("kept");
    declareScripts({"thrower"});
    defineScript(0, "call.i test_kept_text(0)\n pop.v.v local.l0\n pushi.e 0\n conv.i.v\n call.i test_argument(1)\n"
                    " pop.v.v local.l1\n pushi.e 7\n conv.i.v\n call.i test_throw(1)\n ret.v\n");
    getScript(0)->codeEntry->localsCount = 2;
    Program* main = assemble("main", "call.i test_kept_text(0)\n call.i thrower(1)\n call.i test_record(0)\n exit.i\n"
                                     "catch:\n call.i test_record(1)\n popz.v\n pushi.e 3\n conv.i.v\n ret.v\n");
    catchOffset = main->assembly.labelOffset("catch");
    EXPECT_EQ(runText(main), "r:3");
    EXPECT_EQ(records, (std::vector<std::string>{"r:7"}));
    EXPECT_EQ(keptText->refCount, 1);
    EXPECT_FALSE(ExceptionState.exceptionUnwinding);
    releaseString(keptText);
    keptText = nullptr;
}

TEST_F(Interpreter, AnExceptionLandsOnlyWhereTheCodeExpectsTheThrownValueAlone) {
    // "deep" starts with two Values on the stack: landing there with one would
    // make the code take the bytes below the thrown value for the second.
    declareScripts({"thrower"});
    defineScript(0, "pushi.e 7\n conv.i.v\n call.i test_throw(1)\n ret.v\n");
    Program* main = assemble("main", "pushi.e 1\n conv.i.v\n call.i thrower(0)\ndeep:\n popz.v\n popz.v\n"
                                     " call.i test_record(0)\n exit.i\n");
    catchOffset = main->assembly.labelOffset("deep");
    runText(main);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{InterpreterErrorExitCode});
    EXPECT_NE(ErrorCapture::lastReport().find("an exception lands at offset 16 of main, where no catch begins"),
              std::string::npos)
        << ErrorCapture::lastReport();
    EXPECT_TRUE(records.empty());
}

TEST_F(Interpreter, AnExceptionForAnOuterContextEndsTheInnerRun) {
    declareScripts({"inner"});
    defineScript(0, "call.i test_argument_count(0)\n call.i test_throw(1)\n call.i test_record(0)\n ret.v\n");
    Program* main = assemble("main",
                             "pushi.e 0\n conv.i.v\n call.i test_run(1)\n call.i test_record(0)\n exit.i\n"
                             "catch:\n call.i test_record(1)\n popz.v\n exit.i\n");
    catchOffset = main->assembly.labelOffset("catch");
    throwToOuter = true;
    runText(main);
    EXPECT_EQ(nestedRuns, 1);
    EXPECT_EQ(records, (std::vector<std::string>{"r:0"}));
}

// ---------------------------------------------------------------- errors

TEST_F(Interpreter, MalformedCodeRaisesInterpreterErrorsAndEndsTheRun) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    std::vector<Case> cases = {
        {"missing script", "call.i 100005(0)\n call.i test_record(0)\n", "script 5, which does not exist"},
        {"unknown instruction", "pushi.e 1\n pushi.e 2\n op03.i.i\n call.i test_record(0)\n", "unknown instruction op03"},
        {"unknown built-in", "call.i 99999(0)\n call.i test_record(0)\n", "names no function"},
        {"constant call without its operand", "callw.i 0\n call.i test_record(0)\n", "cannot name a function"},
        {"branch into an operand", "push.i 5\n b 4\n call.i test_record(0)\n", "inside an instruction"},
        {"more arguments than the stack holds", "call.i test_record(40)\n call.i test_record(0)\n",
         "the call of test_record wants 40 arguments but got 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        declareScripts({"s0"});
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        records.clear();
        Program* main = assemble("main", c.text);
        runText(main);
        EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{InterpreterErrorExitCode});
        EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(currentVMContext, nullptr);
    }
}

TEST_F(Interpreter, InstructionsRunningPastTheEndAreErrorsNotOverReads) {
    Program* main = assemble("main", "pushi.e 1\n conv.i.v\n call.i test_record(1)\n push.i 5\n");
    main->code.size -= 2;  // the last operand is cut short
    for (bool debug : {false, true}) {
        debuggerAttached = debug;
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        records.clear();
        runText(main);
        EXPECT_TRUE(records.empty());  // refused before any of it runs
        EXPECT_NE(ErrorCapture::lastReport().find("runs past the end"), std::string::npos);
    }
}

TEST_F(Interpreter, ErrorReportsNameEveryFrameOfTheCallStack) {
    declareScripts({"outer", "inner"});
    defineScript(0, ".line 1\n pushi.e 1\n conv.i.v\n popz.v\n .line 2\n call.i inner(0)\n ret.v\n", true);
    defineScript(1, ".line 1\n pushi.e 1\n conv.i.v\n popz.v\n .line 2\n pushi.e 1\n popz.i\n .line 3\n call.i test_error(0)\n ret.v\n",
                 true);
    Program* main = assemble("main", ".line 1\n call.i outer(0)\n ret.v\n", true);
    runText(main);
    EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode});
    std::string report = ErrorCapture::lastReport();
    EXPECT_NE(report.find("the test failed on purpose"), std::string::npos) << report;
    EXPECT_NE(report.find("at inner (line 3): inner line 3"), std::string::npos) << report;
    EXPECT_NE(report.find("call stack:\n\tinner (line 3)\n\touter (line 2): outer line 2\n\tmain (line 1): main line 1\n"),
              std::string::npos)
        << report;
}

// ---------------------------------------------------------------- stack overflow

// Scripts that run themselves through a built-in nest native runs until the
// native stack nears its end; that run ends with the message and its callers go
// on. The run happens on a thread with a 4 MB stack, so the depth and the memory
// it takes do not depend on the shell's stack limit.
std::string threadResult;
void* runOnThread(void* program) {
    Value result = Value::make(ValueKind::Undefined);
    executeCode(static_cast<Program*>(program)->entry, nullptr, nullptr, &result, nullptr, 0, nullptr, nullptr);
    threadResult = describe(result);
    result.release();
    return nullptr;
}

TEST_F(Interpreter, UnboundedRecursionThroughNativeCallsEndsInTheOverflowMessage) {
    declareScripts({"deep"});
    defineScript(0, "pushi.e 0\n conv.i.v\n call.i test_run(1)\n popz.v\n pushi.e 1\n conv.i.v\n ret.v\n");
    Program* main = assemble("main", "pushi.e 0\n conv.i.v\n call.i test_run(1)\n call.i test_record(1)\n popz.v\n"
                                     "pushi.e 2\n conv.i.v\n ret.v\n");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 4 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, runOnThread, main), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(threadResult, "r:2");
    EXPECT_GT(nestedRuns, 100);
    EXPECT_EQ(records, std::vector<std::string>{"r:1"});
    std::vector<platform::ErrorDialogShowing> shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "deep");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// Recursion inside one run grows the value stack; past its limit the run ends
// the same way, every frame released, and the caller goes on.
TEST_P(InterpreterLoops, UnboundedScriptRecursionEndsInTheOverflowMessage) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    vmStackLimit = 256 * 1024;
    declareScripts({"forever"});
    defineScript(0, "pushi.e 1\n conv.i.v\n call.i test_text(1)\n call.i forever(1)\n ret.v\n");
    Program* main = assemble("main", "call.i forever(0)\n call.i test_record(1)\n ret.v\n");
    size_t live = ScriptObjectTable.liveCount();
    EXPECT_EQ(runText(main), "u");
    EXPECT_TRUE(records.empty());
    std::vector<platform::ErrorDialogShowing> shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "forever");
    EXPECT_EQ(ScriptObjectTable.liveCount(), live);  // every level's locals were released
    // The test process goes on, and so does the interpreter.
    Program* again = assemble("again", "pushi.e 4\n conv.i.v\n ret.v\n");
    EXPECT_EQ(runText(again), "r:4");
}

// With error dialogs switched off the overflow shows nothing, yet counts as a
// reported error (the runner's exit status reads it).
TEST_P(InterpreterLoops, AnOverflowHonoursTheDialogSwitchAndIsAReportedError) {
    debuggerAttached = GetParam() == LoopPath::Debug;
    vmStackLimit = 256 * 1024;
    declareScripts({"forever"});
    defineScript(0, "call.i forever(0)\n ret.v\n");
    Program* main = assemble("main", "call.i forever(0)\n ret.v\n");
    for (int mode = 0; mode < 2; ++mode) {
        errorDialogsOff = mode == 0;
        showErrorDialogs = mode == 0 ? 1 : 0;
        errorSeenFlag = 0;
        runText(main);
        EXPECT_TRUE(platform::takeErrorDialogShowings().empty());
        EXPECT_EQ(errorSeenFlag, 1);
    }
    errorDialogsOff = false;
    showErrorDialogs = 1;
}

// ---------------------------------------------------------------- calls through function objects

bool describeTestFunction(ScriptObject* function, FunctionObjectTarget& out);
ScriptAsset* testFunctionScript = nullptr;
bool nativeFunctionNext = false;
void nativeTestFunction(Value* result, ScriptObject* self, ScriptObject*, int32_t n, Value* arguments) {
    records.push_back(std::string(self == thisObject ? "native this" : "native other") + " n=" + std::to_string(n));
    result->initString(("got " + describe(arguments[0])).c_str());
}
bool describeTestFunction(ScriptObject* function, FunctionObjectTarget& out) {
    if (function != functionObject) return false;
    if (nativeFunctionNext) {
        out.kind = FunctionObjectTarget::Kind::Native;
        out.native = nativeTestFunction;
    } else {
        out.kind = FunctionObjectTarget::Kind::Script;
        out.script = testFunctionScript;
        out.boundSelf = boundLocals;
    }
    return true;
}

TEST_F(Interpreter, FunctionObjectsAreCalledWithTheirThisObject) {
    functionObject = newScriptObject(0, ValueKind::Unset, true);
    thisObject = newScriptObject(0, ValueKind::Unset, true);
    boundLocals = newLocalsObject(1);
    interpreterObjectHooks.describeFunction = describeTestFunction;
    declareScripts({"method"});
    defineScript(0, "call.i test_check_self(0)\n popz.v\n pushi.e 0\n conv.i.v\n call.i test_argument(1)\n ret.v\n");
    testFunctionScript = getScript(0);
    Program* main = assemble("main",
                             "pushi.e 3\n pushi.e 8\n conv.i.v\n call.i test_this_object(0)\n call.i test_function_object(0)\n"
                             "callw.v 1\n call.i test_record(1)\n popz.v\n conv.i.v\n ret.v\n");
    for (bool native : {false, true}) {
        nativeFunctionNext = native;
        records.clear();
        EXPECT_EQ(runText(main), "r:3");  // the int32 item below the call is intact
        if (native) {
            EXPECT_EQ(records, (std::vector<std::string>{"native this n=1", "s:got r:8"}));
        } else {
            EXPECT_EQ(records, (std::vector<std::string>{"self is this", "bound", "r:8"}));
        }
    }
    // Calling something that is no function throws (here without unwinding: the call gives undefined).
    interpreterObjectHooks.describeFunction = nullptr;
    records.clear();
    EXPECT_EQ(runText(main), "r:3");
    EXPECT_EQ(records, std::vector<std::string>{"u"});
    EXPECT_TRUE(ExceptionState.exceptionPending);
    // Locals made for a function object's call outlive it (the collector frees them).
    ASSERT_EQ(calleeLocals.size(), 1u);
    EXPECT_FALSE(calleeLocals[0]->inPool);
    ScriptObject::release(calleeLocals[0]);
    calleeLocals.clear();
    ScriptObject::release(functionObject);
    ScriptObject::release(thisObject);
    ScriptObject::release(boundLocals);
}

// ---------------------------------------------------------------- debug loop

uint64_t fakeClock = 0;
uint64_t lastService = 0;
int polls = 0;
uint64_t clockNow() { return fakeClock; }
uint64_t lastServiceTime() { return lastService; }
void countPoll() { ++polls; }

TEST_F(Interpreter, TheDebugLoopPollsTheDebuggerOnlyEvery20000InstructionsWhenItIsDue) {
    debuggerAttached = true;
    interpreterHooks.microseconds = clockNow;
    interpreterHooks.debuggerLastServiceTime = lastServiceTime;
    interpreterHooks.pollDebugger = countPoll;
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "pushi.e 1\n popz.i\n";
    Program* main = assemble("main", text);
    for (uint64_t since : {uint64_t(500001), uint64_t(500000)}) {
        polls = 0;
        interpreterWatchdogCounter = 0;
        fakeClock = 1000000 + since;
        lastService = 1000000;
        runText(main);  // 20000 instructions: the counter only reaches the limit
        EXPECT_EQ(polls, 0);
        runText(main);  // 40000 in all: one poll when due
        EXPECT_EQ(polls, since > 500000 ? 1 : 0);
    }
}

TEST_F(Interpreter, AStepRequestStopsBeforeTheNextInstructionOfAnotherLine) {
    debuggerAttached = true;
    declareScripts({"callee"});
    defineScript(0, ".line 1\n pushi.e 4\n conv.i.v\n .line 2\n ret.v\n", true);
    Program* main = assemble("main", ".line 1\n call.i callee(0)\n .line 2\n call.i test_record(1)\n ret.v\n", true);

    // Into: the callee's first instruction.
    DebuggerStepState = {1, main->entry->debugSource, 0, 0};
    runText(main);
    EXPECT_EQ(breakWords, std::vector<uint32_t>{StepBreakWord});
    EXPECT_EQ(DebuggerStepState.kind, -1);
    EXPECT_EQ(records, std::vector<std::string>{"r:4"});

    // Over from main's first line: main's second line, not the callee. Out of
    // the callee: main again. Each stops once and the program runs on unchanged.
    const char* calleeSource = getScript(0)->codeEntry->debugSource;
    std::vector<DebuggerStepStateRecord> steps = {{1, main->entry->debugSource, 0, 1}, {1, calleeSource, 1, 2}};
    for (const DebuggerStepStateRecord& step : steps) {
        breakWords.clear();
        records.clear();
        stepStops.clear();
        DebuggerStepState = step;
        runText(main);
        EXPECT_EQ(breakWords.size(), 1u) << step.kind;
        EXPECT_EQ(stepStops, std::vector<std::string>{"main"}) << step.kind;
        EXPECT_EQ(records, std::vector<std::string>{"r:4"});
    }

    // A break request stops at once; without a request nothing stops.
    breakWords.clear();
    debuggerBreakRequested = true;
    runText(main);
    EXPECT_EQ(breakWords.size(), 1u);
    EXPECT_FALSE(debuggerBreakRequested);
    breakWords.clear();
    runText(main);
    EXPECT_TRUE(breakWords.empty());
}

// ---------------------------------------------------------------- profiler

std::vector<std::string> sections;
bool profilerOnForTest() { return true; }
void beginSection(int32_t category, int32_t index) { sections.push_back("+" + std::to_string(category) + ":" + std::to_string(index)); }
void endSection() { sections.push_back("-"); }

TEST_F(Interpreter, ProfilerSectionsBracketBuiltinAndScriptCalls) {
    interpreterHooks.profilerOn = profilerOnForTest;
    interpreterHooks.beginProfilerSection = beginSection;
    interpreterHooks.endProfilerSection = endSection;
    sections.clear();
    declareScripts({"s0"});
    defineScript(0, "call.i test_argument_count(0)\n ret.v\n");
    getScript(0)->codeEntry->codeIndex = 17;
    FunctionId count;
    ASSERT_TRUE(findFunctionIndex("test_argument_count", &count));
    Program* main = assemble("main", "call.i s0(0)\n ret.v\n");
    runText(main);
    EXPECT_EQ(sections, (std::vector<std::string>{"+1:17", "+0:" + std::to_string(count), "-", "-"}));
}

}  // namespace
