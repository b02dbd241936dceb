// The particle engine against tests/physics/particle_model.py, a model written
// from the engine's description with the same random generator: both run the
// same scenarios and print every particle after every step; counts must match
// exactly and fields within 1e-5 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/draw2d/colour.h"
#include "physics/particle_engine.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtins/well_random.h"

namespace {

// ---- running a scenario on the engine ----

int32_t errorsThisStep = 0;

// Builds the text that is compared with the model's output, so its wording and field order are a
// contract with particle_model.py. A header line gives step, system, count and errors, and one p
// line for each particle follows. Tests read both by token position: in a header the count is
// token 5 and the errors are token 7.
struct Printer {
    std::string text;
    void particle(const Particle& p) {
        char line[512];
        // Nine significant digits carry a single through text unchanged. The order fixes the token
        // numbers used further down: p is token 0, type 2, age 3, life 4, speed 9, direction 10
        // and colour 12.
        std::snprintf(line, sizeof line, "p %d %d %d %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %u %.9g %.9g %d %d\n",
                      p.alive, p.type, p.age, p.life, p.x, p.y, p.previousX, p.previousY, p.speed, p.direction,
                      p.orientation, p.colour, p.alpha, p.size, p.frameOffset, p.seed);
        text += line;
    }
    // Prints the state without stepping it. The systems must exist, as the found pointer is used
    // directly. The error count is one total for the step, so the headers of two systems repeat
    // the same number.
    void show(int step, const std::vector<int32_t>& systems) {
        for (int32_t s : systems) {
            const ParticleSystem* sys = findParticleSystem(s);
            text += "step " + std::to_string(step) + " system " + std::to_string(s) + " count " +
                    std::to_string(sys->particleCount) + " errors " + std::to_string(errorsThisStep) + "\n";
            for (int32_t k = 0; k < sys->particleCount; ++k) particle(sys->particles[k]);
        }
    }
    // Clears the error count, updates the systems in list order and then prints, so an error
    // raised by an update shows in that step's headers. Passing start continues an earlier
    // numbering: five steps, then five more from 6, print steps 1 to 10.
    void run(int steps, const std::vector<int32_t>& systems, int start = 1) {
        for (int step = start; step < start + steps; ++step) {
            errorsThisStep = 0;
            for (int32_t s : systems) updateParticleSystem(s);
            show(step, systems);
        }
    }
};

// Prints the state at creation and runs no steps. The 300 random lives come before the 20 fixed
// ones, an order on which the test of the lives relies when it splits the rows at 300.
void scenarioLife(Printer& out) {
    const int32_t a = createParticleType(), b = createParticleType();
    setParticleTypeLife(a, 30, 60);
    setParticleTypeLife(b, 50, 50);
    const int32_t s = createParticleSystem();
    createParticles(s, 1.5f, 2.5f, a, 300);
    createParticles(s, 0, 0, b, 20);
    out.show(0, {s});
}

// Creation order matters: on an empty engine b is type 0, s1 system 0 and s2 system 1, and the
// counting test looks for those numbers. The st particle, with a life of 100000, outlasts the 4000
// steps and has one chance to emit in each. The stream adds one d per step, whose life of 1 gives
// one death, and so one chance, per step.
void scenarioChance(Printer& out) {
    const int32_t b = createParticleType(), st = createParticleType(), d = createParticleType();
    setParticleTypeLife(b, 2, 2);
    setParticleTypeLife(st, 100000, 100000);
    setParticleTypeStepEmission(st, -4, b);
    setParticleTypeLife(d, 1, 1);
    setParticleTypeDeathEmission(d, -4, b);
    const int32_t s1 = createParticleSystem(), s2 = createParticleSystem();
    createParticles(s1, 5, 5, st, 1);
    const int32_t k = createEmitter(s2);
    setEmitterStream(s2, k, d, 1);
    out.run(4000, {s1, s2});
}

void scenarioDeath(Printer& out) {
    const int32_t b = createParticleType(), a = createParticleType();
    setParticleTypeLife(b, 1, 1);
    setParticleTypeLife(a, 3, 3);
    setParticleTypeDeathEmission(a, 1, b);
    const int32_t s = createParticleSystem();
    createParticles(s, 3, 4, a, 2);
    out.run(4, {s});
}

// Both types name themselves as their emission, a at every step and c at its death. With a life of
// 2, c has to be replaced several times in six steps for the count to stay at 2.
void scenarioSelf(Printer& out) {
    const int32_t a = createParticleType(), c = createParticleType();
    setParticleTypeLife(a, 1000, 1000);
    setParticleTypeStepEmission(a, 1, a);
    setParticleTypeLife(c, 2, 2);
    setParticleTypeDeathEmission(c, 1, c);
    const int32_t s = createParticleSystem();
    createParticles(s, 0, 0, a, 1);
    createParticles(s, 0, 0, c, 1);
    out.run(6, {s});
}

// Destroys a type while its three particles still live, then makes a new one beside them. The runs
// cover steps 1 to 5, 6 to 10 and 11 to 22, so the particles' life of 20 runs out after the new
// type exists.
void scenarioDestroyed(Printer& out) {
    const int32_t a = createParticleType();
    setParticleTypeSpeed(a, 2, 3, 0, 0);
    setParticleTypeDirection(a, 0, 360, 0, 0);
    setParticleTypeSize(a, 1, 1, 0.25f, 0);
    setParticleTypeLife(a, 20, 20);
    setParticleTypeColour2(a, 0x0000FF, 0xFF0000);
    const int32_t s = createParticleSystem();
    createParticles(s, 50, 60, a, 3);
    out.run(5, {s});
    destroyParticleType(a);
    out.run(5, {s}, 6);
    const int32_t n = createParticleType();
    setParticleTypeSpeed(n, 1, 1, 0.5f, 0);
    setParticleTypeDirection(n, 90, 90, 0, 0);
    out.run(12, {s}, 11);
}

// Makes the types in case order, so on an empty engine the type number equals the case number; the
// test of the colour modes picks its cases by type.
void scenarioColour(Printer& out) {
    const int32_t s = createParticleSystem();
    std::vector<int32_t> made;
    for (int mode = 0; mode < 6; ++mode) {
        const int32_t k = createParticleType();
        setParticleTypeLife(k, 10, 10);
        switch (mode) {
            case 0: setParticleTypeColour1(k, 0x336699); break;
            case 1: setParticleTypeColour2(k, 0x0000FF, 0xFF8000); break;
            case 2: setParticleTypeColour3(k, 0x0000FF, 0x00FF00, 0xFF0000); break;
            case 3: setParticleTypeColourRgb(k, 0, 255, 0, 255, 0, 255); break;
            case 4: setParticleTypeColourHsv(k, 0, 255, 0, 255, 0, 255); break;
            case 5: setParticleTypeColourMix(k, 0x0000FF, 0xFF8000); break;
        }
        made.push_back(k);
    }
    for (int32_t k : made) {
        // Modes from 3 up get 40 particles to give their random colours a fair sample. The model
        // must create in this same order, because both sides take their draws from one random
        // sequence.
        createParticles(s, 0, 0, k, findParticleType(k)->colourMode >= 3 ? 40 : 2);
        createParticlesColoured(s, 0, 0, k, 0x123456, 2);
    }
    out.show(0, {s});
    out.run(10, {s});
}

// Nothing is printed at step 0, so the output holds one row for each of steps 1 to 6, as long as
// the particle outlives them.
void scenarioGravity(Printer& out) {
    const int32_t a = createParticleType();
    setParticleTypeGravity(a, 1, 270);
    const int32_t s = createParticleSystem();
    createParticles(s, 10, 10, a, 1);
    out.run(6, {s});
}

void scenarioMotion(Printer& out) {
    const int32_t a = createParticleType();
    setParticleTypeSpeed(a, 1, 4, -0.05f, 1.5f);
    setParticleTypeDirection(a, 0, 360, 2, 20);
    setParticleTypeOrientation(a, 0, 90, 3, 0, false);
    setParticleTypeSize(a, 0.5f, 2, -0.02f, 0);
    setParticleTypeGravity(a, 0.2f, 300);
    setParticleTypeLife(a, 20, 40);
    setParticleTypeAlpha3(a, 1, 0.25f, 0);
    setParticleTypeSprite(a, -1, true, false, true);
    const int32_t s = createParticleSystem();
    createParticles(s, 100, 100, a, 25);
    out.run(45, {s});
}

// Covers 12 combinations, four shapes by three distributions, each in its own system. The burst of
// 40 is seen at step 0; with a life of 3 it is gone by step 4, leaving what the streams added.
void scenarioEmitters(Printer& out) {
    const int32_t a = createParticleType();
    setParticleTypeLife(a, 3, 3);
    std::vector<int32_t> systems;
    for (int shape = 0; shape < 4; ++shape) {
        for (int dist = 0; dist < 3; ++dist) {
            const int32_t s = createParticleSystem();
            const int32_t k = createEmitter(s);
            setEmitterRegion(s, k, 10, 110, 20, 220, shape, dist);
            emitParticles(s, k, a, 40);
            // Parity alternates a fixed count with a negative one that emits by chance: shape 1
            // with distribution 0 streams 3, with distribution 1 it streams -2.
            setEmitterStream(s, k, a, (shape + dist) % 2 ? 3 : -2);
            systems.push_back(s);
        }
    }
    out.show(0, systems);
    out.run(4, systems);
}

// The model is started with the name and is not told the seed, so a seed changed here has to
// change in the model too, or the two random sequences part at the first draw.
struct Scenario {
    const char* name;
    uint32_t seed;
    void (*body)(Printer&);
};
const Scenario kScenarios[] = {
    {"life", 11, scenarioLife},         {"chance", 12, scenarioChance},       {"death", 13, scenarioDeath},
    {"self", 14, scenarioSelf},         {"destroyed", 15, scenarioDestroyed}, {"colour", 16, scenarioColour},
    {"gravity", 17, scenarioGravity},   {"motion", 19, scenarioMotion},       {"emitters", 18, scenarioEmitters},
};

const Scenario& scenario(const std::string& name) {
    for (const Scenario& s : kScenarios)
        if (name == s.name) return s;
    throw std::runtime_error("no scenario " + name);
}

// Runs a scenario from an empty engine; errors are counted, never shown.
std::string runEngine(const std::string& name) {
    ErrorCapture errors(true);
    runtimeErrorHooks.clearInputState = [] { ++errorsThisStep; };  // once per reported error
    // An empty module numbers types and systems from 0, which the scenarios and tests count on.
    // Seeding just before the body keeps the draws of earlier tests from shifting this run.
    resetParticleModule();
    const Scenario& s = scenario(name);
    wellSetMask(0);
    wellSeed(s.seed);
    Printer out;
    s.body(out);
    resetParticleModule();
    return out.text;
}

std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// A failing script is reported with its own output through EXPECT_EQ, because the ASSERT macros
// need a function that returns void. The output is handed back even then.
std::string runModel(const std::string& args) {
    std::string output;
    const int status =
        runProcess(python() + " " + PLAYFORM_SOURCE_DIR + "/tests/physics/particle_model.py " + args, output);
    EXPECT_EQ(status, 0) << output;
    return output;
}

std::vector<std::vector<std::string>> tokenLines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string w;
        while (words >> w) tokens.push_back(w);
        if (!tokens.empty()) lines.push_back(tokens);
    }
    return lines;
}

