// libFuzzer target over the two path resolvers. A fixture tree holds a bundle,
// a save area, siblings that share a text prefix with them, an outside
// directory, picked paths on both allow-lists and links that point in, out,
// through /proc and round in a loop. Every name must resolve either to nothing
// or to a path whose real location lies inside its root or on an allow-list.
//
// Input bytes are the name, with three bytes standing for fixture texts:
// 0x01 the tree's root, 0x02 the save directory, 0x03 the bundle directory.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"

namespace fs = std::filesystem;

namespace {

std::string gRoot, gSave, gBundle, gSaveAreas, gPickedFile, gPickedDir;

void makeTree() {
    char pattern[] = "/tmp/playform-resolver-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    gRoot = fs::canonical(pattern).string();
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(gRoot, ec);
    });
    setenv("XDG_DATA_HOME", (gRoot + "/xdg").c_str(), 1);
    setSaveAreaGameName("save");
    gSaveAreas = gRoot + "/xdg/playform";
    gSave = gSaveAreas + "/save";
    gBundle = gRoot + "/bundle";
    const std::string outside = gRoot + "/outside";
    for (const std::string& d : {gSave + "/Sub/Deep", gSaveAreas + "/save2", gSaveAreas + "/SAVE", gBundle + "/Data",
                                 gBundle + "2", outside + "/picked", outside + "/picked2", gRoot + "/work"})
        fs::create_directories(d);
    for (const std::string& f : {gSave + "/Sub/file.txt", gSave + "/sub.TXT", gBundle + "/Data/Level.txt",
                                 gBundle + "/data.bin", outside + "/secret.txt", outside + "/picked/in.txt",
                                 outside + "/one.txt"})
        std::ofstream(f) << "x";
    // Links; the dangling ones all lead out of the tree's roots.
    fs::create_directory_symlink(outside, gSave + "/out");
    fs::create_directory_symlink(outside, gBundle + "/Out");
    fs::create_directory_symlink("/proc/self/root", gSave + "/proc");
    fs::create_directory_symlink("/proc/self/root", gBundle + "/root");
    fs::create_directory_symlink("../../..", gSave + "/Sub/up");
    fs::create_directory_symlink("Deep", gSave + "/Sub/down");
    fs::create_directory_symlink(gSave, gBundle + "/saves");
    fs::create_symlink(outside + "/new.txt", gSave + "/dangling");
    fs::create_symlink("loop2", gSave + "/loop1");
    fs::create_symlink("loop1", gSave + "/loop2");
    fs::create_symlink(outside + "/secret.txt", outside + "/picked/leak.txt");
    fs::create_directory_symlink(outside, outside + "/picked/back");
    if (!setDataFileDirectory(gBundle + "/")) std::abort();
    gPickedFile = outside + "/one.txt";
    gPickedDir = outside + "/picked";
    addAllowedPath(readAllowList, gPickedFile, false);
    addAllowedPath(writeAllowList, gPickedDir, true);
}

bool isUnder(const std::string& path, const std::string& root) {
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// The real location by the system's realpath of the longest part that exists;
// empty when that part cannot be resolved (a dangling link or a loop).
std::string realLocation(const std::string& path) {
    std::string existing = path, tail;
    struct stat st;
    while (::lstat(existing.c_str(), &st) != 0) {
        size_t slash = existing.rfind('/');
        if (slash == std::string::npos || slash == 0) return {};
        tail = existing.substr(slash) + tail;
        existing.resize(slash);
    }
    char real[PATH_MAX];
    if (!::realpath(existing.c_str(), real)) return {};
    return std::string(real) + tail;
}

void check(const std::string& result, const std::string& root, bool isSave) {
    if (result.empty()) return;
    if (result[0] != '/' || result.size() >= PATH_MAX || result.find("/../") != std::string::npos) std::abort();
    std::string real = realLocation(result);
    if (real.empty()) std::abort();
    if (isUnder(real, root)) {
        if (!isSave && isUnder(real, gSaveAreas)) std::abort();  // the bundle never hands out a save area
        return;
    }
    if (!isSave && result == gPickedFile) return;
    if (isSave && isUnder(real, gPickedDir)) return;
    std::fprintf(stderr, "escaped: %s -> %s\n", result.c_str(), real.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    makeTree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string name;
    for (size_t i = 0; i < size; ++i) {
        switch (data[i]) {
            case 1: name += gRoot; break;
            case 2: name += gSave; break;
            case 3: name += gBundle; break;
            default: name += char(data[i]);
        }
    }
    // The fixture's working directory only while resolving: libFuzzer opens its
    // corpus and starts its workers by relative paths.
    static const fs::path home = fs::current_path();
    fs::current_path(gRoot + "/work");
    check(resolveSavePath(name), gSave, true);
    check(resolveBundlePath(name), gBundle, false);
    fs::current_path(home);
    return 0;
}
