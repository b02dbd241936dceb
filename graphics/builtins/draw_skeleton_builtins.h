#pragma once
// Skeleton members of the draw family (rows 265 to 287, registered in their
// place by draw_builtins.cpp): animations, mixes, skins, attachments and bones
// of the self instance's skeleton state, drawing a skeletal sprite directly,
// and the names found in a sprite's skeleton.
#include <cstddef>

#include "vm/builtin_registry.h"

constexpr size_t kDrawSkeletonRowCount = 23;
extern const BuiltinTableRow kDrawSkeletonRows[kDrawSkeletonRowCount];
