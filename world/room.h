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

// One of a room's eight views: a rectangle of the room shown in a port.
struct RoomView {
    bool visible = false;
    float viewX = 0, viewY = 0;
    float viewWidth = 640, viewHeight = 480;
    int32_t portX = 0, portY = 0;
    int32_t portWidth = 640, portHeight = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32;
    int32_t hspeed = -1, vspeed = -1;
    int32_t followObject = -1;
    int32_t extraId = -1;   // the surface the view is drawn into instead of its port; -1 for the screen
    int32_t cameraId = -1;  // the camera the view shows (layer mode)
};

constexpr int32_t kRoomViewCount = 8;

struct Room {
    int32_t width = 640, height = 480;  // size in pixels
    bool persistent = false;  // kept as it is when the game leaves it
    int32_t speed = 30;       // steps per second
    bool viewsEnabled = false;
    RoomView views[kRoomViewCount];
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
