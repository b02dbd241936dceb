#pragma once
// Script-owned vertex buffers: blocks of vertices in a custom vertex format,
// written element by element, then drawn through the batch or frozen into a
// device buffer and drawn from there. The id of a buffer is its table slot.
#include <cstddef>
#include <cstdint>

struct DeviceTexture;
struct DynamicVertexBuffer;
struct VertexFormat;

// What the fast built-ins compare: the one state a buffer is in.
enum class VertexBufferState : uint8_t { Empty, Open, Closed, Frozen };

struct VertexBuffer {
    uint8_t* data = nullptr;  // owned; null once frozen
    uint32_t capacity = 0;    // bytes allocated for data
    uint32_t length = 0;      // bytes written
    int32_t elementIndex = 0;       // elements the fast writers put into the current vertex
    int32_t elementsPerVertex = 0;  // of the writing format
    uint32_t writtenMask = 0;       // usage bits the validating writers filled in the current vertex
    int32_t vertexCount = 0;
    uint8_t frozen = 0;
    VertexFormat* writingFormat = nullptr;  // set between open and close
    VertexFormat* contentFormat = nullptr;  // the format of the finished data
    DynamicVertexBuffer* deviceBuffer = nullptr;  // owned; present once frozen
    VertexBufferState state = VertexBufferState::Empty;
    size_t ceilingCharge = 0;  // bytes charged to the memory ceiling: the record and its data block

    // The address of the first unwritten element of the usage and type (or
    // of the type alone) in the current vertex; null after the fatal error
    // (no such element, or all of them already written).
    uint8_t* claimElement(int32_t usage, int32_t type);
    uint8_t* claimElementOfType(int32_t type);
    // Frees the data and the device buffer; flag bit 0 also frees the record.
    void destroy(uint32_t flag);
    // Makes room for bytes more at the end (capacity + capacity / 2 + the
    // writing stride, or more when that is not enough); false after the fatal
    // error of a buffer past 4 GiB or a failed allocation.
    bool reserve(uint64_t bytes);
};

// The id of a new buffer of capacity zeroed bytes in the first free slot
// (32 slots at first, doubled when full); -1 after the fatal error when the
// block cannot be had.
int32_t createVertexBuffer(uint32_t capacity);
// The buffer of an id, or null when the id names none.
VertexBuffer* getVertexBuffer(int32_t id);
// The fast built-ins' look-up: the buffer of an id, or a record that is empty
// and never written, so that one compare of its state answers for both.
VertexBuffer* vertexBufferOrNone(int32_t id);
// Frees the buffer of an id and empties its slot; false when there is none.
bool deleteVertexBuffer(int32_t id);
// Every buffer freed and the table emptied (tests and a new game).
void resetVertexBuffers();
// Releases every buffer's device buffer (graphics shutdown).
void releaseAllVertexBufferDeviceBuffers();
// Every buffer that names the format (for writing or as its content) forgets
// it; called when a format is destroyed.
void forgetVertexFormat(const VertexFormat* format);
// Copies the data into a device buffer; on failure the buffer keeps its data
// and stays drawable from memory.
void freezeVertexBuffer(VertexBuffer* buffer);
// Draws the buffer with the primitive kind and the texture of a texture id,
// -1 or a page-entry handle: a frozen one directly, otherwise copied into the
// batch (split into whole primitives when it passes the batch's limits; only
// point, line and triangle lists split, others too large draw nothing).
void submitVertexBuffer(VertexBuffer* buffer, int32_t kind, int32_t textureHandle);
// The device texture a handle names, or null.
const DeviceTexture* vertexBufferTexture(int32_t textureHandle);

// A new buffer holding the used bytes of a script buffer (at least 256 bytes
// of room) in the format; the range form copies count vertices from the
// offset, lapping the end of a wrapping buffer. -1 after the fatal error.
int32_t createVertexBufferFromBuffer(int32_t bufferId, int32_t formatHandle);
int32_t createVertexBufferFromBufferRange(int32_t bufferId, int32_t formatHandle, int32_t offset, int32_t count);
// Fills the buffer family's view of vertex buffers.
void installVertexBufferBufferHooks();
