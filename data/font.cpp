/*
 * Builds fonts from the data file, legacy streams, TrueType files, sprites or a built-in metrics
 * table, and keeps them in one table indexed by font id. Each source fills a GlyphStorage that the
 * font adopts, with a pointer table that findGlyph searches by character code, so codes must
 * ascend. Pixels come from a texture page, a coverage bitmap, an on-demand atlas or the sprite's
 * frames. resetFontTable has to run before a TrueType font is loaded, as it starts FreeType.
 * Copies share glyph storage by reference count, while textures belong to one font each.
 */
#include "data/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/allocation_count.h"
#include "base/debug_output.h"
#include "base/utf8.h"
#include "data/memory_stream.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "platform/system_font.h"

// Each use here tests its pointer first, so fonts can be built, though without textures, when
// hooks are absent.
FontHooks fontHooks;

namespace {

constexpr const char* kGeneratedNameFormat = "__newfont%d";
// A font entry is 44 bytes, its last field being the glyph count at offset 40; the glyph offsets
// follow directly.
constexpr uint32_t kEntryBytes = 44;
// Seven 16-bit values, the same seven that Glyph::setAll writes.
constexpr uint32_t kGlyphBytes = 14;
constexpr uint32_t kCodeTableBytes = 512;
// Handed out by fontName, so its callers get an empty text and not null for an unknown font.
const char kEmptyText[] = "";

// fonts and names run in parallel and the position is the font id. Deleting a font empties its
// slot without moving the others, so ids stay valid. builtIn is kept outside the list and has no
// id.
struct FontTable {
    std::vector<Font*> fonts;  // null for an empty slot
    std::vector<std::string*> names;
    FT_Library library = nullptr;
    const uint8_t* codeTable = nullptr;  // 256 little-endian codes inside the data file
    uint16_t codes[256] = {};
    Font* builtIn = nullptr;
};
FontTable table;

// 26.6 fixed point to whole pixels, rounding up.
int32_t pixelsUp(FT_Pos v) { return int32_t((v + 63) >> 6); }

// Leaves the built-in font, the FreeType library and the code table pointer alone.
void destroyEveryFont() {
    for (Font* f : table.fonts) delete f;
    for (std::string* n : table.names) delete n;
    table.fonts.clear();
    table.names.clear();
}

// Takes ownership of the font. The id is the size before the push, so emptied slots are not used
// again; id 3 is named "__newfont3".
int32_t appendFont(Font* font) {
    auto id = int32_t(table.fonts.size());
    char name[256];
    std::snprintf(name, sizeof name, kGeneratedNameFormat, int(id));
    table.fonts.push_back(font);
    table.names.push_back(new std::string(name));
    return id;
}

// initFromSprite takes UTF-8 and decodes it again, so lists of codes are turned into text first.
// The callers pass codes up to 0xFFFF, which need at most three bytes.
std::string encodeCodes(const std::vector<uint32_t>& codes) {
    std::string text;
    for (uint32_t c : codes) {
        char buffer[4];
        char* cursor = buffer;
        utf8Encode(&cursor, c);
        text.append(buffer, size_t(cursor - buffer));
    }
    return text;
}

// This gives the ascending order that the binary search in findGlyph depends on.
bool compareGlyphCodes(const Glyph& a, const Glyph& b) { return a.code() < b.code(); }

}  // namespace

void Glyph::setAll(uint16_t c, int gx, int gy, int w, int h, int s, int o) {
    setCode(c);
    setX(int16_t(gx));
    setY(int16_t(gy));
    setWidth(int16_t(w));
    setHeight(int16_t(h));
    setShift(int16_t(s));
    setOffset(int16_t(o));
}

// ---- Font ----

Font::Font() { reset(); }

// reset does not drop the glyphs, so they are released separately, and after the atlas hook has
// been called with the font still whole.
Font::~Font() {
    reset();
    releaseGlyphs();
}

// Drops this font's share; the storage goes when the last font using it lets go. Glyph pointers
// taken from glyphTable must not be used after that.
void Font::releaseGlyphs() {
    if (storage_ && --storage_->references == 0) delete storage_;
    storage_ = nullptr;
    glyphTable = nullptr;
    glyphCount = 0;
}

// Takes over one reference from the caller without adding to the count. Null leaves the font with
// no glyphs.
void Font::adoptStorage(GlyphStorage* storage) {
    releaseGlyphs();
    storage_ = storage;
    glyphTable = storage && !storage->table.empty() ? storage->table.data() : nullptr;
    glyphCount = storage ? int32_t(storage->table.size()) : 0;
}

