/*
 * Hands the seed to std::srand; equal seeds give equal rand sequences.
 */
#include "script_objects/random_seed.h"

#include <cstdlib>

void seedObjectModelRandom(uint32_t seed) { std::srand(seed); }
