/*
 * Builds vertex layouts element by element and keeps registered ones in a table whose slot number
 * forms the handle. Elements are packed without padding, and stride and usage mask are updated
 * with each one, because vertex buffers use them to place values and to tell when a vertex is
 * complete. The table holds the very pointer it is given and frees it on destruction, after vertex
 * buffers have let go of it. A separate pair of functions reverses bytes in place.
 */
#include "graphics/shaders/vertex_format.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/free_slot.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/shaders/vertex_buffer.h"

VertexFormatBuilder vertexFormatBuilder;

namespace {
std::vector<VertexFormat*> formatTable;
size_t firstFreeFormat = 0;  // no free slot below it
}  // namespace

// Sizes are in bytes; an unknown type counts as 0 and so adds nothing to the stride.
int32_t elementTypeSize(int32_t type) {
    switch (type) {
        case 1: return 4;
        case 2: return 8;
        case 3: return 12;
        case 4: return 16;
        case 5:
        case 6: return 4;
        default: return 0;
    }
}

// Types 5 and 6 count as one four-byte component, so swapping reverses their four bytes as a unit.
int32_t elementComponentCount(int32_t type) { return type >= 1 && type <= 4 ? type : type == 5 || type == 6 ? 1 : 0; }

int32_t elementComponentSize(int32_t type) { return type >= 1 && type <= 6 ? 4 : 0; }

// Types 3, 5 and 2 in turn get offsets 0, 12 and 16 and leave a stride of 24. Each bit must be new
// to the format, since claimElement takes a set bit to mean the element is written.
int32_t VertexFormat::addElement(int32_t type, int32_t usage, uint32_t bit) {
    int32_t offset = 0;
    for (const VertexFormatElement& e : elements) offset += elementTypeSize(e.type);
    elements.push_back(VertexFormatElement{offset, type, usage, bit});
    elementCount = int32_t(elements.size());
    usageMask |= bit;
    stride = offset + elementTypeSize(type);
    return stride;
}

VertexFormat* registerVertexFormat(VertexFormat* format) {
    if (!format) return nullptr;
    // From the lowest slot that may be free: making many formats scans none twice.
    const size_t slot = takeFreeSlot(firstFreeFormat, formatTable.size(), [](size_t at) { return !formatTable[at]; });
    if (slot == formatTable.size()) formatTable.push_back(nullptr);
    formatTable[slot] = format;
    // Slot 2 becomes handle 0x1000002, so a registered handle is never 0.
    format->handle = int32_t(slot) | kVertexFormatHandleBit;
    return format;
}

VertexFormat* getVertexFormat(int32_t handle) {
    if (handle < kVertexFormatHandleBit) return nullptr;
    uint32_t slot = uint32_t(handle) & ~uint32_t(kVertexFormatHandleBit);
    return slot < formatTable.size() ? formatTable[slot] : nullptr;
}

bool vertexFormatExists(int32_t handle) {
    uint32_t slot = uint32_t(handle) & ~uint32_t(kVertexFormatHandleBit);
    return slot < formatTable.size() && formatTable[slot];
}

void destroyVertexFormat(VertexFormat* format) {
    if (!format) return;
    // Vertex buffers that name it lose their format instead of keeping a dangling one.
    forgetVertexFormat(format);
    const size_t slot = size_t(uint32_t(format->handle) & ~uint32_t(kVertexFormatHandleBit));
    // An unregistered format has handle 0, which would mask to slot 0; these tests keep it from
    // emptying another format's slot.
    if (format->handle >= kVertexFormatHandleBit && slot < formatTable.size() && formatTable[slot] == format) {
        formatTable[slot] = nullptr;
        releaseFreeSlot(firstFreeFormat, slot);
    }
    delete format;
}

void releaseAllVertexFormats() {
    // Batched vertices name their format by handle, so they are drawn while the handles still
    // resolve.
    flushBatch();
    for (VertexFormat*& slot : formatTable) {
        if (!slot) continue;
        releaseVertexDeclaration(slot);
        VertexFormat* format = slot;
        // Empties this slot without resizing the table, so the loop's reference stays valid.
        destroyVertexFormat(format);
    }
    formatTable.clear();
    firstFreeFormat = 0;
}

void resetVertexFormats() {
    releaseAllVertexFormats();
    // A format under construction is not in the table yet, so the release above does not reach it.
    delete vertexFormatBuilder.open;
    vertexFormatBuilder = VertexFormatBuilder{};
}

void VertexFormat::swapVertexBytes(uint8_t* data, int32_t count, int32_t start, int32_t blockSize, bool wrap) const {
    if (!data || (blockSize < 0 && wrap) || stride <= 0 || count <= 0) return;
    const int64_t s = stride;
    int64_t n = count, from = start;
    bool lap = false;
    if (!wrap) {
        // Keeps whole vertices only: 100 bytes from offset 10 at a stride of 16 leave room for 5.
        if (blockSize >= 0 && from + s * n > blockSize) n = (int64_t(blockSize) - from) / s;
    } else {
        // At most one lap, because a second pass over the same bytes would swap them back.
        if (s * n > blockSize) n = blockSize / s;
        if (n <= 0) return;
        if (from + s * n > blockSize) {
            lap = true;
            // Brings the start into the block, negative values included: with 64 bytes, 70 becomes
            // 6. The block size cannot be 0 here, as n would have been 0 above.
            from = ((from % blockSize) + blockSize) % blockSize;
        }
    }
    if (n <= 0 || from < 0) return;
    for (int64_t v = 0; v < n; ++v)
        for (const VertexFormatElement& e : elements) {
            const int32_t parts = elementComponentCount(e.type), size = elementComponentSize(e.type);
            for (int32_t c = 0; c < parts; ++c) {
                const int64_t at = from + v * s + e.offset + int64_t(c) * size;
                for (int32_t i = 0, j = size - 1; i < j; ++i, --j) {
                    int64_t a = at + i, b = at + j;
                    // Each byte position wraps on its own, so a component split across the end of
                    // the block is still reversed correctly.
                    if (lap) {
                        a %= blockSize;
                        b %= blockSize;
                    }
                    std::swap(data[a], data[b]);
                }
            }
        }
}

uint8_t* reverseBytes(uint8_t* block, int32_t length) {
    if (!block || length < 0 || length % 2 != 0) return nullptr;
    std::reverse(block, block + length);
    return block;
}
