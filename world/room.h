#pragma once
// Rooms as the variable store and the collector see them: the active list (in
// drawing order) and the inactive list of instances, and the current room.
#include <cstdint>

#include "world/rooms/room_tiles.h"

struct Instance;
struct Layer;
class PhysicsWorld;

// A list threaded through Instance::nextInRoom / previousInRoom; each member
// knows its list (Instance::roomList).
struct InstanceList {
    Instance* head = nullptr;
    Instance* tail = nullptr;
    int32_t count = 0;

    void append(Instance* instance);
    void pushFront(Instance* instance);
    // Links the instance after the last member whose sort depth is not greater
    // than its depth (equal depths keep arrival order); its sort depth takes its depth.
    void insertByDepth(Instance* instance);
    // Takes the instance out when it is a member; others are left alone.
    void remove(Instance* instance);
    // Empties the list; mode 1 deletes each member.
    void clear(int32_t mode);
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
    PhysicsWorld* physicsWorld = nullptr;  // owned by the room's runtime copy
    int32_t tileCache = -1;  // index of the tile last found or added
    int32_t tileCount = 0;
    int32_t tileCapacity = 0;
    RoomTile* tiles = nullptr;  // owned

    Room() = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room() { reserveTiles(0); }

    // A new instance with the next id, in the active list by depth, in the id
    // map, on its layer and in the collision tree. Its create event is the
    // caller's to perform.
    Instance* createInstance(float x, float y, int32_t objectIndex);
    Instance* createInstanceAtDepth(float x, float y, float depth, int32_t objectIndex);
    // Takes the layer's depth and goes on that layer; no layer creates nothing.
    Instance* createInstanceOnLayer(float x, float y, Layer* layer, int32_t objectIndex);
    // Places an instance built elsewhere (loaded or copied) as a created one is placed.
    void insertInstance(Instance* instance);
    // Takes the instance off its layer, the id map and its room list, and deletes it.
    void freeInstance(Instance* instance);
    // The removal point: frees the destroyed instances of the active list.
    void removeDestroyedInstances();
    // Moves instances between the lists after their deactivated flags changed.
    void applyActivationChanges();

    // Layers come with the layer code; until then no layer is found.
    void addInstanceToLayer(Instance* instance);
    void placeInstanceOnLayer(Instance* instance, Layer* layer);
    void removeInstanceFromLayer(Instance* instance);
    float layerDepth(const Layer* layer) const;

    // Legacy tiles. Adding grows the array by 10 when full and gives the tile
    // the next tile id; the index is returned.
    int32_t addTile(const RoomTile& tile);
    // The index of the tile with the id (the cached index first), -1 when none.
    int32_t findTileById(int32_t id);
    // A bad index does nothing; an emptied array is freed.
    void deleteTile(int32_t index);
    void deleteTilesAtDepth(float depth);
    void deleteTilesAt(float depth, float x, float y);
    void hideTilesAtDepth(float depth);
    void showTilesAtDepth(float depth);
    void shiftTilesAtDepth(float depth, float dx, float dy);
    void setTileDepth(float oldDepth, float newDepth);
    // Among the tiles at the depth holding the point, the one whose centre is
    // nearest (the first on a tie); -1 when none.
    int32_t tileAt(float depth, float x, float y) const;
    // Deepest first, keeping the order of equal depths; an ordered array is left alone.
    void sortTilesByDepth();
    // Room for exactly n tiles (the count is cut to n); 0 frees the array.
    void reserveTiles(int32_t n);
    RoomTile* tile(int32_t index) { return index >= 0 && index < tileCount ? &tiles[index] : nullptr; }
};

// The room being played; null before the first room.
extern Room* currentRoom;
// Self instances of layer scripts and camera scripts; each may be absent.
extern Instance* layerScriptInstance;
extern Instance* cameraScriptInstance;

// Fills the room and instance hooks that event dispatch (data/object_type.h) reads.
void installWorldEventHooks();
