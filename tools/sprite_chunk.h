#pragma once
// Sprites (SPRT) of a game description: their records, the frame packer that
// puts PNG frames onto texture pages, the chunk writer, the game-text block and
// the listing that prints a SPRT chunk back as blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/form_builder.h"
#include "tools/vector_block.h"

struct TexturePageRecord;
struct TextureEntry;

// A frame image: width x height pixels, 4 bytes each, R G B A.
struct SpriteFrameImage {
    std::string file;  // the PNG it came from ("" when made in memory)
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    int32_t line = 0;  // the game text's line that names the file (0: none)
};

enum class SpriteMaskMode { None, PerFrame, Shared };

struct SpriteDeclaration {
    std::string name;
    bool nameless = false;  // name offset 0
    int32_t width = -1, height = -1;  // -1: the first frame image's size
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = -1, bboxBottom = -1;  // right/bottom -1: the frame's last pixel
    int32_t bboxMode = 0;
    bool transparent = true, smooth = false, preload = true, precise = true;
    int32_t xOrigin = 0, yOrigin = 0;
    bool extended = false;   // frame count word -1, then the kind
    int32_t kind = 0;        // extended entries only
    float playbackSpeed = 1;  // extended entries in layer mode
    bool zeroCount = false;   // plain entries in layer mode: 0 at 0x38, the count at 0x3C
    // Frames: PNG images packed onto texture pages, or hand-made texture_page
    // records by index (-1 writes offset 0). A sprite uses one kind or the other.
    std::vector<SpriteFrameImage> images;
    std::vector<int32_t> pages;
    SpriteMaskMode masks = SpriteMaskMode::None;
    // Packed masks given as bytes (used instead of masks when rawMaskCount != 0).
    int32_t rawMaskCount = 0;
    std::vector<uint8_t> rawMasks;
    std::vector<uint8_t> kindData;  // bytes after the skipped word of vector, skeletal and other kinds
    // A skeletal sprite's skeleton file, atlas text and page PNG; loading them
    // fills kindData with the stored block (texts scrambled).
    std::string skeletonFile, atlasFile, pageFile;
    int32_t skeletonLine = 0;  // the game text's line of the skeleton files
    VectorBlockDeclaration vector;  // a vector entry's block, written in place of kindData when present
};

// Loads each sprite's frame PNGs (file names relative to baseDirectory); false
// with error set for a file that is missing or not a PNG, or frames of unequal size.
// A PNG file's bytes decoded to width x height pixels of R G B A bytes; false
// (nothing changed) when they are not a PNG image.
bool decodePngToRgba(const std::vector<uint8_t>& bytes, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba);

// The record offsets of a TPAG chunk at pagesAt (none when pagesLength is 0);
// a damaged chunk is reported through dataError.
struct DataError;
std::vector<uint32_t> texturePageRecordOffsets(std::vector<uint8_t>& file, uint32_t pagesAt, uint32_t pagesLength,
                                               DataError& dataError);

// Reads and decodes one image file (relative to baseDirectory): "" when done, else
// why not, as the end of a message after the file's name (": <reason>" or " is not a PNG image").
std::string loadImageFile(SpriteFrameImage& image, const std::string& baseDirectory);
bool loadSpriteFrameFiles(std::vector<SpriteDeclaration>& sprites, const std::string& baseDirectory, std::string& error);

// Packs every frame image onto new RAW texture pages appended to textures, with
// one texture-page record per frame (trimmed to the opaque pixels) appended to
// pages; each sprite's image frames become references to those records.
void packSpriteFrames(std::vector<SpriteDeclaration>& sprites, std::vector<TexturePageRecord>& pages,
                      std::vector<TextureEntry>& textures);

// Packed 1-bit masks (rows of (width + 7) / 8 bytes, leftmost pixel in the
// top bit) from frame alpha: one per frame, or one shared (the union).
std::vector<uint8_t> packedSpriteMasks(const SpriteDeclaration& sprite, int32_t& maskCount);

// The SPRT chunk; pageChunk is the TPAG chunk (-1 when there is none) and
// pageCount its record count. layerMode selects the layer-mode layouts.
bool writeSpriteChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<SpriteDeclaration>& sprites,
                      FormBuilder::ChunkId pageChunk, size_t pageCount, bool layerMode, std::string& error);

// The legacy stream form of a sprite list: list version 400, or 800 with each
// slot a compressed block; every declaration a present slot in order, its record
// of recordVersion 542 (size, box, flags, origin, frames) or 800 (origin, frames,
// then masks: per frame, one shared, or with None one mask of a skipped version).
// Frames are the declarations' images in the image stream form.
std::vector<uint8_t> spriteStreamBytes(const std::vector<SpriteDeclaration>& sprites, int32_t version,
                                       int32_t recordVersion);

// Game text: the lines of a `sprite` block after its head line, up to `end`.
bool parseSpriteBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                      SpriteDeclaration& sprite, std::string& error);

// Game-text lines of TPAG, TXTR and SPRT payloads at file positions (length 0: none).
bool listTexturePageChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
bool listTextureChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
bool listSpriteChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, uint32_t pagesAt, uint32_t pagesLength,
                     bool layerMode, std::string& out, std::string& error);
