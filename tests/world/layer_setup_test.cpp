// Room layer set-up: layers built from builder-made ROOM entries through the
// real loader, copied into runtime rooms, prepared and released, advanced per
// step, and corrupt layer lists refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "data/background.h"
#include "data/game_data.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/room_transitions.h"

namespace {

// Parses the layers fixture anew on each call, so a caller may alter the description it gets
// without touching another's. A parse failure is recorded with EXPECT and not thrown, so the
// description still comes back and the caller's own checks go on.
GameDescription layersGame() {
    GameDescription game;
    std::string error;
    std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/world/layers.game.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(parseGameText(text.str(), game, error)) << error;
    return game;
}

// Follows the list from first through next, so the result shows the order the room keeps. A layer
// with a null name gives "-" and still takes its place in the comparison.
std::vector<std::string> layerNames(const Room& room) {
    std::vector<std::string> names;
    for (const Layer* l = room.layers.first; l; l = l->next) names.push_back(l->name ? l->name : "-");
    return names;
}

Layer* named(Room& room, const char* name) { return room.findLayerByName(name); }

// Returns null when the layer is null or has n or fewer elements. The cast to T is unchecked, so
// the caller has to know the kind already or compare it before reading fields that belong to T
// alone.
template <typename T>
T* elementAt(Layer* layer, int n) {
    LayerElement* e = layer ? layer->elements.first : nullptr;
    while (e && n-- > 0) e = e->next;
    return static_cast<T*>(e);
}

// Loads a built game into the shared game data and owns the runtime rooms the tests enter. A test
// calls load() first and then enter(), which copies from the room asset the load made.
class LayerSetup : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override { begin(); }
    // currentRoom is cleared before the rooms go, so it never points at a destroyed one. The rooms
    // go before end() because their layers share names with the loaded data file.
    void TearDown() override {
        currentRoom = nullptr;
        entered.clear();
        end();
    }
    // The returned flag is the loader's verdict alone; a builder error is reported by the EXPECT.
    // The corrupt-list test relies on this split: a spoiled description must still build, so that
    // the refusal comes from the loader.
    bool load(const GameDescription& game) {
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        return loadBytes(files.dataFile, "layers.form");
    }
    // Copies the asset into a new room and makes that room current. Rooms are held by pointer, so
    // the returned reference and currentRoom stay valid when the vector grows on a later call.
    // With createInstances false the layers are copied but the test supplies its own instances.
    Room& enter(int32_t index, bool createInstances = true) {
        entered.push_back(std::make_unique<Room>());
        Room& room = *entered.back();
        currentRoom = &room;
        room.copyFrom(getRoom(index), createInstances);
        return room;
    }
    std::vector<std::unique_ptr<Room>> entered;
};

}  // namespace

