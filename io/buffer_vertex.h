#pragma once
// Buffers made from or filled with the bytes of vertex buffers, as stored.
#include <cstdint>

enum class VertexCopyError {
    None,
    MissingVertexBuffer,
    FrozenVertexBuffer,
    NoVertexData,
    NoVertexFormat,
    BadAlignment,
    BadVertexCount,
    BadFirstVertex,
    CreateFailed,
    BadDestination,
};

// A new buffer (kind, alignment 1 .. 1024) holding all the vertex data; *id its id.
VertexCopyError createBufferFromVertexBuffer(int32_t vertexBuffer, int32_t kind, int32_t alignment, int32_t* id);
// The same for count vertices from first (the count cut to those that remain).
VertexCopyError createBufferFromVertexRange(int32_t vertexBuffer, int32_t kind, int32_t alignment, int32_t first,
                                            int32_t count, int32_t* id);
// count vertices from first copied into the buffer at the destination offset.
VertexCopyError copyVertexRangeToBuffer(int32_t vertexBuffer, int32_t first, int32_t count, int32_t bufferId,
                                        int32_t destinationOffset);
