// Pushes, assignments, duplicates, discards, branches and the break slot, run
// as assembled programs through the real interpreter (both loops).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "platform/message_pump.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/stack_program.h"
#include "vm/loop/bytecode_verifier.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/script_table.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"

namespace {

using namespace stack_test;

// ---------------------------------------------------------------- push and pop, every scope and form

struct ProgramCase {
    // Names the row in the failure trace.
    const char* what;
    std::string program;
    // What the program's test_record calls noted, in call order. A call with several arguments
    // notes the top of the stack first.
    std::vector<std::string> records;
    const char* result;  // the run's result ("u" when the program returns nothing)
};

// Answers 42 on each read, a number no other row expects, so 42 shows that the getter was reached.
// It is registered with a null third argument, and assigning to the variable is expected to fail.
bool builtinCounter(ScriptObject*, int32_t, Value& out) {
    out = Value::makeReal(42);
    return true;
}

// The table is built once and shared by the three loop variants. The expected numbers tell which
// holder was read: in slot 1, self holds 90, other 91, the global object 10 and the locals 100. An
// id such as #100002 names slot 2 of its holder.
const std::vector<ProgramCase>& pushPopCases() {
    // The rows run in order without the world being rebuilt, so a store stays visible to later
    // rows. A new row that changes slot 1 of self would break the many later rows that start from
    // its 90. In the row that jumps to the add, the stack holds 90, 5 and 1; the branch takes the
    // 1 and skips the 7, which leaves 90 + 5 = 95.
    static const std::vector<ProgramCase> cases = {
        // Constants of every type.
        {"double", "push.d 1.5\n ret.d\n", {}, "r:1.5"},
        {"float", "push.f 2.5\n ret.f\n", {}, "r:2.5"},
        {"int32", "push.i -7\n ret.i\n", {}, "r:-7"},
        {"int64", "push.l 4294967297\n ret.l\n", {}, "r:4294967297"},
        {"bool", "push.b true\n ret.b\n", {}, "b:true"},
        {"int16 through push", "push.e -5\n ret.i\n", {}, "r:-5"},
        {"int16 through pushi", "pushi.e -32768\n ret.i\n", {}, "r:-32768"},
        {"string constant", "push.s \"hello\"@1\n ret.s\n", {}, "s:hello"},
        {"string entry 0 is a null reference", "push.s @0\n ret.s\n", {}, "s:<null>"},
        {"string index outside the table is a null reference", "push.s @9\n ret.s\n", {}, "s:<null>"},
        {"debugger string without a debugger table", "push.t @0\n ret.s\n", {}, "s:<null>"},
        {"types 8 to 14 push nothing", "pushi.e 4\n push.g 0\n push.m 0\n ret.i\n", {}, "r:4"},

        // Variable pushes by scope.
        {"self", rec("self.#100001"), {"r:90"}, "u"},
        {"other", rec("other.#100001"), {"r:91"}, "u"},
        {"all reads the first active instance", rec("all.#100001"), {"r:1"}, "u"},
        {"global", rec("global.#100001"), {"r:10"}, "u"},
        {"-6 with a flagged id reads the global", rec("builtin.#100002"), {"r:20"}, "u"},
        {"-6 with an unflagged id reads self", rec("builtin.#100001"), {"r:90"}, "u"},
        {"local", rec("local.#100001"), {"r:100"}, "u"},
        {"-8 reads the local slot", rec("-8.#100001"), {"r:100"}, "u"},
        {"-8 beyond the locals reads self", "push.i 66\n pop.v.i self.#100006\n" + rec("-8.#100006"), {"r:66"}, "u"},
        {"-11 reads along the scope chain", rec("-11.#100001"), {"r:10"}, "u"},
        {"-12 reads the enclosing locals past an unset slot", rec("-12.#100003"), {"r:300"}, "u"},
        {"-13 reads the enclosing function's slot", rec("-13.#2"), {"r:55"}, "u"},
        {"object index reads its first instance", rec("0.#100001") + rec("1.#100001"), {"r:1", "r:2"}, "u"},
        {"object index reaches instances of descendant types", rec("0.#100001"), {"r:1"}, "u"},
        {"instance id", rec("100003.#100001"), {"r:3"}, "u"},
        {"scope from the stack", "push.i 100002\n" + rec("stack.#100001"), {"r:2"}, "u"},
        {"scope from the stack relative to 100000", "push.i 3\n" + rec("stack+.#100001"), {"r:3"}, "u"},
        {"built-in variable through push", rec("self.#0"), {"r:42"}, "u"},
        {"pushloc", "pushloc.v local.#100001\n call.i test_record(1)\n popz.v\n", {"r:100"}, "u"},
        {"pushglb", "pushglb.v global.#100002\n call.i test_record(1)\n popz.v\n", {"r:20"}, "u"},
        {"pushbltn", "pushbltn.v builtin.#0\n call.i test_record(1)\n popz.v\n", {"r:42"}, "u"},

        // Assignments, value below the reference (pop.v.X), of every source type.
        {"double to self", "push.d 2.5\n pop.v.d self.#100002\n" + rec("self.#100002"), {"r:2.5"}, "u"},
        {"int32 to other", "push.i 7\n pop.v.i other.#100002\n" + rec("other.#100002"), {"r:7"}, "u"},
        {"int64 to a global", "push.l 8\n pop.v.l global.#100003\n" + rec("global.#100003"), {"r:8"}, "u"},
        {"bool 2 to a local reads true", "push.b 2\n pop.v.b local.#100002\n" + rec("local.#100002"), {"b:true"}, "u"},
        {"string to a local", "push.s \"world\"@2\n pop.v.s local.#100002\n" + rec("local.#100002"), {"s:world"}, "u"},
        {"value to an instance id", "push.v self.#100001\n pop.v.v 100003.#100004\n" + rec("100003.#100004"), {"r:90"}, "u"},
        {"-6 writes a flagged id to the global", "push.i 5\n pop.v.i builtin.#100002\n" + rec("global.#100002"), {"r:5"}, "u"},
        {"-8 writes an unflagged id to self", "push.i 6\n pop.v.i -8.#100003\n" + rec("self.#100003"), {"r:6"}, "u"},
        {"-11 writes along the scope chain", "push.i 4\n pop.v.i -11.#100001\n" + rec("global.#100001"), {"r:4"}, "u"},
        {"-12 writes the enclosing local that holds a value", "push.i 9\n pop.v.i -12.#100003\n" + rec("-12.#100003"),
         {"r:9"}, "u"},
        {"-13 writes the enclosing function's slot", "push.i 3\n pop.v.i -13.#2\n" + rec("-13.#2"), {"r:3"}, "u"},
        {"object index writes every instance of the type and its descendants",
         "push.i 12\n pop.v.i 0.#100005\n" + rec("100001.#100005") + rec("100002.#100005"), {"r:12", "r:12"}, "u"},
        {"all writes every active instance",
         "push.i 13\n pop.v.i all.#100005\n" + rec("100001.#100005") + rec("100002.#100005") + rec("100003.#100005"),
         {"r:13", "r:13", "r:13"}, "u"},
        {"scope from the stack", "push.d 1.25\n push.i 100002\n pop.v.d stack.#100006\n" + rec("100002.#100006"),
         {"r:1.25"}, "u"},
        {"array element, index above the value",
         "push.d 5\n push.i 32002\n pop.v.d self.#100007[]\n push.i 32002\n" + rec("self.#100007[]") +
             "push.i 32000\n" + rec("self.#100007[]"),
         {"r:5", "r:0"}, "u"},
        {"array elements at 200,000,000 and 2^31 - 1 grow the rows",
         "push.d 5\n push.i 200000000\n pop.v.d self.#100007[]\n push.d 6\n push.i 2147483647\n"
         "pop.v.d self.#100007[]\n push.i 200000000\n" + rec("self.#100007[]") + "push.i 2147483647\n" +
             rec("self.#100007[]"),
         {"r:5", "r:6"}, "u"},
        {"value above the reference (pop.i.X)",
         "push.i 2\n push.d 6.5\n pop.i.d global.#100004[]\n push.i 2\n" + rec("global.#100004[]"), {"r:6.5"}, "u"},
        {"declare form in -12 writes undefined to the locals", "pop.v.u -12.#100002\n" + rec("local.#100002"), {"u"}, "u"},
        {"delete form of a local holding undefined",
         "pop.v.u -12.#100002\n pop.v.g local.#100002\n call.i test_record(1)\n popz.v\n pop.v.g local.#100001\n"
         "call.i test_record(1)\n popz.v\n",
         {"b:true", "b:false"}, "u"},
        {"fast pop to a local", "push.v self.#100001\n pop.v.v local.#100002\n" + rec("local.#100002"), {"r:90"}, "u"},
        {"fast-form word with the scope on the stack",
         "push.v self.#100001\n push.i -7\n pop.v.v stack.#100002 [0x4555FFF9]\n" + rec("local.#100002"), {"r:90"}, "u"},

        // An int32 constant pushed for an add, subtract, multiply or compare (one dispatch in the fast loop).
        {"constant add on a Real", "push.v self.#100001\n pushi.e 3\n add.i.v\n ret.v\n", {}, "r:93"},
        {"push.i constant subtracted", "push.v self.#100001\n push.i 100\n sub.i.v\n ret.v\n", {}, "r:-10"},
        {"constant multiply", "push.v self.#100001\n pushi.e -2\n mul.i.v\n ret.v\n", {}, "r:-180"},
        {"constant compare", "push.v self.#100001\n pushi.e 90\n cmp.i.v ge\n ret.b\n", {}, "b:true"},
        {"constant compare false", "push.v self.#100001\n push.i 90\n cmp.i.v lt\n ret.b\n", {}, "b:false"},
        {"constant add on an Int64 takes the typed path", "push.l 5\n conv.l.v\n pushi.e 2\n mul.i.v\n ret.v\n",
         {}, "l:10"},
        {"constant compare then bf not taken",
         "push.v self.#100001\n pushi.e 100\n cmp.i.v lt\n bf no\n pushi.e 1\n ret.i\nno:\n pushi.e 2\n ret.i\n", {},
         "r:1"},
        {"constant compare then bt taken",
         "push.v self.#100001\n push.i 90\n cmp.i.v eq\n bt yes\n pushi.e 1\n ret.i\nyes:\n pushi.e 2\n ret.i\n", {},
         "r:2"},
        {"constant compare of an Int64 then bf",
         "push.l 5\n conv.l.v\n pushi.e 9\n cmp.i.v gt\n bf no\n pushi.e 1\n ret.i\nno:\n pushi.e 2\n ret.i\n", {},
         "r:2"},
        {"a jump to the add after a constant runs the add alone",
         "push.v self.#100001\n pushi.e 5\n pushi.e 1\n bt over\n popz.i\n pushi.e 7\nover:\n add.i.v\n ret.v\n",
         {}, "r:95"},

        // Move form: swap two items, then discard.
        {"move swaps two int32 items", "push.i 1\n push.i 2\n pop.e.i 1\n ret.i\n", {}, "r:1"},
        {"move swaps two values", "push.v self.#100001\n push.v other.#100001\n pop.e.v 4\n ret.v\n", {}, "r:90"},
        {"move with a discard", "push.i 1\n push.i 2\n pop.e.i 0x0101\n ret.i\n", {}, "r:2"},
    };
    return cases;
}

// The fast loop over the translated form, the same loop over the pre-decoded
// handlers alone (the plain path), and the debugger's loop.
enum class LoopPath { Fast, Plain, Debug };

class StackPrograms : public StackWorld, public ::testing::WithParamInterface<LoopPath> {
protected:
    // The base fixture is set up first, then the parameter picks the loop: a connected debugger
    // selects the debug loop, and switching translation off selects the plain path. With neither
    // changed, the fast loop runs.
    void SetUp() override {
        StackWorld::SetUp();
        registerBuiltinVariable("test_counter", builtinCounter, nullptr);
        connected = GetParam() == LoopPath::Debug;
        interpreterTranslation = GetParam() != LoopPath::Plain;
        interpreterHooks.debuggerConnected = [] { return connected; };
    }
    void TearDown() override {
        // The switch is global, so it is turned on again here, or tests after a Plain run would
        // also run untranslated.
        interpreterTranslation = true;
        StackWorld::TearDown();
    }
    // Static because the hook is a plain function pointer, and its lambda can't capture the
    // fixture.
    static inline bool connected = false;
};

TEST_P(StackPrograms, EveryScopeAndOperandFormOfPushAndPop) {
    for (const ProgramCase& c : pushPopCases()) {
        SCOPED_TRACE(c.what);
        // The records are cleared before each row and the exit codes after it, so a failing row
        // does not make the following ones fail too.
        records().clear();
        EXPECT_EQ(run(c.program), c.result);
        EXPECT_EQ(records(), c.records);
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
        ErrorCapture::exitCodes().clear();
    }
}

// An endless loop ends once another thread sets the interrupt word, in each
// loop and in the shapes the translated loop fuses (a bare branch, a local
// compared with a constant, a compare of two values); the host is asked to
// stop, and the next run ends at its first safe point while the word stays set.
TEST_P(StackPrograms, AnEndlessLoopEndsOnceTheInterruptWordIsSet) {
    // None of these programs can end by itself. In the second the local stays 0, so 0 >= 1 is
    // false and the branch to done is not taken. In the third 1.5 is never equal to 2.5, so bf
    // keeps jumping to the top.
    const char* loops[] = {
        "top:\n b top\n",
        "pushi.e 0\n conv.i.v\n pop.v.v local.#100001\n top:\n push.v local.#100001\n pushi.e 1\n cmp.i.v ge\n"
        " bt done\n b top\n done:\n pushi.e 1\n ret.i\n",
        "top:\n push.d 1.5\n conv.d.v\n push.d 2.5\n conv.d.v\n cmp.v.v eq\n bf top\n pushi.e 1\n ret.i\n",
    };
    for (const char* text : loops) {
        SCOPED_TRACE(text);
        hostStopRequested = false;
        // The delay lets the run get into its loop before the word is set. If the run starts late,
        // it still ends at its first safe point. A loop without such a point would hang the test
        // instead of failing it.
        std::thread setter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            requestInterrupt(interrupt_reason::Close);
        });
        run(text);
        setter.join();
        EXPECT_TRUE(hostStopRequested);
        // Only the host's flag is reset, not the interrupt word, so a true value afterwards must
        // come from the second run.
        hostStopRequested = false;
        run(text);  // still set: ends at once
        EXPECT_TRUE(hostStopRequested);
        // Clears the reason that was set above. Left in place, it would end the next program at
        // once, and that program's loop would not be tested.
        clearInterrupt(interrupt_reason::Close);
        hostStopRequested = false;
    }
    // Cleared, a loop with an end runs to it.
    EXPECT_EQ(run("pushi.e 0\n conv.i.v\n pop.v.v local.#100001\n top:\n push.v local.#100001\n pushi.e 1\n add.i.v\n"
                  " pop.v.v local.#100001\n push.v local.#100001\n pushi.e 10000\n cmp.i.v lt\n bt top\n"
                  " push.v local.#100001\n ret.v\n"),
              "r:10000");
}

