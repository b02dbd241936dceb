#pragma once
// Paths (PATH) of a game description: their records, the chunk writer, the
// older stream form, the game-text block and the listing that prints a PATH
// chunk back as blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/form_builder.h"

struct PathPointDeclaration {
    float x = 0, y = 0, speed = 100;
};

struct PathDeclaration {
    std::string name;
    bool nameless = false;  // name offset 0
    int32_t index = -1;     // slot; -1: one after the previous path
    int32_t kind = 0;       // 0 straight, 1 smooth, any other value as stored
    bool closed = true;
    int32_t precision = 4;
    std::vector<PathPointDeclaration> points;
};

bool writePathChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<PathDeclaration>& paths,
                    std::string& error);
// The older stream form: version 420 or 800 (each slot compressed), slots in
// index order with gaps as absent slots; recordVersion is what each path record
// claims (530 is the good one).
std::vector<uint8_t> pathStreamBytes(const std::vector<PathDeclaration>& paths, int32_t version,
                                     int32_t recordVersion = 530);
// Game text: the lines of a `path` block after its head line, up to `end`.
bool parsePathBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                    PathDeclaration& path, std::string& error);
// Game-text blocks of a PATH payload at a file position.
bool listPathChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
