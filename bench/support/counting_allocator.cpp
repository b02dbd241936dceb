/*
 * Defines malloc, calloc, realloc and free in place of the C library's, adds each call to one
 * shared counter, leaving out free of null, and hands the work to glibc's __libc_ functions, which
 * avoids recursion.
 */
#include "bench/support/counting_allocator.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
size_t gAllocatorCalls = 0;
}

size_t allocatorCallCount() { return gAllocatorCalls; }

extern "C" void* malloc(size_t size) {
    ++gAllocatorCalls;
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
    ++gAllocatorCalls;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* block, size_t size) {
    ++gAllocatorCalls;
    return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
    if (block) ++gAllocatorCalls;
    __libc_free(block);
}
