/*
 * Does the arithmetic on colours kept as packed words or as three separate bytes: blends,
 * conversions to and from hue, saturation and value, and reordering. Blends go channel by channel
 * through blendChannel and channelByte, which wraps to 8 bits, while the HSV conversions end in
 * unitToByte, which clamps. No state is kept, and output buffers belong to the caller, who must
 * provide three bytes. The last function is separate: it rewrites '#' in text in place.
 */
#include "graphics/draw2d/colour.h"

#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace {

// The low 8 bits of a rounded channel; NaN and values outside the 32-bit range
// (which a float-to-int conversion leaves undefined) give 0.
uint32_t channelByte(double value) {
    double rounded = std::nearbyint(value);
    // The range test is put so that NaN fails it. Values past a byte wrap and are not clamped: 0
    // blended to 200 at t = 1.5 gives 300, which is kept as 44.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return 0;
    return uint32_t(int32_t(rounded)) & 0xFF;
}

double blendChannel(uint32_t a, uint32_t b, int shift, float t) {
    double tt = t;
    return double((a >> shift) & 0xFF) * (1.0 - tt) + double((b >> shift) & 0xFF) * tt;
}

// x × 255 + 0.5 truncated and clamped to a byte.
uint8_t unitToByte(double x) {
    double v = std::trunc(x * 255.0 + 0.5);
    if (!(v > 0.0)) return 0;
    return v >= 255.0 ? 255 : uint8_t(v);
}

}  // namespace

uint32_t mergeColour(uint32_t a, uint32_t b, float t) {
    return channelByte(blendChannel(a, b, 0, t)) | channelByte(blendChannel(a, b, 8, t)) << 8 |
           channelByte(blendChannel(a, b, 16, t)) << 16;
}

void blendColourBytes(uint8_t* out, uint32_t a, uint32_t b, float t) {
    uint32_t c = mergeColour(a, b, t);
    out[0] = uint8_t(c);
    out[1] = uint8_t(c >> 8);
    out[2] = uint8_t(c >> 16);
}

void rgbToHsvBytes(uint8_t* out, uint32_t word) {
    const double r = double((word >> 16) & 0xFF) / 255.0;
    const double g = double((word >> 8) & 0xFF) / 255.0;
    const double b = double(word & 0xFF) / 255.0;
    const double max = std::fmax(r, std::fmax(g, b));
    const double min = std::fmin(r, std::fmin(g, b));
    const double s = max == 0.0 ? 0.0 : (max - min) / max;
    double h = 0.0;
    // A saturation of 0 means black or grey, with no hue; past this test delta is above zero, so
    // the divisions are defined. Pure green gives 120 degrees, stored as 120 / 360 × 255 = 85.
    if (s != 0.0) {
        const double delta = max - min;
        if (r == max)
            h = 60.0 * (g - b) / delta;
        else if (g == max)
            h = 60.0 * (b - r) / delta + 120.0;
        else
            h = 60.0 * (r - g) / delta + 240.0;
        // Only the red branch can go below zero, when blue exceeds green: magenta gives -60, which
        // becomes 300.
        if (h < 0.0) h += 360.0;
    }
    out[0] = unitToByte(h / 360.0);
    out[1] = unitToByte(s);
    out[2] = unitToByte(max);
}

void colourToHsvBytes(uint8_t* out, uint32_t colour) {
    rgbToHsvBytes(out, (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
}

void hsvBytesToRgb(uint8_t* out, const uint8_t* hsv) {
    double h = double(hsv[0]) * 360.0 / 255.0;
    // Byte 255 is exactly 360 degrees. Left alone it would make i equal 6 and take the default
    // case, giving magenta for a full red.
    if (h == 360.0) h = 0.0;
    const double s = double(hsv[1]) / 255.0;
    const double v = double(hsv[2]) / 255.0;
    double r = v, g = v, b = v;
    if (s != 0.0) {
        const int i = int(h / 60.0);
        const double f = h / 60.0 - i;
        const double p = v * (1.0 - s);
        const double q = v * (1.0 - s * f);
        const double t = v * (1.0 - s * (1.0 - f));
        switch (i) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    out[0] = unitToByte(b);
    out[1] = unitToByte(g);
    out[2] = unitToByte(r);
}

uint32_t hsvToColour(const uint8_t* hsv) {
    uint8_t bgr[3];
    hsvBytesToRgb(bgr, hsv);
    return uint32_t(bgr[2]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]) << 16;
}

uint8_t* storeColourBytes(uint8_t* buffer, uint8_t a, uint8_t b, uint8_t c) {
    buffer[0] = a;
    buffer[1] = b;
    buffer[2] = c;
    return buffer;
}

uint8_t* storeColourBytesReversed(uint8_t* record, uint8_t a, uint8_t b, uint8_t c) {
    record[2] = a;
    record[1] = b;
    record[0] = c;
    return record;
}

// All three bytes are read before any is written, so out and in may be the same array.
void reverseColourBytes(uint8_t* out, const uint8_t* in) {
    uint8_t first = in[0], middle = in[1], last = in[2];
    out[0] = last;
    out[1] = middle;
    out[2] = first;
}

uint32_t packColourBytes(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]);
}

int32_t convertHashNewlines(char* text) {
    if (!text) return 0;
    const char* read = text;
    char* write = text;
    int32_t written = 0;
    bool previousWasBackslash = false;
    while (*read) {
        const char* start = read;
        const uint32_t cp = utf8DecodeNext(&read);
        if (read == start) break;  // nothing decoded: the terminator
        if (cp == '#') {
            // For the text a\#b the backslash is already written and counted, so it is overwritten
            // and written stays as it is; the result is a#b with 3 characters.
            if (previousWasBackslash && written > 0) {
                write[-1] = '#';  // the backslash just written becomes the '#'
            } else {
                *write++ = '\r';
                ++written;
            }
        } else {
            // The bytes as they stand: the write position never passes the read one.
            const size_t n = size_t(read - start);
            std::memmove(write, start, n);
            write += n;
            ++written;
        }
        previousWasBackslash = cp == '\\';
    }
    *write = '\0';
    return written;
}
