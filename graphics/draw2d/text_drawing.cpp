// Text layout: the drawing state, the line splitter, measuring, placing lines
// by alignment and drawing single lines of a font into the batch.
#include "graphics/draw2d/text_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "base/utf8.h"
#include "data/font.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"

// Shared by the layout and drawing functions below. The current font is kept as an id and looked
// up again for each layout, so it may name a font that no longer exists.
TextDrawState textDrawState;
TextZoneHooks textZoneHooks;

namespace {

constexpr uint16_t kCarriageReturn = 13;
constexpr uint16_t kLineFeed = 10;
constexpr uint16_t kSpace = 32;

// The text as 16-bit characters, '#' breaks already turned into carriage
// returns; works on a copy so script strings and data-file constants stay as they are.
void decodeText(const char* text, std::vector<uint16_t>& out) {
    std::string copy(text);
    // n is used as the number of characters to decode. The buffer gets one more element, left at
    // 0, which ends the last line and gives the splitters a place to write.
    int32_t n = convertHashNewlines(copy.data());
    out.assign(size_t(n) + 1, 0);
    const char* cursor = copy.c_str();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = utf8DecodeNext(&cursor);
        // A code above 0xFFFF does not fit the 16-bit buffer, so one replacement glyph stands in
        // for it.
        out[size_t(i)] = c > 0xFFFF ? kReplacementGlyph : uint16_t(c);
    }
}

// Cuts the buffer in place by writing a 0 over the break that ends each line and recording where
// the line starts. "a", CR, LF, CR, LF, "b" gives three lines, "a", an empty one and "b", since
// each pair counts as one break. A break at the very end adds no empty line after it.
void splitAtBreaks(TextLineList& list) {
    std::vector<uint16_t>& b = list.buffer;
    int32_t len = int32_t(b.size()) - 1;
    // Seeding this with the first character cannot swallow a leading break, because a break is
    // never its own partner.
    uint16_t remembered = b[0];
    int32_t s = 0;
    while (s < len) {
        int32_t e = s;
        while (e < len && b[size_t(e)] != kCarriageReturn && b[size_t(e)] != kLineFeed) ++e;
        uint16_t partner = remembered == kCarriageReturn ? kLineFeed : remembered == kLineFeed ? kCarriageReturn : 0;
        // An empty run that stops at the partner of the last break is the rest of a pair, so it is
        // skipped without adding a line.
        if (e == s && e < len && partner != 0 && b[size_t(e)] == partner) {
            s = e + 1;  // the second half of a CR LF or LF CR pair
            continue;
        }
        remembered = b[size_t(e)];
        b[size_t(e)] = 0;
        list.append(s);
        s = e + 1;
    }
}

// Fills lines up to the width and breaks at spaces where it can. With width 30 and 10 per
// character, "ab cdef" stops before "c", goes back to the space and gives "ab"; "cdef" has no
// space, so it is cut into "cde" and "f". A carriage return is the one forced break here; a line
// feed is measured like other characters.
void splitWrapped(TextLineList& list, int32_t width, GlyphAdvanceFunction advance, const void* context) {
    std::vector<uint16_t>& b = list.buffer;
    int32_t len = int32_t(b.size()) - 1;
    int32_t s = 0;
    // Breaks at b: trailing spaces stay out of the line; a line of only spaces is not added.
    auto breakAt = [&](int32_t at) {
        while (at > s && b[size_t(at - 1)] == kSpace) --at;
        // Writing the 0 over the space ends the line without moving any text.
        if (at != s) {
            b[size_t(at)] = 0;
            list.append(s);
        }
        // Steps past the character that was overwritten. When trailing spaces were trimmed, the
        // ones left over begin the next line.
        s = at + 1;
    };
    while (s < len) {
        int32_t i = s;
        while (i < len && b[size_t(i)] == kSpace) ++i;
        // Leading spaces stay in the line, because it still starts at s, but their width is not
        // counted in sum.
        int32_t wordStart = i;
        int64_t sum = 0;
        while (sum < width && i < len && b[size_t(i)] != kCarriageReturn) {
            sum += advance(context, b[size_t(i)]);
            ++i;
        }
        // The last character took the sum past the width, so it belongs to the next line. A sum
        // equal to the width fits and keeps it.
        if (sum > width) --i;
        if (i < len && b[size_t(i)] == kCarriageReturn) {
            // A forced break keeps the line even when it is empty, and leaves its trailing spaces
            // in, unlike breakAt.
            b[size_t(i)] = 0;
            list.append(s);
            s = i + 1;
            continue;
        }
        // Not even the first character after any leading spaces fits: splitting
        // ends here, as it would loop for ever otherwise.
        if (i == wordStart) return;
        // The text ran out or the word ended exactly here, so nothing has to be carried over to
        // the next line.
        if (i == len || b[size_t(i)] == kSpace) {
            breakAt(i);
            continue;
        }
        // The limit fell inside a word: search backwards for a space, without going as far as the
        // line's own start.
        int32_t space = i - 1;
        while (space > s && b[size_t(space)] != kSpace) --space;
        if (space > s) {
            breakAt(space);
        } else {
            // One word wider than the line: cut it at the width.
            b.insert(b.begin() + i, kSpace);
            // The buffer has grown by one. breakAt turns the inserted space into the line's
            // terminator, so no character of the word is lost. Recorded starts are offsets before
            // this point, so they survive the insertion and any reallocation.
            ++len;
            breakAt(i);
        }
    }
}

}  // namespace

