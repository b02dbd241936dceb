#pragma once
// DXT1, DXT3 and DXT5 block data decoded to 32-bit pixels, for a GL without
// S3TC support. DXT2 and DXT4 decode as DXT3 and DXT5 (their colours are
// premultiplied already).
#include <cstddef>
#include <cstdint>

namespace platform {

// Set by tests: DXT textures made from now on are decoded even where the GL
// has S3TC.
extern bool dxtDecodingForced;

enum class DxtKind { Dxt1, Dxt3, Dxt5 };

// Bytes of one 4 x 4 block.
constexpr int32_t dxtBlockBytes(DxtKind kind) { return kind == DxtKind::Dxt1 ? 8 : 16; }

// The kind of a DXT texture format (false for any other format).
bool dxtKindOf(int32_t format, DxtKind& kind);

// width x height pixels (blue, green, red, alpha bytes; rows outPitch bytes
// apart) from rows of blocks blockPitch bytes apart; the right and bottom
// blocks may be partial. Refuses (false, nothing written) a size of 0, block
// rows shorter than the width needs, data shorter than its blocks or an output
// too small.
bool decodeDxt(DxtKind kind, const uint8_t* blocks, size_t length, int32_t blockPitch, int32_t width, int32_t height,
               uint8_t* out, size_t outSize, int32_t outPitch);

// Decodes one block into 16 pixels of blue, green, red, alpha bytes, row order.
void decodeDxtBlock(DxtKind kind, const uint8_t* block, uint8_t pixels[64]);

}  // namespace platform
