// Layers and layer elements: the id probe map, the depth-ordered layer list,
// merges, elements and instances on layers, and the pools behind them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "../support/run_process.h"
#include "data/game_data.h"
#include "vm/script_object.h"
#include "world/instances/instance.h"
#include "world/rooms/id_probe_map.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"

namespace {

// Returns ids in list order, which is the room's depth order, so equal-depth layers can be told
// apart where their depths cannot.
std::vector<int32_t> layerIds(const Room& room) {
    std::vector<int32_t> ids;
    for (const Layer* l = room.layers.first; l; l = l->next) ids.push_back(l->id);
    return ids;
}

// Layer mode on, and the instance id map emptied afterwards.
class LayerRoom : public ::testing::Test {
protected:
    // The pools are set up before a test makes its first layer, since layers and elements are
    // taken from them.
    void SetUp() override {
        gameData.layerMode = true;
        initLayerPools();
    }
    // The room's layers go first, then the instances are taken off and deleted. The map is cleared
    // with Leave because loose owns the instances and has already deleted them. Layer mode is
    // switched off again for whichever test runs next.
    void TearDown() override {
        room.resetToDefaults();
        for (Instance* i : loose) {
            room.removeInstanceFromLayer(i);
            delete i;  // leaves the id map
        }
        InstanceIdMap.clear(IntKeyDisposal::Leave);
        gameData.layerMode = false;
        drainObjectPool();
    }
    // An instance in the id map at a depth (not in the room's lists).
    Instance* instanceAt(int32_t id, float depth) {
        auto* i = new Instance(id, -1);
        i->depth = depth;
        InstanceIdMap.insert(id, i);
        // loose owns the instance, and its size also serves some tests as a source of unused ids.
        loose.push_back(i);
        return i;
    }
    Room room;
    std::vector<Instance*> loose;
};

}  // namespace

// Runs the same random operations on the probe map and on std::unordered_map and compares them
// along the way. The seed is fixed, so a failing step can be reached again.
TEST(IdProbeMap, AgreesWithAnUnorderedMapThroughGrowths) {
    std::mt19937 random(54);
    // These sit at the ends of the int range and around the values whose hashes clash or meet the
    // empty marker.
    const int32_t special[] = {-1, -2, 0, 0x7FFFFFFE, 0x7FFFFFFF, INT32_MIN, 1};
    IdProbeMap<int> map(8);
    std::unordered_map<int32_t, int*> model;
    std::vector<int> storage(64);
    for (int step = 0; step < 200000; ++step) {
        // About a quarter of the keys are special ones; the others run from -100 to 5899. The
        // narrow range makes repeats common, so replacing and removing existing keys get real use.
        const int32_t key = random() % 4 == 0 ? special[random() % 7] : int32_t(random() % 6000) - 100;
        int* value = &storage[random() % storage.size()];
        // Half the steps insert, three in ten remove and two in ten look up. With inserts ahead of
        // removals the map fills up and has to grow from its starting size of 8.
        const int op = int(random() % 10);
        if (op < 5) {
            map.insert(key, value);
            model[key] = value;
        } else if (op < 8) {
            // remove must report whether the key was there, just as erase returns 1 or 0.
            EXPECT_EQ(map.remove(key), model.erase(key) == 1) << key;
        } else {
            auto it = model.find(key);
            ASSERT_EQ(map.find(key), it == model.end() ? nullptr : it->second) << "key " << key << " step " << step;
        }
        ASSERT_EQ(map.count(), int32_t(model.size()));
    }
    EXPECT_GT(map.capacity(), 4096) << "grew several times";
    for (auto& [key, value] : model) EXPECT_EQ(map.find(key), value) << key;
    int32_t seen = 0;
    // at() throws for a key the model lacks, so a removed entry that is still visited shows up
    // here. The count afterwards shows whether entries were passed over.
    map.forEach([&](int32_t key, int* value) {
        ++seen;
        EXPECT_EQ(model.at(key), value);
    });
    EXPECT_EQ(seen, map.count());
}

