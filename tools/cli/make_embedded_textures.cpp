// Writes the runtime's embedded texture block as a C++ source file (a build step).
#include <cstdio>

#include "tools/embedded_textures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_embedded_textures OUTPUT.cpp\n");
        return 2;
    }
    std::string source = embeddedTextureBlockSource(embeddedTextureBlock(runtimeEmbeddedTexturePayloads()));
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(source.data(), 1, source.size(), f) != source.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_embedded_textures: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
