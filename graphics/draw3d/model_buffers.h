#pragma once
// The device vertex buffers of a model's cache node: made from its vertex
// lists at the first draw and drawn in one call per list.
#include <cstdint>

#include "graphics/device/vertex_layouts.h"

namespace platform {
class RenderVertexBuffer;
}
struct ModelCacheNode;

// Draws the node moved by (x, y, z) before the current world transform, with
// texture repetition on and the node's texture on the base stage; a list
// whose buffer cannot be made is not drawn.
void drawModelBuffers(ModelCacheNode* node, float x, float y, float z);
// A write-only buffer of n vertices of layout 0x152 filled from the array; null when none can be made.
platform::RenderVertexBuffer* createModelVertexBuffer(const LitTexturedVertex* vertices, int32_t n);
// Releases the node's three buffers; the arrays stay, so the next draw makes them again.
void releaseModelBuffers(ModelCacheNode* node);
