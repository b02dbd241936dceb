// Writes the seed files of the vector_block fuzz target into a directory: blocks
// of versions 4, 5 and 6 from the builder's writer (shapes with every fill,
// outlines, fringes, bitmaps, shared tables, frames with masks), in both forms.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vector_block.h"

// Feeds one fixed description, line by line, to the block parser and writes the result once for
// each version and form, six files in all. The lines add to a single declaration, so their order
// is part of the description. The first byte of a file is the form and the block's bytes follow
// it, so the same block appears behind a 1 in the data files and behind a 0 in the others. A line
// the parser refuses is printed with its problem and ends the run with status 1.
static void save(const std::string& dir, const std::string& name, uint8_t form, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(form, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    const char* lines[] = {
        "vtables FFD8FFD9",
        "vbitmap_raw 5 6 2 1 FF0000FF00FF00FF - -",
        "vbitmap_raw 6 5 3 1 00010200 - FF0000FF0000FFFF",
        "vshape 1 0 0 40 40",
        "subshape",
        "fill solid 255 0 0 255",
        "fill gradient 1 0.05 0 0 0 0.05 0 0 255 0 0 255 255 0 255 0 128",
        "fill bitmap 1 5 1 0 0 0 1 0",
        "fill type 7",
        "line_colour 0 0 0 255",
        "polygon 0 0 0 0 40 0 40 40 0 40",
        "polygon 1 -1 0 0 20 0 0 20",
        "polygon 2 -1 20 20 40 20 40 40",
        "list 3 0",
        "vertices 0 0 1 0 0 1",
        "line_vertices 0 0 2 0 0 2",
        "line_triangles 0 1 2",
        "line_fringe 0 1 1 2",
        "line_fringe_offsets 0 -1 1 0 -1 0",
        "vitem 9 4",
        "vframe 0 0 40 40",
        "place 3 1 2 1 0 0 0 1 0",
        "place 3 2 0 1 0 0 0 1 0 MULT 128 256 256 256 ADD 10 0 0 0",
        "place 3 3 0 0.5 0 5 0 0.5 5",
        "vframe -4 -4 20 20",
        "place 3 1 0 2 0 0 0 2 0",
        "vmask 4 4 131 3 129",
        "vmask 4 4 143",
    };
    for (int version : {4, 5, 6}) {
        // Parsing starts from an empty declaration for each version; otherwise the second pass
        // would add every shape and frame again.
        VectorBlockDeclaration block;
        std::string problem;
        for (const char* line : lines) {
            std::istringstream in(line);
            std::vector<std::string> words;
            // Splits at white space, so a lone "-" still counts as a word and keeps the words
            // after it in their places.
            for (std::string w; in >> w;) words.push_back(w);
            if (!parseVectorBlockLine(words, block, problem)) {
                std::fprintf(stderr, "%s: %s\n", line, problem.c_str());
                return 1;
            }
        }
        // Set after the lines are parsed, so all three versions are written from the same content.
        block.version = version;
        const std::vector<uint8_t> bytes = vectorBlockBytes(block);
        save(dir, "data-v" + std::to_string(version), 1, bytes);
        save(dir, "file-v" + std::to_string(version), 0, bytes);
    }
    return 0;
}