// Covers keys that share a stored hash. A matching hash is not enough for a hit: the key itself
// must be compared, or looking up 0x7FFFFFFE could return the value of -2.
TEST(IdProbeMap, KeysThatShareAHashStayApart) {
    IdProbeMap<int> map(8);
    int a = 1, b = 2, c = 3;
    map.insert(-2, &a);  // hash 0x7FFFFFFF, as 0x7FFFFFFE
    map.insert(0x7FFFFFFE, &b);
    map.insert(-1, &c);  // would hash to the empty marker
    EXPECT_EQ(map.find(-2), &a);
    EXPECT_EQ(map.find(0x7FFFFFFE), &b);
    EXPECT_EQ(map.find(-1), &c);
    EXPECT_EQ(map.find(0), nullptr);
    // Taking out one entry must leave its neighbours reachable, which the lookup of -2 after it
    // checks.
    EXPECT_TRUE(map.remove(-1));
    EXPECT_EQ(map.find(-1), nullptr);
    EXPECT_EQ(map.find(-2), &a);
    map.insert(-2, &c);
    // Two remain: -2, now with a new value, and 0x7FFFFFFE.
    EXPECT_EQ(map.count(), 2) << "same key replaces";
    EXPECT_EQ(map.find(-2), &c);
}

// Applies 400 random creations and depth changes to the room, writes them down as text, and has a
// Python model replay them. The two final orders must agree, ties included.
TEST_F(LayerRoom, OrderFollowsPythonBisect) {
    std::mt19937 random(5);
    std::string ops;
    std::vector<Layer*> made;
    for (int step = 0; step < 400; ++step) {
        // Just 11 depths, -5 to 5, for over a hundred layers, so most layers share a depth and the
        // order among equals is truly exercised.
        const int32_t depth = int32_t(random() % 11) - 5;
        if (made.empty() || random() % 3 == 0) {
            Layer* l = room.createLayer(depth, nullptr);
            made.push_back(l);
            ops += "create " + std::to_string(l->id) + " " + std::to_string(depth) + "\n";
        } else {
            Layer* l = made[random() % made.size()];
            room.setLayerDepth(l, depth, true);  // never dynamic: no merge
            ops += "depth " + std::to_string(l->id) + " " + std::to_string(depth) + "\n";
        }
    }
    const std::string path = std::string(PLAYFORM_BINARY_DIR) + "/layer_order_ops.txt";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(ops.c_str(), f);
    fclose(f);
    std::string output;
    // Needs python3 on the machine. The model reads the operations from standard input, and its
    // output is both compared below and printed if it fails.
    ASSERT_EQ(runProcess("python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/layer_order_model.py < " + path,
                         output),
              0)
        << output;
    std::string mine;
    for (int32_t id : layerIds(room)) mine += (mine.empty() ? "" : " ") + std::to_string(id);
    // The model prints the ids on one line, separated by spaces and ended by a newline, so the
    // room's order is put in the same form.
    EXPECT_EQ(mine + "\n", output);
    int32_t n = 0;
    for (Layer* l : made) EXPECT_EQ(room.findLayerById(l->id), l) << n++;
}

// A merge needs all of these at once: both layers dynamic, the merge flag set, and a move to a
// greater depth. The cases break one condition at a time.
TEST_F(LayerRoom, MergesOnlyDynamicLayersMovingDeeper) {
    struct Case {
        bool movingDynamic, otherDynamic, merge;
        int32_t from, to;
        bool merged;
    } cases[] = {
        {true, true, true, 1, 5, true},
        {true, true, false, 1, 5, false},
        {true, false, true, 1, 5, false},
        {false, true, true, 1, 5, false},
        {true, true, true, 9, 5, false},  // nearer: never merges
    };
    for (const Case& c : cases) {
        room.destroyAllLayers();
        // The other layer is always at depth 5, the depth the moving layer is sent to, so the two
        // meet in every case.
        Layer* other = c.otherDynamic ? room.createDynamicLayer(5) : room.createLayer(5, nullptr);
        Layer* moving = c.movingDynamic ? room.createDynamicLayer(c.from) : room.createLayer(c.from, nullptr);
        // loose grows with each call, so these ids stay unique across all cases.
        Instance* a = instanceAt(1000 + int32_t(loose.size()), float(c.from));
        Instance* b = instanceAt(1000 + int32_t(loose.size()), float(c.from));
        // An element already on the target, so the test can see that merged elements go after
        // existing ones. It is a sprite, so the merge also meets a kind without an instance.
        auto* kept = acquireSpriteElement();
        room.addLayerElement(other, kept, true);
        room.placeInstanceOnLayer(a, moving);
        room.placeInstanceOnLayer(b, moving);
        // Saved first because a merge releases the moving layer, and a released record no longer
        // has its old id.
        const int32_t movingId = moving->id;
        room.setLayerDepth(moving, c.to, c.merge);
        if (c.merged) {
            EXPECT_EQ(room.findLayerById(movingId), nullptr);
            EXPECT_EQ(room.layers.count, 1);
            // The sprite plus the two instances that moved over.
            ASSERT_EQ(other->elements.count, 3);
            EXPECT_EQ(other->elements.first, kept);
            EXPECT_EQ(static_cast<InstanceElement*>(kept->next)->instance, a) << "moved elements follow in order";
            EXPECT_EQ(static_cast<InstanceElement*>(other->elements.last)->instance, b);
            EXPECT_EQ(a->layerId, other->id);
            EXPECT_EQ(b->layerId, other->id);
            // The element's link back to its layer must change along with the instance's layerId.
            EXPECT_EQ(other->elements.last->layer, other);
        } else {
            EXPECT_EQ(room.layers.count, 2);
            EXPECT_EQ(moving->depth, c.to);
            EXPECT_EQ(a->layerId, movingId);
            // Deeper: after the equal layer; nearer: before it.
            EXPECT_EQ(layerIds(room), c.to > c.from ? (std::vector<int32_t>{other->id, movingId})
                                                    : (std::vector<int32_t>{movingId, other->id}));
        }
        // The instances come off their layer here, before the next case destroys all layers.
        room.removeInstanceFromLayer(a);
        room.removeInstanceFromLayer(b);
    }
}

