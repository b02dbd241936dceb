/*
 * Checks a WELL512 generator whose seed and state words live in the one shared WellRandom object,
 * so each test seeds it before drawing. Fixed numbers pin down seed 0, a Python script run as a
 * child process supplies long sequences to compare with, and the last test covers ranges and
 * replay. The comparison also switches the mask, and ends by setting it back to 0.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "vm/builtins/well_random.h"

namespace {

// The independent WELL512 of tests/vm/well512.py, also used by the random built-in tests.
std::string pythonWellCommand() {
    // The arguments come in pairs that start with a seed, and their order must match the runs
    // table below, which reads one output line per run. The fourth pair has a different second
    // word and belongs to the run with alternative 1.
    return std::string("python3 ") + PLAYFORM_SOURCE_DIR + "/tests/vm/well512.py "
           "0 0xDA442D24 123456789 0xDA442D24 0xFFFFFFFF 0xDA442D24 42 0xDA442D20";
}

}  // namespace

TEST(WellRandom, SeedZeroGivesTheKnownStateAndOutputs) {
    wellSetMask(0);
    EXPECT_EQ(wellSeed(0), 0u);
    const uint32_t expected[16] = {38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140,
                                   2147451039, 2147475503, 6208, 20311, 829, 2745};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(WellRandom.state[k], expected[k]) << k;
    EXPECT_EQ(wellNext(), 0xCDC05DCFu);
    EXPECT_EQ(wellNext(), 0xF6780AEFu);
    EXPECT_EQ(wellNext(), 0x41457DF1u);
    EXPECT_EQ(WellRandom.seed, 0u);
}

TEST(WellRandom, MatchesAnIndependentImplementationForTenThousandOutputs) {
    std::string output;
    ASSERT_EQ(runProcess(pythonWellCommand(), output), 0);
    std::istringstream lines(output);
    const struct { uint32_t seed; uint8_t alternative; } runs[] = {{0, 0}, {123456789, 0}, {0xFFFFFFFF, 0}, {42, 1}};
    for (const auto& run : runs) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        wellSetMask(run.alternative);
        wellSeed(run.seed);
        for (int k = 0; k < 10000; ++k) {
            uint64_t expected;
            ASSERT_TRUE(values >> expected);
            ASSERT_EQ(wellNext(), expected) << "seed " << run.seed << " output " << k;
        }
    }
    wellSetMask(0);
}

TEST(WellRandom, BoundedValues) {
    wellSeed(7);
    for (int k = 0; k < 1000; ++k) {
        // A negative bound counts by its magnitude, so -10 must give 0 to 9.
        int32_t v = randomInt(-10);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 10);
        double r = randomReal(5.0);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 5.0);
        EXPECT_EQ(wellNext31() & 0x80000000u, 0u);
    }
    EXPECT_EQ(randomInt(0), 0);
    // The magnitude of INT32_MIN does not fit in an int32_t, yet the result must still not be
    // negative.
    EXPECT_GE(randomInt(INT32_MIN), 0);
    // The same seed replays the same sequence.
    wellSeed(99);
    uint32_t a = wellNext();
    wellSeed(99);
    EXPECT_EQ(wellNext(), a);
}
