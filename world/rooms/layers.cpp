// Layers and layer elements: pools, global layer state, the room's
// depth-ordered layer list and the operations on layers, elements and the
// instances standing on them.
#include "world/rooms/layers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "data/game_data.h"
#include "world/instances/instance.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

namespace {

// Records come from one pool per concrete type, so a record must go back to the pool of its own
// type. releaseElement picks that pool from the element's kind.
LayerElementPool<Layer> layerPool(32);
LayerElementPool<BackgroundElement> backgroundPool(32);
LayerElementPool<InstanceElement> instancePool(256);
LayerElementPool<LegacyTilesElement> legacyTilesPool(32);
LayerElementPool<SpriteElement> spritePool(64);
LayerElementPool<TilemapElement> tilemapPool(32);
LayerElementPool<ParticleSystemElement> particleSystemPool(32);
LayerElementPool<TileElement> tilePool(1024);
LayerElementPool<LegacyTileChunk> chunkPool(32);

// A targetRoomIndex of -1 stands for the current room. The id counters carry on when the pools are
// released and filled again, whereas initLayerPools puts tileMask back to its starting value.
struct LayerGlobals {
    int32_t targetRoomIndex = -1;
    int32_t highestDataLayerId = 0;
    int32_t lastLayerId = 100000000;  // well above editor-made ids; only counts up
    int32_t nextElementId = 1;
    uint32_t tileMask = 0x7FFFFFFF;
    bool drawDepthOverride = false;
    float drawDepth = 0;
    bool poolsReady = false;
} globals;

// The copy comes from malloc, so its owner must release it with std::free, as setOwnedName and
// releaseLayer do. The text must not be null.
char* copyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

int32_t truncatedDepth(float depth) {
    // Converting a float outside the int32_t range is undefined, so such values are clamped first.
    // The test is negated because each comparison with NaN is false, which sends NaN down this
    // path too.
    if (!(std::fabs(depth) < 2147483520.0f)) return depth > 0 ? INT32_MAX : INT32_MIN;  // NaN gives INT32_MIN
    // The cast drops the fraction towards zero: 12.9 gives 12 and -12.9 gives -12.
    return int32_t(depth);
}

// Frees what an element owns and gives it back to its pool.
void disposeElement(LayerElement* element) {
    // Only the payload and the record are dealt with here. The element must already be off its
    // layer's list, and the room's id map is the caller's concern.
    switch (element->kind) {
    case LayerElementKind::Background: {
        auto* e = static_cast<BackgroundElement*>(element);
        delete e->background;
        e->background = nullptr;
        break;
    }
    case LayerElementKind::LegacyTiles: {
        auto* e = static_cast<LegacyTilesElement*>(element);
        delete[] e->tileRecords;
        e->tileRecords = nullptr;
        e->tileRecordCount = 0;
        break;
    }
    case LayerElementKind::Tilemap: {
        auto* e = static_cast<TilemapElement*>(element);
        // Cells may be borrowed rather than owned. Borrowed ones are only forgotten, because
        // deleting them would destroy an array that belongs to someone else.
        if (e->ownsCells) delete[] e->cells;
        e->cells = nullptr;
        break;
    }
    default:
        break;
    }
    // This comes last because the record goes back to the pool here. For legacy tiles it also
    // hands back any chunks still attached.
    releaseElement(element);
}

// Sets a bound instance element's instance on `layer`.
void pointInstanceAt(LayerElement* element, Layer* layer) {
    // The instance's layerId has to follow its element, since removeInstanceFromLayer and
    // onInstanceDepthChanged find the layer through that id. An element with no bound instance is
    // left as it is.
    if (element->kind != LayerElementKind::Instance) return;
    if (Instance* instance = static_cast<InstanceElement*>(element)->instance) {
        instance->layerId = layer->id;
        instance->onLayer = 1;
    }
}

}  // namespace

// ---------------------------------------------------------------- records

