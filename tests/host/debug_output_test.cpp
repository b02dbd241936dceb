/*
 * Checks that the debug output stream copies its text to the log file, with formatting done by
 * print but not by write.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/debug_output.h"

TEST(DebugOutput, LogFileGetsTextUnchanged) {
    std::string path = testing::TempDir() + "playform_log_test.txt";
    std::remove(path.c_str());
    outputLogPath = path.c_str();
    debugOutputStream.write("100%s%n done\n");  // plain text: never a format
    debugOutputStream.print("%d items\n", 3);
    // The global holds a bare pointer into the local path string.
    outputLogPath = nullptr;
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "100%s%n done\n3 items\n");
    std::remove(path.c_str());
}