// Returns the settings to defaults and frees what the font owns, but keeps the glyph storage;
// loaders that want it gone also call adoptStorage(nullptr). The constructor runs this too, so the
// members tested here need initial values of their own.
void Font::reset() {
    faceName.clear();
    trueTypeData.clear();
    trueTypeData.shrink_to_fit();
    freeTexture();  // the atlas texture too, for a TrueType font
    if (atlas && fontHooks.releaseGlyphAtlas) fontHooks.releaseGlyphAtlas(*this);  // the cells and the face
    atlas = nullptr;
    coverage.clear();
    size = 12;
    bold = italic = 0;
    first = 32;
    last = 128;
    scaleX = scaleY = 1;
    edgeInset = 0;
    spriteIndex = -1;
    lineHeightValue = 0;
    if (ownedEntry_) {
        // Unregistering comes before the delete so that the hook still gets a live entry.
        if (fontHooks.unregisterPageEntry) fontHooks.unregisterPageEntry(ownedEntry_);
        delete ownedEntry_;
        ownedEntry_ = nullptr;
        pageEntry = nullptr;
    }
}

// The glyphs are not copied: the table points at records inside the data file, whose bytes must
// therefore outlive the font. They stay in file order, so the file has to list them by ascending
// code.
bool Font::readFromData(ByteReader& chunk, uint32_t entryOffset) {
    reset();
    ByteReader e = chunk.recordAt(entryOffset, kEntryBytes, "font entry");
    if (e.failed()) return false;
    uint32_t pageAt = e.u32At(28);
    // Offset 0 means that the font has no texture page.
    pageEntry = pageAt ? texturePageEntryAt(e, pageAt) : nullptr;
    size = e.i32At(8);
    bold = e.i32At(12) != 0;
    italic = e.i32At(16) != 0;
    first = e.u16At(20);
    // A zero byte keeps the character set the font already has.
    if (uint8_t set = e.u8At(22)) characterSet = set;
    // The level is stored plus one, so that 0 can mean not given: 4 gives level 3.
    if (uint8_t level = e.u8At(23)) antiAliasLevel = level - 1;
    last = e.i32At(24);
    coverageWidth = pageEntry ? pageEntry->sourceWidth() : 0;
    coverageHeight = pageEntry ? pageEntry->sourceHeight() : 0;
    scaleX = e.f32At(32);
    scaleY = e.f32At(36);
    lineHeightValue = 0;
    int32_t g = e.i32At(40);
    if (e.failed()) return false;
    // The sum is made in 64 bits so that a huge count cannot wrap past the test. With 10 glyphs,
    // 44 + 40 = 84 bytes must fit after entryOffset.
    if (g < 0 || uint64_t(entryOffset) + kEntryBytes + uint64_t(g) * 4 > e.blockSize()) {
        e.fail(entryOffset + 40, "glyph count %d does not fit in the file", g);
        return false;
    }
    // With no glyphs the length is made 1, so recordAt is not asked for an empty record.
    ByteReader list = e.recordAt(entryOffset + kEntryBytes, uint32_t(g) * 4 + (g ? 0 : 1), "glyph offsets");
    auto* storage = new GlyphStorage();
    storage->table.reserve(size_t(g));
    for (int32_t i = 0; i < g && !list.failed(); ++i) {
        uint32_t at = list.u32();
        auto* glyph = reinterpret_cast<Glyph*>(list.bytesAt(at, kGlyphBytes, "glyph record"));
        if (!glyph) break;
        storage->table.push_back(glyph);
        // The line height becomes that of the tallest glyph.
        lineHeightValue = std::max<int32_t>(lineHeightValue, glyph->height());
    }
    // Adopted before the face name is read, so the failure path below can free the storage by
    // adopting null.
    adoptStorage(storage);
    const char* face = e.textAt(e.u32At(4), "font face name");
    if (e.failed()) {
        adoptStorage(nullptr);
        return false;
    }
    faceName = face ? face : "";
    return true;
}

