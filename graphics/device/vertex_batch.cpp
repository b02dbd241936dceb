/*
 * Collects vertices from immediate drawing into one pending batch and hands it to the device in as
 * few draws as it can. allocBatchVertices either extends the pending batch or calls flushBatch and
 * places a new one in user memory, the shared buffer or a pooled buffer, as the mode flags say.
 * flushBatch binds the texture, draws through drawBatchRange, marks the batch empty and only then
 * applies the requested render states. Both buffer kinds live in one linked list, and
 * unlockAllDynamicBuffers must run once per frame so that pooled buffers rewind and age. The rest
 * creates, locks, fills and draws buffer records and makes the declarations of custom formats.
 */
#include "graphics/device/vertex_batch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "data/game_options.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/shaders/vertex_format.h"
#include "graphics/textures/device_texture.h"
#include "platform/render_api.h"
#include "vm/runtime_error.h"
#include "world/loop/profiled_section.h"

VertexBatch vertexBatch;

namespace {

// The profiler's engine-step id of a batch flush.
constexpr int32_t kBatchFlushSection = 14;

// A texture nobody draws with: the key of an empty batch.
DeviceTexture noTextureKey;

// Capacities start at 0x240000 bytes and double, so the largest block that passes this limit is
// 603,979,776 bytes; the next step, 1,207,959,552, is refused without an allocation.
constexpr int64_t kLargestUserMemory = int64_t(1) << 30;

// Where requests that reserve nothing write nothing.
alignas(16) uint8_t scratchVertices[64];

platform::RenderDeviceApi* device() { return renderDevice.device; }

void logResult(const char* what, int32_t result) {
    debugOutputStream.print("%s failed: 0x%08x %s\n", what, uint32_t(result), platform::renderResultText(result));
}

bool isCustomFormat(uint32_t format) { return (format & uint32_t(kVertexFormatHandleBit)) != 0; }

// Appends at the tail, so searches from the head meet the oldest buffers first. Only linked
// records are rewound at the end of a frame and freed by releaseAllDynamicBuffers.
void linkBuffer(DynamicVertexBuffer* record) {
    VertexBatch& b = vertexBatch;
    record->previous = b.tail;
    record->next = nullptr;
    if (b.tail) b.tail->next = record;
    else b.head = record;
    b.tail = record;
}

// Head and tail move only when they point at this record, so a record that was never linked leaves
// the list as it was.
void unlinkBuffer(DynamicVertexBuffer* record) {
    VertexBatch& b = vertexBatch;
    if (record->previous) record->previous->next = record->next;
    else if (b.head == record) b.head = record->next;
    if (record->next) record->next->previous = record->previous;
    else if (b.tail == record) b.tail = record->previous;
    record->previous = record->next = nullptr;
}

// Tries the pools in order; false when none can make the buffer.
bool makeDeviceBuffer(DynamicVertexBuffer* record, uint64_t length, uint32_t fvf, bool dynamic) {
    platform::RenderDeviceApi* d = device();
    // The device takes a 32-bit length, so a larger request fails here instead of being cut short
    // by the casts below.
    if (length > UINT32_MAX) return false;
    int32_t result = platform::kRenderInvalidCall;
    if (dynamic) {
        result = d->createVertexBuffer(uint32_t(length), platform::kUsageDynamic, fvf, platform::kPoolSystemMemory,
                                       &record->buffer);
        if (!platform::renderFailed(result)) {
            // Set only when the dynamic attempt succeeds. A buffer from the fallback below lacks
            // the flag, and lockRange then locks it with no discard or no-overwrite flag.
            record->flags |= DynamicVertexBuffer::kDynamic;
            return true;
        }
    } else {
        int32_t pool = renderDevice.plainInUse ? platform::kPoolManaged : platform::kPoolDefault;
        result = d->createVertexBuffer(uint32_t(length), platform::kUsageWriteOnly, fvf, pool, &record->buffer);
        if (!platform::renderFailed(result)) return true;
    }
    logResult("Creating a vertex buffer", result);
    // Second and last attempt for both kinds: a plain write-only buffer in the default pool. A
    // dynamic request that ends up here still counts as a success.
    result = d->createVertexBuffer(uint32_t(length), platform::kUsageWriteOnly, fvf, platform::kPoolDefault,
                                   &record->buffer);
    if (!platform::renderFailed(result)) return true;
    logResult("Creating a vertex buffer in the default pool", result);
    record->buffer = nullptr;
    return false;
}

// The callers still clean up and return a failure value after this call, so their state stays
// consistent if control comes back.
void creationFailed(uint64_t length) {
    VertexBatch& b = vertexBatch;
    raiseBuiltinError("Unable to create a vertex buffer of %llu bytes (%d buffers, %lld KB created)",
                      static_cast<unsigned long long>(length), b.buffersCreated,
                      static_cast<long long>(b.bytesCreated / 1024));
}

// The pooled buffer for n vertices of the format: one free for n, unused for 4 frames, else a new one.
DynamicVertexBuffer* createPooledVertexBuffer(uint32_t format, int64_t count) {
    VertexBatch& b = vertexBatch;
    auto* record = new DynamicVertexBuffer{};
    record->format = format;
    record->stride = vertexSizeFromFormat(format);
    // Small requests get the pooled minimum so that later batches of the same format fit behind
    // them. With a 24-byte stride, 65536 vertices make a buffer of 1,572,864 bytes.
    record->capacity = count > b.minimumPooledCapacity ? count : b.minimumPooledCapacity;
    uint64_t length = uint64_t(record->capacity) * uint64_t(record->stride);
    if (!makeDeviceBuffer(record, length, isCustomFormat(format) ? 0 : format, true)) {
        delete record;
        creationFailed(length);
        return nullptr;
    }
    linkBuffer(record);
    // Dated 7 frames back so the new buffer passes the age test at once: in frame 20 it is stamped
    // 13, and 13 + 4 < 20. Later batches of the same frame can therefore fill the rest of it.
    record->lastUsedFrame = b.frameNumber - 7;
    ++b.buffersCreated;
    b.bytesCreated += int64_t(length);
    return record;
}

// Byte-unit records are skipped because the shared buffer sits in the same list. The stamp changes
// only at the end of a frame, so a buffer in use stays eligible for that whole frame. After a
// stamp in frame 10 it is passed over until frame 15, the first with 10 + 4 < frame.
DynamicVertexBuffer* findReusableVertexBuffer(int64_t count, uint32_t format) {
    VertexBatch& b = vertexBatch;
    for (DynamicVertexBuffer* r = b.head; r; r = r->next)
        if (!r->byteUnits() && r->format == format && r->capacity - r->writePosition >= count &&
            r->lastUsedFrame + 4 < b.frameNumber)
            return r;
    return createPooledVertexBuffer(format, count);
}

// The user-memory block with room for need bytes; false when it cannot be had.
bool reserveUserMemory(int64_t need) {
    VertexBatch& b = vertexBatch;
    if (b.userCapacity <= 0) b.userCapacity = kUserMemoryStartCapacity;
    if (b.userCapacity < need) {
        // The old block is freed, not copied, which is right only because allocBatchVertices has
        // flushed the batch that used it. A need of 3,000,000 bytes then doubles the capacity from
        // 2,359,296 to 4,718,592, and the larger size is kept for later batches.
        std::free(b.userMemory);
        b.userMemory = nullptr;
        while (b.userCapacity < need) b.userCapacity *= 2;
    }
    // Past the largest draw the device takes, the block is not even tried.
    if (!b.userMemory && b.userCapacity <= kLargestUserMemory)
        b.userMemory = static_cast<uint8_t*>(std::calloc(size_t(b.userCapacity), 1));
    if (!b.userMemory) {
        uint64_t length = uint64_t(b.userCapacity);
        // Back to the start size, so the next ordinary request does not ask for the size that has
        // just failed.
        b.userCapacity = kUserMemoryStartCapacity;
        creationFailed(length);
        return false;
    }
    b.start = b.userMemory;
    b.storage = BatchStorage::UserMemory;
    return true;
}

// Places a batch of need bytes behind the earlier ones in the shared buffer. Because the buffer
// counts bytes, batches of different strides can follow each other in it.
bool reserveSharedBuffer(int64_t need) {
    VertexBatch& b = vertexBatch;
    if (b.sharedCapacity <= 0) b.sharedCapacity = kSharedBufferStartCapacity;
    if (b.sharedCapacity < need) {
        if (b.shared) {
            // The current pointer, the list and the shared pointer must all let go of the record,
            // since destroyDynamicVertexBuffer deletes it.
            if (b.current == b.shared) b.current = nullptr;
            unlinkBuffer(b.shared);
            destroyDynamicVertexBuffer(b.shared, true);
            b.shared = nullptr;
        }
        while (b.sharedCapacity < need) b.sharedCapacity *= 2;
    }
    if (!b.shared) {
        auto* record = new DynamicVertexBuffer{};
        // Flags 2 and 8 ask for dynamic usage and byte units. The format is 0 because each batch
        // brings its own format to the draw.
        if (!createDynamicVertexBuffer(record, 0, b.sharedCapacity, 2 | 8)) {
            delete record;
            b.sharedCapacity = kSharedBufferStartCapacity;  // one huge request does not spoil the next
            return false;
        }
        linkBuffer(record);
        record->lastUsedFrame = b.frameNumber - 7;
        b.shared = record;
    }
    DynamicVertexBuffer* s = b.shared;
    // Wraps to the start when the rest is too short. With a capacity of 8,388,608, a position of
    // 8,380,000 and a need of 10,000, the sum is 8,390,000, so writing restarts at 0, where
    // lockRange discards a dynamic buffer's old contents.
    if (s->writePosition + need > s->capacity) {
        unlockDynamicVertexBuffer(s);
        s->writePosition = 0;
    }
    b.current = s;
    // Locks everything from the write position to the end, not just need bytes, so that further
    // requests can append under the same lock.
    if (!lockDynamicVertexBuffer(s)) return false;
    b.start = s->lockedPointer;
    b.storage = BatchStorage::SharedBuffer;
    return true;
}

// The request is measured in vertices here, as pooled buffers hold a single format. A false answer
// makes the caller fall back to user memory.
bool reservePooledBuffer(int64_t count) {
    VertexBatch& b = vertexBatch;
    DynamicVertexBuffer* r = findReusableVertexBuffer(count, b.format);
    if (!r) return false;
    b.current = r;
    if (!lockDynamicVertexBuffer(r)) return false;
    b.start = r->lockedPointer;
    b.storage = BatchStorage::PooledBuffer;
    return true;
}

// A device buffer must still be locked, because the batch's start pointer is valid only under that
// lock. For byte-unit buffers the vertex comparison is merely a weaker first test; the last line,
// which multiplies by the stride, decides.
bool roomToAppend(const VertexBatch& b, int64_t count) {
    if (b.storage == BatchStorage::UserMemory) return (b.written + count) * b.stride <= b.userCapacity && b.userMemory;
    const DynamicVertexBuffer* r = b.current;
    if (!r || !(r->flags & DynamicVertexBuffer::kLocked)) return false;
    if (r->writePosition + count > r->capacity) return false;
    return !r->byteUnits() || r->writePosition + count * b.stride <= r->capacity;
}

// Closes the batch so that the next request starts a new one. Storage and current buffer are left
// as they are and are chosen again by that request.
void markEmpty(VertexBatch& b) {
    b.primitiveKind = PrimitiveKind::None;
    b.closed = true;
    b.texture = kNoBatchTexture;
    b.vertexType = 0;
}

// The layout word, or a custom format's declaration.
void setVertexInput(uint32_t format) {
    platform::RenderDeviceApi* d = device();
    if (!isCustomFormat(format)) {
        d->setFvf(format);
        return;
    }
    VertexFormat* f = getVertexFormat(int32_t(format));
    // Declarations are made at the first draw that needs them. One that could not be made stays
    // null and is tried again at the next draw.
    if (f && !f->declaration) createVertexDeclaration(f);
    d->setFvf(0);
    d->setVertexDeclaration(f ? f->declaration : nullptr);
}

// Primitives in count vertices of the kind; an unknown kind is drawn as points.
int64_t primitiveCountOf(PrimitiveKind& kind, int64_t count) {
    // Leftover vertices of a list are dropped: 7 vertices make 2 triangles as a list but 5 as a
    // strip. Strips and fans can yield zero or less, so callers test for at least 1. The kind is
    // taken by reference because an unknown one must also be replaced for the draw call.
    switch (kind) {
        case PrimitiveKind::PointList: return count;
        case PrimitiveKind::LineList: return count / 2;
        case PrimitiveKind::LineStrip: return count - 1;
        case PrimitiveKind::TriangleList: return count / 3;
        case PrimitiveKind::TriangleStrip:
        case PrimitiveKind::TriangleFan: return count - 2;
        default: kind = PrimitiveKind::PointList; return count;
    }
}

}  // namespace

