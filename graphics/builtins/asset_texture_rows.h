#pragma once
// What the sprite and background families share: prefetching and releasing
// the device texture behind an asset, one asset or a one-row array of them,
// and a background's own image as bytes to save.
#include <cstdint>
#include <vector>

#include "vm/builtin_registry.h"

class Background;
class DeviceTexture;

// The device texture behind a texture handle (a page entry or a bare id); null when none.
DeviceTexture* deviceTextureOfHandle(int32_t handle);

// The array forms: the argument must be an array of exactly one row, else a
// log line and the no-asset answer. Elements that are not reals log their
// position and are skipped; the others go to perIndex, whose false stops the
// call with the result as it stands. At the end the result is 0.
void forEachListedAsset(Call& c, const char* what, bool (*perIndex)(Value* result, int32_t index));

// The background's own pixel image as red, green, blue, alpha bytes, top row
// first, with its size; empty when it has none.
std::vector<uint8_t> backgroundRgba(const Background& background, int32_t& width, int32_t& height);
