// Writes the seed files of the audio_group_file fuzz target into a directory:
// group files laid out by the builder, with a small WAV image, an absent entry
// and an Ogg head, and one with an empty table.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sound_chunks.h"

static std::vector<uint8_t> smallWave() {
    ChunkPayload p;
    p.raw("RIFF", 4).u32(36 + 8).raw("WAVE", 4).raw("fmt ", 4).u32(16);
    p.u16(1).u16(1).u32(8000).u32(16000).u16(2).u16(16).raw("data", 4).u32(8);
    p.u16(0).u16(1000).u16(0).u16(uint16_t(-1000));
    return p.bytes();
}

static void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_audio_group_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    save(dir + "/three.audiogroup", audioGroupFileBytes({{true, smallWave()}, {true, smallWave()}, {true, smallWave()}}));
    save(dir + "/mixed.audiogroup",
         audioGroupFileBytes({{true, smallWave()}, {false, {}}, {true, {'O', 'g', 'g', 'S', 0, 2}}}));
    save(dir + "/empty.audiogroup", audioGroupFileBytes({}));
    return 0;
}
