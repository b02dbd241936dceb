// Particle systems and rooms: layer elements on the current room's dynamic
// layer at the system's depth, and what a room change keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/scene/layer_element_drawing.h"
#include "graphics/scene/room_drawing.h"
#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "tests/vm/error_capture.h"
#include "world/instances/instance.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

// Gives a test an empty room in layer mode and an empty particle module. TearDown puts the global
// state back, hooks and current room included, because tests outside this fixture share it.
class ParticleRooms : public ::testing::Test {
protected:
    // Layer mode, the pools and the current room must be in place before a test makes a system,
    // since making one adds its element to a layer at once.
    void SetUp() override {
        gameData.layerMode = true;
        initLayerPools();
        resetParticleModule();
        installParticleHooks();
        currentRoom = &room;
    }
    void TearDown() override {
        resetParticleModule();
        currentRoom = nullptr;
        room.resetToDefaults();
        other.resetToDefaults();
        gameData.layerMode = false;
        gameRunHooks = GameRunHooks{};
        particleDrawingHooks = ParticleDrawingHooks{};
    }
    // The system's element and its layer in the current room; null when it has none.
    static const ParticleSystemElement* elementOf(int32_t system, Layer** layer = nullptr) {
        // An id does not prove what kind of element it belongs to, so the kind is checked before
        // the downcast. The same lookup fills in the layer.
        const ParticleSystem* s = findParticleSystem(system);
        if (!s || s->layerElement == -1) return nullptr;
        LayerElement* e = currentRoom->findElementById(s->layerElement, layer);
        return e && e->kind == LayerElementKind::ParticleSystem ? static_cast<const ParticleSystemElement*>(e)
                                                                 : nullptr;
    }
    Room room, other;
    ErrorCapture errors{true};
};

}  // namespace

TEST_F(ParticleRooms, ASystemSitsOnADynamicLayerAtItsDepth) {
    const int32_t s = createParticleSystem();
    // The fraction is dropped when the layer is chosen, so 25.7 must end up on the layer at 25.
    setParticleSystemDepth(s, 25.7f);
    Layer* layer = nullptr;
    const ParticleSystemElement* e = elementOf(s, &layer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->systemIndex, s);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->isDynamic);
    EXPECT_EQ(layer->depth, 25);
    // Layer drawing reaches the system through the element's hook.
    ASSERT_NE(particleDrawingHooks.drawParticleSystemIfAutomatic, nullptr);
}

// Takes one system through three states: an element on the layer at 0, a new element at -40, and
// none after clearing. Clearing removes the element but not the system, which can still be found
// and is destroyed separately.
TEST_F(ParticleRooms, ClearingRemovesTheElementAndADepthChangeMakesANewOne) {
    const int32_t s = createParticleSystem();
    const int32_t first = findParticleSystem(s)->layerElement;
    ASSERT_NE(first, -1);
    EXPECT_NE(room.findLayerAtDepth(0, true), nullptr);
    setParticleSystemDepth(s, -40);
    const int32_t second = findParticleSystem(s)->layerElement;
    EXPECT_NE(second, first);
    EXPECT_EQ(room.findElementById(first), nullptr);
    Layer* layer = nullptr;
    ASSERT_NE(elementOf(s, &layer), nullptr);
    EXPECT_EQ(layer->depth, -40);
    // The emptied dynamic layer at 0 went with the old element.
    EXPECT_EQ(room.findLayerAtDepth(0, true), nullptr);
    clearParticleSystem(s);
    EXPECT_EQ(findParticleSystem(s)->layerElement, -1);
    EXPECT_EQ(room.findElementById(second), nullptr);
    destroyParticleSystem(s);
}

// The depth of 5 is kept although there is no room to use it, and attaching later must build the
// element from that stored value.
TEST_F(ParticleRooms, WithNoRoomASystemWaitsForTheNextRoom) {
    currentRoom = nullptr;
    const int32_t s = createParticleSystem();
    setParticleSystemDepth(s, 5);
    EXPECT_EQ(findParticleSystem(s)->layerElement, -1);
    currentRoom = &room;
    gameRunHooks.attachParticleSystemsToRoom();
    Layer* layer = nullptr;
    ASSERT_NE(elementOf(s, &layer), nullptr);
    EXPECT_EQ(layer->depth, 5);
}