void TextLineList::clear() {
    buffer.clear();
    starts.clear();
}

void TextLineList::append(int32_t start) { starts.push_back(start); }

// The pointer leads into the buffer and runs to that line's 0. It is valid until the buffer is
// changed or the list is destroyed. A number out of range gives null.
const uint16_t* TextLineList::lineAt(int32_t n) const {
    if (n < 0 || n >= count()) return nullptr;
    return buffer.data() + starts[size_t(n)];
}

// A null text returns before the list is cleared and leaves its old content, while an empty text
// leaves it with no lines. A negative wrap width means no wrapping.
void splitTextLines(const char* text, int32_t wrapWidth, TextLineList& list, GlyphAdvanceFunction advance,
                    const void* context) {
    if (!text) return;
    if (wrapWidth < 0) wrapWidth = kNoWrapWidth;
    list.clear();
    decodeText(text, list.buffer);
    if (list.buffer.size() <= 1) return;
    // Wrapping needs glyph widths, so without an advance function the text is split at its line
    // breaks alone.
    if (wrapWidth == kNoWrapWidth || !advance)
        splitAtBreaks(list);
    else
        splitWrapped(list, wrapWidth, advance, context);
}

// ---- drawing state ----

void setTextHAlign(int32_t value) { textDrawState.hAlign = value == 1 || value == 2 ? value : 0; }
// 1 centres the block on y and 2 puts it above y; other values are stored as 0, which starts the
// block at y. The horizontal setter filters its values the same way.
void setTextVAlign(int32_t value) { textDrawState.vAlign = value == 1 || value == 2 ? value : 0; }

// Font -1 makes resolveDrawFont choose the built-in font.
void resetTextDrawState() {
    TextDrawState& t = textDrawState;
    t.currentFont = -1;
    t.hAlign = 0;
    t.vAlign = 0;
    setDrawAlpha(1.0);
    setDrawColour(0);
}

// An id that does not exist selects the built-in font, and makes sure it has been fetched, instead
// of keeping the previous font.
void setDrawFont(int32_t id) {
    if (fontExists(id)) {
        textDrawState.currentFont = id;
        return;
    }
    createDefaultFont();
    textDrawState.currentFont = -1;
}

void shutdownText() {
    TextDrawState& t = textDrawState;
    // The built-in font belongs to the font module; shutdownFonts, just before, destroyed it.
    t.builtInFont = nullptr;
    t.resolvedFont = nullptr;
    resetTextDrawState();
}

// Fetched on first use and then kept; a null result is not remembered as final, so the next call
// asks again.
Font* createDefaultFont() {
    if (!textDrawState.builtInFont) textDrawState.builtInFont = builtInFont();
    return textDrawState.builtInFont;
}