// Reads the room asset itself, before any copy or prepareLayers call, so what is checked is the
// loader's work alone: list order, field values, element order, and which pointers still lead into
// the data file.
TEST_F(LayerSetup, BuildsEveryLayerTypeFromTheEntry) {
    ASSERT_TRUE(load(layersGame())) << loadError;
    ASSERT_TRUE(gameData.layerMode);
    Room& asset = *getRoom(0);
    EXPECT_EQ(layerNames(asset), (std::vector<std::string>{"Ships", "-", "Assets", "Ground", "Backdrop", "Odd"}))
        << "by depth; of two at depth 100 the later stands after";
    EXPECT_EQ(getRoom(1)->layers.count, 0) << "an empty layer list builds nothing";

    Layer* backdrop = named(asset, "Backdrop");
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->id, 10);
    EXPECT_EQ(backdrop->depth, 500);
    // Exact comparison is sound for these floats: 1.5, 0.5 and the whole numbers have exact binary
    // forms.
    EXPECT_EQ(backdrop->x, 1.5f);
    EXPECT_EQ(backdrop->y, 2);
    EXPECT_EQ(backdrop->hspeed, 0.5f);
    EXPECT_EQ(backdrop->vspeed, -1);
    EXPECT_TRUE(pointsIntoDataFile(backdrop->name));
    ASSERT_EQ(backdrop->elements.count, 1);
    auto* bg = elementAt<BackgroundElement>(backdrop, 0);
    ASSERT_EQ(bg->kind, LayerElementKind::Background);
    ASSERT_NE(bg->background, nullptr);
    const LayerBackground& b = *bg->background;
    EXPECT_TRUE(b.visible);
    EXPECT_FALSE(b.foreground);
    EXPECT_EQ(b.spriteIndex, 0);
    EXPECT_TRUE(b.tileX);
    EXPECT_FALSE(b.tileY);
    EXPECT_EQ(b.xScale, 10) << "stretch: 640 / 64";
    EXPECT_EQ(b.yScale, 15) << "stretch: 480 / 32";
    EXPECT_EQ(b.colour, 0xFF0000);
    // The expected value is the same float division of an alpha byte of 128 by 255, so the
    // comparison can be exact without a tolerance.
    EXPECT_EQ(b.alpha, 128.0f / 255.0f);
    EXPECT_EQ(b.frame, 2);
    EXPECT_EQ(b.speed, 3);
    // Compares pointers, not text: the element made for a background layer carries the layer's own
    // name pointer.
    EXPECT_EQ(bg->name, backdrop->name);

    Layer* ships = named(asset, "Ships");
    ASSERT_EQ(ships->elements.count, 2);
    EXPECT_EQ(elementAt<InstanceElement>(ships, 0)->instanceId, 100002);
    // No instance has id 999, yet the loader still makes an element for it. The list is taken as
    // it stands, and whether an instance exists matters later, when a runtime room is prepared.
    EXPECT_EQ(elementAt<InstanceElement>(ships, 1)->instanceId, 999);
    EXPECT_EQ(elementAt<InstanceElement>(ships, 0)->instance, nullptr) << "assets are never bound";
    EXPECT_FALSE(elementAt<InstanceElement>(ships, 0)->isReady);

    Layer* assets = named(asset, "Assets");
    ASSERT_EQ(assets->elements.count, 3);
    // The layer mixes two element kinds in one list, tiles at 0 and 1 and the sprite at 2. The
    // kinds are asserted before any field is read, since elementAt casts without checking.
    auto* t0 = elementAt<TileElement>(assets, 0);
    auto* t1 = elementAt<TileElement>(assets, 1);
    auto* s = elementAt<SpriteElement>(assets, 2);
    ASSERT_EQ(t0->kind, LayerElementKind::Tile);
    ASSERT_EQ(t1->kind, LayerElementKind::Tile) << "tiles before sprites";
    ASSERT_EQ(s->kind, LayerElementKind::Sprite);
    EXPECT_TRUE(t0->visible);
    EXPECT_EQ(t0->x, 4);
    EXPECT_EQ(t0->y, 8);
    EXPECT_EQ(t0->sourceLeft, 1);
    EXPECT_EQ(t0->sourceTop, 2);
    EXPECT_EQ(t0->width, 16);
    EXPECT_EQ(t0->height, 24);
    EXPECT_EQ(t0->xScale, 1.5f);
    EXPECT_EQ(t0->colour, 0x112233);
    EXPECT_EQ(t0->alpha, 128.0f / 255.0f);
    EXPECT_EQ(t0->name, nullptr);
    EXPECT_EQ(t1->x, 5);
    EXPECT_EQ(t1->colour, 0);
    EXPECT_EQ(t1->alpha, 1);
    EXPECT_STREQ(s->name, "deco");
    EXPECT_EQ(s->x, 30);
    EXPECT_EQ(s->y, 40);
    EXPECT_EQ(s->xScale, 2);
    EXPECT_EQ(s->yScale, 3);
    EXPECT_EQ(s->colour, 0xFF0000);
    EXPECT_EQ(s->alpha, 128.0f / 255.0f);
    EXPECT_EQ(s->speed, 1.5f);
    EXPECT_EQ(s->frame, 2);
    EXPECT_EQ(s->angle, 45);
    EXPECT_EQ(t1->id, t0->id + 1);
    EXPECT_EQ(s->id, t1->id + 1) << "ids in the order the elements appear";

    Layer* ground = named(asset, "Ground");
    auto* map = elementAt<TilemapElement>(ground, 0);
    ASSERT_EQ(map->kind, LayerElementKind::Tilemap);
    EXPECT_EQ(map->tilesetIndex, 0);
    EXPECT_EQ(map->width, 3);
    EXPECT_EQ(map->height, 2);
    // Cell 3 has bit 28 set above its low bits, which shows that whole 32-bit words are kept and
    // not just a small tile number.
    EXPECT_EQ(std::vector<uint32_t>(map->cells, map->cells + 6), (std::vector<uint32_t>{1, 2, 3, 0x10000004, 5, 6}));
    // The flag and the pointer belong together: cells inside the data file must not be freed with
    // the element, so the asset's map does not claim them.
    EXPECT_FALSE(map->ownsCells);
    EXPECT_TRUE(pointsIntoDataFile(map->cells)) << "asset cells are used in place";
    EXPECT_EQ(map->name, ground->name);

    Layer* odd = named(asset, "Odd");
    EXPECT_EQ(odd->elements.count, 0) << "type 7 holds nothing";
    EXPECT_FALSE(odd->visible);
    // Layer 15 is the nameless one that layerNames shows as "-". Its name stays null and does not
    // become an empty string.
    EXPECT_EQ(asset.findLayerById(15)->name, nullptr);
    EXPECT_GT(newLayerId(), 15) << "new ids pass the data's";
}

