#pragma once
// The textures of vector sprites: gradient ramps and decoded bitmap items,
// made through the texture table and handed to data/ through vectorGraphicsHooks.
#include <cstdint>

class Sprite;
struct VectorFillStyle;
struct VectorBitmapItem;

// A 256 x 1 texture for a linear gradient, 64 x 64 for a radial one; none for other kinds.
void createGradientTexture(Sprite& sprite, VectorFillStyle& gradient);
// Decodes a bitmap item (formats 0 to 9) into its pixels and texture; an item
// that does not decode keeps no texture.
void decodeVectorBitmap(Sprite& sprite, VectorBitmapItem& item, int32_t format, int32_t width, int32_t height,
                        uint32_t length1, uint32_t length2, uint32_t length3, const uint8_t* part1,
                        const uint8_t* part2, const uint8_t* part3, const uint8_t* tables, uint32_t tablesLength);
void installVectorGraphicsHooks();
