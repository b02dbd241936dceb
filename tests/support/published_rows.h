#pragma once
// A built-in family's rows as its tables publish them, and the check that the
// registry holds them in that order with their argument counts and flags.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vm/builtin_registry.h"

struct PublishedRow {
    const char* name;
    int32_t arguments;
    uint8_t flag;
};

// Registry entries from first on carry the rows' names, counts and flags, row by row.
template <size_t N>
void expectPublishedRows(const PublishedRow (&rows)[N], int32_t first = 0) {
    ASSERT_GE(first, 0);
    ASSERT_GE(builtinRegistry.count, first + int32_t(N));
    for (size_t k = 0; k < N; ++k) {
        const BuiltinEntry& e = builtinRegistry.entries[first + int32_t(k)];
        SCOPED_TRACE("row " + std::to_string(k + 1) + " " + rows[k].name);
        EXPECT_STREQ(e.name, rows[k].name);
        EXPECT_EQ(e.argumentCount, rows[k].arguments);
        EXPECT_EQ(e.flag, rows[k].flag);
    }
}
