#include "vm/string_builder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/tracking_allocator.h"

namespace {
char scratch[StringBuilder::ScratchSize];
}

StringBuilder::StringBuilder() : capacity_(InitialCapacity) {
    text_ = static_cast<char*>(allocateTracked(size_t(capacity_)));
    if (text_) text_[0] = '\0';
    else capacity_ = 0;
}

StringBuilder::~StringBuilder() {
    freeTracked(text_);
}

void StringBuilder::append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n < 0) return;
    if (n >= ScratchSize) n = ScratchSize - 1;
    appendBytes(scratch, n);
}

void StringBuilder::appendText(const char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    if (n > size_t(INT32_MAX / 2)) n = size_t(INT32_MAX / 2);
    appendBytes(text, int32_t(n));
}

void StringBuilder::appendBytes(const char* bytes, int32_t count) {
    // Grow by the piece plus 1,024 whenever the piece, its terminator and one
    // spare byte would reach the capacity.
    if (int64_t(length_) + count + 2 >= capacity_) {
        int64_t grown = int64_t(capacity_) + count + 1024;
        if (grown > INT32_MAX) return;
        if (!growTrackedUncleared(text_, size_t(grown))) return;  // out of memory: the piece is dropped, the text stays whole
        capacity_ = int32_t(grown);
    }
    std::memcpy(text_ + length_, bytes, size_t(count));
    length_ += count;
    text_[length_] = '\0';
}
