#include "graphics/device/vertex_batch.h"

#include <cstddef>

VertexBatch vertexBatch;

void* allocBatchVertices(PrimitiveKind kind, const DeviceTexture* texture, int32_t vertexType, int32_t count) {
    if (vertexType != static_cast<int32_t>(sizeof(TexturedVertex)) || count < 1) return nullptr;
    VertexBatch& b = vertexBatch;
    if (b.primitiveKind != static_cast<int32_t>(kind) || b.texture != texture || b.vertexType != vertexType) {
        flushBatch();
        b.primitiveKind = static_cast<int32_t>(kind);
        b.texture = texture;
        b.vertexType = vertexType;
    }
    const size_t offset = b.vertices.size();
    b.vertices.resize(offset + static_cast<size_t>(count) * sizeof(TexturedVertex));
    b.vertexCount += count;
    return b.vertices.data() + offset;
}

void flushBatch() {
    VertexBatch& b = vertexBatch;
    b.primitiveKind = -1;
    b.texture = nullptr;
    b.vertexType = 0;
    b.vertices.clear();
    b.vertexCount = 0;
}
