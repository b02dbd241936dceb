#pragma once
// A fresh save area per test, the log of a call, and Pillow's decode of an image file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "tests/support/run_process.h"

class SaveAreaTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-images-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        dir_ = std::filesystem::canonical(dir_).string();
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        setSaveAreaGameName("Images");
        save_ = dir_ + "/playform/Images/";
        std::filesystem::create_directories(save_);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        std::filesystem::remove_all(dir_);
    }
    std::string dir_, save_;
};

// What the call writes to the log.
inline std::string captureLog(const std::function<void()>& call) {
    const bool echoOff = consoleEchoOff;
    consoleEchoOff = false;
    testing::internal::CaptureStdout();
    call();
    debugOutputStream.flush();
    std::string out = testing::internal::GetCapturedStdout();
    consoleEchoOff = echoOff;
    return out;
}

inline std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// "width height hex" of the file's pixels in the mode (RGB or RGBA), top row first.
inline std::string pillowDecode(const std::string& path, const std::string& mode) {
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string out;
    EXPECT_EQ(runProcess(python + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                  "px = im.convert(sys.argv[2]).tobytes().hex(); "
                                  "sys.stdout.write('%d %d %s' % (im.size[0], im.size[1], px))\" '" +
                             path + "' " + mode + " 2>&1",
                         out),
              0)
        << out;
    return out;
}
