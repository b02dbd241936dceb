#include "vm/script_object.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "base/tracking_allocator.h"
#include "vm/debugger_handles.h"
#include "vm/garbage_collector.h"
#include "vm/locals_pool.h"
#include "vm/loop/member_access.h"
#include "vm/value_quick.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

int32_t instanceVariableCount = 2;
ScriptObjectTableRecord ScriptObjectTable;

ScriptObject* LocalsPoolHead = nullptr;
size_t PooledObjectCount = 0;

namespace {
ScriptObject* gPoolHead = nullptr;

// ---------------------------------------------------------------- cell pool

struct CellBlock {
    Value* cells;
    CellBlock* next;
};
CellBlock* gBlocks = nullptr;
Value* gFreeCells = nullptr;  // first word of a free cell links the next
size_t gCellsInUse = 0;
size_t gCellsFree = 0;
size_t gBlockCount = 0;

Value*& nextFreeCell(Value* cell) { return *reinterpret_cast<Value**>(cell); }

void addCellBlock() {
    auto* cells = static_cast<Value*>(::operator new(sizeof(Value) * ValueCellPool::BlockCells, std::align_val_t(16)));
    gBlocks = new CellBlock{cells, gBlocks};
    ++gBlockCount;
    for (size_t i = ValueCellPool::BlockCells; i-- > 0;) {
        nextFreeCell(&cells[i]) = gFreeCells;
        gFreeCells = &cells[i];
    }
    gCellsFree += ValueCellPool::BlockCells;
}

// Gives a released cell back to the pool, or leaves a cell from elsewhere alone.
void returnCell(Value* cell) {
    cell->release();
    ValueCellPool::give(cell);
}

// The cell handed out for an id outside an object's slot array.
Value gScratchCell;
}  // namespace

Value* ValueCellPool::take(bool zeroed) {
    if (!gFreeCells) addCellBlock();
    Value* cell = gFreeCells;
    gFreeCells = nextFreeCell(cell);
    --gCellsFree;
    ++gCellsInUse;
    if (zeroed) {
        cell->i64 = 0;
        cell->flags = 0;
        cell->kindWord = 0;
    } else {
        cell->setRaw(ValueKind::Unset);
    }
    return cell;
}

bool ValueCellPool::contains(const Value* cell) {
    for (CellBlock* block = gBlocks; block; block = block->next) {
        if (cell >= block->cells && cell < block->cells + BlockCells) return true;
    }
    return false;
}

bool ValueCellPool::give(Value* cell) {
    if (!cell || !contains(cell)) return false;
    nextFreeCell(cell) = gFreeCells;
    gFreeCells = cell;
    --gCellsInUse;
    ++gCellsFree;
    return true;
}

size_t ValueCellPool::cellsInUse() { return gCellsInUse; }
size_t ValueCellPool::cellsFree() { return gCellsFree; }
size_t ValueCellPool::blockCount() { return gBlockCount; }

// ---------------------------------------------------------------- id map

// A refused first table leaves the map empty with no table: the first insert tries again.
VariableIdMap::VariableIdMap() { (void)grow(); }

VariableIdMap::~VariableIdMap() { freeTracked(entries_); }

void VariableIdMap::place(int32_t key, uint32_t hash, Value* cell) {
    uint32_t position = hash & mask_;
    uint32_t walked = 0;
    for (;;) {
        Entry& entry = entries_[position];
        if (entry.hash == 0) {
            entry = Entry{key, hash, cell};
            ++count_;
            return;
        }
        uint32_t theirs = distance(position, entry.hash);
        if (theirs < walked) {
            Entry displaced = entry;
            entry = Entry{key, hash, cell};
            key = displaced.key;
            hash = displaced.hash;
            cell = displaced.cell;
            walked = theirs;
        }
        position = (position + 1) & mask_;
        ++walked;
    }
}

Value* VariableIdMap::insert(int32_t key, Value* cell) {
    const uint32_t hash = hashOf(key);
    // An existing key keeps its place; only its cell changes.
    uint32_t position = hash & mask_;
    for (uint32_t probes = 0; entries_; ++probes) {
        Entry& entry = entries_[position];
        if (entry.hash == 0 || probes > distance(position, entry.hash)) break;
        if (entry.hash == hash && entry.key == key) {
            Value* old = entry.cell;
            entry.cell = cell;
            return old;
        }
        position = (position + 1) & mask_;
    }
    if (!reserveOne()) return nullptr;
    place(key, hash, cell);
    return nullptr;
}

