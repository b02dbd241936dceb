#pragma once
// Items of the VMStack and their access. The stack grows toward lower
// addresses; pushing N bytes lowers the top by N. Item sizes by operand type:
//   0 double 8, 1 float 4, 2 int32 4, 3 int64 8, 4 bool 4 (non-zero true),
//   5 a whole 16-byte Value, 6 a RefString reference (a native pointer: 8),
//   15 int16 pushed as a 4-byte int32 item.
// Because 4-byte items exist, items are only 4-byte aligned: every access goes
// through these helpers (byte copies), never through a typed pointer into the
// stack. Call arguments are the exception: the call handlers align them before
// handing a Value* to a callee.
#include <cstdint>
#include <cstring>

#include "vm/value.h"

namespace VMStack {

constexpr int32_t InitialSize = 0x4000;
constexpr int32_t SizeStep = 0x4000;     // block sizes are multiples of this
constexpr int32_t RoomMargin = 1024;     // free bytes kept below the top (64 values)
constexpr int32_t ValueSize = 16;
constexpr int32_t StringItemSize = int32_t(sizeof(RefString*));

template <class T>
inline T read(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <class T>
inline void write(uint8_t* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}
template <class T>
inline uint8_t* push(uint8_t* sp, const T& v) {
    sp -= sizeof(T);
    std::memcpy(sp, &v, sizeof v);
    return sp;
}
template <class T>
inline T pop(uint8_t*& sp) {
    T v;
    std::memcpy(&v, sp, sizeof v);
    sp += sizeof(T);
    return v;
}

// Values: the bytes of a 16-byte item; moving one moves its references.
inline Value readValue(const uint8_t* at) { return read<Value>(at); }
inline void writeValue(uint8_t* at, const Value& v) { write(at, v); }
inline uint8_t* pushValue(uint8_t* sp, const Value& v) { return push(sp, v); }
inline Value popValue(uint8_t*& sp) { return pop<Value>(sp); }
// Releases the Value item at an address and leaves it Undefined.
inline void releaseValueAt(uint8_t* at) {
    Value v = readValue(at);
    v.clear();
    writeValue(at, v);
}

inline RefString* readString(const uint8_t* at) { return read<RefString*>(at); }
inline uint8_t* pushString(uint8_t* sp, RefString* s) { return push(sp, s); }

}  // namespace VMStack

// Stack bytes of an item of an operand type: 0 and 3 → 8, 5 → 16, 1, 2 and 4 → 4,
// 6 → a pointer's size, other types 0.
inline int32_t operandStackSize(uint8_t type) {
    switch (type & 0xF) {
        case 0: case 3: return 8;
        case 1: case 2: case 4: return 4;
        case 5: return VMStack::ValueSize;
        case 6: return VMStack::StringItemSize;
        default: return 0;
    }
}

// Turns the item at sp of an operand type into a Value and returns the address
// after it: double, float, int32, int64 → Real; bool → Bool 0 or 1; a Value is
// copied bitwise; a string item → String owning its record; 9 → Undefined
// (nothing consumed). Other types leave out untouched and consume nothing.
// Only kind and payload are written for the converted kinds.
uint8_t* popOperand(Value& out, uint8_t type, uint8_t* sp);
