/*
 * Creates, recycles and marks the script objects of the virtual machine. newScriptObject takes a
 * plain object from a free list or allocates one, prepares its cells and enters it in
 * ScriptObjectTable; release takes it out again and either deletes it or puts it back on the list.
 * Marking starts from an object or a value, gathers what it reaches on two shared work lists, and
 * sets one byte per object at its table index. The pool, the table and the work lists are plain
 * globals without locking.
 */
#include "world/script_object.h"

#include "vm/garbage_collector.h"
#include "vm/tracking_allocator.h"
#include "vm/variable_map.h"
#include "vm/variables.h"

int32_t instanceVariableCount = 2;
ScriptObjectTableRecord ScriptObjectTable;

namespace {
// Pooled objects are chained through poolNext and hold no table slot; the count must change with
// every push and pop.
ScriptObject* gPoolHead = nullptr;
size_t gPoolCount = 0;
}  // namespace

// The slot freed last is reused first: after removing 3 and then 7, the next object gets 7. The
// table only grows when no slot is free.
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

// An index of -1 or an already empty slot is ignored. Otherwise a second removal would list the
// slot as free twice, and two objects would later share it.
void ScriptObjectTableRecord::remove(int32_t slot) {
    if (slot < 0 || size_t(slot) >= objects.size() || !objects[size_t(slot)]) return;
    objects[size_t(slot)] = nullptr;
    freeSlots.push_back(slot);
}

// The values are cleared while the slot array still exists, then the array itself is freed. After
// release() or in the pool tableSlot is already -1, so the table removal does nothing.
ScriptObject::~ScriptObject() {
    ScriptObjectTable.remove(tableSlot);
    tableSlot = -1;
    releaseValues();
    if (slots) {
        freeTracked(slots);
        slots = nullptr;
    }
    delete namedProperties;
    namedProperties = nullptr;
    slotCount = slotCapacity = 0;
}

// An existing slot array keeps its own capacity, which may exceed the count.
void ScriptObject::initialise(uint32_t count, ValueKind kind) {
    slotCount = count;
    if (!slots) slotCapacity = count;
    defaultKind = kind;
    if (ObjectModelMode && !namedProperties) namedProperties = new VariableMap();
}

// Releases every value; slot array and named-property map stay for reuse.
void ScriptObject::releaseValues() {
    if (slots) {
        for (uint32_t i = 0; i < slotCapacity; ++i) slots[i].clear();
    }
    if (idCells) {
        for (auto& [id, cell] : *idCells) cell.release();
        delete idCells;
        idCells = nullptr;
    }
    if (namedProperties && namedProperties->count > 0) namedProperties->clear();
}

// With a slot array, n is not range-checked and must lie below slotCapacity. Without one, even a
// read creates the cell, and the reference holds until releaseValues drops the map.
Value& ScriptObject::variableSlot(int32_t n) {
    if (slots) return slots[n];
    if (!idCells) idCells = new std::unordered_map<int32_t, Value>();
    auto [it, inserted] = idCells->try_emplace(n);
    if (inserted) it->second.setRaw(defaultKind);
    return it->second;
}

// The inPool test makes a repeated release of a pooled object harmless; an instance is deleted at
// once, so its pointer must not be used again.
void ScriptObject::release(ScriptObject* object) {
    if (!object || object->inPool) return;
    ScriptObjectTable.remove(object->tableSlot);
    object->tableSlot = -1;
    if (object->isInstance) {
        delete object;
        return;
    }
    object->releaseValues();
    object->scopeLink = nullptr;
    object->accessorMarker = 0;
    object->collectStamp = 0;
    object->textVisitStamp = 0;
    object->inPool = 1;
    object->poolNext = gPoolHead;
    gPoolHead = object;
    ++gPoolCount;
}

