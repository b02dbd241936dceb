#pragma once
// Shaders (SHDR) of a game description: their records, the chunk writer, the
// game-text block and the listing that prints an SHDR chunk back as blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/form_builder.h"

struct ShaderBlockDeclaration {
    uint32_t position = 0;  // inside the SHDR payload; 0: none
    int32_t size = 0;
};

struct ShaderDeclaration {
    std::string name;
    bool nameless = false;  // name offset 0
    int32_t index = -1;     // slot in the offset table; -1: one after the previous shader
    int32_t kind = 0;
    std::optional<uint32_t> extended;  // the trailer version of an extended entry
    // Four pairs of vertex and pixel texts; none writes offset 0.
    std::optional<std::string> texts[8];
    std::vector<std::string> attributes;  // "-": offset 0
    ShaderBlockDeclaration blocks[4];
    uint32_t furtherBlocks[2] = {};  // payload positions; 0: none
    // Damaged fixtures: a stored offset in place of the entry (0: a skipped
    // entry), raw 32-bit words over the entry's fields, and texts written
    // without their zero at the end of the payload.
    std::optional<uint32_t> rawOffset;
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // entry offset, value
    std::vector<std::pair<int32_t, std::string>> openTexts;  // text slot, bytes
};

bool writeShaderChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<ShaderDeclaration>& shaders,
                      std::string& error);
// Game text: the lines of a `shader` block after its head line, up to `end`.
bool parseShaderBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                      ShaderDeclaration& shader, std::string& error);
// Game text: `shader_offset V [index N]`.
bool parseShaderOffsetLine(const std::vector<std::string>& words, ShaderDeclaration& shader, std::string& error);
// Game-text blocks of an SHDR payload at a file position.
bool listShaderChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
