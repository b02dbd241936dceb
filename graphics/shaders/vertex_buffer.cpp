/*
 * Keeps a table of vertex blocks and carries each one from plain memory to the screen. A block
 * starts zeroed or filled from a script buffer; claims then place one element at a time at its
 * end, and a block with a content format is copied into the batch at each draw or moved once into
 * a device buffer. The table slot serves as the id, so a deleted id can come back naming another
 * buffer. Memory is charged to the ceiling before it is allocated, and each buffer remembers its
 * sum for the refund. Formats are held as borrowed pointers, so destroying one has to go through
 * forgetVertexFormat first.
 */
#include "graphics/shaders/vertex_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/tracking_allocator.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/texture_table.h"
#include "io/buffer.h"
#include "io/buffer_hooks.h"
#include "io/buffer_table.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

constexpr size_t kFirstSlotCount = 32;
constexpr uint32_t kMinimumFromBuffer = 256;

// Null: an empty slot. Never destroyed, so buffers a game leaves at a fatal
// exit stay reachable rather than leaked.
std::vector<VertexBuffer*>& slots = *new std::vector<VertexBuffer*>;
VertexBuffer noBuffer;             // what the fast look-up answers for a bad id; never written
size_t firstFreeSlot = 0;          // no empty slot lies below it, so making buffers without end stays linear

// Keeps freezing and drawing away from the shared empty record, which vertexBufferOrNone hands out
// and which must stay unchanged for every bad id.
bool isLive(const VertexBuffer* buffer) { return buffer && buffer != &noBuffer; }

int32_t strideOf(const VertexFormat* format) { return format ? format->stride : 0; }

// The slot of a new buffer: the first empty one, else the table doubles.
int32_t takeSlot(VertexBuffer* buffer) {
    // The search starts at the hint; with all 32 slots taken the hint is 32, the range is empty
    // and the table grows to 64, giving the new buffer id 32.
    auto empty = std::find(slots.begin() + std::ptrdiff_t(std::min(firstFreeSlot, slots.size())), slots.end(), nullptr);
    if (empty == slots.end()) {
        size_t before = slots.size();
        slots.resize(before ? before * 2 : kFirstSlotCount, nullptr);
        empty = slots.begin() + std::ptrdiff_t(before);
    }
    *empty = buffer;
    // Everything up to the taken slot is now known to be full, so the next search may start just
    // after it.
    firstFreeSlot = size_t(empty - slots.begin()) + 1;
    return int32_t(empty - slots.begin());
}

// A zeroed block of that many bytes (never a null one for 0), charged to the
// memory ceiling; null after the fatal error.
uint8_t* allocateBlock(uint64_t bytes) {
    if (bytes > UINT32_MAX) {
        raiseBuiltinError("%s: a vertex buffer cannot hold more than 4 GiB", currentBuiltinName());
        return nullptr;
    }
    // The charge comes first, so a refused one costs no allocation; a failed allocation below has
    // to give it back.
    if (!chargeMemory(size_t(bytes))) return nullptr;
    auto* block = static_cast<uint8_t*>(std::calloc(bytes ? size_t(bytes) : 1, 1));
    if (!block) {
        refundMemory(size_t(bytes));
        raiseBuiltinError("%s: no memory for a vertex buffer of %llu bytes", currentBuiltinName(),
                          static_cast<unsigned long long>(bytes));
    }
    return block;
}

// A new buffer over a block allocateBlock charged, which it takes over; its
// id.
int32_t adoptBlock(uint8_t* block, uint32_t capacity) {
    // The record starts with no format, zero length and the state Empty, and comes from new
    // because destroy may delete it.
    auto* buffer = new VertexBuffer{};
    buffer->data = block;
    buffer->capacity = capacity;
    buffer->ceilingCharge = capacity;
    return takeSlot(buffer);
}

}  // namespace

