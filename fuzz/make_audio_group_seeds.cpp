// Writes the seed files of the audio_group_file fuzz target into a directory:
// group files laid out by the builder, with a small WAV image, an absent entry
// and an Ogg head, and one with an empty table.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sound_chunks.h"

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
    save(dir + "/three.audiogroup", audioGroupFileBytes({{true, tinyWaveImage()}, {true, tinyWaveImage()}, {true, tinyWaveImage()}}));
    save(dir + "/mixed.audiogroup",
         audioGroupFileBytes({{true, tinyWaveImage()}, {false, {}}, {true, {'O', 'g', 'g', 'S', 0, 2}}}));
    save(dir + "/empty.audiogroup", audioGroupFileBytes({}));
    return 0;
}
