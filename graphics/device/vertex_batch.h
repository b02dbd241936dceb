#pragma once
// The pending vertex batch that all immediate drawing fills. Consecutive
// requests with the same primitive kind, texture and vertex type append to one
// draw; anything that changes device state flushes it first. A batch is drawn
// from a block of ordinary memory, from one shared dynamic buffer, or from
// dynamic buffers kept in a pool (BatchBufferMode). The same buffer records
// carry the vertex buffers that scripts freeze, and the device declarations of
// script vertex formats are made here.
#include <cstdint>

#include "graphics/device/vertex_layouts.h"

struct DeviceTexture;
struct VertexFormat;
namespace platform {
class RenderVertexBuffer;
}

// The device's numbering of the primitive kinds (the draw built-ins use the
// same numbers); None marks a batch with nothing pending.
enum class PrimitiveKind : int32_t {
    None = -1, PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5, TriangleFan = 6,
};

// The draw built-in's numbering of the storage modes.
enum class BatchBufferMode : int32_t { SharedBuffer = 0, PooledBuffers = 1, UserMemory = 2 };

struct DynamicVertexBuffer {
    static constexpr uint32_t kLocked = 1, kDynamic = 2, kUsedThisFrame = 4, kByteUnits = 8;
    DynamicVertexBuffer* previous = nullptr;
    DynamicVertexBuffer* next = nullptr;
    uint32_t flags = 0;
    platform::RenderVertexBuffer* buffer = nullptr;
    uint32_t format = 0;  // a layout word or a custom format handle
    int32_t stride = 0;
    // Positions and capacity count vertices, or bytes with kByteUnits.
    int64_t lockedStart = 0;
    int64_t writePosition = 0;
    int64_t capacity = 0;
    uint8_t* lockedPointer = nullptr;
    int64_t lastUsedFrame = 0;

    bool byteUnits() const { return (flags & kByteUnits) != 0; }
    int64_t capacityBytes() const { return byteUnits() ? capacity : capacity * stride; }
};

// Where the pending batch's vertices are.
enum class BatchStorage : int32_t { UserMemory, SharedBuffer, PooledBuffer };

// Start values: capacities in bytes, the pooled minimum in vertices.
// The block starts large enough for the largest batch callers make, so a full
// batch is one draw; the shared buffer holds several before it wraps.
constexpr int64_t kUserMemoryStartCapacity = 0x240000;
constexpr int64_t kSharedBufferStartCapacity = 8 * 1024 * 1024;
constexpr int64_t kPooledMinimumCapacity = 65536;
constexpr int64_t kWorkaroundPooledMinimumCapacity = 4096;

struct VertexBatch {
    PrimitiveKind primitiveKind = PrimitiveKind::None;  // None: nothing pending
    const DeviceTexture* texture = nullptr;  // kNoBatchTexture after a flush
    // The sampler stage the batch texture is bound to: 0 without a shader, the
    // active shader's base sampler with one, -1 for a shader that has none (a
    // drawn texture then goes to stage 0 and an untextured draw binds nothing).
    int32_t textureStage = 0;
    int32_t vertexType = 0;  // as the caller gave it; 0 after a flush
    uint32_t format = 0;     // the type as a layout word or custom handle
    int32_t stride = 0;
    bool closed = true;  // nothing may be appended
    BatchStorage storage = BatchStorage::UserMemory;
    uint8_t* start = nullptr;

    uint8_t* userMemory = nullptr;
    int64_t userCapacity = kUserMemoryStartCapacity;
    int64_t written = 0;       // vertices written to the user-memory block

    DynamicVertexBuffer* current = nullptr;
    DynamicVertexBuffer* shared = nullptr;
    int64_t sharedCapacity = kSharedBufferStartCapacity;

    DynamicVertexBuffer* head = nullptr;
    DynamicVertexBuffer* tail = nullptr;
    int64_t frameNumber = 0;
    int64_t minimumPooledCapacity = kPooledMinimumCapacity;  // vertices
    int32_t buffersCreated = 0;
    int64_t bytesCreated = 0;

