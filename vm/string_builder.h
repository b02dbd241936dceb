#pragma once
// A growable zero-terminated text in one tracked block, for assembling reports.
#include <cstdint>

class StringBuilder {
public:
    static constexpr int32_t InitialCapacity = 102400;
    static constexpr int32_t ScratchSize = 16384;  // one formatted piece: at most 16,383 characters

    StringBuilder();
    virtual ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    // Formats one piece through the shared scratch and appends it.
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends text as it stands, whatever its length.
    void appendText(const char* text);

    const char* text() const { return text_ ? text_ : ""; }
    int32_t length() const { return length_; }
    int32_t capacity() const { return capacity_; }

private:
    void appendBytes(const char* bytes, int32_t count);

    int32_t capacity_;
    char* text_;
    int32_t length_ = 0;
};
