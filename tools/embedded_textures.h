#pragma once
// The writer of texture payloads and of the runtime's embedded texture block:
// RAW payloads (a 16-byte header, then pixels) and the block (a count, then a
// size and an offset per payload, then the payloads), all little-endian.
#include <cstdint>
#include <string>
#include <vector>

// kind 0: 4 bytes a pixel, R G B A; kind 1: 2 bytes a pixel, A R G B nibbles from bit 0.
std::vector<uint8_t> rawTexturePayload(uint32_t width, uint32_t height, uint32_t kind,
                                       const std::vector<uint8_t>& pixels);
std::vector<uint8_t> embeddedTextureBlock(const std::vector<std::vector<uint8_t>>& payloads);
// Side of the particle shape pictures, in pixels.
constexpr uint32_t kParticleShapeSide = 64;
constexpr int kParticleShapeCount = 14;
// Shape 0..13 as kParticleShapeSide squared R G B A pixels: white, the shape in the alpha.
std::vector<uint8_t> particleShapePicture(int shape);
// The payloads of the runtime's block, in entry order: the particle shapes at
// 1..14 and the overlay's font at 15.
// The built-in font's sheet is rendered from fontFile (entry 15; its metrics
// table goes to builtInFontMetrics when given). Throws std::runtime_error when
// the font cannot be rendered.
std::vector<std::vector<uint8_t>> runtimeEmbeddedTexturePayloads(const std::string& fontFile,
                                                                 std::vector<uint8_t>* builtInFontMetrics = nullptr);
// C++ source defining kEmbeddedTextureBlock and kEmbeddedTextureBlockSize, and
// kBuiltInFontMetrics from the metrics given.
std::string embeddedTextureBlockSource(const std::vector<uint8_t>& block, const std::vector<uint8_t>& builtInFontMetrics);
