/*
 * Reads one page count from the kernel's statm text and scales it to bytes, working in stack
 * buffers with plain descriptor calls.
 */
#include "platform/process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A field of the process's statm line (0: mapped pages, 1: resident pages),
// in bytes; 0 when it cannot be read.
size_t statmBytes(pid_t pid, int field) {
    char path[64];
    if (pid == 0) std::snprintf(path, sizeof path, "/proc/self/statm");
    else std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    // One byte is held back for the terminator that the string functions below need.
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = 0;
    const char* at = text;
    // Each pass steps past one space: in "5000 1200 300", field 1 stops at "1200", which with
    // 4096-byte pages gives 4915200.
    for (int i = 0; i < field; ++i) {
        at = std::strchr(at, ' ');
        if (!at) return 0;
        ++at;
    }
    const unsigned long long pages = std::strtoull(at, nullptr, 10);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pageSize > 0 ? size_t(pages) * size_t(pageSize) : 0;
}

}  // namespace

size_t residentBytesOf(pid_t pid) { return statmBytes(pid, 1); }

size_t mappedBytesOf(pid_t pid) { return statmBytes(pid, 0); }

}  // namespace platform