LayerElement* Layer::findElementById(int32_t elementId) const {
    for (LayerElement* e = elements.first; e; e = e->next)
        if (e->id == elementId) return e;
    return nullptr;
}

LayerElement* Layer::findElementByName(const char* text) const {
    if (!text) return nullptr;
    for (LayerElement* e = elements.first; e; e = e->next)
        if (e->name && std::strcmp(e->name, text) == 0) return e;
    return nullptr;
}

void Layer::setOwnedName(const char* text) {
    // A borrowed name is just dropped, and only an owned one is freed. Passing null leaves the
    // layer nameless with ownsName false, so nothing is freed later.
    if (ownsName) std::free(const_cast<char*>(name));
    name = text ? copyText(text) : nullptr;
    ownsName = text != nullptr;
}

void InstanceElement::unbind() {
    // The pointer is compared with what the id map holds now before anything is written through
    // it. An instance that has left the map, or whose id now belongs to another object, is
    // therefore not touched.
    if (instanceId >= 0 && instance && InstanceIdMap.find(instanceId) == instance) {
        instance->onLayer = 0;
        instance->layerId = -1;
    }
    // Only the pointer is dropped. instanceId stays, so the element still names its instance and
    // layerIdOfInstance can still find it.
    instance = nullptr;
}

// Copies on first write: borrowed cells are duplicated once, and later calls return the same copy.
// Pointers taken from cells before the first call still refer to the borrowed array and won't show
// the edits.
uint32_t* TilemapElement::writableCells() {
    if (!cells) return nullptr;
    if (!ownsCells) {
        // Each side is widened to size_t before multiplying, so the product isn't limited to int
        // range, and a negative side counts as 0. A 40 by 30 map copies 1200 cells.
        const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
        auto* copy = new uint32_t[n];
        std::copy(cells, cells + n, copy);
        cells = copy;
        // With this set, disposeElement deletes the copy along with the element.
        ownsCells = true;
    }
    return const_cast<uint32_t*>(cells);
}

void LegacyTilesElement::releaseChunks() {
    // Each chunk is unlinked before its release, so the list never points at a record already back
    // in the pool. On an empty list the loop does nothing, which makes repeated calls harmless.
    while (LegacyTileChunk* chunk = chunks.first) {
        chunks.unlink(chunk);
        releaseLegacyTileChunk(chunk);
    }
    tileCount = 0;
}

// Undoes what prepareElement set up but keeps the element's own data, such as tileRecords.
// Clearing isReady lets prepareElement work on it again.
void LayerElement::unprepare(Room*) {
    if (kind == LayerElementKind::Instance) static_cast<InstanceElement*>(this)->unbind();
    if (kind == LayerElementKind::LegacyTiles) static_cast<LegacyTilesElement*>(this)->releaseChunks();
    isReady = false;
}

// ---------------------------------------------------------------- pools and globals

void initLayerPools() {
    // Repeated calls do nothing until releaseLayerPools clears the flag. Without this check a
    // second call would fill the pools again and delete the script instance in use.
    if (globals.poolsReady) return;
    layerPool.fill();
    backgroundPool.fill();
    instancePool.fill();
    legacyTilesPool.fill();
    spritePool.fill();
    tilemapPool.fill();
    particleSystemPool.fill();
    tilePool.fill();
    chunkPool.fill();
    delete layerScriptInstance;
    layerScriptInstance = nullptr;
    globals.poolsReady = true;
    globals.tileMask = 0x7FFFFFFF;
}

void releaseLayerPools() {
    // Free records hold nothing: a release empties them.
    layerPool.freeAll();
    backgroundPool.freeAll();
    instancePool.freeAll();
    legacyTilesPool.freeAll();
    spritePool.freeAll();
    tilemapPool.freeAll();
    particleSystemPool.freeAll();
    tilePool.freeAll();
    chunkPool.freeAll();
    delete layerScriptInstance;
    layerScriptInstance = nullptr;
    // Lets a later initLayerPools fill the pools afresh.
    globals.poolsReady = false;
}