ScriptObject* newScriptObject(uint32_t slotCount, ValueKind defaultKind, bool allocateSlots) {
    ScriptObject* object = gPoolHead;
    if (object) {
        gPoolHead = object->poolNext;
        --gPoolCount;
        object->poolNext = nullptr;
        object->inPool = 0;
    } else {
        object = new ScriptObject();
    }
    // An object made without a slot array keeps its cells by id, as a new one would.
    if (object->slots && !allocateSlots) {
        freeTracked(object->slots);
        object->slots = nullptr;
        object->slotCapacity = 0;
    }
    // A reused slot array grows to the new count, so no slot below it lies outside.
    if (object->slots && object->slotCapacity < slotCount) {
        object->slots = static_cast<Value*>(reallocateTracked(object->slots, sizeof(Value) * slotCount));
        // Growing from 4 to 10 slots gives cells 4 to 9 a kind before anything reads or clears
        // them.
        for (uint32_t i = object->slotCapacity; i < slotCount; ++i) object->slots[i].setRaw(ValueKind::Undefined);
        object->slotCapacity = slotCount;
    }
    object->initialise(slotCount, defaultKind);
    if (object->slots && defaultKind != ValueKind::Undefined) {
        for (uint32_t i = 0; i < object->slotCapacity; ++i) object->slots[i].setRaw(defaultKind);
    }
    // With a count of 0 no array is made, so variableSlot falls back to cells by id.
    if (allocateSlots && !object->slots && slotCount > 0) {
        object->slots = static_cast<Value*>(allocateTracked(sizeof(Value) * slotCount));
        object->slotCapacity = slotCount;
        for (uint32_t i = 0; i < slotCount; ++i) object->slots[i].setRaw(defaultKind);
    }
    object->tableSlot = ScriptObjectTable.add(object);
    return object;
}

void drainObjectPool() {
    while (ScriptObject* object = gPoolHead) {
        // The head moves on before the delete, because the link lives inside the object.
        gPoolHead = object->poolNext;
        object->inPool = 0;
        delete object;
    }
    gPoolCount = 0;
}

size_t pooledObjectCount() { return gPoolCount; }

// ---------------------------------------------------------------- marking

namespace {

// Marking walks an explicit work list, so long chains of objects or nested
// arrays cannot exhaust the native stack. The lists keep their capacity.
std::vector<ScriptObject*> gObjectWork;
std::vector<RefArray*> gArrayWork;
bool gDraining = false;

void pushMarkWork(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Object:
        case ValueKind::Accessor:
            if (value.obj) gObjectWork.push_back(value.obj);
            break;
        case ValueKind::Array:
            if (value.arr) gArrayWork.push_back(value.arr);
            break;
        default:
            break;
    }
}

void visitObject(ScriptObject* object, uint8_t* marks, size_t length) {
    // Stamping before the cells are walked ends cycles: an object that refers to itself is queued
    // again but returns here.
    if (object->collectStamp == CollectionStamp) return;
    object->collectStamp = CollectionStamp;
    // An object whose slot lies outside the marks array gets no byte, yet its contents are still
    // walked.
    if (object->tableSlot >= 0 && size_t(object->tableSlot) < length) marks[object->tableSlot] = 1;
    if (object->idCells) {
        for (const auto& [id, cell] : *object->idCells) pushMarkWork(cell);
    }
    if (object->namedProperties) {
        for (auto it = VariableMapIterator::begin(*object->namedProperties); it.node; it.advance()) {
            pushMarkWork(it.node->key);
            pushMarkWork(it.node->value);
        }
    }
    if (object->slots) {
        // A reused array can be longer than the count: with count 3 and capacity 8, cells 0 to 2
        // are walked.
        for (uint32_t i = 0; i < object->slotCount && i < object->slotCapacity; ++i) pushMarkWork(object->slots[i]);
    }
}

// Arrays have no mark byte; the stamp alone keeps a shared or self-containing array from being
// walked twice.
void visitArray(RefArray* record) {
    if (record->markStamp == CollectionStamp) return;
    record->markStamp = CollectionStamp;
    for (int32_t r = 0; r < record->rowCount; ++r) {
        const ArrayRow& row = record->rows[r];
        for (int32_t c = 0; c < row.count; ++c) pushMarkWork(row.elements[c]);
    }
}

void drainMarkWork(uint8_t* marks, size_t length) {
    if (gDraining) return;  // the outer drain finishes the work
    gDraining = true;
    while (!gObjectWork.empty() || !gArrayWork.empty()) {
        if (!gArrayWork.empty()) {
            RefArray* record = gArrayWork.back();
            gArrayWork.pop_back();
            visitArray(record);
        } else {
            ScriptObject* object = gObjectWork.back();
            gObjectWork.pop_back();
            visitObject(object, marks, length);
        }
    }
    gDraining = false;
}

}  // namespace

void ScriptObject::markReachable(uint8_t* marks, size_t length) {
    gObjectWork.push_back(this);
    drainMarkWork(marks, length);
}

void markValue(const Value& value, uint8_t* marks, size_t length) {
    pushMarkWork(value);
    drainMarkWork(marks, length);
}
