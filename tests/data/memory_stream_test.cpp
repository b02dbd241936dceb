/*
 * Checks a growable in-memory byte stream from the outside: typed values, seeks, sub-streams,
 * deflate, hex text, borrowed ranges and files. Most tests write known bytes, move the position
 * back, read them again and compare both content and position, because the position also marks how
 * much has been written. The zlib and hex tests write files to a temporary directory and let a
 * Python program check the same bytes independently. The fixture makes that directory before a
 * test and removes it afterwards. Strings and sub-streams returned by reads belong to the test,
 * which releases them with freeTracked or MemoryStream::destroy.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "data/memory_stream.h"

namespace {

// The mt19937 sequence is fixed by the standard, so a seed gives the same bytes on each run. A
// small alphabet keeps values in 0 to alphabet - 1: with 7, a byte carries under three bits of
// information and deflate has something to shrink.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng() % alphabet);
    return out;
}

std::string tempDir() {
    // mkdtemp replaces the six X characters in place, so the name must sit in a writable string,
    // and the returned string holds the name actually created.
    std::string dir = testing::TempDir() + "playform-stream-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    return dir;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // later command opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads to the end of the file; a file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a Python program with file arguments; returns its exit status. The
// system interpreter is preferred: version-manager shims start slowly.
int python(const std::string& program, const std::vector<std::string>& files) {
    // The script is stored beside the first file, so the list must hold at least one path; at()
    // throws on an empty one.
    std::string script = files.at(0) + ".py";
    std::ofstream(script) << program;
    std::string command = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The quotes keep a path containing spaces together as one shell argument.
    command += " '" + script + "'";
    for (const std::string& f : files) command += " '" + f + "'";
    // On POSIX this is a wait status, where an exit code of 1 appears as 256, so callers compare
    // it with 0 alone.
    return std::system(command.c_str());
}

std::vector<uint8_t> streamBytes(const MemoryStream& s, int64_t n) {
    // Copies from the start of the block, whatever the position; n must not exceed size().
    return std::vector<uint8_t>(s.data(), s.data() + n);
}

class MemoryStreamTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        dir_ = tempDir();
    }
    // Runs even when an ASSERT has left the test early, so the directory does not outlive it.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

TEST_F(MemoryStreamTest, WritesGrowByDoubling) {
    // size() is the length of the block, not the count of bytes written: the third integer needs
    // 12 bytes, but doubling 8 gives 16.
    MemoryStream s;
    s.writeInt32(1);
    EXPECT_EQ(s.size(), 4);
    s.writeInt32(2);
    EXPECT_EQ(s.size(), 8);
    s.writeInt32(3);
    EXPECT_EQ(s.size(), 16);
    // No type marks are stored with the values, so the reads below must follow the same order as
    // these writes.
    s.writeInt64(-5);
    s.writeReal(2.5);
    s.writeBool(true);
    s.writeString("héllo");
    s.writeString(nullptr);
    s.setPosition(0);
    EXPECT_EQ(s.readInt32(), 1);
    EXPECT_EQ(s.readInt32(), 2);
    EXPECT_EQ(s.readInt32(), 3);
    EXPECT_EQ(s.readInt64(), -5);
    EXPECT_EQ(s.readReal(), 2.5);
    EXPECT_TRUE(s.readBool());
    // readNewString returns a new tracked string that the caller has to free.
    char* text = s.readNewString();
    EXPECT_STREQ(text, "héllo");
    freeTracked(text);
    EXPECT_EQ(s.readNewString(), nullptr);  // length 0
}

TEST_F(MemoryStreamTest, ReadsPastTheEndGiveZeroAndStay) {
    MemoryStream s(6);
    s.writeInt32(0x11223344);
    // Integers are stored low byte first, so 55 66 followed by two missing bytes reads as
    // 0x00006655.
    s.writeBytes("\x55\x66", 2);
    s.setPosition(4);
    EXPECT_EQ(s.readInt32(), 0x6655);  // two bytes left: the missing ones are zero
    EXPECT_EQ(s.position(), 6);
    EXPECT_EQ(s.readInt32(), 0);
    EXPECT_EQ(s.readInt64(), 0);
    EXPECT_EQ(s.readReal(), 0.0);
    EXPECT_FALSE(s.readBool());
    EXPECT_EQ(s.position(), 6);
    uint8_t b;
    // At position 6 of 6 nothing is left, so both calls return 0 and neither the buffer nor the
    // null target is written.
    EXPECT_EQ(s.readBytes(&b, 1), 0);
    EXPECT_EQ(s.readBytes(nullptr, 1), 0);
}

TEST_F(MemoryStreamTest, PositionsAndSkips) {
    MemoryStream s(10);
    // The second argument is the origin: 1 counts from the position and 2 from the end. So 10 - 4
    // = 6, then 6 + 3 = 9; the result is the new position, or -1 on refusal.
    EXPECT_EQ(s.seek(-4, 2), 6);
    EXPECT_EQ(s.seek(3, 1), 9);
    EXPECT_EQ(s.seek(1, 7), 9);  // unknown origin leaves it
    EXPECT_EQ(s.seek(-20, 1), -1);  // a negative position is refused
    EXPECT_EQ(s.position(), 9);
    EXPECT_FALSE(s.setPosition(-1));
    EXPECT_EQ(s.position(), 9);
    EXPECT_EQ(s.readInt32(), 0);  // past the end
    // Skips: one that fits, one that runs past the end.
    MemoryStream t;
    // A block is a 32-bit length followed by that many bytes. The first takes 4 + 2 = 6; the
    // second claims 100 bytes, so the skip reports -1 and stops at the end of the stream.
    t.writeInt32(2);
    t.writeBytes("ab", 2);
    t.writeInt32(100);
    t.writeBytes("cd", 2);
    t.setPosition(0);
    EXPECT_EQ(t.skipBlock(), 6);
    EXPECT_EQ(t.skipBlock(), -1);
    EXPECT_EQ(t.position(), t.size());
}

TEST_F(MemoryStreamTest, HostileLengthsAllocateOnlyWhatIsThere) {
    MemoryStream s;
    s.writeInt32(-1);  // a length of 4 GiB - 1
    s.writeBytes("abc", 3);
    s.setPosition(0);
    // The count is taken before the read, so the difference covers just what readString allocates.
    size_t before = TrackingAllocator::bytesInUse();
    char* text = nullptr;
    EXPECT_EQ(s.size(), 8);  // the block: the length, "abc" and one byte of growth
    // Four bytes remain after the length word, so 4 is returned in place of the claimed length.
    // The last of them is the zero growth byte, which is why the text compares equal to "abc".
    EXPECT_EQ(s.readString(&text), 4);
    EXPECT_LE(TrackingAllocator::bytesInUse() - before, 16u);
    EXPECT_STREQ(text, "abc");
    freeTracked(text);
    // The same length word is read again, this time as the header of a sub-stream, and is cut to
    // the same 4 bytes.
    s.setPosition(0);
    MemoryStream* sub = s.readSubStream();
    EXPECT_EQ(sub->size(), 4);
    EXPECT_EQ(sub->position(), 0);
    MemoryStream::destroy(sub);
}

TEST_F(MemoryStreamTest, SubStreamOfLengthZeroIsEmpty) {
    MemoryStream s;
    s.writeInt32(0);
    s.writeInt32(77);
    s.setPosition(0);
    MemoryStream* sub = s.readSubStream();
    EXPECT_EQ(sub->size(), 0);  // not a copy of the parent
    EXPECT_EQ(s.position(), 4);  // the parent stays after the length
    EXPECT_EQ(s.readInt32(), 77);
    MemoryStream::destroy(sub);
    // The compressed form differs from the plain one: a zero length gives a null pointer, not an
    // empty stream, so callers must test the result.
    MemoryStream c;
    c.writeInt32(0);
    c.setPosition(0);
    EXPECT_EQ(c.readCompressedSubStream(), nullptr);
}

TEST_F(MemoryStreamTest, CompressedSubStreamRoundTrip) {
    std::vector<uint8_t> data = randomBytes(100000, 1, 7);  // several 16 KiB blocks either way
    MemoryStream source;
    source.writeBytes(data.data(), int64_t(data.size()));
    // A position in the middle shows that writeCompressed packs the source from byte 0 and puts
    // the position back: 100000 bytes return below although the position is 123.
    source.setPosition(123);
    MemoryStream out;
    out.writeInt32(9);
    EXPECT_EQ(out.writeCompressed(&source), 123);
    EXPECT_EQ(source.position(), 123);
    // The 9 and 10 stand on either side of the packed block. Reading 10 back proves the reader
    // stopped exactly at the end of the compressed bytes.
    out.writeInt32(10);
    out.setPosition(0);
    EXPECT_EQ(out.readInt32(), 9);
    MemoryStream* back = out.readCompressedSubStream();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->position(), 0);
    // Just the length of the data is compared, because a block may be longer than what was written
    // into it.
    EXPECT_EQ(streamBytes(*back, int64_t(data.size())), data);
    EXPECT_EQ(out.readInt32(), 10);
    MemoryStream::destroy(back);
}

TEST_F(MemoryStreamTest, ZlibInteroperatesWithPython) {
    std::vector<uint8_t> data = randomBytes(70000, 2, 5);
    // Our deflate output: whole, truncated, and of an empty source.
    MemoryStream src, packedOurs, empty, emptyPacked;
    src.writeBytes(data.data(), int64_t(data.size()));
    src.setPosition(0);
    ASSERT_EQ(deflateIntoStream(&src, &packedOurs, 6), 0);
    ASSERT_EQ(deflateIntoStream(&empty, &emptyPacked, 6), 0);
    // The position marks the end of the packed data; size() could add growth bytes that are not
    // part of the zlib stream.
    std::vector<uint8_t> ours = streamBytes(packedOurs, packedOurs.position());
    // A zlib stream ends in a 4-byte checksum. Cutting 3 bytes keeps the compressed data whole but
    // leaves the checksum incomplete, so Python's decompressor does not reach eof and the script
    // writes TRUNCATED.
    std::vector<uint8_t> oursCut(ours.begin(), ours.end() - 3);
    std::string d = dir_ + "/";
    writeFile(d + "raw", data);
    writeFile(d + "ours", ours);
    writeFile(d + "ours-cut", oursCut);
    writeFile(d + "ours-empty", streamBytes(emptyPacked, emptyPacked.position()));
    // Python inflates ours and compresses the raw bytes for us.
    ASSERT_EQ(python("import sys, zlib\n"
                     "def inflate(name):\n"
                     "    d = zlib.decompressobj()\n"
                     "    out = d.decompress(open(name, 'rb').read())\n"
                     "    open(name + '.out', 'wb').write(out if d.eof else b'TRUNCATED')\n"
                     "for name in sys.argv[2:]: inflate(name)\n"
                     "open(sys.argv[1] + '.z', 'wb').write(zlib.compress(open(sys.argv[1], 'rb').read(), 9))\n",
                     {d + "raw", d + "ours", d + "ours-cut", d + "ours-empty"}),
              0);
    EXPECT_EQ(readFile(d + "ours.out"), data);
    EXPECT_EQ(readFile(d + "ours-cut.out"), std::vector<uint8_t>({'T', 'R', 'U', 'N', 'C', 'A', 'T', 'E', 'D'}));
    EXPECT_TRUE(readFile(d + "ours-empty.out").empty());
    // Python's stream inflates here, whole; truncated it is a data error.
    std::vector<uint8_t> fromPython = readFile(d + "raw.z");
    // The cuts are the whole stream, one byte short of the checksum's end, half, and the two
    // header bytes alone. The three short ones must give -3, zlib's data error, and not a partial
    // success.
    for (size_t cut : {fromPython.size(), fromPython.size() - 1, fromPython.size() / 2, size_t(2)}) {
        SCOPED_TRACE(cut);
        MemoryStream in, out;
        in.writeBytes(fromPython.data(), int64_t(cut));
        in.setPosition(0);
        int rc = inflateIntoStream(&in, &out);
        if (cut == fromPython.size()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(streamBytes(out, out.position()), data);
        } else {
            EXPECT_EQ(rc, -3);
        }
    }
}

TEST_F(MemoryStreamTest, InflatingStopsPastTheSizeLimit) {
    // A mebibyte of zeros packs into a very small stream, so the size of the input says little
    // about the size of the output.
    std::vector<uint8_t> zeros(1 << 20, 0);
    MemoryStream src, packed, out;
    src.writeBytes(zeros.data(), int64_t(zeros.size()));
    src.setPosition(0);
    ASSERT_EQ(deflateIntoStream(&src, &packed, 9), 0);
    packed.setPosition(0);
    EXPECT_EQ(inflateIntoStream(&packed, &out, 100000), -1);
    // The limit may be overshot by one doubling, up to 200000 bytes, but the output must stay well
    // below the full 1048576.
    EXPECT_LE(out.size(), 200000);
    // Garbage is a data error.
    MemoryStream garbage, sink;
    garbage.writeBytes("\x78\x9c\xff\xff\xff\xff", 6);
    garbage.setPosition(0);
    EXPECT_EQ(inflateIntoStream(&garbage, &sink), -3);
}

TEST_F(MemoryStreamTest, HexTextMatchesPython) {
    std::vector<uint8_t> data = randomBytes(300, 3);
    MemoryStream s;
    s.writeBytes(data.data(), int64_t(data.size()));
    char* hex = nullptr;
    // The result counts bytes, not digits: 300 bytes make 600 characters, and the copy below takes
    // those without the terminator.
    EXPECT_EQ(s.toHexText(&hex), 300);
    std::string d = dir_ + "/";
    writeFile(d + "raw", data);
    writeFile(d + "ours.hex", std::vector<uint8_t>(hex, hex + 600));
    freeTracked(hex);
    // Python writes bytes.hex() in both cases and decodes our text with bytes.fromhex().
    ASSERT_EQ(python("import sys\n"
                     "raw = open(sys.argv[1], 'rb').read()\n"
                     "open(sys.argv[1] + '.hex', 'w').write(raw.hex())\n"
                     "open(sys.argv[1] + '.HEX', 'w').write(raw.hex().upper())\n"
                     "open(sys.argv[2] + '.bin', 'wb').write(bytes.fromhex(open(sys.argv[2]).read()))\n",
                     {d + "raw", d + "ours.hex"}),
              0);
    // Python's hex() writes lower-case digits, so equal files show that toHexText does too.
    EXPECT_EQ(readFile(d + "raw.hex"), readFile(d + "ours.hex"));
    EXPECT_EQ(readFile(d + "ours.hex.bin"), data);
    std::vector<uint8_t> upper = readFile(d + "raw.HEX");
    // fromHexText receives no length, so the text read from the file needs a terminating zero.
    upper.push_back(0);
    MemoryStream back;
    back.fromHexText(reinterpret_cast<const char*>(upper.data()));
    EXPECT_EQ(back.position(), 0);
    ASSERT_EQ(back.size(), 300);
    EXPECT_EQ(streamBytes(back, 300), data);
}

TEST_F(MemoryStreamTest, HexTextEdgeCases) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Digits are taken in pairs from the start, and a pair with a non-hex character is skipped
    // whole. In "g0ffFF" the pairs are g0, ff and FF, leaving two bytes; in "0A1" the last single
    // digit is dropped.
    const Case cases[] = {
        {"0A1b", {0x0A, 0x1B}},
        {"0Azz", {0x0A}},
        {"zz0A", {0x0A}},  // the counted pairs are the ones decoded
        {"0A1", {0x0A}},
        {"g0ffFF", {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MemoryStream s;
        s.fromHexText(c.text);
        ASSERT_EQ(s.size(), int64_t(c.bytes.size()));
        EXPECT_EQ(streamBytes(s, s.size()), c.bytes);
    }
    MemoryStream s;
    s.writeInt32(5);
    s.fromHexText("");  // changes nothing
    EXPECT_EQ(s.position(), 4);
    s.setPosition(0);
    // A non-null start value shows that toHexText itself stores the null. The text covers the
    // bytes before the position, so at position 0 there is nothing to convert although the block
    // holds 4 bytes.
    char* hex = reinterpret_cast<char*>(1);
    EXPECT_EQ(s.toHexText(&hex), 0);
    EXPECT_EQ(hex, nullptr);
}

TEST_F(MemoryStreamTest, RangesBorrowOrCopyWithinTheSource) {
    MemoryStream source;
    source.writeBytes("abcdef", 6);
    source.setPosition(2);
    MemoryStream view;
    // The final argument asks for a borrowed view. It starts at the source's position 2, has 6 - 2
    // = 4 bytes, and moves the source's position past them.
    EXPECT_EQ(MemoryStream::assignRange(&view, &source, 100, true), 4);  // clamped to what is left
    EXPECT_TRUE(view.borrowed());
    EXPECT_EQ(view.size(), 4);
    EXPECT_EQ(view.data(), source.data() + 2);
    EXPECT_EQ(source.position(), 6);
    // Writing past a borrowed view takes an owned copy; the source is untouched.
    view.writeBytes("XY", 2);
    // The text "cdefXY" also shows that the view was positioned at its end after the assignment,
    // so the write appended.
    EXPECT_FALSE(view.borrowed());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view.data()), 6), "cdefXY");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(source.data()), 6), "abcdef");
    MemoryStream copy;
    source.setPosition(1);
    EXPECT_EQ(MemoryStream::copyRange(&copy, &source, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.data()), 3), "bcd");
    // The source stands at 4 with two bytes left, so a result of 6 shows that a count of 0 starts
    // from byte 0.
    EXPECT_EQ(MemoryStream::copyRange(&copy, &source, 0), 6);  // 0: the whole source
    EXPECT_EQ(source.position(), 6);
}

// Positions, seeks and lengths near the ends of the 64-bit range: each is refused
// (or writes nothing) and leaves the stream exactly as it was.
TEST_F(MemoryStreamTest, ArithmeticNearTheLimitsLeavesTheStream) {
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN, kLimit = MemoryStream::kMaxSize;
    struct Case {
        const char* what;
        int64_t (*run)(MemoryStream&);
        int64_t result;
    };
    // The cases run at position 3 of 8, so INT64_MAX with origin 1 would overflow if it were added
    // before being checked. seek(kLimit - 2, 1) and reserve(kLimit - 2) both reach kLimit + 1, one
    // past what is allowed. A refused setPosition returns false, listed as 0.
    const Case cases[] = {
        {"setPosition(INT64_MAX - 1)", [](MemoryStream& s) -> int64_t { return s.setPosition(kMax - 1); }, 0},
        {"setPosition(INT64_MIN)", [](MemoryStream& s) -> int64_t { return s.setPosition(kMin); }, 0},
        {"setPosition past the limit", [](MemoryStream& s) -> int64_t { return s.setPosition(kLimit + 1); }, 0},
        {"seek(INT64_MAX, 1)", [](MemoryStream& s) { return s.seek(kMax, 1); }, -1},
        {"seek(INT64_MIN, 1)", [](MemoryStream& s) { return s.seek(kMin, 1); }, -1},
        {"seek(INT64_MAX, 2)", [](MemoryStream& s) { return s.seek(kMax, 2); }, -1},
        {"seek(INT64_MIN, 2)", [](MemoryStream& s) { return s.seek(kMin, 2); }, -1},
        {"seek(INT64_MAX, 0)", [](MemoryStream& s) { return s.seek(kMax, 0); }, -1},
        {"seek(INT64_MIN, 0)", [](MemoryStream& s) { return s.seek(kMin, 0); }, -1},
        {"seek past the limit", [](MemoryStream& s) { return s.seek(kLimit - 2, 1); }, -1},
        {"write of INT64_MAX bytes", [](MemoryStream& s) { return s.writeBytes("x", kMax); }, 0},
        {"write past the limit", [](MemoryStream& s) { return s.writeBytes("x", kLimit); }, 0},
        {"reserve(INT64_MAX)", [](MemoryStream& s) { return s.reserve(kMax); }, 0},
        {"reserve past the limit", [](MemoryStream& s) { return s.reserve(kLimit - 2); }, 0},
        {"read of INT64_MAX bytes", [](MemoryStream& s) {
             // Moving to the end first means that the huge count finds no bytes to copy into this
             // 8-byte buffer.
             uint8_t b[8];
             s.setPosition(8);
             return s.readBytes(b, kMax);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream s;
        s.writeBytes("abcdefgh", 8);
        s.setPosition(3);
        // An unchanged pointer proves that a refused call did not even reallocate the block.
        const uint8_t* block = s.data();
        EXPECT_EQ(c.run(s), c.result);
        // The read case moves the position to 8 itself, so it is put back before the common
        // checks.
        if (std::string(c.what).rfind("read", 0) == 0) s.setPosition(3);
        EXPECT_EQ(s.position(), 3);
        EXPECT_EQ(s.size(), 8);
        EXPECT_EQ(s.data(), block);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), 8), "abcdefgh");
    }
    // The write at a refused position never happens; one at the limit itself has no room.
    MemoryStream s;
    s.writeInt32(7);
    EXPECT_FALSE(s.setPosition(kMax - 1));
    s.writeInt32(9);
    EXPECT_EQ(s.size(), 8);
    // The limit itself is a valid position although the block has 8 bytes. Writing 4 bytes there
    // would end at kLimit + 4, so nothing is stored and the position does not move.
    ASSERT_TRUE(s.setPosition(kLimit));
    s.writeInt32(1);
    EXPECT_EQ(s.size(), 8);
    EXPECT_EQ(s.position(), kLimit);
    EXPECT_EQ(s.seek(0, 1), kLimit);
    EXPECT_EQ(s.seek(1, 1), -1);
}

// A source inside the stream's own block stays correct when the write grows the block.
TEST_F(MemoryStreamTest, CopiesWithinOneBlockSurviveGrowth) {
    MemoryStream s;
    s.writeBytes("abcdefgh", 8);  // size 8, position 8: the next write grows the block
    // Growing may move the block, which would leave the source pointer aimed at freed memory; the
    // copy has to find bytes 2 to 5 in their new place.
    EXPECT_EQ(s.writeBytes(s.data() + 2, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), 12), "abcdefghcdef");
    // The whole block appended to itself, twice, through repeated growth.
    EXPECT_EQ(s.writeBytes(s.data(), 12), 12);
    EXPECT_EQ(s.writeBytes(s.data(), 24), 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), 48),
              "abcdefghcdefabcdefghcdefabcdefghcdefabcdefghcdef");
    // A source that starts inside the block but runs past it is refused.
    s.setPosition(0);
    // The source starts 2 bytes before the end of the block and asks for 4, so half of it would
    // lie outside.
    EXPECT_EQ(s.writeBytes(s.data() + s.size() - 2, 4), 0);
    EXPECT_EQ(s.position(), 0);

    // A borrowed view of the stream copied back into it while the stream grows.
    MemoryStream t;
    t.writeBytes("0123", 4);
    t.setPosition(1);
    MemoryStream view;
    ASSERT_EQ(MemoryStream::assignRange(&view, &t, 3, true), 3);
    // Assigning leaves the view at its end, and a copy with a count starts at the position. The
    // view still points into t's old block after the copy, so it is not read again.
    view.setPosition(0);
    // t is at its end (4 of 4), so the copy grows t's block while reading view's bytes.
    EXPECT_EQ(MemoryStream::copyRange(&t, &view, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t.data()), 7), "0123123");
    // The whole-view form (n = 0) does the same.
    MemoryStream u;
    u.writeBytes("xyz", 3);
    u.setPosition(0);
    MemoryStream whole;
    ASSERT_EQ(MemoryStream::assignRange(&whole, &u, 3, true), 3);
    u.setPosition(3);
    EXPECT_EQ(MemoryStream::copyRange(&u, &whole, 0), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(u.data()), 6), "xyzxyz");
    EXPECT_EQ(MemoryStream::copyRange(&u, &u, 2), 0);  // a stream is never its own source
}

TEST_F(MemoryStreamTest, FilesGoThroughTheSaveArea) {
    // This puts the save area inside the test's own directory, so real user data is not touched.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    setSaveAreaGameName("stream game");
    MemoryStream s;
    s.writeBytes("0123456789", 10);
    // saveFile writes the bytes before the position, so 7 of the 10 reach the file. The backslash
    // in the name becomes a directory separator.
    s.setPosition(7);
    ASSERT_TRUE(s.saveFile("saves\\slot1.bin"));
    std::string expected = dir_ + "/playform/stream game/saves/slot1.bin";
    EXPECT_EQ(readFile(expected), std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6'}));
    EXPECT_FALSE(s.saveFile("../outside.bin"));
    EXPECT_FALSE(s.saveFile("/etc/passwd"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/playform/outside.bin"));

    MemoryStream loaded;
    ASSERT_TRUE(loaded.loadFile("saves/slot1.bin", 3));
    // Skipping 3 of the file's 7 bytes leaves "3456".
    EXPECT_EQ(loaded.size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded.data()), 4), "3456");
    ASSERT_TRUE(loaded.loadFile("saves/slot1.bin", 50));  // skip past the end: empty
    EXPECT_EQ(loaded.size(), 0);
    EXPECT_FALSE(loaded.loadFile("saves/missing.bin", 0));
    EXPECT_EQ(loaded.size(), 0);
    // The game name and the environment variable belong to the whole process, so they are put back
    // for later tests.
    setSaveAreaGameName("game");
    unsetenv("XDG_DATA_HOME");
}

TEST_F(MemoryStreamTest, ScrambledBytesRoundTrip) {
    std::vector<uint8_t> data = randomBytes(64, 4);
    std::vector<uint8_t> copy = data;
    scrambleBytes(copy.data(), copy.size());
    // Without this check, a pair of functions that changed nothing would pass the round trip.
    EXPECT_NE(copy, data);
    descrambleBytes(copy.data(), copy.size());
    EXPECT_EQ(copy, data);
}
