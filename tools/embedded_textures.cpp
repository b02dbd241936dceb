/*
 * Draws particle shapes from formulas, adds a rendered font sheet, and packs the pictures into one
 * byte block that can be written out as C++ source. shapeAlpha gives the coverage at a point,
 * particleShapePicture averages it into pixels, and rawTexturePayload puts a header before them.
 * runtimeEmbeddedTexturePayloads fills its slots this way, embeddedTextureBlock joins the slots
 * behind a table of sizes and offsets, and embeddedTextureBlockSource prints the block as an
 * array. The steps share no state: each works on the earlier one's return value, and the font
 * metrics travel beside the payloads.
 */
#include "tools/embedded_textures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tools/font_render.h"

namespace {

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes that must already exist, so the caller has to size the buffer past at + 3
// first.
void setLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

constexpr double kPi = 3.14159265358979323846;

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A fixed hash of a lattice point to [0, 1), for the smoke's noise.
double latticeNoise(int x, int y) {
    // Unsigned arithmetic wraps by definition, so negative coordinates are fine and a given point
    // gives the same value in every build.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFFFF) / 65536.0;
}

// Smoothly interpolated lattice noise with cells of the given size.
double smoothNoise(double x, double y, double cell) {
    const double gx = x / cell, gy = y / cell;
    // floor rather than a plain cast, which would round towards zero and give the two cells around
    // 0 the same index.
    const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
    const double fx = gx - ix, fy = gy - iy;
    // The fade 3t² - 2t³ is flat at both ends, so neighbouring cells meet without a crease; a
    // quarter of the way across, the weight is 0.156.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = latticeNoise(ix, iy) * (1 - sx) + latticeNoise(ix + 1, iy) * sx;
    const double bottom = latticeNoise(ix, iy + 1) * (1 - sx) + latticeNoise(ix + 1, iy + 1) * sx;
    return top * (1 - sy) + bottom * sy;
}

// Inside the five-pointed star of outer radius 30 with its top point up.
bool insideStar(double x, double y) {
    const double r = std::hypot(x, y);
    if (r == 0) return true;
    // Fold the angle into one arm: the edge runs from the tip (30) to the notch (12).
    double a = std::atan2(-y, x) - kPi / 2;
    const double arm = 2 * kPi / 5;
    a = std::fmod(std::fabs(a), arm);
    if (a > arm / 2) a = arm - a;
    const double tipX = 30, notchX = 12 * std::cos(arm / 2), notchY = 12 * std::sin(arm / 2);
    // The point in the arm's frame must lie on the centre's side of the tip-notch edge.
    const double px = r * std::cos(a), py = r * std::sin(a);
    return (notchX - tipX) * py - notchY * (px - tipX) <= 0;
}

// The coverage of shape s at the offset (x, y) from the picture's centre, 0..1.
double shapeAlpha(int s, double x, double y) {
    const double r = std::hypot(x, y);
    switch (s) {
    case 0: return std::fabs(x) < 4 && std::fabs(y) < 4 ? 1 : 0;  // pixel
    case 1: return r < 30 ? 1 : 0;                                  // disk
    case 2: return std::fabs(x) < 30 && std::fabs(y) < 30 ? 1 : 0;  // square
    // Full strength up to 24 from the centre, then a fade to nothing at 30: at x = 27 the coverage
    // is 3 / 6 = 0.5.
    case 3: return std::fabs(y) < 3 && std::fabs(x) < 30 ? clamp01((30 - std::fabs(x)) / 6) : 0;  // line
    case 4: return insideStar(x, y) ? 1 : 0;                        // star
    case 5: return r > 26 && r < 30 ? 1 : 0;                        // circle
    // A bell curve over the radius, peaking at 24; at 30 it has dropped to exp(-2), about 0.14,
    // and past 31 it is cut off.
    case 6: return std::exp(-(r - 24) * (r - 24) / 18.0) * (r < 31 ? 1 : 0);  // ring
    case 7: return clamp01(1 - (r / 30) * (r / 30));                // sphere
    case 8: {                                                       // flare
        const double rays = std::exp(-std::fabs(x) / 1.5) + std::exp(-std::fabs(y) / 1.5);
        // The sum can pass 1 (2.2 at the very centre), hence the outer clamp.
        return clamp01(std::exp(-r * r / 128.0) + rays * clamp01(1 - r / 31) * 0.6);
    }
    case 9: {                                                       // spark
        const double along = clamp01(1 - r / 31);
        return clamp01((std::exp(-std::fabs(x) / 1.2) + std::exp(-std::fabs(y) / 1.2)) * along);
    }
    // The clamp has to come before pow: a negative base with the exponent 1.5 would give NaN,
    // which clamp01 passes through.
    case 10: return std::pow(clamp01(1 - r / 31), 1.5);            // explosion
    case 11: {                                                      // cloud: four soft blobs
        // Each row is a blob's centre x, centre y and radius.
        const double blobs[4][3] = {{-12, 4, 12}, {10, 6, 13}, {0, -6, 15}, {2, 12, 11}};
        double a = 0;
        for (const auto& b : blobs) {
            const double d = std::hypot(x - b[0], y - b[1]) / b[2];
            a += std::exp(-2 * d * d);
        }
        // The last factor fades the blobs out between radius 27 and 31.
        return clamp01(a * 0.8) * clamp01((31 - r) / 4);
    }
    case 12:                                                        // smoke: a blob broken by noise
        // The noise scales the blob by 0.45 to 1.35. Adding 40 shifts the noise pattern relative
        // to the centre.
        return clamp01((1 - r / 30) * (0.45 + 0.9 * smoothNoise(x + 40, y + 40, 9)));
    case 13: {                                                      // snow: three crossed bars
        double a = 0;
        for (int k = 0; k < 3; ++k) {
            // Distance from the point to a line through the centre at 0, 60 or 120 degrees. Taking
            // the maximum keeps the crossing at 1 instead of adding the bars up.
            const double t = k * kPi / 3, across = std::fabs(-x * std::sin(t) + y * std::cos(t));
            a = std::max(a, across < 2.5 ? 1.0 : 0.0);
        }
        return r < 28 ? a : 0;
    }
    default: return 0;
    }
}

}  // namespace