// Walks the format in order and takes the first element that matches and whose usage bit is still
// clear; usage 0 matches any usage. With a 12-byte position and a 4-byte colour, the claims return
// offsets 0 and 12, and the second one completes the mask, so length moves on by 16. The vertex
// counts as finished once its last element is claimed, before the caller has stored the value, so
// the caller must write to the address straight away.
uint8_t* VertexBuffer::claimElement(int32_t usage, int32_t type) {
    VertexFormat* format = writingFormat;
    if (!format || format->elements.empty()) {
        raiseBuiltinError("%s: the vertex format has no element for this value", currentBuiltinName());
        return nullptr;
    }
    // Room for the whole vertex is made at its first element, so later claims need no check.
    // Growing can move the block, which makes addresses from earlier vertices invalid.
    if (writtenMask == 0 && !reserve(uint64_t(format->stride))) return nullptr;
    bool matched = false;
    for (const VertexFormatElement& e : format->elements) {
        if (e.type != type || (usage != 0 && e.usage != usage)) continue;
        matched = true;
        if (writtenMask & e.usageBit) continue;
        writtenMask |= e.usageBit;
        // Taken before length advances below; otherwise the last element would land in the next
        // vertex.
        uint8_t* at = data + length + e.offset;
        if (writtenMask == format->usageMask) {
            writtenMask = 0;
            ++vertexCount;
            length += uint32_t(format->stride);
        }
        return at;
    }
    // Tells a repeated element apart from one the format does not have at all.
    if (matched)
        raiseBuiltinError("%s: that element of the current vertex was already written", currentBuiltinName());
    else
        raiseBuiltinError("%s: the vertex format has no element for this value", currentBuiltinName());
    return nullptr;
}

// Passes the usage that matches everything, so only the type decides.
uint8_t* VertexBuffer::claimElementOfType(int32_t type) { return claimElement(0, type); }

bool VertexBuffer::reserve(uint64_t bytes) {
    const uint64_t need = uint64_t(length) + bytes;
    // A frozen buffer has no data, so the pointer is tested along with the capacity.
    if (need <= capacity && data) return true;
    if (need > UINT32_MAX) {
        raiseBuiltinError("%s: a vertex buffer cannot grow past 4 GiB", currentBuiltinName());
        return false;
    }
    // Growing by half keeps repeated appends cheap: capacity 100 with a stride of 16 becomes 166,
    // unless more is needed. The sum is made in 64 bits and then capped, because capacity is a
    // 32-bit field.
    uint64_t grown = uint64_t(capacity) + capacity / 2 + uint64_t(std::max(strideOf(writingFormat), 0));
    grown = std::min<uint64_t>(std::max(grown, need), UINT32_MAX);
    // The growth is charged to the memory ceiling with the buffer.
    if (!chargeMemory(size_t(grown - capacity))) return false;
    auto* block = static_cast<uint8_t*>(std::realloc(data, size_t(grown)));
    // A failed realloc leaves the old block valid, so data, capacity and the earlier charge all
    // stay as they were.
    if (!block) {
        refundMemory(size_t(grown - capacity));
        raiseBuiltinError("%s: no memory to grow a vertex buffer to %llu bytes", currentBuiltinName(),
                          static_cast<unsigned long long>(grown));
        return false;
    }
    // realloc leaves the added bytes undefined; they are cleared to match the zeroed start. This
    // has to run while capacity still holds the old size.
    std::memset(block + capacity, 0, size_t(grown - capacity));
    ceilingCharge += size_t(grown - capacity);
    data = block;
    capacity = uint32_t(grown);
    return true;
}

// Each field is cleared once released, so a repeated call without bit 0 frees and refunds nothing
// twice. With bit 0 the record itself is gone on return, so no table slot may go on naming it.
void VertexBuffer::destroy(uint32_t flag) {
    std::free(data);
    data = nullptr;
    refundMemory(ceilingCharge);
    ceilingCharge = 0;
    if (deviceBuffer) destroyDynamicVertexBuffer(deviceBuffer, true);
    deviceBuffer = nullptr;
    if (flag & 1) delete this;
}

int32_t createVertexBuffer(uint32_t capacity) {
    uint8_t* block = allocateBlock(capacity);
    return block ? adoptBlock(block, capacity) : -1;
}

// The cast turns a negative id into a huge one (-1 becomes 4294967295), so one comparison rejects
// both ends of the range.
VertexBuffer* getVertexBuffer(int32_t id) { return uint32_t(id) < slots.size() ? slots[uint32_t(id)] : nullptr; }

VertexBuffer* vertexBufferOrNone(int32_t id) {
    VertexBuffer* buffer = uint32_t(id) < slots.size() ? slots[uint32_t(id)] : nullptr;
    return buffer ? buffer : &noBuffer;
}

bool deleteVertexBuffer(int32_t id) {
    VertexBuffer* buffer = getVertexBuffer(id);
    if (!buffer) return false;
    // The slot is emptied before the record is freed, so no look-up can return a dead pointer;
    // lowering the hint lets the next buffer reuse this id if it is the lowest free one.
    slots[uint32_t(id)] = nullptr;
    firstFreeSlot = std::min(firstFreeSlot, size_t(uint32_t(id)));
    buffer->destroy(1);
    return true;
}

void resetVertexBuffers() {
    for (VertexBuffer* buffer : slots)
        if (buffer) buffer->destroy(1);
    // Ids start again from 0, and the next buffer allocates the table afresh at its first size.
    slots.clear();
    slots.shrink_to_fit();
    firstFreeSlot = 0;
}