// The generator gives the three instances readable names, so a failure shows directly which loop
// it came from.
INSTANTIATE_TEST_SUITE_P(EveryLoop, StackPrograms, ::testing::Values(LoopPath::Fast, LoopPath::Plain, LoopPath::Debug),
                         [](const ::testing::TestParamInfo<LoopPath>& info) {
                             return info.param == LoopPath::Debug ? "Debug" : info.param == LoopPath::Plain ? "Plain" : "Fast";
                         });

TEST_F(StackWorld, AssignmentsKeepReferenceCountsAndFlags) {
    // A string stored twice and read back keeps one reference per holder.
    run("push.s \"hello\"@1\n pop.v.s self.#100002\n push.v self.#100002\n pop.v.v other.#100002\n");
    // Slot 2 is #100002 in the program. The pointer is borrowed: the count read below has no share
    // for the test itself.
    RefString* text = self->variableSlot(2).str;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, other->variableSlot(2).str);
    EXPECT_EQ(text->refCount, 3);  // and the constant's own reference
    // Converted items are stored enumerable, configurable and writable; the ! mark clears configurable.
    EXPECT_EQ(self->variableSlot(2).flags, ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable);
    run("push.i 1\n pop.i.i self.#100003!\n");
    EXPECT_EQ(self->variableSlot(3).flags, ValueFlags::Enumerable | ValueFlags::Writable);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(StackWorld, TheFastPopToLocalIsBoundForItsWordAndStoresLikeTheGeneralPop) {
    // Assembled separately instead of passing the text to run, so that the program's handler array
    // can be inspected after the run.
    Program* p = assemble("push.s \"hello\"@1\n pop.v.s local.#100002\n push.v local.#100002\n pop.v.v local.#100003\n"
                          "push.v local.#100002\n pop.v.v local.#100003\n");
    run(p);
    ASSERT_NE(p->code.handlerArray, nullptr);
    // Instructions: push.s, pop.v.s, push.v, pop.v.v (fast), push.v, pop.v.v (fast).
    EXPECT_EQ(reinterpret_cast<OpcodeHandler*>(p->code.handlerArray)[3], popToLocalFast);
    // Storing a string item has to convert it to a value, so this pop goes through the general
    // handler, although its target is a local as well.
    EXPECT_EQ(reinterpret_cast<OpcodeHandler*>(p->code.handlerArray)[1], popAssign);
    EXPECT_EQ(slotText(locals, 3), "s:hello");
    // The overwritten copy gave its reference back: two locals and the constant hold it.
    EXPECT_EQ(locals->variableSlot(2).str->refCount, 3);
}

