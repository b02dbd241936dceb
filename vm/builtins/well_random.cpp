#include "vm/builtins/well_random.h"

// Seeded with 0 and the standard mask until a built-in seeds it.
WellRandomState WellRandom = {{38u, 162u, 567u, 1890u, 6210u, 20317u, 849u, 2811u, 9218u, 30140u,
                               2147451039u, 2147475503u, 6208u, 20311u, 829u, 2745u},
                              0u, 0u, WellStandardMask};

uint32_t wellSeed(uint32_t seed) {
    WellRandom.seed = seed;
    int32_t b = int32_t(seed);
    for (uint32_t& word : WellRandom.state) {
        // 32-bit wrap-around product, then an arithmetic shift as the sequence defines.
        int32_t next = int32_t(uint32_t(b) * 214013u + 2531011u);
        b = (next >> 16) & 0x7FFFFFFF;
        word = uint32_t(b);
    }
    WellRandom.index = 0;
    return seed;
}

void wellSetMask(uint8_t flag) {
    WellRandom.mask = flag ? WellAlternativeMask : WellStandardMask;
}

uint32_t wellNext() {
    uint32_t* s = WellRandom.state;
    uint32_t i = WellRandom.index;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    uint32_t d = a ^ ((a << 5) & WellRandom.mask);
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    WellRandom.index = i;
    return s[i];
}

uint32_t wellNext31() {
    return wellNext() & 0x7FFFFFFFu;
}

double randomReal(double x) {
    // 2^-32: maps every 32-bit output into [0, 1).
    constexpr double scale = 1.0 / 4294967296.0;
    return double(wellNext()) * scale * x;
}

int32_t randomInt(int32_t n) {
    uint32_t bound = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    uint32_t r = wellNext();
    if (bound == 0) return 0;
    return int32_t(r % bound);
}
