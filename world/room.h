#pragma once
// Rooms as the variable store and the collector see them: the active list (in
// drawing order) and the inactive list of instances, and the current room.
#include <cstdint>

struct Instance;

// A list threaded through Instance::nextInRoom / previousInRoom.
struct InstanceList {
    Instance* head = nullptr;
    Instance* tail = nullptr;
    int32_t count = 0;

    void append(Instance* instance);
    void remove(Instance* instance);
};

struct Room {
    bool persistent = false;  // kept as it is when the game leaves it
    int32_t speed = 30;       // steps per second
    InstanceList activeInstances;
    InstanceList inactiveInstances;
};

// The room being played; null before the first room.
extern Room* currentRoom;
// Self instances of layer scripts and camera scripts; each may be absent.
extern Instance* layerScriptInstance;
extern Instance* cameraScriptInstance;

// Fills the room and instance hooks that event dispatch (data/object_type.h) reads.
void installWorldEventHooks();
