#pragma once
// Vector blocks of vector sprites: their description, the game-text lines that
// describe them inside a `sprite` block, the block writer (the SPRT entry's
// kind-1 data and vector files) and the listing that prints a block back.
#include <cstdint>
#include <string>
#include <vector>

struct VectorFillDeclaration {
    int32_t type = 1;     // 1 solid, 2 gradient, 3 bitmap, others written as a bare type
    uint32_t colour = 0;  // R G B A bytes, R lowest
    int32_t gradientKind = 0;
    std::vector<std::pair<int32_t, uint32_t>> stops;  // ratio, colour
    int32_t flags = 0, bitmapId = 0;
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // a c tx b d ty
};

struct VectorListDeclaration {
    int32_t value0 = 0, fill = -1, line = -1;
    std::vector<float> vertices, lineVertices, fringeOffsets, lineFringeOffsets;  // x y pairs
    std::vector<uint32_t> pairs, triangles, lineTriangles, fringeEdges, lineFringeEdges;  // index words
};

struct VectorSubShapeDeclaration {
    std::vector<VectorFillDeclaration> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorListDeclaration> lists;
};

struct VectorItemDeclaration {
    int32_t kind = 1;
    int32_t id = 0;
    float bounds[4] = {};  // left, top, right, bottom
    std::vector<VectorSubShapeDeclaration> subShapes;
    // Bitmaps: the format, the stored size and the three parts; a file is
    // turned into the parts when the block is written.
    int32_t format = 0, width = 0, height = 0;
    std::vector<uint8_t> parts[3];
    std::string file;
};

struct VectorPlaceDeclaration {
    int32_t itemFlag = 1, item = 0, depth = 0, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};  // red, green, blue, alpha
    int32_t add[4] = {};
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};

struct VectorFrameDeclaration {
    float bounds[4] = {};  // left, top, right, bottom
    std::vector<VectorPlaceDeclaration> places;
};

struct VectorBlockDeclaration {
    bool present = false;
    int32_t version = 6;
    std::vector<uint8_t> tables;
    std::vector<VectorItemDeclaration> items;
    std::vector<VectorFrameDeclaration> frames;
    // The frame set's bounds: given, or enclosing every frame's.
    bool setBoundsGiven = false;
    float setBounds[4] = {};  // left, top, right, bottom
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run bytes
};

// Whether a game-text line's first word belongs to a vector block.
bool isVectorBlockLine(const std::string& key);
// Takes one such line into the block; false with problem set for a bad line.
bool parseVectorBlockLine(const std::vector<std::string>& words, VectorBlockDeclaration& block, std::string& problem);
// Whether any bitmap item names a file.
bool namesVectorBitmapFiles(const VectorBlockDeclaration& block);
// Reads the files bitmap items name (relative to baseDirectory) into their parts.
bool loadVectorBitmapFiles(VectorBlockDeclaration& block, const std::string& baseDirectory, std::string& error);
// The block's bytes (bitmap files must be loaded).
std::vector<uint8_t> vectorBlockBytes(const VectorBlockDeclaration& block);
// Writes the block as a vector file.
bool writeVectorFile(const std::string& path, const VectorBlockDeclaration& block, std::string& error);
// Game-text lines (indented by four) of a block at data[0..length); false with
// error set when the block runs past its bytes.
bool listVectorBlock(const uint8_t* data, size_t length, std::string& out, std::string& error);
