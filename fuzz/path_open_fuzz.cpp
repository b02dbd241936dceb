// libFuzzer target over the path layer's file opening: the input is a name
// (0x01 stands for the fixture tree's root) opened through every entry point
// of the save area and the bundle. The tree holds a regular file, a folder, a
// FIFO, a link to a device and links that lead out; nothing may block, and
// what is read must be the regular file's bytes or nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"

namespace fs = std::filesystem;

namespace {

std::string gRoot;
const std::string kContent = "regular bytes";

void makeTree(const std::string& area) {
    fs::create_directories(area + "/folder");
    std::ofstream(area + "/file.txt", std::ios::binary) << kContent;
    ::mkfifo((area + "/fifo").c_str(), 0600);
    std::error_code ec;
    fs::create_symlink("/dev/zero", area + "/zero", ec);
    fs::create_symlink("/etc/hostname", area + "/out", ec);
    fs::create_symlink("fifo", area + "/to_fifo", ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playform-path-open-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    gRoot = fs::canonical(pattern).string();
    ::setenv("XDG_DATA_HOME", (gRoot + "/data").c_str(), 1);
    setSaveAreaGameName("fuzz");
    const std::string save = gRoot + "/data/playform/fuzz";
    const std::string bundle = gRoot + "/bundle";
    makeTree(save);
    makeTree(bundle);
    setDataFileDirectory(bundle);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01)
            name += gRoot;
        else
            name += char(data[i]);
    }
    (void)saveFileExists(name);
    (void)bundleFileExists(name);
    (void)saveFileSize(name);
    (void)bundleFileSize(name);
    for (const auto& read : {readSaveFile(name, 1 << 16), readBundleFile(name, 1 << 16)}) {
        if (read && std::string(read->begin(), read->end()) != kContent && !read->empty()) std::abort();
    }
    const std::string resolved = resolveSavePath(name);
    if (!resolved.empty()) {
        (void)isExistingFile(resolved);
        (void)fileExists(resolved);
        (void)fileSize(resolved);
        (void)readWholeFile(resolved, 1 << 16);
    }
    return 0;
}
