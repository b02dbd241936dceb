#include "world/script_object.h"

#include "vm/tracking_allocator.h"

int32_t instanceVariableCount = 2;
ScriptObjectTableRecord ScriptObjectTable;

int32_t ScriptObjectTableRecord::add(ScriptObject* object) {
    if (!freeSlots.empty()) {
        int32_t slot = freeSlots.back();
        freeSlots.pop_back();
        objects[size_t(slot)] = object;
        return slot;
    }
    objects.push_back(object);
    return int32_t(objects.size() - 1);
}

void ScriptObjectTableRecord::remove(int32_t slot) {
    if (slot < 0 || size_t(slot) >= objects.size() || !objects[size_t(slot)]) return;
    objects[size_t(slot)] = nullptr;
    freeSlots.push_back(slot);
}

ScriptObject::~ScriptObject() { releaseValues(); }

void ScriptObject::releaseValues() {
    if (slots) {
        for (uint32_t i = 0; i < slotCount; ++i) slots[i].release();
        freeTracked(slots);
        slots = nullptr;
    }
    if (idCells) {
        for (auto& [id, cell] : *idCells) cell.release();
        delete idCells;
        idCells = nullptr;
    }
    slotCount = slotCapacity = 0;
}

Value& ScriptObject::variableSlot(int32_t n) {
    if (slots) return slots[n];
    if (!idCells) idCells = new std::unordered_map<int32_t, Value>();
    auto [it, inserted] = idCells->try_emplace(n);
    if (inserted) it->second.setRaw(defaultKind);
    return it->second;
}

void ScriptObject::release(ScriptObject* object) {
    if (!object) return;
    ScriptObjectTable.remove(object->tableSlot);
    object->tableSlot = -1;
    delete object;
}

ScriptObject* newScriptObject(uint32_t slotCount, ValueKind defaultKind, bool allocateSlots) {
    auto* object = new ScriptObject();
    object->slotCount = slotCount;
    object->defaultKind = defaultKind;
    if (allocateSlots && slotCount > 0) {
        object->slots = static_cast<Value*>(allocateTracked(sizeof(Value) * slotCount));
        object->slotCapacity = slotCount;
        for (uint32_t i = 0; i < slotCount; ++i) object->slots[i].setRaw(defaultKind);
    }
    object->tableSlot = ScriptObjectTable.add(object);
    return object;
}