// The records stay attached to their buffers, so destroy still disposes of each one later.
void releaseAllVertexBufferDeviceBuffers() {
    for (VertexBuffer* buffer : slots)
        if (buffer && buffer->deviceBuffer) releaseVertexBufferObject(buffer->deviceBuffer);
}

void forgetVertexFormat(const VertexFormat* format) {
    for (VertexBuffer* buffer : slots) {
        if (!buffer) continue;
        // Dropping the mask abandons a half-written vertex: length never moved for it, so the next
        // claim starts again at the same place.
        if (buffer->writingFormat == format) {
            buffer->writingFormat = nullptr;
            buffer->writtenMask = 0;
            buffer->elementIndex = 0;
        }
        if (buffer->contentFormat == format) buffer->contentFormat = nullptr;
        // With neither format left the buffer reads as Empty and draws nothing; an open one that
        // still has earlier content falls back to Closed.
        if (!buffer->writingFormat && !buffer->contentFormat) buffer->state = VertexBufferState::Empty;
        else if (buffer->state == VertexBufferState::Open && !buffer->writingFormat) buffer->state = VertexBufferState::Closed;
    }
}

// Needs a content format, since that supplies the declaration handle for the device buffer. The
// memory copy is given up only after both creating and filling have succeeded; vertexCount stays,
// because drawing from the device buffer uses it.
void freezeVertexBuffer(VertexBuffer* buffer) {
    if (!isLive(buffer) || buffer->frozen || !buffer->contentFormat) return;
    auto* record = new DynamicVertexBuffer{};
    if (createDynamicVertexBuffer(record, uint32_t(buffer->contentFormat->handle), buffer->vertexCount, 0) &&
        fillDynamicVertexBuffer(record, buffer->data, buffer->length)) {
        buffer->deviceBuffer = record;
        buffer->frozen = 1;
        buffer->state = VertexBufferState::Frozen;
        std::free(buffer->data);
        buffer->data = nullptr;
        buffer->capacity = 0;
        return;
    }
    // Left as it was: drawn from memory through the batch.
    releaseVertexBufferObject(record);
    delete record;
}

const DeviceTexture* vertexBufferTexture(int32_t textureHandle) {
    if (textureHandle == -1) return nullptr;
    return getDeviceTexture(textureSlotOfHandle(textureHandle));
}

void submitVertexBuffer(VertexBuffer* buffer, int32_t kind, int32_t textureHandle) {
    if (!isLive(buffer) || !buffer->contentFormat) return;
    const DeviceTexture* texture = vertexBufferTexture(textureHandle);
    if (buffer->frozen) {
        if (buffer->deviceBuffer) drawVertexBuffer(PrimitiveKind(kind), buffer->vertexCount, texture, buffer->deviceBuffer);
        return;
    }
    const int64_t stride = buffer->contentFormat->stride;
    if (stride <= 0 || !buffer->data) return;
    // Never more vertices than the data holds, whatever format the count was written in.
    const int64_t count = std::min<int64_t>(buffer->vertexCount, int64_t(buffer->length) / stride);
    if (count <= 0) return;
    const int32_t format = buffer->contentFormat->handle;
    const int64_t byteLimit = getMaxBatchBytes(), vertexLimit = getMaxBatchVertices();
    int64_t chunk = count;
    // Reaching a limit exactly also takes this path. With limits of 1000 bytes and 100 vertices
    // and a stride of 16, 62 vertices fit; for triangles that is cut to 60, so 150 vertices go out
    // as 60, 60 and 30.
    if (stride * count >= byteLimit || count >= vertexLimit) {
        int64_t whole;
        switch (kind) {
            case 1: whole = 1; break;
            case 2: whole = 2; break;
            case 4: whole = 3; break;
            default: return;  // strips and fans cannot be split
        }
        chunk = std::min(byteLimit / stride, vertexLimit);
        chunk -= chunk % whole;
        if (chunk <= 0) return;
    }
    for (int64_t first = 0; first < count; first += chunk) {
        const int32_t n = int32_t(std::min(chunk, count - first));
        void* at = allocBatchVertices(kind, texture, format, n);
        if (!at) return;
        std::memcpy(at, buffer->data + first * stride, size_t(n * stride));
    }
}