// Reads the header, 256 glyph records and then a coverage bitmap held in a sub-stream. On failure
// the font is left reset and without glyphs. No texture is made here; rebuildTexture does that
// from the coverage.
bool Font::readFromStream(MemoryStream* stream) {
    reset();
    adoptStorage(nullptr);
    // ByteReader works with 32-bit offsets, so a longer stream is refused before its size is
    // narrowed.
    if (!stream || stream->position() >= stream->size() || stream->size() > int64_t(UINT32_MAX)) return false;
    DataError error;
    ByteReader r(stream->data(), uint32_t(stream->size()), uint32_t(stream->position()), uint32_t(stream->size()),
                 &error, "font stream", "legacy font");
    int32_t version = r.i32();
    if (r.failed() || (version != 540 && version != 800)) {
        debugErrorStream.print("Font stream: version %d is neither 540 nor 800\n", version);
        return false;
    }
    uint32_t nameLength = r.u32();
    // A zero length gives a null name without an error, while a length past the end fails on the
    // next line.
    const uint8_t* name = nameLength && nameLength <= r.remaining() ? r.bytesAt(r.position(), nameLength, "face name") : nullptr;
    if (nameLength && !name) r.fail(r.position(), "face name of %u bytes runs past the stream", nameLength);
    r.skip(nameLength);
    std::string face = name ? std::string(reinterpret_cast<const char*>(name), nameLength) : std::string();
    // The reads from here on are not tested one by one; a single r.failed() check further down
    // covers them before their values are kept.
    int32_t fontSize = r.i32();
    bool isBold = r.bool32(), isItalic = r.bool32();
    uint32_t packed = r.u32();
    int32_t lastCode = r.i32();
    auto* storage = new GlyphStorage();
    storage->records.resize(256);
    for (uint32_t c = 0; c < 256; ++c) {
        int32_t v[6];
        // The order is x, y, width, height, shift and offset, matching setAll; the code is not
        // stored, as it is the record's position.
        for (int32_t& x : v) x = r.i32();
        storage->records[c].setAll(uint16_t(c), v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    int32_t w = r.i32(), h = r.i32();
    // The area is multiplied in 64 bits. The error position steps back 8 bytes to the first of the
    // two sizes.
    if (!r.failed() && (w < 0 || h < 0 || int64_t(w) * h > MemoryStream::kMaxSize))
        r.fail(r.position() - 8, "coverage size %d x %d is not a size", w, h);
    if (r.failed()) {
        debugErrorStream.print("%s\n", error.message.c_str());
        delete storage;
        reset();
        return false;
    }
    // The reader kept its own position, so the stream is moved up before it is asked for the
    // sub-stream.
    stream->setPosition(r.position());
    // Version 540 stores the coverage compressed, version 800 plain.
    MemoryStream* sub = version == 540 ? stream->readCompressedSubStream() : stream->readSubStream();
    int64_t needed = int64_t(w) * h;
    // One byte per pixel is needed; a longer sub-stream is accepted and its surplus ignored.
    if (!sub || sub->size() < needed) {
        debugErrorStream.print("Font stream: the coverage holds %lld bytes of %lld\n",
                               static_cast<long long>(sub ? sub->size() : 0), static_cast<long long>(needed));
        if (sub) MemoryStream::destroy(sub);
        delete storage;
        reset();
        return false;
    }
    coverage.assign(sub->data(), sub->data() + needed);
    MemoryStream::destroy(sub);
    faceName = face;
    size = fontSize;
    bold = isBold;
    italic = isItalic;
    // One word packs three fields: the first code in the low 16 bits, then the character set, then
    // the level plus one. 0x04010020 gives first 32, character set 1 and level 3.
    first = int32_t(packed & 0xFFFF);
    if (uint8_t set = uint8_t(packed >> 16)) characterSet = set;
    if (uint8_t level = uint8_t(packed >> 24)) antiAliasLevel = level - 1;
    last = lastCode;
    coverageWidth = w;
    coverageHeight = h;
    // The table holds addresses of records, which is sound because the vector got its full size
    // earlier and no longer grows.
    for (Glyph& g : storage->records) {
        storage->table.push_back(&g);
        lineHeightValue = std::max<int32_t>(lineHeightValue, g.height());
    }
    adoptStorage(storage);
    return true;
}

// The font stays usable as an object even when the file cannot be loaded: it then has no glyphs,
// and the reason is in the error log.
void Font::initFromFile(const char* path, int32_t fontSize, bool isBold, bool isItalic, int32_t firstCode,
                        int32_t lastCode) {
    reset();
    adoptStorage(nullptr);
    size = fontSize;
    bold = isBold;
    italic = isItalic;
    // The range is clamped to 0 to 255 and recorded, but loadTrueType does not consult it and
    // takes each mapped character up to 0xFFFF.
    first = std::max(firstCode, 0);
    last = std::min(lastCode, 255);
    characterSet = 0;
    antiAliasLevel = 3;
    loadTrueType(path);
    if (textureId < 0) rebuildTexture();
}

// Measures the glyphs up front but draws none here; pixels are left to the atlas hooks. Each
// failure after the face is opened closes it again.
bool Font::loadTrueType(const char* path) {
    faceName = path ? path : "";
    if (!table.library) {
        debugErrorStream.print("Font %s: FreeType is not running\n", faceName.c_str());
        return false;
    }
    if (!fontHooks.readFile || !fontHooks.readFile(faceName.c_str(), trueTypeData)) {
        debugErrorStream.print("Font file %s was not found\n", faceName.c_str());
        trueTypeData.clear();
        return false;
    }
    FT_Face face = nullptr;
    // FreeType reads a memory face in place without copying it, which is why the bytes sit in a
    // member and not in a local.
    FT_Error rc = FT_New_Memory_Face(table.library, trueTypeData.data(), FT_Long(trueTypeData.size()), 0, &face);
    if (rc) {
        debugErrorStream.print("Font %s: FreeType could not open it (error %d)\n", faceName.c_str(), int(rc));
        return false;
    }
    // The size is in 26.6 points, so 12 becomes 768. Zero resolutions mean 72 dots per inch, which
    // makes one point one pixel.
    if ((rc = FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 0, 0))) {
        debugErrorStream.print("Font %s: FreeType refused size %d (error %d)\n", faceName.c_str(), size, int(rc));
        FT_Done_Face(face);
        return false;
    }
    // The codes walked below are used as Unicode values, so a face without such a map is refused.
    if ((rc = FT_Select_Charmap(face, FT_ENCODING_UNICODE))) {
        debugErrorStream.print("Font %s: no Unicode character map (error %d)\n", faceName.c_str(), int(rc));
        FT_Done_Face(face);
        return false;
    }
    auto* storage = new GlyphStorage();
    // A space with no pixels is added by hand, so text can advance over one even when the face
    // does not map it.
    storage->records.emplace_back();
    int32_t spaceAdvance = 0;
    // FreeType returns zero for success, hence the negation.
    if (!FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT))
        spaceAdvance = pixelsUp(face->glyph->advance.x);
    storage->records.back().setAll(32, 0, 0, 0, 0, spaceAdvance, 0);
    const int32_t ascender = pixelsUp(face->size->metrics.ascender);
    FT_UInt index = 0;
    // A glyph index of 0 marks the end of the character map.
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0; code = FT_Get_Next_Char(face, code, &index)) {
        // Glyph codes are 16-bit: characters beyond the first plane cannot be asked for.
        if (code > 0xFFFF) continue;
        storage->records.emplace_back();
        Glyph& g = storage->records.back();
        // The glyph has no atlas cell yet, so x and y start at -1; findGlyph asks placeGlyph for a
        // cell when the character is needed.
        g.setAll(uint16_t(code), -1, -1, 0, 0, 0, 0);
        // A glyph that fails to load keeps its record with zero sizes, so its code is still found
        // and advances nothing.
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) continue;
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        g.setWidth(int16_t(pixelsUp(m.width)));
        // The height runs from the ascender line to the glyph's bottom, not just over its own box.
        // With ascender 12, bearing 9 and height 11, the glyph starts 3 below the top and the
        // result is 11 - 9 + 12 = 14.
        g.setHeight(int16_t(pixelsUp(m.height) - pixelsUp(m.horiBearingY) + ascender));
        g.setShift(int16_t(pixelsUp(m.horiAdvance)));
        g.setOffset(int16_t(pixelsUp(m.horiBearingX)));
    }
    // Sorting moves the records, and adding them could move the whole vector, so pointers to them
    // are taken only afterwards.
    std::stable_sort(storage->records.begin(), storage->records.end(), compareGlyphCodes);
    for (Glyph& g : storage->records) storage->table.push_back(&g);
    adoptStorage(storage);
    lineHeightValue = pixelsUp(face->size->metrics.height);
    // The atlas texture is freed through the font, like any font texture.
    if (fontHooks.createGlyphAtlas) atlas = fontHooks.createGlyphAtlas(*this, face, &textureId);
    else FT_Done_Face(face);
    edgeInset = 0;
    return true;
}

