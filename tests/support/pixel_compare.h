#pragma once
// Comparing a frame read back from the device with Pillow's drawing of the same
// shapes (both B, G, R, A bytes): filled shapes may differ only on Pillow's
// edges, thin lines only by a pixel either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/run_process.h"

// Pillow's drawing of a scene of tests/graphics/draw2d_reference.py, B, G, R,
// A bytes; empty when Python fails.
inline std::vector<uint8_t> pillow2dScene(const std::string& name, int width, int height) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/playform_draw2d_" + std::to_string(getpid()) + ".raw";
    std::string output;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/draw2d_reference.py scene " + name +
                             " " + std::to_string(width) + " " + std::to_string(height) + " " + path,
                         output),
              0)
        << output;
    const std::string bytes = readAll(path);
    std::remove(path.c_str());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct BgraPicture {
    int width = 0, height = 0;
    const std::vector<uint8_t>& bytes;

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint32_t at(int x, int y) const {
        uint32_t word;
        std::memcpy(&word, &bytes[(size_t(y) * width + x) * 4], 4);
        return word;
    }
    // A pixel whose 3 x 3 neighbourhood holds another colour.
    bool onEdge(int x, int y) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (inside(x + dx, y + dy) && at(x + dx, y + dy) != at(x, y)) return true;
        return false;
    }
    // Some pixel within one of (x, y) has this colour.
    bool colourNear(int x, int y, uint32_t colour) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (inside(x + dx, y + dy) && at(x + dx, y + dy) == colour) return true;
        return false;
    }
};

// Every pixel of a that is not the background has a pixel of its colour in b
// within one pixel.
inline void expectWithinOnePixel(const BgraPicture& a, const BgraPicture& b, const std::string& what,
                                 uint32_t background = 0xFF000000u) {
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (a.at(x, y) == background) continue;
            EXPECT_TRUE(b.colourNear(x, y, a.at(x, y))) << what << " pixel " << x << "," << y << " has no match nearby";
        }
}

// Every pixel where drawn and expected differ (in the masked bytes) lies on an
// edge of expected; returns how many differ, -1 when the sizes disagree.
inline int expectDifferencesOnEdges(const BgraPicture& drawn, const BgraPicture& expected, const std::string& what,
                                    uint32_t mask = 0xFFFFFFFFu) {
    EXPECT_EQ(drawn.bytes.size(), expected.bytes.size()) << what;
    if (drawn.bytes.size() != expected.bytes.size()) return -1;
    int differing = 0;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
            if ((drawn.at(x, y) & mask) == (expected.at(x, y) & mask)) continue;
            ++differing;
            EXPECT_TRUE(expected.onEdge(x, y)) << what << ": pixel " << x << "," << y << std::hex << " drawn "
                                               << drawn.at(x, y) << " Pillow " << expected.at(x, y);
        }
    return differing;
}