namespace {

// The checks both creations from a script buffer share; the format, or null after the fatal error.
VertexFormat* creationFormat(int32_t bufferId, int32_t formatHandle, Buffer** source) {
    *source = getBuffer(bufferId);
    if (!*source) {
        raiseBuiltinError("%s: buffer %d does not exist", currentBuiltinName(), bufferId);
        return nullptr;
    }
    VertexFormat* format = getVertexFormat(formatHandle);
    if (!format) {
        raiseBuiltinError("%s: vertex format %d does not exist", currentBuiltinName(), formatHandle);
        return nullptr;
    }
    // A format without elements has no vertex size to count by.
    if (format->stride <= 0) {
        raiseBuiltinError("%s: the vertex buffer could not be created: vertex format %d has no elements",
                          currentBuiltinName(), formatHandle);
        return nullptr;
    }
    return format;
}

// Takes over the block and marks it Closed with its content format set, so the buffer can be drawn
// or frozen at once without being opened.
int32_t finishCreation(uint8_t* block, uint32_t capacity, uint32_t length, int32_t count, VertexFormat* format) {
    const int32_t id = adoptBlock(block, capacity);
    VertexBuffer* buffer = slots[uint32_t(id)];
    buffer->length = length;
    buffer->vertexCount = count;
    buffer->contentFormat = format;
    buffer->state = VertexBufferState::Closed;
    return id;
}

}  // namespace

int32_t createVertexBufferFromBuffer(int32_t bufferId, int32_t formatHandle) {
    Buffer* source = nullptr;
    VertexFormat* format = creationFormat(bufferId, formatHandle, &source);
    if (!format) return -1;
    const uint32_t used = uint32_t(std::max(source->usedSize(), 0));
    // 100 used bytes at a stride of 16 give a capacity of 256, a length of 100 and 6 vertices; the
    // 4 bytes left over are kept but not counted.
    const uint32_t capacity = std::max(used, kMinimumFromBuffer);
    uint8_t* block = allocateBlock(capacity);
    if (!block) return -1;
    if (used && source->data()) std::memcpy(block, source->data(), used);
    return finishCreation(block, capacity, used, int32_t(used / uint32_t(format->stride)), format);
}

int32_t createVertexBufferFromBufferRange(int32_t bufferId, int32_t formatHandle, int32_t offset, int32_t count) {
    Buffer* source = nullptr;
    VertexFormat* format = creationFormat(bufferId, formatHandle, &source);
    if (!format) return -1;
    // Multiplied in 64 bits so the INT32_MAX test sees the true size instead of a wrapped product.
    const int64_t bytes = int64_t(format->stride) * count;
    const bool wraps = source->kind == BufferKind::Wrap;
    const int64_t size = source->size > 0 && source->data() ? source->size : 0;
    // A fixed buffer is never read outside itself; a wrapping one laps.
    bool fits = count >= 0 && bytes <= INT32_MAX &&
                (bytes == 0 || (wraps ? size > 0 : offset >= 0 && int64_t(offset) + bytes <= size));
    // For a fixed buffer of 100 bytes and a stride of 16, 3 vertices from offset 40 end at 88 and
    // fit, while 4 would end at 104 and are refused. A count of 0 passes with any offset.
    if (!fits) {
        raiseBuiltinError("%s: the vertex buffer could not be created: %d vertices from offset %d do not fit buffer %d",
                          currentBuiltinName(), count, offset, bufferId);
        return -1;
    }
    uint8_t* block = allocateBlock(uint64_t(bytes));
    if (!block) return -1;
    if (bytes > 0)
        copyMemoryWrapped(block, int32_t(bytes), source->data(), int32_t(size), offset, int32_t(bytes), 0, false, wraps);
    return finishCreation(block, uint32_t(bytes), uint32_t(bytes), count, format);
}

void installVertexBufferBufferHooks() {
    bufferDeviceHooks.vertexBufferExists = [](int32_t id) { return getVertexBuffer(id) != nullptr; };
    bufferDeviceHooks.vertexBufferFrozen = [](int32_t id) {
        const VertexBuffer* buffer = getVertexBuffer(id);
        return buffer && buffer->frozen != 0;
    };
    // An unknown id yields null, 0 and 0. A frozen buffer yields null data but keeps its count and
    // stride, so the pointer must be tested before reading.
    bufferDeviceHooks.vertexBufferData = [](int32_t id, const uint8_t** data, int32_t* vertexCount, int32_t* stride) {
        const VertexBuffer* buffer = getVertexBuffer(id);
        const int32_t size = buffer ? strideOf(buffer->contentFormat) : 0;
        *data = buffer ? buffer->data : nullptr;
        // Never more vertices than the data holds.
        *vertexCount = size > 0 ? int32_t(std::min<int64_t>(buffer->vertexCount, buffer->length / uint32_t(size))) : 0;
        *stride = size;
    };
}
