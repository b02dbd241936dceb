#pragma once
// A growable block of instruction words for building bytecode at run time.
#include <cstdint>

#include "vm/code_table.h"

class CodeEmitter : public CodeBufferBase {
public:
    explicit CodeEmitter(int32_t capacityBytes);

    int32_t usedSize() const { return int32_t(writePosition - begin); }
    int32_t freeSize() const { return int32_t(begin + capacity - writePosition); }
    const uint8_t* bytes() const { return begin; }

    void emit(uint32_t word);
    void emit(uint32_t first, uint32_t second);
    void emitBool(bool value);
    void emitFloat(float value);
    void emitWords(const uint32_t* words, int32_t count);

private:
    bool ensureRoom(int32_t bytes);  // false after raising the out-of-memory error

    uint8_t* begin = nullptr;
    uint8_t* writePosition = nullptr;
    int32_t capacity = 0;
};
