/*
 * Sets the starting value of the shared equality tolerance, which stays changeable at run time.
 */
#include "vm/comparison_epsilon.h"

double ComparisonEpsilon = 1e-7;