bool layerPoolsReady() { return globals.poolsReady; }

int32_t layerPoolFreeCount(LayerElementKind kind) {
    switch (kind) {
    case LayerElementKind::Background: return backgroundPool.freeList.count;
    case LayerElementKind::Instance: return instancePool.freeList.count;
    case LayerElementKind::LegacyTiles: return legacyTilesPool.freeList.count;
    case LayerElementKind::Sprite: return spritePool.freeList.count;
    case LayerElementKind::Tilemap: return tilemapPool.freeList.count;
    case LayerElementKind::ParticleSystem: return particleSystemPool.freeList.count;
    case LayerElementKind::Tile: return tilePool.freeList.count;
    }
    return 0;
}
int32_t freeLayerRecordCount() { return layerPool.freeList.count; }

BackgroundElement* acquireBackgroundElement() { return backgroundPool.acquire(); }
InstanceElement* acquireInstanceElement() { return instancePool.acquire(); }
LegacyTilesElement* acquireLegacyTilesElement() { return legacyTilesPool.acquire(); }
SpriteElement* acquireSpriteElement() { return spritePool.acquire(); }
TilemapElement* acquireTilemapElement() { return tilemapPool.acquire(); }
ParticleSystemElement* acquireParticleSystemElement() { return particleSystemPool.acquire(); }
TileElement* acquireTileElement() { return tilePool.acquire(); }
Layer* acquireLayer() { return layerPool.acquire(); }
LegacyTileChunk* acquireLegacyTileChunk() { return chunkPool.acquire(); }
void releaseLegacyTileChunk(LegacyTileChunk* chunk) { chunkPool.release(chunk); }

void releaseLayer(Layer* layer) {
    // Taking the layer off the room's list and out of layerIdMap is left to the caller. The name
    // is freed before the record returns to its pool, since the pointer is lost after that.
    if (layer->ownsName) std::free(const_cast<char*>(layer->name));
    // Elements still listed go with the layer (callers normally remove them first).
    while (LayerElement* e = layer->elements.first) {
        layer->elements.unlink(e);
        disposeElement(e);
    }
    layerPool.release(layer);
}

// Returns the bare record and doesn't free a background, tileRecords or owned cells;
// disposeElement does that first. Calling this directly suits instance elements, for which
// disposeElement has nothing extra to free.
void releaseElement(LayerElement* element) {
    switch (element->kind) {
    case LayerElementKind::Background: backgroundPool.release(static_cast<BackgroundElement*>(element)); return;
    case LayerElementKind::Instance: instancePool.release(static_cast<InstanceElement*>(element)); return;
    case LayerElementKind::LegacyTiles: {
        auto* e = static_cast<LegacyTilesElement*>(element);
        // The chunks belong to another pool and must go back before the record that lists them.
        // After unprepare the list is already empty.
        e->releaseChunks();
        legacyTilesPool.release(e);
        return;
    }
    case LayerElementKind::Sprite: spritePool.release(static_cast<SpriteElement*>(element)); return;
    case LayerElementKind::Tilemap: tilemapPool.release(static_cast<TilemapElement*>(element)); return;
    case LayerElementKind::ParticleSystem:
        particleSystemPool.release(static_cast<ParticleSystemElement*>(element));
        return;
    case LayerElementKind::Tile: tilePool.release(static_cast<TileElement*>(element)); return;
    }
}

int32_t newLayerId() {
    // Taking the larger of the two counters keeps new ids above each data id noted so far. With
    // lastLayerId at 100000000 and a highest data id of 57 the result is 100000001; had 100000500
    // been noted, it would be 100000501.
    globals.lastLayerId = std::max(globals.lastLayerId, globals.highestDataLayerId) + 1;
    return globals.lastLayerId;
}