TEST_F(LayerRoom, EdgeCases) {
    // Depth truncates toward zero.
    Instance* neg = instanceAt(1, -0.5f);
    Instance* high = instanceAt(2, 99.9f);
    room.addInstanceToLayer(neg);
    room.addInstanceToLayer(high);
    ASSERT_TRUE(neg->onLayer && high->onLayer);
    // Truncating -0.5 gives 0, where rounding down would give -1. For 99.9 the result is 99 and
    // not 100.
    EXPECT_EQ(room.findLayerById(neg->layerId)->depth, 0);
    EXPECT_EQ(room.findLayerById(high->layerId)->depth, 99);
    EXPECT_TRUE(room.findLayerById(neg->layerId)->isDynamic);

    // Alone on a named room layer: the whole layer follows a depth change.
    Layer* named = room.createLayer(40, "Named");
    // Shares the name on purpose. At depth 30 it stands before the one at 40, so a search from the
    // front of the list meets it first.
    Layer* nearer = room.createLayer(30, "Named");
    Instance* alone = instanceAt(3, 40);
    room.placeInstanceOnLayer(alone, named);
    EXPECT_EQ(room.findLayerByName("Named"), nearer) << "a shared name finds the nearer layer";
    alone->depth = 20.7f;
    // Has to follow the assignment: writing depth alone moves nothing, and this call acts on the
    // new value, 20.7, cut to 20.
    room.onInstanceDepthChanged(alone);
    EXPECT_EQ(alone->layerId, named->id);
    EXPECT_EQ(named->depth, 20);
    // The layer now stands at 20, ahead of the one at 30, so the same name finds the other layer.
    EXPECT_EQ(room.findLayerByName("Named"), named);
    // Not alone: the instance moves to the dynamic layer of its depth.
    Instance* second = instanceAt(4, 20);
    room.placeInstanceOnLayer(second, named);
    second->depth = 99;
    room.onInstanceDepthChanged(second);
    // Depth 99 already has a dynamic layer, the one made for 99.9, and that one is reused.
    EXPECT_EQ(second->layerId, high->layerId);
    EXPECT_EQ(named->elements.count, 1);

    // Removing the last instance drops an emptied dynamic layer ...
    const int32_t zeroLayer = neg->layerId;
    room.removeInstanceFromLayer(neg);
    EXPECT_EQ(room.findLayerById(zeroLayer), nullptr);
    EXPECT_FALSE(neg->onLayer);
    EXPECT_EQ(neg->layerId, -1);
    // ... moving the element elsewhere does not.
    Layer* dynamic = room.findLayerById(high->layerId);
    // The first element belongs to high, which was put on this layer before second came.
    LayerElement* highElement = dynamic->elements.first;
    room.removeInstanceFromLayer(second);
    // This takes the last element off a dynamic layer, which stays in the room with no elements.
    room.moveElementToLayer(highElement, nearer);
    EXPECT_EQ(room.findLayerById(dynamic->id), dynamic);
    EXPECT_EQ(dynamic->elements.count, 0);
    // Moving the element also updates the layerId of the instance it holds.
    EXPECT_EQ(high->layerId, nearer->id);
    EXPECT_EQ(room.findElementById(highElement->id), highElement) << "the element keeps its id";

    // Element id -1 finds nothing, even with pooled records at -1.
    EXPECT_EQ(room.findElementById(-1), nullptr);
    EXPECT_EQ(room.findLayerById(-1), nullptr);
    EXPECT_EQ(room.layerAtIndex(-1), nullptr);
    // -1 is the answer for an unknown layer, but it can also be a layer's real depth, so the
    // number alone does not prove that a layer is missing.
    EXPECT_EQ(room.layerDepthById(123456), -1);
    EXPECT_EQ(room.findLayerByName(nullptr), nullptr);
}

