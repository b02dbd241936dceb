#pragma once
// The vertex layouts the batch and the device draw with (little-endian fields,
// colours 0xAARRGGBB).
#include <cstdint>

struct ColourVertex {  // layout 0x42: position and colour
    float x, y, z;
    uint32_t colour;
};
struct TexturedVertex {  // layout 0x142: position, colour, one texture coordinate pair
    float x, y, z;
    uint32_t colour;
    float u, v;
};
struct LitTexturedVertex {  // layout 0x152: position, normal, colour, texture coordinates
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(ColourVertex) == 16 && sizeof(TexturedVertex) == 24 && sizeof(LitTexturedVertex) == 36);

constexpr uint32_t kColourVertexLayout = 0x42;
constexpr uint32_t kTexturedVertexLayout = 0x142;
constexpr uint32_t kLitTexturedVertexLayout = 0x152;
