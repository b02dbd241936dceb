// libFuzzer target that runs what the bytecode verifier accepts. The input
// drives a generator that writes mostly well-typed code (it keeps a model of
// the stack and picks instructions that fit it, with now and then one that does
// not, or a raw word); every program the verifier passes then runs over the
// real handlers, as a script that may call itself, with a budget of branches
// and calls, once over the fast loop's translated form and once over the plain
// handler path. Nothing a passing program does may corrupt memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/process_control.h"
#include "data/object_type.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/core_builtins.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/loop/arithmetic_handlers.h"
#include "vm/loop/bytecode_verifier.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/stack_handlers.h"
#include "vm/object_hooks.h"
#include "vm/opcodes.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/instances/instance_scope.h"
#include "world/rooms/room.h"

namespace {

// ---------------------------------------------------------------- the budget

constexpr int64_t StepLimit = 2000;
int64_t steps = 0;
OpcodeHandler original[OpcodeSlotCount];

// Branches, block ends and calls are the only ways back: counting them bounds a run
// (calls through the profiler's question, below).
template <uint8_t slot>
uint8_t* counted(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    if (++steps > StepLimit) {
        endRun(context);
        return sp;
    }
    return original[slot](word, sp, operand, context);
}

// The profiler's question counts too: the plain path asks it on every call, the
// fast loop each time it takes a handler's result back (its inline calls ask
// nothing; they are bounded by the stack, their loops by the branch count). Past
// the budget the run ends there.
bool countCall() {
    if (++steps <= StepLimit) return false;
    endRun(currentVMContext);
    return true;
}
void openNoSection(int32_t, int32_t) {}
// The third pass runs as under a debugger, over the debug loop.
bool debuggerAttached() { return true; }

// fuzz_throw(value): throws the value to the catch offset the program chose.
int32_t catchOffset = 0;
void builtinThrow(Value*, ScriptObject*, ScriptObject*, int32_t n, Value* arguments) {
    VMContext* target = currentVMContext;
    if (!target || n < 1) return;
    ExceptionState.currentException.clear();
    copyValue(ExceptionState.currentException, arguments[0]);
    ExceptionState.exceptionPending = true;
    ExceptionState.exceptionUnwinding = true;
    ExceptionState.handlerContext = target;
    ExceptionState.unwindFrame = nullptr;  // the run's first frame: the landing returns from the others
    target->pc = catchOffset;
}

// ---------------------------------------------------------------- the world

// Never destroyed: the room's instances are in the runtime's id map, which other
// files own and may tear down first at exit.
Room& room = *new Room;
Instance* selfInstance = nullptr;
Instance* otherInstance = nullptr;
std::vector<uint8_t> stringFile;
int32_t throwId = -1;

void buildWorld() {
    exitProcessHandler = [](int) {};
    errorDialogsOff = true;
    registerCoreBuiltins();
    throwId = registerBuiltin("fuzz_throw", builtinThrow, 1, 0);
    installInterpreter();
    installInstanceScope();
    for (uint8_t slot : {OpcodeSlot::Branch, OpcodeSlot::BranchIfTrue, OpcodeSlot::BranchIfFalse,
                         OpcodeSlot::PopEnvironment}) {
        original[slot] = opcodeHandlers.slots[slot];
    }
    opcodeHandlers.slots[OpcodeSlot::Branch] = counted<OpcodeSlot::Branch>;
    opcodeHandlers.slots[OpcodeSlot::BranchIfTrue] = counted<OpcodeSlot::BranchIfTrue>;
    opcodeHandlers.slots[OpcodeSlot::BranchIfFalse] = counted<OpcodeSlot::BranchIfFalse>;
    opcodeHandlers.slots[OpcodeSlot::PopEnvironment] = counted<OpcodeSlot::PopEnvironment>;
    interpreterHooks.profilerOn = countCall;
    interpreterHooks.beginProfilerSection = openNoSection;
    vmStackLimit = 1 << 20;
    instanceVariableCount = 4;
    createObjectType(0, "a", nullptr);
    createObjectType(1, "b", findObjectByIndex(0));
    for (int32_t i = 0; i < 3; ++i) {
        auto* instance = new Instance(100001 + i, i % 2);
        if (instance->objectType) instance->objectType->addInstance(instance);
        room.activeInstances.append(instance);
        InstanceIdMap.insert(instance->id, instance);
    }
    selfInstance = new Instance(100090, 0);
    otherInstance = new Instance(100091, 1);
    currentRoom = &room;
    createGlobalObject(4, 4);
    // A string table of four constants.
    const char* texts[] = {"", "a", "true", "12"};
    stringFile.assign(16 + 4 * 4, 0);
    int32_t offsets[4] = {0, 0, 0, 0};
    for (int i = 1; i < 4; ++i) {
        offsets[i] = int32_t(stringFile.size());
        int32_t length = int32_t(std::strlen(texts[i]));
        stringFile.insert(stringFile.end(), reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 4);
        stringFile.insert(stringFile.end(), texts[i], texts[i] + length);
        stringFile.push_back(0);
    }
    std::memcpy(stringFile.data() + 16, offsets, sizeof offsets);
    LoadedCode.base = stringFile.data();
    LoadedCode.size = stringFile.size();
    LoadedCode.stringCount = 4;
    LoadedCode.stringOffsets = stringFile.data() + 16;
    resizeScriptTable(1);
    auto* script = new ScriptAsset();
    script->name = "fuzz";
    setScript(0, script);
}

// ---------------------------------------------------------------- the generator

// Item types the model keeps (operand type numbers), and 7 for a with-block frame.
constexpr uint8_t Frame = 7;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t(byte()) << (8 * i);
        return w;
    }
};

