// What the interpreter's stack holds is given back on every exit, whatever
// stands on it: each way a run or a call can leave (a return, a throw caught
// in the same code or two calls up, an uncaught throw, a built-in's fatal
// error, an unset read, a stopped run, a refused landing) meets each thing
// that can stand below it (a switch value, a with-block over instances, the
// two together, a try inside a with-block, a nested run), with or without a
// new array that an element write just made in a local, a global or an
// instance variable, on every loop. Each case must leave every count where it
// was, keep no memory and give the right values after a caught throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "tests/vm/stack_program.h"
#include "vm/exceptions.h"
#include "vm/script_table.h"

namespace {

using namespace stack_test;

enum class LoopPath { Fast, Plain, Debug };

RefString* keptText = nullptr;
int32_t textsMade = 0;

// test_kept(): the text the test holds (a reference taken); test_text(): a
// new text; test_try(catch): a try record on the running frame; test_untry():
// takes it off; test_raise(value): throws through the real unwinding;
// test_error(): a fatal error; test_stop(): ends the run from outside, as the
// debugger or a deadline does; test_run(script): runs a script in a nested run.
void builtinKept(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) { result->initStringRecord(keptText); }
void builtinText(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    result->initString(("made" + std::to_string(++textsMade)).c_str());
}
void builtinBoom(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    result->initString(("boom" + std::to_string(++textsMade)).c_str());
}
void builtinTry(Value*, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    CallFrame* frame = currentVMContext->framePointer;
    frame->tryRecords = new TryRecord{frame->tryRecords, int32_t(arguments[0].real), -1};
}
void builtinUntry(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    CallFrame* frame = currentVMContext->framePointer;
    if (TryRecord* record = frame->tryRecords) {
        frame->tryRecords = record->next;
        delete record;
    }
}
void builtinRaise(Value*, ScriptObject*, ScriptObject*, int32_t, Value* arguments) { throwScriptValue(arguments[0]); }
void builtinError(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) { raiseBuiltinError("the test failed on purpose"); }
void builtinStop(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) { endRun(currentVMContext); }
void builtinRun(Value* result, ScriptObject* self, ScriptObject* other, int32_t, Value* arguments) {
    ScriptAsset* script = getScript(int32_t(arguments[0].real));
    runCode(self, other, script ? script->codeEntry : nullptr, result, 0);
}

int32_t callsEntered = 0;
bool debuggerOn = false;
bool debuggerConnected() { return debuggerOn; }

// Script names resolve to their ids; built-ins as the world's symbols do.
class ScriptSymbols : public Symbols {
public:
    explicit ScriptSymbols(const std::vector<std::string>& names) : names(names) {}
    int32_t functionId(const std::string& name) override {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return FunctionIdScriptBase + int32_t(i);
        return Symbols::functionId(name);
    }
    const std::vector<std::string>& names;
};

class StackRelease : public StackWorld, public ::testing::WithParamInterface<LoopPath> {
public:
    void SetUp() override {
        StackWorld::SetUp();
        registerBuiltin("test_kept", builtinKept, 0, 0);
        registerBuiltin("test_text", builtinText, 0, 0);
        registerBuiltin("test_boom", builtinBoom, 0, 0);
        registerBuiltin("test_try", builtinTry, 1, 0);
        registerBuiltin("test_untry", builtinUntry, 0, 0);
        registerBuiltin("test_raise", builtinRaise, 1, 0);
        registerBuiltin("test_error", builtinError, 0, 0);
        registerBuiltin("test_stop", builtinStop, 0, 0);
        registerBuiltin("test_run", builtinRun, 1, 0);
        keptText = RefString::create("kept");
        textsMade = 0;
        interpreterTranslation = GetParam() != LoopPath::Plain;
        debuggerOn = GetParam() == LoopPath::Debug;
        interpreterHooks.debuggerConnected = debuggerConnected;
    }
    void TearDown() override {
        interpreterTranslation = true;
        debuggerOn = false;
        dropScripts();
        releaseString(keptText);
        keptText = nullptr;
        StackWorld::TearDown();
    }