// Pairs the characters of the text with the sprite's frames in order, one glyph per frame. Such a
// font owns no pixels, only the sprite index. An unknown sprite leaves it without glyphs.
void Font::initFromSprite(int32_t spriteId, const char* utf8Text, bool proportional, int32_t separation) {
    reset();
    adoptStorage(nullptr);
    Sprite* sprite = getSprite(spriteId);
    if (!sprite) return;
    spriteIndex = spriteId;
    std::vector<uint16_t> codes;
    bool hasSpace = false;
    for (const char* p = utf8Text ? utf8Text : ""; *p;) {
        auto c = uint16_t(utf8DecodeNext(&p));
        hasSpace = hasSpace || c == 32;
        codes.push_back(c);
    }
    int32_t frames = std::max(sprite->frameCount, 0);
    // Surplus characters or frames are dropped: five characters with three frames give three
    // glyphs.
    auto n = int32_t(std::min<size_t>(codes.size(), size_t(frames)));
    codes.resize(size_t(n));
    bool addedSpace = false;
    // A text without a space gets one at the end, beyond the frames paired above, and its advance
    // is filled in later.
    if (!hasSpace) {
        codes.push_back(32);
        ++n;
        addedSpace = true;
    }
    auto* storage = new GlyphStorage();
    storage->records.resize(size_t(n));
    int32_t widest = -999;
    for (int32_t j = 0; j < n; ++j) {
        int32_t left = 0, right = sprite->width;
        if (j < frames && proportional) {
            // Entries the sprite does not own already describe each frame's trimmed box. Otherwise
            // frameBounds gives a new array, of which the left and right edges are used and which
            // is freed here.
            if (sprite->pageEntries && !sprite->ownsPageEntries) {
                if (const TexturePageEntry* entry = sprite->pageEntries[j]) {
                    left = entry->targetX();
                    right = entry->targetX() + entry->targetWidth();
                }
            } else {
                int32_t* bounds = sprite->frameBounds(j);
                left = bounds[0];
                right = bounds[2];
                delete[] bounds;
            }
        }
        int32_t shift = right - left + separation;
        // The width field carries the frame number j, not a width; code that uses the glyph must
        // check spriteIndex first. A box from 3 to 13 with separation 1 gives shift 11 and offset
        // -3, which closes the empty columns on the left.
        storage->records[size_t(j)].setAll(codes[size_t(j)], 0, 0, j, sprite->height, shift, -left);
        lineHeightValue = std::max(lineHeightValue, sprite->height);
        // The added space is kept out of the maximum, since it is about to receive that maximum as
        // its own advance.
        if (!(addedSpace && j == n - 1)) widest = std::max(widest, shift);
    }
    if (addedSpace) storage->records[size_t(n - 1)].setShift(int16_t(widest));
    // The text can name characters in any order, so the glyphs are sorted by code; the frame
    // number travels with each record.
    std::stable_sort(storage->records.begin(), storage->records.end(), compareGlyphCodes);
    for (Glyph& g : storage->records) storage->table.push_back(&g);
    adoptStorage(storage);
    first = glyphCount ? glyphTable[0]->code() : 32;
    last = first + glyphCount;
}

