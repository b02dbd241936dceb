#pragma once
// Vector sprites: frames held as pre-tessellated shapes (triangle lists with
// solid, gradient and bitmap fills, outlines and an anti-aliasing fringe) and
// bitmap items that supply fill textures. This file holds the records, the
// block reader (from the SPRT chunk or a vector file) and the gradient ramp;
// textures are made by graphics/ through vectorGraphicsHooks, drawing is
// graphics/draw2d/vector_sprite_drawing.h.
#include <cstdint>
#include <memory>
#include <vector>

#include "data/byte_reader.h"

class Sprite;
struct DeviceTexture;

// Shape units times kVectorScale are pixels.
constexpr float kVectorScale = 0.25f;
// The radial gradient texture reaches ratio kRadialRampRatio at kRadialRampDistance texels from its centre.
constexpr float kRadialRampDistance = 32.0f;
constexpr float kRadialRampRatio = 255.0f;
// Gradient space runs -1..1; texture coordinates are gradient x kGradientScale + 0.5.
constexpr float kGradientScale = 0.5f;
// Vertical tiling starts one tile up when the wrapped offset passes this.
constexpr float kVectorTileThreshold = 0.0f;
// The extension of vector files that sprites are added from.
constexpr const char* kVectorFileExtension = ".vsprite";
constexpr int32_t kRadialTextureSide = 64;
constexpr int32_t kLinearTextureWidth = 256;
constexpr int32_t kVectorScratchPoints = 65536;

enum VectorItemKind : int32_t { kVectorItemShape = 1, kVectorItemBitmap = 2 };
enum VectorFillType : int32_t { kVectorFillSolid = 1, kVectorFillGradient = 2, kVectorFillBitmap = 3 };

struct VectorPoint {
    float x = 0, y = 0;
};

// A 4 x 4 row-major matrix for row vectors, built from (a, c, tx, b, d, ty):
// a point maps to (a x + c y + tx, b x + d y + ty).
struct VectorMatrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static VectorMatrix fromAffine(float a, float c, float tx, float b, float d, float ty);
    VectorPoint apply(VectorPoint p) const { return {m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]}; }
};

struct GradientStop {
    int32_t ratio = 0;
    uint32_t colour = 0;  // 0xAARRGGBB
};

struct VectorFillStyle {
    int32_t type = kVectorFillSolid;
    uint32_t colour = 0;  // solid
    // Gradient: kind 0 linear, 1 radial.
    int32_t gradientKind = 0;
    std::vector<GradientStop> stops;
    // Bitmap: flags (0 and 2 repeat, others stretch the edge texels), the id
    // and the index of the first earlier bitmap item with it (-1 none).
    int32_t flags = 0;
    int32_t bitmapId = 0;
    int32_t bitmapIndex = -1;
    VectorMatrix matrix;
    int32_t textureSlot = -1;
    DeviceTexture* texture = nullptr;
};

// Indices are unsigned 16-bit words, each checked against its vertex list.
struct VectorTriangleList {
    std::vector<VectorPoint> vertices;
    std::vector<uint16_t> pairs;      // 2 per pair
    std::vector<uint16_t> triangles;  // 3 per triangle, into vertices
    std::vector<VectorPoint> lineVertices;
    std::vector<uint16_t> lineTriangles;    // into lineVertices
    std::vector<uint16_t> fringeEdges;      // 2 per edge, into vertices
    std::vector<VectorPoint> fringeOffsets;  // one per vertex (at most)
    std::vector<uint16_t> lineFringeEdges;  // into lineVertices
    std::vector<VectorPoint> lineFringeOffsets;
    int32_t value0 = 0;
    int32_t fillIndex = -1;
    int32_t lineIndex = -1;
    // The nine counts, in the block's order.
    int32_t vertexCount() const { return int32_t(vertices.size()); }
    int32_t pairCount() const { return int32_t(pairs.size() / 2); }
    int32_t triangleCount() const { return int32_t(triangles.size() / 3); }
    int32_t lineVertexCount() const { return int32_t(lineVertices.size()); }
    int32_t lineTriangleCount() const { return int32_t(lineTriangles.size() / 3); }
    int32_t fringeEdgeCount() const { return int32_t(fringeEdges.size() / 2); }
    int32_t fringeOffsetCount() const { return int32_t(fringeOffsets.size()); }
    int32_t lineFringeEdgeCount() const { return int32_t(lineFringeEdges.size() / 2); }
    int32_t lineFringeOffsetCount() const { return int32_t(lineFringeOffsets.size()); }
};

