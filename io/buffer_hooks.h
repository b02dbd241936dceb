#pragma once
// What buffers need of surfaces and vertex buffers, which live above io/.
// graphics/ fills the surface members and the vertex-buffer table's owner the
// vertex members at start-up; a null member means the service is absent.
#include <cstdint>

struct BufferDeviceHooks {
    bool (*surfaceExists)(int32_t id) = nullptr;
    // The surface's size in pixels; false when it does not exist.
    bool (*surfaceSize)(int32_t id, int32_t* width, int32_t* height) = nullptr;
    // The whole surface into width x height x 4 bytes (rows of width x 4, the
    // surface's pixel byte order); false, out untouched, when it cannot be read.
    bool (*readSurfacePixels)(int32_t id, uint8_t* out) = nullptr;
    // width x height x 4 bytes uploaded into the whole surface.
    bool (*writeSurfacePixels)(int32_t id, const uint8_t* pixels) = nullptr;

    bool (*vertexBufferExists)(int32_t id) = nullptr;
    bool (*vertexBufferFrozen)(int32_t id) = nullptr;
    // The vertex data (null when it has none), its vertex count and its
    // format's stride in bytes (0 without a format).
    void (*vertexBufferData)(int32_t id, const uint8_t** data, int32_t* vertexCount, int32_t* stride) = nullptr;
};
extern BufferDeviceHooks bufferDeviceHooks;