struct Generator {
    Input in;
    std::vector<uint32_t> code;
    std::vector<uint8_t> stack;            // the model, top last
    std::vector<size_t> openBlocks;        // word indexes of pushenv words still open
    std::vector<size_t> labels;            // word indexes branches may aim at

    uint8_t top(size_t k = 0) const { return stack.size() > k ? stack[stack.size() - 1 - k] : 0xFF; }
    bool hasItems(size_t n) const {
        if (stack.size() < n) return false;
        for (size_t k = 0; k < n; ++k)
            if (top(k) == Frame) return false;
        return true;
    }
    bool valuesOnTop(size_t n) const {
        if (!hasItems(n)) return false;
        for (size_t k = 0; k < n; ++k)
            if (top(k) != 5) return false;
        return true;
    }
    void pop(size_t n = 1) { stack.resize(stack.size() - n); }
    void emit(uint32_t word) { code.push_back(word); }

    uint8_t plainType() {
        static const uint8_t types[] = {0, 1, 2, 3, 4, 5, 6, 5, 5, 2};
        return types[in.byte() % sizeof types];
    }
    void pushConstant(uint8_t type) {
        switch (type) {
            case 0: emit(makeWord(Opcode::Push, 0)); emit(in.word()); emit(in.word()); break;
            case 1: emit(makeWord(Opcode::Push, 1)); emit(in.word()); break;
            case 2: emit(makeWord(Opcode::Push, 2)); emit(in.byte() % 8 - 2); break;
            case 3: emit(makeWord(Opcode::Push, 3)); emit(in.byte() % 5); emit(0); break;
            case 4: emit(makeWord(Opcode::Push, 4)); emit(in.byte() & 1); break;
            case 6: emit(makeWord(Opcode::Push, 6)); emit(in.byte() % 5); break;
            default:  // a Value: a real constant made whole
                emit(makeWord(Opcode::PushImmediate, 15, 0, uint16_t(in.byte() % 4)));
                emit(makeWord(Opcode::Convert, 2, 5));
                type = 5;
                break;
        }
        stack.push_back(type);
    }
    // A variable reference operand: scope in the word unless fromStack, whole or indexed.
    uint32_t reference(int32_t id, bool whole, bool fromStack) {
        uint32_t ref = uint32_t(id) & VariableRef::IdMask;
        if (whole) ref |= VariableRef::WholeVariable;
        if (!fromStack) ref |= VariableRef::ScopeInWord;
        return ref;
    }
    int16_t scope() {
        static const int16_t scopes[] = {-7, -1, -2, -5, -3, -4, 0, 1, -6, -12, -13, -14, -11, -16};
        return scopes[in.byte() % (sizeof scopes / sizeof scopes[0])];
    }

