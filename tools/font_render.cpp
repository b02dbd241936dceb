/*
 * Draws characters of a font file through FreeType onto an R G B A sheet and records where each
 * one landed. Both entry points open the face, lay cells out left to right and top to bottom, and
 * let blit write coverage into the alpha of a white sheet. renderFontSheet packs cells of varying
 * width in two passes, since the height is known only after layout; renderBuiltInFontSheet uses
 * equal cells on a fixed sheet and also fills a byte table of metrics.
 */
#include "tools/font_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace {

// FreeType gives these measures in 1/64 pixel; the result is rounded up: 640 gives 10, 641 gives
// 11.
int32_t pixelsUp(FT_Pos v) { return int32_t((v + 63) >> 6); }

struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face goes first, because FT_Done_FreeType also destroys the faces of its library. The
    // null checks cover an open that stopped halfway.
    ~FreeType() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

bool openFace(FreeType& ft, const std::string& path, int32_t size, std::string& error) {
    if (FT_Init_FreeType(&ft.library)) {
        error = "FreeType could not start";
        return false;
    }
    if (FT_New_Face(ft.library, path.c_str(), 0, &ft.face)) {
        error = "FreeType cannot open the font file " + path;
        return false;
    }
    // FreeType calls return 0 on success. The size is passed in 1/64 point and a zero resolution
    // means 72 dpi, so size 12 becomes 768 and gives 12 pixels per em.
    if (size < 1 || size > 1000 || FT_Set_Char_Size(ft.face, 0, FT_F26Dot6(size) * 64, 0, 0) ||
        FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE)) {
        error = "font " + path + " cannot be set to size " + std::to_string(size) + " with a Unicode map";
        return false;
    }
    return true;
}

// Draws the rendered glyph of the slot with its pen at (penX, baseline).
void blit(RenderedFontSheet& sheet, FT_GlyphSlot slot, int32_t penX, int32_t baseline, int32_t clipRight, int32_t clipBottom) {
    const FT_Bitmap& b = slot->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    for (uint32_t row = 0; row < b.rows; ++row)
        for (uint32_t col = 0; col < b.width; ++col) {
            // bitmap_top counts up from the baseline while sheet rows count down: baseline 20 and
            // top 9 put row 0 at y 11.
            int32_t x = penX + slot->bitmap_left + int32_t(col), y = baseline - slot->bitmap_top + int32_t(row);
            if (x < 0 || y < 0 || x >= clipRight || y >= clipBottom || x >= sheet.width || y >= sheet.height) continue;
            uint8_t a = b.buffer[int64_t(row) * b.pitch + col];
            uint8_t* p = &sheet.rgba[(size_t(y) * size_t(sheet.width) + size_t(x)) * 4];
            p[3] = std::max(p[3], a);
        }
}

// A line, or more when the face's descent reaches below it (so '_' is not cut off).
int32_t cellHeight(FT_Face face) {
    const FT_Size_Metrics& m = face->size->metrics;
    // The descender is negative below the baseline, hence the sign change: height 15, ascender 12
    // and descender -4 give 16.
    return std::max(pixelsUp(m.height), pixelsUp(m.ascender) + pixelsUp(-m.descender));
}

// Needs width and height set first. The colour is white everywhere with alpha 0, so drawing only
// has to raise the alpha.
void whiteSheet(RenderedFontSheet& sheet) {
    sheet.rgba.assign(size_t(sheet.width) * size_t(sheet.height) * 4, 255);
    for (size_t i = 3; i < sheet.rgba.size(); i += 4) sheet.rgba[i] = 0;
}

}  // namespace