std::vector<uint8_t> particleShapePicture(int shape) {
    constexpr int side = int(kParticleShapeSide), samples = 4;
    // Every byte starts at 255, so the picture is white throughout and the loop writes just the
    // alpha byte of each pixel.
    std::vector<uint8_t> out(size_t(side) * side * 4, 0xFF);
    for (int py = 0; py < side; ++py)
        for (int px = 0; px < side; ++px) {
            // Four by four samples a pixel smooth the hard edges.
            double sum = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx)
                    sum += shapeAlpha(shape, px + (sx + 0.5) / samples - side / 2.0,
                                      py + (sy + 0.5) / samples - side / 2.0);
            // With 8 of the 16 samples covered the mean is 0.5, and 127.5 rounds to 128.
            out[(size_t(py) * side + px) * 4 + 3] = uint8_t(std::lround(clamp01(sum / (samples * samples)) * 255));
        }
    return out;
}

// Writes a 16-byte header of four little-endian words, then the pixels as given. Their length
// isn't compared with width and height, so the caller must keep them in step.
std::vector<uint8_t> rawTexturePayload(uint32_t width, uint32_t height, uint32_t kind,
                                       const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    putLe32(out, 0x20574152);  // "RAW "
    putLe32(out, width);
    putLe32(out, height);
    putLe32(out, kind);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<uint8_t> embeddedTextureBlock(const std::vector<std::vector<uint8_t>>& payloads) {
    std::vector<uint8_t> out;
    putLe32(out, uint32_t(payloads.size()));
    // Reserves a size and an offset word per payload after the count; sixteen payloads put the end
    // of the table at 4 + 128 = 132.
    out.resize(4 + 8 * payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        // Payloads start on 4-byte boundaries.
        while (out.size() % 4) out.push_back(0);
        setLe32(out, 4 + 8 * i, uint32_t(payloads[i].size()));
        // Offsets count from the start of the block. This must be read before the insert below,
        // while the block's end is still where the payload starts; an empty payload gets size 0
        // and a valid offset.
        setLe32(out, 8 + 8 * i, uint32_t(out.size()));
        out.insert(out.end(), payloads[i].begin(), payloads[i].end());
    }
    return out;
}

// Throws std::runtime_error with the renderer's message if the font sheet can't be made, leaving
// builtInFontMetrics untouched; that pointer may be null.
std::vector<std::vector<uint8_t>> runtimeEmbeddedTexturePayloads(const std::string& fontFile,
                                                                 std::vector<uint8_t>* builtInFontMetrics) {
    std::vector<std::vector<uint8_t>> payloads(16);
    RenderedFontSheet sheet;
    std::vector<uint8_t> metrics;
    std::string error;
    if (!renderBuiltInFontSheet(fontFile, sheet, metrics, error)) throw std::runtime_error(error);
    // Slot 0 stays empty and shape n goes to slot n + 1. The shape count must not exceed 14, or
    // the shapes would run into the font sheet's slot 15.
    for (int shape = 0; shape < kParticleShapeCount; ++shape)
        payloads[size_t(shape) + 1] =
            rawTexturePayload(kParticleShapeSide, kParticleShapeSide, 0, particleShapePicture(shape));
    payloads[15] = rawTexturePayload(uint32_t(sheet.width), uint32_t(sheet.height), 0, sheet.rgba);
    if (builtInFontMetrics) *builtInFontMetrics = metrics;
    return payloads;
}

std::string embeddedTextureBlockSource(const std::vector<uint8_t>& block, const std::vector<uint8_t>& builtInFontMetrics) {
    // The extern declarations matter: a const at namespace scope otherwise has internal linkage in
    // C++, and other source files couldn't link to it.
    std::string s = "// Generated at build time by make_embedded_textures: the embedded texture block.\n"
                    "#include <cstddef>\n#include <cstdint>\n\n"
                    "extern const uint8_t kEmbeddedTextureBlock[];\nextern const size_t kEmbeddedTextureBlockSize;\n"
                    "alignas(16) const uint8_t kEmbeddedTextureBlock[] = {";
    // The longest text, " 255,", takes six bytes with its terminator.
    char number[8];
    for (size_t i = 0; i < block.size(); ++i) {
        if (i % 16 == 0) s += "\n   ";
        std::snprintf(number, sizeof number, " %u,", unsigned(block[i]));
        s += number;
    }
    s += "\n};\nconst size_t kEmbeddedTextureBlockSize = sizeof kEmbeddedTextureBlock;\n";
    s += "\n// The built-in font's metrics: x, y, width, height per glyph.\n"
         "extern const uint8_t kBuiltInFontMetrics[];\nconst uint8_t kBuiltInFontMetrics[] = {";
    for (size_t i = 0; i < builtInFontMetrics.size(); ++i) {
        if (i % 16 == 0) s += "\n   ";
        std::snprintf(number, sizeof number, " %u,", unsigned(builtInFontMetrics[i]));
        s += number;
    }
    // C++ allows no array of size zero, so empty metrics become a single 0.
    if (builtInFontMetrics.empty()) s += "0";
    s += "\n};\n";
    return s;
}
