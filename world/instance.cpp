/*
 * Ties an instance to the records that point at it. Construction looks up its object type and adds
 * it to the script object table, while entry in the id map is a separate insert. Destruction
 * unlinks it from the collected chain, its type, the id map and both pending lists, so that none
 * of them keeps a dangling pointer.
 */
#include "world/instance.h"

#include "data/object_type.h"
#include "vm/tracking_allocator.h"

InstanceIdMapRecord InstanceIdMap;
PendingInstanceList PendingObjectChanges;
PendingInstanceList PendingActivationChanges;

Instance::Instance(int32_t instanceId, int32_t index) {
    isInstance = 1;
    initialise(uint32_t(instanceVariableCount), ValueKind::Unset);
    id = instanceId;
    collectedNode.instance = this;
    objectIndex = index == -1 ? 0 : index;
    objectType = findObjectByIndex(objectIndex);
    gcIndex = ScriptObjectTable.add(this);
}

Instance::~Instance() {
    // An owned node is linked on both sides, so its neighbours are used without null checks.
    if (collectedNode.owner) {
        collectedNode.previous->next = collectedNode.next;
        collectedNode.next->previous = collectedNode.previous;
    }
    if (objectType) objectType->removeInstance(this);
    // The id may since have been mapped to another instance, whose entry must stay.
    if (InstanceIdMap.find(id) == this) InstanceIdMap.detach(id);
    PendingObjectChanges.remove(this);
    PendingActivationChanges.remove(this);
}

bool Instance::isInstanceOf(int32_t index) const {
    int32_t hops = 0;  // bounded, so a parent cycle made at run time cannot hang
    for (const ObjectType* type = objectType; type && hops <= objectTypeRecordCount(); type = type->parent, ++hops) {
        if (type->objectIndex == index) return true;
    }
    return false;
}

void InstanceIdMapRecord::insert(Instance* instance) { entries[instance->id] = instance; }

void InstanceIdMapRecord::detach(int32_t id) { entries.erase(id); }

Instance* InstanceIdMapRecord::find(int32_t id) const {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second;
}

Instance* findInstanceById(int32_t id) {
    if (id < 0) return nullptr;
    return InstanceIdMap.find(id);
}

int32_t PendingInstanceList::add(Instance* instance) {
    // An instance already listed keeps its place, and its existing index is returned.
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] == instance) return i;
    }
    if (count == capacity) {
        int32_t grown = capacity ? capacity * 2 : 16;
        items = static_cast<Instance**>(reallocateTracked(items, sizeof(Instance*) * size_t(grown)));
        capacity = grown;
    }
    items[count] = instance;
    return count++;
}

bool PendingInstanceList::remove(Instance* instance) {
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] != instance) continue;
        // Closes the gap in order, so the indexes of later entries drop by one.
        for (int32_t j = i + 1; j < count; ++j) items[j - 1] = items[j];
        --count;
        return true;
    }
    return false;
}

void PendingInstanceList::release() {
    freeTracked(items);
    items = nullptr;
    capacity = count = 0;
}
