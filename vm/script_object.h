#pragma once
// The variable-holder object of the virtual machine: numbered value slots,
// an id-keyed variable map when there is no slot array, the named-property map
// of the object model, the scope link, and bookkeeping for the collector and
// the text form. Instances and object-model objects build on it.
#include <cstddef>
#include <cstdint>

#include "vm/value.h"

class VariableMap;
struct ScriptObject;

// Accessor marker of an object that is an accessor record (getter/setter pair).
constexpr uint32_t AccessorRecordMarker = 2;

// The 16-byte value cells of every VariableIdMap: blocks of 65,535 cells and one
// free list threaded through the first word of each free cell. Blocks are never
// returned, so taking and giving back cells in steady state allocates nothing.
struct ValueCellPool {
    static constexpr size_t BlockCells = 65535;
    // A cell of kind Unset with a zero payload when zeroed is false; all-zero bytes otherwise.
    static Value* take(bool zeroed = false);
    // Puts a pool cell back (its content must already be released); false when
    // the cell lies in no block.
    static bool give(Value* cell);
    static bool contains(const Value* cell);
    static size_t cellsInUse();
    static size_t cellsFree();
    static size_t blockCount();
};

// Variable id to value cell: open addressing with Robin Hood probing. Every key
// gets a non-zero stored hash and a match compares the key itself, so ids that
// share a hash (k and k + 2^31, -1 and 0x7FFFFFFF) stay apart.
class VariableIdMap {
public:
    struct Entry {
        int32_t key;
        uint32_t hash;  // 0: empty
        Value* cell;
    };
    static constexpr uint32_t InitialCapacity = 8;
    // Growth threshold numerator over 8: the map doubles once count exceeds 3/4.
    static constexpr uint32_t LoadEighths = 6;

    VariableIdMap();
    ~VariableIdMap();
    VariableIdMap(const VariableIdMap&) = delete;
    VariableIdMap& operator=(const VariableIdMap&) = delete;

    static uint32_t hashOf(int32_t key) {
        uint32_t h = (uint32_t(key) + 1u) & 0x7FFFFFFFu;
        return h ? h : 0x40000000u;  // never the empty marker
    }
    Value* find(int32_t key) const {
        if (!entries_) return nullptr;
        const uint32_t hash = hashOf(key);
        uint32_t position = hash & mask_;
        for (uint32_t probes = 0;; ++probes) {
            const Entry& entry = entries_[position];
            if (entry.key == key && entry.hash == hash) return entry.cell;
            if (entry.hash == 0 || probes > distance(position, entry.hash)) return nullptr;
            position = (position + 1) & mask_;
        }
    }
    // Stores cell under key, replacing the cell of an existing key (returned, else null).
    // A new key the memory ceiling leaves no room for is not stored: a caller
    // that must know asks reserveOne first.
    Value* insert(int32_t key, Value* cell);
    // Room for one more key; false, the map as it was, when the ceiling refuses its growth.
    bool reserveOne();
    // The i-th live entry in table order; false when i is out of range.
    bool entryAt(uint32_t i, Value*& cell, int32_t& key) const;
    // Forgets every entry; the table keeps its capacity.
    void clear();

    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    template <typename F>
    void forEach(F&& f) const {
        for (uint32_t i = 0; i < capacity_; ++i)
            if (entries_[i].hash) f(entries_[i].key, entries_[i].cell);
    }

private:
    bool grow();
    void place(int32_t key, uint32_t hash, Value* cell);
    uint32_t distance(uint32_t position, uint32_t hash) const { return (position + capacity_ - (hash & mask_)) & mask_; }

    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    uint32_t mask_ = 0;
    uint32_t threshold_ = 0;
    Entry* entries_ = nullptr;
};

