// Fonts: the FONT reader (fields, glyph lookup, bad entries), game text, the
// font table, TrueType fonts and their glyph atlas (against freetype-py and
// fontTools), sprite fonts, legacy stream records and the built-in font.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "data/font.h"
#include "data/memory_stream.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/glyph_atlas.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/font_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "platform/system_font.h"
#include "tests/data/chunk_offsets.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/font_chunk.h"
#include "tools/game_text.h"

namespace {

// The same file goes to the font code and to the Python reference, so the two sides measure the
// same outlines.
const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Sets a name, a face and the glyphs. The other fields keep the defaults of FontDeclaration until
// a test changes them.
FontDeclaration sampleFont(const std::string& name, std::vector<FontGlyphLine> glyphs) {
    FontDeclaration f;
    f.name = name;
    f.face = "Sample Face";
    f.glyphs = std::move(glyphs);
    return f;
}

GameDescription fontGame() {
    GameDescription game;
    game.writeDebugFile = false;
    game.texturePages.emplace();
    TexturePageRecord page;
    // The first number is the source x, read back as 16 below. The font's coverage size comes from
    // this record too, 64 x 32.
    const uint16_t fields[10] = {16, 8, 64, 32, 0, 0, 64, 32, 64, 32};
    std::copy(std::begin(fields), std::end(fields), page.fields);
    game.texturePages->push_back(page);
    // A glyph line gives code, x, y, width, height, shift and offset. The tallest glyph here, 'B'
    // with 11, decides the font's line height.
    FontDeclaration plain = sampleFont("plain", {{'A', 1, 2, 5, 9, 6, 0}, {'B', 7, 2, 5, 11, 6, -1}, {'C', 13, 2, 4, 7, 5, 1}});
    plain.size = 14;
    plain.bold = 1;
    plain.first = 65;
    plain.last = 67;
    plain.page = 0;
    plain.scaleX = 2;
    plain.scaleY = 0.5f;
    game.fonts.push_back(plain);
    // 0x25AF is the box glyph that replaces missing characters. "plain" has none, so the two fonts
    // show both kinds of lookup failure.
    FontDeclaration boxed = sampleFont("boxed", {{'a', 0, 0, 4, 4, 4, 0}, {0x25AF, 4, 0, 6, 8, 7, 0}});
    boxed.characterSet = 3;
    // The file stores the anti-alias level plus one: byte 2 reads back as level 1, byte 4 as 3,
    // while byte 0 stays level 0.
    boxed.antiAliasByte = 2;
    game.fonts.push_back(boxed);
    FontDeclaration gap;
    // An empty slot still takes an index, so the table has three entries and getFont(2) is null.
    gap.emptySlot = true;
    game.fonts.push_back(gap);
    game.fontCodes.emplace();
    // Entry i holds 0x100 + i, so a value read back shows which index it came from, and no entry
    // can be mistaken for a plain character code.
    for (uint32_t i = 0; i < 256; ++i) (*game.fontCodes)[i] = uint16_t(0x100 + i);
    return game;
}

// Opens the path exactly as given. An unreadable file gives false; an empty file gives true and no
// bytes.
bool readAbsolute(const char* path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

class FontChunk : public ::testing::Test {
protected:
    // The loaded game is global state, and begin() and end() come in pairs. A test that loads
    // several files has to close one scope before it opens the next, and leave one open for
    // TearDown.
    BuiltGameScope scope;
    void SetUp() override { scope.begin(); }
    void TearDown() override { scope.end(); }
    std::vector<uint8_t> build(const GameDescription& game) {
        GameFiles files = buildGameFiles(game);
        EXPECT_TRUE(files.ok()) << files.error;
        return files.dataFile;
    }
};

TEST_F(FontChunk, EntriesLoadWithTheirFieldsGlyphsAndCodeTable) {
    std::vector<uint8_t> file = build(fontGame());
    ASSERT_TRUE(scope.loadBytes(file, "fonts.data")) << scope.loadError;
    ASSERT_EQ(fontCount(), 3);
    Font* plain = getFont(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(fontName(0), "plain");
    EXPECT_EQ(findFontByName("boxed"), 1);
    EXPECT_EQ(findFontByName("nothing"), -1);
    EXPECT_EQ(plain->faceName, "Sample Face");
    EXPECT_EQ(plain->size, 14);
    EXPECT_TRUE(plain->isBold());
    EXPECT_FALSE(plain->isItalic());
    EXPECT_EQ(plain->first, 65);
    EXPECT_EQ(plain->last, 67);
    // Bytes 22 and 23 zero leave character set and anti-alias level at 0.
    EXPECT_EQ(plain->characterSet, 0);
    EXPECT_EQ(plain->antiAliasLevel, 0);
    EXPECT_EQ(plain->coverageWidth, 64);
    EXPECT_EQ(plain->coverageHeight, 32);
    EXPECT_FLOAT_EQ(plain->scaleX, 2);
    EXPECT_FLOAT_EQ(plain->scaleY, 0.5f);
    // The line height is the largest glyph height, here 11 out of 9, 11 and 7.
    EXPECT_EQ(plain->lineHeight(), 11);
    ASSERT_EQ(plain->glyphCount, 3);
    // Glyphs are used in place inside the loaded file.
    Glyph* b = plain->findGlyph('B');
    ASSERT_NE(b, nullptr);
    EXPECT_GE(reinterpret_cast<uint8_t*>(b), gameData.bytes);
    EXPECT_LT(reinterpret_cast<uint8_t*>(b), gameData.bytes + gameData.size);
    EXPECT_EQ(b->x(), 7);
    EXPECT_EQ(b->height(), 11);
    EXPECT_EQ(b->offset(), -1);
    ASSERT_NE(plain->pageEntry, nullptr);
    EXPECT_EQ(plain->pageEntry->sourceX(), 16);
    // The texture handle is the texture table's checked handle of the page entry.
    FontHooks saved = fontHooks;
    // The handle is produced through the font hooks, which are global, so the earlier set is put
    // back once the handle has been checked.
    installFontGraphicsHooks();
    int32_t handle = plain->textureHandle();
    EXPECT_TRUE(isPageEntryHandle(handle));
    EXPECT_EQ(pageEntryOfHandle(handle), plain->pageEntry);
    fontHooks = saved;

    Font* boxed = getFont(1);
    EXPECT_EQ(boxed->characterSet, 3);
    EXPECT_EQ(boxed->antiAliasLevel, 1);
    EXPECT_EQ(boxed->pageEntry, nullptr);
    // An empty slot, a negative index and an index equal to the count all answer null.
    EXPECT_EQ(getFont(2), nullptr);
    EXPECT_FALSE(fontExists(2));
    EXPECT_STREQ(fontName(2), "");
    EXPECT_EQ(getFont(-1), nullptr);
    EXPECT_EQ(getFont(3), nullptr);
    ASSERT_NE(fontCodeTable(), nullptr);
    EXPECT_EQ(fontCodeTable()[0], 0x100);
    EXPECT_EQ(fontCodeTable()[255], 0x1FF);
}

TEST_F(FontChunk, MissingCodesFallBackToTheBoxGlyphOrToNothing) {
    ASSERT_TRUE(scope.loadBytes(build(fontGame()), "fonts.data")) << scope.loadError;
    Font* plain = getFont(0);
    Font* boxed = getFont(1);
    struct Case {
        Font* font;
        uint16_t code;
        int32_t advance;  // 0: no glyph
    } cases[] = {
        {plain, 'A', 6}, {plain, 'C', 5}, {plain, 'Z', 0}, {plain, 0x25AF, 0}, {plain, 0, 0},
        {boxed, 'a', 4}, {boxed, 'q', 7}, {boxed, 0xFFFF, 7}, {boxed, 0x25AF, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Glyph* g = c.font->findGlyph(c.code);
        EXPECT_EQ(g != nullptr, c.advance != 0);
        // The advance follows the same fallback as the lookup: 'q' in "boxed" gets the box glyph's
        // 7, and 'Z' in "plain" gets 0 because there is no glyph at all.
        EXPECT_EQ(c.font->glyphAdvance(c.code), c.advance);
    }
    EXPECT_EQ(boxed->findGlyph('q')->code(), 0x25AF);
    const uint16_t text[] = {'a', 'x', 'a', 0};
    // 'x' is missing from the font, so it counts with the box glyph's advance, and the width is 4
    // + 7 + 4 = 15.
    EXPECT_EQ(boxed->stringWidth(text), 4 + 7 + 4);
    EXPECT_EQ(boxed->stringWidth(nullptr), 0);
    EXPECT_EQ(wideStringLength(text), 3);
}

TEST_F(FontChunk, DeletingTwiceAnswersFalseAndTheSlotStays) {
    ASSERT_TRUE(scope.loadBytes(build(fontGame()), "fonts.data")) << scope.loadError;
    EXPECT_TRUE(deleteFont(1));
    EXPECT_FALSE(deleteFont(1));
    EXPECT_FALSE(deleteFont(2));  // an empty slot
    EXPECT_FALSE(deleteFont(99));
    // The deleted slot still counts, so the fonts after it keep their indices.
    EXPECT_EQ(fontCount(), 3);
    EXPECT_EQ(findFontByName("boxed"), -1);
    // Index 3 equals the count, one past the last slot, so there is nothing to replace.
    EXPECT_FALSE(replaceFontFromSpriteString(3, 0, "ab", false, 0));
}

TEST_F(FontChunk, BadEntriesFailTheLoadNamingTheChunkAndThePlace) {
    const std::vector<uint8_t> good = build(fontGame());
    ASSERT_TRUE(scope.loadBytes(good, "fonts.data")) << scope.loadError;
    // The unchanged file loads, so a failure below comes from the four bytes that a case
    // overwrites. The scope is closed because each case opens its own.
    scope.end();
    const size_t font = payloadOffset(good, "FONT");
    uint32_t entry, glyph;
    // The payload starts with the font count and then one offset per font, so the first offset is
    // 4 bytes in. Offsets count from the start of the file, which is why the next line uses the
    // result as an index into the whole file.
    std::memcpy(&entry, &good[font + 4], 4);
    // In an entry the glyph count is at +40 and the glyph offsets follow from +44, so the cases
    // can also reach the second glyph at +48.
    std::memcpy(&glyph, &good[entry + 44], 4);
    const auto size = int32_t(good.size());
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        const char* says;
    } cases[] = {
        {"font count past the chunk", font, 1000, "code table"},
        {"entry offset past the file", font + 4, size - 10, "font entry"},
        {"glyph count that does not fit", entry + 40, 0x01000000, "glyph count"},
        {"negative glyph count", entry + 40, -1, "glyph count"},
        {"glyph offset past the file", entry + 44, size - 4, "glyph record"},
        {"glyph offset 0", entry + 48, 0, "glyph record"},
        {"page offset past the file", entry + 28, size - 8, "texture-page record"},
        {"face name past the file", entry + 4, size + 100, "font face name"},
        {"asset name past the file", entry, size + 100, "font name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        // The new value replaces four bytes in place. The file keeps its length and all other
        // offsets, so a case changes exactly one field.
        std::memcpy(&bad[c.at], &c.value, 4);
        scope.begin();
        EXPECT_FALSE(scope.loadBytes(bad, "fonts.data"));
        EXPECT_NE(scope.loadError.find("FONT"), std::string::npos) << scope.loadError;
        EXPECT_NE(scope.loadError.find(c.says), std::string::npos) << scope.loadError;
        EXPECT_NE(scope.loadError.find("0x"), std::string::npos) << "the offset: " << scope.loadError;
        scope.end();
    }
    // Each case has closed its scope, so a new one is opened for the last load, and TearDown has
    // something to end.
    scope.begin();
    // A payload too short for its offsets and the code table.
    GameDescription game;
    game.writeDebugFile = false;
    // Eight bytes hold the count 1 and one offset, which leaves no room for the code table.
    game.rawChunks.push_back({"FONT", {1, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_FALSE(scope.loadBytes(build(game), "short.data"));
    EXPECT_NE(scope.loadError.find("FONT"), std::string::npos) << scope.loadError;
}

TEST_F(FontChunk, GameTextBuildsListsAndBuildsAgainToTheSameBytes) {
    const std::string text =
        "texture_page 0 0 32 16 0 0 32 16 32 16 0\n"
        "font title\n    face \"Serif Thing\"\n    size 20\n    italic 1\n    first 48\n    charset 2\n"
        "    antialias_byte 4\n    last 57\n    page 0\n    scale 1.5 1\n    glyph 48 0 0 8 10 9 0\n"
        "    glyph 49 8 0 6 10 7 1\nend\n"
        "font -\nend\n"
        "font_codes 3 65 66\n"
        "nodebug\n";
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles first = buildGameFiles(game);
    ASSERT_TRUE(first.ok()) << first.error;
    ASSERT_TRUE(scope.loadBytes(first.dataFile, "text.data")) << scope.loadError;
    // antialias_byte 4 is the stored form of level 3.
    EXPECT_EQ(getFont(0)->antiAliasLevel, 3);
    // font_codes begins with the first index, 3, so 65 goes to entry 3 and 66 to entry 4.
    EXPECT_EQ(fontCodeTable()[4], 66);
    std::string listed;
    ASSERT_TRUE(listDataFile(first.dataFile, nullptr, listed, error)) << error;
    EXPECT_NE(listed.find("font \"title\"\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("    glyph 49 8 0 6 10 7 1\n"), std::string::npos) << listed;
    GameDescription again;
    ASSERT_TRUE(parseGameText(listed, again, error)) << error << "\n" << listed;
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    // Equal bytes after listing, parsing and building again show that the listing carries each
    // value the builder writes for this game. A field added to the builder needs its place in the
    // lister and the parser too.
    EXPECT_EQ(first.dataFile, second.dataFile) << listed;
}

TEST_F(FontChunk, TrueTypeFontsInGameTextAreRenderedOntoATexturePage) {
    const std::string text = "font mono\n    truetype " + kSans + " 12 65 70\nend\nnodebug\n";
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    ASSERT_TRUE(scope.loadBytes(files.dataFile, "tt.data")) << scope.loadError;
    Font* f = getFont(0);
    ASSERT_NE(f, nullptr);
    // Codes 65 to 70 make six glyphs, with no extra space added in this route, and 'F' is the last
    // of them.
    EXPECT_EQ(f->glyphCount, 6);
    EXPECT_EQ(f->size, 12);
    ASSERT_NE(f->pageEntry, nullptr);
    EXPECT_GT(f->findGlyph('F')->shift(), 0);
}

// ---- TrueType fonts and the atlas ----

struct Reference {
    // Measurements of the whole font at one size, followed by one record for each requested
    // character.
    int32_t lineSpacing = 0, maxAdvance = 0, ascender = 0;
    struct Code {
        int32_t code, advance, offset, height;
        // The advance from the font's own table, scaled but not rounded, while 'advance' is a
        // whole number.
        double hmtx;
        // Bitmap rows are 'pitch' bytes apart, of which 'width' are used. Each byte is the
        // coverage of one texel, so bit (x, row) is bits[row * pitch + x].
        int32_t top, width, rows, pitch;
        std::vector<uint8_t> bits;
    };
    std::vector<Code> codes;
};

Reference pythonReference(const std::string& font, int32_t size, const std::vector<int32_t>& codes) {
    std::string command = "/usr/bin/python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/data/font_reference.py " +
                          font + " " + std::to_string(size);
    for (int32_t c : codes) command += " " + std::to_string(c);
    std::string output;
    // The command joins error output to normal output, so a script that fails shows its message in
    // the test log.
    EXPECT_EQ(runProcess(command + " 2>&1", output), 0) << output;
    Reference r;
    std::istringstream in(output);
    // Takes the label at the start of the first line, which is not used further.
    std::string word;
    in >> word >> r.lineSpacing >> r.maxAdvance >> r.ascender;
    for (size_t i = 0; i < codes.size(); ++i) {
        // Zeroed first, so a field that the output does not supply stays 0 or false rather than
        // undefined.
        Reference::Code c{};
        std::string hex;
        in >> c.code >> c.advance >> c.offset >> c.height >> c.hmtx >> c.top >> c.width >> c.rows >> c.pitch >> hex;
        // An empty bitmap is sent as "-", because >> cannot read an empty field. Otherwise two hex
        // digits make a byte: "ff00" gives 255 and 0.
        for (size_t k = 0; hex != "-" && k + 1 < hex.size(); k += 2) c.bits.push_back(uint8_t(std::stoi(hex.substr(k, 2), nullptr, 16)));
        r.codes.push_back(c);
    }
    return r;
}

// Runs each test with the real font graphics hooks, but with files read by absolute path and a
// frame number that the test controls. Hooks, font table and the texture setting are global, so
// they are saved when the fixture is made and put back in TearDown.
class TrueTypeFont : public ::testing::Test {
protected:
    FontHooks saved = fontHooks;
    // The frame number that the renderFrame hook reports. A test changes it to move on to a later
    // frame without drawing one.
    uint32_t frame = 7;
    bool savedDeferred = deferredTextureCreation;
    // The renderFrame lambda captures nothing, so it reaches the running fixture through this
    // static pointer.
    static TrueTypeFont* current;
    void SetUp() override {
        current = this;
        // No device here: atlas textures keep their CPU pixel copy alone.
        deferredTextureCreation = true;
        resetFontTable();
        installFontGraphicsHooks();
        // Set after installFontGraphicsHooks, which fills the same hook set and would otherwise
        // overwrite these two.
        fontHooks.readFile = readAbsolute;
        fontHooks.renderFrame = [] { return current->frame; };
    }
    void TearDown() override {
        // The fonts go first, while the hooks they were made with are still installed.
        resetFontTable();
        fontHooks = saved;
        deferredTextureCreation = savedDeferred;
    }
    // The CPU copy of a texture's pixels (4 bytes a texel) and its row pitch in bytes.
    static uint8_t* texturePixels(int32_t id, int32_t* pitch) {
        DeviceTexture* t = getDeviceTexture(id);
        // Both a missing texture and one without a CPU copy give null, and pitch is then left
        // unset, so callers check the pointer first.
        if (!t || !t->pixels) return nullptr;
        *pitch = t->width() * textureBytesPerPixel(t->formatCode);
        return t->pixels;
    }
    // Whether the lookups flushed the batch: a quad queued before them is drawn by then.
    template <typename Lookups>
    static bool flushedDuring(Lookups lookups) {
        // Starts from an empty batch, so the quad queued next is the only thing waiting. If the
        // lookups leave it alone, the batch still has its triangle list; if they flush, the
        // primitive kind is back to None. The flush at the end removes the quad so that it cannot
        // affect a later check.
        flushBatch();
        (void)allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 24, 6);
        lookups();
        const bool flushed = vertexBatch.primitiveKind == PrimitiveKind::None;
        flushBatch();
        return flushed;
    }
};
TrueTypeFont* TrueTypeFont::current = nullptr;

TEST_F(TrueTypeFont, MetricsAndAtlasCellsMatchFreeTypeAndTheFontTables) {
    // The last two codes lie outside the range 32 to 127 passed to initFromFile, and they must be
    // found all the same.
    const std::vector<int32_t> codes = {'A', 'g', 'j', 'W', '1', '.', 0xC5, 0x3A9};
    for (int32_t size : {8, 12, 30}) {
        SCOPED_TRACE(size);
        Reference ref = pythonReference(kSans, size, codes);
        ASSERT_EQ(ref.codes.size(), codes.size());
        Font font;
        font.initFromFile(kSans.c_str(), size, false, false, 32, 127);
        ASSERT_TRUE(font.isTrueType());
        EXPECT_EQ(font.lineHeight(), ref.lineSpacing);
        // Every cell is as wide as the largest advance and as high as one line, so any cell can be
        // given to any glyph.
        EXPECT_EQ(font.atlas->cellWidth, ref.maxAdvance);
        EXPECT_EQ(font.atlas->cellHeight, ref.lineSpacing);
        int32_t pitch = 0;
        uint8_t* pixels = texturePixels(font.textureId, &pitch);
        ASSERT_NE(pixels, nullptr);
        for (const Reference::Code& c : ref.codes) {
            SCOPED_TRACE(c.code);
            Glyph* g = font.findGlyph(uint16_t(c.code));
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->code(), c.code);
            EXPECT_EQ(g->shift(), c.advance);
            EXPECT_EQ(g->offset(), c.offset);
            EXPECT_EQ(g->height(), c.height);
            // The font table's advance is not rounded, so a difference of up to one pixel is
            // accepted here. The exact value was compared above.
            EXPECT_NEAR(g->shift(), c.hmtx, 1.0);
            // Looking a glyph up gives it a cell in the atlas. An x of -1 would mean that it has
            // none.
            ASSERT_GE(g->x(), 0);
            // The cell holds FreeType's bitmap at its row, clipped to the cell, over transparent white.
            for (int32_t y = 0; y < font.atlas->cellHeight; ++y)
                for (int32_t x = 0; x < font.atlas->cellWidth; ++x) {
                    const uint8_t* t = pixels + size_t(g->y() + y) * size_t(pitch) + size_t(g->x() + x) * 4;
                    // The bitmap begins c.top rows down the cell. A negative row, or one past the
                    // bitmap's end, must read as alpha 0.
                    int32_t row = y - c.top;
                    uint8_t alpha = row >= 0 && row < c.rows && x < c.width ? c.bits[size_t(row * c.pitch + x)] : 0;
                    ASSERT_EQ(t[3], alpha) << "texel " << x << "," << y;
                    // The result is 255 only if all three colour bytes are 255. Coverage is kept
                    // in alpha alone, and the colour stays white even where the texel is
                    // transparent.
                    ASSERT_EQ(t[0] & t[1] & t[2], 255);
                }
        }
    }
}

TEST_F(TrueTypeFont, FirstAndLastAreClampedAndEveryCharacterGetsAGlyph) {
    Font font;
    font.initFromFile(kSans.c_str(), 12, true, false, -5, 300);
    // The range is clamped to 0..255, so -5 becomes 0 and 300 becomes 255. It does not limit the
    // glyph list, which follows the font's character map up to 0xFFFF.
    EXPECT_EQ(font.first, 0);
    EXPECT_EQ(font.last, 255);
    EXPECT_EQ(font.antiAliasLevel, 3);
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
                         "print(len([c for c in TTFont('" + kSans + "').getBestCmap() if c <= 0xFFFF]))\" 2>&1",
                         output),
              0)
        << output;
    EXPECT_EQ(font.glyphCount, 1 + std::stoi(output));  // the charmap plus the leading space
    // Codes must not decrease along the table. Equal neighbours are allowed, since the added space
    // can stand beside the font's own space.
    for (int32_t i = 1; i < font.glyphCount; ++i) ASSERT_LE(font.glyphTable[i - 1]->code(), font.glyphTable[i]->code());
}

TEST_F(TrueTypeFont, RebuildingTexturesKeepsTheAtlas) {
    int32_t id = addFontFromFile(kSans.c_str(), 12, false, false, 32, 127);
    Font* font = getFont(id);
    ASSERT_NE(font, nullptr);
    int32_t texture = font->textureId;
    ASSERT_GE(texture, 0);
    Glyph* a = font->findGlyph('A');
    // The texture id must survive the rebuild, and so must the glyph object and its cell, because
    // both may be held elsewhere.
    rebuildFontTextures();
    EXPECT_EQ(font->textureId, texture);
    EXPECT_TRUE(textureExists(texture));
    EXPECT_EQ(font->findGlyph('A'), a);
    EXPECT_GE(a->x(), 0);
}

TEST_F(TrueTypeFont, AMissingFileGivesAFontWithoutGlyphs) {
    Font font;
    font.initFromFile("/nonexistent/font.ttf", 12, false, false, 32, 127);
    // The font object stays usable without its file: lookups give null, text has width 0, and the
    // face name keeps the requested path.
    EXPECT_EQ(font.glyphCount, 0);
    EXPECT_EQ(font.findGlyph('A'), nullptr);
    const uint16_t text[] = {'A', 'B', 0};
    EXPECT_EQ(font.stringWidth(text), 0);
    EXPECT_EQ(font.faceName, "/nonexistent/font.ttf");
}

TEST_F(TrueTypeFont, LargeSizesGrowTheAtlasAndStopAtTheLargestTexture) {
    // The arguments are cell width, cell height and the largest texture side. A 512 side holds 3 x
    // 4 = 12 cells of 150 x 120, while 1024 holds 6 x 8 = 48, in line with the minimum of 20 cells
    // checked below. Where even the largest side holds few cells, as with 3000 x 3000, that side
    // is the answer.
    EXPECT_EQ(glyphAtlasSize(20, 12, 8192), 512);
    EXPECT_EQ(glyphAtlasSize(150, 120, 8192), 1024);
    EXPECT_EQ(glyphAtlasSize(300, 300, 8192), 2048);
    EXPECT_EQ(glyphAtlasSize(3000, 3000, 8192), 8192);
    EXPECT_EQ(glyphAtlasSize(3000, 3000, 1024), 1024);
    Font font;
    font.initFromFile(kSans.c_str(), 120, false, false, 32, 127);
    EXPECT_GE(font.atlas->width, 1024);
    EXPECT_GE(font.atlas->cellCount, 20);
    // A cell that cannot fit: the font logs and draws nothing.
    const platform::RenderCaps savedCaps = renderDevice.caps;
    // The limit is lowered for this one initialisation and restored before the checks, so later
    // tests see the true limits. A cell for size 200 is larger than 64 x 64, so the atlas gets no
    // cells.
    renderDevice.caps.maxTextureWidth = renderDevice.caps.maxTextureHeight = 64;
    Font huge;
    huge.initFromFile(kSans.c_str(), 200, false, false, 32, 127);
    renderDevice.caps = savedCaps;
    EXPECT_EQ(huge.atlas->cellCount, 0);
    EXPECT_EQ(huge.findGlyph('A'), nullptr);
}

TEST_F(TrueTypeFont, CellsAreReusedOldestAssignedFirstAndFlushOnlyWhenUsedThisFrame) {
    Font font;
    font.initFromFile(kSans.c_str(), 60, false, false, 32, 127);
    const int32_t cells = font.atlas->cellCount;
    ASSERT_GE(cells, 20);
    // With fewer than 60 cells, the codes up to 'A' + cells + 1 stay at 125 or below, inside
    // printable ASCII, so every lookup meets a character the font has.
    ASSERT_LT(cells, 60);
    std::vector<Glyph*> glyphs;
    // Fills each free cell once, in frame 7. Nothing is replaced, so the queued quad may stay in
    // the batch.
    EXPECT_FALSE(flushedDuring([&] {
        for (int32_t i = 0; i < cells; ++i) glyphs.push_back(font.findGlyph(uint16_t('A' + i)));
        // Looking the oldest up again does not save it: reuse follows assignment order.
        font.findGlyph('A');
    }));
    for (Glyph* g : glyphs) ASSERT_GE(g->x(), 0);
    // In frame 8 the cell of 'A' was last used one frame ago. Its texels can be overwritten
    // without drawing the queued quad first.
    frame = 8;
    Glyph* extra = nullptr;
    EXPECT_FALSE(flushedDuring([&] { extra = font.findGlyph(uint16_t('A' + cells)); }))
        << "takes 'A''s cell, used in frame 7";
    // The glyph that lost its cell is marked with -1, so its next lookup knows to fetch a new one.
    EXPECT_EQ(glyphs[0]->x(), -1);
    EXPECT_EQ(glyphs[0]->y(), -1);
    EXPECT_GE(extra->x(), 0);
    font.findGlyph('B' + 0);  // 'B' stamped in frame 8, then its cell is the oldest
    // The cell of 'B' is now the oldest assigned, but it was used in this frame. Queued quads may
    // still refer to its old texels, so the batch has to be drawn before the cell is overwritten.
    EXPECT_TRUE(flushedDuring([&] { font.findGlyph(uint16_t('A' + cells + 1)); }));
    EXPECT_EQ(glyphs[1]->x(), -1);
    // The reused glyph comes back on its next lookup.
    Glyph* again = font.findGlyph('A');
    // The glyph object is the same as before; only its place changed. It now takes the next oldest
    // cell, the one that belonged to 'C'.
    EXPECT_EQ(again, glyphs[0]);
    EXPECT_GE(again->x(), 0);
}

TEST_F(TrueTypeFont, TallGlyphsStayInsideTheirCells) {
    Font font;
    font.initFromFile(kSans.c_str(), 16, false, false, 32, 127);
    // Marks and integrals reach above the ascender or below the line.
    for (uint16_t code : {0x222B, 0x2320, 0x2321, 0x01FA, 0x0344, 0x1E9E, 0x00C5, 0x0162}) font.findGlyph(code);
    // Walks all cells, whichever glyphs hold them. A glyph's x has to be its cell's x, with no
    // shift for marks that reach outside the line.
    for (AtlasCell* cell = font.atlas->head; cell; cell = cell->next)
        if (cell->glyph) {
            EXPECT_EQ(cell->glyph->x(), cell->x);
        }
}

TEST_F(TrueTypeFont, CopiesShareGlyphStorageThatOutlivesTheSource) {
    auto* source = new Font();
    source->initFromFile(kSans.c_str(), 12, false, false, 32, 127);
    Font copy;
    copy.copyFrom(*source);
    // The copy uses the same glyph table rather than a second one, so the storage must last as
    // long as either font does.
    EXPECT_EQ(copy.glyphTable, source->glyphTable);
    int32_t count = source->glyphCount;
    delete source;
    EXPECT_EQ(copy.glyphCount, count);
    // Reads through the table after the source font is gone. Had the source freed it, this would
    // touch released memory.
    EXPECT_EQ(copy.glyphTable[1]->code() > 0, true);
}

// ---- sprite fonts ----

TEST_F(FontChunk, SpriteFontsFollowTheTextAndAddASpaceWhenItHasNone) {
    int32_t id = addEmptySprite();
    // The sprite needs no images, because the glyph list depends on its frame count and size
    // alone.
    Sprite* s = getSprite(id);
    s->frameCount = 5;
    s->width = 9;
    s->height = 12;
    struct Case {
        const char* text;
        // "AB" has two characters and gets a space added; "A B" already contains one. Both end
        // with three glyphs.
        int32_t glyphs;
        // The space advances by the sprite's width plus the separation, 9 + 2 = 11.
        int32_t spaceShift;
    } cases[] = {{"AB", 3, 11}, {"A B", 3, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Font font;
        font.initFromSprite(id, c.text, false, 2);
        ASSERT_EQ(font.glyphCount, c.glyphs);
        EXPECT_EQ(font.spriteIndex, id);
        EXPECT_EQ(font.lineHeight(), 12);
        EXPECT_EQ(font.first, 32);
        // The last code is counted from 32 by the number of glyphs, 32 + 3 = 35, not taken from
        // the characters in the text.
        EXPECT_EQ(font.last, 32 + c.glyphs);
        EXPECT_EQ(font.findGlyph(' ')->shift(), c.spaceShift);
        // In a sprite font the width field carries the frame to draw, and 'A' is the first
        // character, so frame 0.
        EXPECT_EQ(font.findGlyph('A')->width(), 0);  // the frame index
    }
    Font none;
    // No sprite has this index, so the font stays empty and not even the space is added.
    none.initFromSprite(id + 1, "AB", false, 0);
    EXPECT_EQ(none.glyphCount, 0);
}

TEST_F(FontChunk, SpriteFontsFromTheCodeTableStopAtItsEnd) {
    GameDescription game = fontGame();
    ASSERT_TRUE(scope.loadBytes(build(game), "fonts.data")) << scope.loadError;
    int32_t sprite = addEmptySprite();
    // More frames than the table has entries, so the end of the table and not the frame count
    // stops the reading.
    getSprite(sprite)->frameCount = 300;
    int32_t id = addFontFromSprite(sprite, 10, false, 0);
    Font* f = getFont(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphCount, 246 + 1);  // indices 10..255 and the added space
    // The first and last characters used are entries 10 and 255, which hold 0x100 + 10 and 0x100 +
    // 255.
    EXPECT_NE(f->findGlyph(0x10A), nullptr);
    EXPECT_NE(f->findGlyph(0x1FF), nullptr);
    // rfind with position 0 tests for a prefix, so whatever follows "__newfont" in the name is
    // left open.
    EXPECT_EQ(std::string(fontName(id)).rfind("__newfont", 0), 0u);
    EXPECT_EQ(addFontFromSprite(sprite, 300, false, 0), id + 1);
    EXPECT_EQ(getFont(id + 1)->glyphCount, 1);  // nothing read past the table: only the space
    // This call takes a first character instead of a table index. All 300 frames get consecutive
    // codes from 0x41 on, and a space is added because the range starts above 32.
    EXPECT_TRUE(replaceFontFromSprite(id, sprite, 0x41, false, 0));
    EXPECT_EQ(getFont(id)->glyphCount, 300 + 1);
}

TEST(SpriteFontWithoutCodeTable, HasNoGlyphs) {
    // There is no fixture here, so the test empties both tables itself. An earlier test's code
    // table would otherwise still be in use.
    resetFontTable();
    resetSprites();
    int32_t sprite = addEmptySprite();
    getSprite(sprite)->frameCount = 3;
    int32_t id = addFontFromSprite(sprite, 0, false, 0);
    // Without a code table the font is added but gets no glyph at all, not even the space that an
    // index past the table's end still gives.
    EXPECT_EQ(getFont(id)->glyphCount, 0);
    resetFontTable();
    resetSprites();
}

// ---- legacy records ----

TEST(LegacyFont, RecordsOfBothVersionsReadAndShortOnesAreRefused) {
    for (int32_t version : {540, 800}) {
        SCOPED_TRACE(version);
        LegacyFontRecord r;
        r.version = version;
        r.face = "Old Face";
        r.size = 9;
        r.bold = true;
        // Shifts bind tighter than |, so this packs the first character 40 in the low 16 bits,
        // character set 2 in the next byte and anti-alias byte 3 in the top one. The byte reads
        // back as level 2.
        r.packedFirst = 40 | 2u << 16 | 3u << 24;
        r.glyphs['A'] = {1, 2, 3, 4, 5, -1};
        r.coverageWidth = 4;
        r.coverageHeight = 3;
        // One byte per texel, 4 x 3 = 12 in all. The size must match, since the reader takes the
        // length from width and height.
        r.coverage = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
        std::vector<uint8_t> bytes = legacyFontRecordBytes(r);
        MemoryStream stream;
        stream.writeBytes(bytes.data(), int64_t(bytes.size()));
        // Writing leaves the position at the end, so the stream is rewound before reading.
        stream.setPosition(0);
        Font font;
        ASSERT_TRUE(font.readFromStream(&stream));
        EXPECT_EQ(font.faceName, "Old Face");
        EXPECT_EQ(font.first, 40);
        EXPECT_EQ(font.characterSet, 2);
        EXPECT_EQ(font.antiAliasLevel, 2);
        // The record has a place for all 256 characters, although only 'A' was filled in.
        EXPECT_EQ(font.glyphCount, 256);
        EXPECT_EQ(font.findGlyph('A')->offset(), -1);
        EXPECT_EQ(font.coverage, r.coverage);
        // The reader must stop exactly at the end of the record, so that whatever follows it in a
        // stream is read from the right place.
        EXPECT_EQ(stream.position(), int64_t(bytes.size()));

        // Now 4 x 5 = 20 bytes are announced while the coverage data still has 12.
        r.coverageHeight = 5;  // more than the sub-stream holds
        bytes = legacyFontRecordBytes(r);
        MemoryStream shortStream;
        shortStream.writeBytes(bytes.data(), int64_t(bytes.size()));
        shortStream.setPosition(0);
        EXPECT_FALSE(font.readFromStream(&shortStream));
        // The same font object was filled by the good record above. A failed read has to clear it,
        // not leave the old glyphs and name in place.
        EXPECT_EQ(font.glyphCount, 0);
        EXPECT_EQ(font.faceName, "");

        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 100);
        MemoryStream cutStream;
        cutStream.writeBytes(cut.data(), int64_t(cut.size()));
        cutStream.setPosition(0);
        EXPECT_FALSE(fontReadFromStream(&font, &cutStream));
    }
    LegacyFontRecord other;
    // A version other than the two accepted ones is refused, even though it lies between them.
    other.version = 700;
    std::vector<uint8_t> bytes = legacyFontRecordBytes(other);
    MemoryStream stream;
    stream.writeBytes(bytes.data(), int64_t(bytes.size()));
    stream.setPosition(0);
    Font font;
    EXPECT_FALSE(font.readFromStream(&stream));
    EXPECT_FALSE(fontReadFromStream(nullptr, &stream));
}

// ---- the built-in font ----

TEST(BuiltInFont, Has105GlyphsOfSize10OnItsOwnEntry) {
    Font font;
    // Besides the metrics and the character range, the font is told its texture, 5. The page entry
    // it makes for itself must carry that number.
    font.initBuiltIn(kBuiltInFontMetrics, kBuiltInFontFirst, kBuiltInFontLast, 5);
    EXPECT_EQ(font.glyphCount, 105);
    EXPECT_EQ(font.size, 10);
    EXPECT_EQ(font.antiAliasLevel, 3);
    int32_t tallest = 0;
    // Each glyph has four metric bytes: x, y, width and height. The height is therefore byte 3 of
    // its group.
    for (int32_t i = 0; i < 105; ++i) tallest = std::max<int32_t>(tallest, kBuiltInFontMetrics[4 * i + 3]);
    EXPECT_EQ(font.lineHeight(), tallest);
    EXPECT_GT(tallest, 0);
    ASSERT_NE(font.pageEntry, nullptr);
    EXPECT_EQ(font.pageEntry->sourceWidth(), 256);
    EXPECT_EQ(font.pageEntry->texture(), 5);
    EXPECT_EQ(font.findGlyph('~')->shift(), font.findGlyph('~')->width());
    // With 105 glyphs from code 32 on, the last code is 32 + 105 - 1 = 136.
    EXPECT_EQ(font.findGlyph(136)->code(), 136);
    EXPECT_FLOAT_EQ(font.edgeInset, kBuiltInFontEdgeInset);
    // The sheet is entry 15 of the embedded block: 256 x 128 RAW texels.
    ASSERT_TRUE(setEmbeddedTextureTable(kEmbeddedTextureBlock, kEmbeddedTextureBlockSize));
    // Counting starts at 0, so entry 15 needs at least 16 entries.
    ASSERT_GE(embeddedTextureCount(), 16);
    const uint8_t* raw = embeddedTextureData(kBuiltInFontTexture);
    ASSERT_NE(raw, nullptr);
    uint32_t w, h;
    // The block's width is at byte 4 and its height at byte 8. The texels start at byte 16, four
    // bytes each, which the sum below relies on.
    std::memcpy(&w, raw + 4, 4);
    std::memcpy(&h, raw + 8, 4);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 128u);
    // Every glyph rectangle lies on the sheet, and 'A' has covered texels.
    for (int32_t i = 0; i < 105; ++i) {
        const uint8_t* m = kBuiltInFontMetrics + 4 * i;
        ASSERT_LE(m[0] + m[2], 256);
        ASSERT_LE(m[1] + m[3], 128);
    }
    // 'A' is 65 and the metrics start at 32, so its group is number 33 and begins at byte 132.
    const uint8_t* a = kBuiltInFontMetrics + 4 * ('A' - 32);
    int32_t covered = 0;
    for (int32_t y = a[1]; y < a[1] + a[3]; ++y)
        for (int32_t x = a[0]; x < a[0] + a[2]; ++x) covered += raw[16 + (size_t(y) * 256 + size_t(x)) * 4 + 3] > 128;
    // Counts texels with alpha above 128 inside the rectangle of 'A'. An empty or misplaced sheet
    // would leave the count near zero.
    EXPECT_GT(covered, 10);
}

TEST(SystemFontRecord, KeepsItsPropertiesInThePlatformRecord) {
    Font font;
    font.faceName = "Face";
    font.size = 17;
    font.bold = 1;
    font.lineHeightValue = 9;
    SystemFont* s = font.makeSystemFont();
    // Making the system font clears the stored line height of 9, so the old value is not used with
    // the new record.
    EXPECT_EQ(font.lineHeight(), 0);
    EXPECT_EQ(s->style(), 1);
    ASSERT_NE(s->handle(), nullptr);
    // Style bit 1 is bold and maps to weight 700. Clearing it below brings the weight back to 400.
    EXPECT_EQ(s->handle()->description.weight, 700);
    EXPECT_EQ(s->handle()->description.height, 17);
    EXPECT_EQ(s->handle()->description.faceName, "Face");
    // The new style replaces the old one as a whole. Bits 2, 4 and 8 are italic, underline and
    // strike-out, and bold is off because bit 1 is missing.
    s->setStyle(2 | 4 | 8);
    EXPECT_EQ(s->handle()->description.weight, 400);
    EXPECT_TRUE(s->handle()->description.italic && s->handle()->description.underline && s->handle()->description.strikeOut);
    SystemFont other;
    other.copyFrom(*s);
    EXPECT_EQ(other.height(), 17);
    EXPECT_STREQ(other.faceName(), "Face");
    // The caller owns the record that makeSystemFont returned.
    delete s;
}

}  // namespace
