#pragma once
// Fonts: the Glyph record, the Font (data-file, TrueType, sprite, legacy and
// built-in fonts), the font table with the FONT chunk reader, and SystemFont.
//
// Glyphs are ordered by 16-bit code; data-file glyphs are used in place inside
// the loaded file, all others live in glyph storage the font shares with its
// copies (reference counted). TrueType glyphs get a cell of the font's glyph
// atlas on lookup; the atlas is graphics/'s (graphics/draw2d/glyph_atlas.h).
//
// data/ sits below graphics/ and host/: textures, the glyph atlas, the frame
// counter and file reads are reached through fontHooks (null hooks: no
// textures, no atlas, frame 0, no files).
#include <cstdint>
#include <string>
#include <vector>

#include "data/byte_reader.h"

class MemoryStream;
struct FT_FaceRec_;
struct GlyphAtlas;
struct TexturePageEntry;
namespace platform {
struct SystemFontHandle;
}

// One character of a font: 14 bytes, little-endian, the layout of the FONT
// chunk's glyph record (read in place there).
struct Glyph {
    uint8_t bytes[14];

    uint16_t code() const { return uint16_t(get(0)); }
    int16_t x() const { return get(2); }         // -1 for a TrueType glyph without a cell
    int16_t y() const { return get(4); }
    int16_t width() const { return get(6); }     // sprite fonts: the frame index
    int16_t height() const { return get(8); }
    int16_t shift() const { return get(10); }    // advance
    int16_t offset() const { return get(12); }   // left edge from the pen

    void setCode(uint16_t v) { set(0, int16_t(v)); }
    void setX(int16_t v) { set(2, v); }
    void setY(int16_t v) { set(4, v); }
    void setWidth(int16_t v) { set(6, v); }
    void setHeight(int16_t v) { set(8, v); }
    void setShift(int16_t v) { set(10, v); }
    void setOffset(int16_t v) { set(12, v); }
    void setAll(uint16_t code, int x, int y, int width, int height, int shift, int offset);

private:
    int16_t get(int at) const { return int16_t(uint16_t(bytes[at] | bytes[at + 1] << 8)); }
    void set(int at, int16_t v) {
        bytes[at] = uint8_t(uint16_t(v));
        bytes[at + 1] = uint8_t(uint16_t(v) >> 8);
    }
};
static_assert(sizeof(Glyph) == 14 && alignof(Glyph) == 1);

// Glyph storage of a font built at run time (or the pointer table of a
// data-file font): the pointer table ascending by code and the records it
// points at. Fonts made by Font::copyFrom share one storage; the last one
// released frees it.
struct GlyphStorage {
    int32_t references = 1;
    std::vector<Glyph*> table;
    std::vector<Glyph> records;  // empty for data-file fonts (their glyphs lie in the file)
};

constexpr uint16_t kMissingGlyphCode = 0x25AF;  // drawn for a code a font lacks
constexpr int32_t kBuiltInFontFirst = 32;
constexpr int32_t kBuiltInFontLast = 136;
constexpr int32_t kBuiltInFontGlyphs = kBuiltInFontLast - kBuiltInFontFirst + 1;  // 105
constexpr int32_t kBuiltInFontSheetWidth = 256;
constexpr int32_t kBuiltInFontSheetHeight = 128;
constexpr int32_t kBuiltInFontTexture = 15;  // its entry in the embedded texture block
constexpr float kBuiltInFontEdgeInset = 0.01f;
constexpr const char* kBuiltInFontFaceName = "playform built-in";
// The built-in font's metrics: x, y, width, height bytes per glyph, codes 32 to
// 136; generated at build time beside the embedded texture block.
extern const uint8_t kBuiltInFontMetrics[];

class SystemFont;