const DeviceTexture* const kNoBatchTexture = &noTextureKey;

int32_t getMaxBatchVertices() { return 65536; }
// Equals 65536 vertices of 36 bytes, 2,359,296 in all, which is also the starting size of the
// user-memory block.
int64_t getMaxBatchBytes() { return 0x240000; }

uint32_t fixedFormatFromStride(int32_t vertexType) {
    switch (vertexType) {
        case 16: return kColourVertexLayout;
        case 24: return kTexturedVertexLayout;
        case 36: return kLitTexturedVertexLayout;
        default: return uint32_t(vertexType);
    }
}

// Adds up the bytes that each recognised bit of a layout word contributes: 0x142 gives 12 + 4 + 8
// = 24. Bits not tested here add nothing, and a word with none of them gives 0, which callers
// treat as not drawable.
int32_t vertexSizeFromFormat(uint32_t format) {
    if (isCustomFormat(format)) {
        const VertexFormat* f = getVertexFormat(int32_t(format));
        return f ? f->stride : 0;
    }
    int32_t size = 0;
    // The two-bit pattern is tested first because it contains 0x2; the other order would count 12
    // bytes where 16 are needed.
    if ((format & 0x4002) == 0x4002) size += 16;
    else if (format & 0x2) size += 12;
    if (format & 0x4) size += 16;
    if (format & 0x10) size += 12;
    if (format & 0x40) size += 4;
    if (format & 0x100) size += 8;
    return size;
}

