// Particle systems and rooms: layer elements on the current room's dynamic
// layer at the system's depth, and what a room change keeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "data/game_data.h"
#include "graphics/scene/layer_element_drawing.h"
#include "physics/particle_effects.h"
#include "physics/particle_engine.h"
#include "tests/vm/error_capture.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

class ParticleRooms : public ::testing::Test {
protected:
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
