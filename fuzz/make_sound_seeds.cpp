// Writes the seed files of the sound_chunks fuzz target into a directory: data
// files laid out by the builder's SOND and AUDO writers, with a small WAV image,
// an empty slot, an absent entry and a sound of each storage kind.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/data_file_builder.h"
#include "tools/sound_chunks.h"

static void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sound_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<SoundDeclaration> sounds(5);
    const int32_t kinds[] = {0, 1, 102, 103, 0};
    for (size_t i = 0; i < sounds.size(); ++i) {
        sounds[i].name = "s" + std::to_string(i);
        sounds[i].kind = kinds[i];
        sounds[i].file = sounds[i].name + ".wav";
        sounds[i].audioIndex = int32_t(i % 3);
    }
    sounds[4].index = 7;
    std::vector<AudioEntry> entries = {{true, tinyWaveImage()}, {false, {}}, {true, {'O', 'g', 'g', 'S', 0, 2}}};
    std::string error;
    ChunkPayload sond;
    if (!soundChunkPayload(sounds, sond, error)) return 1;
    save(dir + "/sounds.form", buildForm({{"SOND", sond}, {"AUDO", audioChunkPayload(entries)}}));
    save(dir + "/audo-first.form", buildForm({{"AUDO", audioChunkPayload(entries)}, {"SOND", sond}}));
    save(dir + "/wave.bin", tinyWaveImage());
    return 0;
}
