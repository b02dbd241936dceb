#pragma once
// The draw family's registrar: every row of the family in its fixed order, so
// function ids never move as members land.
#include <cstdint>

constexpr int32_t kDrawBuiltinCount = 290;

// Registers the whole draw family (third, after the instance and core families).
void registerDrawBuiltins();

struct Value;
// A texture handle as a pointer value; negative handles stay negative when read back.
void setTextureHandleResult(Value* result, int32_t handle);
