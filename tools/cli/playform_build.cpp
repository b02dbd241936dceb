// playform-build: turns a game text file into a data file and its
// debug-information file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/general_chunk.h"
#include "host/startup.h"
#include "tools/builtin_call_check.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

namespace {

// Returns the exit code for a bad command line, apart from the 1 used when reading, building or
// writing fails.
int usage() {
    std::fprintf(stderr,
                 "usage: playform-build GAME.txt -o DATAFILE [-d DEBUGFILE | --no-debug]\n"
                 "The debug-information file defaults to DATAFILE with the extension .dbginfo.\n"
                 "options_file lines are written as the options file beside DATAFILE.\n");
    return 2;
}

}  // namespace

// Reads and parses the game text, builds every output in memory and only then writes files. The
// data file goes first, so a later failure leaves the files already written in place.
int main(int argc, char** argv) {
    std::string input, output, debugPath;
    bool noDebug = false;
    for (int k = 1; k < argc; ++k) {
        // An option that lacks its value fails this test and, as it starts with '-', falls through
        // to usage. So does a second input name.
        if (!std::strcmp(argv[k], "-o") && k + 1 < argc) output = argv[++k];
        else if (!std::strcmp(argv[k], "-d") && k + 1 < argc) debugPath = argv[++k];
        else if (!std::strcmp(argv[k], "--no-debug")) noDebug = true;
        else if (argv[k][0] != '-' && input.empty()) input = argv[k];
        else return usage();
    }
    if (input.empty() || output.empty()) return usage();
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFileBytes(input, bytes, error)) {
        std::fprintf(stderr, "playform-build: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // An empty text would build a game with nothing in it: most likely the wrong file.
    if (bytes.empty()) {
        std::fprintf(stderr, "playform-build: %s: is empty, not a game text\n", input.c_str());
        return 1;
    }
    GameDescription game;
    if (!parseGameText(std::string(bytes.begin(), bytes.end()), game, error)) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // The switch can only turn the debug file off; without it the description's own setting
    // stands.
    if (noDebug) game.writeDebugFile = false;
    // A game named nowhere saves under its data file's name, as the runtime would choose.
    if (game.general.gameName.empty()) game.general.gameName = saveAreaNameFromPath(output);
    // Needs the parsed mode, and must come before buildGameFiles, because the two checks handed
    // over below look names up in the tables registered here.
    registerRuntimeTablesForMode(game.general.modeField >= 2);
    game.checkBuiltinCall = checkBuiltinCall;
    game.builtinCallWarning = builtinCallWarning;
    // Frame files are named relative to the game text.
    if (size_t slash = input.find_last_of('/'); slash != std::string::npos) game.baseDirectory = input.substr(0, slash);
    GameFiles files = buildGameFiles(game);
    if (!files.ok()) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), files.error.c_str());
        return 1;
    }
    // Warnings are printed but do not change the exit code.
    for (const std::string& warning : files.warnings) std::fprintf(stderr, "%s: warning: %s\n", input.c_str(), warning.c_str());
    if (!writeFileBytes(output, files.dataFile, error)) {
        std::fprintf(stderr, "playform-build: %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }
    // An empty debugFile means there is none to write, even when -d named a path.
    if (!files.debugFile.empty()) {
        if (debugPath.empty()) {
            size_t slash = output.find_last_of('/');
            size_t dot = output.find_last_of('.');
            // A dot counts as an extension only after the last slash: out/game.bin loses .bin,
            // while out.d/game keeps its whole name and just gains the extension.
            debugPath = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? output.substr(0, dot) : output) + kDebugInfoExtension;
        }
        if (!writeFileBytes(debugPath, files.debugFile, error)) {
            std::fprintf(stderr, "playform-build: %s: %s\n", debugPath.c_str(), error.c_str());
            return 1;
        }
    }
    // Audio-group files go beside the data file, where the runtime looks for them.
    for (const AudioGroupFile& group : files.audioGroupFiles) {
        // Keeps the slash in the prefix, so out/game.bin gives out/; a bare file name gives an
        // empty prefix and the current directory.
        size_t slash = output.find_last_of('/');
        std::string groupPath = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + group.name;
        if (!writeFileBytes(groupPath, group.bytes, error)) {
            std::fprintf(stderr, "playform-build: %s: %s\n", groupPath.c_str(), error.c_str());
            return 1;
        }
    }
    if (!files.optionsFile.empty()) {
        size_t slash = output.find_last_of('/');
        std::string optionsPath = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + kOptionsFileName;
        // writeFileBytes is given a byte vector, so the options text is copied into one unchanged.
        std::vector<uint8_t> bytes(files.optionsFile.begin(), files.optionsFile.end());
        if (!writeFileBytes(optionsPath, bytes, error)) {
            std::fprintf(stderr, "playform-build: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
