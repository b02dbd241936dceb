#pragma once
// Script-described vertex layouts: an ordered list of elements (data type and
// usage) with their offsets, kept in a table whose slots give the handles. The
// batcher and vertex buffers read them; the device declaration is made from
// the elements when a format is closed; the format under construction is the
// one the vertex_format built-ins append to.
#include <cstdint>
#include <vector>

namespace platform {
class RenderVertexDeclaration;
}

// Element types: 1..4 one to four floats, 5 packed colour 0xAARRGGBB, 6 four unsigned bytes.
int32_t elementTypeSize(int32_t type);
int32_t elementComponentCount(int32_t type);
int32_t elementComponentSize(int32_t type);

struct VertexFormatElement {
    int32_t offset = 0;
    int32_t type = 0;
    int32_t usage = 0;  // 1 position, 2 colour, 3 normal, 4 texture coordinate, ... 14
    uint32_t usageBit = 0;
};

constexpr int32_t kVertexFormatHandleBit = 0x1000000;

struct VertexFormat {
    int32_t handle = 0;  // slot | kVertexFormatHandleBit; 0 while under construction
    int32_t elementCount = 0;
    std::vector<VertexFormatElement> elements;
    platform::RenderVertexDeclaration* declaration = nullptr;  // owned; made at close
    uint32_t usageMask = 0;
    int32_t stride = 0;

    // Appends an element after the existing ones; returns the new stride.
    int32_t addElement(int32_t type, int32_t usage, uint32_t bit);
    // Reverses the bytes of every component of n vertices from the start
    // offset. A block size (or -1 for none) limits n; with wrapping the byte
    // positions are taken modulo the block size.
    void swapVertexBytes(uint8_t* data, int32_t count, int32_t start, int32_t blockSize, bool wrap) const;
};

// Reverses an even-length block in place; null (nothing done) for an odd length.
uint8_t* reverseBytes(uint8_t* block, int32_t length);

// Places the format in the first empty slot (else a new one) and gives it its handle.
VertexFormat* registerVertexFormat(VertexFormat* format);
// Null for a handle without bit 24, outside the table or of an emptied slot.
VertexFormat* getVertexFormat(int32_t handle);
bool vertexFormatExists(int32_t handle);
// Empties every slot holding the format and frees it; its declaration must be released first.
void destroyVertexFormat(VertexFormat* format);
// Flushes the batch, releases every declaration and destroys every format.
void releaseAllVertexFormats();
// The same, and the format under construction is forgotten.
void resetVertexFormats();

// The format the building built-ins append to (null when none is open) and
// the usage bit its next element gets (0 when none is open or it is full).
struct VertexFormatBuilder {
    VertexFormat* open = nullptr;
    uint32_t nextBit = 0;
};
extern VertexFormatBuilder vertexFormatBuilder;
