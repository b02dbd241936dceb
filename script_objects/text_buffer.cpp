/*
 * Grows one heap block geometrically and keeps a zero after the last byte, so append only has to
 * make room, copy and advance length.
 */
#include "script_objects/text_buffer.h"

#include <cstdint>
#include <cstring>

#include "base/tracking_allocator.h"

bool TextBuffer::reserve(size_t n) {
    if (capacity > length && capacity - length - 1 >= n) return true;
    // Keeps length + n + 1 and its 1.5-fold growth from wrapping round size_t.
    if (n > SIZE_MAX / 2 - length - 2) return false;
    // Grows by half again, or to 1.5 times what is needed when that is more.
    size_t grown = capacity ? capacity + capacity / 2 : n + n / 2;
    if (grown < length + n + 1) grown = (n + length) + (n + length) / 2 + 1;
    char* bigger = static_cast<char*>(allocateTracked(grown));
    if (!bigger) return false;
    if (text) {
        std::memcpy(bigger, text, length + 1);
        freeTracked(text);
    } else {
        bigger[0] = '\0';
    }
    text = bigger;
    capacity = grown;
    return true;
}

// s must not point into this buffer: reserve may free the old block before the copy.
bool TextBuffer::append(const char* s, size_t n) {
    if (!s) return true;
    if (!reserve(n + 1)) return false;
    std::memcpy(text + length, s, n);
    length += n;
    text[length] = '\0';
    return true;
}

bool TextBuffer::append(const char* s) { return s ? append(s, std::strlen(s)) : true; }

void TextBuffer::clear() {
    if (text) freeTracked(text);
    text = nullptr;
    capacity = 0;
    length = 0;
}
