// playform-list: prints a data file as game text, every code entry as a listing.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/data_file_lister.h"
#include "tools/form_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: playform-list DATAFILE\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string text, error;
    if (!readFileBytes(argv[1], bytes, error) || !listDataFile(bytes, text, error)) {
        std::fprintf(stderr, "playform-list: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
