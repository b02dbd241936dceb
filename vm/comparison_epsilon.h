#pragma once
// The tolerance of numeric equality shared by comparisons and value-keyed lookups.
extern double ComparisonEpsilon;