    // Scripts by name, each one code block; "main" is run.
    struct Code {
        std::string name, text;
    };
    std::string runScripts(const std::vector<Code>& codes) {
        names.clear();
        for (const Code& c : codes) names.push_back(c.name);
        resizeScriptTable(int32_t(codes.size()));
        std::vector<Program*> built;
        for (size_t i = 0; i < codes.size(); ++i) {
            auto p = std::make_unique<Program>();
            ScriptSymbols symbols(names);
            p->assembly = assembleCode(codes[i].name, codes[i].text, symbols);
            EXPECT_TRUE(p->assembly.ok()) << p->assembly.error << "\n" << codes[i].text;
            p->bytes = p->assembly.bytes;
            p->code.size = int32_t(p->bytes.size());
            p->code.data = p->bytes.data();
            p->entry.notLinked = 1;
            p->entry.codeObject = &p->code;
            p->entry.name = names[i].c_str();
            p->entry.debugSource = NoSourceText;
            auto* script = new ScriptAsset();
            script->name = names[i].c_str();
            script->codeEntry = &p->entry;
            setScript(int32_t(i), script);
            built.push_back(p.get());
            programs.push_back(std::move(p));
        }
        noteScriptTableChange();
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i].name == "main") return run(built[i]);
        }
        return "no main";
    }
    // After a run: the scripts and programs go, and what an error or a throw left.
    void settle() {
        dropScripts();
        clearException();
        ExceptionState.exceptionUnwinding = false;
        ExceptionState.handlerContext = nullptr;
        resetRuntimeErrorState();
    }
    // The script table keeps pointers to the entries: it goes before them.
    void dropScripts() {
        for (int32_t i = 0; i < ScriptTable.count; ++i)
            if (ScriptAsset* script = getScript(i)) script->codeEntry = nullptr;
        ::freeScripts();
        programs.clear();
    }

    std::vector<std::string> names;
};

// ---------------------------------------------------------------- the table

struct Exit {
    const char* name;
    const char* body;      // runs in "inner" with the shape standing on its stack
    const char* mainTry;   // "" or the try that main opens before its call
    bool innerTry;         // inner opens a try whose catch gives the thrown value
    const char* result;    // main's result; "caught" for the thrown text
    bool fatal;            // the run ends with an error report
};

// The thrown value is a text made at run time, so a lost or extra reference shows.
const Exit exits[] = {
    {"a return", " call.i test_kept(0)\n ret.v\n", "", false, "s:kept", false},
    {"a throw caught in the same code", " call.i test_boom(0)\n call.i test_raise(1)\n popz.v\n", "", true, "caught",
     false},
    {"a throw caught two calls up", " call.i test_boom(0)\n call.i test_raise(1)\n popz.v\n", "main", false, "caught",
     false},
    {"an uncaught throw", " call.i test_boom(0)\n call.i test_raise(1)\n popz.v\n", "", false, "u", true},
    {"a built-in's fatal error", " call.i test_kept(0)\n call.i test_error(0)\n popz.v\n popz.v\n", "", false, "u",
     true},
    {"an unset read", " call.i test_kept(0)\n push.v self.#100005\n popz.v\n popz.v\n", "", false, "u", true},
    {"a stopped run", " call.i test_kept(0)\n call.i test_stop(0)\n popz.v\n popz.v\n", "", false, "u", false},
    {"a refused landing", " call.i test_boom(0)\n call.i test_raise(1)\n popz.v\n", "refused", false, "u", true},
};

struct Shape {
    const char* name;
    const char* open;   // before the body
    const char* close;  // after it, on the paths that get there
    bool nestedRun;     // main runs the chain in a nested run
    bool tryInWith;     // the body's try is opened inside the with-block
};

const Shape shapes[] = {
    {"nothing", "", "", false, false},
    {"a switch value", " call.i test_kept(0)\n", " popz.v\n", false, false},
    {"a with over instances", " pushi.e -3\n pushenv done\nagain:\n", "done:\n popenv again\n", false, false},
    {"a with inside a switch", " call.i test_kept(0)\n pushi.e -3\n pushenv done\nagain:\n",
     "done:\n popenv again\n popz.v\n", false, false},
    {"a try inside a with", " pushi.e -3\n pushenv done\nagain:\n", "done:\n popenv again\n", false, true},
    {"a nested run", " call.i test_kept(0)\n", " popz.v\n", true, false},
    // Two of our own: a with-block inside another (the outer one's saved self
    // is the one that comes back), and a text item and an int32 below a
    // with-block over one instance (plain items of other sizes under a frame).
    {"a with inside a with", " pushi.e -3\n pushenv done\nagain:\n pushi.e -2\n pushenv done2\nagain2:\n",
     "done2:\n popenv again2\ndone:\n popenv again\n", false, false},
    {"a text item and an int32 below a with", " push.s \"hello\"@1\n pushi.e 3\n pushi.e -1\n pushenv done\nagain:\n",
     "done:\n popenv again\n popz.i\n popz.s\n", false, false},
};

