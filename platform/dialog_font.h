#pragma once
// Platform-internal: the dialog font, a DejaVu face rendered by FreeType, with
// a cache of its glyphs.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct DialogGlyph {
    int32_t width = 0;
    int32_t height = 0;
    int32_t left = 0;     // from the pen to the bitmap's left edge
    int32_t top = 0;      // from the baseline up to the bitmap's top edge
    int32_t advance = 0;  // pen movement, in pixels
    std::vector<uint8_t> coverage;  // width * height bytes, row by row
};

struct DialogFontMetrics {
    int32_t lineHeight;
    int32_t ascender;
};

// False when no font could be loaded.
bool dialogFontReady();
DialogFontMetrics dialogFontMetrics();
// The glyph of a code point (the font's missing-glyph box when it has none).
const DialogGlyph& dialogGlyph(uint32_t codePoint);
// Width in pixels of a UTF-8 text drawn on one line; carriage returns and line
// feeds take no room.
int32_t dialogTextWidth(const char* text, size_t length);

// Decodes one UTF-8 code point and advances; a malformed byte (overlong forms
// and surrogates included) reads as U+FFFD and is skipped alone. Never reads past end.
uint32_t decodeDialogUtf8(const char*& cursor, const char* end);

}  // namespace platform
