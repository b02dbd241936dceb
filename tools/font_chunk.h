#pragma once
// Fonts (FONT) of a game description: their records, the sheets that become
// texture pages (a PNG with glyph lines, or a TrueType file rendered at build
// time), the chunk writer, the game-text block and the listing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/form_builder.h"

struct TexturePageRecord;
struct TextureEntry;

struct FontGlyphLine {
    uint16_t code = 0;
    int16_t x = 0, y = 0, width = 0, height = 0, shift = 0, offset = 0;
};

struct FontDeclaration {
    bool emptySlot = false;  // offset 0 in the table
    std::string name;
    std::string face = "";
    int32_t size = 12;
    int32_t bold = 0, italic = 0;
    uint16_t first = 32;
    uint8_t characterSet = 0;  // byte 22: 0 leaves the runtime's value
    uint8_t antiAliasByte = 0;  // byte 23: level + 1, 0 leaves the runtime's value
    int32_t last = 128;
    int32_t page = -1;  // texture_page record index, -1: none
    float scaleX = 1, scaleY = 1;
    std::vector<FontGlyphLine> glyphs;  // written in this order
    std::string sheet;     // a PNG whose texture page the glyph lines refer to
    std::string trueType;  // a TrueType file rendered into a sheet with its glyph lines
    int32_t trueTypeSize = 0;
    uint32_t trueTypeFirst = 32, trueTypeLast = 127;
};

// The 256 codes at the end of the chunk; none: code i for index i.
using FontCodeTable = std::array<uint16_t, 256>;

// Turns each font's sheet or TrueType file into a RAW texture and a texture
// page covering it (appended), pointing the font at that page.
bool prepareFontSheets(std::vector<FontDeclaration>& fonts, const std::string& baseDirectory,
                       std::vector<TexturePageRecord>& pages, std::vector<TextureEntry>& textures, std::string& error);

bool writeFontChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<FontDeclaration>& fonts,
                    const std::optional<FontCodeTable>& codes, FormBuilder::ChunkId pageChunk, size_t pageCount,
                    std::string& error);

bool parseFontBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                    FontDeclaration& font, std::string& error);
// `font_codes INDEX CODE...`: codes of the table from an index on.
bool parseFontCodes(const std::vector<std::string>& words, std::optional<FontCodeTable>& codes, std::string& error);

bool listFontChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, uint32_t pagesAt, uint32_t pagesLength,
                   std::string& out, std::string& error);

// A legacy font record as a memory stream holds it (version 540: the coverage
// compressed, 800: plain). glyphs holds x, y, width, height, shift, offset for
// each code 0..255 (missing codes: zeros).
struct LegacyFontRecord {
    int32_t version = 800;
    std::string face = "Legacy";
    int32_t size = 12;
    bool bold = false, italic = false;
    uint32_t packedFirst = 32;  // bits 0-15 first, 16-23 character set, 24-31 anti-alias level + 1
    int32_t last = 127;
    std::vector<std::array<int32_t, 6>> glyphs = std::vector<std::array<int32_t, 6>>(256);
    int32_t coverageWidth = 0, coverageHeight = 0;
    std::vector<uint8_t> coverage;
};
std::vector<uint8_t> legacyFontRecordBytes(const LegacyFontRecord& record);