int32_t newElementId() { return globals.nextElementId++; }

// Call this for ids read from data before newLayerId hands out more, as newLayerId only steps over
// ids it has been told about.
void noteDataLayerId(int32_t id) { globals.highestDataLayerId = std::max(globals.highestDataLayerId, id); }

Room* layerTargetRoom() {
    if (globals.targetRoomIndex == -1) return currentRoom;
    Room* room = getRoom(globals.targetRoomIndex);
    // An index with no room behind it falls back to the current room, just as -1 does.
    return room ? room : currentRoom;
}
int32_t layerTargetRoomIndex() { return globals.targetRoomIndex; }
void setLayerTargetRoomIndex(int32_t index) { globals.targetRoomIndex = index; }
uint32_t tileMask() { return globals.tileMask; }
void setTileMask(uint32_t mask) { globals.tileMask = mask; }
bool drawDepthOverride() { return globals.drawDepthOverride; }
float drawDepthOverrideDepth() { return globals.drawDepth; }
void setDrawDepthOverride(bool on, float depth) {
    globals.drawDepthOverride = on;
    globals.drawDepth = depth;
}
Instance* getLayerScriptInstance() { return layerScriptInstance; }
// Stores the pointer without touching the previous one. Whichever instance is set when the pools
// are initialised or released gets deleted there, so it must have been made with new.
void setLayerScriptInstance(Instance* instance) { layerScriptInstance = instance; }

// ---------------------------------------------------------------- layers

void Room::insertLayer(Layer* layer) {
    // Keeps the list in ascending depth, with a new layer placed after those of equal depth. Into
    // depths 0, 100, 200 a layer at 100 goes between the old 100 and 200. The layer's id and depth
    // must be set beforehand, because both are used here.
    if (!layer) return;
    // Walk from the back: layers made one after another at one depth go in at once.
    Layer* at = layers.last;
    while (at && at->depth > layer->depth) at = at->prev;
    // When the layer belongs in front of all others, or the list is empty, the walk ends with a
    // null position.
    layers.insertAfter(at, layer);
    layerIdMap.insert(layer->id, layer);
}

Layer* Room::createDynamicLayer(int32_t depth) {
    Layer* layer = acquireLayer();
    layer->id = newLayerId();
    layer->depth = depth;
    // This flag makes the layer disposable: it may be destroyed once its last element leaves, and
    // setLayerDepth may merge it with another dynamic layer.
    layer->isDynamic = true;
    insertLayer(layer);
    return layer;
}

Layer* Room::createLayer(int32_t depth, const char* layerName) {
    Layer* layer = acquireLayer();
    layer->id = newLayerId();
    layer->depth = depth;
    // The text is copied, so the caller's buffer needn't outlive the call. A null name leaves the
    // layer unnamed.
    if (layerName) layer->setOwnedName(layerName);
    insertLayer(layer);
    return layer;
}

Layer* Room::findLayerById(int32_t id) { return layerIdMap.find(id); }

Layer* Room::findLayerByName(const char* text) {
    if (!text) return nullptr;
    // Names needn't be unique; the search runs in depth order, so the match with the smallest
    // depth wins.
    for (Layer* l = layers.first; l; l = l->next)
        if (l->name && std::strcmp(l->name, text) == 0) return l;
    return nullptr;
}

Layer* Room::findLayerAtDepth(int32_t depth, bool dynamicOnly) {
    // Several layers can share a depth, and the first in list order is returned. With dynamicOnly
    // set, other layers at that depth are passed over.
    for (Layer* l = layers.first; l; l = l->next)
        if (l->depth == depth && (!dynamicOnly || l->isDynamic)) return l;
    return nullptr;
}

Layer* Room::layerAtIndex(int32_t n) {
    // Counts from 0 at the smallest depth. A negative index, or one past the end, gives null.
    if (n < 0) return nullptr;
    Layer* l = layers.first;
    while (l && n-- > 0) l = l->next;
    return l;
}