// Where the body's first element write makes a new array (the kept text in
// it), before the shape opens: the array must have exactly one owner whatever
// exit follows. A holder outside the code's locals keeps its array after the
// run; the test clears it (instance and global slot 6) before counting.
struct Holder {
    const char* name;
    const char* write;  // "" for none
    const char* kept;   // which objects keep the array: "" none, "g" global, "s" self, "o" other, "ab", "c"
};

const Holder holders[] = {
    {"no array", "", ""},
    {"an array in a local", " call.i test_kept(0)\n pushi.e 1\n pop.v.v local.#100002[]\n", ""},
    {"a local's array past the small block", " call.i test_kept(0)\n pushi.e 6\n pop.v.v local.#100002[]\n", ""},
    {"an array in a global", " call.i test_kept(0)\n pushi.e 1\n pop.v.v global.#100006[]\n", "g"},
    {"an array in self's variable", " call.i test_kept(0)\n pushi.e 2\n pop.v.v self.#100006[]\n", "s"},
    {"an array in other's variable", " call.i test_kept(0)\n pushi.e 6\n pop.v.v other.#100006[]\n", "o"},
    {"an array in each instance of an object", " call.i test_kept(0)\n pushi.e 0\n pop.v.v 0.#100006[]\n", "ab"},
    {"an array in an instance by id", " call.i test_kept(0)\n pushi.e 32001\n pop.v.v 100003.#100006[]\n", "c"},
    {"an int32 into a new array of self", " pushi.e 9\n pushi.e 3\n pop.v.i self.#100006[]\n", "s"},
};

std::string tryOpen(const std::string& label) { return " push.i @" + label + "\n conv.i.v\n call.i test_try(1)\n popz.v\n"; }

// main calls mid with a pending text below the call; mid calls inner the same way.
// inner's catch and main's catch record self and give the thrown value.
std::vector<StackRelease::Code> program(const Exit& e, const Shape& s, const Holder& h) {
    const bool innerTry = e.innerTry || s.tryInWith;
    std::string inner;
    if (innerTry && !s.tryInWith) inner += tryOpen("caught");
    inner += h.write;
    inner += s.open;
    if (s.tryInWith) inner += tryOpen("caught");
    inner += e.body;
    // After a return the try's end could only be reached by a landing.
    if (innerTry && std::string(e.body).find("ret.v") == std::string::npos) inner += " call.i test_untry(0)\n popz.v\n";
    inner += s.close;
    inner += " call.i test_kept(0)\n ret.v\n";
    inner += "caught:\n call.i test_visit(0)\n popz.v\n call.i test_untry(0)\n popz.v\n ret.v\n";

    const std::string mid = " call.i test_kept(0)\n call.i inner(0)\n call.i test_record(2)\n popz.v\n"
                            " call.i test_kept(0)\n ret.v\n";
    std::string main;
    if (std::string(e.mainTry) == "main") main += tryOpen("caught");
    if (std::string(e.mainTry) == "refused") main += tryOpen("refused");
    main += " call.i test_text(0)\n";
    main += s.nestedRun ? " pushi.e 1\n conv.i.v\n call.i test_run(1)\n" : " call.i mid(0)\n";
    // No catch begins here: the stack holds two Values.
    main += "refused:\n call.i test_record(2)\n popz.v\n";
    if (*e.mainTry) main += " call.i test_untry(0)\n popz.v\n";
    main += " call.i test_kept(0)\n ret.v\n";
    main += "caught:\n call.i test_visit(0)\n popz.v\n call.i test_untry(0)\n popz.v\n ret.v\n";
    return {{"main", main}, {"mid", mid}, {"inner", inner}};
}

