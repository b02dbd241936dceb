#pragma once
// Renders TrueType characters through FreeType onto a sheet image at build
// time: the builder's TrueType fonts and the runtime's built-in font.
#include <cstdint>
#include <string>
#include <vector>

struct RenderedGlyph {
    uint16_t code = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the glyph's rectangle on the sheet
    int32_t shift = 0, offset = 0;
};

struct RenderedFontSheet {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // white, alpha = coverage; R G B A bytes
    std::vector<RenderedGlyph> glyphs;  // ascending by code
    int32_t lineHeight = 0;
};

// Every character of first..last that the face maps, at a size in pixels per
// em, each in a cell as tall as a line (the baseline at the ascender). The sheet
// is sheetWidth wide and as tall as needed (at most maxHeight). False with error
// for a file FreeType cannot open or a sheet that does not fit.
bool renderFontSheet(const std::string& path, int32_t size, uint32_t first, uint32_t last, int32_t sheetWidth,
                     int32_t maxHeight, RenderedFontSheet& sheet, std::string& error);

// The built-in font: codes 32 to 126 of a monospaced face and a hollow box for
// 127 to 136 on a 256 x 128 sheet, with the 105 x 4 bytes of its metrics table
// (x, y, width, height per glyph).
bool renderBuiltInFontSheet(const std::string& path, RenderedFontSheet& sheet, std::vector<uint8_t>& metrics,
                            std::string& error);

// The face the built-in font is rendered from.
constexpr const char* kBuiltInFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
