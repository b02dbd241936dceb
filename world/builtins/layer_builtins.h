#pragma once
// The layer family of built-ins: layers as a whole (create, find, order,
// scroll, hide, destroy), instances on layers, the target room and the forced
// draw depth, background and sprite elements, tilemaps and their tile data,
// and tile elements.
#include <cstdint>

struct Layer;
struct LayerElement;
struct Room;

constexpr int32_t kLayerBuiltinCount = 144;

void registerLayerBuiltins();

// Removes an element of any kind from its layer in the room; a dynamic layer
// left empty goes with it. The element rows that destroy share it.
void destroyLayerElementOfAnyKind(Room* room, int32_t elementId);
