// Writes the seed files of the saved_game fuzz target into a directory: the
// small game saved by the runtime's own writer, and cuts of it at every
// section boundary and every 13th byte.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/saved_game_game.h"
#include "io/saved_variables.h"

static void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes, size_t size) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, size, f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    startSmallSavedGame();
    std::vector<uint8_t> whole = smallGameDigest();
    if (whole.size() < 16) return 1;
    whole.erase(whole.end() - 16, whole.end());
    save(dir, "whole", whole, whole.size());
    Buffer scratch;
    scratch.initAllocated(256, BufferKind::Grow, 1);
    writeGameState(scratch);
    std::vector<size_t> cuts{size_t(scratch.position)};
    writeGlobalsToBuffer(scratch);
    cuts.push_back(size_t(scratch.position));
    writeRoomStates(scratch);
    cuts.push_back(size_t(scratch.position));
    for (size_t n = 13; n < whole.size(); n += 13) cuts.push_back(n);
    for (size_t cut : cuts) save(dir, "cut-" + std::to_string(cut), whole, cut);
    return 0;
}