// The objects a holder's array stays in after the run.
std::vector<ScriptObject*> keepers(const Holder& h, StackRelease& world) {
    std::vector<ScriptObject*> objects;
    for (const char* k = h.kept; *k; ++k) {
        switch (*k) {
            case 'g': objects.push_back(GlobalObject); break;
            case 's': objects.push_back(world.self); break;
            case 'o': objects.push_back(world.other); break;
            case 'a': objects.push_back(world.a); break;
            case 'b': objects.push_back(world.b); break;
            case 'c': objects.push_back(world.c); break;
            default: break;
        }
    }
    return objects;
}

TEST_P(StackRelease, EveryExitGivesBackWhatEveryShapeOnTheStackHeld) {
    for (const Exit& e : exits) {
        for (const Shape& s : shapes) {
          for (const Holder& h : holders) {
            SCOPED_TRACE(std::string(e.name) + " with " + s.name + ", " + h.name);
            // The holders' arrays go before anything is counted.
            const auto clearHolders = [&] {
                for (ScriptObject* object : keepers(h, *this)) setSlot(object, 6, Value::makeReal(0));
            };
            // The first run makes what code keeps once made (translations,
            // constant records); the second must keep nothing more.
            std::string result;
            size_t blocks = 0;
            for (int pass = 0; pass < 2; ++pass) {
                records().clear();
                ErrorCapture::exitCodes().clear();
                blocks = TrackingAllocator::blocksInUse();
                result = runScripts(program(e, s, h));
                // The write ran before any exit: each holder holds its array.
                for (ScriptObject* object : keepers(h, *this)) EXPECT_EQ(slotText(object, 6), "array");
                if (pass == 0) {
                    clearHolders();
                    settle();
                }
            }
            // A try the shape opens catches every throw of the body first.
            const bool throws = std::string(e.body).find("test_raise") != std::string::npos;
            const bool caught = std::string(e.result) == "caught" || (s.tryInWith && throws);
            if (caught) {
                // The thrown text reaches the catch, which runs as the code that
                // opened the try, outside any with-block.
                const auto thrown = [](const std::string& text) { return text.rfind("s:boom", 0) == 0; };
                EXPECT_TRUE(thrown(result) || std::any_of(records().begin(), records().end(), thrown)) << result;
                EXPECT_EQ(std::count(records().begin(), records().end(), "100090/100091"), 1);
                EXPECT_TRUE(ErrorCapture::exitCodes().empty());
            } else if (e.fatal) {
                EXPECT_FALSE(ErrorCapture::exitCodes().empty());
            } else if (std::string(e.name) == "a stopped run") {
                // Only the run that was stopped ends: a nested one's caller goes on.
                EXPECT_EQ(result, s.nestedRun ? "s:kept" : "u");
            } else {
                EXPECT_EQ(result, e.result);
            }
            clearHolders();
            EXPECT_EQ(keptText->refCount, 1);
            EXPECT_EQ(liveWithArrayCount(), 0);
            settle();
            EXPECT_EQ(int64_t(TrackingAllocator::blocksInUse()), int64_t(blocks));
          }
        }
    }
}