void* allocBatchVertices(int32_t kind, const DeviceTexture* texture, int32_t vertexType, int32_t count) {
    return allocBatchVertices(PrimitiveKind(kind), texture, vertexType, count);
}

void* allocBatchVertices(PrimitiveKind kind, const DeviceTexture* texture, int32_t vertexType, int32_t count) {
    VertexBatch& b = vertexBatch;
    if (count < 1) return scratchVertices;
    const int64_t n = count;
    // Appending needs the same key, an open batch, enough room and no waiting render states.
    // Requested states are sent only after the pending draw in flushBatch, so vertices appended
    // while states are dirty would be drawn with the old ones.
    bool append = texture == b.texture && kind == b.primitiveKind && vertexType == b.vertexType && !b.closed &&
                  roomToAppend(b, n) && !renderStateCache.isDirty();
    if (!append) {
        // Must come before the fields below are overwritten, since the flush draws with the old
        // kind, texture, format and stride.
        flushBatch();
        uint32_t format = fixedFormatFromStride(vertexType);
        int32_t stride = vertexSizeFromFormat(format);
        if (stride <= 0) return scratchVertices;  // nothing to draw
        b.primitiveKind = kind;
        b.texture = texture;
        b.vertexType = vertexType;
        b.format = format;
        b.stride = stride;
        const int64_t need = n * stride;
        // Without a device, or when no buffer can be had, the batch lives in memory.
        bool placed = false;
        if (device() && !b.userMemoryFlag)
            placed = b.sharedBufferFlag ? reserveSharedBuffer(need) : reservePooledBuffer(n);
        // Reached when the mode asks for user memory, no device exists, or a buffer could not be
        // made or locked. Only if this fails too does the caller get null.
        if (!placed && !reserveUserMemory(need)) {
            markEmpty(b);
            return nullptr;
        }
        // Strips and fans join their vertices: another request cannot be appended.
        b.closed = kind == PrimitiveKind::LineStrip || kind == PrimitiveKind::TriangleStrip ||
                   kind == PrimitiveKind::TriangleFan;
    }
    if (b.storage == BatchStorage::UserMemory) {
        uint8_t* at = b.start + b.stride * b.written;
        b.written += n;
        return at;
    }
    DynamicVertexBuffer* r = b.current;
    if (r->byteUnits()) {
        // The start pointer corresponds to lockedStart, not to the beginning of the buffer, so the
        // offset is taken from there. If the lock began at byte 2400 and writing stands at 2640,
        // the new vertices go 240 bytes behind the start.
        uint8_t* at = b.start + (r->writePosition - r->lockedStart);
        r->writePosition += n * b.stride;
        return at;
    }
    uint8_t* at = b.start + b.stride * (r->writePosition - r->lockedStart);
    r->writePosition += n;
    return at;
}

