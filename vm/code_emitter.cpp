#include "vm/code_emitter.h"

#include <cstring>

#include "vm/tracking_allocator.h"

CodeEmitter::CodeEmitter(int32_t capacityBytes) {
    capacity = capacityBytes > 0 ? capacityBytes : 4;
    begin = static_cast<uint8_t*>(allocateTracked(size_t(capacity)));
    writePosition = begin;
    data = begin;
    ownsData = 1;
}

void CodeEmitter::ensureRoom(int32_t bytes) {
    if (freeSize() >= bytes) return;
    int32_t used = usedSize();
    while (capacity - used < bytes) capacity *= 2;
    auto* block = static_cast<uint8_t*>(allocateTracked(size_t(capacity)));
    std::memcpy(block, begin, size_t(used));
    freeTracked(begin);
    begin = block;
    writePosition = begin + used;
    data = begin;
}

void CodeEmitter::emit(uint32_t word) {
    emitWords(&word, 1);
}

void CodeEmitter::emit(uint32_t first, uint32_t second) {
    uint32_t words[2] = {first, second};
    emitWords(words, 2);
}

void CodeEmitter::emitBool(bool value) {
    emit(value ? 1u : 0u);
}

void CodeEmitter::emitFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    emit(bits);
}

void CodeEmitter::emitWords(const uint32_t* words, int32_t count) {
    if (count <= 0) return;
    ensureRoom(count * 4);
    std::memcpy(writePosition, words, size_t(count) * 4);
    writePosition += count * 4;
    size = usedSize();
}
