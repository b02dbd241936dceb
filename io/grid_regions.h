#pragma once
// How a value is combined into a grid cell, and the switch that decides how
// strictly grid accesses are checked. The rectangle, disk, sort and shuffle
// operations themselves are members of ValueGrid (io/value_containers.h).
#include <cstdint>

#include "io/value_containers.h"
#include "vm/value.h"

enum class GridCombineMode : int32_t { Set = 1, Add = 2, Multiply = 3 };

// What the find operations give when no cell matches.
constexpr double GridNotFound = -1.0;
// Add joins two strings into at most this many bytes of text.
constexpr size_t GridJoinedTextLimit = 1023;

// The strict checking switch: which grid accessors are bound and how
// mixed-kind max and min scans warn. On at start.
extern bool gridAccessChecking;

// Set copies value into the cell. Add joins two strings, copies value when
// exactly one side is a string, else adds as reals; Multiply leaves strings
// alone, else multiplies as reals. Reals are read as the real-argument reader
// reads them (a kind it refuses raises its error). Other modes do nothing.
void combineCellValues(GridCombineMode mode, Value& cell, const Value& value);
