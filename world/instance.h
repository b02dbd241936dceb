#pragma once
// A game instance: a script object placed in a room, of an object type.
// Only what the variable store and the collector use is here so far.
#include <cstdint>
#include <unordered_map>

#include "vm/script_object.h"

struct ObjectType;
struct Instance;

// The node each instance lends to the virtual machine's collected-instance
// list; an unlinked node points to itself and has no owner.
struct CollectedInstanceNode {
    CollectedInstanceNode* next;
    CollectedInstanceNode* previous;
    const void* owner;   // the list it is a member of, null when unlinked
    Instance* instance;  // the instance that holds the node

    CollectedInstanceNode() : next(this), previous(this), owner(nullptr), instance(nullptr) {}
    CollectedInstanceNode(const CollectedInstanceNode&) = delete;
    CollectedInstanceNode& operator=(const CollectedInstanceNode&) = delete;
};

struct Instance : ScriptObject {
    uint8_t destroyed = 0;    // destruction requested; stays in its lists until the removal point
    uint8_t deactivated = 0;  // held in the room's inactive list
    uint8_t persistent = 0;   // survives room changes; its events run while one is pending
    int32_t id = 0;
    int32_t objectIndex = 0;
    ObjectType* objectType = nullptr;
    Instance* nextInRoom = nullptr;
    Instance* previousInRoom = nullptr;
    CollectedInstanceNode collectedNode;

    // An instance of the object index (-1 is stored as 0) with instanceVariableCount
    // unset variables and no slot array; registered with the collector. It joins
    // no list: the room code puts it into the room, the object lists and the id map.
    Instance(int32_t instanceId, int32_t objectIndex);
    // Leaves the object type's lists and the id map.
    ~Instance() override;

    // True when the instance's type or one of its ancestors has that index.
    bool isInstanceOf(int32_t index) const;
};

// Every live instance by id.
struct InstanceIdMapRecord {
    std::unordered_map<int32_t, Instance*> entries;
    void insert(Instance* instance);
    void detach(int32_t id);
    Instance* find(int32_t id) const;
    void clear() { entries.clear(); }
};
extern InstanceIdMapRecord InstanceIdMap;

// The instance of an id, null for a negative or unknown id; destroyed ones are found.
Instance* findInstanceById(int32_t id);

// Instances whose list membership changes at the next flush: a growable array
// of distinct instances.
struct PendingInstanceList {
    Instance** items = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;

    // Appends unless present; returns the instance's position.
    int32_t add(Instance* instance);
    bool remove(Instance* instance);
    void clear() { count = 0; }
    void release();
};
extern PendingInstanceList PendingObjectChanges;
extern PendingInstanceList PendingActivationChanges;
