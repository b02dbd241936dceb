#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/memory_stream.h"
#include "host/debug_output.h"
#include "host/path_layer.h"
#include "vm/tracking_allocator.h"

namespace {

std::vector<uint8_t> randomBytes(size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng() % alphabet);
    return out;
}

std::string tempDir() {
    std::string dir = testing::TempDir() + "playform-stream-XXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    return dir;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a Python program with the two file arguments; returns its exit status.
int python(const std::string& program, const std::string& in, const std::string& out) {
    std::string script = in + ".py";
    std::ofstream(script) << program;
    std::string command = "python3 '" + script + "' '" + in + "' '" + out + "'";
    return std::system(command.c_str());
}

std::vector<uint8_t> streamBytes(const MemoryStream& s, int64_t n) {
    return std::vector<uint8_t>(s.data(), s.data() + n);
}

class MemoryStreamTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        dir_ = tempDir();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

TEST_F(MemoryStreamTest, WritesGrowByDoubling) {
    MemoryStream s;
    s.writeInt32(1);
    EXPECT_EQ(s.size(), 4);
    s.writeInt32(2);
    EXPECT_EQ(s.size(), 8);
    s.writeInt32(3);
    EXPECT_EQ(s.size(), 16);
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
    char* text = s.readNewString();
    EXPECT_STREQ(text, "héllo");
    freeTracked(text);
    EXPECT_EQ(s.readNewString(), nullptr);  // length 0
}

TEST_F(MemoryStreamTest, ReadsPastTheEndGiveZeroAndStay) {
    MemoryStream s(6);
    s.writeInt32(0x11223344);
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
    EXPECT_EQ(s.readBytes(&b, 1), 0);
    EXPECT_EQ(s.readBytes(nullptr, 1), 0);
}

TEST_F(MemoryStreamTest, PositionsAndSkips) {
    MemoryStream s(10);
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
    size_t before = TrackingAllocator::bytesInUse();
    char* text = nullptr;
    EXPECT_EQ(s.size(), 8);  // the block: the length, "abc" and one byte of growth
    EXPECT_EQ(s.readString(&text), 4);
    EXPECT_LE(TrackingAllocator::bytesInUse() - before, 16u);
    EXPECT_STREQ(text, "abc");
    freeTracked(text);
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
    MemoryStream c;
    c.writeInt32(0);
    c.setPosition(0);
    EXPECT_EQ(c.readCompressedSubStream(), nullptr);
}

TEST_F(MemoryStreamTest, CompressedSubStreamRoundTrip) {
    std::vector<uint8_t> data = randomBytes(100000, 1, 7);  // several 16 KiB blocks either way
    MemoryStream source;
    source.writeBytes(data.data(), int64_t(data.size()));
    source.setPosition(123);
    MemoryStream out;
    out.writeInt32(9);
    EXPECT_EQ(out.writeCompressed(&source), 123);
    EXPECT_EQ(source.position(), 123);
    out.writeInt32(10);
    out.setPosition(0);
    EXPECT_EQ(out.readInt32(), 9);
    MemoryStream* back = out.readCompressedSubStream();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->position(), 0);
    EXPECT_EQ(streamBytes(*back, int64_t(data.size())), data);
    EXPECT_EQ(out.readInt32(), 10);
    MemoryStream::destroy(back);
}

TEST_F(MemoryStreamTest, ZlibInteroperatesWithPython) {
    std::vector<uint8_t> data = randomBytes(70000, 2, 5);
    std::string raw = dir_ + "/raw", packed = dir_ + "/packed", check = dir_ + "/check";
    writeFile(raw, data);
    // Python compresses, we inflate; whole and truncated.
    ASSERT_EQ(python("import sys, zlib\nopen(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read(), 9))\n",
                     raw, packed), 0);
    std::vector<uint8_t> fromPython = readFile(packed);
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
    // We deflate, Python inflates; whole and truncated.
    MemoryStream src, packedOurs;
    src.writeBytes(data.data(), int64_t(data.size()));
    src.setPosition(0);
    ASSERT_EQ(deflateIntoStream(&src, &packedOurs, 6), 0);
    std::vector<uint8_t> ours = streamBytes(packedOurs, packedOurs.position());
    const char* inflateProgram =
        "import sys, zlib\n"
        "d = zlib.decompressobj()\n"
        "out = d.decompress(open(sys.argv[1],'rb').read())\n"
        "open(sys.argv[2],'wb').write(out if d.eof else b'TRUNCATED')\n";
    writeFile(packed, ours);
    ASSERT_EQ(python(inflateProgram, packed, check), 0);
    EXPECT_EQ(readFile(check), data);
    ours.erase(ours.end() - 3, ours.end());
    writeFile(packed, ours);
    ASSERT_EQ(python(inflateProgram, packed, check), 0);
    EXPECT_EQ(readFile(check), std::vector<uint8_t>({'T', 'R', 'U', 'N', 'C', 'A', 'T', 'E', 'D'}));
    // An empty source gives a finished empty zlib stream.
    MemoryStream empty, emptyPacked;
    ASSERT_EQ(deflateIntoStream(&empty, &emptyPacked, 6), 0);
    writeFile(packed, streamBytes(emptyPacked, emptyPacked.position()));
    ASSERT_EQ(python(inflateProgram, packed, check), 0);
    EXPECT_TRUE(readFile(check).empty());
}