// metrics must hold four bytes per character: x, y, width and height, with the width serving as
// the advance too. Both ends of the range count, so 32 to 127 means 96 glyphs; a reversed range
// gives none.
void Font::initBuiltIn(const uint8_t* metrics, int32_t firstCode, int32_t lastCode, int32_t texture) {
    reset();
    adoptStorage(nullptr);
    auto* storage = new GlyphStorage();
    int32_t n = std::max(lastCode - firstCode + 1, 0);
    storage->records.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* m = metrics + 4 * i;
        storage->records[size_t(i)].setAll(uint16_t(firstCode + i), m[0], m[1], m[2], m[3], m[2], 0);
        lineHeightValue = std::max<int32_t>(lineHeightValue, m[3]);
    }
    for (Glyph& g : storage->records) storage->table.push_back(&g);
    adoptStorage(storage);
    first = firstCode;
    last = lastCode;
    size = 10;
    characterSet = 0;
    antiAliasLevel = 3;
    faceName = kBuiltInFontFaceName;
    textureId = texture;
    // The font makes a page entry of its own covering a 256 by 128 texture, so textureHandle
    // treats it like a font on a texture page. reset unregisters and deletes it.
    ownedEntry_ = new TexturePageEntry{};
    const uint16_t fields[10] = {0, 0, 256, 128, 0, 0, 256, 128, 256, 128};
    for (int f = 0; f < 10; ++f) ownedEntry_->setField(f, fields[f]);
    ownedEntry_->setTexture(int16_t(texture));
    pageEntry = ownedEntry_;
    scaleX = scaleY = 1;
    edgeInset = kBuiltInFontEdgeInset;
}

// Glyphs are shared but the texture is not: rebuildTexture makes a new one from the copied
// coverage, since two fonts holding one texture id would both free it.
void Font::copyFrom(const Font& other) {
    reset();
    faceName = other.faceName;
    size = other.size;
    bold = other.bold;
    italic = other.italic;
    first = other.first;
    last = other.last;
    spriteIndex = other.spriteIndex;
    characterSet = other.characterSet;
    antiAliasLevel = other.antiAliasLevel;
    lineHeightValue = other.lineHeightValue;
    // Counted before adoptStorage, which takes over a reference and does not add one.
    if (other.storage_) ++other.storage_->references;
    adoptStorage(other.storage_);
    // A sprite font has no coverage bitmap to copy.
    if (spriteIndex < 0) {
        coverageWidth = other.coverageWidth;
        coverageHeight = other.coverageHeight;
        coverage = other.coverage;
    }
    rebuildTexture();
}

void Font::rebuildTexture() {
    // A TrueType font's texture is its atlas: its cells would lose their pixels.
    if (atlas) return;
    // The previous texture goes first, because its id is about to be overwritten.
    freeTexture();
    // Sprite fonts draw from their sprite, and a font without a face name has nothing loaded.
    if (spriteIndex >= 0 || faceName.empty()) return;
    if (fontHooks.createGlyphTexture && coverageWidth > 0 && coverageHeight > 0 &&
        coverage.size() >= size_t(coverageWidth) * size_t(coverageHeight))
        textureId = fontHooks.createGlyphTexture(coverageWidth, coverageHeight, coverage.data());
}

// The id is set to -1 in any case, so repeated calls do not free a texture twice.
void Font::freeTexture() {
    if (textureId >= 0 && fontHooks.freeTexture) fontHooks.freeTexture(textureId);
    textureId = -1;
}

// A page entry takes precedence over textureId and is passed to the hook on each call; -1 means no
// texture.
int32_t Font::textureHandle() const {
    if (pageEntry) return fontHooks.registerPageEntry ? fontHooks.registerPageEntry(pageEntry) : -1;
    return textureId;
}

