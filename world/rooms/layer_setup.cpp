// A room's layer set-up: building a room asset's layers from its ROOM entry,
// copying them into the runtime room, preparing them when the room starts,
// releasing that when it ends, and the per-step layer update.
#include <cstring>

#include "data/background.h"
#include "data/byte_reader.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "world/instances/instance.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

namespace {

// The common head ends with the visible flag at offset 32; data for the particular layer type
// starts at 36.
constexpr uint32_t kLayerRecordHead = 36;
constexpr uint32_t kBackgroundLayerSize = kLayerRecordHead + 36;
// Tileset index, width and height follow the common head, so the cells start 48 bytes into the
// record.
constexpr uint32_t kTilemapHead = kLayerRecordHead + 12;
constexpr uint32_t kAssetTileSize = 48;
constexpr uint32_t kAssetSpriteSize = 40;

// The low 24 bits are the colour and the top byte is the alpha: 0x80FFFFFF splits into 0xFFFFFF
// and 128 / 255, about 0.5.
int32_t blendOf(uint32_t colour) { return int32_t(colour & 0xFFFFFF); }
float alphaOf(uint32_t colour) { return float(colour >> 24) / 255.0f; }

// The offsets of a count-prefixed offset list; 0 for none. A count that does
// not fit before the end of the file is recorded on the reader.
std::vector<uint32_t> offsetListAt(ByteReader& chunk, uint32_t offset, const char* what) {
    if (offset == 0) return {};
    ByteReader list = chunk.recordAt(offset, 4, what);
    if (chunk.failed()) return {};
    const uint32_t n = list.u32At(0);
    // The sum is made in 64 bits because a large count would wrap in 32: 0x40000000 entries times
    // 4 would become 0 and pass the test.
    if (uint64_t(offset) + 4 + uint64_t(n) * 4 > chunk.blockSize()) {
        chunk.fail(offset, "%s of %u entries runs past the end of the file", what, n);
        return {};
    }
    ByteReader all = chunk.recordAt(offset, 4 + n * 4, what);
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = all.u32At(4 + 4 * i);
    return offsets;
}

// Reads one layer record. With build clear it only checks every offset, count
// and size (recording the first fault on the reader); with build set, which
// runs only after a clean check, it makes the layer and its elements.
void readLayerRecord(Room& room, ByteReader& chunk, uint32_t at, bool build) {
    // The head is checked in both passes, and the type at offset 8 then decides how the bytes
    // after it are read.
    ByteReader r = chunk.recordAt(at, kLayerRecordHead, "layer record");
    if (chunk.failed()) return;
    const char* name = chunk.textAt(r.u32At(0), "layer name");
    const int32_t type = r.i32At(8);
    Layer* layer = nullptr;
    if (build) {
        // A layer is acquired only in the build pass, so a fault found while checking leaves
        // nothing to release.
        layer = acquireLayer();
        layer->name = name;
        layer->id = r.i32At(4);
        layer->depth = r.i32At(12);
        layer->x = r.f32At(16);
        layer->y = r.f32At(20);
        layer->hspeed = r.f32At(24);
        layer->vspeed = r.f32At(28);
        layer->visible = r.u32At(32) != 0;
    }
    switch (type) {
    case 1: {
        ByteReader b = chunk.recordAt(at, kBackgroundLayerSize, "background layer record");
        // The checking pass ends here for this type, since the record's size is all that needs
        // testing.
        if (!build || chunk.failed()) break;
        auto* bg = new LayerBackground();
        bg->visible = b.u32At(36) != 0;
        bg->foreground = b.u32At(40) != 0;
        bg->spriteIndex = b.i32At(44);
        bg->tileX = b.u32At(48) != 0;
        bg->tileY = b.u32At(52) != 0;
        const bool stretch = b.u32At(56) != 0;
        const uint32_t colour = b.u32At(60);
        bg->colour = blendOf(colour);
        bg->alpha = alphaOf(colour);
        bg->frame = b.f32At(64);
        bg->speed = b.f32At(68);
        // Stretching becomes a scale: a room 1024 wide and a sprite 256 wide give 4. The room's
        // size must therefore be set before its layers are built. A sprite size of 0 leaves that
        // axis at its default scale.
        if (stretch && spriteExists(bg->spriteIndex)) {
            if (const Sprite* sprite = getSprite(bg->spriteIndex)) {
                if (sprite->width > 0) bg->xScale = float(double(room.width) / double(sprite->width));
                if (sprite->height > 0) bg->yScale = float(double(room.height) / double(sprite->height));
            }
        }
        BackgroundElement* e = acquireBackgroundElement();
        e->background = bg;
        e->name = layer->name;
        room.addLayerElement(layer, e, false);
        break;
    }
    case 2: {
        ByteReader head = chunk.recordAt(at, kLayerRecordHead + 4, "instance layer record");
        if (chunk.failed()) break;
        const int32_t count = head.i32At(kLayerRecordHead);
        // The count passes through uint32_t so that a negative one cannot shrink the 64-bit size;
        // the next test rejects it by its sign. A count of 3 gives 36 + 4 + 12 = 52 bytes.
        const uint64_t size = kLayerRecordHead + 4 + uint64_t(uint32_t(count)) * 4;
        if (count < 0 || uint64_t(at) + size > chunk.blockSize()) {
            chunk.fail(at + kLayerRecordHead, "instance layer's count %d runs past the end of the file", count);
            break;
        }
        ByteReader ids = chunk.recordAt(at, uint32_t(size), "instance layer record");
        if (!build || chunk.failed()) break;
        for (int32_t i = 0; i < count; ++i) {
            InstanceElement* e = acquireInstanceElement();
            // Only the id is stored. The pointer is filled in by bindInstanceElement, once the
            // instance can be found in InstanceIdMap.
            e->instanceId = ids.i32At(kLayerRecordHead + 4 + 4 * uint32_t(i));
            e->id = newElementId();
            room.linkElement(layer, e);
        }
        break;
    }
    case 3: {
        ByteReader head = chunk.recordAt(at, kLayerRecordHead + 8, "asset layer record");
        if (chunk.failed()) break;
        // Either list may have offset 0, which gives an empty vector and skips its loop.
        const std::vector<uint32_t> tiles = offsetListAt(chunk, head.u32At(kLayerRecordHead), "asset tile list");
        const std::vector<uint32_t> sprites = offsetListAt(chunk, head.u32At(kLayerRecordHead + 4), "asset sprite list");
        // Also checks the reader, so the first bad record ends the loop and its fault is the one
        // that stops the load.
        for (size_t i = 0; i < tiles.size() && !chunk.failed(); ++i) {
            ByteReader t = chunk.recordAt(tiles[i], kAssetTileSize, "asset tile record");
            // The checking pass moves on to the next record here, having tested this one's bounds
            // without making an element.
            if (!build || chunk.failed()) continue;
            TileElement* e = acquireTileElement();
            e->visible = true;
            e->x = float(t.i32At(0));
            e->y = float(t.i32At(4));
            e->spriteIndex = t.i32At(8);
            e->sourceLeft = t.i32At(12);
            e->sourceTop = t.i32At(16);
            e->width = t.i32At(20);
            e->height = t.i32At(24);
            e->xScale = t.f32At(36);
            e->yScale = t.f32At(40);
            e->colour = blendOf(t.u32At(44));
            e->alpha = alphaOf(t.u32At(44));
            room.addLayerElement(layer, e, false);
        }
        for (size_t i = 0; i < sprites.size() && !chunk.failed(); ++i) {
            ByteReader s = chunk.recordAt(sprites[i], kAssetSpriteSize, "asset sprite record");
            if (chunk.failed()) break;
            // The name is reached through its own offset, so it needs a check beyond that of the
            // record, and the checking pass must read it too.
            const char* spriteName = chunk.textAt(s.u32At(0), "asset sprite name");
            if (!build || chunk.failed()) continue;
            SpriteElement* e = acquireSpriteElement();
            e->name = spriteName;
            e->spriteIndex = s.i32At(4);
            e->x = float(s.i32At(8));
            e->y = float(s.i32At(12));
            e->xScale = s.f32At(16);
            e->yScale = s.f32At(20);
            e->colour = blendOf(s.u32At(24));
            e->alpha = alphaOf(s.u32At(24));
            e->speed = s.f32At(28);
            e->frame = s.f32At(32);
            e->angle = s.f32At(36);
            e->id = newElementId();
            room.linkElement(layer, e);
        }
        break;
    }
    case 4: {
        ByteReader head = chunk.recordAt(at, kTilemapHead, "tile layer record");
        if (chunk.failed()) break;
        const int32_t width = head.i32At(kLayerRecordHead + 4);
        const int32_t height = head.i32At(kLayerRecordHead + 8);
        // Negative sizes are refused before the multiplication, where the unsigned conversion
        // would turn them into huge ones.
        if (width < 0 || height < 0) {
            chunk.fail(at + kLayerRecordHead + 4, "tile layer of %d x %d cells has a negative size", width, height);
            break;
        }
        // Cannot overflow: the two largest int32_t sizes give 2^64 - 2^34 + 4 bytes, and the
        // offset and head added in the next test still fit.
        const uint64_t cellBytes = uint64_t(width) * uint64_t(height) * 4;
        if (uint64_t(at) + kTilemapHead + cellBytes > chunk.blockSize()) {
            chunk.fail(at + kLayerRecordHead + 4, "tile layer of %d x %d cells runs past the end of the file", width,
                       height);
            break;
        }
        // A map with no cells reads nothing and leaves the pointer null.
        const uint8_t* cells = cellBytes ? chunk.bytesAt(at + kTilemapHead, uint32_t(cellBytes), "tile cells") : nullptr;
        if (!build || chunk.failed()) break;
        TilemapElement* e = acquireTilemapElement();
        e->tilesetIndex = head.i32At(kLayerRecordHead);
        e->width = width;
        e->height = height;
        const size_t n = size_t(width) * size_t(height);
        // Aligned cells are used in place, without a copy. The element then points into the
        // chunk's own bytes with ownsCells not set here, so those bytes must outlive it.
        if (n && reinterpret_cast<uintptr_t>(cells) % alignof(uint32_t) == 0) {
            e->cells = reinterpret_cast<const uint32_t*>(cells);
        } else if (n) {
            // Cells at an odd file offset are copied so they are read aligned.
            auto* copy = new uint32_t[n];
            std::memcpy(copy, cells, n * 4);
            e->cells = copy;
            // Marks the array as the element's own, which tells it apart from cells that point
            // into the file's data.
            e->ownsCells = true;
        }
        e->name = layer->name;
        room.addLayerElement(layer, e, false);
        break;
    }
    default:
        break;  // a layer without elements
    }
    // The layer enters the room after its elements have been attached. An unknown type gets here
    // too and is inserted empty.
    if (build) {
        room.insertLayer(layer);
        noteDataLayerId(layer->id);
    }
}

// A tile set's frame time and frames per tile; false when there is no such tile set.
bool tileSetTiming(int32_t index, int64_t* frameTime, int32_t* framesPerTile) {
    // The existence test comes first, so getBackground is called only with an index that is known
    // to exist.
    const Background* tileSet = backgroundExists(index) ? getBackground(index) : nullptr;
    if (!tileSet) return false;
    *frameTime = tileSet->frameTime;
    *framesPerTile = tileSet->framesPerTile;
    return true;
}

}  // namespace