TEST_F(MemoryStreamTest, InflatingStopsPastTheSizeLimit) {
    std::vector<uint8_t> zeros(1 << 20, 0);
    MemoryStream src, packed, out;
    src.writeBytes(zeros.data(), int64_t(zeros.size()));
    src.setPosition(0);
    ASSERT_EQ(deflateIntoStream(&src, &packed, 9), 0);
    packed.setPosition(0);
    EXPECT_EQ(inflateIntoStream(&packed, &out, 100000), -1);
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
    EXPECT_EQ(s.toHexText(&hex), 300);
    std::string raw = dir_ + "/raw", out = dir_ + "/hex";
    writeFile(raw, data);
    ASSERT_EQ(python("import sys\nopen(sys.argv[2],'w').write(open(sys.argv[1],'rb').read().hex())\n", raw, out), 0);
    std::ifstream in(out);
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::string(hex), expected);
    freeTracked(hex);
    // Python's upper-case text decodes to the same bytes; so does bytes.fromhex of ours.
    ASSERT_EQ(python("import sys\nopen(sys.argv[2],'w').write(open(sys.argv[1],'rb').read().hex().upper())\n", raw, out), 0);
    std::ifstream upper(out);
    std::string upperText((std::istreambuf_iterator<char>(upper)), {});
    MemoryStream back;
    back.fromHexText(upperText.c_str());
    EXPECT_EQ(back.position(), 0);
    ASSERT_EQ(back.size(), 300);
    EXPECT_EQ(streamBytes(back, 300), data);
    writeFile(raw, std::vector<uint8_t>(expected.begin(), expected.end()));
    ASSERT_EQ(python("import sys\nopen(sys.argv[2],'wb').write(bytes.fromhex(open(sys.argv[1]).read()))\n", raw, out), 0);
    EXPECT_EQ(readFile(out), data);
}

TEST_F(MemoryStreamTest, HexTextEdgeCases) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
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
    char* hex = reinterpret_cast<char*>(1);
    EXPECT_EQ(s.toHexText(&hex), 0);
    EXPECT_EQ(hex, nullptr);
}

TEST_F(MemoryStreamTest, RangesBorrowOrCopyWithinTheSource) {
    MemoryStream source;
    source.writeBytes("abcdef", 6);
    source.setPosition(2);
    MemoryStream view;
    EXPECT_EQ(MemoryStream::assignRange(&view, &source, 100, true), 4);  // clamped to what is left
    EXPECT_TRUE(view.borrowed());
    EXPECT_EQ(view.size(), 4);
    EXPECT_EQ(view.data(), source.data() + 2);
    EXPECT_EQ(source.position(), 6);
    // Writing past a borrowed view takes an owned copy; the source is untouched.
    view.writeBytes("XY", 2);
    EXPECT_FALSE(view.borrowed());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view.data()), 6), "cdefXY");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(source.data()), 6), "abcdef");
    MemoryStream copy;
    source.setPosition(1);
    EXPECT_EQ(MemoryStream::copyRange(&copy, &source, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.data()), 3), "bcd");
    EXPECT_EQ(MemoryStream::copyRange(&copy, &source, 0), 6);  // 0: the whole source
    EXPECT_EQ(source.position(), 6);
}

TEST_F(MemoryStreamTest, FilesGoThroughTheSaveArea) {
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    setSaveAreaGameName("stream game");
    MemoryStream s;
    s.writeBytes("0123456789", 10);
    s.setPosition(7);
    ASSERT_TRUE(s.saveFile("saves\\slot1.bin"));
    std::string expected = dir_ + "/playform/stream game/saves/slot1.bin";
    EXPECT_EQ(readFile(expected), std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6'}));
    EXPECT_FALSE(s.saveFile("../outside.bin"));
    EXPECT_FALSE(s.saveFile("/etc/passwd"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/playform/outside.bin"));

    MemoryStream loaded;
    ASSERT_TRUE(loaded.loadFile("saves/slot1.bin", 3));
    EXPECT_EQ(loaded.size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded.data()), 4), "3456");
    ASSERT_TRUE(loaded.loadFile("saves/slot1.bin", 50));  // skip past the end: empty
    EXPECT_EQ(loaded.size(), 0);
    EXPECT_FALSE(loaded.loadFile("saves/missing.bin", 0));
    EXPECT_EQ(loaded.size(), 0);
    setSaveAreaGameName("game");
    unsetenv("XDG_DATA_HOME");
}

TEST_F(MemoryStreamTest, ScrambledBytesRoundTrip) {
    std::vector<uint8_t> data = randomBytes(64, 4);
    std::vector<uint8_t> copy = data;
    scrambleBytes(copy.data(), copy.size());
    EXPECT_NE(copy, data);
    descrambleBytes(copy.data(), copy.size());
    EXPECT_EQ(copy, data);
}
