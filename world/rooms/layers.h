#pragma once
// A room's layer as the instance code reads it; the layer code completes the record.
#include <cstdint>

struct Layer {
    int32_t id = -1;
    bool isDynamic = false;  // made implicitly for an instance's depth rather than by the room or a script
};
