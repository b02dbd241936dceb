#pragma once
// Byte buffers read and written with typed values at a stream position.
// This is the core the value serialisation and the tools need: fixed and
// growing buffers, typed read/write/peek, seek, and the untyped byte stream.
// Every access is bounds-checked: a read past the end fails, never over-reads.
#include <cstddef>
#include <cstdint>

#include "vm/value.h"

enum class BufferKind : int32_t { Fixed = 0, Grow = 1, Wrap = 2, Fast = 3 };

enum class BufferType : int32_t {
    U8 = 1, S8 = 2, U16 = 3, S16 = 4, U32 = 5, S32 = 6, F16 = 7, F32 = 8, F64 = 9,
    Bool = 10, String = 11, U64 = 12, Text = 13,
};

enum class BufferSeekBase : int32_t { Start = 0, Relative = 1, End = 2 };

// The real a failed read yields.
constexpr double BufferReadFailure = -1.0e308;

int32_t bufferTypeSize(BufferType type);
int32_t roundBufferAlignment(int32_t requested);

class BufferBase {
public:
    virtual ~BufferBase();
    // A zero-filled block of size bytes owned by the buffer.
    void initAllocated(int32_t size, BufferKind kind, int32_t alignment);
    // The caller's bytes as they are; freed with the buffer only when owns is set.
    void initOverMemory(void* memory, int32_t size, BufferKind kind, int32_t alignment, bool owns);

    uint8_t* data() const { return dataBytes; }
    int32_t usedSize() const { return used; }

    uint8_t* rawBlock = nullptr;
    int32_t rawBlockSize = 0;
    uint8_t* dataBytes = nullptr;
    int32_t size = 0;
    int32_t alignment = 1;
    BufferKind kind = BufferKind::Grow;
    int32_t position = 0;
    int32_t used = 0;
    int32_t wrapOffset = 0;
    int32_t useCount = 0;
    Value scratch{};
    uint8_t ownsMemory = 1;
};

class Buffer : public BufferBase {
public:
    // Typed write at the aligned position: 0, -1 (type or value refused) or -2 (no room).
    virtual int32_t write(BufferType type, Value& value);
    // Typed read at the aligned position: 0, or -1 with out = BufferReadFailure.
    virtual int32_t read(BufferType type, Value& out);
    virtual int32_t seek(BufferSeekBase base, int32_t offset);
    // Typed read at an offset; the position does not move; out is Real 0 when out of range.
    virtual void peek(int32_t offset, BufferType type, Value& out);
    virtual void resize(int32_t newSize);

    int32_t writeBytes(const void* source, int32_t elementSize, int32_t count);
    int32_t readBytes(void* destination, int32_t elementSize, int32_t count);
    // Writes the text and its terminator; a null text writes the byte 0x04 and the terminator.
    int32_t writeString(const char* text);
    // The next zero-terminated text as a new tracked copy; null when nothing was read.
    char* readString();
    // Writes count bytes from offset (a negative count: up to the used size) to a
    // file in the save area, creating missing directories; true on success.
    bool saveToFile(const char* name, int32_t offset, int32_t count);

private:
    void alignPosition();
    bool ensureRoom(int32_t length);
};