// A text constant is one shared record: pushes and stores take references to
// it, a holder that changes its text gets a record of its own (in place or
// not), and comparing with a constant asks the allocator for nothing.
TEST_F(StackWorld, TextConstantsAreSharedAndNeverChangedThroughTheirHolders) {
    run("push.s \"hello\"@1\n pop.v.s local.#100002\n push.s \"hello\"@1\n pop.v.s local.#100003\n");
    // Two separate pushes of entry 1 must give the same record, not two with equal text. This
    // borrowed pointer is used further down to see that the record stays unchanged.
    RefString* shared = locals->variableSlot(2).str;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(locals->variableSlot(3).str, shared);

    // The append forms of the fast loop and the plain add, then an append to the now unshared text.
    run("pushloc.v local.#100002\n push.s \"world\"@2\n add.s.v\n pop.v.v local.#100002\n"
        "push.v local.#100003\n push.s \"world\"@2\n add.s.v\n pop.v.v local.#100003\n"
        "pushloc.v local.#100002\n push.s \"world\"@2\n add.s.v\n pop.v.v local.#100002\n");
    // Slot 2 was appended to twice, first while its text was shared and then on its own record:
    // hello, helloworld, helloworldworld. Slot 3 had one append.
    EXPECT_EQ(slotText(locals, 2), "s:helloworldworld");
    EXPECT_EQ(slotText(locals, 3), "s:helloworld");
    // Both locals hold other text by now and the test took no reference, so the record lives on
    // through the constant's own.
    EXPECT_STREQ(shared->text, "hello");
    EXPECT_EQ(shared->length, 5);
    EXPECT_EQ(run("push.s \"hello\"@1\n ret.s\n"), "s:hello");

    // With the constants made, comparisons make and drop no text record.
    setSlot(locals, 3, Value::make(ValueKind::Undefined));
    run("push.s \"hello\"@1\n pop.v.s local.#100003\n push.s \"world\"@2\n popz.s\n");
    static int freed;
    freed = 0;
    // The hook in place before is kept and put back after the run, so that whoever installed it
    // goes on receiving its calls.
    auto* const listening = stringRecordFreedHook;
    stringRecordFreedHook = [](const RefString*) { ++freed; };
    // The first comparison is equal, so bf is not taken. The second is unequal, so bt is not
    // taken, and popz drops the value left below the duplicate. The third finds two different
    // texts, which gives true. A wrong answer to the first or second jumps to code that returns
    // false.
    const std::string compared =
        run("push.v local.#100003\n push.s \"hello\"@1\n cmp.s.v eq\n bf no\n"
            "push.v local.#100003\n dup.v 0\n push.s \"world\"@2\n cmp.s.v eq\n bt matched\n popz.v\n"
            "push.s \"world\"@2\n push.s \"hello\"@1\n cmp.s.s ne\n ret.b\n"
            "matched:\n popz.v\n no:\n push.b false\n ret.b\n");
    stringRecordFreedHook = listening;
    EXPECT_EQ(compared, "b:true");
    EXPECT_EQ(freed, 0);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();

    // Other code under the same indexes: the constants follow it.
    buildStringTable({"", "other", "world"});
    EXPECT_EQ(run("push.s \"other\"@1\n ret.s\n"), "s:other");
    EXPECT_STREQ(shared->text, "hello");  // still held by the first local
}

