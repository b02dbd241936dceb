// Writes the seed files of the shader_chunk fuzz target into a directory: data
// files with SHDR chunks from the builder, in every entry layout.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/data_file_builder.h"
#include "tools/game_text.h"

// Turns each short game text into a complete data file in memory and writes it to the directory
// given as the first argument. A text passes through the parser into a game description, then
// through the builder into bytes, and a failure in either step prints the error and ends the run
// with status 1. Files written before that point stay in the directory.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    // Only a comma ends a game; neighbouring literals join into one text, so this array holds
    // three games, the first with two shaders.
    const char* const games[] = {
        "shader plain\n    vertex\nfloat4 main() : POSITION { return 0; }\n    end_vertex\n"
        "    pixel\nfloat4 main() : COLOR0 { return 1; }\n    end_pixel\n    attribute in_Position\n"
        "    attribute -\nend\n"
        "shader_offset 0\n"
        "shader second kind 1\n    pair 1 vertex\nold text\n    end_pair\nend\n",
        "shader v0 extended 0\n    attribute a\nend\n"
        "shader v1 extended 1\n    block 1 4 16\n    block 4 8 2\nend\n"
        "shader v2 extended 2\n    block 2 4 8\n    block A 4\n    block B 8\nend\n",
        "shader empty\n    vertex\n    end_vertex\n    pixel\n    end_pixel\nend\n"
        "shader - kind 5\nend\n",
    };
    int n = 0;
    for (const char* block : games) {
        // Declared inside the loop so that shaders of one text don't carry over into the next.
        GameDescription game;
        std::string error;
        if (!parseGameText(std::string("general\n    version 15\n    name \"seed\"\nend\n") + block, game, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        GameFiles files = buildGameFiles(game);
        if (!files.ok()) {
            std::fprintf(stderr, "%s\n", files.error.c_str());
            return 1;
        }
        // The number follows the array order, giving game0 to game2.
        const std::string path = dir + "/game" + std::to_string(n++);
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(files.dataFile.data(), 1, files.dataFile.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
