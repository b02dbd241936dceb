#pragma once
// Test helper: runs programs written in assembler text through the real
// interpreter, in a small world of fake instances, object types, a room, the
// global object, a locals object with an enclosing one, and a string table.
#include <gtest/gtest.h>

#include <charconv>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "data/object_type.h"
#include "tests/vm/error_capture.h"
#include "tools/assembler.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/stack_handlers.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/instances/instance_scope.h"
#include "world/rooms/room.h"

namespace stack_test {

// Text of a value as the tests compare it.
inline std::string describe(const Value& v) {
    char number[64];
    switch (v.kind()) {
        case ValueKind::Real: {
            auto end = std::to_chars(number, number + sizeof number, v.real).ptr;
            return "r:" + std::string(number, end);
        }
        case ValueKind::String: return std::string("s:") + (v.str && v.str->text ? v.str->text : "<null>");
        case ValueKind::Undefined: return "u";
        case ValueKind::Bool: return v.real != 0 ? "b:true" : "b:false";
        case ValueKind::Int32: return "i:" + std::to_string(v.i32);
        case ValueKind::Int64: return "l:" + std::to_string(v.i64);
        case ValueKind::Object: return "o";
        case ValueKind::Array: return "array";
        case ValueKind::Unset: return "unset";
        default: return "k:" + std::to_string(unsigned(v.kind()));
    }
}

// The name a with-block visit records: an instance's id, else "obj".
inline std::string objectLabel(const ScriptObject* object) {
    if (!object) return "null";
    if (object->isInstance) return std::to_string(static_cast<const Instance*>(object)->id);
    return "obj";
}

inline std::vector<std::string>& records() {
    static std::vector<std::string> r;
    return r;
}

class Symbols : public AssemblySymbols {
public:
    int32_t variableId(const std::string&, int32_t, const std::string&, int32_t&) override { return -1; }
    int32_t functionId(const std::string& name) override {
        FunctionId id;
        return findFunctionIndex(name.c_str(), &id) ? id : -1;
    }
    int32_t stringIndex(const std::string&, bool, bool hasIndex, int32_t requested, std::string& error) override {
        if (!hasIndex) error = "strings are written \"text\"@index here";
        return requested;
    }
};

struct Program {
    std::vector<uint8_t> bytes;
    CodeObject code;
    CodeEntry entry;
    AssemblyResult assembly;
    // The word at a label, for tests that set bits the text cannot carry.
    void orWordAt(const std::string& label, uint32_t bits) {
        int32_t at = assembly.labelOffset(label);
        ASSERT_GE(at, 0) << label;
        uint32_t word;
        std::memcpy(&word, bytes.data() + at, 4);
        word |= bits;
        std::memcpy(bytes.data() + at, &word, 4);
    }
};

// Built-ins the programs call: test_record(values...) records each argument
// (argument 0 is the top of the stack); test_visit() records "self/other";
// test_destroy(id) marks an instance destroyed; test_throw(value) throws to
// the catch offset of the running context.
inline int32_t& catchOffset() {
    static int32_t offset = -1;
    return offset;
}

inline void builtinRecord(Value*, ScriptObject*, ScriptObject*, int32_t n, Value* arguments) {
    for (int32_t i = 0; i < n; ++i) records().push_back(describe(arguments[i]));
}
inline void builtinVisit(Value*, ScriptObject* self, ScriptObject* other, int32_t, Value*) {
    records().push_back(objectLabel(self) + "/" + objectLabel(other));
}
inline void builtinDestroy(Value*, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    if (Instance* instance = findInstanceById(int32_t(arguments[0].real))) instance->destroyed = 1;
}
inline void builtinThrow(Value*, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    VMContext* target = currentVMContext;
    ExceptionState.currentException.clear();
    copyValue(ExceptionState.currentException, arguments[0]);
    ExceptionState.exceptionPending = true;
    ExceptionState.exceptionUnwinding = true;
    ExceptionState.handlerContext = target;
    ExceptionState.unwindFrame = nullptr;  // the run's first frame: the landing returns from the others
    target->pc = catchOffset();
}

// The world: object types 0 "parent", 1 "child" (of 0), 2 "loner", 3 "empty";
// instances 100001 (type 0), 100002 (type 1), 100003 (type 2) in the room's
// active list; self 100090 and other 100091 outside the room. Instance slot 1
// holds id - 100000; global slot 1 holds 10, slot 2 holds 20; locals slot 1
// holds 100, slot 3 is unset and the enclosing locals hold 300 there.
class StackWorld : public ::testing::Test {
public:
    void SetUp() override {
        capture = std::make_unique<ErrorCapture>();
        freeBuiltinRegistry();
        registerBuiltin("test_record", builtinRecord, -1, 0);
        registerBuiltin("test_visit", builtinVisit, 0, 0);
        registerBuiltin("test_destroy", builtinDestroy, 1, 0);
        registerBuiltin("test_throw", builtinThrow, 1, 0);
        installInterpreter();
        records().clear();
        catchOffset() = -1;
        branchCounter = 0;
        instanceVariableCount = 8;

        createObjectType(0, "parent", nullptr);
        createObjectType(1, "child", findObjectByIndex(0));
        createObjectType(2, "loner", nullptr);
        createObjectType(3, "empty", nullptr);
        a = place(100001, 0);
        b = place(100002, 1);
        c = place(100003, 2);
        self = new Instance(100090, 50);
        other = new Instance(100091, 51);
        for (Instance* i : {a, b, c, self, other}) setSlot(i, 1, Value::makeReal(i->id - 100000));
        currentRoom = &room;

        createGlobalObject(8, 8);
        setSlot(GlobalObject, 1, Value::makeReal(10));
        setSlot(GlobalObject, 2, Value::makeReal(20));
        resetGlobalIdFlags();
        flagIdGlobal(100002);

        locals = newLocalsObject(4);
        outer = newLocalsObject(8);
        locals->scopeLink = outer;
        setSlot(locals, 1, Value::makeReal(100));
        setSlot(outer, 3, Value::makeReal(300));
        // Scope -13: locals slot 0 holds a function object whose slot 1 is the frame.
        function = newScriptObject(4, ValueKind::Unset, true);
        frame = newScriptObject(4, ValueKind::Unset, true);
        setSlot(locals, 0, Value::makeObject(function));
        setSlot(function, 1, Value::makeObject(frame));
        setSlot(frame, 2, Value::makeReal(55));

        buildStringTable({"", "hello", "world"});
    }

