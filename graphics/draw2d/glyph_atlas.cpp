/*
 * Packs rendered glyphs of a TrueType face into one texture and hands out cells on demand.
 * Creation picks a square side, builds the texture and a doubly linked list of equal cells, and
 * keeps the face for later rendering. A lookup goes through placeFontGlyph, which calls
 * acquireCell only for a glyph whose position is (-1, -1); that takes the tail cell, evicts its
 * glyph, renders into the CPU pixels and updates the texture region. The texture id is shared with
 * the font, so it is compared with the font's before the atlas draws into or frees the texture.
 */
#include "graphics/draw2d/glyph_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

#include "base/debug_output.h"
#include "data/font.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"

namespace {

// FreeType metrics are 26.6 fixed point, 64 units to a pixel; this rounds up, so 64 gives 1 and 65
// gives 2.
int32_t pixelsUp(FT_Pos v) { return int32_t((v + 63) >> 6); }

// Coverage of one bitmap texel as alpha 0..255; -1 for a pixel mode without coverage.
int32_t bitmapAlpha(const FT_Bitmap& b, const uint8_t* row, uint32_t x) {
    // Packed modes store the leftmost texel in the highest bits. In mono, x = 10 reads byte 1
    // shifted right by 5; in 2-bit grey, x = 5 reads byte 1 shifted right by 4.
    switch (b.pixel_mode) {
        case FT_PIXEL_MODE_MONO: return (row[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
        case FT_PIXEL_MODE_GRAY2: return (row[x >> 2] >> (6 - 2 * (x & 3)) & 3) * 85;   // 3 levels up to 255
        case FT_PIXEL_MODE_GRAY4: return (row[x >> 1] >> (4 - 4 * (x & 1)) & 15) * 17;  // 15 levels up to 255
        case FT_PIXEL_MODE_GRAY:
        case FT_PIXEL_MODE_LCD:
        case FT_PIXEL_MODE_LCD_V: return row[x];
        default: return -1;
    }
}

// The CPU pixels (4 bytes a texel) of a texture id, with their row pitch in bytes; null when none.
uint8_t* texturePixels(int32_t id, int32_t* pitch, int32_t* width, int32_t* height) {
    // The outputs are written only on success, so callers start them at 0 and a missing texture
    // reads as one of no size.
    DeviceTexture* t = id >= 0 ? getDeviceTexture(id) : nullptr;
    if (!t || !t->pixels) return nullptr;
    *width = t->width();
    *height = t->height();
    *pitch = t->width() * textureBytesPerPixel(t->formatCode);
    return t->pixels;
}

// The font frees its texture on its own: the atlas then no longer holds one,
// and its cells keep no pixels.
void followFontTexture(GlyphAtlas& atlas, const Font& font) {
    if (atlas.textureId >= 0 && atlas.textureId != font.textureId) atlas.textureId = -1;
}

}  // namespace

int32_t glyphAtlasSize(int32_t lineSpacing, int32_t maxAdvance, int32_t maxSide) {
    // The 4 added to each side keeps the divisor above zero. Spacing 116 and advance 126 give 120
    // x 130 = 15600 texels: 512 x 512 holds 16 such areas, too few, and 1024 x 1024 holds 67, so
    // the side becomes 1024 if maxSide allows it.
    int64_t cellArea = int64_t(std::max(lineSpacing, 0) + 4) * int64_t(std::max(maxAdvance, 0) + 4);
    int64_t side = GlyphAtlas::kStartSize;
    while (side * side / cellArea < GlyphAtlas::kMinimumCells && side * 2 <= maxSide) side *= 2;
    return int32_t(std::min<int64_t>(side, std::max(maxSide, 1)));
}

void GlyphAtlas::init(int32_t w, int32_t h, FT_FaceRec_* f) {
    // Drops any earlier cells, texture and face before the new face is stored, since release also
    // closes the held face.
    release();
    face = f;
    width = w;
    height = h;
    gapX = gapY = kGap;
    textureId = createRenderTargetTexture(w, h, false, false, 4);
    int32_t pitch = 0, tw = 0, th = 0;
    // White with zero alpha everywhere: rendering later writes only the alpha byte, so the colour
    // has to be in place already.
    if (uint8_t* pixels = texturePixels(textureId, &pitch, &tw, &th))
        for (int32_t y = 0; y < th; ++y)
            for (int32_t x = 0; x < tw; ++x) std::memcpy(pixels + size_t(y) * size_t(pitch) + size_t(x) * 4, "\xFF\xFF\xFF\x00", 4);
    cellWidth = f ? pixelsUp(f->size->metrics.max_advance) : 0;
    cellHeight = f ? pixelsUp(f->size->metrics.height) : 0;
    // Width 512 with 30-pixel cells gives 508 / 32 = 15 columns. A cell larger than the texture
    // gives 0 columns or rows and hence an empty list.
    int32_t columns = cellWidth + gapX > 0 ? (w - 4) / (cellWidth + gapX) : 0;
    int32_t rows = cellHeight + gapY > 0 ? (h - 4) / (cellHeight + gapY) : 0;
    cellCount = columns > 0 && rows > 0 ? columns * rows : 0;
    int32_t x = 2, y = 2;
    for (int32_t i = 0; i < cellCount; ++i) {
        auto* cell = new AtlasCell();
        cell->x = x;
        cell->y = y;
        cell->previous = tail;
        if (tail) tail->next = cell; else head = cell;
        tail = cell;
        x += cellWidth + gapX;
        // Wraps once the next cell would cross the right edge. A row may take one cell more than
        // the computed columns (x = 482 still fits a 30-pixel cell in 512), never fewer, so
        // cellCount cells stay within the computed rows.
        if (x > w - cellWidth) {
            x = 2;
            y += cellHeight + gapY;
        }
    }
}

AtlasCell* GlyphAtlas::acquireCell(Glyph* glyph, int32_t currentFrame) {
    AtlasCell* cell = tail;
    if (!cell) return nullptr;
    // Moves the tail to the head, which keeps the list in order of assignment. With a single cell,
    // head and tail are the same and the links stay as they are.
    if (cell != head) {
        tail = cell->previous;
        tail->next = nullptr;
        cell->previous = nullptr;
        cell->next = head;
        head->previous = cell;
        head = cell;
    }
    if (cell->glyph) {
        // Quads queued this frame may still read the cell.
        if (cell->frameStamp == currentFrame) flushBatch();
        // Position (-1, -1) marks the evicted glyph as having no cell, so its next lookup in
        // placeFontGlyph acquires one again; its stale glyphCells entry is overwritten then.
        cell->glyph->setX(-1);
        cell->glyph->setY(-1);
    }
    cell->glyph = glyph;
    glyph->setX(int16_t(cell->x));
    glyph->setY(int16_t(cell->y));

    int32_t pitch = 0, tw = 0, th = 0;
    uint8_t* pixels = texturePixels(textureId, &pitch, &tw, &th);
    // The cell's texels inside the texture (a smaller texture than asked keeps the copy in bounds).
    int32_t cw = std::max(0, std::min(cellWidth, tw - cell->x)), ch = std::max(0, std::min(cellHeight, th - cell->y));
    auto texel = [&](int32_t x, int32_t y) { return pixels + size_t(cell->y + y) * size_t(pitch) + size_t(cell->x + x) * 4; };
    // Clears the whole cell first, because the new bitmap may be smaller than the previous
    // glyph's.
    if (pixels)
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) std::memcpy(texel(x, y), "\xFF\xFF\xFF\x00", 4);
    // FreeType returns 0 on success, hence the negations. If loading or rendering fails, the cell
    // stays assigned but transparent.
    if (pixels && face && !FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->code()), FT_LOAD_DEFAULT) &&
        !FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) {
        const FT_Bitmap& b = face->glyph->bitmap;
        // Distance from the cell's top, taken as the ascender line, down to the bitmap's first
        // row. An ascender of 1280 and a bearing of 896 leave 384 units, so the bitmap starts at
        // row 6.
        int32_t top = pixelsUp(face->size->metrics.ascender - face->glyph->metrics.horiBearingY);
        // Only the part of the bitmap inside the cell is copied: a tall glyph or
        // one that rises above the ascender is clipped to its cell.
        for (uint32_t row = 0; row < b.rows; ++row) {
            int64_t y = int64_t(top) + row;
            if (y < 0) continue;
            if (y >= ch) break;
            // A negative pitch means the bottom row comes first in memory: with 10 rows and pitch
            // -4, the top row starts at byte 36.
            const uint8_t* source = b.pitch >= 0 ? b.buffer + size_t(row) * size_t(b.pitch)
                                                 : b.buffer + (int64_t(b.rows) - 1 - row) * int64_t(-b.pitch);
            for (uint32_t x = 0; x < b.width && int64_t(x) < cw; ++x) {
                int32_t alpha = bitmapAlpha(b, source, x);
                if (alpha < 0) break;
                texel(int32_t(x), int32_t(y))[3] = uint8_t(alpha);
            }
        }
    }
    if (textureId >= 0) updateTextureRegion(getDeviceTexture(textureId), cell->x, cell->y, cellWidth, cellHeight);
    return cell;
}