    int32_t drawCalls = 0;  // read and reset by the debug overlay
    int32_t textureChanges = 0;  // batches drawn with another texture than the one before; the same
    const DeviceTexture* lastDrawnTexture = nullptr;

    // The mode flags; user memory wins over the shared buffer, neither means pooled.
    bool userMemoryFlag = false;
    bool sharedBufferFlag = false;
};
extern VertexBatch vertexBatch;
// The texture key of an empty batch: equal to no texture, null included.
extern const DeviceTexture* const kNoBatchTexture;

int32_t getMaxBatchVertices();
int64_t getMaxBatchBytes();

// 16, 24 and 36 to their layout words; other values unchanged.
uint32_t fixedFormatFromStride(int32_t vertexType);
// Bytes of one vertex of a layout word or custom format handle (0 for a freed handle).
int32_t vertexSizeFromFormat(uint32_t format);

// Room for n vertices of the type (16, 24, 36, a custom format handle or a
// layout word) with the kind and texture; valid until the next request or
// flush. A stride of 0 or n below 1 reserves nothing and answers scratch space.
void* allocBatchVertices(PrimitiveKind kind, const DeviceTexture* texture, int32_t vertexType, int32_t count);
// The same with a kind as a script gives it: any number, an unknown one drawn as points.
void* allocBatchVertices(int32_t kind, const DeviceTexture* texture, int32_t vertexType, int32_t count);
// Gives back n vertices reserved at the end of the batch and not written.
void returnBatchVertices(int32_t count);
// Draws the pending batch, if any, and applies the requested render states.
void flushBatch();
// The draw of one batch: n vertices of the type from the block (user memory)
// or from the batch's current buffer.
void drawBatchRange(PrimitiveKind kind, int64_t count, const void* data, uint32_t format);

// The storage mode: from the command line, else the options file (whose
// numbers are 0 user memory, 1 pooled, 2 shared); the setter flushes first.
void applyBatchBufferModeSettings();
void setBatchBufferMode(int32_t mode);  // the draw built-in's numbering; others change nothing
int32_t getBatchBufferMode();

// End of frame: unlocks, rewinds and stamps the buffers and advances the frame.
void unlockAllDynamicBuffers();
// Shutdown: releases every buffer and the user-memory block.
void releaseAllDynamicBuffers();
// The batch back to its start values (buffers released, mode flags kept).
void resetVertexBatch();

// Buffer records. Flags bit 1 dynamic usage, bit 3 byte units. False when no
// device is there or the size is 0; a buffer that no pool can make is a fatal
// error.
bool createDynamicVertexBuffer(DynamicVertexBuffer* record, uint32_t format, int64_t capacity, uint32_t flags);
bool lockDynamicVertexBuffer(DynamicVertexBuffer* record);
bool lockDynamicVertexBufferFor(DynamicVertexBuffer* record, int64_t count);
bool unlockDynamicVertexBuffer(DynamicVertexBuffer* record);
// Copies up to the capacity from data; lock or unlock failures are non-fatal errors.
bool fillDynamicVertexBuffer(DynamicVertexBuffer* record, const void* data, int64_t bytes);
void releaseVertexBufferObject(DynamicVertexBuffer* record);
// Releases the device buffer and, when asked, deletes the record.
void destroyDynamicVertexBuffer(DynamicVertexBuffer* record, bool freeRecord);
void drawVertexBuffer(PrimitiveKind kind, int32_t count, const DeviceTexture* texture, DynamicVertexBuffer* record);
bool isVertexBufferSubmitSupported();
bool isVertexFormatDrawable(uint32_t format);

// The device declaration of a script vertex format, stored in the format.
void createVertexDeclaration(VertexFormat* format);
void releaseVertexDeclaration(VertexFormat* format);
// Engine element type and usage to the device's values.
uint8_t declarationTypeOf(int32_t engineType);
uint8_t declarationUsageOf(int32_t engineUsage);