    void TearDown() override {
        programs.clear();
        for (Instance* i : placed) delete i;
        placed.clear();
        delete self;
        delete other;
        for (ScriptObject* o : {locals, outer, function, frame}) ScriptObject::release(o);
        destroyGlobalObject();
        freeObjectTypes();
        currentRoom = nullptr;
        PendingObjectChanges.release();
        PendingActivationChanges.release();
        resetGlobalIdFlags();
        freeBuiltinVariables();
        freeBuiltinRegistry();
        instanceVariableCount = 2;
        releaseStringConstantRecords();
        LoadedCode = LoadedCodeRecord{};
        stackHandlerHooks = StackHandlerHooks{};
        interpreterHooks = InterpreterHooks{};
        ObjectModelMode = 0;
        clearException();
        ExceptionState.exceptionUnwinding = false;
        ExceptionState.handlerContext = nullptr;
        ExceptionState.unwindFrame = nullptr;
        EXPECT_EQ(liveWithArrayCount(), 0);
        EXPECT_EQ(collectedInstances.count(), 0);
        capture.reset();
        executeCodeHook = nullptr;
    }

    Instance* place(int32_t id, int32_t objectIndex) {
        auto* instance = new Instance(id, objectIndex);
        if (instance->objectType) instance->objectType->addInstance(instance);
        room.activeInstances.append(instance);
        InstanceIdMap.insert(instance->id, instance);
        placed.push_back(instance);
        return instance;
    }

    static void setSlot(ScriptObject* holder, int32_t slot, Value value) {
        writeValueCell(holder->variableSlot(slot), value, WholeValueIndex);
        value.release();
    }
    static std::string slotText(ScriptObject* holder, int32_t slot) { return describe(holder->variableSlot(slot)); }

    // String constant n of the loaded data file (entry 0 has offset 0: none).
    void buildStringTable(const std::vector<std::string>& texts) {
        stringFile.assign(16 + 4 * texts.size(), 0);
        std::vector<int32_t> offsets;
        for (const std::string& text : texts) {
            if (text.empty()) {
                offsets.push_back(0);
                continue;
            }
            offsets.push_back(int32_t(stringFile.size()));
            int32_t length = int32_t(text.size());
            stringFile.insert(stringFile.end(), reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 4);
            stringFile.insert(stringFile.end(), text.begin(), text.end());
            stringFile.push_back(0);
        }
        std::memcpy(stringFile.data() + 16, offsets.data(), 4 * offsets.size());
        releaseStringConstantRecords();  // as the loader does when other code comes
        LoadedCode = LoadedCodeRecord{};
        LoadedCode.base = stringFile.data();
        LoadedCode.size = stringFile.size();
        LoadedCode.stringCount = int32_t(texts.size());
        LoadedCode.stringOffsets = stringFile.data() + 16;
    }

    Program* assemble(const std::string& text) {
        auto p = std::make_unique<Program>();
        Symbols symbols;
        p->assembly = assembleCode("main", text, symbols);
        EXPECT_TRUE(p->assembly.ok()) << p->assembly.error << "\n" << text;
        p->bytes = p->assembly.bytes;
        p->code.size = int32_t(p->bytes.size());
        p->code.data = p->bytes.data();
        p->entry.notLinked = 1;
        p->entry.codeObject = &p->code;
        p->entry.name = "main";
        p->entry.debugSource = NoSourceText;
        programs.push_back(std::move(p));
        return programs.back().get();
    }

    // Runs a program with self, other and the world's locals; the result's text.
    std::string run(Program* p, bool withLocals = true) {
        Value result = Value::make(ValueKind::Undefined);
        executeCode(&p->entry, self, other, &result, withLocals ? locals : nullptr, 0, nullptr, nullptr);
        std::string text = describe(result);
        result.release();
        return text;
    }
    std::string run(const std::string& text, bool withLocals = true) { return run(assemble(text), withLocals); }

    std::unique_ptr<ErrorCapture> capture;
    std::deque<std::unique_ptr<Program>> programs;
    std::vector<uint8_t> stringFile;
    std::vector<Instance*> placed;
    Room room;
    Instance *a = nullptr, *b = nullptr, *c = nullptr, *self = nullptr, *other = nullptr;
    ScriptObject *locals = nullptr, *outer = nullptr, *function = nullptr, *frame = nullptr;
};

// Assembler text that records what a variable push leaves.
inline std::string rec(const std::string& variable) {
    return "push.v " + variable + "\n call.i test_record(1)\n popz.v\n";
}

}  // namespace stack_test