class Font {
public:
    Font();
    virtual ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    std::string faceName;
    int32_t size = 12;
    uint8_t bold = 0;
    uint8_t italic = 0;
    int32_t characterSet = 0;
    int32_t antiAliasLevel = 0;
    int32_t first = 32;
    int32_t last = 128;
    int32_t spriteIndex = -1;
    int32_t coverageWidth = 0;
    int32_t coverageHeight = 0;
    int32_t lineHeightValue = 0;
    std::vector<uint8_t> coverage;  // legacy fonts: one 8-bit coverage value per texel
    int32_t textureId = -1;         // owned
    TexturePageEntry* pageEntry = nullptr;  // into the data file; owned only by the built-in font
    int32_t glyphCount = 0;
    Glyph** glyphTable = nullptr;   // ascending by code (the storage's table)
    float scaleX = 1, scaleY = 1;
    float edgeInset = 0;
    std::vector<uint8_t> trueTypeData;  // kept alive for FreeType
    GlyphAtlas* atlas = nullptr;        // TrueType fonts: made and freed through fontHooks; it owns the face

    void reset();
    // Fills the font from the FONT entry at a block offset; false (the error on
    // the reader) for an entry or glyph outside the file.
    bool readFromData(ByteReader& chunk, uint32_t entryOffset);
    // A legacy record (version 540 or 800) at the stream's position; false with
    // the font reset for another version or a record that does not fit.
    bool readFromStream(MemoryStream* stream);
    void initFromFile(const char* path, int32_t size, bool bold, bool italic, int32_t first, int32_t last);
    void initFromSprite(int32_t sprite, const char* utf8Text, bool proportional, int32_t separation);
    void initBuiltIn(const uint8_t* metrics, int32_t first, int32_t last, int32_t texture);
    void copyFrom(const Font& other);
    void rebuildTexture();
    void freeTexture();
    // The texture-page entry's handle when there is one, else the texture id.
    int32_t textureHandle() const;

    const char* fontFaceName() const { return faceName.c_str(); }
    int32_t fontSize() const { return size; }
    bool isBold() const { return bold != 0; }
    bool isItalic() const { return italic != 0; }
    int32_t firstChar() const { return first; }
    int32_t lastChar() const { return last; }
    int32_t lineHeight() const { return lineHeightValue; }

    // The glyph of a code, else of U+25AF, else null. A TrueType glyph gets an
    // atlas cell (its x and y) and the cell is stamped with the current frame;
    // a TrueType font whose atlas has no cell gives null (it draws nothing).
    Glyph* findGlyph(uint16_t code);
    int32_t glyphAdvance(uint16_t code);
    int32_t stringWidth(const uint16_t* text);
    SystemFont* makeSystemFont();

    bool isTrueType() const { return atlas != nullptr; }

private:
    void releaseGlyphs();
    void adoptStorage(GlyphStorage* storage);
    bool loadTrueType(const char* path);
    GlyphStorage* storage_ = nullptr;
    TexturePageEntry* ownedEntry_ = nullptr;  // the built-in font's
};

// What graphics/ and host/ offer fonts; null members do nothing.
struct FontHooks {
    int32_t (*registerPageEntry)(TexturePageEntry* entry) = nullptr;
    void (*unregisterPageEntry)(TexturePageEntry* entry) = nullptr;
    void (*freeTexture)(int32_t id) = nullptr;
    // White texels with the coverage as alpha; -1 on failure.
    int32_t (*createGlyphTexture)(int32_t width, int32_t height, const uint8_t* coverage) = nullptr;
    // The glyph atlas of a loaded TrueType face, which it takes over, with
    // its texture id (the font's texture from then on).
    GlyphAtlas* (*createGlyphAtlas)(const Font& font, FT_FaceRec_* face, int32_t* textureId) = nullptr;
    // Glyph index of the font looked up: it gets a cell when it has none, and
    // the cell is stamped with the render frame; false when the atlas has no cells.
    bool (*placeGlyph)(Font& font, int32_t index, Glyph* glyph) = nullptr;
    // Frees the atlas, its cells and the face, and forgets it.
    void (*releaseGlyphAtlas)(Font& font) = nullptr;
    // The built-in font's texture (embedded image 15), registered as 256 x 128; -1 when none.
    int32_t (*builtInFontTexture)() = nullptr;
    // The render-frame number: device frames ended so far.
    uint32_t (*renderFrame)() = nullptr;
    // Whole-file read of a font file, from the save area when there, else the bundle.
    bool (*readFile)(const char* path, std::vector<uint8_t>& bytes) = nullptr;
};
extern FontHooks fontHooks;

