// The ready-made effects: the speed factor, lives and speeds across game
// speeds, particle counts per kind and size, placement and the effect types.
#include "physics/particle_effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "data/game_data.h"
#include "physics/particle_engine.h"
#include "tests/vm/error_capture.h"
#include "vm/builtins/well_random.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/room.h"

namespace {

// Each test starts with the target and the measured rate both at 30, where the speed factor is 1,
// so effects have their unscaled lives and speeds unless a test changes one of the rates.
class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        resetParticleModule();
        wellSetMask(0);
        wellSeed(99);
        gameData.layerMode = false;
        room.speed = 30;
        room.width = 640;
        room.height = 480;
        currentRoom = &room;
        frameTickState.framesPerSecond = 30;
    }
    void TearDown() override {
        // room is a member of the fixture, so the global pointer to it must be dropped before the
        // fixture is destroyed.
        currentRoom = nullptr;
        frameTickState = FrameTickState{};
        resetParticleModule();
    }
    // Particles of every effect system.
    static int32_t effectParticles() { return particleCount(effectSystem(true)) + particleCount(effectSystem(false)); }
    // The system must exist and hold a particle. The reference points into the system's particle
    // array, so copy what you need before clearing or emitting again.
    static const Particle& firstParticle(bool lower) { return findParticleSystem(effectSystem(lower))->particles[0]; }
    Room room;
    ErrorCapture errors{true};
};

}  // namespace

TEST_F(Effects, SpeedFactorComparesTheTargetRateWithTheMeasuredOne) {
    struct Case {
        double target, measured, factor;
    };
    // The factors fit 30 divided by the smaller of the two rates, capped at 1. Target 60 with
    // measured 45 gives 30/45, while a rate of 20 on either side gives 1.
    for (const Case& c : {Case{30, 30, 1}, Case{60, 60, 0.5}, Case{60, 45, 30.0 / 45}, Case{20, 60, 1},
                          Case{60, 20, 1}, Case{31, 120, 30.0 / 31}})
        EXPECT_FLOAT_EQ(effectSpeedFactorFor(c.target, c.measured), float(c.factor)) << c.target << " " << c.measured;
    room.speed = 60;
    frameTickState.framesPerSecond = 45;
    EXPECT_FLOAT_EQ(effectSpeedFactor(), float(30.0 / 45));
    // With no room the target is the tick's default rate.
    currentRoom = nullptr;
    // With 60 measured, a factor of 0.5 can only come from a default target of at least 60.
    frameTickState.framesPerSecond = 60;
    EXPECT_FLOAT_EQ(effectSpeedFactor(), 0.5f);
}

TEST_F(Effects, AtSixtyLivesAreTwiceAsLongAndSpeedsHalfAsLarge) {
    // The two effects go to different systems, so each one is the first particle of its own array.
    createEffect(true, 6, 10, 10, 1, 0xFFFFFF);  // fixed life
    createEffect(false, 3, 10, 10, 1, 0xFFFFFF);  // a speed range
    const int32_t life30 = firstParticle(true).life;
    // Copied as a number, because the second round at 60 rewrites the speed range that is compared
    // with it.
    const float maxSpeed30 = findParticleType(firstParticle(false).type)->speedMax;
    clearEffectParticles();
    room.speed = 60;
    frameTickState.framesPerSecond = 60;
    createEffect(true, 6, 10, 10, 1, 0xFFFFFF);
    createEffect(false, 3, 10, 10, 1, 0xFFFFFF);
    // The factor is now 30/60, so lives are divided by 0.5 and speeds multiplied by it. The kind
    // with a fixed life keeps random draws out of the comparison.
    EXPECT_EQ(firstParticle(true).life, 2 * life30);
    EXPECT_FLOAT_EQ(findParticleType(firstParticle(false).type)->speedMax, maxSpeed30 / 2);
}

TEST_F(Effects, ParticleCountsPerKindAndSize) {
    // kind: small, medium, large (any size but 0 and 2 is medium).
    const int32_t counts[12][3] = {{21, 21, 21}, {1, 1, 1},   {1, 1, 1},     {75, 150, 250}, {6, 11, 16}, {6, 11, 16},
                                   {1, 1, 1},    {1, 1, 1},   {1, 1, 1},     {1, 1, 1},      {2, 5, 9},   {1, 3, 7}};
    for (int32_t kind = 0; kind < 12; ++kind)
        for (int32_t s = 0; s < 3; ++s) {
            clearEffectParticles();
            // The parity of the kind switches between the two systems. The expected count is
            // unaffected, because effectParticles adds both.
            createEffect(kind % 2 == 0, kind, 50, 50, s, 0x00FF00);
            EXPECT_EQ(effectParticles(), counts[kind][s]) << "kind " << kind << " size " << s;
        }
    clearEffectParticles();
    createEffect(true, 3, 50, 50, 7, 0);
    EXPECT_EQ(effectParticles(), 150);
    // Kinds outside 0..11 emit nothing.
    for (int32_t kind : {-1, 12, 1000}) {
        clearEffectParticles();
        createEffect(true, kind, 50, 50, 1, 0);
        EXPECT_EQ(effectParticles(), 0) << kind;
    }
}

