// libFuzzer target over the file handles of the file built-ins: the input is a
// file in the save area, opened in text and binary modes and read through
// every reader (numbers, bytes, lines, seeks); then appended to and closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/file_handle.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playform-file-handle-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    setSaveAreaGameName("fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeSaveFile("input.bin", data, size)) return 0;
    for (const char* mode : {"tr", "r", "a"}) {
        std::unique_ptr<FileHandle> file = FileHandle::open("input.bin", mode);
        if (!file) continue;
        int32_t steps = 0;
        while (!file->atEnd() && ++steps < 4096) {
            double number = 0;
            if (file->readNumber(&number) == 0) {
                const int32_t before = file->position();
                (void)file->atEndOfLine();
                (void)file->readByte();
                if (file->position() == before) std::abort();  // every step moves on
            }
        }
        uint8_t bytes[64];
        file->seek(0, 0);
        (void)file->readBytes(bytes, 1, int32_t(sizeof bytes));
        file->seek(-3, 2);
        (void)file->readBytes(bytes, 4, 4);
        file->seek(int32_t(size) * 2, 1);
        (void)file->readByte();
        if (file->writable) {
            file->writeText("tail\n");
            (void)file->close();
        }
    }
    return 0;
}