// Changes fields on a layer and its elements, releases them, and then reads the records again.
// They can still be read because they return to a pool rather than to the heap. A field missed by
// the reset would carry over to whoever acquires the record next.
TEST_F(LayerRoom, ReleasedRecordsAreBackAtTheirDefaults) {
    Layer* layer = room.createLayer(3, "Owned");
    layer->x = 4;
    layer->hspeed = 2;
    layer->visible = false;
    layer->shader = 7;
    auto* sprite = acquireSpriteElement();
    sprite->frame = 3;
    sprite->colour = 5;
    auto* tilemap = acquireTilemapElement();
    tilemap->mask = 1;
    tilemap->width = tilemap->height = 2;
    tilemap->cells = new uint32_t[4]{};
    // With ownsCells set, the element must free the array when it is released, and cells must read
    // null afterwards.
    tilemap->ownsCells = true;
    auto* bg = acquireBackgroundElement();
    bg->background = new LayerBackground();
    const int32_t spriteId = room.addLayerElement(layer, sprite, true);
    room.addLayerElement(layer, tilemap, true);
    room.addLayerElement(layer, bg, true);
    EXPECT_TRUE(sprite->isReady);
    EXPECT_EQ(room.findElementById(spriteId), sprite);
    // The room remembers the last element found. Destroying that element has to clear the memory,
    // or the next lookup could return a pooled record.
    EXPECT_EQ(room.lastFoundElement, sprite);
    const int32_t freeSprites = layerPoolFreeCount(LayerElementKind::Sprite);
    room.destroyLayerElement(spriteId, true);
    EXPECT_EQ(room.lastFoundElement, nullptr);
    EXPECT_EQ(room.findElementById(spriteId), nullptr);
    EXPECT_EQ(layerPoolFreeCount(LayerElementKind::Sprite), freeSprites + 1);
    EXPECT_EQ(sprite->id, -1);
    EXPECT_EQ(sprite->frame, 0);
    EXPECT_EQ(sprite->speed, 1);
    EXPECT_EQ(sprite->colour, -1);
    EXPECT_EQ(sprite->layer, nullptr);
    EXPECT_FALSE(sprite->isReady);
    // Destroying the layer also releases the tilemap and background still on it, along with the
    // cells, the LayerBackground and the layer's copied name.
    room.destroyLayer(layer->id);
    EXPECT_EQ(room.layers.count, 0);
    EXPECT_EQ(layer->id, -1);
    EXPECT_EQ(layer->name, nullptr);
    EXPECT_EQ(layer->x, 0);
    EXPECT_EQ(layer->hspeed, 0);
    EXPECT_TRUE(layer->visible);
    EXPECT_EQ(layer->shader, -1);
    EXPECT_EQ(layer->elements.count, 0);
    EXPECT_EQ(tilemap->mask, 0x7FFFFFFFu);
    EXPECT_EQ(tilemap->cells, nullptr);
    EXPECT_EQ(bg->background, nullptr);
    // Recycled: the next acquire takes the record just released.
    EXPECT_EQ(acquireLayer(), layer);
    releaseLayer(layer);
}

