/*
 * Builds a block of instruction words that grows as they are emitted. The public emit methods all
 * end in emitWords, which first asks ensureRoom for space, so the write pointer moves only once
 * the bytes fit. The inherited data and size follow the block after each successful write.
 */
#include "vm/code_emitter.h"

#include <climits>
#include <cstring>

#include "base/tracking_allocator.h"
#include "vm/value.h"

CodeEmitter::CodeEmitter(int32_t capacityBytes) {
    capacity = capacityBytes > 0 ? capacityBytes : 4;
    begin = static_cast<uint8_t*>(allocateTracked(size_t(capacity)));
    if (!begin) {
        capacity = 0;
        raiseOutOfMemory("starting a code buffer");
    }
    writePosition = begin;
    data = begin;
    ownsData = 1;
}

// Doubles the capacity until the request fits: with 8 of 8 bytes used and 8 more wanted, the block
// becomes 16. Growth moves the block, so pointers taken earlier from bytes() no longer hold.
bool CodeEmitter::ensureRoom(int32_t bytes) {
    if (begin && freeSize() >= bytes) return true;
    int32_t used = usedSize();
    int64_t grown = capacity > 0 ? capacity : 4;
    while (grown - used < bytes) grown *= 2;
    auto* block = grown <= INT32_MAX ? static_cast<uint8_t*>(allocateTracked(size_t(grown))) : nullptr;
    if (!block) {
        raiseOutOfMemory("growing a code buffer");
        return false;  // the words are dropped; what was emitted stays
    }
    if (used > 0) std::memcpy(block, begin, size_t(used));
    freeTracked(begin);
    capacity = int32_t(grown);
    begin = block;
    writePosition = begin + used;
    data = begin;
    return true;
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
    if (count <= 0 || !ensureRoom(count * 4)) return;
    std::memcpy(writePosition, words, size_t(count) * 4);
    writePosition += count * 4;
    size = usedSize();
}