void Room::buildLayers(ByteReader& chunk, uint32_t listOffset) {
    if (listOffset == 0) return;
    initLayerPools();
    const std::vector<uint32_t> records = offsetListAt(chunk, listOffset, "layer list");
    // All records are checked before any is built. A fault in the last layer therefore leaves the
    // room without layers from this list, not with the first few of them.
    for (size_t i = 0; i < records.size() && !chunk.failed(); ++i) readLayerRecord(*this, chunk, records[i], false);
    if (chunk.failed()) return;
    for (uint32_t at : records) readLayerRecord(*this, chunk, at, true);
}

void Room::copyLayersFrom(const Room& source) {
    // Anything the room already holds goes first. The source must be a different room, or its
    // layers would be destroyed before they are read.
    destroyAllLayers();
    for (const Layer* from = source.layers.first; from; from = from->next) {
        Layer* layer = acquireLayer();
        layer->id = from->id;
        layer->depth = from->depth;
        layer->x = from->x;
        layer->y = from->y;
        layer->hspeed = from->hspeed;
        layer->vspeed = from->vspeed;
        layer->visible = from->visible;
        layer->beginScript = from->beginScript;
        layer->endScript = from->endScript;
        layer->shader = from->shader;
        // A name the source layer owns goes through setOwnedName, since sharing its pointer would
        // tie this layer to the source's lifetime. Other names are shared.
        if (from->ownsName) layer->setOwnedName(from->name);
        else layer->name = from->name;
        for (const LayerElement* e = from->elements.first; e; e = e->next) {
            // Stays null when a case decides that there is nothing worth copying; the element is
            // then left out of the new layer.
            LayerElement* copy = nullptr;
            switch (e->kind) {
            case LayerElementKind::Background: {
                auto* s = static_cast<const BackgroundElement*>(e);
                if (!s->background) break;
                BackgroundElement* c = acquireBackgroundElement();
                // The room gets its own background data, because advanceLayers changes the frame
                // in it and the source must keep its starting value.
                c->background = new LayerBackground(*s->background);
                copy = c;
                break;
            }
            case LayerElementKind::Instance: {
                InstanceElement* c = acquireInstanceElement();
                // The instance pointer is not taken over; prepareLayers binds the element again by
                // its id.
                c->instanceId = static_cast<const InstanceElement*>(e)->instanceId;
                copy = c;
                break;
            }
            case LayerElementKind::LegacyTiles: {
                auto* s = static_cast<const LegacyTilesElement*>(e);
                if (!s->tileRecords && !s->chunks.first) break;
                LegacyTilesElement* c = acquireLegacyTilesElement();
                // Records and chunks are copied independently, as an element may hold either or
                // both. The records are the data from which buildLegacyTiles can make the chunks
                // again.
                if (s->tileRecords && s->tileRecordCount > 0) {
                    c->tileRecords = new LegacyTileRecord[size_t(s->tileRecordCount)];
                    std::copy(s->tileRecords, s->tileRecords + s->tileRecordCount, c->tileRecords);
                    c->tileRecordCount = s->tileRecordCount;
                }
                for (const LegacyTileChunk* k = s->chunks.first; k; k = k->next) {
                    LegacyTileChunk* kc = acquireLegacyTileChunk();
                    // The whole fixed-size array is copied, and used tells how many of its tiles
                    // count.
                    std::copy(k->tiles, k->tiles + LegacyTileChunk::kTiles, kc->tiles);
                    kc->used = k->used;
                    c->chunks.append(kc);
                }
                c->tileCount = s->tileCount;
                // Copied chunks are already runtime tiles, so the element is marked ready and
                // prepareLayers passes over it. Without chunks it stays unready and is prepared
                // from its records.
                c->isReady = c->chunks.first != nullptr;
                copy = c;
                break;
            }
            case LayerElementKind::Sprite: {
                // The whole object is assigned, including the source's list links and layer
                // pointer; the lines after the switch must reset those.
                SpriteElement* c = acquireSpriteElement();
                *c = *static_cast<const SpriteElement*>(e);
                copy = c;
                break;
            }
            case LayerElementKind::Tilemap: {
                auto* s = static_cast<const TilemapElement*>(e);
                TilemapElement* c = acquireTilemapElement();
                c->tilesetIndex = s->tilesetIndex;
                c->x = s->x;
                c->y = s->y;
                c->width = s->width;
                c->height = s->height;
                // A negative size counts as 0, so the product cannot become a huge allocation.
                const size_t n = size_t(std::max(s->width, 0)) * size_t(std::max(s->height, 0));
                if (n && s->cells) {
                    // Cells are copied even when the source points into the file's data, so a
                    // change made to this room's map stays in this room.
                    auto* cells = new uint32_t[n];
                    std::copy(s->cells, s->cells + n, cells);
                    c->cells = cells;
                    c->ownsCells = true;
                }
                copy = c;
                break;
            }
            case LayerElementKind::ParticleSystem: {
                ParticleSystemElement* c = acquireParticleSystemElement();
                c->systemIndex = static_cast<const ParticleSystemElement*>(e)->systemIndex;
                copy = c;
                break;
            }
            case LayerElementKind::Tile: {
                TileElement* c = acquireTileElement();
                *c = *static_cast<const TileElement*>(e);
                copy = c;
                break;
            }
            }
            if (!copy) continue;
            // The head: same id and name; list links, layer and readiness are the copy's own.
            copy->id = e->id;
            copy->name = e->name;
            copy->layer = nullptr;
            // Must come before linkElement: after a whole-object assignment these pointers still
            // lead into the source layer's list.
            copy->next = copy->prev = nullptr;
            if (copy->kind != LayerElementKind::LegacyTiles) copy->isReady = false;
            linkElement(layer, copy);
        }
        // Appending in the order of the walk keeps the source's layer order, so no sorting by
        // depth is needed.
        layers.append(layer);
        layerIdMap.insert(layer->id, layer);
    }
}