// The two special cases come first because the tolerance formula cannot handle them: inf - inf is
// NaN, and a comparison with NaN is false. For finite values, 1000 allows a difference of 0.01,
// while 0.001 allows 0.00001.
bool closeEnough(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b)) return a == b;
    // Relative, with a floor of 1 so that values near 0 compare absolutely.
    return std::fabs(a - b) <= 1e-5 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// Compares the three low bytes and ignores the bits above them. They become int before the
// subtraction so that 0x10 against 0x11 gives -1, not a huge unsigned number.
bool coloursClose(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// Particle fields by token index: 1..4 and 15, 16 exact, 12 the colour, the rest reals.
constexpr int kColourToken = 12;
bool exactToken(size_t k) { return k <= 4 || k >= 15; }

// Compares engine and model outputs; the colour within `colourTolerance` per channel.
void compareOutputs(const std::string& engine, const std::string& model, int colourTolerance) {
    const auto a = tokenLines(engine), b = tokenLines(model);
    ASSERT_EQ(a.size(), b.size()) << "line counts differ";
    for (size_t n = 0; n < a.size(); ++n) {
        ASSERT_EQ(a[n].size(), b[n].size()) << "line " << n;
        ASSERT_EQ(a[n][0], b[n][0]) << "line " << n;
        if (a[n][0] == "step") {
            ASSERT_EQ(a[n], b[n]) << "line " << n;
            continue;
        }
        for (size_t k = 1; k < a[n].size(); ++k) {
            const std::string& x = a[n][k];
            const std::string& y = b[n][k];
            // Tested before exactToken, which answers false for 12. Compared as a real, a packed
            // colour could be off by 1e-5 of its value, enough to hide a wrong low byte.
            if (k == size_t(kColourToken)) {
                ASSERT_TRUE(coloursClose(uint32_t(std::stoul(x)), uint32_t(std::stoul(y)), colourTolerance))
                    << "line " << n << " colour " << x << " against " << y;
            } else if (exactToken(k)) {
                ASSERT_EQ(x, y) << "line " << n << " field " << k;
            } else {
                ASSERT_TRUE(closeEnough(std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr)))
                    << "line " << n << " field " << k << ": " << x << " against " << y;
            }
        }
    }
}

