// Writes the seed files of the path_stream fuzz target into a directory: the
// older path stream from the tools' writer at versions 420 and 800 (compressed
// slots), with an empty slot, both kinds, open and closed, and a bad record version.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/path_chunk.h"

static void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    PathDeclaration loop;
    loop.name = "loop";
    loop.kind = 1;
    loop.precision = 3;
    loop.points = {{0, 0, 100}, {64, 0, 50}, {64, 48, 150}, {0, 48, 100}};
    PathDeclaration line;
    line.name = "line";
    line.index = 2;  // slot 1 stays empty
    line.closed = false;
    line.points = {{10, 10, 100}, {200, 30, 100}};
    PathDeclaration empty;
    empty.name = "";
    const std::vector<PathDeclaration> paths = {loop, line, empty};
    save(dir, "v420", pathStreamBytes(paths, 420));
    save(dir, "v800", pathStreamBytes(paths, 800));
    save(dir, "one-v800", pathStreamBytes({loop}, 800));
    save(dir, "bad-record", pathStreamBytes({line}, 420, 531));
    save(dir, "none", pathStreamBytes({}, 420));
    return 0;
}
