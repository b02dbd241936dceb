/*
 * Keeps the collected-instance list and connects the VM's hook table to the instance code. The
 * list is a ring through nodes embedded in the instances, closed by a head node, so linking needs
 * no allocation and no null tests. A node's owner pointer marks membership and has to change
 * together with its links. The hooks pass target codes on to walkTargetInstances, which uses the
 * list when a walk must drop duplicates.
 */
#include "world/instances/instance_scope.h"

#include "base/debug_output.h"
#include "world/rooms/game_control.h"

CollectedInstanceList collectedInstances;

// ---------------------------------------------------------------- collected-instance list

void CollectedInstanceList::unlink(CollectedInstanceNode* node) {
    // Joins the two neighbours, then points the node at itself. With no owner left, the instance
    // counts as being in no list.
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = node->previous = node;
    node->owner = nullptr;
}

void CollectedInstanceList::reset() {
    // Every member is unlinked, not only the first and the last, so that no
    // node keeps claiming a list it has left.
    for (CollectedInstanceNode* node = headNode.next; node != &headNode;) {
        // Read before the links are overwritten; otherwise the loop would stay on this node, which
        // then points to itself.
        CollectedInstanceNode* next = node->next;
        node->next = node->previous = node;
        node->owner = nullptr;
        node = next;
    }
    headNode.next = headNode.previous = &headNode;
}

void CollectedInstanceList::insertBefore(CollectedInstanceNode* node, CollectedInstanceNode* before) {
    if (before->previous == node) return;
    // Taken out first, because before->previous is read afterwards and must be the neighbour that
    // remains. With A and B in the ring, inserting C before the head puts it after B.
    if (node->owner) unlink(node);
    node->next = before;
    node->previous = before->previous;
    before->previous->next = node;
    before->previous = node;
    node->owner = this;
}

void CollectedInstanceList::add(Instance* instance) { addReportingMember(instance); }

// Membership is read before unlink clears the owner. Adding A to A, B, C gives B, C, A, so a walk
// that meets A, B, A visits B and then A. The instance must not be null.
bool CollectedInstanceList::addReportingMember(Instance* instance) {
    CollectedInstanceNode* node = &instance->collectedNode;
    bool member = node->owner == this;
    if (member) unlink(node);
    insertBefore(node, &headNode);
    return member;
}

// Walks the whole ring, so the cost grows with the members; contains looks at the owner alone.
int32_t CollectedInstanceList::count() const {
    int32_t n = 0;
    for (const CollectedInstanceNode* node = headNode.next; node != &headNode; node = node->next) ++n;
    return n;
}

bool CollectedInstanceList::contains(const Instance* instance) const {
    return instance && instance->collectedNode.owner == this;
}

Instance* CollectedInstanceList::takeFirst() {
    if (headNode.next == &headNode) return nullptr;
    CollectedInstanceNode* node = headNode.next;
    // Unlinked before the instance is handed out, so a loop over takeFirst shortens the list at
    // each step. The node's instance pointer survives the unlinking.
    unlink(node);
    return node->instance;
}

void CollectedInstanceList::checkCount(int32_t expected) const {
    if (count() == expected) {
        debugOutputStream.print("collected instance list holds the expected %d instances\n", int(expected));
    } else {
        debugOutputStream.print("collected instance list does not hold the expected %d instances\n", int(expected));
    }
}

// ---------------------------------------------------------------- the VM's hooks

namespace {

// An unchecked cast: the hooks must be given objects that really are Instances.
const Instance* asInstance(const ScriptObject* object) { return static_cast<const Instance*>(object); }

}  // namespace

void installInstanceScope() {
    InstanceScopeHooks& h = instanceScopeHooks;
    // Self and other are passed as null, so those two targets visit nothing here: the answer is 0
    // with the SelfAndOther flag and -1 without it.
    h.forEachTarget = [](int32_t target, uint32_t walk, TargetVisitor visit, void* context) {
        return walkTargetInstances(target, nullptr, nullptr, walk, [&](Instance* i) { return visit(i, context); });
    };
    h.firstOfTarget = [](int32_t target, uint32_t walk) -> ScriptObject* {
        // Stays null when the target matches nothing or names no set; the visitor's false ends the
        // walk at the first match.
        Instance* found = nullptr;
        walkTargetInstances(target, nullptr, nullptr, walk, [&](Instance* i) {
            found = i;
            return false;
        });
        return found;
    };
    h.findInstance = [](int32_t id) -> ScriptObject* {
        Instance* instance = findInstanceById(id);
        // Only destroyed instances are held back here; a deactivated one that the lookup finds is
        // returned.
        return instance && !instance->destroyed ? instance : nullptr;
    };
    h.instanceId = [](const ScriptObject* instance) { return asInstance(instance)->id; };
    h.objectIndexOf = [](const ScriptObject* instance) { return asInstance(instance)->objectIndex; };
    h.objectName = objectName;
    h.requestGameEnd = quitGame;
    h.requestAbort = [] { pendingRoomCode = PendingRoomCode::Abort; };
}
