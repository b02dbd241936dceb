#pragma once
// The pending vertex batch that all immediate drawing fills. Consecutive
// requests with the same primitive kind, texture and vertex type append to one
// draw. (Drawing the batch on the device joins this file; until then a flush
// only empties it, and tests read the recorded vertices.)
#include <cstdint>
#include <vector>

#include "graphics/device/vertex_layouts.h"

struct DeviceTexture;

enum class PrimitiveKind : int32_t {
    PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5, TriangleFan = 6,
};

struct VertexBatch {
    int32_t primitiveKind = -1;  // -1: nothing pending
    const DeviceTexture* texture = nullptr;
    int32_t vertexType = 0;
    std::vector<uint8_t> vertices;  // the pending vertices, stride bytes each
    int32_t vertexCount = 0;
};
extern VertexBatch vertexBatch;

// Room for n vertices of the type (24: TexturedVertex) appended to the pending
// batch; valid until the next request or flush. Null for a type this batch
// cannot hold yet or a count below 1.
void* allocBatchVertices(PrimitiveKind kind, const DeviceTexture* texture, int32_t vertexType, int32_t count);
// Ends the pending batch.
void flushBatch();