// Moves the layer to keep the list sorted, relinking only when its place changes. merge matters
// only when the depth grows. A merge releases the layer, so callers must not use the pointer
// afterwards unless they know none took place.
void Room::setLayerDepth(Layer* layer, int32_t depth, bool merge) {
    if (!layer || layer->depth == depth) return;
    const bool nearer = depth < layer->depth;
    layer->depth = depth;
    if (nearer) {
        // Passing equal depths too puts the layer in front of them. With depths 0, 100, 200, 300,
        // changing 300 to 100 steps past 200 and the old 100 and stops at 0, so the layer lands
        // just after 0.
        Layer* at = layer->prev;
        while (at && at->depth >= depth) at = at->prev;
        if (at == layer->prev) return;
        layers.unlink(layer);
        layers.insertAfter(at, layer);
        return;
    }
    for (Layer* at = layer->next; at; at = at->next) {
        // The first layer that is deeper marks the spot, so the moved layer ends up behind those
        // of equal depth. If that layer is already the next one, the order is right as it stands.
        if (at->depth > depth) {
            if (at == layer->next) return;
            layers.unlink(layer);
            layers.insertBefore(at, layer);
            return;
        }
        if (at->depth == depth && merge && at->isDynamic && layer->isDynamic) {
            // The elements' layer pointers and their instances' layer ids must change before the
            // splice, while this list still holds just the moving elements. The element id map
            // needs no update, as the records and ids stay the same.
            for (LayerElement* e = layer->elements.first; e; e = e->next) {
                e->layer = at;
                pointInstanceAt(e, at);
            }
            at->elements.splice(layer->elements);
            layers.unlink(layer);
            layerIdMap.remove(layer->id);
            // The layer's elements have moved to the other list by now. That must come first,
            // because releaseLayer disposes of whatever is still listed.
            releaseLayer(layer);
            return;
        }
    }
    // No deeper layer was found and no merge happened, so the layer belongs at the end.
    if (layer == layers.last) return;
    layers.unlink(layer);
    layers.append(layer);
}

void Room::setLayerDepthById(int32_t layerId, int32_t depth, bool merge) {
    if (Layer* layer = findLayerById(layerId)) setLayerDepth(layer, depth, merge);
}

int32_t Room::layerDepthById(int32_t layerId) {
    Layer* layer = findLayerById(layerId);
    return layer ? layer->depth : -1;
}

float Room::layerDepth(const Layer* layer) const { return layer ? float(layer->depth) : 0; }

void Room::destroyLayer(int32_t layerId) {
    Layer* layer = findLayerById(layerId);
    // Elements then leave through removeElement rather than being left to releaseLayer, so that
    // the id map, the cached lookup and the bound instances are updated as well.
    if (!layer) return;
    while (LayerElement* e = layer->elements.first) removeElement(layer, e);
    layers.unlink(layer);
    layerIdMap.remove(layerId);
    releaseLayer(layer);
}

void Room::destroyAllLayers() {
    while (Layer* layer = layers.first) {
        while (LayerElement* e = layer->elements.first) removeElement(layer, e);
        layers.unlink(layer);
        releaseLayer(layer);
    }
    // Clearing once at the end is enough, because nothing in the loop looks a layer up by id.
    layerIdMap.clear();
}

int32_t Room::layerIdOfInstance(int32_t instanceId) const {
    // Searches by the id stored in the elements rather than the instance's own layerId, so
    // elements not yet bound to an instance are found too. The cost grows with the number of
    // elements in the room.
    for (const Layer* l = layers.first; l; l = l->next)
        for (const LayerElement* e = l->elements.first; e; e = e->next)
            if (e->kind == LayerElementKind::Instance && static_cast<const InstanceElement*>(e)->instanceId == instanceId)
                return l->id;
    return -1;
}

// ---------------------------------------------------------------- elements

