#pragma once
// Backgrounds (BGND) of a game description: their records, the packing of
// their PNG images onto texture pages, the chunk writer, the game-text block
// and the listing that prints a BGND chunk back as blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/form_builder.h"
#include "tools/sprite_chunk.h"

struct TexturePageRecord;
struct TextureEntry;

struct BackgroundDeclaration {
    std::string name;
    bool nameless = false;  // name offset 0
    int32_t index = -1;     // slot; -1: one after the previous background
    bool transparent = false, smooth = false, preload = true;
    // The image: a PNG file packed onto a texture page, or a hand-made
    // texture_page record by index (-1 writes offset 0).
    SpriteFrameImage image;  // file "" when none
    int32_t page = -1;
    int32_t format = 1;  // 2 and later carry the tile set
    int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0, framesPerTile = 0, tileCount = 0;
    int64_t frameTime = 0;
    std::vector<int32_t> frames;  // tileCount x framesPerTile entries
};

// Loads each background's PNG (relative to baseDirectory); false with error set
// for a file that is missing or not a PNG.
bool loadBackgroundImageFiles(std::vector<BackgroundDeclaration>& backgrounds, const std::string& baseDirectory,
                              std::string& error);
// Packs the images onto new texture pages appended to textures, with one record
// each appended to pages; each background then refers to its record.
void packBackgroundImages(std::vector<BackgroundDeclaration>& backgrounds, std::vector<TexturePageRecord>& pages,
                          std::vector<TextureEntry>& textures);
// The BGND chunk; pageChunk is the TPAG chunk (-1 when there is none) and
// pageCount its record count.
bool writeBackgroundChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<BackgroundDeclaration>& backgrounds,
                          FormBuilder::ChunkId pageChunk, size_t pageCount, std::string& error);
// Game text: the lines of a `background` block after its head line, up to `end`.
bool parseBackgroundBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                          BackgroundDeclaration& background, std::string& error);
// Game-text blocks of a BGND payload at a file position.
bool listBackgroundChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, uint32_t pagesAt,
                         uint32_t pagesLength, std::string& out, std::string& error);
