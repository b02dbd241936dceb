#pragma once
// A text buffer for answers that may hold a password: it grows by moving into
// a new block and wiping the old one, and wipes its bytes when cleared or
// destroyed, so no copy of the text is left behind in freed memory.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string.h>
#include <utility>

namespace platform {

class WipedText {
public:
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    // Moving hands the block over whole; nothing is left to wipe behind.
    WipedText(WipedText&& other) noexcept { *this = std::move(other); }
    WipedText& operator=(WipedText&& other) noexcept {
        if (this != &other) {
            release();
            block = std::move(other.block);
            capacity = other.capacity;
            length = other.length;
            other.capacity = 0;
            other.length = 0;
        }
        return *this;
    }
    ~WipedText() { release(); }

    const char* c_str() const { return block ? block.get() : ""; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }

    // Wipes the text; the block is kept for reuse.
    void clear() {
        if (block) explicit_bzero(block.get(), capacity);
        length = 0;
    }
    // Wipes and frees the block.
    void release() {
        clear();
        block.reset();
        capacity = 0;
    }
    void assign(const char* text) {
        clear();
        if (text) append(text, std::strlen(text));
    }
    void append(const char* bytes, size_t count) {
        reserve(length + count);
        std::memcpy(block.get() + length, bytes, count);
        length += count;
        block[length] = '\0';
    }
    void append(char c) { append(&c, 1); }
    // Drops the bytes after the first count, wiping them.
    void truncate(size_t count) {
        if (count >= length) return;
        explicit_bzero(block.get() + count, length - count);
        length = count;
    }
    void reserve(size_t count) {
        if (count + 1 <= capacity) return;
        size_t grown = capacity ? capacity * 2 : 64;
        while (grown < count + 1) grown *= 2;
        std::unique_ptr<char[]> next(new char[grown]());
        if (block) {
            std::memcpy(next.get(), block.get(), length + 1);
            explicit_bzero(block.get(), capacity);
        }
        block = std::move(next);
        capacity = grown;
    }
    // The block's whole capacity, for checks that it was wiped.
    const char* rawBlock() const { return block.get(); }
    size_t rawCapacity() const { return capacity; }

private:
    std::unique_ptr<char[]> block;
    size_t capacity = 0;
    size_t length = 0;
};

}  // namespace platform
