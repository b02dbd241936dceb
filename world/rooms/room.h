#pragma once
// Rooms: an asset read from the data file, and the runtime copy a player
// enters, which owns its instances (the active list in drawing order and the
// inactive list), legacy tiles, views and physics world. Also the current room.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/rooms/id_probe_map.h"
#include "world/rooms/layers.h"
#include "world/rooms/room_tiles.h"

class Buffer;
class ByteReader;
class CodeEntry;
class MemoryStream;
struct Instance;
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
    // insertByDepth for each given instance that is neither deactivated nor in
    // a list, in the given order. Many at once into a list sorted by sort depth
    // (no NaN anywhere) go in by one stable sort and one merge walk, with the
    // same result as one after the other.
    void insertEachByDepth(Instance* const* instances, int32_t n);
    // Takes the instance out when it is a member; others are left alone.
    void remove(Instance* instance);
    // Empties the list; mode 1 deletes each member.
    void clear(int32_t mode);
};

// One of a room's eight background slots.
struct RoomBackground {
    bool visible = false;
    bool foreground = false;
    int32_t backgroundIndex = -1;
    float x = 0, y = 0;
    bool tileX = true, tileY = true;
    float hspeed = 0, vspeed = 0;
    float xScale = 1, yScale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;

    // The saved record; reading fails (false) on a short buffer.
    void saveState(Buffer& buffer) const;
    bool loadState(Buffer& buffer);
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

    // Every field but extraId back to its start value.
    void reset();
    void saveState(Buffer& buffer) const;
    bool loadState(Buffer& buffer);
};

constexpr int32_t kRoomBackgroundCount = 8;
constexpr int32_t kRoomViewCount = 8;

// An instance of a room's creation list.
struct RoomInstanceEntry {
    int32_t x = 0, y = 0;
    int32_t objectIndex = 0;  // negative: nothing is created
    int32_t id = 0;
    int32_t creationCode = -1;  // index into the code table, -1 for none
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;  // bits 0-23 blend, bits 24-31 alpha 0 to 255
    float angle = 0;
};

// A legacy tile of a room's creation list.
struct RoomTileEntry {
    int32_t x = 0, y = 0;
    int32_t backgroundIndex = -1;
    int32_t sourceLeft = 0, sourceTop = 0, width = 0, height = 0;
    int32_t depth = 0;
    int32_t id = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0xFFFFFFFF;
};

// What a room creates when it is entered. An asset and its runtime copies
// share one; a room made at run time owns its own.
struct RoomEntry {
    int32_t speed = 30;
    std::vector<RoomInstanceEntry> instances;
    std::vector<RoomTileEntry> tiles;
};

// Fixed text that goes with a creation code read from the data file.
constexpr const char* kRoomCreationCodeName = "room creation code";

struct Room {
    int32_t tileCache = -1;  // index of the tile last found or added
    std::string caption;
    int32_t speed = 30;                 // steps per second
    int32_t width = 640, height = 480;  // size in pixels
    bool persistent = false;  // kept as it is when the game leaves it
    int32_t colour = 0xC0C0C0;  // 0xBBGGRR
    bool showColour = true;     // clear with the colour
    RoomBackground backgrounds[kRoomBackgroundCount];
    bool viewsEnabled = false;
    bool clearViewBackground = false;
    bool clearDisplayBuffer = false;
    RoomView views[kRoomViewCount];
    std::string creationCodeName;
    CodeEntry* creationCode = nullptr;  // owned by the code table
    bool physicsEnabled = false;
    int32_t physicsGravityX = 0, physicsGravityY = 0;
    float physicsPixelsToMetres = 0;
    InstanceList activeInstances;
    InstanceList inactiveInstances;
    std::vector<int32_t> creationOrder;  // ids made from the creation list, in creation order
    std::shared_ptr<RoomEntry> entry;
    PhysicsWorld* physicsWorld = nullptr;  // owned
    int32_t tileCount = 0;
    int32_t tileCapacity = 0;
    RoomTile* tiles = nullptr;  // owned
    std::string name;
    bool ownsEntry = false;  // made at run time: copies get their own creation lists
    LinkedList<Layer> layers;  // ascending depth: first is nearest
    IdProbeMap<Layer> layerIdMap{128};
    IdProbeMap<LayerElement> elementIdMap{128};
    LayerElement* lastFoundElement = nullptr;  // one-entry cache of findElementById

    Room() = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    // Deletes the instances still in its lists, its tiles and its physics world.
    ~Room();

    // Every field to its start value; instances are taken off their layers,
    // out of the id map, and deleted; tiles, layers and the world are freed.
    void resetToDefaults();
    // Fills a room asset from its ROOM entry at a file offset. A bad offset,
    // count or creation code id is recorded on the reader (false).
    bool loadFromChunk(ByteReader& chunk, uint32_t entryOffset);
    // The older room stream (version 541). A wrong version or malformed data
    // gives false with the room reset.
    bool loadFromStream(MemoryStream& stream);
    // The deep copy made on entering a room: settings, slots, world and creation
    // lists; with createInstances set the creation lists become instances and
    // tiles, else the source's tiles are copied. No source leaves it reset.
    void copyFrom(const Room* source, bool createInstances);
    // A room read from a saved game takes its layers, their elements and its
    // views' cameras from its definition, as entering does. Instance elements
    // keep only instances the room holds; its other instances are marked for a
    // layer at their depth. The loaded view rectangles place the cameras.
    void restoreLayoutFrom(const Room* definition);
    void setName(const char* text) { name = text ? text : ""; }
    // An own, empty creation record (rooms made at run time).
    void makeEmptyEntry();
    // Creation-list additions on room assets: the new instance or tile id.
    int32_t addInstanceDefinition(float x, float y, int32_t objectIndex);
    int32_t addTileDefinition(int32_t background, int32_t left, int32_t top, int32_t width, int32_t height, float x,
                              float y, float depth, float xScale, float yScale, uint32_t colour);
    void clearTileDefinitions();
    // Once per step in rooms without layers: backgrounds move by their speeds.
    void scrollBackgrounds();
    // A header line and up to 1,000 active instances to the debug output.
    void listInstances() const;

