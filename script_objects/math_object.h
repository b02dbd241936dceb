#pragma once
// The Math object: its constants and eighteen functions, and the random
// generator behind Math.random.
#include <cstdint>

// Builds the Math object (a step of the standard objects).
void buildMathObject();

// The seed the game load gives the generator behind Math.random.
constexpr uint32_t MathRandomSeed = 2101988;
// Restarts the generator's sequence from the seed (the C library's own
// generator, kept in a state of its own so no other caller moves it).
void seedMathRandom(uint32_t seed);
// The next value of Math.random: 15 bits of the generator over 32768, in [0, 1).
double nextMathRandom();

// Math.round: to the nearest integer, ties to even, through a 32-bit integer
// (NaN, the infinities and results outside 32 bits give -2147483648).
double mathRound(double x);
// Math.pow with its special cases; integers are recognised through 32 bits.
double mathPow(double x, double y);
