// Writes the runtime's embedded texture block as a C++ source file (a build step).
#include <cstdio>
#include <exception>

#include "tools/embedded_textures.h"

// Returns 2 for a bad command line and 1 when building or writing fails. The whole source is made
// in memory first, so an exception leaves an existing output file untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_embedded_textures OUTPUT.cpp FONT.ttf\n");
        return 2;
    }
    std::string source;
    try {
        std::vector<uint8_t> metrics;
        std::vector<std::vector<uint8_t>> payloads = runtimeEmbeddedTexturePayloads(argv[2], &metrics);
        source = embeddedTextureBlockSource(embeddedTextureBlock(payloads), metrics);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_embedded_textures: %s\n", e.what());
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    // fclose is tested too, because buffered bytes may fail to reach the disk only then.
    if (!f || std::fwrite(source.data(), 1, source.size(), f) != source.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_embedded_textures: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
