// playform-list: prints a data file as game text, every code entry as a
// listing, with the sources and line marks of its debug-information file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "tools/data_file_lister.h"
#include "tools/form_builder.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: playform-list DATAFILE [-d DEBUGFILE | --no-debug]\n"
                 "The debug-information file defaults to DATAFILE with the extension %s, when it exists.\n",
                 kDebugInfoExtension);
    return 2;
}

// The data file's name with the debug-file extension, as the runtime looks for it.
std::string defaultDebugPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(0, dot) + kDebugInfoExtension;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, debugPath;
    bool noDebug = false;
    for (int k = 1; k < argc; ++k) {
        if (!std::strcmp(argv[k], "-d") && k + 1 < argc) debugPath = argv[++k];
        else if (!std::strcmp(argv[k], "--no-debug")) noDebug = true;
        else if (argv[k][0] != '-' && input.empty()) input = argv[k];
        else return usage();
    }
    if (input.empty()) return usage();
    std::vector<uint8_t> bytes, debug;
    std::string text, error;
    if (!readFileBytes(input, bytes, error)) {
        std::fprintf(stderr, "playform-list: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    bool explicitDebug = !debugPath.empty();
    if (!explicitDebug && !noDebug) debugPath = defaultDebugPath(input);
    bool haveDebug = false;
    if (!noDebug && !debugPath.empty() && (explicitDebug || debugFileIsThere(debugPath))) {
        if (!readFileBytes(debugPath, debug, error)) {
            std::fprintf(stderr, "playform-list: %s: %s\n", debugPath.c_str(), error.c_str());
            return 1;
        }
        haveDebug = true;
    }
    // The loader's own walks and checks first: a file the runtime refuses is
    // refused with the message the loader writes to standard error.
    if (!checkDataFileAsLoaded(bytes, input.c_str(), error)) return 1;
    if (!listDataFile(bytes, haveDebug ? &debug : nullptr, text, error, input.c_str())) {
        std::fprintf(stderr, "playform-list: %s\n", error.c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