// The existence test is repeated on each call, so a font deleted after setDrawFont falls back to
// the built-in one instead of leaving a stale pointer in use.
Font* resolveDrawFont() {
    TextDrawState& t = textDrawState;
    t.resolvedFont = fontExists(t.currentFont) ? getFont(t.currentFont) : createDefaultFont();
    return t.resolvedFont;
}

// Splits with the current font's glyph widths. Without a font the advance function is null, and
// the text is split at its breaks alone.
void splitTextLines(const char* text, int32_t wrapWidth, TextLineList& list) {
    Font* font = resolveDrawFont();
    splitTextLines(text, wrapWidth, list,
                   font ? GlyphAdvanceFunction([](const void* f, uint16_t code) {
                       // The lambda captures nothing, so the font travels through the context
                       // pointer. Casting the const away is valid because the pointer began as a
                       // plain Font*.
                       return static_cast<Font*>(const_cast<void*>(f))->glyphAdvance(code);
                   })
                        : nullptr,
                   font);
}

// ---- measuring ----

int32_t textWidth(const char* text, int32_t, int32_t wrapWidth) {
    // The width is that of the widest line after splitting. The unnamed parameter is the line
    // separation, which has no effect on it.
    Font* font = resolveDrawFont();
    if (!font || !text) return 0;
    TextLineList list;
    splitTextLines(text, wrapWidth, list);
    int32_t widest = 0;
    for (int32_t i = 0; i < list.count(); ++i) widest = std::max(widest, font->stringWidth(list.lineAt(i)));
    return widest;
}

// The last line adds its own height and not the separation. Three lines of height 20 with a
// separation of 25 give 20 + 2 * 25 = 70.
int32_t textHeight(const char* text, int32_t separation, int32_t wrapWidth) {
    Font* font = resolveDrawFont();
    if (!font || !text) return 0;
    TextLineList list;
    splitTextLines(text, wrapWidth, list);
    if (list.count() == 0) return 0;
    if (separation < 0) separation = font->lineHeight();
    return font->lineHeight() + separation * (list.count() - 1);
}

// ---- placing lines ----

namespace {

constexpr uint32_t kTextZoneColour = 0xFFFFFF00;
constexpr const char* kTextZoneName = "text";

// Opens a profiling zone for as long as the object lives, and closes it on whichever path leaves
// the scope.
struct TextZone {
    TextZone() {
        if (textZoneHooks.beginZone) textZoneHooks.beginZone(kTextZoneColour, kTextZoneName);
    }
    ~TextZone() {
        if (textZoneHooks.endZone) textZoneHooks.endZone();
    }
};

double toRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The top byte is removed because glyphColour ORs it into the alpha byte, where leftover bits
// would make the text more opaque.
uint32_t drawColour() { return getDrawColour() & 0x00FFFFFFu; }
float drawAlpha() { return getDrawAlpha(); }

// Splits the text, finds each line's position and leaves the drawing to the callback, so plain and
// coloured text share one layout. The callback receives a line that has at least one character.
template <typename DrawLine>
void placeLines(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, DrawLine drawLine) {
    Font* font = resolveDrawFont();
    if (!font || !text) return;
    TextLineList list;
    splitTextLines(text, wrapWidth, list);
    if (separation < 0) separation = font->lineHeight();
    const int32_t lines = list.count();
    // The block counts as lines times separation, and the half is a whole number: 3 lines at 15
    // are 45, so y moves up by 22.
    if (textDrawState.vAlign == 1) y -= float(lines * separation / 2);
    else if (textDrawState.vAlign == 2) y -= float(lines * separation);
    for (int32_t i = 0; i < lines; ++i) {
        const uint16_t* line = list.lineAt(i);
        if (line[0]) {
            int32_t offset = 0;
            if (textDrawState.hAlign == 1) offset = -(font->stringWidth(line) / 2);
            else if (textDrawState.hAlign == 2) offset = -font->stringWidth(line);
            drawLine(font, x + float(offset), y, line);
        }
        // Empty lines draw nothing but still take up their height.
        y += float(separation);
    }
}

// The layout of placeLines along rotated axes. With y pointing down and angles turning
// anticlockwise, text runs along (c, -s) and successive lines go along (s, c). Offsets stay
// fractional here, without the whole-number halving of placeLines.
template <typename DrawLine>
void placeLinesTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                           float yscale, float angle, DrawLine drawLine) {
    Font* font = resolveDrawFont();
    if (!font || !text) return;
    TextLineList list;
    splitTextLines(text, wrapWidth, list);
    const float radians = float(toRadians(angle));
    const float s = std::sin(radians), c = std::cos(radians);
    if (separation < 0) separation = font->lineHeight();
    // The step from one line to the next. At 90 degrees s is 1 and c is 0, so with yscale 1 and a
    // separation of 20 the lines move 20 to the right while the text runs upwards.
    const float stepX = s * yscale * float(separation), stepY = c * yscale * float(separation);
    const int32_t lines = list.count();
    if (textDrawState.vAlign == 1) {
        x -= float(lines) * stepX * 0.5f;
        y -= float(lines) * stepY * 0.5f;
    } else if (textDrawState.vAlign == 2) {
        x -= float(lines) * stepX;
        y -= float(lines) * stepY;
    }
    for (int32_t i = 0; i < lines; ++i) {
        const uint16_t* line = list.lineAt(i);
        if (line[0]) {
            // The distance to move back along the text direction: half the scaled width for
            // centred text, all of it for right-aligned text.
            float d = 0;
            if (textDrawState.hAlign == 1) d = -(float(font->stringWidth(line)) * xscale * 0.5f);
            else if (textDrawState.hAlign == 2) d = -(float(font->stringWidth(line)) * xscale);
            drawLine(font, x + d * c, y - d * s, line);
        }
        x += stepX;
        y += stepY;
    }
}

}  // namespace