void Room::prepareLayers() {
    // Outside layer mode nothing is prepared and no script instance is made.
    if (!gameData.layerMode) return;
    for (Layer* layer = layers.first; layer; layer = layer->next) {
        layer->timer.reset();
        // Binding can take another element out of a list, never the one in hand.
        for (LayerElement* e = layer->elements.first; e; e = e->next)
            if (!e->isReady) prepareElement(layer, e);
    }
    // Runs after the elements are prepared, so instances named by the room's data are bound to
    // those elements before the remaining instances are handled.
    InstanceIdMap.forEach([this](int32_t, Instance* instance) { addInstanceToLayer(instance); });
    // Made once and kept until unprepareLayers deletes it, so preparing again doesn't leak a
    // second one.
    if (!layerScriptInstance) layerScriptInstance = newScriptStandIn();
}

void Room::unprepareLayers() {
    for (Layer* layer = layers.first; layer; layer = layer->next) {
        for (LayerElement* e = layer->elements.first; e; e = e->next) {
            if (e->kind == LayerElementKind::Instance) {
                auto* element = static_cast<InstanceElement*>(e);
                // The instance is looked up by id and not through the element's pointer, so one
                // that has left the map is not touched.
                if (Instance* instance = InstanceIdMap.find(element->instanceId)) {
                    instance->onLayer = 0;
                    instance->layerId = -1;
                }
                element->instance = nullptr;
            } else if (e->kind == LayerElementKind::LegacyTiles) {
                // Drops the runtime tiles but not the records, so the next preparation can build
                // them again.
                static_cast<LegacyTilesElement*>(e)->releaseChunks();
            }
            // Makes the next prepareLayers prepare the element again.
            e->isReady = false;
        }
    }
    delete layerScriptInstance;
    layerScriptInstance = nullptr;
}