TEST_F(LayerRoom, ElementsAtDepthAndLookups) {
    auto* p = acquireParticleSystemElement();
    // The refused call leaves p with the caller, who adds it again on the next line.
    EXPECT_EQ(room.addElementAtDepth(12, p, true, false), -1) << "no layer and no creation";
    const int32_t id = room.addElementAtDepth(12, p, true, true);
    ASSERT_NE(id, -1);
    Layer* layer = nullptr;
    // Besides the element, the lookup fills in the layer that holds it.
    EXPECT_EQ(room.findElementById(id, &layer), p);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->isDynamic);
    EXPECT_EQ(layer->depth, 12);
    p->name = "smoke";
    EXPECT_EQ(room.findElementByName("smoke", &layer), p);
    EXPECT_EQ(layer->findElementById(id), p);
    auto* q = acquireParticleSystemElement();
    // The dynamic layer already at depth 12 is reused, so the layer count stays at 1.
    EXPECT_EQ(room.addElementAtDepth(12, q, false, true), id + 1) << "the same dynamic layer, the next id";
    EXPECT_EQ(room.layers.count, 1);
    EXPECT_FALSE(q->isReady);
    room.destroyLayerElement(id, true);
    EXPECT_EQ(room.layers.count, 1) << "one element left";
    room.destroyLayerElement(id + 1, true);
    EXPECT_EQ(room.layers.count, 0) << "the emptied dynamic layer goes";
}

// Taking an instance off by its id works on the layer's elements alone. It drops the emptied
// dynamic layer but leaves the instance's own fields as they were.
TEST_F(LayerRoom, InstanceIdsComeOffLayersWithoutTouchingTheInstance) {
    Layer* layer = room.createDynamicLayer(3);
    Instance* i = instanceAt(77, 3);
    room.placeInstanceOnLayer(i, layer);
    EXPECT_EQ(room.placeInstanceOnLayer(i, layer), nullptr) << "already on a layer";
    EXPECT_EQ(room.layerIdOfInstance(77), layer->id);
    // No element has instance id -1, so nothing is removed and the layer stays.
    room.removeInstanceIdFromLayer(layer, -1);
    EXPECT_EQ(room.layers.count, 1);
    room.removeInstanceIdFromLayer(layer, 77);
    EXPECT_EQ(room.layers.count, 0);
    EXPECT_TRUE(i->onLayer) << "the instance record is not touched";
    // The instance still names a layer that is gone. Its fields are reset by hand because TearDown
    // calls removeInstanceFromLayer on it.
    i->onLayer = 0;
    i->layerId = -1;
}

TEST_F(LayerRoom, TargetRoomAndPoolLifetime) {
    currentRoom = &room;
    EXPECT_EQ(layerTargetRoom(), &room);
    // An index without a room asset falls back to the current room rather than giving null.
    setLayerTargetRoomIndex(123456);  // no such room asset
    EXPECT_EQ(layerTargetRoom(), &room);
    // The target index and currentRoom are global, so both are put back before the fixture's room
    // goes away.
    setLayerTargetRoomIndex(-1);
    currentRoom = nullptr;
    EXPECT_EQ(tileMask(), 0x7FFFFFFFu);

    const int32_t first = newElementId();
    EXPECT_EQ(newElementId(), first + 1) << "element ids only count up";
    const int32_t layerId = newLayerId();
    // Noting a data id raises the counter: with layerId + 50 taken by the data, the next new id is
    // one above that.
    noteDataLayerId(layerId + 50);
    EXPECT_EQ(newLayerId(), layerId + 51) << "new layer ids pass the data's highest";

    room.createLayer(1, "kept");
    // The layers go back to the pools before the pools themselves are released.
    room.destroyAllLayers();
    releaseLayerPools();
    EXPECT_FALSE(layerPoolsReady());
    EXPECT_EQ(freeLayerRecordCount(), 0);
    initLayerPools();
    EXPECT_TRUE(layerPoolsReady());
    EXPECT_EQ(freeLayerRecordCount(), 32) << "the first batch again";
    EXPECT_EQ(layerPoolFreeCount(LayerElementKind::Tile), 1024);
    EXPECT_EQ(layerPoolFreeCount(LayerElementKind::Instance), 256);
    std::vector<Layer*> taken;
    // The first 32 come from the batch made by initLayerPools. The 33rd finds the pool empty, adds
    // 32 more and takes one, leaving 31.
    for (int k = 0; k < 33; ++k) taken.push_back(acquireLayer());
    EXPECT_EQ(freeLayerRecordCount(), 31) << "an empty pool adds a batch of 32, then doubles";
    // The first 31 use up what is left; the 32nd adds a batch of 64, and 33 of those are taken,
    // leaving 31 again.
    for (int k = 0; k < 64; ++k) taken.push_back(acquireLayer());
    EXPECT_EQ(freeLayerRecordCount(), 31) << "then a batch of 64";
    for (Layer* l : taken) releaseLayer(l);
}
