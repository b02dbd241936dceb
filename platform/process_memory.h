#pragma once
// The resident memory and the address space of a process, as the kernel counts them.
#include <cstddef>
#include <sys/types.h>

namespace platform {

// Bytes the process holds resident (pid 0: this process); 0 when it cannot be
// read. Uses no heap, so the allocator itself may ask.
size_t residentBytesOf(pid_t pid);
// Bytes of address space the process has mapped (pid 0: this process); 0 when
// it cannot be read.
size_t mappedBytesOf(pid_t pid);

}  // namespace platform
