#pragma once
// Three-way comparison of two script values, shared by the containers and the
// value-keyed variable lookups.
#include <cstdint>

struct Value;

// -1, 0 or 1; 0 means equal under epsilon. Mixed kinds that do not compare give
// -1 when a is a real, otherwise 1.
int32_t compareValues(const Value& a, const Value& b, double epsilon);
