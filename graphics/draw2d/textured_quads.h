#pragma once
// Textured quads: every sprite, background, surface and glyph reaches the
// batch as six textured vertices (two triangles) written here. One family
// draws a whole texture-table texture, the other a texture-page entry, placing
// the trimmed part of the page where it lies in the full frame.
//
// Coordinates are single floats, angles radians counter-clockwise on screen,
// colours engine colours 0x00BBGGRR with an alpha 0..1. Each operation answers
// false when its texture slot or entry is invalid, true otherwise (also when
// clipping left nothing to draw).
#include <cstdint>

struct DeviceTexture;
struct TexturePageEntry;

// The corner a vertex sits on, in the quad's own unrotated frame.
enum class QuadCorner : int32_t { TopLeft = 0, TopRight = 1, BottomRight = 2, BottomLeft = 3 };

// The stored constants of the quad drawers.
constexpr float kNoRotationAngle = 1e-5f;        // below this |angle| no rotation is computed
constexpr float kEmptyImageTexelSize = 0.125f;   // the texel size given to an empty 8 x 8 image
constexpr float kMinTileScale = 0.0001f;         // page tiling draws nothing at smaller scales
constexpr int32_t kExtraTiles = 1;               // tiles added beyond the visible width or height

// While on, the operations that carry corner ids force bit 16 (red) and bit 0
// (blue) of each vertex colour to name its corner: TL 0 0, TR 0 1, BR 1 0, BL 1 1.
extern bool encodeCornerIds;
uint32_t applyCornerId(uint32_t colour, QuadCorner corner);

struct QuadPoint {
    float x = 0.0f, y = 0.0f;
};
// Texture coordinates of a quad: u left, v top, u right, v bottom.
struct QuadTexCoords {
    float uLeft = 0.0f, vTop = 0.0f, uRight = 0.0f, vBottom = 0.0f;
};

// Whole textures (texture-table ids).
bool drawTexture(int32_t id, float x, float y);
bool drawTextureStretched(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha);
bool drawTextureTransformed(int32_t id, float xo, float yo, float x, float y, float xs, float ys, float angle,
                            uint32_t colour, float alpha);
bool drawTexturePart(int32_t id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                     float angle, uint32_t colour, float alpha);
bool drawTextureGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                        float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool drawTextureTiled(int32_t id, float xo, float yo, float x, float y, float xs, float ys, bool tileX, bool tileY,
                      float left, float top, float width, float height, uint32_t colour, float alpha);

// Texture-page entries. A target width or height of 0 is made 1 in the entry.
bool drawPageEntry(TexturePageEntry* entry, float x, float y);
// The page rectangle stretched over four corners (TL, TR, BR, BL), trimming ignored.
bool drawPageEntryQuad(TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, uint32_t colour, float alpha);
bool drawPageEntryTransformed(TexturePageEntry* entry, float xo, float yo, float x, float y, float xs, float ys,
                              float angle, uint32_t colour, float alpha);
// left, top, w, h in full-frame pixels, clipped to the trimmed area.
bool drawPageEntryPart(TexturePageEntry* entry, float left, float top, float w, float h, float x, float y, float xs,
                       float ys, float angle, uint32_t colour, float alpha);
bool drawPageEntryGeneral(TexturePageEntry* entry, float left, float top, float w, float h, float x, float y,
                          float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha);
// Tiles over the visible rectangle; the area arguments are not read.
bool drawPageEntryTiled(TexturePageEntry* entry, float xo, float yo, float x, float y, float xs, float ys, bool tileX,
                        bool tileY, float left, float top, float width, float height, uint32_t colour, float alpha);

// Six vertices TL, TR, BR, BR, BL, TL of a triangle list; corners and colours
// are given TL, TR, BR, BL, colours already in device order.
void writeTexturedQuad(const DeviceTexture* texture, const QuadPoint corners[4], const QuadTexCoords& coords,
                       const uint32_t colours[4]);