// A code the font lacks is looked up again as kMissingGlyphCode. If that is absent too the result
// is null, which also stops the recursion after one extra level.
Glyph* Font::findGlyph(uint16_t code) {
    int32_t low = 0, high = glyphCount - 1, found = -1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        uint16_t c = glyphTable[middle]->code();
        if (c == code) {
            found = middle;
            break;
        }
        if (c < code) low = middle + 1; else high = middle - 1;
    }
    if (found < 0) return code == kMissingGlyphCode ? nullptr : findGlyph(kMissingGlyphCode);
    Glyph* glyph = glyphTable[found];
    // In an atlas font the glyph gets its cell at first need; when no cell can be given, the
    // caller sees null although the code exists.
    if (atlas && fontHooks.placeGlyph && !fontHooks.placeGlyph(*this, found, glyph)) return nullptr;
    return glyph;
}

// Goes through findGlyph, so merely measuring text can place glyphs in the atlas.
int32_t Font::glyphAdvance(uint16_t code) {
    Glyph* g = findGlyph(code);
    return g ? g->shift() : 0;
}

// The text must end with a zero unit. Line breaks get no special treatment: their code is looked
// up like any other.
int32_t Font::stringWidth(const uint16_t* text) {
    if (!text) return 0;
    int32_t width = 0;
    for (; *text; ++text) width += glyphAdvance(*text);
    return width;
}

// The caller owns the result. Style bit 1 is bold and bit 2 italic, as SystemFont::recreate reads
// them.
SystemFont* Font::makeSystemFont() {
    auto* font = new SystemFont();
    font->setFaceName(faceName.c_str());
    font->setHeight(size);
    font->setStyle((bold == 1 ? 1 : 0) | (italic == 1 ? 2 : 0));
    lineHeightValue = 0;
    return font;
}

// ---- the font table ----

namespace {

// FreeType's blocks are counted with the rest of the process's memory.
FT_MemoryRec_ countedFreeTypeMemory = {
    nullptr,
    [](FT_Memory, long size) { return countedMalloc(size_t(size)); },
    [](FT_Memory, void* block) { countedFree(block); },
    [](FT_Memory, long, long size, void* block) { return countedRealloc(block, size_t(size)); },
};

// FT_New_Library accepts the counting allocator but registers no font drivers, so the modules have
// to be added by hand. The library keeps the address of the memory record, which must therefore
// stay alive.
FT_Error startFreeType(FT_Library* library) {
    if (FT_Error rc = FT_New_Library(&countedFreeTypeMemory, library)) return rc;
    FT_Add_Default_Modules(*library);
    FT_Set_Default_Properties(*library);
    return 0;
}

}  // namespace

// FreeType is started once and kept over later resets. If it cannot start, the library stays null
// and the table still works for fonts that do not need it.
void resetFontTable() {
    if (!table.library) {
        if (FT_Error rc = startFreeType(&table.library)) {
            debugErrorStream.print("FreeType could not start (error %d)\n", int(rc));
            table.library = nullptr;
        }
    }
    destroyEveryFont();
    table.fonts.shrink_to_fit();
    table.names.shrink_to_fit();
    table.codeTable = nullptr;
}

// The chunk starts with a count and the entry offsets, and its last 512 bytes are the code table.
// On failure the fonts read so far stay in the table until the next reset.
bool loadFonts(ByteReader& chunk) {
    uint32_t n = chunk.u32();
    if (chunk.failed()) return false;
    // Three fonts need at least 12 + 4 + 512 = 528 bytes; 64-bit arithmetic keeps a huge count
    // from wrapping.
    if (uint64_t(n) * 4 + 4 + kCodeTableBytes > chunk.length()) {
        chunk.fail(chunk.begin(), "%u font offsets and the %u-byte code table do not fit in %u bytes", n,
                   kCodeTableBytes, chunk.length());
        return false;
    }
    resetFontTable();
    table.fonts.assign(n, nullptr);
    table.names.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = chunk.u32At(4 + 4 * i);
        // A zero offset leaves the slot empty, so the later fonts keep their file positions as
        // ids.
        if (!at) continue;
        auto* font = new Font();
        // Stored before it is read, so a font that fails halfway still belongs to the table and is
        // freed with it.
        table.fonts[i] = font;
        if (!font->readFromData(chunk, at)) return false;
        const char* name = chunk.textAt(chunk.recordAt(at, 4, "font entry").u32(), "font name");
        if (chunk.failed()) return false;
        table.names[i] = new std::string(name ? name : "");
    }
    table.codeTable = chunk.bytesAt(chunk.end() - kCodeTableBytes, kCodeTableBytes, "font code table");
    // Each code is put together low byte first, whatever the byte order of the machine: bytes
    // 0x41, 0x00 give 65.
    for (uint32_t i = 0; i < 256 && table.codeTable; ++i)
        table.codes[i] = uint16_t(table.codeTable[2 * i] | table.codeTable[2 * i + 1] << 8);
    return !chunk.failed();
}

const uint16_t* fontCodeTable() { return table.codeTable ? table.codes : nullptr; }

int32_t fontCount() { return int32_t(table.fonts.size()); }

