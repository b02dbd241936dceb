#include "io/buffer.h"

#include <cstring>

#include "base/path_layer.h"
#include "base/tracking_allocator.h"

int32_t bufferTypeSize(BufferType type) {
    switch (type) {
        case BufferType::U8: case BufferType::S8: case BufferType::Bool: return 1;
        case BufferType::U16: case BufferType::S16: case BufferType::F16: return 2;
        case BufferType::U32: case BufferType::S32: case BufferType::F32: return 4;
        case BufferType::F64: case BufferType::U64: return 8;
        default: return 0;
    }
}

int32_t roundBufferAlignment(int32_t requested) {
    int32_t a = 1;
    while (a < requested && a < 1024) a <<= 1;
    return a;
}

BufferBase::~BufferBase() {
    scratch.release();
    if (ownsMemory) freeTracked(rawBlock);
}

void BufferBase::initAllocated(int32_t newSize, BufferKind newKind, int32_t requestedAlignment) {
    if (newSize < 0) newSize = 0;
    alignment = roundBufferAlignment(requestedAlignment);
    rawBlockSize = newSize + alignment;
    rawBlock = static_cast<uint8_t*>(allocateTracked(size_t(rawBlockSize)));
    std::memset(rawBlock, 0, size_t(rawBlockSize));
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(rawBlock) + uintptr_t(alignment) - 1) & ~uintptr_t(alignment - 1);
    dataBytes = reinterpret_cast<uint8_t*>(aligned);
    size = newSize;
    kind = newKind;
    position = 0;
    used = newSize;
    wrapOffset = 0;
    useCount = 0;
    scratch.setRaw(ValueKind::Undefined);
    ownsMemory = 1;
}

void BufferBase::initOverMemory(void* memory, int32_t newSize, BufferKind newKind, int32_t requestedAlignment, bool owns) {
    alignment = roundBufferAlignment(requestedAlignment);
    rawBlock = static_cast<uint8_t*>(memory);
    rawBlockSize = newSize;
    dataBytes = static_cast<uint8_t*>(memory);
    size = newSize < 0 ? 0 : newSize;
    kind = newKind;
    position = 0;
    used = size;
    wrapOffset = 0;
    useCount = 0;
    scratch.setRaw(ValueKind::Undefined);
    ownsMemory = owns ? 1 : 0;
}

void Buffer::alignPosition() {
    int64_t p = int64_t(position) + wrapOffset + alignment - 1;
    p -= p % alignment;
    position = int32_t(p - wrapOffset);
}

void Buffer::resize(int32_t newSize) {
    if (newSize < 0) newSize = 0;
    int32_t rawSize = newSize + alignment;
    auto* block = static_cast<uint8_t*>(allocateTracked(size_t(rawSize)));
    std::memset(block, 0, size_t(rawSize));
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + uintptr_t(alignment) - 1) & ~uintptr_t(alignment - 1);
    auto* newData = reinterpret_cast<uint8_t*>(aligned);
    if (dataBytes) std::memcpy(newData, dataBytes, size_t(newSize < size ? newSize : size));
    if (ownsMemory) freeTracked(rawBlock);
    rawBlock = block;
    rawBlockSize = rawSize;
    dataBytes = newData;
    ownsMemory = 1;
    size = newSize;
    if (position >= newSize) {
        position = 0;
        wrapOffset = 0;
    }
    int32_t high = position > used ? position : used;
    used = high < newSize ? high : newSize;
}

// Room for length bytes at the position; a growing buffer doubles until they fit.
bool Buffer::ensureRoom(int32_t length) {
    if (position < 0) return false;
    int64_t end = int64_t(position) + length;
    if (end <= size) return true;
    if (kind != BufferKind::Grow || end > INT32_MAX / 2) return false;
    int64_t grown = size > 0 ? size : 1;
    while (grown < end) grown *= 2;
    resize(int32_t(grown));
    return true;
}

int32_t Buffer::write(BufferType type, Value& value) {
    alignPosition();
    if (position >= size && kind != BufferKind::Grow) return -2;
    uint8_t bytes[8];
    const uint8_t* source = bytes;
    int32_t length = bufferTypeSize(type);
    switch (type) {
        case BufferType::U8: case BufferType::S8: bytes[0] = uint8_t(value.toInt()); break;
        case BufferType::U16: case BufferType::S16: {
            uint16_t v = uint16_t(value.toInt());
            std::memcpy(bytes, &v, 2);
            break;
        }
        case BufferType::U32: {
            uint32_t v = uint32_t(value.toInt64());
            std::memcpy(bytes, &v, 4);
            break;
        }
        case BufferType::S32: {
            int32_t v = value.toInt();
            std::memcpy(bytes, &v, 4);
            break;
        }
        case BufferType::F32: {
            float v = float(value.toReal());
            std::memcpy(bytes, &v, 4);
            break;
        }
        case BufferType::F64: {
            double v = value.toReal();
            std::memcpy(bytes, &v, 8);
            break;
        }
        case BufferType::Bool: bytes[0] = value.toBool() ? 1 : 0; break;
        case BufferType::U64: {
            int64_t v = value.toInt64();
            std::memcpy(bytes, &v, 8);
            break;
        }
        case BufferType::String: case BufferType::Text: {
            const char* text = value.stringText();
            if (!text) return -1;
            source = reinterpret_cast<const uint8_t*>(text);
            length = int32_t(std::strlen(text)) + (type == BufferType::String ? 1 : 0);
            break;
        }
        default: return -1;
    }
    if (!ensureRoom(length)) return -2;
    std::memcpy(dataBytes + position, source, size_t(length));
    position += length;
    if (position > used) used = position < size ? position : size;
    return 0;
}

