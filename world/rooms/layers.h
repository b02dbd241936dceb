#pragma once
// Layers and layer elements: the records, their pools, the global layer state
// and the intrusive lists they live in. The Room operations on them are
// declared with Room (world/rooms/room.h) and defined in layers.cpp and layer_setup.cpp.
#include <cstdint>
#include <type_traits>

#include "base/timing.h"

struct Instance;
struct Layer;
struct Room;

// A doubly linked list threaded through each record's next / prev.
template <typename T>
struct LinkedList {
    T* first = nullptr;
    T* last = nullptr;
    int32_t count = 0;
    int32_t disposalMode = 1;  // 1 element lists, 3 pools

    void append(T* item) {
        item->prev = last;
        item->next = nullptr;
        if (last) last->next = item; else first = item;
        last = item;
        ++count;
    }
    void prepend(T* item) {
        item->next = first;
        item->prev = nullptr;
        if (first) first->prev = item; else last = item;
        first = item;
        ++count;
    }
    // After `at`; a null `at` puts the item at the front.
    void insertAfter(T* at, T* item) {
        if (!at) return prepend(item);
        item->prev = at;
        item->next = at->next;
        if (at->next) at->next->prev = item; else last = item;
        at->next = item;
        ++count;
    }
    // Before `at`; a null `at` puts the item at the end.
    void insertBefore(T* at, T* item) {
        if (!at) return append(item);
        insertAfter(at->prev, item);
    }
    void unlink(T* item) {
        if (item->prev) item->prev->next = item->next; else first = item->next;
        if (item->next) item->next->prev = item->prev; else last = item->prev;
        item->next = item->prev = nullptr;
        --count;
    }
    // Appends the donor's whole list and empties the donor.
    void splice(LinkedList& donor) {
        if (!donor.first) return;
        if (last) {
            last->next = donor.first;
            donor.first->prev = last;
        } else {
            first = donor.first;
        }
        last = donor.last;
        count += donor.count;
        donor.first = donor.last = nullptr;
        donor.count = 0;
    }
};

enum class LayerElementKind : int32_t {
    Background = 1,
    Instance = 2,
    LegacyTiles = 3,
    Sprite = 4,
    Tilemap = 5,
    ParticleSystem = 6,
    Tile = 7,
};

struct LayerElement {
    LayerElementKind kind;
    int32_t id = -1;  // -1 while the record is in its pool
    bool isReady = false;
    const char* name = nullptr;  // never owned by the element
    Layer* layer = nullptr;
    LayerElement* next = nullptr;
    LayerElement* prev = nullptr;

    explicit LayerElement(LayerElementKind k) : kind(k) {}
    // Undoes the run-time set-up (instance binding, legacy tile chunks).
    void unprepare(Room* room);
};

struct LayerBackground {
    bool visible = false;
    bool foreground = false;
    int32_t spriteIndex = 0;
    bool tileX = false, tileY = false;
    float xScale = 1, yScale = 1;
    int32_t colour = 0;  // 24-bit RGB
    float alpha = 0;
    float frame = 0;
    float speed = 0;  // frames per second of layer time
};

struct BackgroundElement : LayerElement {
    LayerBackground* background = nullptr;  // owned
    BackgroundElement() : LayerElement(LayerElementKind::Background) {}
};

struct InstanceElement : LayerElement {
    int32_t instanceId = -1;
    Instance* instance = nullptr;  // null until bound
    InstanceElement() : LayerElement(LayerElementKind::Instance) {}
    // Clears the instance's layer fields when it is still in the id map; the id stays.
    void unbind();
};

// A legacy tile as the data file stores it.
struct LegacyTileRecord {
    int32_t x = 0, y = 0, spriteIndex = 0, sourceLeft = 0, sourceTop = 0, width = 0, height = 0, depth = 0, tileId = 0;
    float xScale = 1, yScale = 1;
    uint32_t colour = 0;  // ARGB
};

struct LegacyRuntimeTile {
    float x = 0, y = 0;
    int32_t spriteIndex = 0, sourceLeft = 0, sourceTop = 0, width = 0, height = 0;
    float depth = 0;
    int32_t tileId = 0;
    float xScale = 1, yScale = 1;
    int32_t colour = 0;
    float alpha = 1;
    bool visible = true;
};

struct LegacyTileChunk {
    static constexpr int32_t kTiles = 32;
    LegacyRuntimeTile tiles[kTiles];
    int32_t used = 0;
    LegacyTileChunk* next = nullptr;
    LegacyTileChunk* prev = nullptr;
};

struct LegacyTilesElement : LayerElement {
    LegacyTileRecord* tileRecords = nullptr;  // owned, tileRecordCount of them
    int32_t tileRecordCount = 0;
    int32_t tileCount = 0;
    LinkedList<LegacyTileChunk> chunks;
    LegacyTilesElement() : LayerElement(LayerElementKind::LegacyTiles) {}
    // Gives every chunk back to the chunk pool.
    void releaseChunks();
};