// Runs prepare, release and prepare again on one room, as a persistent room goes through when it
// is left and entered again. The second prepare has to restore the first one's bindings without
// adding elements.
TEST_F(LayerSetup, EnteringBindsAndAPersistentRoomRebindsOnReentry) {
    ASSERT_TRUE(load(layersGame())) << loadError;
    Room& run = enter(0);
    run.prepareLayers();
    Instance* ship = findInstanceById(100001);
    Instance* rock = findInstanceById(100002);
    ASSERT_TRUE(ship && rock);
    Layer* ships = named(run, "Ships");
    EXPECT_EQ(rock->layerId, 11);
    EXPECT_EQ(elementAt<InstanceElement>(ships, 0)->instance, rock);
    EXPECT_TRUE(elementAt<InstanceElement>(ships, 0)->isReady);
    EXPECT_FALSE(elementAt<InstanceElement>(ships, 1)->isReady) << "instance 999 does not exist";
    // Instance 100001 is not in a data layer's list, so its layerId leads to a dynamic layer made
    // for its depth, 7.
    Layer* dynamic = run.findLayerById(ship->layerId);
    ASSERT_NE(dynamic, nullptr);
    EXPECT_TRUE(dynamic->isDynamic);
    EXPECT_EQ(dynamic->depth, 7);
    EXPECT_NE(layerScriptInstance, nullptr) << "made at room start";

    // Release undoes the binding on both sides: the instances forget their layers, and the
    // elements drop their instance pointers. The elements keep their ids, which is what the next
    // prepare binds by.
    run.unprepareLayers();
    EXPECT_FALSE(ship->onLayer);
    EXPECT_EQ(rock->layerId, -1);
    EXPECT_EQ(elementAt<InstanceElement>(ships, 0)->instance, nullptr);
    EXPECT_EQ(elementAt<InstanceElement>(ships, 0)->instanceId, 100002) << "the id stays";
    EXPECT_EQ(layerScriptInstance, nullptr);

    run.prepareLayers();
    EXPECT_EQ(rock->layerId, 11);
    EXPECT_EQ(ship->layerId, dynamic->id) << "the dynamic layer's element binds again";
    EXPECT_EQ(elementAt<InstanceElement>(ships, 0)->instance, rock);
    // Still one element: the second prepare reuses the one already there. Adding another would
    // leave the instance on the layer twice and grow the list with each visit.
    EXPECT_EQ(dynamic->elements.count, 1);
    run.unprepareLayers();
}