void Room::bindInstanceElement(Layer* layer, InstanceElement* element) {
    if (!layer || !element) return;
    // A negative id never names an instance. When none is found the element stays unready, so a
    // later prepareLayers tries it again.
    Instance* instance = element->instanceId >= 0 ? InstanceIdMap.find(element->instanceId) : nullptr;
    if (!instance) return;
    // An instance belongs to one layer at a time, so if it is already placed, the element that
    // holds it must go first.
    if (instance->layerId != -1 && instance->onLayer) {
        // The holding layer is searched by id. If it no longer exists, holder stays null and there
        // is no old element to remove.
        Layer* holder = layers.first;
        while (holder && holder->id != instance->layerId) holder = holder->next;
        LayerElement* old = holder ? holder->elements.first : nullptr;
        while (old && !(old->kind == LayerElementKind::Instance && static_cast<InstanceElement*>(old)->instance == instance))
            old = old->next;
        if (old) {
            // The map entry goes only if it leads to this very element; another element may have
            // taken over the same id.
            if (elementIdMap.find(old->id) == old) elementIdMap.remove(old->id);
            // The lookup cache must forget the element before it is released, or the next search
            // could return it.
            if (lastFoundElement == old) lastFoundElement = nullptr;
            // Unlinking comes before the release because it needs the element's own links to close
            // the gap.
            holder->elements.unlink(old);
            releaseElement(old);
        }
    }
    element->instance = instance;
    instance->layerId = layer->id;
    instance->onLayer = 1;
    element->isReady = true;
}