void GlyphAtlas::release() {
    for (AtlasCell* cell = head; cell;) {
        AtlasCell* next = cell->next;
        delete cell;
        cell = next;
    }
    head = tail = nullptr;
    cellCount = 0;
    // Resetting the id and the pointers makes a second call harmless, as when init calls this on a
    // new atlas or the destructor follows an explicit release.
    if (textureId >= 0) freeTexture(textureId);
    textureId = -1;
    if (face) FT_Done_Face(face);
    face = nullptr;
}

GlyphAtlas* createFontGlyphAtlas(const Font& font, FT_FaceRec_* face, int32_t* textureId) {
    auto* atlas = new GlyphAtlas();
    // Reads the face's size metrics, so the face must be non-null and already have its pixel size
    // selected.
    const int32_t side =
        glyphAtlasSize(font.lineHeight(), pixelsUp(face->size->metrics.max_advance), getMaxTextureSize());
    atlas->init(side, side, face);
    if (atlas->cellCount == 0)
        debugErrorStream.print("Font %s at size %d: a glyph cell does not fit in a %d x %d atlas; it draws nothing\n",
                               font.faceName.c_str(), font.size, side, side);
    atlas->glyphCells.assign(size_t(font.glyphCount), nullptr);
    *textureId = atlas->textureId;
    return atlas;
}

