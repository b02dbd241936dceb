#include "platform/process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

size_t residentBytesOf(pid_t pid) {
    char path[64];
    if (pid == 0) std::snprintf(path, sizeof path, "/proc/self/statm");
    else std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = 0;
    // The second field: resident pages.
    const char* at = std::strchr(text, ' ');
    if (!at) return 0;
    const unsigned long long pages = std::strtoull(at + 1, nullptr, 10);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pageSize > 0 ? size_t(pages) * size_t(pageSize) : 0;
}

}  // namespace platform