void drawText(float x, float y, const char* text, int32_t separation, int32_t wrapWidth) {
    // Must be a named object: an unnamed temporary would end the zone before any text was drawn.
    TextZone zone;
    // Colour and alpha are read once here, so all lines of the text use the same values.
    const int32_t colour = int32_t(drawColour());
    const float alpha = drawAlpha();
    placeLines(x, y, text, separation, wrapWidth, [&](Font* font, float lx, float ly, const uint16_t* line) {
        fontDrawString(font, lx, ly, line, colour, alpha);
    });
}

void drawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                         float yscale, float angle) {
    TextZone zone;
    const int32_t colour = int32_t(drawColour());
    const float alpha = drawAlpha();
    // The scales and the angle are given twice: the layout uses them to place the lines, and the
    // callback uses them to draw the glyphs within each line.
    placeLinesTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle,
                          [&](Font* font, float lx, float ly, const uint16_t* line) {
                              fontDrawStringTransformed(font, lx, ly, line, xscale, yscale, angle, colour, alpha);
                          });
}

// Takes its four colours and alpha from the caller and ignores the current draw colour and alpha;
// the font and alignment still come from the drawing state. The gradient starts afresh on each
// line.
void drawTextColoured(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, int32_t c1,
                      int32_t c2, int32_t c3, int32_t c4, float alpha) {
    placeLines(x, y, text, separation, wrapWidth, [&](Font* font, float lx, float ly, const uint16_t* line) {
        fontDrawStringColoured(font, lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

void drawTextTransformedColoured(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                 float xscale, float yscale, float angle, int32_t c1, int32_t c2, int32_t c3,
                                 int32_t c4, float alpha) {
    placeLinesTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle,
                          [&](Font* font, float lx, float ly, const uint16_t* line) {
                              fontDrawStringTransformedColoured(font, lx, ly, line, xscale, yscale, angle, c1, c2,
                                                                c3, c4, alpha);
                          });
}

// ---- one line ----

namespace {

// The vertex colour of a glyph quad: red and blue exchanged, the alpha byte on top.
uint32_t glyphColour(int32_t colour, float alpha) {
    // NaN is handled apart because clamp would let it through, and converting it to an integer is
    // undefined.
    double a = std::isnan(alpha) ? 0.0 : std::clamp(double(alpha), 0.0, 1.0);
    uint32_t c = uint32_t(colour);
    // Colour 0x0000FF, which is red, with alpha 0.5 gives 0x7FFF0000: 127 in the alpha byte and
    // red moved up to bits 16 to 23.
    return (c & 0xFF000000u) | uint32_t(a * 255.0) << 24 | (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

// Where a font's glyph quads take their texels from.
struct GlyphSource {
    const DeviceTexture* texture = nullptr;
    float texelWidth = 0, texelHeight = 0;
    float pageX = 0, pageY = 0;
    // Tells emitGlyph to add the page position and the edge to the glyph's texels; fonts with a
    // texture of their own use the glyph rectangle as it is.
    bool pageEntry = false;
};

// Returns false when the id is out of range, its slot is empty or the slot holds no texture, so
// callers can skip the line before taking any batch space.
bool glyphSource(const Font& font, GlyphSource& out) {
    int32_t id = font.pageEntry ? font.pageEntry->texture() : font.textureId;
    if (id < 0 || id >= textureTable.count() || !textureTable.entries[size_t(id)]) return false;
    const TextureTableEntry& slot = *textureTable.entries[size_t(id)];
    if (!slot.texture) return false;
    out.texture = slot.texture;
    out.texelWidth = slot.texelWidth;
    out.texelHeight = slot.texelHeight;
    if (font.pageEntry) {
        out.pageEntry = true;
        out.pageX = float(font.pageEntry->sourceX());
        out.pageY = float(font.pageEntry->sourceY());
    }
    return true;
}

struct Point {
    float x, y;
};

// Six vertices TL, TR, BR, BR, BL, TL; false when the batch has no room.
bool emitGlyph(const GlyphSource& src, const Glyph& g, float edge, const Point corners[4], uint32_t colour) {
    // 24 bytes per vertex: three position floats, a packed colour and two texture coordinates, in
    // the order written below.
    void* room = allocBatchVertices(PrimitiveKind::TriangleList, src.texture, 24, 6);
    if (!room) return false;
    float u0, v0, u1, v1;
    // The texels grow by the same edge as the quad, so the glyph is not stretched. With pageX 100,
    // glyph x 10, width 8 and edge 0.5, u runs from 109.5 to 118.5 before scaling.
    if (src.pageEntry) {
        u0 = src.pageX + float(g.x()) - edge;
        v0 = src.pageY + float(g.y()) - edge;
        u1 = src.pageX + float(g.x() + g.width()) + edge;
        v1 = src.pageY + float(g.y() + g.height()) + edge;
    } else {
        u0 = float(g.x());
        v0 = float(g.y());
        u1 = float(g.x() + g.width());
        v1 = float(g.y() + g.height());
    }
    // From texels to texture coordinates.
    u0 *= src.texelWidth;
    u1 *= src.texelWidth;
    v0 *= src.texelHeight;
    v1 *= src.texelHeight;
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    const float z = getDrawDepth();
    static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    auto* out = static_cast<uint8_t*>(room);
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        // Only the copy for this vertex is changed, so the ids of different corners do not pile up
        // in the shared colour.
        const uint32_t c = encodeCornerIds ? applyCornerId(colour, QuadCorner(k)) : colour;
        const float fields[3] = {corners[k].x, corners[k].y, z};
        std::memcpy(out, fields, 12);
        std::memcpy(out + 12, &c, 4);
        std::memcpy(out + 16, &us[k], 4);
        std::memcpy(out + 20, &vs[k], 4);
        out += 24;
    }
    return true;
}

// The line unrotated with the given scales; sprite frames get the angle.
void drawLineUnrotated(Font& font, float x, float y, const uint16_t* line, float sx, float sy, float angle,
                       int32_t colour, float alpha) {
    // In a sprite font the glyph's width field holds the sprite's frame number, which is why it is
    // passed as the frame. Spaces are advanced over without drawing.
    if (font.spriteIndex != -1) {
        const Sprite* sprite = getSprite(font.spriteIndex);
        if (!sprite) return;
        for (; *line; ++line) {
            const Glyph* g = font.findGlyph(*line);
            // A character the font does not have is skipped and takes no room in the line.
            if (!g) continue;
            if (*line != kSpace)
                drawSpriteTransformed(*sprite, g->width(), x + float(g->offset()) * sx, y, sx, sy, angle, colour,
                                      alpha);
            x += float(g->shift()) * sx;
        }
        return;
    }
    GlyphSource src;
    if (!glyphSource(font, src)) return;
    const uint32_t vertexColour = glyphColour(colour, alpha);
    const float e = font.edgeInset;
    for (; *line; ++line) {
        const Glyph* g = font.findGlyph(*line);
        if (!g) continue;
        const float p = x + float(g->offset()) * sx;
        // The quad grows by e on all four sides. The pen position x stays unaffected by it, so the
        // glyph spacing is the same with any edge.
        const float l = p - e, t = y - e, r = p + float(g->width()) * sx + e, b = y + float(g->height()) * sy + e;
        const Point corners[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
        // A full batch ends the line here; the glyphs already written stay.
        if (!emitGlyph(src, *g, e, corners, vertexColour)) return;
        x += float(g->shift()) * sx;
    }
}

}  // namespace

// Untransformed text still uses the font's own scales, whereas the transformed variant takes its
// scales from the caller.
void fontDrawString(Font* font, float x, float y, const uint16_t* line, int32_t colour, float alpha) {
    if (!font || !line || !*line) return;
    drawLineUnrotated(*font, x, y, line, font->scaleX, font->scaleY, 0.0f, colour, alpha);
}

void fontDrawStringTransformed(Font* font, float x, float y, const uint16_t* line, float sx, float sy, float angle,
                               int32_t colour, float alpha) {
    if (!font || !line || !*line) return;
    // A tiny angle counts as none for placing the glyphs, which avoids the sine and cosine; sprite
    // glyphs still receive the angle.
    if (std::fabs(angle) < kTextNoRotationAngle) {
        drawLineUnrotated(*font, x, y, line, sx, sy, angle, colour, alpha);
        return;
    }
    const float radians = float(toRadians(angle));
    const float c = std::cos(radians), s = std::sin(radians);
    if (font->spriteIndex != -1) {
        const Sprite* sprite = getSprite(font->spriteIndex);
        if (!sprite) return;
        for (; *line; ++line) {
            const Glyph* g = font->findGlyph(*line);
            if (!g) continue;
            const float offset = float(g->offset()) * sx;
            if (*line != kSpace)
                drawSpriteTransformed(*sprite, g->width(), x + offset * c, y - offset * s, sx, sy, angle, colour,
                                      alpha);
            // The pen moves along the rotated baseline. At 90 degrees a shift of 10 with sx 1
            // leaves x alone and takes 10 from y, which is upwards.
            x += float(g->shift()) * sx * c;
            y -= float(g->shift()) * sx * s;
        }
        return;
    }
    GlyphSource src;
    if (!glyphSource(*font, src)) return;
    const uint32_t vertexColour = glyphColour(colour, alpha);
    const float e = font->edgeInset;
    for (; *line; ++line) {
        const Glyph* g = font->findGlyph(*line);
        if (!g) continue;
        const float offset = float(g->offset()) * sx;
        const Point p{x + offset * c, y - offset * s};
        // The corners follow from the scaled size along the two rotated axes. At 90 degrees, with
        // p at (0, 0), w = 8 and h = 12, tr is (0, -8), br is (12, -8) and bl is (12, 0).
        const float w = float(g->width()) * sx, h = float(g->height()) * sy;
        const Point tr{p.x + w * c, p.y - w * s};
        const Point br{tr.x + h * s, tr.y + h * c};
        const Point bl{p.x + h * s, p.y + h * c};
        const Point corners[4] = {{p.x - e, p.y - e}, {tr.x - e, tr.y - e}, {br.x + e, br.y + e}, {bl.x + e, bl.y + e}};
        if (!emitGlyph(src, *g, e, corners, vertexColour)) return;
        x += float(g->shift()) * sx * c;
        y -= float(g->shift()) * sx * s;
    }
}

namespace {

// Corner colours blended along the line: t is the distance drawn so far over the line's width.
struct LineGradient {
    // c1 to c2 runs along the top edge of the line, and c4 to c3 along the bottom edge.
    uint32_t c1, c2, c3, c4;
    float width;
    float at(float t) const { return width == 0.0f ? 0.0f : t / width; }
    uint32_t mix(uint32_t a, uint32_t b, float t) const { return mergeColour(a, b, t); }
};

// Draws each glyph through the general quad drawers, which accept four corner colours, instead of
// writing to the batch itself. When transformed is false the angle is ignored and the direction is
// fixed to the right.
void drawLineColoured(Font& font, float x, float y, const uint16_t* line, float sx, float sy, float angle,
                      bool transformed, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
    const float radians = float(toRadians(angle));
    const float c = transformed ? std::cos(radians) : 1.0f, s = transformed ? std::sin(radians) : 0.0f;
    const LineGradient grad{uint32_t(c1), uint32_t(c2), uint32_t(c3), uint32_t(c4), float(font.stringWidth(line))};
    const Sprite* sprite = nullptr;
    if (font.spriteIndex != -1) {
        sprite = getSprite(font.spriteIndex);
        if (!sprite) return;
    } else if (!font.pageEntry && font.textureId < 0) {
        return;
    }
    // Kept apart from x and y and never scaled or rotated, because the gradient's width comes from
    // stringWidth and the shifts are added up unscaled.
    float t = 0;
    for (; *line; ++line) {
        const Glyph* g = font.findGlyph(*line);
        if (!g) continue;
        const float shift = float(g->shift());
        // A glyph's right-hand colours use the same distance as the next glyph's left-hand ones,
        // so the gradient runs on without a step between them.
        const uint32_t tl = grad.mix(grad.c1, grad.c2, grad.at(t)), tr = grad.mix(grad.c1, grad.c2, grad.at(t + shift));
        const uint32_t br = grad.mix(grad.c4, grad.c3, grad.at(t + shift)), bl = grad.mix(grad.c4, grad.c3, grad.at(t));
        const float offset = float(g->offset());
        // Sprite drawing converts the angle itself, so it is given degrees here, while the quad
        // drawers in the other branch are given radians.
        if (sprite) {
            if (*line != kSpace)
                drawSpriteGeneral(*sprite, g->width(), 0, 0, float(sprite->width), float(sprite->height),
                                  x + offset * sx * c, y - offset * sx * s, sx, sy, transformed ? angle : 0.0f,
                                  int32_t(tl), int32_t(tr), int32_t(br), int32_t(bl), alpha);
            x += shift * sx * c;
            y -= shift * sx * s;
        } else {
            // Untransformed texture-id fonts draw at scale 1 and advance by the unscaled shift.
            const float qx = transformed || font.pageEntry ? sx : 1.0f, qy = transformed || font.pageEntry ? sy : 1.0f;
            const float px = transformed ? x + offset * sx * c : x + offset, py = transformed ? y - offset * sx * s : y;
            const float a = transformed ? radians : 0.0f;
            if (font.pageEntry)
                drawPageEntryGeneral(font.pageEntry, float(g->x()), float(g->y()), float(g->width()),
                                     float(g->height()), px, py, qx, qy, a, tl, tr, br, bl, alpha);
            else
                drawTextureGeneral(font.textureId, float(g->x()), float(g->y()), float(g->width()), float(g->height()),
                                   px, py, qx, qy, a, tl, tr, br, bl, alpha);
            x += transformed ? shift * sx * c : shift;
            y -= transformed ? shift * sx * s : 0.0f;
        }
        // Advances with the pen, and neither moves for a character the font lacks.
        t += shift;
    }
}

}  // namespace

// The null and empty checks must come first, since the shared drawer measures and reads the line
// straight away.
void fontDrawStringColoured(Font* font, float x, float y, const uint16_t* line, int32_t c1, int32_t c2, int32_t c3,
                            int32_t c4, float alpha) {
    if (!font || !line || !*line) return;
    drawLineColoured(*font, x, y, line, font->scaleX, font->scaleY, 0.0f, false, c1, c2, c3, c4, alpha);
}

void fontDrawStringTransformedColoured(Font* font, float x, float y, const uint16_t* line, float xscale,
                                       float yscale, float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                                       float alpha) {
    if (!font || !line || !*line) return;
    drawLineColoured(*font, x, y, line, xscale, yscale, angle, true, c1, c2, c3, c4, alpha);
}