struct ScriptObject {
    Value* slots = nullptr;      // slot array, or null when cells live in variables
    ScriptObject* poolNext = nullptr;  // link of the pool of released objects
    uint32_t slotCount = 0;
    uint32_t slotCapacity = 0;
    ValueKind defaultKind = ValueKind::Unset;
    VariableIdMap* variables = nullptr;  // created on first use; kept while pooled
    VariableMap* namedProperties = nullptr;  // object-model mode only
    ScriptObject* scopeLink = nullptr;  // next outer scope; for locals the enclosing locals
    uint32_t accessorMarker = 0;
    int32_t gcIndex = -1;
    uint32_t gcStamp = 0;
    uint32_t textVisitStamp = 0;
    uint8_t isInstance = 0;
    uint8_t inPool = 0;
    uint8_t debuggerHandle = 0;  // handed to the remote debugger: its handle is dropped on free

    ScriptObject() = default;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    virtual ~ScriptObject();

    // The value cell of variable n: with a slot array the slot (an id outside the
    // array gets a scratch cell that nothing keeps); else the id map's cell,
    // created with the default kind when missing.
    Value& variableSlot(int32_t n) {
        if (slots) {
            if (uint32_t(n) < slotCapacity) return slots[n];
        } else if (variables) {
            if (Value* cell = variables->find(n)) return *cell;
        }
        return variableSlotMiss(n);
    }
    // The cell of a member by name: the numbered variable of that name when it
    // lies below slotCount, else the named property (created when missing).
    // Null when the object has neither.
    Value* memberSlotByName(const char* name);
    // False only when the object model's extensible member says 0.
    bool isExtensible();

    // Member assignment; nothing happens on an object that is not extensible.
    void setMemberObject(const char* name, ScriptObject* value, uint32_t flags);
    void setMemberBool(const char* name, bool value, uint32_t flags);
    void setMemberInt(const char* name, int32_t value, uint32_t flags);
    void setMemberReal(const char* name, double value, uint32_t flags);
    void setMemberInt64(const char* name, int64_t value, uint32_t flags);
    void setMemberString(const char* name, const char* text, uint32_t flags);
    void setMemberPointer(const char* name, void* pointer, uint32_t flags);
    void setMemberNull(const char* name, uint32_t flags);
    void setMemberValue(const char* name, const Value& value, uint32_t flags);

    // Once per collection stamp: sets the object's mark byte (when its index
    // lies inside the array) and marks every object reached through its cells,
    // named properties (keys and values) and slots, and through array elements.
    void markReachable(uint8_t* marks, size_t length);
    // Frees an object nothing refers to any more: an instance is deleted, a
    // plain object releases its values and returns to the pool.
    static void release(ScriptObject* object);
    // Sets the counts and, in object-model mode, the named-property map.
    void initialise(uint32_t count, ValueKind kind);
    // Releases every cell of the id map back to the cell pool and empties the map.
    void releaseVariables();

protected:
    // variableSlot past its fast paths: the scratch cell, or a new map and cell.
    Value& variableSlotMiss(int32_t n);
    void releaseValues();
    // The member cell of name released and ready for a new payload, or null.
    Value* memberCellForStore(const char* name);
};

// Marks the object of a value of kind Object or Accessor, and what an array reaches.
void markValue(const Value& value, uint8_t* marks, size_t length);

// Number of numbered variable slots every script object gets (at least 2).
extern int32_t instanceVariableCount;

ScriptObject* newScriptObject(uint32_t slotCount, ValueKind defaultKind, bool allocateSlots);
// A local-variable object of n Unset slots without an enclosing link. Locals
// given back by releaseLocalsObject keep their cleared slot arrays, so a call
// takes one without allocating or clearing.
ScriptObject* newLocalsObject(int32_t slotCount);
// Frees a locals object as ScriptObject::release does; one holding only its
// slots returns to the locals' own pool.
void releaseLocalsObject(ScriptObject* object);
// Deletes every pooled object.
void drainObjectPool();
size_t pooledObjectCount();

// Every live script object but reused locals (see newLocalsObject); the index is the object's gcIndex. Free entries
// are null and found from a hint that follows the last add or removal.
struct ScriptObjectTableRecord {
    ScriptObject** objects = nullptr;
    size_t capacity_ = 0;
    size_t live = 0;
    size_t hint = 0;
    size_t capacity() const { return capacity_; }
    size_t liveCount() const { return live; }
    int32_t add(ScriptObject* object);
    void remove(int32_t index);
};
extern ScriptObjectTableRecord ScriptObjectTable;