void Room::linkElement(Layer* layer, LayerElement* element) {
    if (!layer || !element) return;
    // The element's id must be set already, since it is the key in elementIdMap. The back pointer
    // to the layer is what findElementById reports.
    layer->elements.append(element);
    element->layer = layer;
    elementIdMap.insert(element->id, element);
}

int32_t Room::addLayerElement(Layer* layer, LayerElement* element, bool prepare) {
    if (!layer || !element) return -1;
    // Replaces any id the element had, and the new one is returned. Without prepare, the element
    // stays unready until prepareElement is called for it.
    element->id = newElementId();
    linkElement(layer, element);
    if (prepare) prepareElement(layer, element);
    return element->id;
}

int32_t Room::addElementAtDepth(int32_t depth, LayerElement* element, bool prepare, bool create) {
    if (!element) return -1;
    // create also decides which layers count. When true, only a dynamic layer matches, so a depth
    // of 50 held by an ordinary layer alone gets a second, dynamic layer. When false, any layer at
    // that depth will do, and without one the result is -1 with the element still unlinked.
    Layer* layer = findLayerAtDepth(depth, create);
    if (!layer) {
        if (!create) return -1;
        layer = createDynamicLayer(depth);
    }
    return addLayerElement(layer, element, prepare);
}

void Room::prepareElement(Layer* layer, LayerElement* element) {
    // A ready element is skipped, so preparing twice doesn't bind an instance or build tiles
    // again.
    if (!element || element->isReady) return;
    switch (element->kind) {
    case LayerElementKind::Instance: bindInstanceElement(layer, static_cast<InstanceElement*>(element)); break;
    case LayerElementKind::LegacyTiles: buildLegacyTiles(layer, static_cast<LegacyTilesElement*>(element)); break;
    case LayerElementKind::Background:
    case LayerElementKind::Sprite:
    case LayerElementKind::Tilemap:
    case LayerElementKind::ParticleSystem:
    case LayerElementKind::Tile: element->isReady = true; break;
    }
}

void Room::removeElement(Layer* layer, LayerElement* element) {
    if (!layer || !element) return;
    // The entry is removed only if it refers to this very element, so another one registered under
    // the same id keeps its entry.
    if (elementIdMap.find(element->id) == element) elementIdMap.remove(element->id);
    // A cached pointer left here would let findElementById return a record already back in its
    // pool.
    if (lastFoundElement == element) lastFoundElement = nullptr;
    // Must run before disposal, because unbinding reads the instance fields that the record still
    // holds.
    element->unprepare(this);
    layer->elements.unlink(element);
    disposeElement(element);
}

void Room::destroyLayerElement(int32_t elementId, bool destroyEmptyDynamicLayer) {
    Layer* layer = nullptr;
    LayerElement* element = findElementById(elementId, &layer);
    if (!element || !layer) return;
    removeElement(layer, element);
    // The layer outlives removeElement, so it can still be examined here. Ordinary layers stay
    // even when empty.
    if (destroyEmptyDynamicLayer && layer->isDynamic && layer->elements.count == 0) destroyLayer(layer->id);
}

LayerElement* Room::findElementById(int32_t elementId, Layer** layerOut) {
    LayerElement* element = nullptr;
    // Remembers the last hit, so repeated calls for one element skip the map. Misses aren't
    // cached, and code that releases an element must clear this pointer.
    if (lastFoundElement && lastFoundElement->id == elementId) {
        element = lastFoundElement;
    } else {
        element = elementIdMap.find(elementId);
        if (element) lastFoundElement = element;
    }
    if (layerOut) *layerOut = element ? element->layer : nullptr;
    return element;
}

LayerElement* Room::findElementByName(const char* text, Layer** layerOut) {
    if (!text) return nullptr;
    for (Layer* l = layers.first; l; l = l->next) {
        if (LayerElement* e = l->findElementByName(text)) {
            // Written only on a match; on a miss the caller's value is left as it was, whereas
            // findElementById sets it to null.
            if (layerOut) *layerOut = l;
            return e;
        }
    }
    return nullptr;
}

