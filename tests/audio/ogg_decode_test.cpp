/*
 * Checks the callbacks that let an Ogg decoder read from memory as if from a file, sharing one
 * cursor in OggMemorySource, and the decoder's answer when there is nothing to decode.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "audio/ogg_decode.h"
#include "audio/sound_asset.h"

namespace {

TEST(OggMemoryCallbacks, ReadCopiesWhatIsLeftAndAdvances) {
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
    OggMemorySource s{data.data(), data.size(), 0};
    uint8_t out[8] = {};
    EXPECT_EQ(oggMemoryRead(out, 1, 3, &s), 3u);
    EXPECT_EQ(out[2], 3);
    // The result counts bytes, not elements: 2 * 3 asks for 6, but 4 are left.
    EXPECT_EQ(oggMemoryRead(out, 2, 3, &s), 4u) << "a partial element at the end gives the bytes left";
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(oggMemoryRead(out, 1, 5, &s), 0u);
    EXPECT_EQ(oggMemoryTell(&s), 7);
    EXPECT_EQ(oggMemoryRead(out, 0, 5, &s), 0u);
    EXPECT_EQ(oggMemoryClose(&s), 0);
}

TEST(OggMemoryCallbacks, SeekFromEachOriginAndPastTheEnds) {
    std::vector<uint8_t> data(100);
    OggMemorySource s{data.data(), data.size(), 0};
    // The cases share one cursor, so order matters: 5 from SEEK_CUR gives 15 only after the seek
    // to 10. A refused seek returns -1 and leaves the cursor at the end, 100, even when the target
    // was below zero.
    struct Case {
        int64_t offset;
        int whence;
        int result;
        long position;
    } cases[] = {
        {10, SEEK_SET, 0, 10},   {5, SEEK_CUR, 0, 15},   {-20, SEEK_END, 0, 80}, {0, SEEK_END, 0, 100},
        {-100, SEEK_END, 0, 0},  {150, SEEK_SET, -1, 100}, {1, SEEK_END, -1, 100}, {-1, SEEK_SET, -1, 100},
        {-200, SEEK_CUR, -1, 100}, {0, 7, -1, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oggMemorySeek(&s, c.offset, c.whence), c.result) << c.offset << " from " << c.whence;
        EXPECT_EQ(oggMemoryTell(&s), c.position) << c.offset << " from " << c.whence;
    }
}

TEST(OggDecode, NothingWithoutStreamData) {
    SoundAsset a;
    EXPECT_EQ(decodeCompressedAsset(&a), 0);
    EXPECT_EQ(decodeCompressedAsset(nullptr), 0);
}

}  // namespace