TEST_F(StackWorld, DebuggerStringsComeFromTheDebuggersTable) {
    // The hook knows index 3 alone. Its null answer for index 4 must become a null string
    // reference, not an error.
    stackHandlerHooks.debuggerStringText = [](int32_t index) -> const char* { return index == 3 ? "sent" : nullptr; };
    EXPECT_EQ(run("push.t @3\n ret.s\n"), "s:sent");
    EXPECT_EQ(run("push.t @4\n ret.s\n"), "s:<null>");
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
    const char* what;
    std::string program;
    // A part of the report's text, looked up with find, so the words around it may vary.
    const char* message;
    // 0 stands for InterpreterErrorExitCode, the usual case; another number is expected as it is.
    int exitCode;
};

TEST_F(StackWorld, FailedAccessesRaiseTheirErrorsAndEndTheRun) {
    registerBuiltinVariable("test_counter", builtinCounter, nullptr);
    // Each program is complete up to its failing instruction, and the loop below adds a further
    // call after it. Several rows come in pairs with a success elsewhere: array index 32000 fails
    // here while 31999 is accepted in a test of its own, and element index 2^31 fails while 2^31 -
    // 1 is stored in the push and pop table.
    const std::vector<ErrorCase> cases = {
        {"unset local", rec("local.#100002"), "is read before it is set", 0},
        {"unset local through pushloc", "pushloc.v local.#100002\n", "is read before it is set", 0},
        {"unset global through pushglb", "pushglb.v global.#100005\n", "is read before it is set", 0},
        {"unset self variable", rec("self.#100004"), "is read before it is set", 0},
        {"noone reads unset", rec("noone.#100001"), "is read before it is set", 0},
        {"scope -14 outside the object model", rec("-14.#100001"), "is read before it is set", 0},
        {"object without instances", rec("3.#100001"), "no such instance", 0},
        {"missing instance id", rec("100077.#100001"), "no such instance", 0},
        {"element outside the array",
         "push.d 1\n push.i 0\n pop.v.d self.#100007[]\n push.i 4\n" + rec("self.#100007[]"), "[0,4] out of range", 0},
        // Indexes past 32 bits convert to the whole-value index; the write must not replace the variable.
        {"element index 2^31 through a conversion",
         "push.d 1\n push.d 2147483648\n conv.d.i\n pop.v.d self.#100007[]\n", "out of range", 0},
        {"element index 1e12 of a global", "push.d 1\n push.d 1e12\n conv.d.i\n pop.v.d global.#100004[]\n",
         "out of range", 0},
        {"element index NaN of a local", "push.d 1\n push.d nan:0x7FF8000000000000\n conv.d.i\n pop.v.d local.#100002[]\n",
         "out of range", 0},
        {"built-in variable past the table", "pushbltn.v builtin.#7\n", "built-in variable 7 does not exist", 0},
        {"assignment in scope noone", "push.i 1\n pop.v.i noone.#100001\n", "invalid scope -4", 0},
        {"assignment in scope -14", "push.i 1\n pop.v.i -14.#100001\n", "invalid scope -14", 0},
        {"enclosing slot beyond the chain", "push.i 1\n pop.v.i -13.#0x0302\n", "beyond the scope chain", 0},
        {"assignment of a read-only built-in variable", "push.i 1\n pop.v.i self.#0\n", "unable to set", 0},
        {"assignment form 3", "push.i 1\n popw.l.i 0\n", "malformed assignment", 0},
        // Item types no assignment stores are refused before the code runs.
        {"assignment of a float item", "push.f 1\n pop.v.f self.#100001\n", "names operand type 1", 0},
        {"assignment of a debugger string item", "push.i 1\n pop.i.t self.#100001\n", "names operand type 7", 0},
        {"negative array index", "push.i -1\n break -1\n", "negative array index", 0},
        {"array index 32000", "push.i 32000\n break -1\n", "array index 32000 or more", 0},
        {"push without its operand", "pushw.i 0\n", "lacks its operand", 0},
        {"rotation of int32 items", "push.i 1\n push.i 2\n dup.i 0x0111\n", "cannot be rotated", BuiltinErrorExitCode},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture::exitCodes().clear();
        // The previous row ended in an error, and that state has to go before the next error can
        // be judged by itself.
        resetRuntimeErrorState();
        records().clear();
        // The added call comes after the failing instruction, so a run that really ends there
        // cannot reach it.
        run(c.program + "call.i test_record(0)\n");
        int expected = c.exitCode ? c.exitCode : InterpreterErrorExitCode;
        EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{expected});
        EXPECT_NE(ErrorCapture::lastReport().find(c.message), std::string::npos) << ErrorCapture::lastReport();
        // Records are checked for interpreter errors alone. The rotation row expects the other
        // exit code and makes no statement about them.
        if (expected == InterpreterErrorExitCode) {
            EXPECT_TRUE(records().empty());
        }
    }
}