void Room::moveElementToLayer(LayerElement* element, Layer* layer) {
    if (!element || !layer || element->layer == layer) return;
    // The element keeps its id and its map entry. The old layer stays in place even if it is
    // dynamic and now empty.
    if (element->layer) element->layer->elements.unlink(element);
    pointInstanceAt(element, layer);
    layer->elements.append(element);
    element->layer = layer;
}

// ---------------------------------------------------------------- instances on layers

InstanceElement* Room::placeInstanceOnLayer(Instance* instance, Layer* layer) {
    // An instance already on a layer is refused, which keeps it from getting a second element.
    if (!instance || !layer || instance->onLayer) return nullptr;
    InstanceElement* element = acquireInstanceElement();
    element->instanceId = instance->id;
    element->instance = instance;
    // Binding is finished right here, so prepareElement must pass over this element.
    element->isReady = true;
    element->id = newElementId();
    linkElement(layer, element);
    instance->layerId = layer->id;
    instance->onLayer = 1;
    return element;
}

void Room::addInstanceToLayer(Instance* instance) {
    if (!gameData.layerMode || !instance || instance->onLayer) return;
    // A layerId of -1 means no layer was chosen, so depth decides: 12.9 looks for a dynamic layer
    // at 12 and makes one if needed. With any other id, a layer that can't be found leaves the
    // instance off the layers.
    if (instance->layerId == -1) {
        const int32_t d = truncatedDepth(instance->depth);
        Layer* layer = findLayerAtDepth(d, true);
        placeInstanceOnLayer(instance, layer ? layer : createDynamicLayer(d));
        return;
    }
    if (Layer* layer = findLayerById(instance->layerId)) placeInstanceOnLayer(instance, layer);
}

void Room::restoreLayoutFrom(const Room* definition) {
    if (!definition || definition == this) return;
    if (gameData.layerMode) {
        for (int32_t n = 0; n < kRoomViewCount; ++n) {
            RoomView& view = views[n];
            // The view's camera is replaced by a copy of the definition's. If there is nothing to
            // copy, the view ends up with -1.
            cameraManager.destroyCamera(view.cameraId);
            Camera* camera = cameraManager.duplicateCamera(definition->views[n].cameraId);
            view.cameraId = camera ? camera->id : -1;
            if (!camera) continue;
            // The saved view holds where the camera stood; what it follows is the definition's.
            camera->viewX = view.viewX;
            camera->viewY = view.viewY;
            camera->viewWidth = view.viewWidth;
            camera->viewHeight = view.viewHeight;
            camera->angle = view.angle;
            // Comes after the position, size and angle are set, so that it works from the restored
            // values.
            camera->rebuild();
        }
    }
    copyLayersFrom(*definition);
    std::unordered_set<int32_t> held, named;
    // Both lists count, so an inactive instance keeps its element too.
    for (const InstanceList* list : {&activeInstances, &inactiveInstances})
        for (const Instance* i = list->head; i; i = i->nextInRoom) held.insert(i->id);
    // An instance destroyed before the save took its element with it; each instance has one element.
    for (Layer* layer = layers.first; layer; layer = layer->next) {
        for (LayerElement* e = layer->elements.first; e;) {
            // Read before removeElement, which unlinks and releases the current element.
            LayerElement* next = e->next;
            if (e->kind == LayerElementKind::Instance) {
                const int32_t id = static_cast<InstanceElement*>(e)->instanceId;
                // insert reports false for an id seen before, which catches duplicates. If
                // instances 5 and 9 exist and elements name 5, 7 and 5, the first 5 stays, 7 and
                // the second 5 go, and 9 is placed by depth below.
                if (!held.count(id) || !named.insert(id).second) removeElement(layer, e);
            }
            e = next;
        }
    }
    // The others (made while playing) go on the first layer of their depth, a new one when there is none.
    for (InstanceList* list : {&activeInstances, &inactiveInstances})
        for (Instance* i = list->head; i; i = i->nextInRoom) {
            // Cleared because placeInstanceOnLayer refuses instances still marked as placed.
            // Instances named by an element get -1 as layerId here; the others get a layer's id,
            // or -1 so that addInstanceToLayer goes by depth.
            i->onLayer = 0;
            Layer* layer = named.count(i->id) ? nullptr : findLayerAtDepth(truncatedDepth(i->depth), false);
            i->layerId = layer ? layer->id : -1;
        }
}

