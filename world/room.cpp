/*
 * Keeps a room's instances in doubly linked lists threaded through the instances themselves, and
 * gives event dispatch its view of the current room. Each insertion sets roomList and remove
 * clears it, so membership is known without a walk. An instance must leave its old list before it
 * is inserted, because insertion overwrites its links.
 */
#include "world/room.h"

#include "data/object_type.h"
#include "world/game_control.h"
#include "world/instances/instance.h"

Room* currentRoom = nullptr;
Instance* layerScriptInstance = nullptr;
Instance* cameraScriptInstance = nullptr;

void InstanceList::append(Instance* instance) {
    instance->nextInRoom = nullptr;
    instance->previousInRoom = tail;
    if (tail) {
        tail->nextInRoom = instance;
    } else {
        head = instance;
    }
    tail = instance;
    instance->roomList = this;
    ++count;
}

void InstanceList::pushFront(Instance* instance) {
    instance->previousInRoom = nullptr;
    instance->nextInRoom = head;
    if (head) {
        head->previousInRoom = instance;
    } else {
        tail = instance;
    }
    head = instance;
    instance->roomList = this;
    ++count;
}

void InstanceList::insertByDepth(Instance* instance) {
    // Sorting compares this copy, so changing depth does not disturb the order until the instance
    // is inserted again.
    instance->sortDepth = instance->depth;
    // The walk starts at the tail: among sort depths 0, 10, 10, 20, a new 10 passes the 20 and
    // lands after the second 10.
    Instance* after = tail;
    while (after && after->sortDepth > instance->depth) after = after->previousInRoom;
    if (!after) {
        pushFront(instance);
        return;
    }
    instance->previousInRoom = after;
    instance->nextInRoom = after->nextInRoom;
    if (after->nextInRoom) {
        after->nextInRoom->previousInRoom = instance;
    } else {
        tail = instance;
    }
    after->nextInRoom = instance;
    instance->roomList = this;
    ++count;
}

void InstanceList::remove(Instance* instance) {
    if (instance->roomList != this) return;  // not in this list
    if (instance->previousInRoom) {
        instance->previousInRoom->nextInRoom = instance->nextInRoom;
    } else {
        head = instance->nextInRoom;
    }
    if (instance->nextInRoom) {
        instance->nextInRoom->previousInRoom = instance->previousInRoom;
    } else {
        tail = instance->previousInRoom;
    }
    instance->nextInRoom = instance->previousInRoom = nullptr;
    instance->roomList = nullptr;
    --count;
}

void InstanceList::clear(int32_t mode) {
    while (Instance* instance = head) {
        // Unlinking comes before the delete because remove still writes to the instance. With a
        // mode other than 1 the members are only unlinked and live on.
        remove(instance);
        if (mode == 1) delete instance;
    }
}

void installWorldEventHooks() {
    // The lambdas read currentRoom when called, so installing them once serves later rooms too.
    ObjectTypeHooks& h = objectTypeHooks;
    h.instancePersistent = [](Instance* i) { return i->persistent != 0; };
    h.currentRoomPersistent = [] { return currentRoom && currentRoom->persistent; };
    h.firstActiveInstance = []() -> Instance* { return currentRoom ? currentRoom->activeInstances.head : nullptr; };
    // Ask before the instance is unlinked, since remove sets this link to null.
    h.nextActiveInstance = [](Instance* i) { return i->nextInRoom; };
    h.instanceRunnable = [](Instance* i) { return !i->destroyed && !i->deactivated; };
    h.instanceObjectIndex = [](Instance* i) { return i->objectIndex; };
    h.asScriptObject = [](Instance* i) -> ScriptObject* { return i; };
    h.forgetObjectType = [](Instance* i) { i->objectType = nullptr; };
    h.roomChangePending = [] { return pendingRoomCode != PendingRoomCode::None; };
    h.hasCurrentRoom = [] { return currentRoom != nullptr; };
}