// Lets a caller reserve for the worst case and hand back the unused tail. It has to run before the
// next request or flush, because it moves the end of whichever batch is pending.
void returnBatchVertices(int32_t count) {
    VertexBatch& b = vertexBatch;
    if (count < 1 || b.primitiveKind == PrimitiveKind::None) return;
    // Never more than this batch reserved.
    if (b.storage == BatchStorage::UserMemory) {
        b.written -= count <= b.written ? count : b.written;
        return;
    }
    DynamicVertexBuffer* r = b.current;
    if (!r) return;
    int64_t back = r->byteUnits() ? int64_t(count) * b.stride : count;
    // Going back stops at lockedStart, where this batch began, so earlier batches in the buffer
    // stay untouched. Returning 10 of 6 reserved vertices takes back 6 and leaves an empty batch,
    // which draws nothing.
    int64_t reserved = r->writePosition - r->lockedStart;
    r->writePosition -= back <= reserved ? back : reserved;
}

void flushBatch() {
    VertexBatch& b = vertexBatch;
    if (b.primitiveKind != PrimitiveKind::None) {
        ProfiledSection section(kBatchFlushSection);
        if (b.texture != b.lastDrawnTexture) ++b.textureChanges;
        b.lastDrawnTexture = b.texture;
        // A shader without the base-texture sampler samples a drawn texture on
        // stage 0, as without a shader; an untextured draw keeps the game's bindings.
        if (b.textureStage >= 0) bindTexture(b.textureStage, const_cast<DeviceTexture*>(b.texture));
        else if (b.texture) bindTexture(0, const_cast<DeviceTexture*>(b.texture));
        if (b.storage == BatchStorage::UserMemory) {
            drawBatchRange(b.primitiveKind, b.written, b.userMemory, b.format);
            b.written = 0;
        } else if (DynamicVertexBuffer* r = b.current) {
            // The batch runs from lockedStart to the write position; byte units are divided by the
            // stride. 240 bytes at a stride of 24 are 10 vertices.
            int64_t count = r->byteUnits() ? (r->writePosition - r->lockedStart) / b.stride
                                           : r->writePosition - r->lockedStart;
            drawBatchRange(b.primitiveKind, count, nullptr, b.format);
            // Marks the buffer as full, so findReusableVertexBuffer passes over it and each batch
            // gets a buffer of its own until the end of the frame rewinds it.
            if (!r->byteUnits() && renderDevice.batchWorkaround) r->writePosition = r->capacity;
        }
        markEmpty(b);
    }
    // Runs even with nothing pending, and after the draw, so the finished batch is drawn with the
    // states that were in force while it was filled.
    renderStateCache.apply();
}