void Room::buildLegacyTiles(Layer*, LegacyTilesElement* element) {
    if (!element) return;
    // Old chunks go first, so building twice doesn't double the tiles.
    element->releaseChunks();
    const int32_t n = element->tileRecords ? element->tileRecordCount : 0;
    element->tileCount = n;
    LegacyTileChunk* chunk = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        // A chunk is acquired only when a tile needs it, so an element without records gets none
        // and a full last chunk is not followed by an empty one.
        if (!chunk || chunk->used == LegacyTileChunk::kTiles) {
            chunk = acquireLegacyTileChunk();
            element->chunks.append(chunk);
        }
        const LegacyTileRecord& r = element->tileRecords[i];
        // Takes the next free place and counts it in one step; the test above guarantees that
        // there is one.
        LegacyRuntimeTile& t = chunk->tiles[chunk->used++];
        t.x = float(r.x);
        t.y = float(r.y);
        t.spriteIndex = r.spriteIndex;
        t.sourceLeft = r.sourceLeft;
        t.sourceTop = r.sourceTop;
        t.width = r.width;
        t.height = r.height;
        t.depth = float(r.depth);
        t.tileId = r.tileId;
        t.xScale = r.xScale;
        t.yScale = r.yScale;
        t.colour = blendOf(r.colour);
        t.alpha = alphaOf(r.colour);
        t.visible = true;
    }
    // Set even when there were no records, so an empty element is not prepared again while the
    // room runs.
    element->isReady = true;
}

