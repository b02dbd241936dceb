/*
 * Uploads a model's cached vertex lists to device buffers and draws them with the model's offset
 * added to the world transform. Buffers are made lazily: a null buffer pointer means the list must
 * be uploaded, and releasing the buffers is how changed vertices reach the device. Drawing
 * bypasses the batch, so it is flushed before and after, and the world transform and texture
 * repetition are put back at the end.
 */
#include "graphics/draw3d/model_buffers.h"

#include <cstring>

#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/models_3d.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/textures/device_texture.h"
#include "platform/render_api.h"

namespace {

constexpr uint32_t kModelVertexStride = sizeof(LitTexturedVertex);

void releaseBuffer(ModelVertexList& list) {
    // Clearing the pointer makes a second release harmless and tells drawList to upload again.
    if (list.buffer) list.buffer->release();
    list.buffer = nullptr;
}

// Device primitive kinds: 1 point list, 2 line list, 4 triangle list.
void drawList(platform::RenderDeviceApi* device, ModelVertexList& list, int32_t kind, int32_t perPrimitive) {
    if (!list.vertices || list.count <= 0) return;
    if (!list.buffer) {
        // -1 trims the spare capacity, since recording is over by the time a list is drawn.
        growVertexArray(list, -1);
        list.buffer = createModelVertexBuffer(list.vertices, list.count);
        // The pointer stays null, so the next draw tries again.
        if (!list.buffer) return;
    }
    // Division drops an incomplete primitive: 7 vertices of a triangle list draw 2 triangles.
    const int32_t primitives = list.count / perPrimitive;
    if (primitives <= 0) return;
    device->setStreamSource(0, list.buffer, 0, kModelVertexStride);
    device->setFvf(kLitTexturedVertexLayout);
    device->drawPrimitive(kind, 0, primitives);
}

}  // namespace

platform::RenderVertexBuffer* createModelVertexBuffer(const LitTexturedVertex* vertices, int32_t n) {
    platform::RenderDeviceApi* device = renderDevice.device;
    // The length is computed in 64 bits, so one too large for the device's 32-bit size is refused
    // instead of wrapping.
    if (!device || !vertices || n <= 0 || uint64_t(n) * kModelVertexStride > UINT32_MAX) return nullptr;
    // The plain interface keeps the buffer in the managed pool, the extended one in the default pool.
    const int32_t pool = renderDevice.plainInterfaceOnly ? platform::kPoolManaged : platform::kPoolDefault;
    const uint32_t length = uint32_t(n) * kModelVertexStride;
    platform::RenderVertexBuffer* buffer = nullptr;
    if (device->createVertexBuffer(length, platform::kUsageWriteOnly, kLitTexturedVertexLayout, pool, &buffer) !=
            platform::kRenderOk ||
        !buffer)
        return nullptr;
    void* data = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    if (buffer->lock(0, 0, &data, 0) != platform::kRenderOk || !data) {
        // The buffer has no other owner yet, so it must be released here or it would leak.
        buffer->release();
        return nullptr;
    }
    std::memcpy(data, vertices, length);
    buffer->unlock();
    return buffer;
}

void releaseModelBuffers(ModelCacheNode* node) {
    if (!node) return;
    releaseBuffer(node->triangles);
    releaseBuffer(node->lines);
    releaseBuffer(node->points);
}

void drawModelBuffers(ModelCacheNode* node, float x, float y, float z) {
    platform::RenderDeviceApi* device = renderDevice.device;
    if (!node || !device) return;
    flushBatch();
    // The model is moved first, then the world transform applies.
    Matrix4 world = identityMatrix4();
    getTransform(int32_t(TransformKind::World), world);
    Matrix4 translation;
    buildTranslation(translation, x, y, z);
    // With row vectors the left matrix applies first, so the offset is itself turned and scaled by
    // the world transform.
    setTransform(int32_t(TransformKind::World), multiplyMatrix4(translation, world));
    // The cull rectangle is marked stale after both changes of the world transform, so none
    // computed for the moved model outlives this draw.
    graphicsState.cullRectangleStale = true;

    const bool repeat = isTextureRepeatOn();
    setTextureRepeat(true);
    // Pending states are applied after repetition is switched on, so the direct draw calls below
    // see it.
    renderStateCache.apply();
    bindTexture(0, node->deviceTexture);

    drawList(device, node->triangles, 4, 3);
    drawList(device, node->lines, 2, 2);
    drawList(device, node->points, 1, 1);

    // The stream and format changed behind the batch: it starts afresh.
    flushBatch();
    setTextureRepeat(repeat);
    setTransform(int32_t(TransformKind::World), world);
    graphicsState.cullRectangleStale = true;
}
