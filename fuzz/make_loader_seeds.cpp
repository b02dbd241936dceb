// Writes the seed files of the loader fuzz target into a directory.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/data/form_writer.h"

using namespace formwriter;

static void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    save(dir, "good.form", build(goodFileChunks()));
    for (uint8_t version : {7, 8, 10, 11, 12, 13, 14, 15}) {
        General g;
        g.version = version;
        g.roomOrder = {3, 1, 2};
        Options o;
        o.constants = {{"GAME_BUILD", "12"}};
        save(dir, "general-v" + std::to_string(version) + ".form",
             build({{"GEN8", general(g)}, {"OPTN", optionsOld(o)}, {"LANG", languages({"a", "b"}, {{"x", "y", {"1", "2"}}})}}));
    }
    std::vector<Chunk> chunks = goodFileChunks();
    chunks.insert(chunks.begin() + 2, Chunk{"ZZZZ", Payload().u32(7)});
    chunks.push_back({"GENL", general(General{})});
    chunks.push_back({"DAFL", Payload()});
    save(dir, "unknown-tag.form", build(chunks));
    return 0;
}