void Room::advanceLayers() {
    for (Layer* layer = layers.first; layer; layer = layer->next) {
        // The timer advances before its rate and total are read, so the animation below uses this
        // step's values.
        layer->timer.tick();
        layer->x += layer->hspeed;
        layer->y += layer->vspeed;
        const double rate = layer->timer.currentRate();
        for (LayerElement* e = layer->elements.first; e; e = e->next) {
            if (e->kind == LayerElementKind::Background) {
                LayerBackground* bg = static_cast<BackgroundElement*>(e)->background;
                // Speed is divided by the current rate: speed 30 at a rate of 60 adds 0.5 frame
                // per step. A rate of 0 leaves the frame alone. The frame is not wrapped here and
                // keeps growing.
                if (bg && rate != 0) bg->frame += float(bg->speed / rate);
            } else if (e->kind == LayerElementKind::Sprite) {
                auto* s = static_cast<SpriteElement*>(e);
                if (rate != 0) s->frame += float(s->speed / rate);
            } else if (e->kind == LayerElementKind::Tilemap) {
                auto* t = static_cast<TilemapElement*>(e);
                int64_t frameTime = 0;
                int32_t frames = 0;
                // A missing tile set skips just this element and leaves its frame as it was.
                if (!tileSetTiming(t->tilesetIndex, &frameTime, &frames)) continue;
                // A frame time or frame count of 0 (or less) from the file shows frame 0.
                const int64_t elapsed = layer->timer.total;
                // The frame comes from the layer's total time and is not accumulated, so maps on
                // one layer with the same tile set stay in step. With a frame time of 100, 3
                // frames and 450 elapsed, 450 / 100 = 4 and 4 % 3 = 1.
                t->frame = frameTime > 0 && frames > 0 && elapsed >= 0 ? int32_t((elapsed / frameTime) % frames) : 0;
            }
        }
    }
}
