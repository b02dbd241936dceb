#pragma once
// The draw family's registrar: every row of the family in its fixed order, so
// function ids never move as members land.
#include <cstdint>

constexpr int32_t kDrawBuiltinCount = 290;

// Registers the whole draw family (third, after the instance and core families).
void registerDrawBuiltins();