// Covers an instance that is already on a dynamic layer when the data claims it. Inserting it
// before prepareLayers puts it on a layer by depth, and preparing then moves it to layer 11, whose
// list names 100002.
TEST_F(LayerSetup, AnInstancePlacedByDepthMovesToItsDataLayer) {
    ASSERT_TRUE(load(layersGame())) << loadError;
    Room& run = enter(0, false);
    auto* rock = new Instance(0, 0, 100002, 1, true);
    rock->depth = 8;
    run.insertInstance(rock);
    ASSERT_TRUE(rock->onLayer);
    // Kept now because preparing overwrites rock->layerId, and the old layer must still be found
    // afterwards.
    const int32_t dynamicId = rock->layerId;
    run.prepareLayers();
    EXPECT_EQ(rock->layerId, 11);
    Layer* dynamic = run.findLayerById(dynamicId);
    ASSERT_NE(dynamic, nullptr) << "the layer it came from remains";
    // The emptied dynamic layer stays in the room here, unlike after removeInstanceFromLayer,
    // which drops a dynamic layer with its last instance.
    EXPECT_EQ(dynamic->elements.count, 0);
    run.unprepareLayers();
}

// Fills a source room with the cases a copy treats differently: a dynamic layer, a background
// element without data, legacy tiles, a tilemap and a name made at run time. The copy is then
// checked for what it keeps, resets, drops or duplicates.
TEST_F(LayerSetup, CopiesKeepIdsMakeDynamicLayersOrdinaryAndShareNoCells) {
    ASSERT_TRUE(load(layersGame())) << loadError;
    Room& source = enter(0, false);
    Layer* dynamic = source.createDynamicLayer(42);
    source.addLayerElement(dynamic, acquireParticleSystemElement(), false);
    auto* empty = acquireBackgroundElement();  // no LayerBackground: dropped
    source.addLayerElement(dynamic, empty, false);
    auto* legacy = acquireLegacyTilesElement();
    // The records and their count are set before the element is added as ready, because the chunks
    // are expected right after that call.
    legacy->tileRecords = new LegacyTileRecord[40];
    legacy->tileRecordCount = 40;
    legacy->tileRecords[33].x = 12;
    legacy->tileRecords[33].colour = 0x80FFFFFF;
    source.addLayerElement(dynamic, legacy, true);
    ASSERT_EQ(legacy->chunks.count, 2) << "40 tiles in chunks of 32";
    EXPECT_EQ(legacy->chunks.last->used, 8);
    // Record 33 is the second tile of the second chunk, as 33 - 32 = 1. Its colour 0x80FFFFFF has
    // top byte 0x80, or 128, which gives the alpha 128 / 255.
    EXPECT_EQ(legacy->chunks.last->tiles[1].x, 12);
    EXPECT_EQ(legacy->chunks.last->tiles[1].alpha, 128.0f / 255.0f);
    auto* map = elementAt<TilemapElement>(named(source, "Ground"), 0);
    // Both values are moved off their defaults so that the checks on the copy can tell a reset
    // from a carried-over value.
    map->mask = 0xFF;
    map->frame = 3;
    Layer* owned = source.createLayer(1, "Made at run time");

    Room copy;
    copy.copyLayersFrom(source);
    // Each list holds a layer's id followed by the ids of its elements, so one comparison covers
    // the layer order, the element order and which layer an element is on.
    std::vector<int32_t> a, b;
    for (const Layer* l = source.layers.first; l; l = l->next) {
        a.push_back(l->id);
        for (const LayerElement* e = l->elements.first; e; e = e->next)
            if (e != empty) a.push_back(e->id);
    }
    for (const Layer* l = copy.layers.first; l; l = l->next) {
        b.push_back(l->id);
        EXPECT_FALSE(l->isDynamic);
        for (const LayerElement* e = l->elements.first; e; e = e->next) b.push_back(e->id);
    }
    EXPECT_EQ(a, b) << "same layer and element ids, in order, less the empty background";
    auto* copiedMap = elementAt<TilemapElement>(named(copy, "Ground"), 0);
    // The source map reads its cells from the data file, while the copy gets its own array and
    // owns it. Changes to the copy's cells therefore reach neither the source nor the loaded data.
    EXPECT_NE(copiedMap->cells, map->cells);
    EXPECT_TRUE(copiedMap->ownsCells);
    EXPECT_EQ(copiedMap->cells[3], 0x10000004u);
    // The source had mask 0xFF and frame 3. The copy starts at the default mask and frame 0, so
    // these two are not carried over.
    EXPECT_EQ(copiedMap->mask, 0x7FFFFFFFu);
    EXPECT_EQ(copiedMap->frame, 0);
    Layer* copiedOwned = copy.findLayerById(owned->id);
    EXPECT_NE(copiedOwned->name, owned->name) << "a name of ours is copied";
    EXPECT_STREQ(copiedOwned->name, "Made at run time");
    // Pointer equality again: a name inside the data file outlives both rooms' use of it and needs
    // no second copy, unlike the run-time name above.
    EXPECT_EQ(named(copy, "Ground")->name, named(source, "Ground")->name) << "data-file names are shared";
    Layer* copiedDynamic = copy.findLayerById(dynamic->id);
    // Index 1, though the source has this element at index 2: the particle system comes first and
    // the empty background between them was dropped.
    auto* copiedLegacy = elementAt<LegacyTilesElement>(copiedDynamic, 1);
    ASSERT_EQ(copiedLegacy->kind, LayerElementKind::LegacyTiles);
    EXPECT_TRUE(copiedLegacy->isReady);
    EXPECT_EQ(copiedLegacy->chunks.count, 2);
    EXPECT_NE(copiedLegacy->tileRecords, legacy->tileRecords);
    EXPECT_EQ(copiedLegacy->tileRecords[33].x, 12);
    // Both rooms now hold an element with this id, so the lookup has to stay within the room it is
    // called on.
    EXPECT_EQ(copy.findElementById(copiedLegacy->id), copiedLegacy);
    // Releases the copy while the source is still alive; the source follows in TearDown. Arrays
    // shared by both would be released twice.
    copy.resetToDefaults();
}

