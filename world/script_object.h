#pragma once
// The variable-holder object of the virtual machine: numbered value slots,
// an id-keyed cell map when there is no slot array, and bookkeeping for the
// collector and the text form. Instances and object-model objects build on it.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vm/value.h"

class VariableMap;

struct ScriptObject {
    Value* slots = nullptr;      // slot array, or null when cells live in idCells
    uint32_t slotCount = 0;
    uint32_t slotCapacity = 0;
    ValueKind defaultKind = ValueKind::Unset;
    std::unordered_map<int32_t, Value>* idCells = nullptr;  // node-based: cells keep their address
    VariableMap* namedProperties = nullptr;  // object-model mode only
    ScriptObject* scopeLink = nullptr;
    uint32_t accessorMarker = 0;
    int32_t tableSlot = -1;
    uint32_t collectStamp = 0;
    uint32_t textVisitStamp = 0;

    virtual ~ScriptObject();

    // The value cell of slot n (created with the default kind when missing).
    Value& variableSlot(int32_t n);
    // Frees an object nothing refers to any more.
    static void release(ScriptObject* object);

protected:
    void releaseValues();
};

// Number of numbered variable slots every script object gets (at least 2).
extern int32_t instanceVariableCount;

ScriptObject* newScriptObject(uint32_t slotCount, ValueKind defaultKind, bool allocateSlots);

// Every live script object, by slot; the index is the object's tableSlot.
struct ScriptObjectTableRecord {
    std::vector<ScriptObject*> objects;
    std::vector<int32_t> freeSlots;
    size_t capacity() const { return objects.size(); }
    int32_t add(ScriptObject* object);
    void remove(int32_t slot);
};
extern ScriptObjectTableRecord ScriptObjectTable;
