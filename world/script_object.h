#pragma once
// The variable-holder object of the virtual machine: numbered value slots,
// an id-keyed cell map when there is no slot array, the named-property map of
// the object model, the scope link, and bookkeeping for the collector and the
// text form. Instances and object-model objects build on it.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vm/value.h"

class VariableMap;

// Accessor marker of an object that is an accessor record (getter/setter pair).
constexpr uint32_t AccessorRecordMarker = 2;

struct ScriptObject {
    Value* slots = nullptr;      // slot array, or null when cells live in idCells
    ScriptObject* poolNext = nullptr;  // link of the pool of released objects
    uint32_t slotCount = 0;
    uint32_t slotCapacity = 0;
    ValueKind defaultKind = ValueKind::Unset;
    std::unordered_map<int32_t, Value>* idCells = nullptr;  // node-based: cells keep their address
    VariableMap* namedProperties = nullptr;  // object-model mode only
    ScriptObject* scopeLink = nullptr;  // next outer scope; for locals the enclosing locals
    uint32_t accessorMarker = 0;
    int32_t tableSlot = -1;
    uint32_t collectStamp = 0;
    uint32_t textVisitStamp = 0;
    uint8_t isInstance = 0;
    uint8_t inPool = 0;

    ScriptObject() = default;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    virtual ~ScriptObject();

    // The value cell of slot n (created with the default kind when missing).
    Value& variableSlot(int32_t n);
    // Once per collection stamp: sets the object's mark byte (when its table slot
    // lies inside the array) and marks every object reached through its cells,
    // named properties (keys and values) and slots, and through array elements.
    void markReachable(uint8_t* marks, size_t length);
    // Frees an object nothing refers to any more: an instance is deleted, a
    // plain object releases its values and returns to the pool.
    static void release(ScriptObject* object);
    // Sets the counts and, in object-model mode, the named-property map.
    void initialise(uint32_t count, ValueKind kind);

protected:
    void releaseValues();
};

// Marks the object of a value of kind Object or Accessor, and what an array reaches.
void markValue(const Value& value, uint8_t* marks, size_t length);

// Number of numbered variable slots every script object gets (at least 2).
extern int32_t instanceVariableCount;

ScriptObject* newScriptObject(uint32_t slotCount, ValueKind defaultKind, bool allocateSlots);
// Deletes every pooled object.
void drainObjectPool();
size_t pooledObjectCount();

// Every live script object, by slot; the index is the object's tableSlot.
struct ScriptObjectTableRecord {
    std::vector<ScriptObject*> objects;
    std::vector<int32_t> freeSlots;
    size_t capacity() const { return objects.size(); }
    size_t liveCount() const { return objects.size() - freeSlots.size(); }
    int32_t add(ScriptObject* object);
    void remove(int32_t slot);
};
extern ScriptObjectTableRecord ScriptObjectTable;
