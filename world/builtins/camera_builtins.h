#pragma once
// The camera family of built-ins: creating, changing, querying and applying
// cameras, and the camera, visibility, port and surface of the current room's
// views. Registered by module initialisation, ahead of every other family.
#include <cstdint>

constexpr int32_t kCameraBuiltinCount = 47;

// Registers the 47 built-ins in their fixed order, each with the flag byte 1.
void registerCameraBuiltins();
// The name of a row (0 to 46), null outside.
const char* cameraBuiltinName(int32_t row);
