#pragma once
// The glyph atlas of a TrueType font: one texture cut into equal cells, each
// holding one rendered glyph. A glyph gets a cell on first lookup; cells are
// reused oldest-assigned first. The font (data/font.h) holds its atlas and
// reaches it through fontHooks, which the functions at the end fill.
#include <cstdint>
#include <vector>

class Font;
struct FT_FaceRec_;
struct Glyph;

struct AtlasCell {
    AtlasCell* next = nullptr;
    AtlasCell* previous = nullptr;
    Glyph* glyph = nullptr;  // the glyph in the cell, or none
    int32_t x = 0, y = 0;    // top-left texel
    int32_t frameStamp = -1;  // render frame of its glyph's last lookup
};

struct GlyphAtlas {
    static constexpr int32_t kGap = 2;
    static constexpr int32_t kMinimumCells = 20;
    static constexpr int32_t kStartSize = 512;

    AtlasCell* head = nullptr;  // most recently assigned
    AtlasCell* tail = nullptr;
    int32_t textureId = -1;
    int32_t cellCount = 0;
    FT_FaceRec_* face = nullptr;  // owned
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t width = 0, height = 0;
    int32_t gapX = kGap, gapY = kGap;
    std::vector<AtlasCell*> glyphCells;  // the cell of each glyph index of the font, or none

    GlyphAtlas() = default;
    ~GlyphAtlas() { release(); }
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // Makes the texture (white, transparent) and its cells for the face.
    void init(int32_t width, int32_t height, FT_FaceRec_* face);
    // Gives the glyph the least recently assigned cell and renders it there;
    // flushes the draw batch first when that cell served this frame. Null when
    // the atlas has no cells.
    AtlasCell* acquireCell(Glyph* glyph, int32_t currentFrame);
    // Frees the cells, the texture and the face.
    void release();
};

// The atlas side for a face's cell: (line spacing + 4) x (maximum advance + 4)
// in whole pixels; starts at 512 and doubles while fewer than 20 cells fit by
// area, never past maxSide.
int32_t glyphAtlasSize(int32_t lineSpacing, int32_t maxAdvance, int32_t maxSide);

// The font's atlas for its loaded face (which the atlas takes over), sized by
// the face's line spacing and widest advance within the largest texture; its
// texture id in textureId. A font whose cell cannot fit is logged: it draws nothing.
GlyphAtlas* createFontGlyphAtlas(const Font& font, FT_FaceRec_* face, int32_t* textureId);
// The looked-up glyph index gets a cell when it has none, stamped with the
// render frame; false when the atlas has no cells.
bool placeFontGlyph(Font& font, int32_t index, Glyph* glyph);
// Frees the font's atlas (a texture the font no longer holds is left alone).
void releaseFontGlyphAtlas(Font& font);