bool VariableIdMap::reserveOne() {
    if (count_ <= threshold_ && count_ + 1 < capacity_) return true;
    // Past the threshold a refused growth still leaves room while a slot stays empty.
    return grow() || count_ + 1 < capacity_;
}

bool VariableIdMap::grow() {
    const uint32_t grown = capacity_ ? capacity_ * 2 : InitialCapacity;
    auto* fresh = static_cast<Entry*>(allocateTracked(sizeof(Entry) * grown));
    if (!fresh) return false;
    for (uint32_t i = 0; i < grown; ++i) fresh[i] = Entry{0, 0, nullptr};
    Entry* old = entries_;
    const uint32_t oldCapacity = capacity_;
    entries_ = fresh;
    capacity_ = grown;
    mask_ = capacity_ - 1;
    threshold_ = capacity_ * LoadEighths / 8;
    count_ = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        if (old[i].hash) place(old[i].key, old[i].hash, old[i].cell);
    }
    freeTracked(old);
    return true;
}

bool VariableIdMap::entryAt(uint32_t i, Value*& cell, int32_t& key) const {
    if (i >= count_) return false;
    for (uint32_t position = 0; position < capacity_; ++position) {
        if (!entries_[position].hash) continue;
        if (i-- == 0) {
            cell = entries_[position].cell;
            key = entries_[position].key;
            return true;
        }
    }
    return false;
}

void VariableIdMap::clear() {
    for (uint32_t i = 0; i < capacity_; ++i) entries_[i] = Entry{0, 0, nullptr};
    count_ = 0;
}

// ---------------------------------------------------------------- object table

int32_t ScriptObjectTableRecord::add(ScriptObject* object) {
    if (live >= capacity_) {
        size_t grown = capacity_ < 16 ? 16 : capacity_ + capacity_ / 2;
        // Lives for the process, so it stays out of the per-module tracked blocks.
        objects = static_cast<ScriptObject**>(std::realloc(objects, sizeof(ScriptObject*) * grown));
        for (size_t i = capacity_; i < grown; ++i) objects[i] = nullptr;
        hint = capacity_;
        capacity_ = grown;
    }
    if (hint >= capacity_) hint = 0;
    for (size_t n = 0, i = hint; n < capacity_; ++n, i = (i + 1 == capacity_ ? 0 : i + 1)) {
        if (objects[i]) continue;
        objects[i] = object;
        hint = i;
        ++live;
        return int32_t(i);
    }
    ++live;
    return -1;
}

void ScriptObjectTableRecord::remove(int32_t index) {
    if (index < 0 || size_t(index) >= capacity_ || !objects[size_t(index)]) return;
    objects[size_t(index)] = nullptr;
    --live;
    hint = size_t(index);
}

// ---------------------------------------------------------------- objects

ScriptObject::~ScriptObject() {
    if (debuggerHandle) forgetDebuggerObject(this);
    ScriptObjectTable.remove(gcIndex);
    gcIndex = -1;
    releaseValues();
    delete variables;
    variables = nullptr;
    if (slots) {
        freeTracked(slots);
        slots = nullptr;
    }
    delete namedProperties;
    namedProperties = nullptr;
    slotCount = slotCapacity = 0;
}

void ScriptObject::initialise(uint32_t count, ValueKind kind) {
    slotCount = count;
    if (!slots) slotCapacity = count;
    defaultKind = kind;
    if (ObjectModelMode && !namedProperties) namedProperties = new VariableMap();
}

// Releases every value and gives the map's cells back; the slot array, the
// emptied map and the named-property map stay for reuse.
void ScriptObject::releaseValues() {
    if (slots) {
        for (uint32_t i = 0; i < slotCapacity; ++i) slots[i].clear();
    }
    releaseVariables();
    if (namedProperties && namedProperties->count > 0) namedProperties->clear();
}

void ScriptObject::releaseVariables() {
    if (!variables || variables->count() == 0) return;
    variables->forEach([](int32_t, Value* cell) { returnCell(cell); });
    variables->clear();
}

