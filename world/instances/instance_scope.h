#pragma once
// The instance-target switch, written once: which instances a target names
// (self, other, all, an object with its descendants, an instance id) under the
// walk flags of vm/instance_scope.h. The instance built-ins and queries call
// it directly; the VM's variable access and with-blocks reach it through the
// hook table that installInstanceScope fills. Also the collected-instance list
// through which an object's walk drops the instances it meets twice.
#include <cstdint>

#include "data/object_type.h"
#include "vm/instance_scope.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

// Neither destroyed nor deactivated.
inline bool isEligibleInstance(const Instance* instance) {
    return instance && !instance->destroyed && !instance->deactivated;
}

// The process-wide intrusive list that gathers instances without duplicates;
// each Instance embeds its node. Empty between walks.
struct CollectedInstanceList {
    CollectedInstanceList() = default;
    CollectedInstanceList(const CollectedInstanceList&) = delete;
    CollectedInstanceList& operator=(const CollectedInstanceList&) = delete;

    // The first and last member nodes; the head itself when the list is empty.
    CollectedInstanceNode* first() { return headNode.next; }
    CollectedInstanceNode* last() { return headNode.previous; }
    const CollectedInstanceNode* head() const { return &headNode; }

    // Unlinks every member.
    void reset();
    // Moves the instance to the tail (unlinked first when a member).
    void add(Instance* instance);
    // The same; true when the instance already was a member.
    bool addReportingMember(Instance* instance);
    int32_t count() const;
    bool contains(const Instance* instance) const;
    // Unlinks the first member and gives its instance; null when the list is empty.
    Instance* takeFirst();
    // Writes the expected count to the log stream, saying whether the list holds that many.
    void checkCount(int32_t expected) const;
    // Links a node before another node of this list (before the head: at the tail);
    // nothing when it already lies directly before it.
    void insertBefore(CollectedInstanceNode* node, CollectedInstanceNode* before);

private:
    static void unlink(CollectedInstanceNode* node);
    CollectedInstanceNode headNode;  // next: the first member, previous: the last
};
extern CollectedInstanceList collectedInstances;

// Visits the instances a target names, in walk order; visit(Instance*) answers
// false to end the walk. Answers how many instances were visited, or -1 when
// the target names no set of instances: a negative code other than all, self
// and other; self and other without SelfAndOther; an object index without an
// object type under RequireObjectType.
template <class Visit>
int32_t walkTargetInstances(int32_t target, Instance* self, Instance* other, uint32_t walk, Visit&& visit) {
    const bool every = (walk & TargetWalk::EveryMember) != 0;
    auto counts = [every](const Instance* i) { return every ? i != nullptr : isEligibleInstance(i); };
    int32_t visited = 0;
    auto offer = [&](Instance* i) {
        ++visited;
        return visit(i);
    };
    if (target == ScopeAll) {
        if (!currentRoom) return 0;
        for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) {
            if (counts(i) && !offer(i)) break;
        }
        return visited;
    }
    if (target == ScopeSelf || target == ScopeOther) {
        if (!(walk & TargetWalk::SelfAndOther)) return -1;
        Instance* i = target == ScopeSelf ? self : other;
        if (counts(i)) offer(i);
        return visited;
    }
    if (target >= InstanceIdBase) {
        Instance* i = findInstanceById(target);
        const bool found = (walk & TargetWalk::IdMayBeDeactivated) && !every ? i && !i->destroyed : counts(i);
        if (found) offer(i);
        return visited;
    }
    if (target < 0) return -1;
    ObjectType* type = findObjectByIndex(target);
    if (!type && (walk & TargetWalk::RequireObjectType)) return -1;
    // The object type's list, then the pending lists the flags name.
    auto walkObject = [&](auto&& step) {
        if (type) {
            for (ObjectInstanceNode* node = type->allInstances.head; node && node->instance; node = node->next) {
                if (counts(node->instance) && !step(node->instance)) return;
            }
        }
        const bool inherited = (walk & TargetWalk::PendingByInheritance) != 0;
        for (PendingInstanceList* list : {&PendingObjectChanges, &PendingActivationChanges}) {
            const uint32_t flag = list == &PendingObjectChanges ? TargetWalk::ObjectChangesPending
                                                                : TargetWalk::ActivationsPending;
            if (!(walk & flag)) continue;
            for (int32_t k = 0; k < list->count; ++k) {
                Instance* i = list->items[k];
                if (!counts(i) || !(inherited ? i->isInstanceOf(target) : i->objectIndex == target)) continue;
                if (!step(i)) return;
            }
        }
    };
    if (!(walk & TargetWalk::Deduplicate)) {
        walkObject(offer);
        return visited;
    }
    collectedInstances.reset();
    walkObject([](Instance* i) {
        collectedInstances.add(i);
        return true;
    });
    while (Instance* i = collectedInstances.takeFirst()) {
        if (!offer(i)) break;
    }
    collectedInstances.reset();
    return visited;
}

// Fills the VM's instance hook table (vm/instance_scope.h).
void installInstanceScope();