bool renderFontSheet(const std::string& path, int32_t size, uint32_t first, uint32_t last, int32_t sheetWidth,
                     int32_t maxHeight, RenderedFontSheet& sheet, std::string& error) {
    FreeType ft;
    if (!openFace(ft, path, size, error)) return false;
    if (first > 0xFFFF || last > 0xFFFF || first > last) {
        error = "font range " + std::to_string(first) + " to " + std::to_string(last) + " is not a range of 16-bit codes";
        return false;
    }
    const int32_t ascender = pixelsUp(ft.face->size->metrics.ascender);
    sheet = RenderedFontSheet{};
    sheet.lineHeight = cellHeight(ft.face);
    sheet.width = sheetWidth;
    // First pass: rectangles on shelves one line tall.
    int32_t x = 1, y = 1;
    for (uint32_t code = first; code <= last; ++code) {
        FT_UInt index = FT_Get_Char_Index(ft.face, code);
        // Codes the font lacks, or whose glyph fails to load, get no entry, so the glyph list can
        // have gaps within the range.
        if (!index || FT_Load_Glyph(ft.face, index, FT_LOAD_DEFAULT)) continue;
        const FT_Glyph_Metrics& m = ft.face->glyph->metrics;
        // The cell spans both the ink and the advance. With bearing -1, ink width 10 and advance
        // 9, left is -1 and right is 9: width 10, shift 9, offset -1.
        int32_t advance = pixelsUp(m.horiAdvance), left = std::min<int32_t>(0, int32_t(m.horiBearingX >> 6));
        int32_t right = std::max(advance, pixelsUp(m.horiBearingX + m.width));
        RenderedGlyph g;
        g.code = uint16_t(code);
        g.width = right - left;
        g.height = sheet.lineHeight;
        g.shift = advance;
        g.offset = left;
        if (g.width + 2 > sheetWidth) {
            error = "a glyph is wider than the font sheet";
            return false;
        }
        // One empty column must remain after each cell: at x 1015 on a 1024 sheet a width of 8
        // fits, while 9 wraps to the next shelf.
        if (x + g.width + 1 > sheetWidth) {
            x = 1;
            y += sheet.lineHeight + 1;
        }
        g.x = x;
        g.y = y;
        x += g.width + 1;
        sheet.glyphs.push_back(g);
    }
    sheet.height = y + sheet.lineHeight + 1;
    if (sheet.height > maxHeight) {
        error = "the font's characters do not fit on a sheet " + std::to_string(sheetWidth) + " x " +
                std::to_string(maxHeight);
        return false;
    }
    whiteSheet(sheet);
    for (const RenderedGlyph& g : sheet.glyphs) {
        if (FT_Load_Char(ft.face, g.code, FT_LOAD_RENDER)) continue;
        // Subtracting a negative offset moves the pen right, so ink that starts left of the pen
        // still lands inside the cell.
        blit(sheet, ft.face->glyph, g.x - g.offset, g.y + ascender, g.x + g.width, g.y + g.height);
    }
    return true;
}

bool renderBuiltInFontSheet(const std::string& path, RenderedFontSheet& sheet, std::vector<uint8_t>& metrics,
                            std::string& error) {
    constexpr int32_t kPixelSize = 13;
    FreeType ft;
    if (!openFace(ft, path, kPixelSize, error)) return false;
    const int32_t ascender = pixelsUp(ft.face->size->metrics.ascender);
    const int32_t line = cellHeight(ft.face);
    const int32_t advance = pixelsUp(ft.face->size->metrics.max_advance);
    sheet = RenderedFontSheet{};
    sheet.width = 256;
    sheet.height = 128;
    sheet.lineHeight = line;
    whiteSheet(sheet);
    metrics.clear();
    int32_t x = 0, y = 0;
    for (uint32_t code = 32; code <= 136; ++code) {
        if (x + advance > sheet.width) {
            x = 0;
            y += line;
        }
        if (y + line > sheet.height) {
            error = "the built-in font does not fit its sheet";
            return false;
        }
        if (code <= 126) {
            if (!FT_Load_Char(ft.face, code, FT_LOAD_RENDER)) blit(sheet, ft.face->glyph, x, y + ascender, x + advance, y + line);
        } else {
            // A hollow box from the baseline up to the cap height.
            int32_t top = y + ascender - (line * 2) / 3, bottom = y + ascender - 1;
            for (int32_t yy = top; yy <= bottom; ++yy)
                for (int32_t xx = x + 1; xx < x + advance - 1; ++xx)
                    if (yy == top || yy == bottom || xx == x + 1 || xx == x + advance - 2)
                        sheet.rgba[(size_t(yy) * 256 + size_t(xx)) * 4 + 3] = 255;
        }
        sheet.glyphs.push_back({uint16_t(code), x, y, advance, line, advance, 0});
        // Four bytes per code, in code order: code 65 starts at (65 - 32) * 4 = 132. The 256 x 128
        // sheet keeps x and y within a byte.
        for (int32_t v : {x, y, advance, line}) metrics.push_back(uint8_t(v));
        x += advance;
    }
    return true;
}