// The shared range check: null stands for an id out of range and for an emptied slot alike.
Font* getFont(int32_t id) { return id >= 0 && size_t(id) < table.fonts.size() ? table.fonts[size_t(id)] : nullptr; }

bool fontExists(int32_t id) { return getFont(id) != nullptr; }

const char* fontName(int32_t id) {
    if (!getFont(id) || !table.names[size_t(id)]) return kEmptyText;
    return table.names[size_t(id)]->c_str();
}

// The match is exact, including case, and the lowest id wins when names repeat.
int32_t findFontByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < table.fonts.size(); ++i)
        if (table.fonts[i] && table.names[i] && *table.names[i] == name) return int32_t(i);
    return -1;
}

// An id is returned even when the file could not be loaded; that font simply has no glyphs.
int32_t addFontFromFile(const char* path, int32_t size, bool bold, bool italic, int32_t first, int32_t last) {
    auto* font = new Font();
    font->initFromFile(path, size, bold, italic, first, last);
    return appendFont(font);
}

// firstIndex is a position in the code table, not a character code.
int32_t addFontFromSprite(int32_t sprite, int32_t firstIndex, bool proportional, int32_t separation) {
    std::vector<uint32_t> codes;
    Sprite* s = getSprite(sprite);
    if (!table.codeTable) {
        debugErrorStream.print("A sprite font needs the data file's font code table; it has no glyphs\n");
    } else if (s) {
        // Indices outside the 256-entry code table give no character.
        for (int64_t i = 0; i < s->frameCount; ++i) {
            int64_t at = int64_t(firstIndex) + i;
            // Starting at 250 with ten frames gives the six characters at 250 to 255. A negative
            // start stops at once and gives none.
            if (at < 0 || at > 255) break;
            codes.push_back(table.codes[at]);
        }
    }
    auto* font = new Font();
    if (table.codeTable) font->initFromSprite(sprite, encodeCodes(codes).c_str(), proportional, separation);
    return appendFont(font);
}

int32_t addFontFromSpriteString(int32_t sprite, const char* text, bool proportional, int32_t separation) {
    auto* font = new Font();
    font->initFromSprite(sprite, text, proportional, separation);
    return appendFont(font);
}

namespace {

// Takes ownership of font in both outcomes. An existing name is kept, so lookups by name still
// find the replaced font; an empty slot gets a generated one.
bool replaceSlot(int32_t id, Font* font) {
    if (id < 0 || size_t(id) >= table.fonts.size()) {
        delete font;
        return false;
    }
    delete table.fonts[size_t(id)];
    table.fonts[size_t(id)] = font;
    if (!table.names[size_t(id)]) {
        char name[256];
        std::snprintf(name, sizeof name, kGeneratedNameFormat, int(id));
        table.names[size_t(id)] = new std::string(name);
    }
    return true;
}

}  // namespace

bool replaceFontFromFile(int32_t id, const char* path, int32_t size, bool bold, bool italic, int32_t first, int32_t last) {
    // Checked before any work, so a bad id does not cost a file load.
    if (id < 0 || size_t(id) >= table.fonts.size()) return false;
    auto* font = new Font();
    font->initFromFile(path, size, bold, italic, first, last);
    return replaceSlot(id, font);
}

// Here firstCode is a character code and the code table is not used: 33 with three frames gives
// the characters 33, 34 and 35.
bool replaceFontFromSprite(int32_t id, int32_t sprite, int32_t firstCode, bool proportional, int32_t separation) {
    if (id < 0 || size_t(id) >= table.fonts.size()) return false;
    std::vector<uint32_t> codes;
    if (Sprite* s = getSprite(sprite))
        for (int32_t i = 0; i < s->frameCount && int64_t(firstCode) + i <= 0xFFFF; ++i)
            codes.push_back(uint32_t(int64_t(firstCode) + i) & 0xFFFF);
    auto* font = new Font();
    font->initFromSprite(sprite, encodeCodes(codes).c_str(), proportional, separation);
    return replaceSlot(id, font);
}

bool replaceFontFromSpriteString(int32_t id, int32_t sprite, const char* text, bool proportional, int32_t separation) {
    if (id < 0 || size_t(id) >= table.fonts.size()) return false;
    auto* font = new Font();
    font->initFromSprite(sprite, text, proportional, separation);
    return replaceSlot(id, font);
}

// The slot remains as null, which keeps the ids of the other fonts unchanged.
bool deleteFont(int32_t id) {
    if (!getFont(id)) return false;
    delete table.fonts[size_t(id)];
    table.fonts[size_t(id)] = nullptr;
    delete table.names[size_t(id)];
    table.names[size_t(id)] = nullptr;
    return true;
}

// Covers the fonts in the list; the built-in font is not among them.
void rebuildFontTextures() {
    for (Font* f : table.fonts)
        if (f) f->rebuildTexture();
}

void freeFontTextures() {
    for (Font* f : table.fonts)
        if (f) f->freeTexture();
}