struct SpriteElement : LayerElement {
    int32_t spriteIndex = -1;
    float frame = 0;
    float speed = 1;  // frames per second of layer time
    float xScale = 1, yScale = 1;
    float angle = 0;
    int32_t colour = -1;
    float alpha = 1;
    float x = 0, y = 0;
    SpriteElement() : LayerElement(LayerElementKind::Sprite) {}
};

struct TilemapElement : LayerElement {
    int32_t tilesetIndex = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;  // in cells
    int32_t frame = 0;
    const uint32_t* cells = nullptr;  // row-major; inside the data file unless ownsCells
    bool ownsCells = false;
    uint32_t mask = 0x7FFFFFFF;
    TilemapElement() : LayerElement(LayerElementKind::Tilemap) {}
    // The cells for writing: cells still inside the data file are first copied
    // into storage of the element's own, so the file's bytes never change.
    uint32_t* writableCells();
};

struct ParticleSystemElement : LayerElement {
    int32_t systemIndex = -1;
    ParticleSystemElement() : LayerElement(LayerElementKind::ParticleSystem) {}
};

struct TileElement : LayerElement {
    bool visible = false;
    int32_t spriteIndex = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xScale = 1, yScale = 1;
    float unused = 0;
    int32_t colour = -1;
    float alpha = 1;
    int32_t sourceLeft = 0, sourceTop = 0;
    TileElement() : LayerElement(LayerElementKind::Tile) {}
};

struct Layer {
    int32_t id = -1;  // -1 while the record is in its pool
    int32_t depth = 0;  // smaller is nearer the viewer
    float x = 0, y = 0;
    float hspeed = 0, vspeed = 0;
    bool visible = true;
    bool isDynamic = false;  // made implicitly for a depth; goes when its last element leaves
    const char* name = nullptr;
    bool ownsName = false;  // a copy of ours rather than a text inside the data file
    int32_t beginScript = -1, endScript = -1;
    int32_t shader = -1;
    FrameTimer timer;
    LinkedList<LayerElement> elements;
    Layer* next = nullptr;
    Layer* prev = nullptr;

    LayerElement* findElementById(int32_t elementId) const;
    LayerElement* findElementByName(const char* text) const;
    // An owned copy of the text (null for none), freeing an earlier owned name.
    void setOwnedName(const char* text);
};

// Records are recycled: acquire takes the first free record, and an empty
// pool first allocates a batch, doubling the batch size.
template <typename T>
struct LayerElementPool {
    using Node = std::remove_pointer_t<decltype(T::next)>;  // the record type the links are threaded through
    LinkedList<Node> freeList{nullptr, nullptr, 0, 3};
    int32_t batchSize;
    const int32_t initialBatch;

    explicit LayerElementPool(int32_t batch) : batchSize(batch), initialBatch(batch) {}
    void fill() {
        for (int32_t i = 0; i < batchSize; ++i) freeList.prepend(new T());
    }
    T* acquire() {
        if (!freeList.first) {
            fill();
            batchSize *= 2;
        }
        T* item = static_cast<T*>(freeList.first);
        freeList.unlink(item);
        return item;
    }
    void release(T* item) {
        *item = T();
        freeList.prepend(item);
    }
    void freeAll() {
        while (Node* item = freeList.first) {
            freeList.unlink(item);
            delete static_cast<T*>(item);
        }
        batchSize = initialBatch;
    }
};

// Pools and global layer state.
void initLayerPools();
void releaseLayerPools();
bool layerPoolsReady();
// Free records in a pool (tests check recycling).
int32_t layerPoolFreeCount(LayerElementKind kind);
int32_t freeLayerRecordCount();

BackgroundElement* acquireBackgroundElement();
InstanceElement* acquireInstanceElement();
LegacyTilesElement* acquireLegacyTilesElement();
SpriteElement* acquireSpriteElement();
TilemapElement* acquireTilemapElement();
ParticleSystemElement* acquireParticleSystemElement();
TileElement* acquireTileElement();
Layer* acquireLayer();
void releaseLayer(Layer* layer);
// Back to its pool by kind (the element's owned parts are the caller's).
void releaseElement(LayerElement* element);
LegacyTileChunk* acquireLegacyTileChunk();
void releaseLegacyTileChunk(LegacyTileChunk* chunk);

int32_t newLayerId();
int32_t newElementId();
// The highest layer id read from room data; only grows.
void noteDataLayerId(int32_t id);

// The room the layer built-ins act on: the room asset of the target index, or
// the current room when the index is -1 or names no room.
Room* layerTargetRoom();
int32_t layerTargetRoomIndex();
void setLayerTargetRoomIndex(int32_t index);
uint32_t tileMask();
void setTileMask(uint32_t mask);
bool drawDepthOverride();
float drawDepthOverrideDepth();
void setDrawDepthOverride(bool on, float depth);
Instance* getLayerScriptInstance();
void setLayerScriptInstance(Instance* instance);
