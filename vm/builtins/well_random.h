#pragma once
// The game's random-number generator: one process-wide WELL512 state seeded
// through a linear congruential sequence. Games replay by seed, so the exact
// sequence is part of the contract.
#include <cstdint>

struct WellRandomState {
    uint32_t state[16];
    uint32_t index;
    uint32_t seed;
    uint32_t mask;
};
extern WellRandomState WellRandom;

constexpr uint32_t WellStandardMask = 0xDA442D24u;
constexpr uint32_t WellAlternativeMask = 0xDA442D20u;

// Seeds the state and returns the seed (kept for the seed query built-in).
uint32_t wellSeed(uint32_t seed);
// Non-zero selects the alternative feedback mask.
void wellSetMask(uint8_t flag);
uint32_t wellNext();
uint32_t wellNext31();
// A real in [0, x) for positive x.
double randomReal(double x);
// 0 <= result < |n|; a bound of 0 gives 0.
int32_t randomInt(int32_t n);
