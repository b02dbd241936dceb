#pragma once
// The tolerance of numeric equality shared by comparisons and value-keyed lookups.
extern double ComparisonEpsilon;

// The epsilon a request for 0 gets, and the bound that requests must stay below.
constexpr double ComparisonEpsilonSmallest = 1e-15;
constexpr double ComparisonEpsilonLimit = 1.0;
