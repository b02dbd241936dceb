#pragma once
// Extensions (EXTN) of a game description: their records, the chunk writer,
// the game-text block and the listing that prints an EXTN chunk back as blocks.
//
//     extension NAME [second TEXT] [third TEXT]
//         file NAME KIND [init F] [final F]
//         function NAME EXTERNAL ID CONVENTION RETURN KINDS…
//     end
//
// Kinds and the return are `real`, `text` or a number (1 text, 2 real); a
// `function` line belongs to the `file` above it; NAME `-` writes no name.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/form_builder.h"

struct ExtensionFunctionDeclaration {
    std::string name;
    std::string externalName;
    int32_t id = 0;
    int32_t convention = 12;
    int32_t returnKind = 2;
    std::vector<int32_t> kinds;
};

struct ExtensionFileDeclaration {
    std::string fileName;
    int32_t kind = 1;
    std::string initFunction;
    std::string finalFunction;
    std::vector<ExtensionFunctionDeclaration> functions;
};

struct ExtensionDeclaration {
    std::string name;
    bool nameless = false;
    std::string secondText;
    std::string thirdText;
    std::vector<ExtensionFileDeclaration> files;
};

bool writeExtensionChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<ExtensionDeclaration>& extensions,
                         std::string& error);
bool parseExtensionBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                         ExtensionDeclaration& extension, std::string& error);
bool listExtensionChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
