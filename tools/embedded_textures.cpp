#include "tools/embedded_textures.h"

#include <cstdio>
#include <stdexcept>

#include "tools/font_render.h"

namespace {

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void setLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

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
    out.resize(4 + 8 * payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        // Payloads start on 4-byte boundaries.
        while (out.size() % 4) out.push_back(0);
        setLe32(out, 4 + 8 * i, uint32_t(payloads[i].size()));
        setLe32(out, 8 + 8 * i, uint32_t(out.size()));
        out.insert(out.end(), payloads[i].begin(), payloads[i].end());
    }
    return out;
}

std::vector<std::vector<uint8_t>> runtimeEmbeddedTexturePayloads(const std::string& fontFile,
                                                                 std::vector<uint8_t>* builtInFontMetrics) {
    std::vector<std::vector<uint8_t>> payloads(16);
    RenderedFontSheet sheet;
    std::vector<uint8_t> metrics;
    std::string error;
    if (!renderBuiltInFontSheet(fontFile, sheet, metrics, error)) throw std::runtime_error(error);
    payloads[15] = rawTexturePayload(uint32_t(sheet.width), uint32_t(sheet.height), 0, sheet.rgba);
    if (builtInFontMetrics) *builtInFontMetrics = metrics;
    return payloads;
}

std::string embeddedTextureBlockSource(const std::vector<uint8_t>& block, const std::vector<uint8_t>& builtInFontMetrics) {
    std::string s = "// Generated at build time by make_embedded_textures: the embedded texture block.\n"
                    "#include <cstddef>\n#include <cstdint>\n\n"
                    "extern const uint8_t kEmbeddedTextureBlock[];\nextern const size_t kEmbeddedTextureBlockSize;\n"
                    "alignas(16) const uint8_t kEmbeddedTextureBlock[] = {";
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
    if (builtInFontMetrics.empty()) s += "0";
    s += "\n};\n";
    return s;
}