Value& ScriptObject::variableSlotMiss(int32_t n) {
    if (slots) {
        if (n >= 0 && uint32_t(n) < slotCapacity) return slots[n];
        // Ids come from bytecode: one outside the array reads as unset and keeps nothing.
        gScratchCell.release();
        gScratchCell.setRaw(ValueKind::Unset);
        return gScratchCell;
    }
    if (!variables) variables = new VariableIdMap();
    if (Value* cell = variables->find(n)) return *cell;
    if (!variables->reserveOne()) {
        // Refused by the memory ceiling: as an id outside the array, unset, keeping nothing.
        gScratchCell.release();
        gScratchCell.setRaw(ValueKind::Unset);
        return gScratchCell;
    }
    Value* cell = ValueCellPool::take();
    cell->setRaw(defaultKind);
    variables->insert(n, cell);
    return *cell;
}

Value* ScriptObject::memberSlotByName(const char* name) {
    if (!name) return nullptr;
    int32_t id = this == GlobalObject ? findGlobalVariableSlot(name) : findInstanceVariableSlot(name);
    if (id >= 0 && uint32_t(id) < slotCount && (!slots || uint32_t(id) < slotCapacity)) return &variableSlot(id);
    if (!namedProperties) return nullptr;
    if (VariableNode* node = namedProperties->find(name)) return &node->value;
    VariableNode* node = newVariableNode(name);
    if (!node) return nullptr;
    node->value.clear();
    node->value.setRaw(ValueKind::Unset);
    namedProperties->insertNode(node);
    return &node->value;
}

bool ScriptObject::isExtensible() { return isObjectExtensible(this); }

Value* ScriptObject::memberCellForStore(const char* name) {
    if (!isExtensible()) return nullptr;
    Value* cell = memberSlotByName(name);
    if (cell) cell->release();
    return cell;
}

void ScriptObject::setMemberObject(const char* name, ScriptObject* value, uint32_t flags) {
    if (Value* cell = memberCellForStore(name)) {
        *cell = Value::makeObject(value);
        cell->flags = flags;
    }
}

void ScriptObject::setMemberBool(const char* name, bool value, uint32_t flags) {
    setMemberReal(name, value ? 1.0 : 0.0, flags);
}

void ScriptObject::setMemberInt(const char* name, int32_t value, uint32_t flags) { setMemberReal(name, double(value), flags); }

void ScriptObject::setMemberReal(const char* name, double value, uint32_t flags) {
    if (Value* cell = memberCellForStore(name)) {
        *cell = Value::makeReal(value);
        cell->flags = flags;
    }
}

void ScriptObject::setMemberInt64(const char* name, int64_t value, uint32_t flags) {
    if (Value* cell = memberCellForStore(name)) {
        *cell = Value::makeInt64(value);
        cell->flags = flags;
    }
}

void ScriptObject::setMemberString(const char* name, const char* text, uint32_t flags) {
    if (Value* cell = memberCellForStore(name)) {
        cell->initString(text ? text : "");
        cell->flags = flags;
    }
}

void ScriptObject::setMemberPointer(const char* name, void* pointer, uint32_t flags) {
    if (Value* cell = memberCellForStore(name)) *cell = Value::makePointer(pointer, flags);
}

void ScriptObject::setMemberNull(const char* name, uint32_t flags) {
    if (Value* cell = memberCellForStore(name)) cell->setRaw(ValueKind::Null, flags);
}

void ScriptObject::setMemberValue(const char* name, const Value& value, uint32_t flags) {
    Value copy;
    copyValue(copy, value);  // taken before the cell is released, in case value lives there
    if (Value* cell = memberCellForStore(name)) {
        *cell = copy;
        // Array ownership travels in the flags and stays with the stored copy.
        cell->flags = flags | (cell->is(ValueKind::Array) ? copy.flags & ValueFlags::ArrayOwner : 0u);
    } else {
        copy.release();
    }
}

void ScriptObject::release(ScriptObject* object) {
    if (!object || object->inPool) return;
    ScriptObjectTable.remove(object->gcIndex);
    object->gcIndex = -1;
    if (object->isInstance) {
        delete object;
        return;
    }
    object->releaseValues();
    object->scopeLink = nullptr;
    object->accessorMarker = 0;
    object->gcStamp = 0;
    object->textVisitStamp = 0;
    object->inPool = 1;
    if (object->debuggerHandle) forgetDebuggerObject(object);
    object->poolNext = gPoolHead;
    gPoolHead = object;
    ++PooledObjectCount;
}

