#include "world/room.h"

#include "world/instance.h"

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
    ++count;
}

void InstanceList::remove(Instance* instance) {
    if (instance->previousInRoom) {
        instance->previousInRoom->nextInRoom = instance->nextInRoom;
    } else if (head == instance) {
        head = instance->nextInRoom;
    } else {
        return;  // not in this list
    }
    if (instance->nextInRoom) {
        instance->nextInRoom->previousInRoom = instance->previousInRoom;
    } else {
        tail = instance->previousInRoom;
    }
    instance->nextInRoom = instance->previousInRoom = nullptr;
    --count;
}