void drawBatchRange(PrimitiveKind kind, int64_t count, const void* data, uint32_t format) {
    VertexBatch& b = vertexBatch;
    platform::RenderDeviceApi* d = device();
    DynamicVertexBuffer* r = b.storage == BatchStorage::UserMemory ? nullptr : b.current;
    // A buffer is unlocked even when nothing is drawn, so its next lock starts afresh.
    if (r) unlockDynamicVertexBuffer(r);
    int64_t primitives = primitiveCountOf(kind, count);
    int32_t stride = vertexSizeFromFormat(format);
    // These early exits come after the unlock and do not count as draw calls.
    if (!d || primitives < 1 || primitives > INT32_MAX || stride <= 0) return;
    int32_t result;
    if (!r) {
        if (!data) return;
        setVertexInput(format);
        result = d->drawPrimitiveUp(int32_t(kind), int32_t(primitives), data, stride);
    } else {
        if (!r->buffer) return;
        if (r->byteUnits()) {
            setVertexInput(format);
            d->setStreamSource(0, r->buffer, uint32_t(r->lockedStart), uint32_t(stride));
        } else {
            setVertexInput(r->format);
            // The stream offset already points at the batch's first vertex, which is why the draw
            // starts at vertex 0. A lockedStart of 100 with a stride of 24 gives 2400 bytes.
            d->setStreamSource(0, r->buffer, uint32_t(r->lockedStart * r->stride), uint32_t(r->stride));
        }
        result = d->drawPrimitive(int32_t(kind), 0, int32_t(primitives));
    }
    if (platform::renderFailed(result)) logResult("Drawing a batch", result);
    ++b.drawCalls;
}

void applyBatchBufferModeSettings() {
    VertexBatch& b = vertexBatch;
    const CommandLineSwitches& cl = commandLineSwitches;
    int32_t mode;
    // The command line wins over the options file, and its user-memory switch wins over the
    // declarations switch, which selects pooled buffers. The options file numbers the modes
    // differently from BatchBufferMode, hence the translation instead of a cast.
    if (cl.userMemoryDraw) mode = int32_t(BatchBufferMode::UserMemory);
    else if (cl.vertexDeclarations) mode = int32_t(BatchBufferMode::PooledBuffers);
    else if (optionsFileSettings.vertexBatchMode == 0) mode = int32_t(BatchBufferMode::UserMemory);
    else if (optionsFileSettings.vertexBatchMode == 1) mode = int32_t(BatchBufferMode::PooledBuffers);
    else mode = int32_t(BatchBufferMode::SharedBuffer);
    // Read when the device is made: only a pending batch is drawn, no states are sent.
    if (b.primitiveKind != PrimitiveKind::None) flushBatch();
    b.userMemoryFlag = mode == int32_t(BatchBufferMode::UserMemory);
    b.sharedBufferFlag = mode == int32_t(BatchBufferMode::SharedBuffer);
}