TEST_F(StackWorld, ArrayIndexCheckAcceptsZeroTo31999AndLeavesTheStack) {
    // The program returns the item that was just checked, so the result also shows that the check
    // leaves the index on the stack.
    EXPECT_EQ(run("push.i 0\n break -1\n ret.i\n"), "r:0");
    EXPECT_EQ(run("push.i 31999\n break -1\n ret.i\n"), "r:31999");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// ---------------------------------------------------------------- duplicate and discard

TEST_F(StackWorld, DuplicateCopiesItemsAndRotateMovesValues) {
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> records;
    };
    // Leaves 1, 2, 3 on the stack with 3 on top. Recorded from the top down, the untouched order
    // would be 3, 2, 1.
    const std::string three = "push.v 100001.#100001\n push.v 100002.#100001\n push.v 100003.#100001\n";
    // For values a plain operand n copies n + 1 items, so dup.v 2 turns 1, 2, 3 into 1, 2, 3, 1,
    // 2, 3. With 0x8002 the third item alone is copied, and the records start with 1. With 0x0112
    // the 3 moves below 1 and 2, which reads 2, 1, 3 from the top. With 0x0121 the pair 2, 3 moves
    // below the 1, which reads 1, 3, 2.
    const std::vector<Case> cases = {
        {"dup.v 0 copies the top value", "push.v self.#100001\n dup.v 0\n call.i test_record(2)\n", {"r:90", "r:90"}},
        {"n = 2 copies the top three in order", three + "dup.v 2\n call.i test_record(6)\n",
         {"r:3", "r:2", "r:1", "r:3", "r:2", "r:1"}},
        {"bit 15 with n = 2 copies the third item to the top", three + "dup.v 0x8002\n call.i test_record(4)\n",
         {"r:1", "r:3", "r:2", "r:1"}},
        {"rotate moves the top value below the next two", three + "dup.v 0x0112\n call.i test_record(3)\n",
         {"r:2", "r:1", "r:3"}},
        {"rotate moves two values below the next one", three + "dup.v 0x0121\n call.i test_record(3)\n",
         {"r:1", "r:3", "r:2"}},
        {"int32 items", "push.i 4\n push.i 5\n dup.i 1\n pop.v.i local.#100002\n pop.v.i local.#100003\n"
                        "pop.v.i global.#100005\n popz.i\n" + rec("local.#100002") + rec("local.#100003") + rec("global.#100005"),
         {"r:5", "r:4", "r:5"}},
        {"double items", "push.d 0.5\n dup.d 0\n pop.v.d local.#100002\n pop.v.d local.#100003\n" + rec("local.#100002") +
                             rec("local.#100003"),
         {"r:0.5", "r:0.5"}},
        {"string items share the record", "push.s \"hello\"@1\n dup.s 0\n pop.v.s local.#100002\n pop.v.s local.#100003\n" +
                                              rec("local.#100002") + rec("local.#100003"),
         {"s:hello", "s:hello"}},
        {"type 9 copies nothing", "push.i 8\n dup.u 0\n ret.i\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records().clear();
        run(c.program);
        EXPECT_EQ(records(), c.records);
        EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
    }
    // Two locals now share one string record (the constant's): each holds one reference.
    EXPECT_EQ(locals->variableSlot(2).str, locals->variableSlot(3).str);
    // Relies on the order of the rows: the string row is the last one to write slots 2 and 3, and
    // the row after it leaves the locals alone. The third reference is the constant's.
    EXPECT_EQ(locals->variableSlot(2).str->refCount, 3);
}

TEST_F(StackWorld, DuplicatingManyValuesGrowsTheStack) {
    // 2048 values need more room than the stack starts with.
    std::string text = "push.v self.#100001\n";
    // The operand is one less than the number of copies. With 0, 1, 3 and so on up to 127, each
    // step copies all the values there are, which doubles 1 to 256.
    for (int i = 0; i < 8; ++i) text += "dup.v " + std::to_string((1 << i) - 1) + "\n";  // 256 values
    // Operand 255 copies the top 256 values, so seven steps add 1792 and bring the total to 2048.
    for (int i = 0; i < 7; ++i) text += "dup.v 255\n";  // 256 more each
    records().clear();
    // The call takes all 2048 values as arguments, and the r:0 returned is the call's own result,
    // not one of the copies.
    EXPECT_EQ(run(text + "call.i test_record(2048)\n ret.v\n"), "r:0");
    EXPECT_EQ(records(), std::vector<std::string>(2048, "r:90"));
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
}

TEST_F(StackWorld, DiscardReleasesItemsAndAnUnsetValueThrowsAReferenceError) {
    // Pushes and discards a value, an int32, a double and a string item. A discard that kept its
    // reference would raise the count checked below.
    run("push.s \"hello\"@1\n pop.v.s local.#100002\n push.v local.#100002\n popz.v\n push.i 1\n popz.i\n"
        "push.d 1\n popz.d\n push.s \"hello\"@1\n popz.s\n");
    EXPECT_EQ(locals->variableSlot(2).str->refCount, 2);  // the local's and the constant's
    EXPECT_FALSE(ExceptionState.exceptionPending);

    std::vector<std::string> thrown;
    // Static so that the lambda, which has to convert to a plain function pointer, can reach the
    // local vector.
    static std::vector<std::string>* sink = &thrown;
    interpreterObjectHooks.throwReferenceError = [](const char* message) { sink->push_back(message); };
    // The mode is on for this one run, because scope -14 outside the object model is an error in
    // itself. Inside it the push gives an unset value without complaint, and the discard is what
    // throws.
    ObjectModelMode = 1;
    run("push.v -14.#100001\n popz.v\n");
    ObjectModelMode = 0;
    // The hook writes into the local vector, so it is removed before the vector goes out of scope.
    interpreterObjectHooks = InterpreterObjectHooks{};
    EXPECT_EQ(thrown.size(), 1u);
}

// ---------------------------------------------------------------- branches and the message pump

int pumps = 0;
void countPump() { ++pumps; }

// Swaps the message pump step for a counting one and puts the old one back in the destructor, so
// the swap ends with the test even when an assertion returns early.
struct PumpCounter {
    PumpCounter() {
        pumps = 0;
        saved = platform::messagePumpStep;
        platform::messagePumpStep = countPump;
    }
    ~PumpCounter() { platform::messagePumpStep = saved; }
    void (*saved)();
};

TEST_F(StackWorld, The4096thBranchRunsOneMessagePumpStep) {
    PumpCounter counter;
    // 4095 chained branches, then a program with one more.
    std::string chain;
    // Each branch jumps to the label right behind it, so every one of the 4095 is executed once
    // and the code continues in a straight line.
    for (int i = 0; i < 4095; ++i) chain += "b l" + std::to_string(i) + "\nl" + std::to_string(i) + ":\n";
    Program* many = assemble(chain + "pushi.e 1\n ret.i\n");
    EXPECT_EQ(run(many), "r:1");
    // One short of 4096, which is why no pump step has run yet.
    EXPECT_EQ(branchCounter, 4095u);
    EXPECT_EQ(pumps, 0);
    // Not taken counts as well.
    EXPECT_EQ(run("push.b 0\n bt skip\n pushi.e 2\n ret.i\n skip:\n pushi.e 3\n ret.i\n"), "r:2");
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(run(many), "r:1");
    EXPECT_EQ(pumps, 1);  // the 8191st branch
    // After 4096 + 4095 = 8191 branches this one is number 8192, twice 4096, and brings the second
    // step. The counter carries over from run to run, so the order of the runs in this test
    // matters.
    EXPECT_EQ(run("b next\n next:\n pushi.e 1\n ret.i\n"), "r:1");
    EXPECT_EQ(pumps, 2);
}

TEST_F(StackWorld, ConditionalBranchesTestTheWholeItem) {
    struct Case {
        const char* program;
        const char* result;
    };
    // The values are chosen so that a partial test fails. 2 has its lowest bit clear, and 65536 is
    // 0x10000, whose lower 16 bits are all zero; both must count as true. The last program jumps
    // forward and then back, to cover a negative distance.
    const Case cases[] = {
        {"push.b 2\n bf taken\n pushi.e 0\n ret.i\n taken:\n pushi.e 1\n ret.i\n", "r:0"},
        {"push.b 0\n bf taken\n pushi.e 0\n ret.i\n taken:\n pushi.e 1\n ret.i\n", "r:1"},
        {"push.b 2\n bt taken\n pushi.e 0\n ret.i\n taken:\n pushi.e 1\n ret.i\n", "r:1"},
        {"push.i 65536\n bt taken\n pushi.e 0\n ret.i\n taken:\n pushi.e 1\n ret.i\n", "r:1"},
        {"b forward\n back:\n pushi.e 7\n ret.i\n forward:\n b back\n", "r:7"},
    };
    for (bool debug : {false, true}) {
        // The plus turns each lambda into a function pointer. Without it the two branches of the
        // conditional would have unrelated types.
        interpreterHooks.debuggerConnected = debug ? +[] { return true; } : +[] { return false; };
        for (const Case& c : cases) EXPECT_EQ(run(c.program), c.result) << c.program;
    }
}

// ---------------------------------------------------------------- breakpoints

// A breakpoint table of one entry over a program's bytes, as the debugger keeps it.
struct FakeBreakpoint {
    // The state is static because the handler hooks are plain function pointers and can't carry an
    // object. The test resets the counters for each loop.
    static inline uint8_t* address = nullptr;
    static inline uint32_t saved = 0;
    static inline int restores = 0, patches = 0, pauses = 0, profilerPauses = 0;
    // Puts the instruction's first word back into the code, so that it can be executed in place of
    // the break word.
    static void restore() {
        ++restores;
        std::memcpy(address, &saved, 4);
    }
    // Writes the break word over the instruction again. The word is saved beforehand by the test,
    // not here; patching first would lose the instruction.
    static void patch() {
        ++patches;
        uint32_t word = BreakpointWord;
        std::memcpy(address, &word, 4);
    }
};

TEST_F(StackWorld, ABreakpointPausesThenRunsTheSavedInstructionInBothLoops) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug loop" : "fast loop");
        FakeBreakpoint::restores = FakeBreakpoint::patches = FakeBreakpoint::pauses = FakeBreakpoint::profilerPauses = 0;
        Program* p = assemble("pushi.e 1\n at:\n push.i 41\n pushi.e 2\n popz.i\n ret.i\n");
        // The label's offset is in bytes from the start of the program, and the breakpoint sits on
        // push.i 41.
        FakeBreakpoint::address = p->bytes.data() + p->assembly.labelOffset("at");
        std::memcpy(&FakeBreakpoint::saved, FakeBreakpoint::address, 4);
        FakeBreakpoint::patch();
        // The patch above was the test's own setup. Resetting the count leaves the one made by the
        // break handler.
        FakeBreakpoint::patches = 0;
        // The breakpoint table tells the verifier what the break word stands for.
        savedBreakpointWord = [](const uint8_t* address, uint32_t& word) {
            // Any other address is reported as holding no breakpoint.
            if (address != FakeBreakpoint::address) return false;
            word = FakeBreakpoint::saved;
            return true;
        };
        stackHandlerHooks.restoreBreakpointWords = FakeBreakpoint::restore;
        stackHandlerHooks.patchBreakpointWords = FakeBreakpoint::patch;
        stackHandlerHooks.runDebuggerPauseLoop = [] { ++FakeBreakpoint::pauses; };
        stackHandlerHooks.setProfilerPaused = [](bool paused) { FakeBreakpoint::profilerPauses += paused ? 1 : 0; };
        interpreterHooks.debuggerConnected = debug ? +[] { return true; } : +[] { return false; };
        // The saved push has an operand the break word lacks; the run continues after it.
        EXPECT_EQ(run(p), "r:41");
        // One pass over the breakpoint restores the word, runs the saved instruction and patches
        // it again, each once. The result 41 also shows that the operand was read as an operand:
        // continuing just one word after the break would have taken it for an instruction.
        EXPECT_EQ(FakeBreakpoint::restores, 1);
        EXPECT_EQ(FakeBreakpoint::patches, 1);
        EXPECT_EQ(FakeBreakpoint::profilerPauses, 1);
        EXPECT_EQ(FakeBreakpoint::pauses, debug ? 1 : 0);  // the pause loop only runs with a debugger
        // The code must end with the break word in place, so that a second run would stop there
        // again.
        uint32_t word;
        std::memcpy(&word, FakeBreakpoint::address, 4);
        EXPECT_EQ(word, BreakpointWord);
        // The table describes this pass's program, so it is taken away before the next program is
        // assembled.
        savedBreakpointWord = nullptr;
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(StackWorld, AMemberScopeTakenFromTheStackIsRefused) {
    // The verifier counts a member access's object pops from a scope in the word only.
    for (const char* text : {"push.v self.#100001\n pushi.e -9\n push.v stack.#100001\n ret.v\n",
                             "push.v self.#100001\n push.v self.#100001\n pushi.e -9\n pop.v.v stack.#100001\n"}) {
        // Both programs end in an error, so the captured codes and the error state are cleared for
        // each.
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        // The first program reads a member and the second one writes it. The same scope is
        // accepted when it stands in the instruction itself, as the object model tests below use
        // it.
        run(text);
        EXPECT_NE(ErrorCapture::lastReport().find("takes its scope -9 from the stack"), std::string::npos)
            << ErrorCapture::lastReport();
    }
}

TEST_F(StackWorld, ABreakWordNoBreakpointHoldsIsSteppedOver) {
    // With no saved instruction to run in its place, the break word does nothing and execution
    // goes on with the push behind it.
    EXPECT_EQ(run("break 0\n push.i 5\n ret.i\n"), "r:5");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(StackWorld, TheDebuggersStepStopRunsTheInstructionItReplaced) {
    interpreterHooks.debuggerConnected = [] { return true; };
    // Static for the lambda below, and set to 0 separately because the initialiser of a static
    // runs just once per process.
    static int pauses = 0;
    pauses = 0;
    stackHandlerHooks.runDebuggerPauseLoop = [] { ++pauses; };
    debuggerBreakRequested = true;
    EXPECT_EQ(run("push.i 6\n ret.i\n"), "r:6");
    // The program has two instructions but pauses once, so the request stops the run at one
    // instruction and not at each.
    EXPECT_EQ(pauses, 1);
    // The flag is global; left set, it could stop a later test's run.
    debuggerBreakRequested = false;
}

// ---------------------------------------------------------------- native script bodies

void nativeBody(ScriptObject* self, ScriptObject* other, Value* result, int32_t n, Value** arguments) {
    // Notes the result cell before writing to it, so the record shows what the caller had put
    // there.
    records().push_back(describe(*result) + " " + objectLabel(self) + "/" + objectLabel(other) + " " +
                        std::to_string(n) + " " + describe(*arguments[0]));
    *result = Value::makeReal(arguments[0]->real * 2);
}

TEST_F(StackWorld, ANativeScriptBodyIsCalledWithARealZeroResult) {
    static const NativeScriptRecord record{"doubler", nativeBody};
    resizeScriptTable(1);
    auto* script = new ScriptAsset();
    script->nativeBody = const_cast<NativeScriptRecord*>(&record);
    setScript(0, script);
    Value argument = Value::makeReal(21);
    Value* arguments[] = {&argument};
    Value result;
    result.setRaw(ValueKind::Undefined);
    // The cell starts with a string on purpose: the call has to replace it with a Real zero before
    // the body runs, which the leading r:0 in the record proves.
    result.initString("old");
    records().clear();
    callScriptNative(self, other, &result, 1, 0, arguments);
    // The parts are the result on entry, the labels of self and other, the argument count and the
    // argument. The body doubles 21, hence the 42 below.
    EXPECT_EQ(records(), std::vector<std::string>{"r:0 100090/100091 1 r:21"});
    EXPECT_EQ(describe(result), "r:42");
    freeScripts();
}

// ---------------------------------------------------------------- object model forms

class ObjectModelPrograms : public StackWorld {
protected:
    void SetUp() override {
        // Switched on before the base fixture builds its world, so that the world's objects are
        // also made in this mode.
        ObjectModelMode = 1;
        StackWorld::SetUp();
        thrownErrors().clear();
        // The hooks note the error with its type in front and then return, so a test can tell the
        // two kinds apart in one list.
        interpreterObjectHooks.throwReferenceError = [](const char* m) { thrownErrors().push_back(std::string("ReferenceError: ") + m); };
        objectModelHooks.throwTypeError = [](const char* m) { thrownErrors().push_back(std::string("TypeError: ") + m); };
        model = std::make_unique<ObjectModelScope>();
        speed = findScriptVariableId("speed");
        object = newScriptObject(8, ValueKind::Unset, false);
        prototype = newScriptObject(8, ValueKind::Unset, false);
        setInternalObject(object, InternalMember::Prototype, prototype);
        // Puts the object where the programs can push it: slot 3 of the global object is
        // global.#100003.
        setSlot(GlobalObject, 3, Value::makeObject(object));
    }
    // The hooks and the model go first, then the two objects, then the base world. The pool is
    // drained after these releases so that it also covers objects released by them, and the name
    // tables are reset last.
    void TearDown() override {
        interpreterObjectHooks = InterpreterObjectHooks{};
        model.reset();
        objectModelHooks.throwTypeError = nullptr;
        ScriptObject::release(object);
        ScriptObject::release(prototype);
        StackWorld::TearDown();
        drainObjectPool();  // pooled objects keep their name maps
        resetVariableNameTables();
    }
    static std::vector<std::string>& thrownErrors() {
        static std::vector<std::string> e;
        return e;
    }
    // The named member of an object, made when missing.
    static Value& cellNamed(ScriptObject* holder, const char* name) {
        // Works on the map directly, without the checks a member store makes, so tests can plant
        // read-only members. The reference points into the node and is valid only while the node
        // exists.
        VariableNode* node = holder->namedProperties->find(name);
        if (!node) {
            node = newVariableNode(name);
            holder->namedProperties->insertNode(node);
        }
        return node->value;
    }
    // Scope -9 with the id found for the name in SetUp. The object itself is not in the text and
    // must be pushed first, and in a store it lies above the value.
    std::string member() const { return "-9.#" + std::to_string(speed); }

    std::unique_ptr<ObjectModelScope> model;
    int32_t speed = 0;
    ScriptObject* object = nullptr;
    ScriptObject* prototype = nullptr;
};

TEST_F(ObjectModelPrograms, MembersAreReadAlongThePrototypeChainAndWrittenOnTheObject) {
    Value five = Value::makeReal(5);
    writeValueCell(cellNamed(prototype, "speed"), five, WholeValueIndex);
    cellNamed(prototype, "speed").flags = 7;  // an inherited read-only member would refuse the store
    records().clear();
    // The object has no member of its own at first, so the read finds the prototype's 5. The store
    // of 8 then creates one on the object, and the second read finds that. The last two reads, of
    // scope -14 and of an unset local, give unset here, while outside the object model they are
    // errors.
    run("push.v global.#100003\n" + rec(member()) +
        "push.d 8\n push.v global.#100003\n pop.v.d " + member() + "\n"
        "push.v global.#100003\n" + rec(member()) + "push.v -14.#100001\n call.i test_record(1)\n popz.v\n" +
        rec("local.#100002"));
    EXPECT_EQ(records(), (std::vector<std::string>{"r:5", "r:8", "unset", "unset"}));
    EXPECT_EQ(describe(cellNamed(prototype, "speed")), "r:5");  // the prototype keeps its own
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
    EXPECT_TRUE(thrownErrors().empty());
}

TEST_F(ObjectModelPrograms, StoresAreRefusedOnReadOnlyMembersAndObjectsThatAreNotExtensible) {
    Value one = Value::makeReal(1);
    writeValueCell(cellNamed(object, "speed"), one, WholeValueIndex);
    // Writable is left out of the flags, which must make the store a silent no-op: the 1 stays,
    // and no error is thrown.
    cellNamed(object, "speed").flags = ValueFlags::Enumerable;  // not writable
    std::string store = "push.d 8\n push.v global.#100003\n pop.v.d " + member() + "\n";
    run(store);
    EXPECT_EQ(describe(cellNamed(object, "speed")), "r:1");

    VariableNode* node = object->namedProperties->find("speed");
    // With its own member gone, the store would have to add a new one.
    object->namedProperties->removeNode(node);
    // The flag is cleared on the prototype, not on the object itself, and the store through the
    // object is still refused.
    setInternalReal(prototype, InternalMember::Extensible, 0.0);
    run(store);
    EXPECT_EQ(object->namedProperties->find("speed"), nullptr);  // a refused new member is not added
    EXPECT_TRUE(thrownErrors().empty());
}

TEST_F(ObjectModelPrograms, UnsetValuesAndObjectsThrowInsteadOfStoring) {
    // Each of the four runs must raise exactly one error, and the list keeps their order. They
    // store an unset value, store into an unset object, read from an unset object and read from an
    // undefined one.
    run("push.v -14.#100001\n pop.v.v self.#100004\n");
    run("push.d 1\n push.v -14.#100001\n pop.v.d " + member() + "\n");
    run("push.v -14.#100001\n" + rec(member()));
    run("pop.v.u -12.#100002\n push.v local.#100002\n" + rec(member()));  // undefined: a TypeError
    ASSERT_EQ(thrownErrors().size(), 4u);
    EXPECT_EQ(thrownErrors()[0].rfind("ReferenceError", 0), 0u) << thrownErrors()[0];
    EXPECT_NE(thrownErrors()[0].find("is not defined"), std::string::npos);
    EXPECT_EQ(thrownErrors()[1].rfind("ReferenceError", 0), 0u);
    EXPECT_EQ(thrownErrors()[2].rfind("ReferenceError", 0), 0u);
    EXPECT_EQ(thrownErrors()[3].rfind("TypeError", 0), 0u);
    // The first run reported its error instead of storing, so the target slot is untouched.
    EXPECT_EQ(slotText(self, 4), "unset");
}

TEST_F(ObjectModelPrograms, MembersByKeyGoThroughTheObjectModelWithTheKeysText) {
    // Static because the three hooks below are plain function pointers without captures. It is
    // cleared so that entries from an earlier execution do not count.
    static std::vector<std::string> asked;
    asked.clear();
    objectModelHooks.getProperty = [](ScriptObject*, const char* name, Value& out) {
        asked.push_back(std::string("get ") + name);
        out = Value::makeReal(3);
        return CompletionStatus::Normal;
    };
    stackHandlerHooks.putProperty = [](ScriptObject*, const char* name, Value& value) {
        asked.push_back(std::string("put ") + name + " " + describe(value));
        return CompletionStatus::Normal;
    };
    stackHandlerHooks.deleteProperty = [](ScriptObject*, const char* name, Value& out) {
        asked.push_back(std::string("delete ") + name);
        out = Value::makeBool(true);
        return CompletionStatus::Normal;
    };
    records().clear();
    // Key below the object; the value of a store below both.
    run("push.v global.#100001\n push.v global.#100003\n" + rec("-10.#0") +
        "push.d 4\n push.v global.#100002\n push.v global.#100003\n pop.v.d -10.#0\n"
        "push.v global.#100002\n push.v global.#100003\n popw.v.g -10\n call.i test_record(1)\n popz.v\n");
    objectModelHooks.getProperty = nullptr;
    // The keys are the Real numbers 10 and 20 from global slots 1 and 2, and the hooks receive
    // them as text. The store's value lies lowest on the stack, then the key, then the object on
    // top, and it arrives as r:4.
    EXPECT_EQ(asked, (std::vector<std::string>{"get 10", "put 20 r:4", "delete 20"}));
    // The 3 and the true are the answers of the get and delete hooks, passed back to the program;
    // the store leaves nothing to record.
    EXPECT_EQ(records(), (std::vector<std::string>{"r:3", "b:true"}));
    EXPECT_TRUE(thrownErrors().empty());
}

}  // namespace