bool placeFontGlyph(Font& font, int32_t index, Glyph* glyph) {
    GlyphAtlas& atlas = *font.atlas;
    // The cast turns a negative index into a huge one, so both ends of the range are checked at
    // once; such an index succeeds without a cell.
    if (size_t(index) >= atlas.glyphCells.size()) return true;
    if (atlas.cellCount == 0) return false;
    // Must precede acquireCell, which would otherwise draw through an id the font has given up.
    followFontTexture(atlas, font);
    const int32_t frame = int32_t(fontHooks.renderFrame ? fontHooks.renderFrame() : 0);
    AtlasCell*& cell = atlas.glyphCells[size_t(index)];
    if (glyph->x() == -1 && glyph->y() == -1) cell = atlas.acquireCell(glyph, frame);
    // Stamped after acquireCell, which needs the old stamp to decide on a flush. The stamp does
    // not move the cell in the list, so a frequently used glyph is still evicted in its turn.
    if (cell) cell->frameStamp = frame;
    return true;
}

void releaseFontGlyphAtlas(Font& font) {
    if (!font.atlas) return;
    // Without this the destructor would free a texture id that the font has already let go.
    followFontTexture(*font.atlas, font);
    delete font.atlas;  // releases the cells, any texture it still holds and the face
    font.atlas = nullptr;
}