void setBatchBufferMode(int32_t mode) {
    VertexBatch& b = vertexBatch;
    // Without the flush, a following request could still append to a batch placed under the old
    // mode. It happens even when the number is unknown and the mode stays.
    flushBatch();
    switch (mode) {
        case 0: b.sharedBufferFlag = true; b.userMemoryFlag = false; break;
        case 1: b.sharedBufferFlag = b.userMemoryFlag = false; break;
        case 2: b.sharedBufferFlag = false; b.userMemoryFlag = true; break;
        default: break;
    }
}

int32_t getBatchBufferMode() {
    const VertexBatch& b = vertexBatch;
    if (b.sharedBufferFlag) return 0;
    return b.userMemoryFlag ? 2 : 1;
}

// Belongs after the frame's last flush: a batch still pending here is dropped without being drawn.
void unlockAllDynamicBuffers() {
    VertexBatch& b = vertexBatch;
    for (DynamicVertexBuffer* r = b.head; r; r = r->next) {
        if ((r->flags & DynamicVertexBuffer::kLocked) && r->lockedPointer) unlockDynamicVertexBuffer(r);
        // lockRange sets this flag only on vertex-unit buffers, so the shared buffer is not
        // rewound and goes on from its position in the next frame. Pooled buffers return to 0, and
        // the cleared flag makes their next lock count as the first of its frame.
        if (r->flags & DynamicVertexBuffer::kUsedThisFrame) {
            if (!r->byteUnits()) r->writePosition = 0;
            r->lastUsedFrame = b.frameNumber;
            r->flags &= ~DynamicVertexBuffer::kUsedThisFrame;
        }
    }
    ++b.frameNumber;
    b.current = nullptr;
    b.written = 0;
    markEmpty(b);
    if (renderDevice.batchWorkaround) b.minimumPooledCapacity = kWorkaroundPooledMinimumCapacity;
}

void releaseAllDynamicBuffers() {
    VertexBatch& b = vertexBatch;
    for (DynamicVertexBuffer* r = b.head; r;) {
        // Read before the record is deleted. The shared buffer is freed in this loop as well,
        // being linked like the pooled ones; records that were never linked stay with their
        // owners.
        DynamicVertexBuffer* next = r->next;
        destroyDynamicVertexBuffer(r, true);
        r = next;
    }
    b.head = b.tail = b.current = b.shared = nullptr;
    std::free(b.userMemory);
    b.userMemory = nullptr;
    b.userCapacity = kUserMemoryStartCapacity;
    b.written = 0;
    markEmpty(b);
}

// Releasing comes first because the assignment overwrites the pointers that own the buffers and
// the memory block. Frame number, counters and the pooled minimum also return to their defaults.
void resetVertexBatch() {
    releaseAllDynamicBuffers();
    VertexBatch& b = vertexBatch;
    bool user = b.userMemoryFlag, shared = b.sharedBufferFlag;
    b = VertexBatch{};
    // The default is null, which is the key of an untextured draw, so the empty key is put back by
    // hand.
    b.texture = kNoBatchTexture;
    b.userMemoryFlag = user;
    b.sharedBufferFlag = shared;
}

// Fills in a record that the caller owns; it is not put in the batch's list. Format, stride,
// capacity and units are set even when the answer is false for lack of a device.
bool createDynamicVertexBuffer(DynamicVertexBuffer* record, uint32_t format, int64_t capacity, uint32_t flags) {
    if (!record) return false;
    record->format = format;
    record->stride = vertexSizeFromFormat(format);
    record->capacity = capacity;
    record->lastUsedFrame = 0;
    if (flags & 8) record->flags |= DynamicVertexBuffer::kByteUnits;
    else record->flags &= ~DynamicVertexBuffer::kByteUnits;
    if (!device() || capacity <= 0) return false;
    uint64_t length = uint64_t(capacity) * uint64_t(record->byteUnits() ? 1 : record->stride);
    if (length == 0) return false;
    if (!makeDeviceBuffer(record, length, isCustomFormat(format) ? 0 : format, (flags & 2) != 0)) {
        creationFailed(length);
        return false;
    }
    VertexBatch& b = vertexBatch;
    ++b.buffersCreated;
    b.bytesCreated += int64_t(length);
    return true;
}

