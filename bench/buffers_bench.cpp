// Typed buffer access against a plain memcpy loop over a std::vector: each
// run writes and then reads 10^7 values (U8, S32, F32, F64 in turn) through
// Buffer::write/Buffer::read and through the plain loop, and prints
// NAME BUFFER_NS PLAIN_NS RATIO (nanoseconds per value written and read back).
// Both sides' checksums (the bits of every value read, a NaN as one pattern) go
// to standard error; the exit status is 1 when they differ.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/buffer.h"

namespace {

int64_t kValues = 10000000;  // VALUES in the environment changes it
constexpr BufferType kTypes[4] = {BufferType::U8, BufferType::S32, BufferType::F32, BufferType::F64};
constexpr int kSizes[4] = {1, 4, 4, 8};

double valueAt(int64_t i) {
    switch (i & 3) {
        case 0: return double(i & 0xFF);
        case 1: return double(int32_t(i * 7 - 5000000));
        case 2: return double(float(double(i) * 0.5));
        default: return double(i) * 0.25;
    }
}

// A value read, folded into a checksum of bits: a wrap buffer's last lap read
// from its start gives values of other types' bytes, NaNs among them, which a
// sum would swallow. Every NaN folds as one pattern, as either side may quieten it.
inline void fold(uint64_t& checksum, double x) {
    uint64_t bits = 0x7FF8000000000000ull;
    if (x == x) std::memcpy(&bits, &x, 8);
    checksum = (checksum ^ bits) * 1099511628211ull;
}

// Sums land here so the loops cannot be dropped.
volatile double sink;

double now() { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Run {
    const char* name;
    BufferKind kind;
    int32_t alignment;
    int32_t initialSize;  // 0: room for every value
};

// Not inlined, so callgrind can count each side alone (bench/buffers --instructions).
[[gnu::noinline]] double bufferSide(const Run& run, uint64_t& checksum) {
    Buffer b;
    b.initAllocated(run.initialSize ? run.initialSize : int32_t(kValues * 8), run.kind, run.alignment);
    const double start = now();
    for (int64_t i = 0; i < kValues; ++i) {
        Value v = Value::makeReal(valueAt(i));
        b.write(kTypes[i & 3], v);
    }
    benchmark::ClobberMemory();
    b.seek(BufferSeekBase::Start, 0);
    // A Wrap buffer holds only the last lap: read back the same number of values from its start.
    uint64_t sum = 1469598103934665603ull;
    Value out = Value::makeReal(0);
    for (int64_t i = 0; i < kValues; ++i) {
        b.read(kTypes[i & 3], out);
        fold(sum, out.real);
    }
    sink = double(sum);
    const double elapsed = now() - start;
    checksum = sum;
    return elapsed / double(kValues);
}

// The same layout by hand: aligned offsets, doubling growth, byte-wise wrapping.
[[gnu::noinline]] double plainSide(const Run& run, uint64_t& checksum) {
    const int64_t a = run.alignment;
    std::vector<uint8_t> bytes(size_t(run.initialSize ? run.initialSize : kValues * 8));
    const int64_t size0 = int64_t(bytes.size());
    const bool wrap = run.kind == BufferKind::Wrap, grow = run.kind == BufferKind::Grow;
    const double start = now();
    int64_t pos = 0, wrapOffset = 0;
    auto place = [&](int n) {
        pos = ((pos + wrapOffset + a - 1) / a) * a - wrapOffset;
        if (wrap && pos >= int64_t(bytes.size())) {
            pos -= int64_t(bytes.size());
            wrapOffset = (wrapOffset + int64_t(bytes.size())) % a;
        }
        if (grow && pos + n > int64_t(bytes.size())) {
            size_t grown = bytes.size();
            while (int64_t(grown) < pos + n) grown *= 2;
            bytes.resize(grown);
        }
    };
    auto move = [&](uint8_t* scratch, int n, bool store) {
        if (wrap && pos + n > int64_t(bytes.size())) {
            for (int k = 0; k < n; ++k) {
                if (store) bytes[size_t(pos)] = scratch[k]; else scratch[k] = bytes[size_t(pos)];
                if (++pos == int64_t(bytes.size())) {
                    pos = 0;
                    wrapOffset = (wrapOffset + int64_t(bytes.size())) % a;
                }
            }
            return;
        }
        if (store) std::memcpy(&bytes[size_t(pos)], scratch, size_t(n)); else std::memcpy(scratch, &bytes[size_t(pos)], size_t(n));
        pos += n;
        if (wrap && pos == int64_t(bytes.size())) {
            pos = 0;
            wrapOffset = (wrapOffset + int64_t(bytes.size())) % a;
        }
    };
    for (int64_t i = 0; i < kValues; ++i) {
        const int n = kSizes[i & 3];
        uint8_t scratch[8];
        const double d = valueAt(i);
        switch (i & 3) {
            case 0: scratch[0] = uint8_t(d); break;
            case 1: { int32_t x = int32_t(d); std::memcpy(scratch, &x, 4); break; }
            case 2: { float x = float(d); std::memcpy(scratch, &x, 4); break; }
            default: std::memcpy(scratch, &d, 8); break;
        }
        place(n);
        move(scratch, n, true);
    }
    benchmark::ClobberMemory();
    pos = 0;
    wrapOffset = 0;
    uint64_t sum = 1469598103934665603ull;
    for (int64_t i = 0; i < kValues; ++i) {
        const int n = kSizes[i & 3];
        uint8_t scratch[8];
        place(n);
        move(scratch, n, false);
        switch (i & 3) {
            case 0: fold(sum, scratch[0]); break;
            case 1: { int32_t x; std::memcpy(&x, scratch, 4); fold(sum, x); break; }
            case 2: { float x; std::memcpy(&x, scratch, 4); fold(sum, double(x)); break; }
            default: { double x; std::memcpy(&x, scratch, 8); fold(sum, x); break; }
        }
    }
    sink = double(sum);
    const double elapsed = now() - start;
    (void)size0;
    checksum = sum;
    return elapsed / double(kValues);
}

}  // namespace

int main() {
    if (const char* n = std::getenv("VALUES")) kValues = std::atoll(n);
    const Run runs[] = {
        {"fixed-align1", BufferKind::Fixed, 1, 0},
        {"fixed-align4", BufferKind::Fixed, 4, 0},
        {"grow-from-1", BufferKind::Grow, 1, 1},
        {"wrap-4096", BufferKind::Wrap, 1, 4096},
    };
    int status = 0;
    const char* only = std::getenv("RUN");  // one run by name
    for (const Run& run : runs) {
        if (only && std::strcmp(only, run.name) != 0) continue;
        uint64_t bufferSum = 0, plainSum = 0;
        const double bufferNs = bufferSide(run, bufferSum);
        const double plainNs = plainSide(run, plainSum);
        std::printf("%s %.2f %.2f %.2f\n", run.name, bufferNs, plainNs, bufferNs / plainNs);
        std::fprintf(stderr, "%s checksum buffer %016llx plain %016llx%s\n", run.name,
                     static_cast<unsigned long long>(bufferSum), static_cast<unsigned long long>(plainSum),
                     bufferSum == plainSum ? "" : " DIFFER");
        if (bufferSum != plainSum) status = 1;
    }
    return status;
}