// ---- the font table ----
void resetFontTable();
bool loadFonts(ByteReader& chunk);
int32_t fontCount();
bool fontExists(int32_t id);
Font* getFont(int32_t id);
const char* fontName(int32_t id);
int32_t findFontByName(const char* name);
int32_t addFontFromFile(const char* path, int32_t size, bool bold, bool italic, int32_t first, int32_t last);
int32_t addFontFromSprite(int32_t sprite, int32_t firstIndex, bool proportional, int32_t separation);
int32_t addFontFromSpriteString(int32_t sprite, const char* text, bool proportional, int32_t separation);
bool replaceFontFromFile(int32_t id, const char* path, int32_t size, bool bold, bool italic, int32_t first, int32_t last);
bool replaceFontFromSprite(int32_t id, int32_t sprite, int32_t firstCode, bool proportional, int32_t separation);
bool replaceFontFromSpriteString(int32_t id, int32_t sprite, const char* text, bool proportional, int32_t separation);
bool deleteFont(int32_t id);
void rebuildFontTextures();
void freeFontTextures();
void shutdownFonts();
// The code table of the loaded FONT chunk (256 codes), null without one.
const uint16_t* fontCodeTable();
// The built-in font, made on first need.
Font* builtInFont();

// Number of 16-bit units before the terminating zero.
int32_t wideStringLength(const uint16_t* text);
int32_t textureBytesPerPixel(int32_t formatCode);
// The face of a TrueType file in memory whose style bits (italic 1, bold 2) match; -1 when none.
int32_t findFaceIndexByStyle(const uint8_t* data, size_t size, int32_t style);

// Null-tolerant wrappers for callers that hold a font pointer.
Font* fontCreateEmpty();
Font* fontCreateFromFile(const char* path, int32_t size, int32_t bold, int32_t italic, int32_t first, int32_t last);
Font* fontCreateCopy(const Font* font);
void fontDestroy(Font* font);
bool fontReadFromStream(Font* font, MemoryStream* stream);
void fontRebuildTexture(Font* font);
void fontFreeTexture(Font* font);
int32_t fontStringWidth(Font* font, const uint16_t* text);
int32_t fontLineHeight(const Font* font);
const char* fontFaceName(const Font* font);
bool fontIsBold(const Font* font);
bool fontIsItalic(const Font* font);
int32_t fontFirstChar(const Font* font);
int32_t fontLastChar(const Font* font);
void fontNothing();

// A platform font described by properties; every change remakes its handle.
class SystemFontInterface {
public:
    virtual ~SystemFontInterface() = default;
};

class SystemFont : public SystemFontInterface {
public:
    SystemFont() = default;
    ~SystemFont() override;
    virtual int32_t property() const { return property_; }
    virtual void setProperty(int32_t value);
    virtual const char* faceName() const { return faceName_.c_str(); }
    virtual void setFaceName(const char* name);
    virtual int32_t height() const { return height_; }
    virtual void setHeight(int32_t height);
    virtual void setStyle(int32_t bits);
    virtual int32_t style() const { return style_; }
    virtual void copyFrom(const SystemFont& other);
    virtual platform::SystemFontHandle* handle() const { return handle_; }
    void recreate();

private:
    int32_t property_ = 0;
    std::string faceName_;
    int32_t height_ = 0;
    int32_t style_ = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
    platform::SystemFontHandle* handle_ = nullptr;
};
