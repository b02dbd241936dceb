// The remote debugger's side in the VM: opaque handles for code positions,
// arrays and objects, and the breakpoint table patched into running code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/vm/stack_program.h"
#include "vm/code_table.h"
#include "vm/debugger_breakpoints.h"
#include "vm/debugger_handles.h"
#include "vm/loop/bytecode_verifier.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/stack_handlers.h"
#include "vm/opcodes.h"
#include "vm/script_object.h"
#include "vm/value.h"

using namespace stack_test;

namespace {

uint32_t wordAt(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Makes the given entries the loaded code table for the test's length.
class LoadedEntries {
public:
    explicit LoadedEntries(std::vector<CodeEntry*> entries) : entries_(std::move(entries)) {
        saved_ = CodeTable;
        CodeTable.entries = entries_.data();
        CodeTable.count = CodeTable.capacity = int32_t(entries_.size());
    }
    ~LoadedEntries() { CodeTable = saved_; }

private:
    std::vector<CodeEntry*> entries_;
    CodeTableRecord saved_;
};

class DebuggerHooks : public StackWorld {
public:
    void SetUp() override {
        StackWorld::SetUp();
        initBreakpoints();
        installBreakpointHooks();
        clearDebuggerHandles();
    }
    void TearDown() override {
        clearAllBreakpoints();
        clearDebuggerHandles();
        savedBreakpointWord = nullptr;
        StackWorld::TearDown();
    }
};

// ---------------------------------------------------------------- handles

TEST_F(DebuggerHooks, ArrayAndObjectHandlesResolveUntilTheRecordIsFreed) {
    Value array = Value::make(ValueKind::Undefined);
    array.arr = newRefArray(&array);
    array.kindWord = uint32_t(ValueKind::Array);
    RefArray* record = array.arr;
    ScriptObject* object = newScriptObject(2, ValueKind::Unset, true);
    Instance* instance = new Instance(100500, 0);

    uint64_t arrayHandle = handleForArray(record);
    uint64_t objectHandle = handleForObject(object);
    uint64_t instanceHandle = handleForObject(instance);
    EXPECT_EQ(handleForArray(record), arrayHandle) << "one record, one handle";
    EXPECT_EQ(resolveArrayHandle(arrayHandle), record);
    EXPECT_EQ(resolveObjectHandle(objectHandle), object);
    EXPECT_EQ(resolveObjectHandle(instanceHandle), instance);
    for (uint64_t h : {arrayHandle, objectHandle, instanceHandle}) EXPECT_LT(h & 0xFFFFFFFFu, 16u) << "a slot index";

    // Another kind, a forged index, a forged generation and handle 0 resolve to nothing.
    EXPECT_EQ(resolveObjectHandle(arrayHandle), nullptr);
    EXPECT_EQ(resolveArrayHandle(objectHandle), nullptr);
    EXPECT_EQ(resolveCodeHandle(arrayHandle), nullptr);
    EXPECT_EQ(resolveArrayHandle(arrayHandle + 7), nullptr);
    EXPECT_EQ(resolveArrayHandle(arrayHandle ^ (uint64_t(1) << 33)), nullptr);
    EXPECT_EQ(resolveArrayHandle(0), nullptr);
    EXPECT_EQ(resolveObjectHandle(reinterpret_cast<uintptr_t>(object)), nullptr);

    array.release();  // the array is freed
    ScriptObject::release(object);  // back to the pool
    delete instance;
    EXPECT_EQ(resolveArrayHandle(arrayHandle), nullptr);
    EXPECT_EQ(resolveObjectHandle(objectHandle), nullptr);
    EXPECT_EQ(resolveObjectHandle(instanceHandle), nullptr);
    EXPECT_EQ(debuggerHandleCount(), 0);

    // A new record in the same slot gets a handle the old one does not match.
    ScriptObject* again = newScriptObject(2, ValueKind::Unset, true);
    uint64_t againHandle = handleForObject(again);
    EXPECT_NE(againHandle, objectHandle);
    EXPECT_EQ(resolveObjectHandle(objectHandle), nullptr);
    EXPECT_EQ(resolveObjectHandle(againHandle), again);
    clearDebuggerHandles();  // the debugger disconnects
    EXPECT_EQ(resolveObjectHandle(againHandle), nullptr);
    EXPECT_EQ(again->debuggerHandle, 0);
    ScriptObject::release(again);
}

TEST_F(DebuggerHooks, CodeHandlesResolveOnlyToInstructionsOfLoadedCode) {
    // Words at 0, 4 (with its operand at 8), 12, 16 and 20.
    Program* p = assemble("pushi.e 1\n at:\n push.i 41\n pushi.e 2\n popz.i\n ret.i\n");
    Program* unloaded = assemble("pushi.e 3\n ret.i\n");
    LoadedEntries loaded({&p->entry});
    uint64_t base = handleForCode(&p->entry, 0);
    ASSERT_NE(base, 0u);
    EXPECT_EQ(handleForCodeObject(&p->code, 12), base + 12);

    struct Case {
        int32_t offset;
        bool resolves;
    };
    for (Case c : {Case{0, true}, Case{4, true}, Case{8, false}, Case{12, true}, Case{20, true}, Case{2, false},
                   Case{24, false}, Case{400, false}}) {
        // The debugger adds an instruction's offset to the code's handle.
        CodeEntry* entry = nullptr;
        int32_t offset = -1;
        uint8_t* address = resolveCodeHandle(base + uint64_t(c.offset), &entry, &offset);
        EXPECT_EQ(address != nullptr, c.resolves) << c.offset;
        if (address) {
            EXPECT_EQ(address, p->bytes.data() + c.offset);
            EXPECT_EQ(entry, &p->entry);
            EXPECT_EQ(offset, c.offset);
        }
    }
    // A planted break word still counts as the instruction it replaced.
    addBreakpoint(p->bytes.data() + 4);
    patchBreakpointWords();
    EXPECT_NE(resolveCodeHandle(base + 12), nullptr);
    EXPECT_EQ(resolveCodeHandle(base + 8), nullptr);
    restoreBreakpointWords();

    // Code that is not in the code table, a handle of another kind and a forged slot.
    EXPECT_EQ(resolveCodeHandle(handleForCode(&unloaded->entry, 0)), nullptr);
    EXPECT_EQ(resolveCodeHandle(handleForObject(self)), nullptr);
    EXPECT_EQ(resolveCodeHandle(base + (uint64_t(5) << 32)), nullptr);
    clearDebuggerHandles();
    EXPECT_EQ(resolveCodeHandle(base), nullptr);
}

TEST_F(DebuggerHooks, AnOldCodeHandleNeverNamesOtherCodeHoweverOftenTheDebuggerReconnects) {
    Program* first = assemble("pushi.e 1\n ret.i\n");
    Program* second = assemble("pushi.e 2\n ret.i\n");
    LoadedEntries loaded({&first->entry, &second->entry});
    const uint64_t old = handleForCode(&first->entry, 0);
    ASSERT_NE(old, 0u);
    // Each reconnect empties the table; the other code then takes a freed slot.
    for (int reconnect = 0; reconnect < 600; ++reconnect) {
        clearDebuggerHandles();
        const uint64_t fresh = handleForCode(&second->entry, 0);
        ASSERT_NE(fresh, 0u) << reconnect;
        ASSERT_NE(fresh, old) << reconnect;
        ASSERT_EQ(resolveCodeHandle(old), nullptr) << reconnect;
        ASSERT_EQ(resolveCodeHandle(fresh), second->bytes.data()) << reconnect;
    }
}

// ---------------------------------------------------------------- breakpoints

TEST_F(DebuggerHooks, TheTableTakesEachAddressOnceAndAtMost255) {
    std::vector<uint8_t> code(4 * 300);
    for (size_t i = 0; i < 300; ++i) {
        uint32_t word = makeWord(Opcode::PushImmediate, 0, 0, uint16_t(i));
        std::memcpy(code.data() + 4 * i, &word, 4);
    }
    const std::vector<uint8_t> original = code;
    addBreakpoint(code.data());
    addBreakpoint(code.data());
    EXPECT_EQ(breakpointCount(), 1);
    for (int i = 1; i < 256; ++i) addBreakpoint(code.data() + 4 * i);
    EXPECT_EQ(breakpointCount(), UsableBreakpoints) << "the 256th add is ignored";
    patchBreakpointWords();
    EXPECT_EQ(wordAt(code.data() + 4 * 254), BreakpointWord);
    EXPECT_EQ(wordAt(code.data() + 4 * 255), wordAt(original.data() + 4 * 255));
    uint32_t saved = 0;
    ASSERT_TRUE(findSavedBreakpointWord(code.data() + 4 * 7, saved));
    EXPECT_EQ(saved, wordAt(original.data() + 4 * 7));
    EXPECT_FALSE(findSavedBreakpointWord(code.data() + 4 * 255, saved));
    restoreBreakpointWords();
    EXPECT_EQ(code, original);

    // A removal frees an entry for the next add; removing an absent address does nothing.
    removeBreakpoint(code.data() + 4 * 299);
    removeBreakpoint(code.data() + 4 * 3);
    addBreakpoint(code.data() + 4 * 255);
    EXPECT_EQ(breakpointCount(), UsableBreakpoints);
    EXPECT_FALSE(findSavedBreakpointWord(code.data() + 4 * 3, saved));
    clearAllBreakpoints();
    EXPECT_EQ(breakpointCount(), 0);
    EXPECT_EQ(code, original);
}

TEST_F(DebuggerHooks, RemovingOrEmptyingWhilePatchedLeavesTheCodeAsLoaded) {
    std::vector<uint8_t> code(4 * 8);
    for (size_t i = 0; i < 8; ++i) {
        uint32_t word = makeWord(Opcode::PushImmediate, 0, 0, uint16_t(100 + i));
        std::memcpy(code.data() + 4 * i, &word, 4);
    }
    const std::vector<uint8_t> original = code;
    addBreakpoint(code.data() + 4);
    addBreakpoint(code.data() + 12);
    patchBreakpointWords();
    removeBreakpoint(code.data() + 4);  // the keep-alive thread, words in place
    EXPECT_EQ(wordAt(code.data() + 4), wordAt(original.data() + 4));
    EXPECT_EQ(wordAt(code.data() + 12), BreakpointWord);
    addBreakpoint(code.data() + 20);
    patchBreakpointWords();
    clearAllBreakpoints();  // the debugger disconnects while paused in an error
    EXPECT_EQ(code, original);
    patchBreakpointWords();
    restoreBreakpointWords();
    EXPECT_EQ(code, original);
}

TEST_F(DebuggerHooks, APlantedBreakpointStopsBothLoopsAndLeavesTheCodeAsLoaded) {
    static int pauses = 0;
    stackHandlerHooks.runDebuggerPauseLoop = [] { ++pauses; };
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug loop" : "fast loop");
        pauses = 0;
        interpreterHooks.debuggerConnected = debug ? +[] { return true; } : +[] { return false; };
        Program* p = assemble("pushi.e 1\n at:\n push.i 41\n pushi.e 2\n popz.i\n ret.i\n");
        const std::vector<uint8_t> original = p->bytes;
        uint8_t* at = p->bytes.data() + p->assembly.labelOffset("at");
        addBreakpoint(at);
        patchBreakpointWords();
        uint32_t saved = 0;
        ASSERT_TRUE(savedBreakpointWord(at, saved)) << "the verifier and the handler find the saved word";
        EXPECT_EQ(saved, wordAt(original.data() + 4));
        // The saved push has an operand the break word lacks; the run goes on after it.
        EXPECT_EQ(run(p), "r:41");
        EXPECT_EQ(pauses, debug ? 1 : 0);
        EXPECT_EQ(wordAt(at), BreakpointWord) << "written again after the stop";
        EXPECT_EQ(run(p), "r:41");
        restoreBreakpointWords();
        EXPECT_EQ(p->bytes, original);
        removeBreakpoint(at);
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// A break word that no breakpoint holds and that carries an operand (its type
// gives it one) is stepped over whole on every loop: the run goes on after the
// operand, never inside it.
TEST_F(DebuggerHooks, AnUnheldBreakWordWithAnOperandIsSteppedOverWhole) {
    static int pauses = 0;
    stackHandlerHooks.runDebuggerPauseLoop = [] { ++pauses; };
    for (bool translated : {true, false}) {
        for (bool debug : {false, true}) {
            SCOPED_TRACE(std::string(translated ? "translated" : "plain") + (debug ? ", debug loop" : ""));
            pauses = 0;
            interpreterTranslation = translated;
            interpreterHooks.debuggerConnected = debug ? +[] { return true; } : +[] { return false; };
            Program* p = assemble("at:\n push.d 99\n then:\n popz.d\n push.i 41\n ret.i\n");
            // The push's word becomes a break word of type 0 (an 8-byte operand follows, as the push's
            // did) whose operand reads as a return where a word could start; the pop's word a break
            // word whose code does nothing.
            uint8_t* at = p->bytes.data() + p->assembly.labelOffset("at");
            const uint32_t unheld = uint32_t(Opcode::Break) << 24, inside = makeWord(Opcode::Return, 2);
            const uint32_t nothing = BreakpointWord | 0x000F0001u;
            for (int k = 0; k < 3; ++k) std::memcpy(at + 4 * k, k == 0 ? &unheld : &inside, 4);
            std::memcpy(p->bytes.data() + p->assembly.labelOffset("then"), &nothing, 4);
            EXPECT_EQ(run(p), "r:41") << ErrorCapture::lastReport();
            EXPECT_EQ(run(p), "r:41") << ErrorCapture::lastReport();
        }
    }
    interpreterTranslation = true;
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// Code first pre-decoded while a break word stands on an instruction with an
// operand keeps its instruction indices: once the breakpoint goes, the fast
// loop still runs every instruction from its own start.
TEST_F(DebuggerHooks, CodeFirstRunUnderABreakpointRunsRightOnceItIsRemoved) {
    static int pauses = 0;
    stackHandlerHooks.runDebuggerPauseLoop = [] { ++pauses; };
    interpreterHooks.debuggerConnected = +[] { return false; };
    Program* p = assemble("at:\n push.v global.#100001\n push.d 1\n add.d.v\n ret.v\n");
    Program* plain = assemble("push.v global.#100001\n push.d 1\n add.d.v\n ret.v\n");
    EXPECT_EQ(run(plain), "r:11") << ErrorCapture::lastReport();
    const std::vector<uint8_t> original = p->bytes;
    uint8_t* at = p->bytes.data() + p->assembly.labelOffset("at");
    addBreakpoint(at);
    patchBreakpointWords();
    EXPECT_EQ(run(p), "r:11") << ErrorCapture::lastReport();
    restoreBreakpointWords();
    removeBreakpoint(at);
    EXPECT_EQ(p->bytes, original);
    EXPECT_EQ(run(p), "r:11");
    EXPECT_EQ(run(p), "r:11");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

}  // namespace