    void branchWord(uint8_t opcode) {
        // Back to a label, or forward by a few words (which may land anywhere).
        uint8_t b = in.byte();
        int32_t offset;
        if ((b & 1) && !labels.empty()) {
            offset = int32_t(labels[(b >> 1) % labels.size()]) - int32_t(code.size());
        } else {
            offset = 1 + (b >> 1) % 12;
        }
        emit(makeBranchWord(opcode, offset));
    }

    void step() {
        uint8_t choice = in.byte();
        if (choice % 7 == 0) labels.push_back(code.size());
        switch (choice % 27) {
            case 0: case 1: pushConstant(plainType()); break;
            case 2:  // conversion of the top item
                if (hasItems(1) && top() <= 6) {
                    uint8_t to = plainType(), sub = in.byte() % 5 == 0 ? uint8_t(1 + in.byte() % 2) : 0;
                    emit(makeWord(Opcode::Convert, top(), to, uint16_t(sub << 8)));
                    pop();
                    stack.push_back(sub == 1 ? 2 : sub == 2 ? 5 : to);
                } else {
                    pushConstant(5);
                }
                break;
            case 3: case 4: {  // a two-operand word over the two top items
                if (!hasItems(2)) { pushConstant(plainType()); break; }
                uint8_t slot = uint8_t(OpcodeSlot::Add + in.byte() % 13);
                if (slot == OpcodeSlot::Negate || slot == OpcodeSlot::Not) slot = OpcodeSlot::Compare;
                uint8_t sub = slot == OpcodeSlot::Compare ? uint8_t(1 + in.byte() % 15) : uint8_t(in.byte() % 4 == 0 ? 1 : 0);
                uint8_t right = top(), left = top(1);
                emit(makeWord(slot, right, left, uint16_t(sub << 8)));
                pop(2);
                // Let the verifier say what remains: model it with the effect table.
                ArithmeticItems items;
                arithmeticItemEffect(code.back(), items);
                if (items.endsRun) {
                    stack.push_back(5);  // the run ends here; what follows is checked with a guess
                } else if (items.result != NoItemType) {
                    stack.push_back(items.result == 4 ? 2 : items.result);
                }
                break;
            }
            case 5:  // negate or not in place, or their object forms
                if (hasItems(1) && top() <= 6) {
                    uint8_t sub = in.byte() % 3;
                    uint8_t slot = (in.byte() & 1) ? OpcodeSlot::Negate : OpcodeSlot::Not;
                    emit(makeWord(slot, top(), 0, uint16_t(sub << 8)));
                    if (sub) {
                        pop();
                        stack.push_back(slot == OpcodeSlot::Not && sub == 1 ? 2 : 5);
                    }
                } else {
                    pushConstant(2);
                }
                break;
            case 6:  // discard
                if (hasItems(1) && top() <= 6) {
                    emit(makeWord(Opcode::PopDiscard, top()));
                    pop();
                } else {
                    pushConstant(5);
                }
                break;
            case 7: {  // duplicate one or two items of one type, or rotate Values
                uint8_t b = in.byte();
                if (b & 0x80) {
                    uint32_t moved = 1 + (b & 1), passed = 1 + ((b >> 1) & 1);
                    if (valuesOnTop(moved + passed)) emit(makeWord(Opcode::Duplicate, 5, 0, uint16_t(0x100 | (moved << 4) | passed)));
                    break;
                }
                uint32_t n = hasItems(2) && top() == top(1) && top() != Frame ? (b & 1) : 0;
                if (!hasItems(1) || top() > 6) { pushConstant(2); break; }
                uint8_t type = top();
                bool single = (b & 2) && n > 0;
                emit(makeWord(Opcode::Duplicate, type, 0, uint16_t((single ? 0x8000 : 0) | n)));
                for (uint32_t k = 0; k < (single ? 1 : n + 1); ++k) stack.push_back(type);
                break;
            }
            case 8: case 9: {  // read a variable (whole, or an element with its index)
                int16_t s = scope();
                bool whole = in.byte() & 1;
                if (!whole) pushConstant(2);
                if (s == -9) { pushConstant(5); }
                emit(makeWord(Opcode::Push, 5, 0, uint16_t(s)));
                emit(reference(100000 + in.byte() % 4, whole, false));
                if (!whole) pop();
                stack.push_back(5);
                break;
            }
            case 10: {  // assign a variable from a Value or a plain item
                if (!hasItems(1) || top() > 6 || top() == 1) { pushConstant(5); break; }
                int16_t s = scope();
                bool whole = in.byte() & 1;
                uint8_t type = top();
                if (!whole) pushConstant(2);
                emit(makeWord(Opcode::Pop, 5, type, uint16_t(s)));
                emit(reference(100000 + in.byte() % 4, whole, false));
                pop(whole ? 1 : 2);
                break;
            }
            case 11: {  // a member of an object value: read or write
                int32_t id = 100000 + in.byte() % 4;
                bool write = in.byte() & 1;
                if (write && valuesOnTop(2)) {
                    emit(makeWord(Opcode::Pop, 5, 5, uint16_t(-9)));
                    emit(reference(id, true, false));
                    pop(2);
                } else if (valuesOnTop(1)) {
                    emit(makeWord(Opcode::Push, 5, 0, uint16_t(-9)));
                    emit(reference(id, true, false));
                } else {
                    pushConstant(5);
                }
                break;
            }
            case 12:  // short pushes
                emit(makeWord(uint8_t(Opcode::PushLocal + in.byte() % 3), 5));
                emit(100000 + in.byte() % 6);
                stack.push_back(5);
                break;
            case 13: case 14: {  // calls: a built-in, the script itself, the thrower, a function value
                uint8_t b = in.byte();
                int32_t n = b % 4;
                if (!valuesOnTop(size_t(n))) { pushConstant(5); break; }
                int32_t id;
                switch ((b >> 2) % 4) {
                    case 0: id = FunctionIdScriptBase; break;
                    case 1: id = throwId; n = n ? n : -1; catchOffset = 4 * int32_t(in.byte() % (code.size() + 4)); break;
                    case 2: id = int32_t(in.byte()) % (builtinRegistry.count > 0 ? builtinRegistry.count : 1); break;
                    default: id = -1; break;
                }
                if (n < 0) { pushConstant(5); break; }
                if (id < 0) {
                    if (!valuesOnTop(size_t(n) + 2)) { pushConstant(5); break; }
                    emit(makeWord(Opcode::CallWord, 5, 0, uint16_t(n)));
                    pop(size_t(n) + 2);
                } else {
                    emit(makeWord(Opcode::Call, 2, 0, uint16_t(n)));
                    emit(uint32_t(id));
                    pop(size_t(n));
                }
                stack.push_back(5);
                break;
            }
            case 15: case 16: {  // branches
                uint8_t b = in.byte() % 3;
                if (b && !(hasItems(1) && (top() == 2 || top() == 4))) { pushConstant(2); break; }
                branchWord(b == 0 ? Opcode::Branch : b == 1 ? Opcode::BranchIfTrue : Opcode::BranchIfFalse);
                if (b) pop();
                break;
            }
            case 17: {  // enter a with-block
                uint8_t b = in.byte();
                if (b & 1) {
                    if (!valuesOnTop(1)) { pushConstant(5); break; }
                    pop();
                    openBlocks.push_back(code.size());
                    emit((uint32_t(Opcode::PushEnvironment) << 24) | 0x800000u);
                } else {
                    static const int32_t targets[] = {-1, -2, -3, -4, -6, 0, 1, 2, -9, 100001, 100002, 100099};
                    emit(makeWord(Opcode::Push, 2));
                    emit(uint32_t(targets[(b >> 1) % 12]));
                    openBlocks.push_back(code.size());
                    emit(uint32_t(Opcode::PushEnvironment) << 24);
                }
                stack.push_back(Frame);
                break;
            }
            case 18:  // leave the innermost with-block (at its end, or early)
                if (!openBlocks.empty() && top() == Frame) closeBlock(in.byte() % 4 == 0);
                break;
            case 19:  // return an item
                if (hasItems(1) && top() <= 6) {
                    emit(makeWord(Opcode::Return, top()));
                } else {
                    emit(makeWord(Opcode::Return, 15));
                }
                break;
            case 20:
                emit(makeWord(Opcode::Exit, 2));
                break;
            case 21: {  // move the top item below the next, or discard items
                if (!hasItems(2) || top() > 6 || top(1) > 6) { pushConstant(2); break; }
                auto size = [](uint8_t t) { return t == 5 ? 16 : t == 0 || t == 3 || t == 6 ? 8 : 4; };
                uint8_t a = top(), b = top(1);
                uint32_t k = uint32_t(size(b) / 4), m = (in.byte() & 1) ? uint32_t(size(b) / 4) : 0;
                emit(makeWord(Opcode::PopWord, 15, a, uint16_t((m << 8) | k)));
                pop(2);
                stack.push_back(a);
                if (!m) stack.push_back(b);
                break;
            }
            case 22:  // the array-index check
                if (hasItems(1) && (top() == 2 || top() == 4)) emit(0xFFFFFFFFu);
                else pushConstant(2);
                break;
            case 23:  // a raw word, which the verifier may refuse
                emit(in.word());
                break;
            case 24: {  // a variable whose scope is a stack item
                pushConstant(2);
                bool write = (in.byte() & 1) && hasItems(2) && top(1) == 5;
                emit(makeWord(write ? Opcode::Pop : Opcode::Push, 5, write ? 5 : 0, 0));
                emit(reference(100000 + in.byte() % 4, true, true));
                pop(write ? 2 : 1);
                if (!write) stack.push_back(5);
                break;
            }
            case 25: {  // a local's idioms the fast loop runs as one step
                const int16_t local = -7;
                const uint32_t first = reference(100000 + in.byte() % 4, true, false);
                const uint8_t form = in.byte() % 4;
                if (form <= 1) {  // local OP constant, left on the stack or stored into a local
                    emit(makeWord(Opcode::PushLocal, 5, 0, uint16_t(local)));
                    emit(first);
                    emit(makeWord(Opcode::PushImmediate, 15, 0, uint16_t(in.byte() % 7)));
                    emit(makeWord(uint8_t(OpcodeSlot::Add + in.byte() % 3), 2, 5));
                    if (form == 1) {
                        emit(makeWord(Opcode::Pop, 5, 5, uint16_t(local)));
                        emit(reference(100000 + in.byte() % 4, true, false));
                    } else {
                        stack.push_back(5);
                    }
                } else if (form == 2) {  // an element of a local array at a local's index: read, or written from a Value
                    const bool write = (in.byte() & 1) && valuesOnTop(1);
                    emit(makeWord(Opcode::PushLocal, 5, 0, uint16_t(local)));
                    emit(first);
                    emit(makeWord(Opcode::Convert, 5, 2));
                    emit(makeWord(write ? Opcode::Pop : Opcode::Push, 5, write ? 5 : 0, uint16_t(local)));
                    emit(reference(100000 + in.byte() % 4, false, false));
                    if (write) pop();
                    else stack.push_back(5);
                } else if (valuesOnTop(2)) {  // two Values combined and stored into a local
                    emit(makeWord(uint8_t(OpcodeSlot::Add + in.byte() % 3), 5, 5));
                    emit(makeWord(Opcode::Pop, 5, 5, uint16_t(local)));
                    emit(first);
                    pop(2);
                } else {
                    pushConstant(5);
                }
                break;
            }
            default: {  // the delete and declare forms
                int16_t s = scope();
                bool declare = in.byte() & 1;
                emit(makeWord(Opcode::Pop, 5, declare ? 9 : 8, uint16_t(s)));
                emit(reference(100000 + in.byte() % 4, true, false));
                if (!declare) stack.push_back(5);
                break;
            }
        }
    }

