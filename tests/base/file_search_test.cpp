#include "base/file_search.h"

#include <gtest/gtest.h>

TEST(FileSearch, AttributeMaskTable) {
    struct Case {
        int32_t attributes, mask;
        bool passes;
    } cases[] = {
        {32, 0, true},   {16, 0, false},  // mask 0: every file, no directory
        {32, 16, true},  {1, 16, true},   {16, 16, true},  // mask 16: directories and every file
        {33, 1, true},   {32, 1, false},  {16, 1, false},  // a shared bit of 0x37 lets a file pass
        {34, 2, true},   {32, 4, false},  {32, 0x40, false},  // bits outside 0x37 match nothing
        {16, 17, true},  {32, 17, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesAttributeMask(c.attributes, c.mask), c.passes) << c.attributes << " " << c.mask;
}

TEST(FileSearch, NameListsSkipDotEntriesAndRepeats) {
    FileNameList list;
    list.init();
    for (const char* name : {".", "a", "..", "b", "a", "A", ".hidden"}) list.addUnique(name);
    EXPECT_EQ(list.names, (std::vector<std::string>{"a", "b", "A", ".hidden"}));
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(fileAttributes("/no/such/entry"), 0);
    EXPECT_EQ(fileAttributes(""), 0);
}
