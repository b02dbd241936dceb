#pragma once
// A growable byte buffer in which the standard objects assemble texts (array
// join, error texts, replacements). The text stays zero-terminated.
#include <cstddef>

struct TextBuffer {
    char* text = nullptr;
    size_t capacity = 0;
    size_t length = 0;

    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer() { clear(); }

    // Makes room for n more bytes and the terminator; false when the size
    // cannot be represented or allocated (the buffer is then unchanged).
    bool reserve(size_t n);
    // Appends a C text (null appends nothing); false as for reserve.
    bool append(const char* s);
    bool append(const char* s, size_t n);
    // Frees the bytes and zeroes the three fields.
    void clear();
    const char* c_str() const { return text ? text : ""; }
};