// One advanceLayers call covers two kinds of motion. Layers move by their whole speed per step,
// while background and sprite frames move by speed divided by the step rate. Tilemap frames are
// worked out from the layer's accumulated time instead.
TEST_F(LayerSetup, AdvancingMovesLayersAndAnimatesElements) {
    ASSERT_TRUE(load(layersGame())) << loadError;
    Room& run = enter(0, false);
    Layer* ground = named(run, "Ground");
    auto* animated = elementAt<TilemapElement>(ground, 0);
    auto* still = acquireTilemapElement();
    // The three added maps start at frame 5, a value the animation must either reset or leave, so
    // an untouched frame can be told from one set to 0.
    still->tilesetIndex = 1;  // frame time 0
    still->frame = 5;
    auto* flat = acquireTilemapElement();
    flat->tilesetIndex = 2;  // no frames per tile
    flat->frame = 5;
    auto* missing = acquireTilemapElement();
    missing->tilesetIndex = 99;
    missing->frame = 5;
    for (TilemapElement* e : {still, flat, missing}) run.addLayerElement(ground, e, true);
    // The frame sum further down rests on these fixture values, so they are asserted first.
    ASSERT_EQ(getBackground(0)->frameTime, 100000);
    ASSERT_EQ(getBackground(0)->framesPerTile, 4);
    for (Layer* l = run.layers.first; l; l = l->next) l->timer.setRate(50);  // 20,000 us a step
    // Past 2^32 us of layer time.
    ground->timer.total = (int64_t(1) << 32) + 300000 - 20000;
    // The total set above is one 20,000 us step short of 2^32 + 300,000, so a single advance lands
    // exactly on that value.
    Layer* backdrop = named(run, "Backdrop");
    run.advanceLayers();
    EXPECT_EQ(ground->timer.total, (int64_t(1) << 32) + 300000);
    // 4,295,267,296 / 100,000 is 42,952, and 42,952 % 4 is 0. A total cut to 32 bits would be
    // 300,000 and give frame 3, so the sum must stay in 64 bits until after the division.
    EXPECT_EQ(animated->frame, int32_t((((int64_t(1) << 32) + 300000) / 100000) % 4));
    // A frame time of 0 cannot be divided by, and neither can 0 frames per tile in the next check.
    // Both cases set the frame to 0.
    EXPECT_EQ(still->frame, 0);
    EXPECT_EQ(flat->frame, 0);
    EXPECT_EQ(missing->frame, 5) << "no such tile set: left alone";
    // From 1.5 with hspeed 0.5, and for y from 2 with vspeed -1: the layer speed is added once per
    // step and is not scaled by the rate of 50.
    EXPECT_EQ(backdrop->x, 2);
    EXPECT_EQ(backdrop->y, 1);
    // Speed 3 at 50 steps a second adds 0.06, giving 2.06; the sprite's 1.5 adds 0.03.
    EXPECT_FLOAT_EQ(elementAt<BackgroundElement>(backdrop, 0)->background->frame, 2 + 3.0f / 50);
    EXPECT_FLOAT_EQ(elementAt<SpriteElement>(named(run, "Assets"), 2)->frame, 2 + 1.5f / 50);
}

