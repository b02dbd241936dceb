#pragma once
// Buffers for tests of saved forms: one that grows as it is written, and one that
// reads a private, exactly sized copy of some bytes (so ASan sees any over-read).
#include <cstdint>
#include <vector>

#include "io/buffer.h"
#include "io/value_buffer.h"

struct WriteBuffer : Buffer {
    WriteBuffer() { initAllocated(0, BufferKind::Grow, 1); }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data(), data() + position); }
};

struct ReadBuffer : Buffer {
    explicit ReadBuffer(const std::vector<uint8_t>& source) : copy(source) {
        initOverMemory(copy.data(), int32_t(copy.size()), BufferKind::Fixed, 1, false);
    }
    size_t remaining() const { return size_t(bufferBytesLeft(*this)); }
    std::vector<uint8_t> copy;
};
