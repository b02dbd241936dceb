/*
 * Exercises ByteReader on small hand-made byte blocks: little-endian reads, offset lookups, and
 * the errors for bad positions, counts, records and texts. A reader works on a range inside a
 * larger block, with the cursor moving through the range while texts and records are found by
 * offset from the start of the block. Failures go to a DataError owned by the test, whose message
 * is then searched for the place and the cause.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/byte_reader.h"

namespace {

// A 32-byte block: a 16-byte range from 8, texts near the end.
struct Block {
    // The reader gets pointers to these bytes and to the error, so the Block must outlive each
    // reader made from it.
    std::vector<uint8_t> bytes;
    DataError error;
    Block() : bytes(32, 0) {
        for (int i = 0; i < 16; ++i) bytes[8 + i] = uint8_t(i + 1);
        bytes[24] = 'h';
        bytes[25] = 'i';
        bytes[26] = 0;
        bytes[30] = 'x';
        bytes[31] = 'y';  // unterminated
    }
    ByteReader reader() { return ByteReader(bytes.data(), 32, 8, 24, &error, "block.bin", "TEST chunk"); }
};

}  // namespace

TEST(ByteReader, ReadsLittleEndianInsideTheRange) {
    Block b;
    ByteReader r = b.reader();
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16(), 0x0302);
    EXPECT_EQ(r.u32(), 0x07060504u);
    // Positions count from the start of the block: the range starts at 8 and 1 + 2 + 4 bytes were
    // read, giving 15, with 24 - 15 = 9 left.
    EXPECT_EQ(r.position(), 15u);
    EXPECT_EQ(r.remaining(), 9u);
    // Field offsets count from the start of the range: 8 + 12 = 20, where the bytes 13 to 16 lie.
    EXPECT_EQ(r.u32At(12), 0x100F0E0Du);
    EXPECT_EQ(r.u64At(0), 0x0807060504030201ull);
    EXPECT_TRUE(r.hasAt(12, 4));
    EXPECT_FALSE(r.hasAt(13, 4));
    EXPECT_STREQ(r.textAt(24), "hi");
    EXPECT_EQ(r.textAt(0), nullptr);  // offset 0: none
    EXPECT_FALSE(r.failed());
}

TEST(ByteReader, EveryFaultIsAStickyErrorNamingThePlace) {
    struct Case {
        const char* name;
        void (*act)(ByteReader&);
        const char* message;
    };
    // Ranges decide each case: skip(14) leaves 2 bytes for a 4-byte read at 22 (0x16), and a
    // 4-byte record at 30 would end at 34 in a block of 32.
    const Case cases[] = {
        {"read past the range", [](ByteReader& r) { r.skip(14); r.u32(); }, "at offset 0x16"},
        {"field outside the range", [](ByteReader& r) { r.u32At(14); }, "+0xE"},
        {"count that does not fit", [](ByteReader& r) { r.seek(16); r.count(4); }, "does not fit"},
        {"record outside the block", [](ByteReader& r) { r.recordAt(30, 4); }, "0x1E"},
        {"record at offset 0", [](ByteReader& r) { r.recordAt(0, 1); }, "stored offset 0x0"},
        {"text off the end", [](ByteReader& r) { r.textAt(30); }, "runs off the end"},
        {"text outside the block", [](ByteReader& r) { r.textAt(99); }, "0x63"},
        {"seek outside", [](ByteReader& r) { r.seek(4); }, "position outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        ByteReader r = b.reader();
        c.act(r);
        EXPECT_TRUE(r.failed());
        EXPECT_NE(b.error.message.find("block.bin: TEST chunk"), std::string::npos) << b.error.message;
        EXPECT_NE(b.error.message.find(c.message), std::string::npos) << b.error.message;
        // After the first error every read gives zero and the message stays the first one.
        std::string first = b.error.message;
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.u8At(0), 0u);
        // A reader without an error finds "hi" here, and the record at 8 below lies inside the
        // block, so both results come from the earlier error alone.
        EXPECT_STREQ(r.textAt(24), "");
        EXPECT_TRUE(r.recordAt(8, 4).failed());
        EXPECT_EQ(b.error.message, first);
    }
}

TEST(ByteReader, CountsListsAndRecords) {
    std::vector<uint8_t> bytes = {2, 0, 0, 0, 12, 0, 0, 0, 16, 0, 0, 0, 0xAA, 0, 0, 0, 0xBB, 0, 0, 0};
    DataError error;
    ByteReader r(bytes.data(), uint32_t(bytes.size()), 0, uint32_t(bytes.size()), &error, "list", "LIST chunk");
    std::vector<uint32_t> offsets = r.offsetList();
    ASSERT_EQ(offsets, (std::vector<uint32_t>{12, 16}));
    EXPECT_EQ(r.recordAt(offsets[1], 4).u32(), 0xBBu);
    ByteReader rest = r.restFrom(12);
    EXPECT_EQ(rest.length(), 8u);
    EXPECT_EQ(rest.u32(), 0xAAu);
    bytes[0] = 5;  // five offsets would need 20 bytes after the count; 16 follow
    ByteReader bad(bytes.data(), uint32_t(bytes.size()), 0, uint32_t(bytes.size()), &error, "list", "LIST chunk");
    EXPECT_TRUE(bad.offsetList().empty());
    EXPECT_NE(error.message.find("count 5 of 4-byte elements does not fit"), std::string::npos) << error.message;
    DataError chunkError;
    // The payload would run from 16 to 24 in a file of 20 bytes. The tag's lowest byte, 0x44, is
    // printed first, hence "DCBA".
    ByteReader chunk = ByteReader::forChunk(bytes.data(), 20, 16, 8, &chunkError, "f", ChunkTag{0x41424344});
    EXPECT_TRUE(chunk.failed());
    EXPECT_NE(chunkError.message.find("DCBA chunk at offset 0x10: chunk length 8"), std::string::npos)
        << chunkError.message;
}
