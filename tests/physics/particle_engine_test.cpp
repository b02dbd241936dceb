// The particle engine's tables, growth, emitters, messages and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "physics/particle_engine.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtins/well_random.h"
#include "vm/loop/interpreter.h"
#include "world/loop/loop_hooks.h"

namespace {

// Kept at namespace scope because the capture hook below is a lambda without captures and can
// reach only globals.
std::vector<std::string> captured;

// Every test starts from empty tables and a known seed, and sees the debug output.
class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        resetParticleModule();
        wellSetMask(0);
        wellSeed(1234);
        captured.clear();
        debuggerCaptureOn = true;
        // The line is copied into a string, so it stays readable after the caller's text buffer is
        // gone.
        appendDebuggerCapture = [](const char* text) { captured.emplace_back(text); };
    }
    void TearDown() override {
        // The hook is global, so it is taken out again to keep later tests in the same process
        // from writing into captured.
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        resetParticleModule();
    }
    // Counts lines, not occurrences: a line that holds the word twice adds one.
    static int messagesContaining(const char* word) {
        int n = 0;
        for (const std::string& line : captured) n += line.find(word) != std::string::npos;
        return n;
    }
    ErrorCapture errors{true};
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// ---- tables ----

TEST_F(Particles, TypeCreationTakesTheFirstEmptySlotElseAppendsOne) {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(createParticleType(), k);
    // Freed in the order 3, 1 but handed out as 1, 3: the lowest empty slot wins, not the one
    // freed last. Once both are filled, creation appends slot 5 and the table has six slots.
    destroyParticleType(3);
    destroyParticleType(1);
    EXPECT_FALSE(particleTypeExists(3));
    EXPECT_EQ(createParticleType(), 1);
    EXPECT_EQ(createParticleType(), 3);
    EXPECT_EQ(createParticleType(), 5);
    EXPECT_EQ(particleTypeSlots(), 6);
}

TEST_F(Particles, SystemCreationTakesTheFirstEmptySlotWithDefaults) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(createParticleSystem(), k);
    // The slot is emptied and filled again before the fields are read, so the defaults below are
    // those of a reused slot as well.
    destroyParticleSystem(2);
    EXPECT_FALSE(particleSystemExists(2));
    EXPECT_EQ(createParticleSystem(), 2);
    EXPECT_EQ(createParticleSystem(), 4);
    const ParticleSystem* s = findParticleSystem(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->particleCount, 0);
    EXPECT_EQ(s->emitterCount, 0);
    EXPECT_EQ(s->drawOldToNew, 1);
    EXPECT_EQ(s->depth, 0);
    EXPECT_EQ(s->autoUpdate, 1);
    EXPECT_EQ(s->autoDraw, 1);
    EXPECT_EQ(s->layerElement, -1);
}

