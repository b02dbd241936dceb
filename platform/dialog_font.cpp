/*
 * Turns UTF-8 text into rendered glyph bitmaps and pixel widths for dialogs, using one FreeType
 * face. The first call that needs the font loads it into a shared static state, which also caches
 * each glyph by code point. Measuring decodes the text one code point at a time and sums the
 * cached advances. Without a face, metrics stay 0 and widths are 0.
 */
#include "platform/dialog_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace platform {

namespace {

constexpr int32_t kPixelSize = 14;

// Where Debian's fonts-dejavu-core puts the face; PLAYFORM_DIALOG_FONT overrides it.
const char* const kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

struct FontState {
    bool tried = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    DialogFontMetrics metrics{0, 0};
    std::unordered_map<uint32_t, DialogGlyph> glyphs;
};

FontState& font() {
    static FontState state;
    if (state.tried) return state;
    // Set before loading, so a failed attempt is not repeated on later calls.
    state.tried = true;
    if (FT_Init_FreeType(&state.library) != 0) return state;
    const char* chosen = std::getenv("PLAYFORM_DIALOG_FONT");
    if (chosen && *chosen && FT_New_Face(state.library, chosen, 0, &state.face) != 0) state.face = nullptr;
    for (const char* path : kFontPaths) {
        if (state.face) break;
        if (FT_New_Face(state.library, path, 0, &state.face) != 0) state.face = nullptr;
    }
    if (!state.face) return state;
    FT_Set_Pixel_Sizes(state.face, 0, kPixelSize);
    // FreeType gives 26.6 fixed point; adding 63 rounds up, so 1030 (16.09 pixels) becomes 17.
    state.metrics.lineHeight = int32_t((state.face->size->metrics.height + 63) >> 6);
    state.metrics.ascender = int32_t((state.face->size->metrics.ascender + 63) >> 6);
    return state;
}

}  // namespace

uint32_t decodeDialogUtf8(const char*& cursor, const char* end) {
    utf8proc_int32_t code = -1;
    utf8proc_ssize_t used =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(cursor), utf8proc_ssize_t(end - cursor), &code);
    // Malformed input yields U+FFFD and skips one byte, so loops still advance. Callers must
    // ensure cursor < end, or the cursor passes the end.
    if (used <= 0) {
        ++cursor;
        return 0xFFFD;
    }
    cursor += used;
    return uint32_t(code);
}

bool dialogFontReady() { return font().face != nullptr; }

DialogFontMetrics dialogFontMetrics() { return font().metrics; }

const DialogGlyph& dialogGlyph(uint32_t codePoint) {
    FontState& state = font();
    auto found = state.glyphs.find(codePoint);
    if (found != state.glyphs.end()) return found->second;
    // Inserted before rendering, so a failed glyph is cached too. References into an unordered_map
    // survive later insertions.
    DialogGlyph& glyph = state.glyphs[codePoint];
    if (!state.face) return glyph;
    if (FT_Load_Char(state.face, codePoint, FT_LOAD_RENDER) != 0) return glyph;
    FT_GlyphSlot slot = state.face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.width = int32_t(bitmap.width);
    glyph.height = int32_t(bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    // Rounds to the nearest pixel: 540 (8.44) becomes 8.
    glyph.advance = int32_t((slot->advance.x + 32) >> 6);
    glyph.coverage.resize(size_t(glyph.width) * size_t(glyph.height));
    for (int32_t row = 0; row < glyph.height; ++row) {
        // Rows are pitch bytes apart, which can exceed the width; coverage is packed without
        // padding.
        const unsigned char* source = bitmap.buffer + row * bitmap.pitch;
        std::memcpy(glyph.coverage.data() + size_t(row) * size_t(glyph.width), source, size_t(glyph.width));
    }
    return glyph;
}

int32_t dialogTextWidth(const char* text, size_t length) {
    if (!text || !dialogFontReady()) return 0;
    const char* cursor = text;
    const char* end = text + length;
    int32_t width = 0;
    while (cursor < end) {
        uint32_t code = decodeDialogUtf8(cursor, end);
        // Line breaks add no width, so multi-line text measures as one line.
        if (code == '\r' || code == '\n') continue;
        width += dialogGlyph(code).advance;
    }
    return width;
}

}  // namespace platform