    // The saved record of the room with its tiles and instances. A room with a
    // physics world is refused (false, after a message, nothing written); a
    // buffer that cannot take the whole record also gives false.
    bool saveState(Buffer& buffer) const;
    // Reads a record into a reset room. A short or malformed record gives false
    // with the room reset, counters unchanged and nothing registered; with
    // isCurrent set the instances enter the id map and their layers.
    bool loadState(Buffer& buffer, bool isCurrent);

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

    // Entering and leaving (the room transitions' names for prepareLayers and
    // unprepareLayers).
    void prepareLayersOnEnter() { prepareLayers(); }
    void releaseLayerRuntimeState() { unprepareLayers(); }

    // ---- layers (world/rooms/layers.cpp); a null argument does nothing.
    void insertLayer(Layer* layer);
    Layer* createDynamicLayer(int32_t depth);
    Layer* createLayer(int32_t depth, const char* name);
    Layer* findLayerById(int32_t id);
    // The first layer in list order with that name; null for a null text.
    Layer* findLayerByName(const char* name);
    Layer* findLayerAtDepth(int32_t depth, bool dynamicOnly);
    Layer* layerAtIndex(int32_t n);
    void setLayerDepth(Layer* layer, int32_t depth, bool merge);
    void setLayerDepthById(int32_t layerId, int32_t depth, bool merge);
    int32_t layerDepthById(int32_t layerId);
    float layerDepth(const Layer* layer) const;
    void destroyLayer(int32_t layerId);
    void destroyAllLayers();
    // The id of the first layer whose instance element holds the instance id; -1 when none.
    int32_t layerIdOfInstance(int32_t instanceId) const;

    void linkElement(Layer* layer, LayerElement* element);
    int32_t addLayerElement(Layer* layer, LayerElement* element, bool prepare);
    int32_t addElementAtDepth(int32_t depth, LayerElement* element, bool prepare, bool create);
    void prepareElement(Layer* layer, LayerElement* element);
    void removeElement(Layer* layer, LayerElement* element);
    void destroyLayerElement(int32_t elementId, bool destroyEmptyDynamicLayer);
    LayerElement* findElementById(int32_t elementId, Layer** layerOut = nullptr);
    LayerElement* findElementByName(const char* text, Layer** layerOut = nullptr);
    void moveElementToLayer(LayerElement* element, Layer* layer);

    // Instances on layers. Null when the instance is already on a layer.
    InstanceElement* placeInstanceOnLayer(Instance* instance, Layer* layer);
    void addInstanceToLayer(Instance* instance);
    void removeInstanceElement(Layer* layer, Instance* instance);
    void removeInstanceFromLayer(Instance* instance);
    void removeInstanceIdFromLayer(Layer* layer, int32_t instanceId);
    // Moves an instance whose depth changed to the layer of its new depth.
    void onInstanceDepthChanged(Instance* instance);

    // ---- layer set-up (world/rooms/layer_setup.cpp)
    // Builds a room asset's layers from the layer list at a file offset. A bad
    // offset, count or size is recorded on the reader and leaves no layer.
    void buildLayers(ByteReader& chunk, uint32_t listOffset);
    void copyLayersFrom(const Room& source);
    void prepareLayers();
    void unprepareLayers();
    void bindInstanceElement(Layer* layer, InstanceElement* element);
    void buildLegacyTiles(Layer* layer, LegacyTilesElement* element);
    // Once per step in layer mode: layer timers, offsets and element animation.
    void advanceLayers();

    // Legacy tiles. Adding grows a full array by half again (at least 10) and
    // gives the tile the next tile id; the index is returned, or -1 with nothing
    // changed when the memory ceiling refuses the growth.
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
    // Room for exactly n tiles (the count is cut to n); 0 frees the array. False,
    // with the array as it was, when the memory ceiling refuses the growth.
    bool reserveTiles(int32_t n);
    RoomTile* tile(int32_t index) { return index >= 0 && index < tileCount ? &tiles[index] : nullptr; }
};

// What rooms read of the asset code above world/; null hooks find nothing.
struct RoomAssetHooks {
    // The size of a background asset; false when there is none.
    bool (*backgroundSize)(int32_t index, int32_t* width, int32_t* height) = nullptr;
};
extern RoomAssetHooks roomAssetHooks;

// The room being played; null before the first room.
extern Room* currentRoom;
// The self instance of layer scripts; may be absent.
extern Instance* layerScriptInstance;

// Fills the room and instance hooks that event dispatch (data/object_type.h) reads.
// Also fills the collector's world roots (installCollectorRoots) and the VM's
// instance hooks (installInstanceScope).
void installWorldEventHooks();
// Fills the collector's world roots (vm/garbage_collector.h): the current room's
// instances, the layer and camera script instances, and the containers.
void installCollectorRoots();