TEST_F(Effects, TheExplosionAddsOneDarkPuffAndKeepsTheColourElsewhere) {
    createEffect(false, 0, 5, 5, 1, 0x2040F0);
    const ParticleSystem* s = findParticleSystem(effectSystem(false));
    // The loop below reads up to index 20, so a wrong count has to end the test here.
    ASSERT_EQ(s->particleCount, 21);
    for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(s->particles[k].colour, 0x2040F0u);
    EXPECT_EQ(s->particles[20].colour, 0u);
    EXPECT_NE(s->particles[20].type, s->particles[0].type);
}

TEST_F(Effects, SmokeScattersWithinHalfItsSpreadOfThePoint) {
    // Full widths of the scatter: a medium puff at x 200 lies from 185 up to, but not including,
    // 215.
    const int32_t spread[3] = {10, 30, 60};
    for (int32_t s = 0; s < 3; ++s) {
        clearEffectParticles();
        createEffect(true, 4, 200, 100, s, 0);
        const ParticleSystem* sys = findParticleSystem(effectSystem(true));
        // Distinct x values show that the particles really scatter. The range checks alone would
        // also pass if all of them sat on the point.
        std::set<float> xs;
        for (int32_t k = 0; k < sys->particleCount; ++k) {
            const Particle& p = sys->particles[k];
            EXPECT_GE(p.x, 200 - spread[s] / 2) << s;
            EXPECT_LT(p.x, 200 + spread[s] / 2) << s;
            EXPECT_GE(p.y, 100 - spread[s] / 2) << s;
            EXPECT_LT(p.y, 100 + spread[s] / 2) << s;
            xs.insert(p.x);
        }
        EXPECT_GT(xs.size(), 1u) << s;
    }
}

TEST_F(Effects, RainAndSnowStartAboveTheRoomAndNeedARoom) {
    createEffect(true, 10, 0, 0, 2, 0);
    const ParticleSystem* sys = findParticleSystem(effectSystem(true));
    for (int32_t k = 0; k < sys->particleCount; ++k) {
        EXPECT_LT(sys->particles[k].y, 0.0f);
        EXPECT_GE(sys->particles[k].x, 0.0f);
    }
    // With no current room the room-wide kinds emit nothing instead of reading a missing room.
    currentRoom = nullptr;
    clearEffectParticles();
    createEffect(true, 10, 0, 0, 2, 0);
    createEffect(true, 11, 0, 0, 2, 0);
    EXPECT_EQ(effectParticles(), 0);
}

TEST_F(Effects, ThirtyFiveTypesMadeOnceAndAgainAfterAllTypesGo) {
    // The script's type takes slot 0 first, so the effect types begin at slot 1 and the table
    // holds one more than kEffectTypeCount.
    const int32_t scriptType = createParticleType();
    createEffect(true, 1, 0, 0, 0, 0);
    EXPECT_EQ(particleTypeSlots(), 1 + kEffectTypeCount);
    createEffect(false, 5, 0, 0, 2, 0);
    EXPECT_EQ(particleTypeSlots(), 1 + kEffectTypeCount);
    EXPECT_EQ(effectType(0), scriptType + 1);
    destroyAllParticleTypes();
    // Emptying the table also makes the effect types count as not made. The next effect creates
    // them again, now from slot 0, so the extra slot is gone.
    EXPECT_EQ(effectType(0), -1);
    createEffect(true, 1, 0, 0, 0, 0);
    EXPECT_EQ(particleTypeSlots(), kEffectTypeCount);
    for (int32_t n = 0; n < kEffectTypeCount; ++n) EXPECT_TRUE(particleTypeExists(effectType(n))) << n;
}

TEST_F(Effects, SystemsSitBehindAndInFrontAndComeBackWhenDestroyed) {
    ensureEffectSystems();
    const int32_t lower = effectSystem(true), upper = effectSystem(false);
    EXPECT_GT(findParticleSystem(lower)->depth, 10000.0f);
    EXPECT_LT(findParticleSystem(upper)->depth, -10000.0f);
    // A script destroys the lower one and makes its own system in that slot: the
    // next effect makes a new lower system and leaves the script's alone.
    destroyParticleSystem(lower);
    const int32_t scripts = createParticleSystem();
    // Creation reuses the first empty slot, so the script's system gets the very handle the
    // effects used before. A handle that exists is therefore no proof that the system still
    // belongs to the effects.
    EXPECT_EQ(scripts, lower);
    createEffect(true, 6, 0, 0, 1, 0);
    EXPECT_NE(effectSystem(true), scripts);
    EXPECT_EQ(particleCount(scripts), 0);
    EXPECT_EQ(particleCount(effectSystem(true)), 1);
}
