// libFuzzer target over zip extraction: each input is written as an archive
// into a temporary save area and unpacked into a folder that holds a planted
// symbolic link to a directory outside the save area. Afterwards nothing may
// have reached the outside directory, and every name handed back must be
// terminated within its slot.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "vm/runtime_error.h"
#include "world/instances/instance_operations.h"

namespace fs = std::filesystem;

namespace {
std::string outsideDirectory;
constexpr int32_t NameCount = 8;
constexpr int32_t NameStride = 48;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    errorDialogsOff = true;
    char pattern[] = "/tmp/zip_extract_fuzz.XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) std::abort();
    setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
    setSaveAreaGameName("fuzz");
    outsideDirectory = std::string(root) + "/outside";
    fs::create_directories(outsideDirectory);
    fs::create_directories(saveDirectory());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string save = saveDirectory();
    std::error_code ignored;
    fs::remove_all(save + "out", ignored);
    fs::create_directories(save + "out");
    fs::create_directory_symlink(outsideDirectory, save + "out/link", ignored);
    if (!writeSaveFile("input.zip", data, size)) std::abort();

    char names[NameCount * NameStride];
    std::memset(names, 'x', sizeof names);
    const int32_t count = extractZipArchive("input.zip", "out", NameCount, NameStride, names);
    for (int32_t i = 0; i < count && i < NameCount; ++i)
        if (!std::memchr(names + i * NameStride, 0, NameStride)) std::abort();
    if (!fs::is_empty(outsideDirectory)) {
        std::fprintf(stderr, "zip extraction wrote outside the save area\n");
        std::abort();
    }
    return 0;
}