namespace {

// Locks sizeInUnits vertices or bytes from the write position and records where the range began,
// which the draw functions later use as their offset. The locked flag and pointer are set only on
// success.
bool lockRange(DynamicVertexBuffer* record, int64_t sizeInUnits) {
    record->lockedStart = record->writePosition;
    int64_t unit = record->byteUnits() ? 1 : record->stride;
    uint64_t offset = uint64_t(record->lockedStart) * uint64_t(unit);
    uint64_t size = uint64_t(sizeInUnits) * uint64_t(unit);
    bool dynamic = (record->flags & DynamicVertexBuffer::kDynamic) != 0;
    uint32_t lockFlags;
    // The first lock of a frame on a dynamic vertex-unit buffer discards the old contents. Later
    // locks promise not to overwrite vertices already handed to draws, unless they begin at offset
    // 0. Byte-unit buffers go by the offset alone: 0 discards, 2400 does not overwrite.
    if (!record->byteUnits() && !(record->flags & DynamicVertexBuffer::kUsedThisFrame)) {
        record->flags |= DynamicVertexBuffer::kUsedThisFrame;
        lockFlags = dynamic ? platform::kLockDiscard : 0;
    } else if (!dynamic) {
        lockFlags = 0;
    } else {
        lockFlags = offset != 0 ? platform::kLockNoOverwrite : platform::kLockDiscard;
    }
    // A size of 0 means the buffer is full. The end of the range must fit in 32 bits, as the lock
    // call takes 32-bit values.
    if (!record->buffer || size == 0 || offset + size > UINT32_MAX) return false;
    void* data = nullptr;
    int32_t result = record->buffer->lock(uint32_t(offset), uint32_t(size), &data, lockFlags);
    if (platform::renderFailed(result) || !data) {
        logResult("Locking a vertex buffer", result);
        return false;
    }
    record->lockedPointer = static_cast<uint8_t*>(data);
    record->flags |= DynamicVertexBuffer::kLocked;
    return true;
}

}  // namespace

bool lockDynamicVertexBuffer(DynamicVertexBuffer* record) {
    if (!record) return false;
    // An existing lock is kept with its lockedStart, so vertices already written under it remain
    // part of the range to be drawn.
    if (record->flags & DynamicVertexBuffer::kLocked) return true;
    return lockRange(record, record->capacity - record->writePosition);
}

// Locks only the requested amount, in bytes for byte-unit records. Those wrap to 0 when the rest
// is too short, while vertex-unit records lock just what is free: asking for 100 with 40 free
// locks 40, and with none free it fails.
bool lockDynamicVertexBufferFor(DynamicVertexBuffer* record, int64_t count) {
    if (!record) return false;
    if (record->flags & DynamicVertexBuffer::kLocked) return true;
    if (record->byteUnits()) {
        if (record->capacity < count) return false;
        if (record->capacity - record->writePosition < count) record->writePosition = 0;
        return lockRange(record, count);
    }
    int64_t free = record->capacity - record->writePosition;
    return lockRange(record, count < free ? count : free);
}

// The flag and pointer are cleared even if the device call fails. lockedStart and the write
// position survive, because draws read them after unlocking. A record that is not locked counts as
// success.
bool unlockDynamicVertexBuffer(DynamicVertexBuffer* record) {
    if (!record || !(record->flags & DynamicVertexBuffer::kLocked)) return true;
    record->flags &= ~DynamicVertexBuffer::kLocked;
    record->lockedPointer = nullptr;
    if (!record->buffer) return false;
    int32_t result = record->buffer->unlock();
    if (platform::renderFailed(result)) {
        logResult("Unlocking a vertex buffer", result);
        return false;
    }
    return true;
}

// Writes from the beginning of the buffer and leaves the write position and lockedStart alone.
// Data beyond the capacity is cut off, and a locked record is refused.
bool fillDynamicVertexBuffer(DynamicVertexBuffer* record, const void* data, int64_t bytes) {
    if (!record || !data || !record->buffer || (record->flags & DynamicVertexBuffer::kLocked)) return false;
    int64_t size = bytes < record->capacityBytes() ? bytes : record->capacityBytes();
    if (size <= 0) return false;
    uint32_t lockFlags = (record->flags & DynamicVertexBuffer::kDynamic) ? platform::kLockDiscard : 0;
    void* target = nullptr;
    int32_t result = record->buffer->lock(0, uint32_t(size), &target, lockFlags);
    if (platform::renderFailed(result) || !target) {
        raiseRuntimeError("Unable to lock a vertex buffer to fill it", false);
        return false;
    }
    std::memcpy(target, data, size_t(size));
    if (platform::renderFailed(record->buffer->unlock())) {
        raiseRuntimeError("Unable to unlock a vertex buffer after filling it", false);
        return false;
    }
    return true;
}

