#pragma once
// Bounds-checked reads of a debugger request, shared by the link and the state
// replies: nothing is read past the end of the request.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/buffer.h"

// Bounds-checked little-endian reads from a request buffer's position. A read
// that would pass the end fails and leaves the position where it was.
class DebuggerRequestReader {
public:
    explicit DebuggerRequestReader(Buffer& request) : request_(request) {}

    int64_t left() const {
        const int64_t end = std::max<int64_t>(request_.size, 0);
        return request_.data() && request_.position >= 0 && request_.position < end ? end - request_.position : 0;
    }
    bool bytes(void* out, int64_t count) {
        if (count < 0 || count > left()) return false;
        std::memcpy(out, request_.data() + request_.position, size_t(count));
        request_.position += int32_t(count);
        return true;
    }
    bool u32(uint32_t& out) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool i32(int32_t& out) {
        uint32_t v;
        if (!u32(v)) return false;
        out = int32_t(v);
        return true;
    }
    bool u64(uint64_t& out) {
        uint32_t low, high;
        int32_t at = request_.position;
        if (!u32(low) || !u32(high)) {
            request_.position = at;
            return false;
        }
        out = uint64_t(high) << 32 | low;
        return true;
    }
    bool f64(double& out) {
        uint64_t bits;
        if (!u64(bits)) return false;
        std::memcpy(&out, &bits, 8);
        return true;
    }
    // A text as the records write it: uint32 (length + 1), the bytes, a zero byte.
    bool text(std::string& out) {
        uint32_t n;
        int32_t at = request_.position;
        if (!u32(n) || n < 1 || int64_t(n) > left()) {
            request_.position = at;
            return false;
        }
        const char* start = reinterpret_cast<const char*>(request_.data() + request_.position);
        out.assign(start, strnlen(start, n - 1));
        request_.position += int32_t(n);
        return true;
    }
    // A text as the debugger sends it in a request: uint32 byte count n, then n
    // bytes with no terminator (a zero byte inside ends the text).
    bool rawText(std::string& out) {
        uint32_t n;
        int32_t at = request_.position;
        if (!u32(n) || int64_t(n) > left()) {
            request_.position = at;
            return false;
        }
        const char* start = reinterpret_cast<const char*>(request_.data() + request_.position);
        out.assign(start, strnlen(start, n));
        request_.position += int32_t(n);
        return true;
    }
    // A count of items of itemBytes each, cut to what the request still holds.
    bool count(uint32_t& out, int64_t itemBytes) {
        if (!u32(out)) return false;
        out = uint32_t(std::min<int64_t>(out, left() / itemBytes));
        return true;
    }
    // The same for a count sent as a signed word: a negative count is none.
    bool signedCount(uint32_t& out, int64_t itemBytes) {
        int32_t n;
        if (!i32(n)) return false;
        out = uint32_t(std::min<int64_t>(std::max(n, 0), left() / itemBytes));
        return true;
    }

private:
    Buffer& request_;
};