// Drops the headers and token 0 of the p lines, so indices are one lower than in the printed text:
// type 1, age 2, life 3, speed 8, direction 9 and colour 11.
std::vector<std::vector<double>> particleRows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    for (const auto& tokens : tokenLines(text)) {
        if (tokens[0] != "p") continue;
        std::vector<double> row;
        for (size_t k = 1; k < tokens.size(); ++k) row.push_back(std::strtod(tokens[k].c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

class ParticleModel : public ::testing::TestWithParam<const char*> {};

TEST_P(ParticleModel, EngineAndModelPrintTheSameParticles) {
    const std::string name = GetParam();
    compareOutputs(runEngine(name), runModel(name), 0);
}

// These names repeat the ones in kScenarios; a scenario added to that table is compared here only
// when its name is listed as well.
INSTANTIATE_TEST_SUITE_P(Scenarios, ParticleModel,
                         ::testing::Values("life", "chance", "death", "self", "destroyed", "colour", "gravity",
                                           "motion", "emitters"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(ParticleModelChecks, HsvColoursAgreeWithColorsysWithinOneUnit) {
    compareOutputs(runEngine("colour"), runModel("colour --colorsys"), 1);
}

// A range of 30 to 60 must give 30 to 59. Bounds alone would also accept a narrower draw, so both
// ends must turn up among the 300, which the fixed seed makes repeatable. Equal bounds of 50 must
// give 50.
TEST(ParticleModelChecks, LivesFillTheHalfOpenRangeAndAFixedLifeIsExact) {
    const auto rows = particleRows(runEngine("life"));
    ASSERT_EQ(rows.size(), 320u);
    bool saw30 = false, saw59 = false;
    for (size_t k = 0; k < 300; ++k) {
        EXPECT_GE(rows[k][3], 30);
        EXPECT_LE(rows[k][3], 59);
        saw30 |= rows[k][3] == 30;
        saw59 |= rows[k][3] == 59;
    }
    EXPECT_TRUE(saw30 && saw59);
    for (size_t k = 300; k < 320; ++k) EXPECT_EQ(rows[k][3], 50);
}

// The first draw after seeding is kept as a reference. Equal bounds and reversed ones must both
// return the first bound, and the next draw must still be that reference, which it would not be
// had either call used the generator.
TEST(ParticleModelChecks, AnEmptyRangeDrawsNothing) {
    for (int distribution = 0; distribution < 3; ++distribution) {
        wellSeed(5);
        const uint32_t first = wellNext();
        wellSeed(5);
        EXPECT_EQ(randomInRange(7, 7, distribution), 7.0f);
        EXPECT_EQ(randomInRange(9, 2, distribution), 9.0f);
        EXPECT_EQ(wellNext(), first) << distribution;
    }
}

TEST(ParticleModelChecks, NegativeCountsEmitInAboutAQuarterOfTheSteps) {
    // A type-0 particle of age 1 at the end of a step was emitted in that step.
    const std::string out = runEngine("chance");
    // A count of -4 should emit in about 1000 of the 4000 steps, and the limits allow 100 either
    // way. A header precedes its particles, so it closes the block before it: flags are added and
    // cleared there, and a block counts once however many of its rows match.
    int stepEmissions = 0, deathEmissions = 0, system = -1;
    bool seenStep = false, seenDeath = false;
    for (const auto& tokens : tokenLines(out)) {
        if (tokens[0] == "step") {
            stepEmissions += seenStep;
            deathEmissions += seenDeath;
            seenStep = seenDeath = false;
            system = std::stoi(tokens[3]);
        } else if (tokens[2] == "0" && tokens[3] == "1") {
            (system == 0 ? seenStep : seenDeath) = true;
        }
    }
    // No header follows the last block, so its flags are added here.
    stepEmissions += seenStep;
    deathEmissions += seenDeath;
    EXPECT_GT(stepEmissions, 900);
    EXPECT_LT(stepEmissions, 1100);
    EXPECT_GT(deathEmissions, 900);
    EXPECT_LT(deathEmissions, 1100);
}

TEST(ParticleModelChecks, SelfStepEmissionRaisesEveryStepAndNeverGrows) {
    const std::string out = runEngine("self");
    int steps = 0;
    for (const auto& tokens : tokenLines(out)) {
        if (tokens[0] != "step") continue;
        ++steps;
        EXPECT_EQ(tokens[5], "2");   // the count
        EXPECT_EQ(tokens[7], "1");   // one error per step
    }
    EXPECT_EQ(steps, 6);
}

TEST(ParticleModelChecks, ALifeOneParticleEmittedAtADeathDiesInTheSameStep) {
    const std::string out = runEngine("death");
    const auto lines = tokenLines(out);
    // After step 3 the two particles died and their emitted particles with them.
    int counts[5] = {};
    for (const auto& tokens : lines)
        if (tokens[0] == "step") counts[std::stoi(tokens[1])] = std::stoi(tokens[5]);
    EXPECT_EQ(counts[2], 2);
    // Had the two emitted particles waited a step before ageing, this count would be 2.
    EXPECT_EQ(counts[3], 0);
    EXPECT_EQ(counts[4], 0);
}

TEST(ParticleModelChecks, GravityMakesARestingParticleFallFaster) {
    const auto rows = particleRows(runEngine("gravity"));
    ASSERT_EQ(rows.size(), 6u);
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_NEAR(rows[k][8], double(k + 1), 1e-5);   // speed
        EXPECT_NEAR(rows[k][9], 270.0, 1e-4);           // direction
    }
}

TEST(ParticleModelChecks, ColourModesKeepOrBlendTheGivenColour) {
    const std::string out = runEngine("colour");
    // Step 0 and step 1 rows, by type; the coloured pair of each type follows its plain particles.
    std::vector<std::vector<double>> step0, step1;
    int step = -1;
    for (const auto& tokens : tokenLines(out)) {
        if (tokens[0] == "step") {
            step = std::stoi(tokens[1]);
            continue;
        }
        std::vector<double> row;
        for (size_t k = 1; k < tokens.size(); ++k) row.push_back(std::strtod(tokens[k].c_str(), nullptr));
        if (step == 0) step0.push_back(row);
        if (step == 1) step1.push_back(row);
    }
    // With a life of 10 nothing dies in step 1, so row k is the same particle in both lists.
    ASSERT_EQ(step0.size(), step1.size());
    for (size_t k = 0; k < step0.size(); ++k) {
        const int type = int(step0[k][1]);
        const uint32_t c0 = uint32_t(step0[k][11]), c1 = uint32_t(step1[k][11]);
        const bool coloured = c0 == 0x123456;
        if (type == 0) {
            EXPECT_EQ(c1, coloured ? 0x123456u : 0x336699u);
        }
        // A two-colour type replaces the colour given at creation: at age 1 of 10 its blend stands
        // at 0.1.
        if (type == 1 && coloured) {
            EXPECT_EQ(c1, mergeColour(0x0000FF, 0xFF8000, 0.1f));
        }
        if (type == 1 && !coloured) {
            EXPECT_EQ(c0, 0x0000FFu);
        }
        if (type >= 3 && coloured) {
            EXPECT_EQ(c1, 0x123456u);
        }
    }
}