struct VectorSubShape {
    std::vector<VectorTriangleList> lists;
    std::vector<std::unique_ptr<VectorFillStyle>> fills;  // null for an unknown type
    std::vector<uint32_t> lineColours;  // 0xAARRGGBB
};

// An item of the block: kind 1 a shape, kind 2 a bitmap, others an empty record.
struct VectorItem {
    int32_t kind = 0;
    int32_t id = 0;
    virtual ~VectorItem() = default;
};

struct VectorShapeItem : VectorItem {
    std::vector<VectorSubShape> subShapes;
    float bounds[4] = {};  // as stored
};

struct VectorBitmapItem : VectorItem {
    int32_t textureSlot = -1;
    DeviceTexture* texture = nullptr;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // decoded 0xAARRGGBB, kept to remake the texture
};

struct VectorShapeRef {
    int32_t itemFlag = 0;
    int32_t itemIndex = 0;
    int32_t depth = 0;
    int32_t clipDepth = 0;
    int32_t multiply[4] = {};    // blue, green, red, alpha (256 = 1)
    int32_t add[4] = {};         // blue, green, red, alpha
    int32_t fringeAdd[4] = {};   // equal to add
    float bounds[4] = {};        // times kVectorScale
    VectorMatrix matrix;
};

struct VectorFrame {
    std::vector<VectorShapeRef> refs;
    float left = 0, right = 0, top = 0, bottom = 0;  // times kVectorScale
};

struct VectorFrameSet {
    std::vector<VectorFrame> frames;
    int32_t word = 0;
    float left = 0, right = 0, top = 0, bottom = 0;  // times kVectorScale
};

// Reads a vector block at the reader's cursor into the sprite. Every count and
// length is checked against the bytes left and every index against its list;
// bad data is an error on the reader, gives false and leaves no shapes.
bool parseVectorShapes(Sprite& sprite, ByteReader& block, int32_t xOrigin, int32_t yOrigin);
// The ramp's colour at a ratio (clamped into 0..255); 0 without stops.
uint32_t gradientColourAt(const VectorFillStyle* gradient, int32_t ratio);
// The pixels of a gradient's texture (256 x 1 linear, 64 x 64 radial), empty
// for other kinds; width and height set.
std::vector<uint32_t> gradientPixels(const VectorFillStyle& gradient, int32_t& width, int32_t& height);

// Textures of vector sprites, made by graphics/ (null hooks: none).
struct VectorGraphicsHooks {
    // Makes the texture of a gradient fill.
    void (*createGradientTexture)(Sprite& sprite, VectorFillStyle& gradient) = nullptr;
    // Decodes a bitmap item's parts into its pixels and texture.
    void (*decodeVectorBitmap)(Sprite& sprite, VectorBitmapItem& item, int32_t format, int32_t width, int32_t height,
                               uint32_t length1, uint32_t length2, uint32_t length3, const uint8_t* part1,
                               const uint8_t* part2, const uint8_t* part3, const uint8_t* tables,
                               uint32_t tablesLength) = nullptr;
    // Makes the texture of kept pixels again (after a device reset); -1 on failure.
    int32_t (*createTexture)(const uint32_t* pixels, int32_t width, int32_t height, DeviceTexture** texture) = nullptr;
    void (*freeTexture)(int32_t slot) = nullptr;
};
extern VectorGraphicsHooks vectorGraphicsHooks;

// A float truncated toward zero into int32 (NaN 0, out of range clamped).
int32_t truncateToInt32(float value);
// Whether a path ends with the vector-file extension (any letter case).
bool isVectorFilePath(const char* path);
