/*
 * Tests createParentDirectories on real directories under a temporary one, and checks that
 * registerFileBuiltins puts chosen rows at fixed indices with fixed argument counts. The registry
 * is a single global table, so the second test empties it before filling it and again when done.
 */
#include "io/file_builtins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vm/builtin_registry.h"

namespace fs = std::filesystem;

TEST(CreateParentDirectories, CutsAtTheLastSeparator) {
    std::string dir = testing::TempDir() + "playform-parents-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    EXPECT_TRUE(createParentDirectories(dir + "/a/b/c/file.png"));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
    EXPECT_FALSE(fs::exists(dir + "/a/b/c/file.png"));
    // A backslash wins over later slashes.
    EXPECT_TRUE(createParentDirectories(dir + "/d\\e/f"));
    // In "/d\e/f" the cut falls at the backslash, so what is made is "/d", and the later slash
    // adds no "d\e".
    EXPECT_TRUE(fs::is_directory(dir + "/d"));
    EXPECT_FALSE(fs::exists(dir + "/d\\e"));
    EXPECT_TRUE(createParentDirectories("no-separator.txt"));
    EXPECT_FALSE(fs::exists("no-separator.txt"));
    std::ofstream(dir + "/plain") << "x";
    EXPECT_FALSE(createParentDirectories(dir + "/plain/inner/file"));  // a file stands in the way
    fs::remove_all(dir);
}

TEST(FileBuiltinRows, KeepTheirPlacesInTheFamily) {
    freeBuiltinRegistry();
    registerFileBuiltins();
    // Must stop the test on a mismatch, because the loop below reads entries up to index 72.
    ASSERT_EQ(builtinRegistry.count, 73);
    struct Row {
        int32_t index;
        const char* name;
        int32_t arguments;
    } rows[] = {{0, "file_bin_open", 2},        {51, "file_parameter_count", 0}, {52, "file_parameter_string", 1},
                {53, "file_environment_variable", 1}, {65, "file_http_post", 2}, {66, "file_http_get", 1},
                {67, "file_http_get_file", 2},  {68, "file_http_request", 4},   {69, "file_json_encode", 1},
                {70, "file_json_decode", 1},    {71, "file_zip_unzip", 2},      {72, "file_load_csv", 1}};
    for (const Row& r : rows) {
        EXPECT_STREQ(builtinRegistry.entries[r.index].name, r.name);
        EXPECT_EQ(builtinRegistry.entries[r.index].argumentCount, r.arguments) << r.name;
        // Of the rows listed here, only file_load_csv at index 72 carries the flag.
        EXPECT_EQ(builtinRegistry.entries[r.index].flag, r.index == 72 ? 1 : 0) << r.name;
    }
    freeBuiltinRegistry();
}