// Seven script particles and one from each effect call go from one room to the next. Detaching
// happens while the old room is current and attaching after the switch, so the new elements land
// in the other room.
TEST_F(ParticleRooms, ARoomChangeKeepsScriptSystemsAndRemovesOnlyEffectParticles) {
    const int32_t t = createParticleType();
    const int32_t s = createParticleSystem();
    createParticles(s, 10, 10, t, 7);
    createEffect(true, 6, 0, 0, 1, 0);
    createEffect(false, 7, 0, 0, 1, 0);
    ASSERT_EQ(particleCount(effectSystem(true)) + particleCount(effectSystem(false)), 2);
    // Leaving, then entering the next room, in the order room changes call the hooks.
    gameRunHooks.detachParticleSystemsFromRoom();
    for (int32_t k : {s, effectSystem(true), effectSystem(false)}) EXPECT_EQ(findParticleSystem(k)->layerElement, -1);
    // Empties the two effect systems but keeps the systems and the effect types, as the checks on
    // existence and on the number of type slots show.
    gameRunHooks.clearEffectParticles();
    currentRoom = &other;
    gameRunHooks.attachParticleSystemsToRoom();
    EXPECT_EQ(particleCount(s), 7);
    EXPECT_EQ(particleCount(effectSystem(true)), 0);
    EXPECT_EQ(particleCount(effectSystem(false)), 0);
    EXPECT_TRUE(particleSystemExists(effectSystem(true)));
    for (int32_t k : {s, effectSystem(true), effectSystem(false)}) EXPECT_NE(elementOf(k), nullptr) << k;
    EXPECT_EQ(particleTypeSlots(), 1 + kEffectTypeCount);
}

TEST_F(ParticleRooms, LegacyRoomsMakeNoElements) {
    gameData.layerMode = false;
    const int32_t s = createParticleSystem();
    setParticleSystemDepth(s, 3);
    EXPECT_EQ(findParticleSystem(s)->layerElement, -1);
    EXPECT_EQ(room.findLayerAtDepth(3, false), nullptr);
}

// A room without layers: instances at depths 10 and -10 and a particle system
// at 0, each drawing one vector frame that notes its colour, in the legacy order.
TEST(ParticleLegacyRoom, ASystemAtZeroDrawsBetweenInstancesAtTenAndMinusTen) {
    // Works without the fixture, so it sets the globals it needs and restores them at the end.
    // Resetting the sprites makes the new one number 0, the index that the object type, the
    // instances and the particle type use.
    ErrorCapture errors{true};
    gameData.layerMode = false;
    graphicsState.mode3D = true;  // no culling against a view
    resetParticleModule();
    installParticleHooks();
    resetSprites();
    Sprite* sprite = getSprite(addEmptySprite());
    sprite->kind = SpriteKind::Vector;
    sprite->frameCount = 1;
    // Static, so that the hook's lambda reaches it without a capture, and cleared because it keeps
    // its contents between runs of the test.
    static std::vector<int32_t> drawn;
    drawn.clear();
    spriteDrawHooks.drawVectorFrame = [](const Sprite&, int32_t, float, float, float, float, float, float, float,
                                         int32_t colour, float) { drawn.push_back(colour); };
    ObjectType* type = createObjectType(0, "thing", nullptr);
    type->spriteIndex = 0;
    Room room;
    currentRoom = &room;
    std::vector<Instance*> instances;
    for (float depth : {10.0f, -10.0f}) {
        auto* i = new Instance(50, 50, 100001 + int32_t(instances.size()), 0, false);
        i->objectType = type;
        i->spriteIndex = 0;
        i->depth = depth;
        // The colour tells who drew: 0xAA is the instance at depth 10, 0xBB the one at -10, and
        // 0xCC the particle at 0. Greater depths are expected first.
        i->imageBlend = depth > 0 ? 0x0000AA : 0x0000BB;
        room.activeInstances.insertByDepth(i);
        instances.push_back(i);
    }
    const int32_t t = createParticleType();
    setParticleTypeSprite(t, 0, false, false, false);
    const int32_t s = createParticleSystem();
    createParticlesColoured(s, 50, 50, t, 0x0000CC, 1);
    drawLegacyRoomContent(ViewRect{0, 0, 100, 100});
    EXPECT_EQ(drawn, (std::vector<int32_t>{0xAA, 0xCC, 0xBB}));
    // The list is emptied before its instances are deleted, and currentRoom is cleared before the
    // local room goes out of scope, so neither keeps a pointer to something gone.
    room.activeInstances = InstanceList{};
    for (Instance* i : instances) delete i;
    currentRoom = nullptr;
    resetParticleModule();
    spriteDrawHooks = SpriteDrawHooks{};
    particleDrawingHooks = ParticleDrawingHooks{};
    gameRunHooks = GameRunHooks{};
    graphicsState.mode3D = false;
    freeObjectTypes();
    resetSprites();
}