ScriptObject* newScriptObject(uint32_t slotCount, ValueKind defaultKind, bool allocateSlots) {
    ScriptObject* object = gPoolHead;
    if (object) {
        gPoolHead = object->poolNext;
        --PooledObjectCount;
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
        if (growTracked(object->slots, slotCount)) {
            for (uint32_t i = object->slotCapacity; i < slotCount; ++i) object->slots[i].setRaw(ValueKind::Undefined);
            object->slotCapacity = slotCount;
        } else {
            // Refused: the array goes, and the object keeps its cells by id as one made without it.
            freeTracked(object->slots);
            object->slots = nullptr;
            object->slotCapacity = 0;
        }
    }
    object->initialise(slotCount, defaultKind);
    if (object->slots && defaultKind != ValueKind::Undefined) {
        for (uint32_t i = 0; i < object->slotCapacity; ++i) object->slots[i].setRaw(defaultKind);
    }
    if (allocateSlots && !object->slots && slotCount > 0) {
        // Refused: the object keeps its cells by id, as one made without a slot array.
        object->slots = static_cast<Value*>(allocateTracked(sizeof(Value) * slotCount));
        object->slotCapacity = slotCount;
        if (object->slots)
            for (uint32_t i = 0; i < slotCount; ++i) object->slots[i].setRaw(defaultKind);
    }
    object->gcIndex = ScriptObjectTable.add(object);
    return object;
}

ScriptObject* newLocalsObject(int32_t slotCount) {
    const uint32_t count = uint32_t(std::max(slotCount, 0));
    if (ScriptObject* object = takePooledLocals(count)) return object;
    ScriptObject* object = LocalsPoolHead;
    // The slots in use are the first `count` of the pooled block: the call sees (and its
    // release clears) only those, and the rest stay Unset for a call that needs more.
    const size_t blockSlots = object ? TrackingAllocator::blockSize(object->slots) / sizeof(Value) : 0;
    if (!object || ObjectModelMode || blockSlots < count) {
        object = newScriptObject(count, ValueKind::Unset, true);
        object->scopeLink = nullptr;
        return object;
    }
    LocalsPoolHead = object->poolNext;
    --PooledObjectCount;
    object->poolNext = nullptr;
    object->inPool = 0;
    for (uint32_t i = object->slotCapacity; i < count; ++i) object->slots[i].setRaw(ValueKind::Unset);
    object->slotCapacity = count;
    object->slotCount = count;
    object->defaultKind = ValueKind::Unset;
    // Outside object-model mode nothing sweeps and no closure keeps locals past
    // their call, so they stay out of the collector's table.
    object->gcIndex = -1;
    return object;
}

void releaseLocalsObject(ScriptObject* object) {
    if (givePooledLocals(object)) return;
    // Only a plain object with a slot array and nothing else keeps its slots for the next call.
    if (!object || object->inPool || object->isInstance || !object->slots || object->namedProperties ||
        (object->variables && object->variables->count() > 0) || object->debuggerHandle) {
        ScriptObject::release(object);
        return;
    }
    ScriptObjectTable.remove(object->gcIndex);
    object->gcIndex = -1;
    clearPooledLocals(object);
}

void drainObjectPool() {
    for (ScriptObject** head : {&gPoolHead, &LocalsPoolHead}) {
        while (ScriptObject* object = *head) {
            *head = object->poolNext;
            object->inPool = 0;
            delete object;
        }
    }
    PooledObjectCount = 0;
}

size_t pooledObjectCount() { return PooledObjectCount; }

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
    if (object->gcStamp == CollectionStamp) return;
    object->gcStamp = CollectionStamp;
    if (object->gcIndex >= 0 && size_t(object->gcIndex) < length) marks[object->gcIndex] = 1;
    if (object->variables) {
        object->variables->forEach([](int32_t, Value* cell) { pushMarkWork(*cell); });
    }
    if (object->namedProperties) {
        for (auto it = VariableMapIterator::begin(*object->namedProperties); it.node; it.advance()) {
            pushMarkWork(it.node->key);
            pushMarkWork(it.node->value);
        }
    }
    if (object->slots) {
        for (uint32_t i = 0; i < object->slotCount && i < object->slotCapacity; ++i) pushMarkWork(object->slots[i]);
    }
    // A closure's locals lead to the locals around them, which it still reads.
    if (object->scopeLink) gObjectWork.push_back(object->scopeLink);
}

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