// Spoils one field at a time in a good description and expects the load to fail with nothing taken
// from the layer pools.
TEST_F(LayerSetup, CorruptListsFailTheLoadAndLeaveNothing) {
    // The values aim at arithmetic as well as plain range checks. 0xFFFFFFFF reads as -1 in a
    // signed count, 2^31-1 overflows 32 bits once multiplied by an entry size, and 65536 x 65536
    // is 2^32 cells, which wraps to 0 in 32 bits and would look like an empty map.
    struct Case {
        const char* what;
        void (*spoil)(LayerListDeclaration&);
    } cases[] = {
        {"list count -1", [](LayerListDeclaration& l) { l.count = 0xFFFFFFFFu; }},
        {"list count 2^31-1", [](LayerListDeclaration& l) { l.count = 0x7FFFFFFFu; }},
        {"record past the end", [](LayerListDeclaration& l) { l.layers[2].recordOffset = 0x7FFFFFF0u; }},
        {"instance count -1", [](LayerListDeclaration& l) { l.layers[1].instanceCount = 0xFFFFFFFFu; }},
        {"instance count 2^31-1", [](LayerListDeclaration& l) { l.layers[1].instanceCount = 0x7FFFFFFFu; }},
        {"tile list past the end", [](LayerListDeclaration& l) { l.layers[2].tileListOffset = 0x7FFFFFF0u; }},
        {"tile count 2^31-1", [](LayerListDeclaration& l) { l.layers[2].tileCount = 0x7FFFFFFFu; }},
        {"sprite count -1", [](LayerListDeclaration& l) { l.layers[2].spriteCount = 0xFFFFFFFFu; }},
        {"65536 x 65536 tilemap", [](LayerListDeclaration& l) { l.layers[3].width = l.layers[3].height = 65536; }},
        {"negative tilemap", [](LayerListDeclaration& l) { l.layers[3].width = -1; }},
        {"tilemap past the end", [](LayerListDeclaration& l) { l.layers[3].height = 100000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        initLayerPools();
        // Baselines, taken after the pools are set up and before the load, so any record the
        // failed load kept would show as a lower count.
        const int32_t freeLayers = freeLayerRecordCount();
        const int32_t freeTiles = layerPoolFreeCount(LayerElementKind::Tile);
        // A new description for each case, so that one spoiled field does not carry over into the
        // next.
        GameDescription game = layersGame();
        c.spoil(game.rooms[0].layers);
        EXPECT_FALSE(load(game));
        EXPECT_NE(loadError.find("ROOM"), std::string::npos) << loadError;
        // Several cases spoil the third or fourth layer, so this also covers the sound layers
        // listed before the bad one: they must leave no records behind either.
        EXPECT_EQ(freeLayerRecordCount(), freeLayers) << "no layer made";
        EXPECT_EQ(layerPoolFreeCount(LayerElementKind::Tile), freeTiles) << "no element made";
        freeGameData();
    }
}

namespace {

// Runs a loaded game through the real start and room changes, where LayerSetup copies and prepares
// rooms by hand.
class LayeredRoomTransitions : public ::testing::Test, protected BuiltGameScope {
protected:
    // The hooks and switches are globals that outlive a test, so they are put back to defaults
    // before a game starts.
    void SetUp() override {
        begin();
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        commandLineSwitches = CommandLineSwitches{};
    }
    // The running game ends before the scope that holds its loaded data.
    void TearDown() override {
        endRunningGame();
        end();
    }
};

int32_t dynamicLayers(const Room& room) {
    int32_t n = 0;
    for (const Layer* l = room.layers.first; l; l = l->next) n += l->isDynamic ? 1 : 0;
    return n;
}

}  // namespace

// Goes back and forth between a persistent room and an ordinary one for 20 rounds. Bindings must
// come back on each return, and the pools must stop shrinking once the pattern has settled.
TEST_F(LayeredRoomTransitions, APersistentRoomLeftAndReenteredRebindsItsInstances) {
    GameDescription game;
    std::string error;
    // Instance 100002 is listed on layer 5 at depth 50, though its object has depth 3, so the
    // data's list must win over the depth. Instance 100001 is unlisted and falls to a dynamic
    // layer at depth 3.
    ASSERT_TRUE(parseGameText("general\n    version 15\n    name \"layers\"\n    mode 2\n    room_order 0 1\nend\n"
                              "object a\n    depth 3\nend\n"
                              "room r0\n    persistent 1\n    format 2\n"
                              "    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
                              "    instance 0 0 0 100002 - 1 1 0xFFFFFFFF 0\n"
                              "    layer \"Listed\" 5 2 50\n        instances 100002\n    end\nend\n"
                              "room r1\n    format 2\n    instance 0 0 0 100003 - 1 1 0xFFFFFFFF 0\nend\n",
                              game, error))
        << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(loadBytes(files.dataFile, "layers.form")) << loadError;
    startGame();
    // r0 and listed are kept across all rounds. That holds because r0 is persistent: coming back
    // must give the same Room object, which is asserted at the end of each round.
    Room* r0 = currentRoom;
    ASSERT_NE(r0, nullptr);
    Layer* listed = r0->findLayerByName("Listed");
    ASSERT_NE(listed, nullptr);
    int32_t freeLayers = 0, freeInstances = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Instance* placed = findInstanceById(100001);
        Instance* onData = findInstanceById(100002);
        ASSERT_TRUE(placed && onData);
        EXPECT_EQ(onData->layerId, 5);
        EXPECT_EQ(static_cast<InstanceElement*>(listed->elements.first)->instance, onData);
        ASSERT_TRUE(placed->onLayer);
        EXPECT_EQ(r0->findLayerById(placed->layerId)->depth, 3);
        // Stays at one in later rounds: re-entry finds the dynamic layer from the last visit and
        // does not stack a second one at the same depth.
        EXPECT_EQ(dynamicLayers(*r0), 1);
        EXPECT_NE(layerScriptInstance, nullptr);
        // Leaving and going are separate calls, which lets the release be checked between them,
        // before the next room is entered.
        leaveRoom(false);
        EXPECT_FALSE(onData->onLayer) << "released at room end";
        gotoRoom(1, false);
        Instance* other = findInstanceById(100003);
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->onLayer);
        EXPECT_EQ(currentRoom->findLayerById(other->layerId)->depth, 3);
        leaveRoom(false);
        gotoRoom(0, false);
        ASSERT_EQ(currentRoom, r0);
        // The baseline waits for the end of the second round, after both rooms have been entered
        // and left more than once. From then on a round must give back as many records as it
        // takes, so a leak of even one record shows.
        if (round == 1) {
            freeLayers = freeLayerRecordCount();
            freeInstances = layerPoolFreeCount(LayerElementKind::Instance);
        } else if (round > 1) {
            EXPECT_EQ(freeLayerRecordCount(), freeLayers) << "layers recycle";
            EXPECT_EQ(layerPoolFreeCount(LayerElementKind::Instance), freeInstances);
        }
    }
}
