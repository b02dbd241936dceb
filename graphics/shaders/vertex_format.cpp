#include "graphics/shaders/vertex_format.h"

#include <cstddef>

#include "graphics/device/vertex_batch.h"

namespace {
std::vector<VertexFormat*> formatTable;
}  // namespace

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

int32_t elementComponentCount(int32_t type) { return type >= 1 && type <= 4 ? type : type == 5 || type == 6 ? 1 : 0; }

int32_t elementComponentSize(int32_t type) { return type >= 1 && type <= 6 ? 4 : 0; }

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
    size_t slot = 0;
    while (slot < formatTable.size() && formatTable[slot]) ++slot;
    if (slot == formatTable.size()) formatTable.push_back(nullptr);
    formatTable[slot] = format;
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
    for (VertexFormat*& slot : formatTable)
        if (slot == format) slot = nullptr;
    delete format;
}

void releaseAllVertexFormats() {
    flushBatch();
    for (VertexFormat*& slot : formatTable) {
        if (!slot) continue;
        releaseVertexDeclaration(slot);
        VertexFormat* format = slot;
        destroyVertexFormat(format);
    }
    formatTable.clear();
}
