#pragma once
// Counts every general-allocator call of the process (malloc, calloc, realloc
// and freeing a block); a program links counting_allocator.cpp to get it.
#include <cstddef>

size_t allocatorCallCount();
