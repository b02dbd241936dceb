// Seeds of the texture fuzz target, laid out by the tools' payload and block
// writers: each file is a mode byte, then a RAW payload or an embedded block.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/embedded_textures.h"

namespace {

bool write(const std::string& path, uint8_t mode, const std::vector<uint8_t>& body) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputc(mode, f);
    bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    std::vector<uint8_t> argb = rawTexturePayload(3, 2, 0, std::vector<uint8_t>(24, 0x5A));
    std::vector<uint8_t> argb4 = rawTexturePayload(2, 2, 1, {0x34, 0x12, 0xFF, 0x0F, 0, 0, 0xA5, 0x5A});
    std::vector<uint8_t> block = embeddedTextureBlock({argb, argb4, {0x89, 'P', 'N', 'G'}});
    bool ok = write(dir + "/raw32", 0, argb) && write(dir + "/raw16-deferred", 1, argb4) &&
              write(dir + "/block", 2, block) && write(dir + "/empty-block", 2, embeddedTextureBlock({}));
    return ok ? 0 : 1;
}