void releaseVertexBufferObject(DynamicVertexBuffer* record) {
    if (!record || !record->buffer) return;
    if (record->flags & DynamicVertexBuffer::kLocked) unlockDynamicVertexBuffer(record);
    record->buffer->release();
    record->buffer = nullptr;
    record->lockedPointer = nullptr;
}

// Does not unlink the record. Whoever deletes a linked one must take it off the list first, as
// reserveSharedBuffer does, or drop the whole list, as releaseAllDynamicBuffers does.
void destroyDynamicVertexBuffer(DynamicVertexBuffer* record, bool freeRecord) {
    if (!record) return;
    releaseVertexBufferObject(record);
    if (freeRecord) delete record;
}

void drawVertexBuffer(PrimitiveKind kind, int32_t count, const DeviceTexture* texture, DynamicVertexBuffer* record) {
    if (!record || count < 1) return;
    // Draws the pending batch first to keep the drawing order, and sends the requested states that
    // this draw relies on.
    flushBatch();
    platform::RenderDeviceApi* d = device();
    if (!d || !record->buffer || record->stride <= 0) return;
    bindTexture(0, const_cast<DeviceTexture*>(texture));
    int64_t primitives = primitiveCountOf(kind, count);
    unlockDynamicVertexBuffer(record);
    if (primitives < 1) return;
    setVertexInput(record->format);
    // Drawing starts where the last lock began; a record that was never locked starts at 0.
    uint64_t offset = record->byteUnits() ? uint64_t(record->lockedStart)
                                          : uint64_t(record->lockedStart) * uint64_t(record->stride);
    d->setStreamSource(0, record->buffer, uint32_t(offset), uint32_t(record->stride));
    int32_t result = d->drawPrimitive(int32_t(kind), 0, int32_t(primitives));
    if (platform::renderFailed(result)) logResult("Drawing a vertex buffer", result);
    ++vertexBatch.drawCalls;
}

bool isVertexBufferSubmitSupported() { return true; }
bool isVertexFormatDrawable(uint32_t) { return true; }

// Types 1 to 6 map to the device values 0 to 5; any other number is declared as a single float.
uint8_t declarationTypeOf(int32_t engineType) {
    return engineType >= 1 && engineType <= 6 ? uint8_t(engineType - 1) : platform::kDeclTypeFloat1;
}

// Numbers not listed, 1 among them, are declared as positions.
uint8_t declarationUsageOf(int32_t engineUsage) {
    switch (engineUsage) {
        case 2: return platform::kDeclUsageColour;
        case 3: return platform::kDeclUsageNormal;
        case 4: return platform::kDeclUsageTexCoord;
        case 5:
        case 6: return platform::kDeclUsageBlendWeight;
        case 7:
        case 8: return platform::kDeclUsageTangent;
        case 9: return platform::kDeclUsageBinormal;
        case 10: return platform::kDeclUsageTessFactor;
        case 11: return platform::kDeclUsagePositionT;
        case 12: return platform::kDeclUsageFog;
        case 13: return platform::kDeclUsageDepth;
        case 14: return platform::kDeclUsageSample;
        default: return platform::kDeclUsagePosition;
    }
}

void createVertexDeclaration(VertexFormat* format) {
    platform::RenderDeviceApi* d = device();
    if (!format || !d) return;
    releaseVertexDeclaration(format);
    std::vector<platform::RenderVertexElement> elements;
    elements.reserve(format->elements.size() + 1);
    for (size_t i = 0; i < format->elements.size(); ++i) {
        const VertexFormatElement& e = format->elements[i];
        uint8_t index = 0;
        // Numbers elements of equal usage in their order within the format: the third element of
        // usage 4 gets index 2, so it becomes texture coordinate set 2.
        for (size_t j = 0; j < i; ++j)
            if (format->elements[j].usage == e.usage) ++index;
        elements.push_back(platform::RenderVertexElement{0, uint16_t(e.offset), declarationTypeOf(e.type), 0,
                                                         declarationUsageOf(e.usage), index});
    }
    // The device finds the end of the list by this entry; the reserve above counts it as the extra
    // one.
    elements.push_back(platform::kVertexElementEnd);
    int32_t result = d->createVertexDeclaration(elements.data(), &format->declaration);
    if (platform::renderFailed(result)) {
        logResult("Creating a vertex declaration", result);
        format->declaration = nullptr;
    }
}

void releaseVertexDeclaration(VertexFormat* format) {
    if (!format || !format->declaration) return;
    format->declaration->release();
    format->declaration = nullptr;
}
