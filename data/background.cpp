#include "data/background.h"

#include "vm/real_conversions.h"

uint32_t packColourWithAlpha(uint32_t colour, float alpha) {
    // Limited above before converting, so a huge alpha is opaque; NaN and the
    // negative infinity convert to the lowest integer and land on 0.
    float scaled = alpha * 255.0f;
    if (scaled > 255.0f) scaled = 255.0f;
    const int32_t whole = truncateToInt32(double(scaled));
    const uint32_t a = whole < 0 ? 0u : uint32_t(whole);
    return a << 24 | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}
