#pragma once
// The seed of the C library's generator, which the object model's
// random-number function draws from. Game load and a game restart seed it
// with a fixed value, so a game replays the same sequence.
#include <cstdint>

void seedObjectModelRandom(uint32_t seed);
