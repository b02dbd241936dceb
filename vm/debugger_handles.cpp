#include "vm/debugger_handles.h"

#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vm/code_table.h"
#include "vm/loop/bytecode_verifier.h"
#include "vm/opcodes.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/value.h"

namespace {

constexpr int KindShift = 60;
constexpr uint64_t CodeIndexMask = (uint64_t(1) << 20) - 1;  // bits 32-51
constexpr uint64_t CodeGenerationMask = 0xFF;                // bits 52-59
constexpr uint64_t GenerationMask = (uint64_t(1) << 28) - 1; // bits 32-59

struct Slot {
    DebuggerHandleKind kind{};
    uint32_t generation = 1;
    const void* record = nullptr;  // null: free
};

struct Table {
    std::vector<Slot> slots;
    // Free slots per kind: a slot serves one kind for life, so its generation
    // is always read through the same mask.
    std::vector<uint32_t> freeSlots[5];
    std::unordered_map<const void*, uint32_t> byRecord[5];  // per kind
    int32_t live = 0;
};

// Never destroyed: objects freed during exit may still look their slot up.
Table& table() {
    static Table* instance = new Table;
    return *instance;
}

uint32_t generationOf(const Slot& slot) {
    return slot.kind == DebuggerHandleKind::Code ? uint32_t(slot.generation & CodeGenerationMask)
                                                 : uint32_t(slot.generation & GenerationMask);
}

// The slot of a record, taken on first sight; false when the table is full.
bool slotFor(DebuggerHandleKind kind, const void* record, uint32_t& index) {
    Table& t = table();
    auto& map = t.byRecord[int(kind)];
    auto found = map.find(record);
    if (found != map.end()) {
        index = found->second;
        return true;
    }
    std::vector<uint32_t>& free = t.freeSlots[int(kind)];
    if (!free.empty()) {
        index = free.back();
        free.pop_back();
    } else {
        if (t.slots.size() > CodeIndexMask) return false;  // code handles hold 20 index bits
        index = uint32_t(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    slot.kind = kind;
    slot.record = record;
    map.emplace(record, index);
    ++t.live;
    return true;
}

void freeSlot(uint32_t index) {
    Table& t = table();
    Slot& slot = t.slots[index];
    t.byRecord[int(slot.kind)].erase(slot.record);
    slot.record = nullptr;
    ++slot.generation;  // every handle of the slot goes stale
    --t.live;
    // A slot whose generation field would start again is retired: a handle
    // of an older generation can never name the slot's next record.
    if (generationOf(slot) != 0) t.freeSlots[int(slot.kind)].push_back(index);
}

uint64_t plainHandle(DebuggerHandleKind kind, uint32_t index) {
    const Slot& slot = table().slots[index];
    return (uint64_t(kind) << KindShift) | (uint64_t(generationOf(slot)) << 32) | index;
}

// The live record a plain (non-code) handle names, or null.
const void* plainRecord(uint64_t handle, DebuggerHandleKind kind) {
    if (handle >> KindShift != uint64_t(kind)) return nullptr;
    Table& t = table();
    uint64_t index = handle & 0xFFFFFFFFu;
    if (index >= t.slots.size()) return nullptr;
    const Slot& slot = t.slots[index];
    if (!slot.record || slot.kind != kind || ((handle >> 32) & GenerationMask) != generationOf(slot)) return nullptr;
    return slot.record;
}

// Loaded code is the code table's, or a script's private entry bound outside it.
bool entryIsLoaded(const CodeEntry* entry) {
    for (int32_t i = 0; i < CodeTable.count; ++i) {
        if (CodeTable.entries[i] == entry) return true;
    }
    for (int32_t i = 0; i < ScriptTable.count; ++i) {
        const ScriptAsset* script = ScriptTable.records ? ScriptTable.records[i] : nullptr;
        if (script && script->codeEntry == entry) return true;
    }
    return false;
}

uint32_t readWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Whether offset starts an instruction of the code; a planted break word
// counts as the instruction it replaced.
bool onInstructionBoundary(const CodeObject* code, int32_t offset) {
    const uint8_t* bytes = code->bytecode();
    int32_t length = code->length();
    if (!bytes || offset < 0 || offset + 4 > length || (offset & 3)) return false;
    int32_t pc = 0;
    while (pc < offset) {
        InstructionWord word = readWord(bytes + pc);
        if (opcodeOf(word) == Opcode::Break && (word & 0xFFFF) == 0) {
            uint32_t saved = 0;
            if (savedBreakpointWord && savedBreakpointWord(bytes + pc, saved)) word = saved;
        }
        pc += instructionSize(word);
    }
    return pc == offset;
}

}  // namespace

uint64_t handleForCode(CodeEntry* entry, int32_t offset) {
    uint32_t index;
    if (!entry || offset < 0 || !slotFor(DebuggerHandleKind::Code, entry, index)) return 0;
    const Slot& slot = table().slots[index];
    return (uint64_t(DebuggerHandleKind::Code) << KindShift) | (uint64_t(generationOf(slot)) << 52) |
           (uint64_t(index) << 32) | uint32_t(offset);
}

uint64_t handleForCodeObject(const void* codeObject, int32_t offset) {
    if (!codeObject) return 0;
    for (int32_t i = 0; i < CodeTable.count; ++i) {
        CodeEntry* entry = CodeTable.entries[i];
        if (entry && entry->codeObject == codeObject) return handleForCode(entry, offset);
    }
    return 0;
}

uint64_t handleForArray(RefArray* array) {
    uint32_t index;
    if (!array || !slotFor(DebuggerHandleKind::Array, array, index)) return 0;
    array->debuggerHandle = true;
    return plainHandle(DebuggerHandleKind::Array, index);
}

uint64_t handleForObject(ScriptObject* object) {
    uint32_t index;
    if (!object || !slotFor(DebuggerHandleKind::Object, object, index)) return 0;
    object->debuggerHandle = 1;
    return plainHandle(DebuggerHandleKind::Object, index);
}

uint64_t handleForPointer(const void* pointer) {
    uint32_t index;
    if (!pointer || !slotFor(DebuggerHandleKind::Pointer, pointer, index)) return 0;
    return plainHandle(DebuggerHandleKind::Pointer, index);
}

uint8_t* resolveCodeHandle(uint64_t handle, CodeEntry** entryOut, int32_t* offsetOut) {
    if (handle >> KindShift != uint64_t(DebuggerHandleKind::Code)) return nullptr;
    Table& t = table();
    uint64_t index = (handle >> 32) & CodeIndexMask;
    if (index >= t.slots.size()) return nullptr;
    const Slot& slot = t.slots[index];
    if (!slot.record || slot.kind != DebuggerHandleKind::Code || ((handle >> 52) & CodeGenerationMask) != generationOf(slot))
        return nullptr;
    auto* entry = static_cast<CodeEntry*>(const_cast<void*>(slot.record));
    uint32_t offset = uint32_t(handle);
    if (offset > uint32_t(INT32_MAX) || !entryIsLoaded(entry) || !entry->codeObject ||
        !onInstructionBoundary(entry->codeObject, int32_t(offset)))
        return nullptr;
    if (entryOut) *entryOut = entry;
    if (offsetOut) *offsetOut = int32_t(offset);
    // The loaded code lives in the game's own memory; breakpoints write into it.
    return const_cast<uint8_t*>(entry->codeObject->bytecode()) + offset;
}

RefArray* resolveArrayHandle(uint64_t handle) {
    return static_cast<RefArray*>(const_cast<void*>(plainRecord(handle, DebuggerHandleKind::Array)));
}

ScriptObject* resolveObjectHandle(uint64_t handle) {
    return static_cast<ScriptObject*>(const_cast<void*>(plainRecord(handle, DebuggerHandleKind::Object)));
}

void forgetDebuggerArray(const RefArray* array) {
    auto& map = table().byRecord[int(DebuggerHandleKind::Array)];
    auto found = map.find(array);
    if (found != map.end()) freeSlot(found->second);
}

void forgetDebuggerObject(const ScriptObject* object) {
    const_cast<ScriptObject*>(object)->debuggerHandle = 0;
    auto& map = table().byRecord[int(DebuggerHandleKind::Object)];
    auto found = map.find(object);
    if (found != map.end()) freeSlot(found->second);
}

void clearDebuggerHandles() {
    Table& t = table();
    for (uint32_t i = 0; i < t.slots.size(); ++i) {
        Slot& slot = t.slots[i];
        if (!slot.record) continue;
        // Marked records that are still alive lose their mark.
        if (slot.kind == DebuggerHandleKind::Array) static_cast<RefArray*>(const_cast<void*>(slot.record))->debuggerHandle = false;
        if (slot.kind == DebuggerHandleKind::Object) static_cast<ScriptObject*>(const_cast<void*>(slot.record))->debuggerHandle = 0;
        freeSlot(i);
    }
}

int32_t debuggerHandleCount() { return table().live; }