int32_t Buffer::read(BufferType type, Value& out) {
    out.release();
    out = Value::makeReal(0);
    alignPosition();
    if (position < 0 || position >= size) {
        out.real = BufferReadFailure;
        return -1;
    }
    if (type == BufferType::String || type == BufferType::Text) {
        int32_t limit = used < size ? used : size;
        if (position >= limit) {
            out.real = BufferReadFailure;
            return -1;
        }
        const void* zero = std::memchr(dataBytes + position, 0, size_t(limit - position));
        int32_t length = zero ? int32_t(static_cast<const uint8_t*>(zero) - (dataBytes + position)) : limit - position;
        auto* text = static_cast<char*>(allocateTracked(size_t(length) + 1));
        std::memcpy(text, dataBytes + position, size_t(length));
        text[length] = 0;
        out.initString(text);
        freeTracked(text);
        position += length + 1;
        return 0;
    }
    int32_t length = bufferTypeSize(type);
    if (length == 0 || type == BufferType::F16) {
        if (type == BufferType::F16) position += 2;
        return -1;
    }
    if (int64_t(position) + length > size) {
        out.real = BufferReadFailure;
        return -1;
    }
    peek(position, type, out);
    position += length;
    return 0;
}

void Buffer::peek(int32_t offset, BufferType type, Value& out) {
    out.release();
    out = Value::makeReal(0);
    int32_t length = bufferTypeSize(type);
    if (offset < 0 || length == 0 || int64_t(offset) + length > size) return;
    const uint8_t* p = dataBytes + offset;
    switch (type) {
        case BufferType::U8: case BufferType::Bool: out.real = p[0]; break;
        case BufferType::S8: out.real = int8_t(p[0]); break;
        case BufferType::U16: { uint16_t v; std::memcpy(&v, p, 2); out.real = v; break; }
        case BufferType::S16: { int16_t v; std::memcpy(&v, p, 2); out.real = v; break; }
        case BufferType::U32: { uint32_t v; std::memcpy(&v, p, 4); out.real = v; break; }
        case BufferType::S32: { int32_t v; std::memcpy(&v, p, 4); out.real = v; break; }
        case BufferType::F32: { float v; std::memcpy(&v, p, 4); out.real = v; break; }
        case BufferType::F64: { double v; std::memcpy(&v, p, 8); out.real = v; break; }
        case BufferType::U64: { int64_t v; std::memcpy(&v, p, 8); out = Value::makeInt64(v); break; }
        default: break;
    }
}

int32_t Buffer::seek(BufferSeekBase base, int32_t offset) {
    switch (base) {
        case BufferSeekBase::Start:
            position = offset < 0 ? 0 : offset;
            wrapOffset = 0;
            break;
        case BufferSeekBase::Relative: {
            int64_t p = int64_t(position) + offset;
            position = p < 0 ? 0 : p > INT32_MAX ? INT32_MAX : int32_t(p);
            break;
        }
        case BufferSeekBase::End: {
            int32_t back = offset < 0 ? 0 : offset;
            position = size - (back < size ? back : size);
            wrapOffset = 0;
            break;
        }
    }
    return position;
}

int32_t Buffer::writeBytes(const void* source, int32_t elementSize, int32_t count) {
    int64_t total = int64_t(elementSize) * count;
    if (!source || total <= 0 || total > INT32_MAX) return 0;
    if (position < 0) position = 0;
    int32_t length = int32_t(total);
    if (kind == BufferKind::Grow) {
        if (int64_t(position) + length > size) {
            if (int64_t(position) + length > INT32_MAX) return 0;
            resize(position + length);
        }
    } else {
        if (size <= 0 || position >= size) return 0;
        if (length > size - position) length = size - position;
    }
    std::memcpy(dataBytes + position, source, size_t(length));
    position += length;
    if (position > used) used = position < size ? position : size;
    return length;
}

int32_t Buffer::readBytes(void* destination, int32_t elementSize, int32_t count) {
    int64_t total = int64_t(elementSize) * count;
    if (!destination || total <= 0) return 0;
    if (position < 0) position = 0;
    if (position >= size) return 0;
    int32_t length = total > size - position ? size - position : int32_t(total);
    std::memcpy(destination, dataBytes + position, size_t(length));
    position += length;
    return length;
}

int32_t Buffer::writeString(const char* text) {
    static const char missing[] = "\x04";
    scratch.release();
    scratch.flags = 0;
    scratch.initString(text ? text : missing);
    int32_t status = write(BufferType::String, scratch);
    scratch.clear();
    return status;
}

char* Buffer::readString() {
    scratch.release();
    scratch.setRaw(ValueKind::Undefined);
    read(BufferType::String, scratch);
    char* copy = duplicateString(scratch.stringText());
    scratch.clear();
    return copy;
}

bool Buffer::saveToFile(const char* name, int32_t offset, int32_t count) {
    if (!name || !dataBytes) return false;
    int32_t end = used < size ? used : size;
    if (offset < 0) offset = 0;
    if (offset > end) offset = end;
    if (count < 0 || count > end - offset) count = end - offset;
    return writeSaveFile(name, dataBytes + offset, size_t(count));
}