// Code no compiler writes, each found by running outside bytecode: what it
// leaves on the stack goes where the compiled forms' goes.
TEST_P(StackRelease, OutsideCodeGetsTheSameRelease) {
    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"a converted text below a with-block when the run stops inside it",
         " push.s \"hello\"@1\n conv.s.v\n call.i test_kept(0)\n pushi.e -3\n pushenv done\nagain:\n"
         " call.i test_stop(0)\n popz.v\ndone:\n popenv again\n popz.v\n popz.v\n exit.i\n"},
        {"a delete of a variable of every instance above a converted text",
         " push.s \"hello\"@1\n conv.s.v\n call.i test_kept(0)\n pop.v.v self.#100005 [0x4585FFFD]\n popz.v\n popz.v\n"
         " popz.v\n exit.i\n"},
        {"a not of a text, which the run's end counts as taken",
         " call.i test_kept(0)\n call.i test_text(0)\n not.v.v\n popz.v\n popz.v\n exit.i\n"},
        {"a negation of a text", " call.i test_kept(0)\n call.i test_text(0)\n neg.v.v\n popz.v\n popz.v\n exit.i\n"},
        {"a script calling itself over a text until the stack limit ends the run",
         " call.i test_kept(0)\n call.i deeper(0)\n popz.v\n popz.v\n exit.i\n"},
        {"a script calling itself over a converted text until a call's entry stops the run",
         " call.i test_kept(0)\n call.i again(0)\n popz.v\n popz.v\n exit.i\n"},
        {"an exit with texts below its result", " call.i test_kept(0)\n call.i test_text(0)\n call.i test_kept(0)\n exit.i\n"},
        {"the end of the code with texts on the stack", " call.i test_kept(0)\n call.i test_text(0)\n"},
        {"the end of a script's code with texts on its stack",
         " call.i test_kept(0)\n call.i edge(0)\n call.i test_record(2)\n ret.v\n"},
        {"an exit inside a script with texts on its stack",
         " call.i test_kept(0)\n call.i exits(0)\n call.i test_record(2)\n ret.v\n"},
        {"a return inside a with-block inside a script",
         " call.i test_kept(0)\n call.i returns(0)\n call.i test_record(2)\n ret.v\n"},
        // A stack move whose top bytes are then discarded: what they held goes.
        {"a move that discards a text Value",
         " call.i test_kept(0)\n call.i test_text(0)\n pushi.e 1\n pop.e.i 0x0404\n popz.i\n popz.v\n exit.i\n"},
        {"a move that discards a converted text item",
         " call.i test_kept(0)\n conv.v.s\n pushi.e 1\n pop.e.i 0x0202\n popz.i\n exit.i\n"},
        {"a move that discards a text converted from a number",
         " pushi.e 12\n conv.i.v\n conv.v.s\n pushi.e 1\n pop.e.i 0x0202\n popz.i\n exit.i\n"},
        {"a move that discards an int32 and two Values below it",
         " call.i test_kept(0)\n call.i test_text(0)\n pushi.e 7\n call.i test_kept(0)\n pop.e.v 0x0901\n"
         " exit.i\n"},
        {"a move that discards inside a script",
         " call.i test_kept(0)\n call.i discards(0)\n call.i test_record(2)\n ret.v\n"},
    };
    vmStackLimit = 1 << 17;
    // The profiler's question, asked as a call is entered, stops the run past a budget.
    interpreterHooks.profilerOn = [] {
        if (++callsEntered > 40) endRun(currentVMContext);
        return false;
    };
    for (const Case& c : cases) {
        callsEntered = 0;
        SCOPED_TRACE(c.what);
        size_t blocks = 0;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) settle();
            blocks = TrackingAllocator::blocksInUse();
            runScripts({{"main", c.text},
                        {"edge", " call.i test_kept(0)\n push.s \"hello\"@1\n call.i test_text(0)\n popz.v\n conv.s.v\n"},
                        {"deeper", " push.s \"hello\"@1\n call.i test_text(0)\n popz.v\n pushi.e 0\n conv.i.v\n conv.v.s\n"
                                   " call.i deeper(0)\n"},
                        {"again", " push.d 5.25\n conv.d.s\n call.i again(0)\n"},
                        {"exits", " call.i test_text(0)\n call.i test_kept(0)\n exit.i\n"},
                        {"returns", " call.i test_kept(0)\n pushi.e -3\n pushenv done\nagain:\n call.i test_text(0)\n ret.v\n"
                                    "done:\n popenv again\n ret.v\n"},
                        {"discards", " call.i test_kept(0)\n call.i test_text(0)\n pushi.e 2\n conv.i.v\n pop.e.v 0x0804\n"
                                     " call.i test_kept(0)\n ret.v\n"}});
            // main ran: the check passed it and it was decoded.
            EXPECT_NE(programs.front()->code.handlerArray, nullptr);
        }
        EXPECT_EQ(keptText->refCount, 1);
        EXPECT_EQ(liveWithArrayCount(), 0);
        settle();
        EXPECT_EQ(int64_t(TrackingAllocator::blocksInUse()), int64_t(blocks));
    }
    vmStackLimit = DefaultVMStackLimit;
}

INSTANTIATE_TEST_SUITE_P(EveryLoop, StackRelease, ::testing::Values(LoopPath::Fast, LoopPath::Plain, LoopPath::Debug),
                         [](const ::testing::TestParamInfo<LoopPath>& info) {
                             return info.param == LoopPath::Debug ? "Debug" : info.param == LoopPath::Plain ? "Plain" : "Fast";
                         });

}  // namespace