void Room::removeInstanceElement(Layer* layer, Instance* instance) {
    if (!layer || !instance || !instance->onLayer) return;
    LayerElement* e = layer->elements.first;
    while (e && !(e->kind == LayerElementKind::Instance && static_cast<InstanceElement*>(e)->instance == instance))
        e = e->next;
    // If the layer has no element for this instance, its fields stay unchanged.
    if (!e) return;
    if (elementIdMap.find(e->id) == e) elementIdMap.remove(e->id);
    layer->elements.unlink(e);
    if (lastFoundElement == e) lastFoundElement = nullptr;
    releaseElement(e);
    instance->onLayer = 0;
    instance->layerId = -1;
    // Has to be last, as it may release the layer. Callers must not use a dynamic layer's pointer
    // after this call.
    if (layer->isDynamic && layer->elements.count == 0) destroyLayer(layer->id);
}

void Room::removeInstanceFromLayer(Instance* instance) {
    if (!instance || !instance->onLayer) return;
    if (Layer* layer = findLayerById(instance->layerId)) {
        removeInstanceElement(layer, instance);
    } else {
        // The recorded layer no longer exists, so there is no element to look for and only the
        // instance's own fields are reset.
        instance->onLayer = 0;
        instance->layerId = -1;
    }
}

void Room::removeInstanceIdFromLayer(Layer* layer, int32_t instanceId) {
    if (!layer || instanceId == -1) return;
    LayerElement* e = layer->elements.first;
    // Matches on the stored id, so no instance object is needed, and no instance's fields are
    // changed. As in removeInstanceElement, a dynamic layer left empty is destroyed at the end.
    while (e && !(e->kind == LayerElementKind::Instance && static_cast<InstanceElement*>(e)->instanceId == instanceId))
        e = e->next;
    if (!e) return;
    if (elementIdMap.find(e->id) == e) elementIdMap.remove(e->id);
    layer->elements.unlink(e);
    if (lastFoundElement == e) lastFoundElement = nullptr;
    releaseElement(e);
    if (layer->isDynamic && layer->elements.count == 0) destroyLayer(layer->id);
}

void Room::onInstanceDepthChanged(Instance* instance) {
    if (!instance || !instance->onLayer) return;
    Layer* layer = findLayerById(instance->layerId);
    if (!layer) return;
    const int32_t d = truncatedDepth(instance->depth);
    // Compares whole depths, so going from 100 to 100.6 changes nothing.
    if (d == layer->depth) return;
    LayerElement* only = layer->elements.first;
    if (layer->elements.count == 1 && only->kind == LayerElementKind::Instance &&
        static_cast<InstanceElement*>(only)->instance == instance) {
        // An instance alone on its layer takes the whole layer along, which keeps its element and
        // id. The layer may be merged away during this call, so it isn't used afterwards.
        setLayerDepth(layer, d, true);
        return;
    }
    removeInstanceFromLayer(instance);
    // With -1, addInstanceToLayer chooses by the new depth instead of returning to the old layer.
    // An instance sharding depth 100 with others and moved to 50.4 joins the first dynamic layer
    // at 50, or a new one.
    instance->layerId = -1;
    addInstanceToLayer(instance);
}