// The built-in font is deleted separately because resetFontTable does not touch it.
void shutdownFonts() {
    freeFontTextures();
    resetFontTable();
    delete table.builtIn;
    table.builtIn = nullptr;
}

// Made at the first request and kept until shutdownFonts; without a texture hook it still measures
// text, with texture id -1.
Font* builtInFont() {
    if (!table.builtIn) {
        table.builtIn = new Font();
        int32_t texture = fontHooks.builtInFontTexture ? fontHooks.builtInFontTexture() : -1;
        table.builtIn->initBuiltIn(kBuiltInFontMetrics, kBuiltInFontFirst, kBuiltInFontLast, texture);
    }
    return table.builtIn;
}

// Counts 16-bit units, so a surrogate pair counts as two; null gives 0.
int32_t wideStringLength(const uint16_t* text) {
    int32_t n = 0;
    while (text && text[n]) ++n;
    return n;
}

int32_t textureBytesPerPixel(int32_t code) {
    switch (code) {
        case 6: case 7: case 8: case 10: return 4;
        case 9: case 11: return 2;
        default: return 1;
    }
}

// Looks through a font collection for the face whose style matches exactly. FreeType's bits are 1
// for italic and 2 for bold, the reverse of SystemFont's, and style 2 does not match a face that
// is both.
int32_t findFaceIndexByStyle(const uint8_t* data, size_t size, int32_t style) {
    if (!table.library || !data) return -1;
    for (FT_Long index = 0;; ++index) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(table.library, data, FT_Long(size), index, &face)) return -1;
        // The count is read before the face is closed, since closing frees the structure.
        FT_Long faces = face->num_faces;
        int32_t bits = int32_t(face->style_flags & 3);
        FT_Done_Face(face);
        if (bits == style) return int32_t(index);
        if (index + 1 >= faces) return -1;
    }
}

// ---- null-tolerant wrappers ----

Font* fontCreateEmpty() { return new Font(); }
// The font gets no id, so the caller must pass it to fontDestroy. Only the value 1 turns a flag
// on.
Font* fontCreateFromFile(const char* path, int32_t size, int32_t bold, int32_t italic, int32_t first, int32_t last) {
    auto* f = new Font();
    f->initFromFile(path, size, bold == 1, italic == 1, first, last);
    return f;
}
Font* fontCreateCopy(const Font* font) {
    if (!font) return nullptr;
    auto* f = new Font();
    f->copyFrom(*font);
    return f;
}
void fontDestroy(Font* font) { delete font; }
bool fontReadFromStream(Font* font, MemoryStream* stream) { return font && stream && font->readFromStream(stream); }
void fontRebuildTexture(Font* font) {
    if (font) font->rebuildTexture();
}
void fontFreeTexture(Font* font) {
    if (font) font->freeTexture();
}
int32_t fontStringWidth(Font* font, const uint16_t* text) { return font ? font->stringWidth(text) : 0; }
int32_t fontLineHeight(const Font* font) { return font ? font->lineHeight() : 0; }
// A null font gives null here, not an empty text.
const char* fontFaceName(const Font* font) { return font ? font->fontFaceName() : nullptr; }
bool fontIsBold(const Font* font) { return font && font->bold == 1; }
bool fontIsItalic(const Font* font) { return font && font->italic == 1; }
int32_t fontFirstChar(const Font* font) { return font ? font->first : 0; }
int32_t fontLastChar(const Font* font) { return font ? font->last : 0; }
void fontNothing() {}

// ---- SystemFont ----

SystemFont::~SystemFont() { platform::deleteSystemFont(handle_); }

void SystemFont::setProperty(int32_t value) {
    property_ = value;
    recreate();
}
// Each setter rebuilds the system font at once, so a handle obtained earlier is no longer valid
// afterwards.
void SystemFont::setFaceName(const char* name) {
    faceName_ = name ? name : "";
    recreate();
}
void SystemFont::setHeight(int32_t h) {
    height_ = h;
    recreate();
}
void SystemFont::setStyle(int32_t bits) {
    style_ = bits;
    recreate();
}
// The fields are copied directly so that the font is rebuilt once. The handle is not shared, as
// each object deletes its own.
void SystemFont::copyFrom(const SystemFont& other) {
    property_ = other.property_;
    faceName_ = other.faceName_;
    height_ = other.height_;
    style_ = other.style_;
    recreate();
}

void SystemFont::recreate() {
    platform::deleteSystemFont(handle_);
    platform::SystemFontDescription d;
    d.height = height_;
    // The style is a set of bits: 5 gives a bold, underlined font. 700 and 400 are the usual
    // weights for bold and regular.
    d.weight = (style_ & 1) ? 700 : 400;
    d.italic = (style_ & 2) != 0;
    d.underline = (style_ & 4) != 0;
    d.strikeOut = (style_ & 8) != 0;
    d.family = 32;
    d.faceName = faceName_;
    handle_ = platform::createSystemFont(d);
}