    void closeBlock(bool early) {
        size_t start = openBlocks.back();
        openBlocks.pop_back();
        size_t end = code.size();
        code[start] |= uint32_t(int32_t(end - start)) & 0x7FFFFFu;
        emit(early ? (uint32_t(Opcode::PopEnvironment) << 24) | 0xF00000u
                   : makeBranchWord(Opcode::PopEnvironment, int32_t(start + 1) - int32_t(end)));
        stack.pop_back();
    }

    std::vector<uint8_t> build() {
        while (in.more() && code.size() < 400) step();
        while (!openBlocks.empty()) {
            while (!stack.empty() && stack.back() != Frame) {
                uint8_t t = stack.back();
                if (t > 6) break;
                emit(makeWord(Opcode::PopDiscard, t));
                stack.pop_back();
            }
            closeBlock(false);
        }
        if (!stack.empty() && stack.back() != 5 && stack.back() <= 6) emit(makeWord(Opcode::Return, stack.back()));
        std::vector<uint8_t> bytes(code.size() * 4);
        if (!code.empty()) std::memcpy(bytes.data(), code.data(), bytes.size());
        return bytes;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool built = (buildWorld(), true);
    (void)built;
    if (size < 2) return 0;
    const bool quiet = data[0] & 1;
    Generator generator{Input{data + 1, size - 1}, {}, {}, {}, {}};
    std::vector<uint8_t> bytes = generator.build();
    if (bytes.empty()) return 0;

    char message[512];
    if (!verifyBytecode(bytes.data(), int32_t(bytes.size()), 0, "fuzz", message, sizeof message)) return 0;

    // The script's code: an exact-size copy, so a read past the code is caught.
    auto* block = new uint8_t[bytes.size()];
    std::memcpy(block, bytes.data(), bytes.size());
    auto* code = new CodeObject();
    code->size = int32_t(bytes.size());
    code->data = block;
    auto* entry = new CodeEntry();
    entry->notLinked = 1;
    entry->codeObject = code;
    entry->name = "fuzz";
    entry->debugSource = NoSourceText;
    entry->localsCount = 4;
    getScript(0)->codeEntry = entry;
    noteScriptTableChange();

    // Each program runs three times: over the fast loop's translated form, over
    // the plain handler path and over the debugger's loop (the translated form
    // must be as safe as the handlers, and every loop gives back what its stack held).
    for (int path = 0; path < 3; ++path) {
        quietEvaluation = quiet;
        steps = 0;
        ObjectModelMode = uint8_t(data[0] >> 1 & 1);
        interpreterTranslation = path == 0;
        interpreterHooks.debuggerConnected = path == 2 ? debuggerAttached : nullptr;
        Value result = Value::make(ValueKind::Undefined);
        executeCode(entry, selfInstance, otherInstance, &result, nullptr, 0, nullptr, nullptr);
        result.release();
        clearException();
        ExceptionState.exceptionUnwinding = false;
        ExceptionState.handlerContext = nullptr;
        ExceptionState.unwindFrame = nullptr;
        collectedInstances.reset();
        resetRuntimeErrorState();
        errorDialogsOff = true;
        for (Instance* i : {selfInstance, otherInstance}) i->destroyed = 0;
    }
    interpreterTranslation = true;
    interpreterHooks.debuggerConnected = nullptr;

    getScript(0)->codeEntry = nullptr;
    noteScriptTableChange();
    delete entry;
    delete code;
    delete[] block;
    clearException();
    ExceptionState.exceptionUnwinding = false;
    ExceptionState.handlerContext = nullptr;
    ExceptionState.unwindFrame = nullptr;
    collectedInstances.reset();
    resetRuntimeErrorState();
    errorDialogsOff = true;
    quietEvaluation = false;
    ObjectModelMode = 0;
    for (Instance* i : {selfInstance, otherInstance}) i->destroyed = 0;
    return 0;
}