TEST_F(Particles, ANewTypeHasTheDefaultsAndResetKeepsBlendAndTheLastThreeColourParameters) {
    const int32_t t = createParticleType();
    // The pointer is kept through the setters and the reset, which change the type in place. No
    // other type is created meanwhile.
    const ParticleType* p = findParticleType(t);
    EXPECT_EQ(p->sprite, -1);
    EXPECT_EQ(p->animate, 1);
    EXPECT_EQ(p->lifeMin, 100);
    EXPECT_EQ(p->lifeMax, 100);
    EXPECT_EQ(p->gravityDirection, 270);
    EXPECT_EQ(p->colourParams[0], 0xFFFFFF);
    EXPECT_EQ(p->colourParams[3], 0);
    EXPECT_EQ(p->additive, 0);
    EXPECT_EQ(p->alphaMiddle, 1);

    setParticleTypeBlend(t, true);
    // Fills all six colour parameters with 1 to 6, so that the reset shows which ones it touches:
    // the first three return to 0xFFFFFF and the last three stay 4, 5 and 6.
    setParticleTypeColourRgb(t, 1, 2, 3, 4, 5, 6);
    setParticleTypeSpeed(t, 1, 2, 3, 4);
    setParticleTypeShape(t, 7);
    resetParticleType(t);
    // Blend is the other survivor of a reset. A type that was made additive stays additive until
    // the blend is set again.
    EXPECT_EQ(p->additive, 1);
    EXPECT_EQ(p->colourMode, 0);
    const int32_t expected[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 4, 5, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(p->colourParams[k], expected[k]) << k;
    EXPECT_EQ(p->speedMax, 0);
    EXPECT_EQ(p->shape, 0);
}

TEST_F(Particles, SettersStoreTheirFieldsAndColourSettersSetTheMode) {
    const int32_t t = createParticleType();
    ParticleType* p = findParticleType(t);
    setParticleTypeSprite(t, 4, false, true, true);
    setParticleTypeShape(t, 9);  // the shape clears the sprite
    EXPECT_EQ(p->sprite, -1);
    EXPECT_EQ(p->shape, 9);
    setParticleTypeSprite(t, 4, false, true, true);  // the sprite keeps the shape
    EXPECT_EQ(p->sprite, 4);
    EXPECT_EQ(p->shape, 9);
    EXPECT_EQ(p->animate, 0);
    EXPECT_EQ(p->stretch, 1);
    EXPECT_EQ(p->randomFrame, 1);

    // The two-value form derives the middle as the mean: (0.2 + 0.8) / 2 = 0.5.
    setParticleTypeAlpha2(t, 0.2f, 0.8f);
    EXPECT_FLOAT_EQ(p->alphaMiddle, 0.5f);
    setParticleTypeAlpha1(t, 0.3f);
    EXPECT_EQ(p->alphaStart, 0.3f);
    EXPECT_EQ(p->alphaEnd, 0.3f);

    // The setters take different numbers of arguments, so each row wraps its call in a captureless
    // lambda of one common signature.
    struct Row {
        void (*set)(int32_t);
        int32_t mode;
        int32_t first;
    };
    const Row rows[] = {
        {[](int32_t k) { setParticleTypeColour1(k, 11); }, 0, 11},
        {[](int32_t k) { setParticleTypeColour2(k, 12, 13); }, 1, 12},
        {[](int32_t k) { setParticleTypeColour3(k, 14, 15, 16); }, 2, 14},
        {[](int32_t k) { setParticleTypeColourRgb(k, 17, 1, 1, 1, 1, 1); }, 3, 17},
        {[](int32_t k) { setParticleTypeColourHsv(k, 18, 1, 1, 1, 1, 1); }, 4, 18},
        {[](int32_t k) { setParticleTypeColourMix(k, 19, 20); }, 5, 19},
    };
    // All rows act on the same type. Each first parameter is different, so a setter that failed to
    // write would leave the previous row's value and be noticed.
    for (const Row& row : rows) {
        row.set(t);
        EXPECT_EQ(p->colourMode, row.mode);
        EXPECT_EQ(p->colourParams[0], row.first);
    }
}

TEST_F(Particles, DestroyingAllTypesEmptiesTheTableAndClearsTheEffectTypesFlag) {
    createParticleType();
    createParticleType();
    // Set by hand to stand for effect types that were made earlier. If the flag outlived the
    // table, the effects would go on using handles of types that no longer exist.
    particleEffectTypesMade = true;
    destroyAllParticleTypes();
    EXPECT_EQ(particleTypeSlots(), 0);
    EXPECT_FALSE(particleEffectTypesMade);
    EXPECT_EQ(createParticleType(), 0);
}

// ---- growth ----

TEST_F(Particles, ParticleArraysGrowByAHundredSlotsAndABurstGrowsOnceToCountPlusN) {
    const int32_t t = createParticleType();
    const int32_t s = createParticleSystem();
    // This pointer is read again after a second system has been created, so the test relies on a
    // system keeping its address.
    ParticleSystem* sys = findParticleSystem(s);
    createParticles(s, 0, 0, t, 1);
    EXPECT_EQ(sys->particleCapacity, 100);
    // 1 + 99 fills the first hundred exactly, so nothing grows yet. The next single particle is
    // number 101 and takes the capacity to 200.
    createParticles(s, 0, 0, t, 99);
    EXPECT_EQ(sys->particleCapacity, 100);
    createParticles(s, 0, 0, t, 1);
    EXPECT_EQ(sys->particleCapacity, 200);
    // 101 + 150 = 251 needs one more step of a hundred, giving 300.
    createParticles(s, 0, 0, t, 150);
    EXPECT_EQ(sys->particleCapacity, 300);
    EXPECT_EQ(particleCount(s), 251);

    const int32_t b = createParticleSystem();
    createParticles(b, 0, 0, t, 30);
    const int32_t e = createEmitter(b);
    // A burst that does not fit grows to the exact total instead of the next hundred: 30 + 250 =
    // 280, leaving no spare slot.
    emitParticles(b, e, t, 250);
    EXPECT_EQ(findParticleSystem(b)->particleCapacity, 280);
    EXPECT_EQ(particleCount(b), 280);

    clearParticles(s);
    EXPECT_EQ(sys->particleCount, 0);
    // Clearing gives the array up as well as the particles, so the next creation starts growing
    // from zero capacity.
    EXPECT_EQ(sys->particleCapacity, 0);
}

TEST_F(Particles, EmitterIndicesStayStableThroughDestroyAndReuse) {
    const int32_t s = createParticleSystem();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(createEmitter(s), k);
    setEmitterRegion(s, 1, 1, 2, 3, 4, 1, 2);
    setEmitterStream(s, 1, 0, 5);
    destroyEmitter(s, 1);
    EXPECT_FALSE(particleEmitterExists(s, 1));
    EXPECT_TRUE(particleEmitterExists(s, 2));
    setEmitterRegion(s, 1, 9, 9, 9, 9, 0, 0);  // not in use: ignored
    // The 1 is from the region set before the destroy. Destroying only marks the slot as free and
    // leaves its old values in place.
    EXPECT_EQ(findParticleSystem(s)->emitters[1].xMin, 1);
    EXPECT_EQ(createEmitter(s), 1);
    // This reference points into the emitter array, which can be reallocated as it grows. It is
    // read only before the next createEmitter.
    const ParticleEmitter& e = findParticleSystem(s)->emitters[1];
    EXPECT_EQ(e.inUse, 1);
    // Reusing a slot wipes the region, shape and stream the former emitter left there, so a new
    // emitter does not start out streaming.
    EXPECT_EQ(e.xMax, 0);
    EXPECT_EQ(e.streamCount, 0);
    EXPECT_EQ(e.shape, 0);
    // emitterCount is the number of slots up to the last one, free ones included. Refilling slot 1
    // therefore leaves it at 3, and the next emitter is appended as index 3.
    EXPECT_EQ(findParticleSystem(s)->emitterCount, 3);
    EXPECT_EQ(createEmitter(s), 3);

    destroyEmitter(s, 0);
    setEmitterStream(s, 0, 2, 7);  // a stream may be set on any slot below the count
    EXPECT_EQ(findParticleSystem(s)->emitters[0].streamCount, 7);
    clearEmitter(s, 2);
    destroyAllEmitters(s);
    EXPECT_EQ(findParticleSystem(s)->emitterCount, 0);
    // After destroying all emitters the count is 0, so every former index is out of range.
    EXPECT_FALSE(particleEmitterExists(s, 1));
}

// Many emitters: the array doubles (never a reallocation per emitter) and a
// new emitter takes the lowest freed slot, then the next one past the rest.
TEST_F(Particles, EmitterSlotsGrowByDoublingAndReuseTheLowestFreedSlot) {
    const int32_t s = createParticleSystem();
    constexpr int32_t kMany = 100000;
    int32_t reallocations = 0;
    for (int32_t k = 0; k < kMany; ++k) {
        // Creation may reallocate the array, so the system is looked up and its capacity compared
        // on both sides of the call.
        const int32_t before = findParticleSystem(s)->emitterCapacity;
        ASSERT_EQ(createEmitter(s), k);
        reallocations += findParticleSystem(s)->emitterCapacity != before;
    }
    const ParticleSystem* p = findParticleSystem(s);
    EXPECT_EQ(p->emitterCount, kMany);
    EXPECT_GE(p->emitterCapacity, kMany);
    // Doubling stops at the first capacity that suffices, so it stays below twice the need.
    EXPECT_LT(p->emitterCapacity, 2 * kMany);
    // Starting from a single slot, 17 doublings reach 131072, which already holds 100000 emitters.
    // The bound of 20 leaves a little room for the first allocations.
    EXPECT_LE(reallocations, 20);
    // Freed out of order on purpose. The slots must come back as 5, 900, 70000, and only then do
    // new ones follow at 100000 and 100001.
    for (int32_t k : {70000, 5, 900}) destroyEmitter(s, k);
    for (int32_t k : {5, 900, 70000, kMany, kMany + 1}) EXPECT_EQ(createEmitter(s), k);
    destroyAllEmitters(s);
    // Whatever remembers the lowest free slot has to start over with the empty array, or this
    // would not be 0.
    EXPECT_EQ(createEmitter(s), 0);
}

TEST_F(Particles, ClearingASystemRestoresItsDefaults) {
    const int32_t t = createParticleType();
    const int32_t s = createParticleSystem();
    // Every property checked after the clear is first moved off its default, so a field the clear
    // forgot would show.
    setParticleSystemDrawOrder(s, false);
    setParticleSystemDepth(s, 40);
    setParticleSystemPosition(s, 3, 4);
    setParticleSystemAutoUpdate(s, false);
    setParticleSystemAutoDraw(s, false);
    createParticles(s, 0, 0, t, 5);
    createEmitter(s);
    const ParticleSystem* p = findParticleSystem(s);
    EXPECT_EQ(p->depth, 40);
    EXPECT_EQ(p->x, 3);
    // The system itself survives with the same handle and address. Only its contents and settings
    // go, so p stays usable.
    clearParticleSystem(s);
    EXPECT_EQ(p->particleCount, 0);
    EXPECT_EQ(p->emitterCount, 0);
    EXPECT_EQ(p->drawOldToNew, 1);
    EXPECT_EQ(p->depth, 0);
    EXPECT_EQ(p->y, 0);
    EXPECT_EQ(p->autoUpdate, 1);
    EXPECT_EQ(p->autoDraw, 1);
}

// ---- emitters ----

TEST_F(Particles, EmitterShapesPlaceParticlesInsideTheirRegion) {
    const int32_t t = createParticleType();
    // Shapes 1 to 3 have a tighter outline, tested below. Shapes 0 and 7 need only stay inside the
    // box.
    for (int32_t shape : {0, 1, 2, 3, 7}) {
        for (int32_t distribution : {0, 1, 2}) {
            const int32_t s = createParticleSystem();
            const int32_t e = createEmitter(s);
            setEmitterRegion(s, e, 10, 110, 20, 220, shape, distribution);
            emitParticles(s, e, t, 2000);
            const ParticleSystem* p = findParticleSystem(s);
            ASSERT_EQ(p->particleCount, 2000);
            for (int32_t k = 0; k < p->particleCount; ++k) {
                // Maps the region to a unit square, so one formula fits each shape despite the
                // different width and height. The point (60, 120) becomes (0.5, 0.5), the centre.
                const double a = (p->particles[k].x - 10) / 100.0, b = (p->particles[k].y - 20) / 200.0;
                const std::string where = "shape " + std::to_string(shape) + " distribution " +
                                          std::to_string(distribution) + " particle " + std::to_string(k);
                ASSERT_TRUE(a >= 0 && a <= 1 && b >= 0 && b <= 1) << where;
                if (shape == 1) {
                    // An ellipse that touches the region's sides becomes a circle of radius 0.5
                    // here, and 0.25 is that radius squared. The small addition allows for float
                    // rounding.
                    ASSERT_LE((a - 0.5) * (a - 0.5) + (b - 0.5) * (b - 0.5), 0.25 + 1e-6) << where;
                }
                if (shape == 2) {
                    // In unit coordinates the diamond has its corners at the middle of each side,
                    // which makes the sum of both distances from the centre at most 0.5.
                    ASSERT_LE(std::fabs(a - 0.5) + std::fabs(b - 0.5), 0.5 + 1e-6) << where;
                }
                if (shape == 3) {
                    // Equal fractions along both axes mean the point lies on the line from the
                    // region's minimum corner to its maximum corner.
                    ASSERT_NEAR(a, b, 1e-5) << where;
                }
            }
            destroyParticleSystem(s);
        }
    }
}

TEST_F(Particles, GaussianAndInverseGaussianEmittersMatchTheModelsHistograms) {
    std::string output;
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The expected shape comes from a separate model script rather than from constants, so this
    // test needs a Python interpreter and stops if the script fails.
    ASSERT_EQ(runProcess(python + " " + PLAYFORM_SOURCE_DIR + "/tests/physics/particle_model.py histogram", output),
              0);
    std::istringstream lines(output);
    const int32_t t = createParticleType();
    constexpr int kBins = 20, kPoints = 20000;
    for (int32_t distribution : {1, 2}) {
        std::string word;
        int32_t which;
        // The model must print distribution 1 before 2, each as a word, its number and twenty
        // values. The stream is read strictly in that order.
        ASSERT_TRUE(lines >> word >> which);
        ASSERT_EQ(which, distribution);
        double expected[kBins];
        for (double& e : expected) ASSERT_TRUE(lines >> e);

        const int32_t s = createParticleSystem();
        const int32_t e = createEmitter(s);
        // With a region from 0 to 1 on both axes the coordinates are already fractions and can be
        // binned directly.
        setEmitterRegion(s, e, 0, 1, 0, 1, 0, distribution);
        emitParticles(s, e, t, kPoints);
        const ParticleSystem* p = findParticleSystem(s);
        for (int axis = 0; axis < 2; ++axis) {
            int counts[kBins] = {};
            for (int32_t k = 0; k < p->particleCount; ++k) {
                const float v = axis ? p->particles[k].y : p->particles[k].x;
                // A coordinate of 0.37 gives int(7.4), bin 7. Exactly 1.0 would give 20, one past
                // the end, so it is held at the last bin.
                ++counts[std::min(kBins - 1, int(v * kBins))];
            }
            double chiSquare = 0;
            for (int k = 0; k < kBins; ++k) {
                // The model gives fractions, so they are scaled to expected counts. Each must be
                // above zero, since the squared difference is divided by it.
                const double want = expected[k] * kPoints;
                chiSquare += (counts[k] - want) * (counts[k] - want) / want;
            }
            // 19 degrees of freedom: 43.8 is the 0.1 % point.
            EXPECT_LT(chiSquare, 43.8) << "distribution " << distribution << " axis " << axis;
        }
    }
}

TEST_F(Particles, ANegativeBurstEmitsOneParticleOrNone) {
    const int32_t t = createParticleType();
    const int32_t s = createParticleSystem();
    const int32_t e = createEmitter(s);
    int made = 0;
    for (int k = 0; k < 400; ++k) {
        const int32_t before = particleCount(s);
        // A negative number acts as a chance: -4 means one particle about every fourth call and
        // none otherwise.
        emitParticles(s, e, t, -4);
        const int32_t grown = particleCount(s) - before;
        ASSERT_TRUE(grown == 0 || grown == 1);
        made += grown;
    }
    // 400 calls at one in four should make about 100. The standard deviation is about 8.7, so
    // limits of 60 and 140 allow over four of them to either side.
    EXPECT_GT(made, 60);
    EXPECT_LT(made, 140);
}

// ---- the update step ----

// Emission chains that never end: each update of a system creates at most
// its budget of particles, and says so in one line with the count.
TEST_F(Particles, EmissionChainsStopAtTheStepBudgetWithOneLinePerStep) {
    struct Case {
        const char* what;
        int32_t budget;
        bool deathChain;  // a type of life 1 whose death emits two of itself
    } const cases[] = {
        {"two types emitting each other every step", 1000, false},
        {"a death that emits two of itself", 1000, true},
        {"the same at the default budget", kDefaultParticleStepCreations, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetParticleModule();
        captured.clear();
        // The limit is a global that the update reads, so it must be set before the first update
        // of the case and put back after the loop.
        particleStepCreationLimit = c.budget;
        const int32_t a = createParticleType(), b = createParticleType();
        if (c.deathChain) {
            setParticleTypeLife(a, 1, 1);
            // With a life of 1 the first particle dies in the first update. Its two successors are
            // aged in the same pass, die too and emit again, so one update uses up the whole
            // budget.
            setParticleTypeDeathEmission(a, 2, a);
        } else {
            // The long life keeps deaths out of all six steps. The count therefore grows by
            // exactly one budget per step: with 1000 it goes 1, 1001, 2001 and so on.
            setParticleTypeLife(a, 1000, 1000);
            setParticleTypeLife(b, 1000, 1000);
            setParticleTypeStepEmission(a, 1, b);
            setParticleTypeStepEmission(b, 1, a);
        }
        const int32_t s = createParticleSystem();
        createParticles(s, 0, 0, a, 1);
        int64_t previous = 1;
        for (int step = 1; step <= 6; ++step) {
            SCOPED_TRACE(step);
            const size_t linesBefore = captured.size();
            updateParticleSystem(s);
            const ParticleSystem* p = findParticleSystem(s);
            // Never more than what was there plus one budget.
            EXPECT_LE(p->particleCount, previous + c.budget);
            // The extra 100 is the slack left by growing in hundreds.
            EXPECT_LE(p->particleCapacity, previous + c.budget + 100);
            if (c.deathChain) {
                // Everything made in the pass was aged in it and died: the
                // refusal ends the chain, with one line in its step.
                EXPECT_EQ(p->particleCount, 0);
                // From the second step on no particle is left to emit, so nothing is refused and
                // no line is written.
                ASSERT_EQ(captured.size(), linesBefore + (step == 1 ? 1 : 0));
            } else {
                // Everything made in the pass was aged in it.
                EXPECT_EQ(p->particleCount, previous + c.budget);
                // Looking at every 97th particle is enough to catch new ones that were not aged,
                // without checking thousands in each step.
                for (int32_t i = 0; i < p->particleCount; i += 97) EXPECT_GE(p->particles[i].age, 1);
                ASSERT_EQ(captured.size(), linesBefore + 1);
            }
            if (captured.size() > linesBefore) {
                EXPECT_NE(captured.back().find("particles not created this step"), std::string::npos) << captured.back();
            }
            previous = p->particleCount;
        }
    }
    particleStepCreationLimit = kDefaultParticleStepCreations;
    // The refused count is the sum of the refused asks: two types emitting
    // each other with a budget of 3 make 3 and are refused the other 1 + 3.
    resetParticleModule();
    captured.clear();
    particleStepCreationLimit = 3;
    const int32_t a = createParticleType(), b = createParticleType();
    setParticleTypeStepEmission(a, 1, b);
    setParticleTypeStepEmission(b, 1, a);
    const int32_t s = createParticleSystem();
    createParticles(s, 0, 0, a, 1);
    updateParticleSystem(s);
    // Put back before the checks, because a failing ASSERT leaves the test at once and the small
    // limit would stay in force.
    particleStepCreationLimit = kDefaultParticleStepCreations;
    // The starting a makes a b, that b makes an a, and that a makes a b. These three use up the
    // budget, so the last b's request is the single refusal: 1 + 3 = 4 particles and one not
    // created.
    EXPECT_EQ(particleCount(s), 4);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_NE(captured[0].find("Particle system 0: 1 particles not created this step (at most 3 per step)"),
              std::string::npos)
        << captured[0];
    // Outside an update a script's own creations are not budgeted.
    createParticles(s, 0, 0, b, 10);
    EXPECT_EQ(particleCount(s), 14);
}

TEST_F(Particles, AutomaticUpdateRunsInsideTheProfilerSectionOnlyForAutomaticSystems) {
    // Static so that the captureless lambdas below can use it. It is cleared first because it
    // would keep its contents if the test ran twice in one process.
    static std::vector<int32_t> sections;
    sections.clear();
    interpreterHooks.profilerOn = [] { return true; };
    interpreterHooks.beginProfilerSection = [](int32_t category, int32_t id) {
        sections.push_back(category);
        sections.push_back(id);
    };
    // The -1 marks where a section closes, which lets one flat list show the order of begin and
    // end.
    interpreterHooks.endProfilerSection = [] { sections.push_back(-1); };
    const int32_t t = createParticleType();
    setParticleTypeLife(t, 10, 10);
    const int32_t on = createParticleSystem(), off = createParticleSystem();
    setParticleSystemAutoUpdate(off, false);
    createParticles(on, 0, 0, t, 1);
    createParticles(off, 0, 0, t, 1);
    installParticleHooks();
    ASSERT_NE(frameLoopHooks.updateParticleSystems, nullptr);
    // Called through the hook, as the frame loop would do it, so this also checks that installing
    // connected the right function.
    frameLoopHooks.updateParticleSystems();
    EXPECT_EQ(findParticleSystem(on)->particles[0].age, 1);
    EXPECT_EQ(findParticleSystem(off)->particles[0].age, 0);
    // Exactly one section was opened and closed, although there are two systems.
    EXPECT_EQ(sections, (std::vector<int32_t>{6, 11, -1}));

    interpreterHooks.profilerOn = [] { return false; };
    updateParticleSystems();
    // The second update ran with the profiler off and added nothing to the three entries.
    EXPECT_EQ(sections.size(), 3u);
    // The hooks are global and still hold this test's lambdas, so the defaults are put back for
    // the tests that follow.
    interpreterHooks = InterpreterHooks{};
}

TEST_F(Particles, SpeedAndDirectionConvertBothWays) {
    float direction = 123, speed = 0;
    // A zero vector has no direction, so the previous value is kept. Callers must therefore pass
    // in a direction that is already set.
    vectorToSpeedDirection(0, 0, direction, speed);
    EXPECT_EQ(direction, 123);
    EXPECT_EQ(speed, 0);
    // Angles are in degrees and y grows downwards, so moving down is 270 and moving up is 90.
    vectorToSpeedDirection(0, 2, direction, speed);
    EXPECT_EQ(direction, 270);
    vectorToSpeedDirection(0, -2, direction, speed);
    EXPECT_EQ(direction, 90);
    vectorToSpeedDirection(-3, 4, direction, speed);
    EXPECT_FLOAT_EQ(speed, 5);
    // The vector points left and down. Its angle below the leftward axis is atan(4/3), about 53.13
    // degrees, which is added to 180.
    EXPECT_NEAR(direction, 180 + 53.130102, 1e-4);
    float vx, vy;
    // A speed of the square root of 2 at 45 degrees splits into 1 to the right and 1 upwards, and
    // up is negative y.
    speedDirectionToVector(45, std::sqrt(2.0f), vx, vy);
    EXPECT_NEAR(vx, 1, 1e-6);
    EXPECT_NEAR(vy, -1, 1e-6);
}

// ---- bad input ----

TEST_F(Particles, BadHandlesDoNothingAndAnswerNothing) {
    const int32_t t = createParticleType();
    const int32_t s = createParticleSystem();
    // Both are destroyed and nothing of their kind is created afterwards, so their slots stay
    // empty. They stand for stale handles inside the table, while 77 lies beyond its end.
    const int32_t goneType = createParticleType(), goneSystem = createParticleSystem();
    destroyParticleType(goneType);
    destroyParticleSystem(goneSystem);
    for (int32_t h : {-1, INT32_MAX, goneType, 77}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(particleTypeExists(h));
        setParticleTypeLife(h, 1, 2);
        setParticleTypeColourHsv(h, 1, 2, 3, 4, 5, 6);
        setParticleTypeAlpha2(h, 1, 0);
        resetParticleType(h);
        destroyParticleType(h);
        // Here the system is good and only the type is missing. This is the one call in the loop
        // that must report something, which gives four messages for four handles.
        createParticles(s, 0, 0, h, 3);
        EXPECT_EQ(particleCount(s), 0);
    }
    for (int32_t h : {-1, INT32_MAX, goneSystem, 77}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(particleSystemExists(h));
        EXPECT_EQ(particleCount(h), 0);
        EXPECT_EQ(createEmitter(h), -1);
        EXPECT_FALSE(particleEmitterExists(h, 0));
        setParticleSystemDepth(h, 3);
        clearParticleSystem(h);
        clearParticles(h);
        updateParticleSystem(h);
        emitParticles(h, 0, t, 5);
        destroyAllEmitters(h);
        destroyParticleSystem(h);
        createParticles(h, 0, 0, t, 3);
        createParticlesColoured(h, 0, 0, t, 0xFF, 3);
        setEmitterStream(h, 0, t, 1);
    }
    const int32_t e = createEmitter(s);
    // e + 1 is the first index past the count, the nearest one that must be rejected.
    for (int32_t k : {-1, INT32_MAX, e + 1}) {
        EXPECT_FALSE(particleEmitterExists(s, k));
        destroyEmitter(s, k);
        clearEmitter(s, k);
        setEmitterRegion(s, k, 0, 1, 0, 1, 0, 0);
        emitParticles(s, k, t, 5);
        setEmitterStream(s, k, t, 1);
    }
    EXPECT_EQ(particleCount(s), 0);
    // The one real emitter survived, so no bad index was wrapped or clamped onto it.
    EXPECT_EQ(findParticleSystem(s)->emitterCount, 1);
    // One message per missing system and per missing type; the emitter stream names its two cases apart.
    EXPECT_EQ(messagesContaining("particle type"), 4);
    // Four bad system handles with two such messages each make 8.
    EXPECT_EQ(messagesContaining("Particles not created: particle system"), 8);
    EXPECT_EQ(messagesContaining("Emitter stream not set: particle system"), 4);
    // One for each bad emitter index in the loop above, where the system itself exists.
    EXPECT_EQ(messagesContaining("Emitter stream not set: emitter"), 3);
}

TEST_F(Particles, CountsPastTheSystemLimitAreRefusedWithoutAllocating) {
    const int32_t t = createParticleType();
    const int32_t s = createParticleSystem();
    const int32_t e = createEmitter(s);
    createParticles(s, 0, 0, t, INT32_MAX);
    emitParticles(s, e, t, INT32_MAX);
    // A capacity of 0 shows that the limit is checked before the array grows, not after.
    EXPECT_EQ(findParticleSystem(s)->particleCapacity, 0);
    createParticles(s, 0, 0, t, 10);
    // With 10 particles present this asks for one more than the limit. The whole request is
    // refused instead of being cut down to what fits, so the capacity stays at the 100 from the
    // first ten.
    createParticles(s, 0, 0, t, kMaxSystemParticles - 9);
    EXPECT_EQ(findParticleSystem(s)->particleCapacity, 100);
    EXPECT_EQ(messagesContaining("limit"), 3);
    // A stream inside an update makes its step's budget and reports the rest once.
    setEmitterStream(s, e, t, INT32_MAX);
    // 10 + INT32_MAX does not fit in an int32_t, so the request has to be cut to the budget, or
    // widened, before it is added to the count.
    updateParticleSystem(s);
    EXPECT_EQ(particleCount(s), 10 + kDefaultParticleStepCreations);
    // Still 3, because running out of the step budget is reported in other words than passing the
    // system limit.
    EXPECT_EQ(messagesContaining("limit"), 3);
    const std::string refused =
        std::to_string(INT32_MAX - kDefaultParticleStepCreations) + " particles not created this step";
    EXPECT_EQ(messagesContaining(refused.c_str()), 1);
}

TEST_F(Particles, NonFiniteRangesSizesAndColoursNeverCrash) {
    const float values[] = {kNaN, kInf, -kInf};
    const int32_t s = createParticleSystem();
    for (float v : values) {
        const int32_t t = createParticleType();
        // The bad value sits at the lower end of some ranges and the upper end of others, so both
        // sides meet a finite partner as well as a non-finite one.
        setParticleTypeSize(t, v, 2, v, v);
        setParticleTypeSpeed(t, 0, v, v, v);
        setParticleTypeDirection(t, v, 1, v, v);
        setParticleTypeOrientation(t, 0, v, v, v, true);
        setParticleTypeGravity(t, v, v);
        setParticleTypeAlpha3(t, v, v, v);
        // The distance between these ends is 2^32 - 1, which overflows an int32_t if the range is
        // computed in that type.
        setParticleTypeLife(t, INT32_MIN, INT32_MAX);
        createParticles(s, v, v, t, 5);
        // The numbers are the colour modes that the three setters select: RGB, HSV and mix.
        for (int mode = 3; mode <= 5; ++mode) {
            const int32_t c = createParticleType();
            // Lives of 1 to 3 make sure these particles go through their whole life within the
            // five updates below.
            setParticleTypeLife(c, 1, 3);
            if (mode == 3) setParticleTypeColourRgb(c, INT32_MIN, INT32_MAX, -5, 300, INT32_MAX, INT32_MAX);
            if (mode == 4) setParticleTypeColourHsv(c, INT32_MIN, INT32_MAX, 0, 1000, -1000, 255);
            if (mode == 5) setParticleTypeColourMix(c, 0xFFFFFFFF, 0);
            createParticles(s, 0, 0, c, 5);
        }
        const int32_t e = createEmitter(s);
        setEmitterRegion(s, e, v, 1, 0, v, 1, 2);
        emitParticles(s, e, t, 5);
        // Each of the three values leaves behind an emitter that keeps streaming, so the updates
        // also create particles from bad ranges and not only age them.
        setEmitterStream(s, e, t, 2);
    }
    // A NaN bound must come through as NaN, not turn into an ordinary number.
    EXPECT_TRUE(std::isnan(randomInRange(kNaN, 1, 1)));
    // The main check is that these updates finish at all. The count afterwards only shows that the
    // system still holds particles.
    for (int k = 0; k < 5; ++k) updateParticleSystem(s);
    EXPECT_GT(particleCount(s), 0);
}
