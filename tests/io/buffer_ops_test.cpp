// The range operations of buffers against Python: digests against hashlib,
// base64 against the base64 module, files written and read by Python, fills
// against a model of the fill steps, and zip archives written by zipfile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/buffer.h"
#include "io/buffer_table.h"
#include "io/zip_buffer.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;

// Two lower-case digits per byte, the form Python's hex() and hexdigest() print, so results
// compare as plain text.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Reads pairs only, so an odd last digit is ignored. A pair that isn't hexadecimal becomes 0
// without an error, which suits only text that Python has printed.
std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t k = 0; k + 1 < text.size(); k += 2) out.push_back(uint8_t(std::strtoul(text.substr(k, 2).c_str(), nullptr, 16)));
    return out;
}

// Runs a Python program with the input on its standard input; its output.
std::string python(const std::string& program, const std::string& input = "") {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's script. Calls within one process reuse the name, one after the other.
    const std::string path = testing::TempDir() + "buffer-ops-" + std::to_string(getpid()) + ".py";
    { std::ofstream(path) << program; }
    std::string output;
    const int status = runProcessWithInput("python3 " + path, input, path + ".in", output);
    std::remove(path.c_str());
    // The script is already removed here, so the message carries the whole program. The failure
    // doesn't end the test, and the caller gets whatever was printed.
    EXPECT_EQ(status, 0) << "python3 failed:\n" << program;
    return output;
}

// A final newline doesn't add an empty line, so the number of lines equals the number of print
// calls as long as no printed text holds a newline itself.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string text(const Value& v) { return v.kind() == ValueKind::String && v.stringText() ? v.stringText() : "<none>"; }

// Writes straight into the storage, past position and used, so the buffer must already be
// allocated with at least this many bytes. The check avoids handing memcpy the pointer of an empty
// vector, which may be null.
void fillBuffer(Buffer& b, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) std::memcpy(b.dataBytes, bytes.data(), bytes.size());
}

// The save area and the bundle in a fresh directory for one test.
class SaveArea {
public:
    SaveArea() {
        root = testing::TempDir() + "playform-bufops-XXXXXX";
        // mkdtemp replaces the six X characters inside root itself, so the string holds the real
        // directory name from here on.
        EXPECT_NE(mkdtemp(root.data()), nullptr);
        root = fs::canonical(root).string();
        // The environment belongs to the whole process, so two of these objects must not be alive
        // at once. The destructor undoes the settings before it removes the directory they point
        // to.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setSaveAreaGameName("bufops");
        fs::create_directories(root + "/bundle");
        EXPECT_TRUE(setDataFileDirectory(root + "/bundle/"));
    }
    ~SaveArea() {
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        setDataFileDirectory("");
        fs::remove_all(root);
    }
    // Asks the path layer instead of building the path from root, so Python opens the directory
    // the library really uses. The tests append file names directly and rely on a separator at its
    // end.
    std::string save() const { return saveDirectory(); }
    std::string bundle() const { return root + "/bundle/"; }
    std::string root;
};

// ---------------------------------------------------------------- digests and base64

TEST(BufferDigests, AbcGivesThePublishedDigests) {
    Buffer b;
    b.initAllocated(3, BufferKind::Fixed, 1);
    fillBuffer(b, {'a', 'b', 'c'});
    Value md5, sha1;
    md5.setRaw(ValueKind::Undefined);
    sha1.setRaw(ValueKind::Undefined);
    // A count of -1 takes the whole buffer, so this digest and the SHA-1 with an explicit count of
    // 3 cover the same three bytes.
    EXPECT_TRUE(b.md5Text(md5, 0, -1));
    EXPECT_TRUE(b.sha1Text(sha1, 0, 3));
    const auto want = lines(python("import hashlib\nprint(hashlib.md5(b'abc').hexdigest())\n"
                                   "print(hashlib.sha1(b'abc').hexdigest())\n"));
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(text(md5), want[0]);
    EXPECT_EQ(text(md5), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(text(sha1), want[1]);
    EXPECT_EQ(text(sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    md5.release();
    sha1.release();
}

TEST(BufferDigests, AWrapRangeRepeatsFromTheStart) {
    Buffer b;
    b.initAllocated(4, BufferKind::Wrap, 1);
    fillBuffer(b, {10, 11, 12, 13});
    Value got;
    got.setRaw(ValueKind::Undefined);
    // Offset 2 and count 4 in a buffer of 4 visit the indices 2, 3, 0 and 1, which are the bytes
    // 12, 13, 10 and 11 that Python hashes.
    EXPECT_TRUE(b.md5Text(got, 2, 4));
    EXPECT_EQ(text(got), lines(python("import hashlib\nprint(hashlib.md5(bytes([12, 13, 10, 11])).hexdigest())\n"))[0]);
    got.release();
}

TEST(BufferDigests, AnEmptyBufferLeavesTheResultUntouched) {
    Buffer b;
    b.initAllocated(0, BufferKind::Grow, 1);
    // A Real 5 goes in so that a call which returns false but still changes the result is noticed.
    Value got = Value::makeReal(5);
    EXPECT_FALSE(b.md5Text(got, 0, -1));
    EXPECT_FALSE(b.sha1Text(got, 0, -1));
    EXPECT_EQ(got.kind(), ValueKind::Real);
    EXPECT_EQ(got.real, 5);
    // A Wrap buffer reduces its offset modulo the size, which is impossible for size 0, so the
    // empty case has to be settled before that step.
    Buffer w;
    w.initAllocated(0, BufferKind::Wrap, 1);
    EXPECT_FALSE(w.md5Text(got, 3, 9));
    EXPECT_FALSE(w.base64Encode(got, 3, 9));
    EXPECT_EQ(got.real, 5);
}

// Random buffers and ranges of every kind: MD5, SHA-1 and base64 of each
// against Python applying the range rule to the same bytes.
TEST(BufferDigests, RandomRangesOfEveryKindMatchPython) {
    // The fixed seed makes each run produce the same 60 cases, since the standard defines the
    // output of mt19937 exactly. A reported case number can therefore be reproduced.
    std::mt19937 random(1234);
    struct Case {
        std::vector<uint8_t> bytes;
        BufferKind kind;
        int32_t offset, count;
    };
    std::vector<Case> cases;
    const BufferKind kinds[] = {BufferKind::Fixed, BufferKind::Grow, BufferKind::Wrap};
    std::string input;
    for (int k = 0; k < 60; ++k) {
        Case c;
        // Sizes run from 1 to 200. Zero is left out because the Python rule divides by n and
        // clamps to n - 1.
        c.bytes.resize(1 + random() % 200);
        for (uint8_t& x : c.bytes) x = uint8_t(random());
        const int32_t n = int32_t(c.bytes.size());
        c.kind = kinds[k % 3];
        // The offset runs from -n to 2n - 1, so 10 bytes get offsets from -10 to 19. This covers
        // positions before the start and past the end for each kind.
        c.offset = int32_t(random() % (3 * n)) - n;
        const int32_t pick = int32_t(random() % 4);
        // About a quarter of the cases ask for the whole buffer and a quarter for no bytes. The
        // rest go up to 3n - 1, enough for a Wrap range to lap more than once.
        c.count = pick == 0 ? -1 : pick == 1 ? 0 : int32_t(random() % (3 * n));
        cases.push_back(c);
        input += hex(c.bytes.data(), c.bytes.size()) + " " + std::to_string(int(c.kind)) + " " +
                 std::to_string(c.offset) + " " + std::to_string(c.count) + "\n";
    }
    // The script recognises Wrap by the number 2, so it depends on the values of BufferKind. It
    // builds two ranges: rng laps and feeds the digests, while flat stops at the end and feeds
    // base64. With n 4, offset 2 and count 4, a Wrap buffer digests bytes 2, 3, 0, 1 but encodes
    // only 2 and 3. The other kinds clamp the offset into the buffer and cut the count at the end.
    const auto want = lines(python(R"(import base64, hashlib, sys
for line in sys.stdin:
    data, kind, off, cnt = line.split()
    data = bytes.fromhex(data); kind = int(kind); off = int(off); cnt = int(cnt)
    n = len(data)
    if cnt < 0: cnt = n
    if kind == 2:
        off %= n
        rng = bytes(data[(off + i) % n] for i in range(cnt))
        flat = data[off:off + cnt]
    else:
        off = min(max(off, 0), n - 1)
        rng = data[off:off + cnt]
        flat = rng
    print(hashlib.md5(rng).hexdigest(), hashlib.sha1(rng).hexdigest(), base64.b64encode(flat).decode() or '-')
)",
                                   input));
    // Must hold before the loop, which indexes want by case number.
    ASSERT_EQ(want.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        Buffer b;
        b.initAllocated(int32_t(c.bytes.size()), c.kind, 1);
        fillBuffer(b, c.bytes);
        Value md5, sha1, b64;
        md5.setRaw(ValueKind::Undefined);
        sha1.setRaw(ValueKind::Undefined);
        b64.setRaw(ValueKind::Undefined);
        // A count of 0 on a buffer that has bytes is expected to give the digest of no bytes,
        // unlike an empty buffer, which leaves the result untouched.
        b.md5Text(md5, c.offset, c.count);
        b.sha1Text(sha1, c.offset, c.count);
        b.base64Encode(b64, c.offset, c.count);
        std::string encoded = text(b64);
        // Python prints "-" for an empty encoding, so the same mark is used here.
        if (encoded.empty()) encoded = "-";
        EXPECT_EQ(text(md5) + " " + text(sha1) + " " + encoded, want[k])
            << "case " << k << ": kind " << int(c.kind) << " offset " << c.offset << " count " << c.count;
        md5.release();
        sha1.release();
        b64.release();
    }
}

// Base64 differs from the digests on purpose of this check: a Wrap offset is still reduced modulo
// the size, but the range doesn't continue at the start. Of the five bytes asked for, only two are
// encoded.
TEST(BufferBase64, ACrossingWrapRangeEncodesOnlyUpToTheEnd) {
    Buffer b;
    b.initAllocated(6, BufferKind::Wrap, 1);
    fillBuffer(b, {1, 2, 3, 4, 5, 6});
    Value got;
    got.setRaw(ValueKind::Undefined);
    EXPECT_TRUE(b.base64Encode(got, 10, 5));  // offset 4: bytes 4 and 5 only
    EXPECT_EQ(text(got), lines(python("import base64\nprint(base64.b64encode(bytes([5, 6])).decode())\n"))[0]);
    got.release();
}

TEST(BufferBase64, DecodingGivesExactlyTheDecodedBytes) {
    const auto encoded = lines(python("import base64\nprint(base64.b64encode(bytes([250, 1, 2, 3, 4])).decode())\n"
                                      "print(base64.b64encode(bytes(range(200))).decode())\n"));
    ASSERT_EQ(encoded.size(), 2u);
    // Five bytes encode to eight characters with one padding sign. Four characters stand for three
    // bytes, so a size taken from the text length alone would be 6; the size and the used size
    // must both be 5.
    Buffer fresh;
    fresh.initEmpty();
    EXPECT_TRUE(fresh.base64Decode(encoded[0].c_str(), 0, -1));
    ASSERT_EQ(fresh.size, 5);
    EXPECT_EQ(hex(fresh.dataBytes, 5), "fa01020304");
    EXPECT_EQ(fresh.usedSize(), 5);

    Buffer longer;
    longer.initEmpty();
    EXPECT_TRUE(longer.base64Decode(encoded[1].c_str(), 0, -1));
    ASSERT_EQ(longer.size, 200);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(longer.dataBytes[i], i);

    // A Fixed buffer takes what fits from the offset, a Wrap buffer laps.
    Buffer fixed;
    // From offset 2 only two places are left, so fa and 01 are stored, the other three bytes are
    // dropped and the size stays 4.
    fixed.initAllocated(4, BufferKind::Fixed, 1);
    EXPECT_TRUE(fixed.base64Decode(encoded[0].c_str(), 2, -1));
    EXPECT_EQ(hex(fixed.dataBytes, 4), "0000fa01");
    Buffer wrap;
    // The five bytes go to the indices 2, 3, 0, 1 and 2 again. The last one, 04, replaces the fa
    // written first, which gives 02 03 04 01.
    wrap.initAllocated(4, BufferKind::Wrap, 1);
    EXPECT_TRUE(wrap.base64Decode(encoded[0].c_str(), 2, -1));
    EXPECT_EQ(hex(wrap.dataBytes, 4), "02030401");
    EXPECT_FALSE(wrap.base64Decode(nullptr, 0, -1));
}

// ---------------------------------------------------------------- files

TEST(BufferFiles, SavedRangesAreWhatPythonReadsAndLoadsWhatPythonWrote) {
    // Has to exist before the first save or load, because it points the path layer at the
    // temporary directories.
    SaveArea area;
    Buffer b;
    b.initAllocated(16, BufferKind::Fixed, 1);
    for (int i = 0; i < 16; ++i) b.dataBytes[i] = uint8_t(0xA0 + i);
    b.used = 3;  // the whole buffer is saved, not only the used part
    EXPECT_TRUE(b.saveToFile("whole.bin", 0, -1));
    // Nothing in the test creates "dir", so the save has to create the missing directory.
    EXPECT_TRUE(b.saveToFile("dir/range.bin", 5, 4));
    // Only four bytes remain from offset 12, so the count of 100 is cut to them instead of being
    // refused.
    EXPECT_TRUE(b.saveToFile("tail.bin", 12, 100));
    const auto got = lines(python("import sys\nfor n in sys.argv[1:] or ['whole.bin', 'dir/range.bin', 'tail.bin']:\n"
                                  "    print(open('" + area.save() + "' + n, 'rb').read().hex())\n"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(got[1], "a5a6a7a8");
    EXPECT_EQ(got[2], "acadaeaf");

    // The file is written as "Ten.BIN" but loaded as "ten.bin", so a bundle name must be found
    // whatever its case.
    python("open('" + area.bundle() + "Ten.BIN', 'wb').write(bytes(range(1, 11)))\n");
    // Each row loads into a zeroed buffer. Fixed keeps size 4 and takes two bytes from offset 2,
    // while Grow becomes 2 + 10 = 12 bytes long. Wrap writes ten bytes over four places, so 9 and
    // 10 replace 5 and 6 at the front. In the refused rows, which include web addresses and an
    // absolute path, size and content must stay as they were.
    struct LoadCase {
        const char* name;
        BufferKind kind;
        int32_t size, sourceOffset, count, destinationOffset;
        bool loaded;
        int32_t sizeAfter;
        const char* bytes;
    } cases[] = {
        {"ten.bin", BufferKind::Fixed, 4, 0, -1, 2, true, 4, "00000102"},
        {"ten.bin", BufferKind::Grow, 4, 0, -1, 2, true, 12, "00000102030405060708090a"},
        {"ten.bin", BufferKind::Wrap, 4, 0, -1, 0, true, 4, "090a0708"},
        {"ten.bin", BufferKind::Fixed, 8, 3, 2, 1, true, 8, "0004050000000000"},
        {"http://example.com/ten.bin", BufferKind::Grow, 1, 0, -1, 0, false, 1, "00"},
        {"HTTPS://ten.bin", BufferKind::Grow, 1, 0, -1, 0, false, 1, "00"},
        {"missing.bin", BufferKind::Grow, 1, 0, -1, 0, false, 1, "00"},
        {"/etc/hostname", BufferKind::Grow, 1, 0, -1, 0, false, 1, "00"},
    };
    for (const LoadCase& c : cases) {
        Buffer to;
        to.initAllocated(c.size, c.kind, 1);
        EXPECT_EQ(to.loadFromFile(c.name, c.sourceOffset, c.count, c.destinationOffset), c.loaded) << c.name;
        // Stops the test on a wrong size, before the bytes of that size are compared.
        ASSERT_EQ(to.size, c.sizeAfter) << c.name;
        EXPECT_EQ(hex(to.dataBytes, size_t(to.size)), c.bytes) << c.name << " kind " << int(c.kind);
    }

    // The save area wins over the bundle; a name escaping the save area is refused.
    ASSERT_TRUE(writeSaveFile("ten.bin", "\x7f", 1));
    Buffer first;
    first.initEmpty();
    EXPECT_TRUE(first.loadFromFile("ten.bin", 0, -1, 0));
    // The save copy has one byte and the bundle file ten, so the size alone tells which one was
    // loaded.
    EXPECT_EQ(first.size, 1);
    EXPECT_FALSE(b.saveToFile("/etc/playform-escape.bin", 0, -1));
    EXPECT_FALSE(b.saveToFile("../../../../../../../../playform-escape.bin", 0, -1));
    EXPECT_FALSE(fs::exists("/playform-escape.bin"));
}

// ---------------------------------------------------------------- copies and fills

TEST(BufferCopy, CopiesGrowWrapAndReadThemselvesFromASnapshot) {
    Buffer source;
    source.initAllocated(6, BufferKind::Wrap, 1);
    fillBuffer(source, {1, 2, 3, 4, 5, 6});
    Buffer grow;
    grow.initAllocated(2, BufferKind::Grow, 1);
    EXPECT_TRUE(source.copyTo(4, 4, &grow, 1));  // the source laps: 5 6 1 2
    // Destination offset 1 plus four copied bytes makes the buffer grow from 2 to 5, and the byte
    // before the offset stays 0.
    ASSERT_EQ(grow.size, 5);
    EXPECT_EQ(hex(grow.dataBytes, 5), "0005060102");

    Buffer self;
    self.initAllocated(4, BufferKind::Grow, 1);
    fillBuffer(self, {1, 2, 3, 4});
    // Copying byte by byte in place would read bytes it had just overwritten and end as 01 02 01
    // 02 01 02. Growing may also move the storage, so the source bytes have to be held separately
    // first.
    EXPECT_TRUE(self.copyTo(0, 4, &self, 2));  // grows while copying from itself
    ASSERT_EQ(self.size, 6);
    EXPECT_EQ(hex(self.dataBytes, 6), "010201020304");
    EXPECT_FALSE(self.copyTo(0, 4, nullptr, 0));
}

// One call of fill and the buffer it runs on. For numeric types the value comes from number, and a
// negative count means the whole size, cut at the end unless the buffer wraps.
struct FillCase {
    const char* name;
    int32_t size, alignment;
    BufferKind kind;
    int32_t offset, count;
    BufferType type;
    double number;
    const char* text;  // for String and Text
    // A positive stride sets the distance between value starts and cuts longer values to that
    // length. With -1 the alignment of the buffer decides where the next value starts.
    int32_t stride;
    // When false, gaps and a tail too short for a value keep their old bytes. The used size still
    // advances over them.
    bool zeroGaps;
};

// The fill steps as Python: the same buffer bytes and used size expected.
const char* const FillModel = R"(import struct, sys
for line in sys.stdin:
    f = line.split()
    size, align, kind, off, cnt, typ, num, txt, stride, zero = int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5]), float(f[6]), bytes.fromhex(f[7][1:]), int(f[8]), int(f[9])
    buf = bytearray(b'\xee' * size); used = 0
    enc = {1: '<B', 2: '<B', 3: '<H', 4: '<H', 5: '<I', 6: '<I', 8: '<f', 9: '<d', 10: '<B'}
    if typ in (11, 13):
        val = txt + (b'\0' if typ == 11 else b'')
    elif typ in (8, 9):
        val = struct.pack(enc[typ], num)
    elif typ == 10:
        val = bytes([1 if num > 0.5 else 0])
    else:
        val = struct.pack(enc[typ], int(num) & (0xFF if typ < 3 else 0xFFFF if typ < 5 else 0xFFFFFFFF))
    if stride > 0: val = val[:stride]
    L = len(val)
    if cnt < 0: cnt = size
    if kind == 2: off %= size
    else: cnt = min(cnt, size - off)
    def piece(a, b, data):
        global used
        for i in range(a, b):
            p = (off + i) % size if kind == 2 else off + i
            if data is not None: buf[p] = data[i - a]
            elif zero: buf[p] = 0
            used = min(max(used, p + 1), size)
    covered = 0
    nxt = 0 if stride > 0 else (-off) % align
    while covered < cnt:
        if covered < nxt:
            e = min(nxt, cnt); piece(covered, e, None); covered = e; continue
        if covered + L > cnt:
            piece(covered, cnt, None); break
        piece(covered, covered + L, val); covered += L
        nxt = nxt + stride if stride > 0 else -(-(off + covered) // align) * align - off
    print(buf.hex(), used)
)";

TEST(BufferFill, FillsMatchAModelOfTheSteps) {
    // "Wrap across the end" shows that alignment follows the position before wrapping. Offset 26
    // becomes 6, bytes 6 and 7 are a gap, and the first value fills 8 and 9. The next aligned
    // position is 12, which is index 2, so indices 0 and 1 are a gap too. In "String longer than
    // the stride", each "abcdef" is cut to "abcd": three copies take 12 of the 14 bytes and the
    // last two are zeroed.
    const FillCase cases[] = {
        {"U8 7, alignment 1", 12, 1, BufferKind::Fixed, 0, -1, BufferType::U8, 7, "", -1, true},
        {"U8 7, alignment 4", 12, 4, BufferKind::Fixed, 0, -1, BufferType::U8, 7, "", -1, true},
        {"U16 over 8 bytes, alignment 4", 12, 4, BufferKind::Fixed, 0, 8, BufferType::U16, 0x1234, "", -1, true},
        {"unaligned start", 16, 4, BufferKind::Grow, 3, 10, BufferType::S32, -2, "", -1, true},
        {"no zero gaps", 16, 8, BufferKind::Fixed, 0, -1, BufferType::F32, 1.5, "", -1, false},
        {"String longer than the stride", 16, 1, BufferKind::Fixed, 1, 14, BufferType::String, 0, "abcdef", 4, true},
        {"Text with a stride", 16, 1, BufferKind::Fixed, 0, -1, BufferType::Text, 0, "xy", 5, true},
        {"Wrap across the end", 10, 4, BufferKind::Wrap, 26, 9, BufferType::U16, 0xBEEF, "", -1, true},
        {"Wrap laps twice", 6, 2, BufferKind::Wrap, 4, 15, BufferType::U8, 9, "", 3, true},
        {"short tail", 11, 4, BufferKind::Fixed, 0, -1, BufferType::F64, 0.25, "", -1, true},
        {"short tail kept", 11, 1, BufferKind::Fixed, 2, -1, BufferType::U32, -1430532899, "", -1, false},
        {"count cut at the end", 8, 1, BufferKind::Fixed, 6, 100, BufferType::Bool, 1, "", -1, true},
    };
    // One line per case, split at spaces by the script. The "x" before the text keeps that field
    // present when the text is empty. std::to_string writes six decimals, so a case number that
    // needs more would reach Python rounded.
    std::string input;
    for (const FillCase& c : cases)
        input += std::to_string(c.size) + " " + std::to_string(c.alignment) + " " + std::to_string(int(c.kind)) + " " +
                 std::to_string(c.offset) + " " + std::to_string(c.count) + " " + std::to_string(int(c.type)) + " " +
                 std::to_string(c.number) + " x" + hex(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)) +
                 " " + std::to_string(c.stride) + " " + (c.zeroGaps ? "1" : "0") + "\n";
    const auto want = lines(python(FillModel, input));
    ASSERT_EQ(want.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const FillCase& c = cases[k];
        Buffer b;
        b.initAllocated(c.size, c.kind, c.alignment);
        // The model starts from the same EE bytes and a used size of 0. Any byte the fill leaves
        // alone therefore stays visible, and the used size comes from the fill alone.
        std::memset(b.dataBytes, 0xEE, size_t(c.size));
        b.used = 0;
        // A position other than 0 shows that fill neither starts from it nor moves it.
        b.position = 3;
        Value v;
        v.setRaw(ValueKind::Undefined);
        if (c.type == BufferType::String || c.type == BufferType::Text) v.initString(c.text);
        else v = Value::makeReal(c.number);
        EXPECT_TRUE(b.fill(c.offset, c.count, c.type, v, c.stride, c.zeroGaps)) << c.name;
        v.release();
        EXPECT_EQ(hex(b.dataBytes, size_t(b.size)) + " " + std::to_string(b.usedSize()), want[k]) << c.name;
        EXPECT_EQ(b.position, 3) << c.name;
    }
    // The published examples, spelled out.
    EXPECT_EQ(want[1].substr(0, 24), "070000000700000007000000");
    // These two checks look at the model's own output, so an error shared by model and buffer
    // would still show. 0x1234 is stored as 34 12 at 0 and at 4, with zeroed gaps after each. The
    // count of 8 leaves the last four of the twelve bytes out, hence 16 digits.
    EXPECT_EQ(want[2].substr(0, 16), "3412000034120000");
}

TEST(BufferFill, RefusedFillsChangeNothing) {
    Buffer b;
    b.initAllocated(8, BufferKind::Fixed, 1);
    std::memset(b.dataBytes, 0xEE, 8);
    const Value seven = Value::makeReal(7);
    // For a Fixed buffer the offset must lie inside it, so both -1 and the size itself are
    // refused, not clamped as they are for digests.
    EXPECT_FALSE(b.fill(-1, 4, BufferType::U8, seven, -1, true));
    EXPECT_FALSE(b.fill(8, 4, BufferType::U8, seven, -1, true));
    EXPECT_FALSE(b.fill(0, 4, BufferType::U64, seven, -1, true));
    EXPECT_FALSE(b.fill(0, 4, BufferType::F16, seven, -1, true));
    Value empty;
    empty.setRaw(ValueKind::Undefined);
    empty.initString("");
    // Text is stored without a closing zero, so an empty one has no bytes and the fill could not
    // move forward.
    EXPECT_FALSE(b.fill(0, 4, BufferType::Text, empty, -1, true)) << "an empty text never advances";
    empty.release();
    EXPECT_EQ(hex(b.dataBytes, 8), "eeeeeeeeeeeeeeee");
    Buffer none;
    none.initAllocated(0, BufferKind::Wrap, 1);
    EXPECT_FALSE(none.fill(3, 4, BufferType::U8, seven, -1, true));
}

// ---------------------------------------------------------------- zip archives

// Archives zipfile writes: the archive bytes, then one line per entry (name, data hex).
struct PythonZip {
    std::vector<uint8_t> bytes;
    std::vector<std::string> entries;
};

// The build text must write a complete archive into z, closing the ZipFile before the bytes are
// taken. The first output line is the archive and the others are what zipfile reads back from it,
// so the expected entries come from Python too.
PythonZip pythonZip(const std::string& build) {
    const auto out = lines(python("import io, zipfile\nz = io.BytesIO()\n" + build +
                                  "print(z.getvalue().hex())\n"
                                  "with zipfile.ZipFile(io.BytesIO(z.getvalue())) as r:\n"
                                  "    for i in r.infolist(): print(i.filename, r.read(i).hex() or '-')\n"));
    PythonZip zip;
    // Without output there is no first line to take. The empty result is caught by the callers,
    // which assert that the archive has bytes.
    if (out.empty()) return zip;
    zip.bytes = unhex(out[0]);
    zip.entries.assign(out.begin() + 1, out.end());
    return zip;
}

// Gives the entries in the form pythonZip prints, with "-" for empty data, so the two lists
// compare directly.
std::vector<std::string> readEntries(zip_t* archive) {
    std::vector<std::string> out;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        // The size in the entry's record is the uncompressed one, and zip_fread delivers
        // uncompressed data, so one read has to fill the vector exactly.
        std::vector<uint8_t> data(size_t(st.size));
        zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        EXPECT_NE(f, nullptr) << st.name;
        if (!f) continue;
        EXPECT_EQ(zip_fread(f, data.data(), data.size()), zip_int64_t(data.size()));
        zip_fclose(f);
        const std::string h = hex(data.data(), data.size());
        // The name belongs to the archive, so it is copied into the string while the archive is
        // still open.
        out.push_back(std::string(st.name) + " " + (h.empty() ? "-" : h));
    }
    return out;
}

TEST(BufferZip, ArchivesOpenWithZipfilesEntries) {
    // The four archives hold stored entries, deflated entries with an empty one among them, an
    // archive comment, and no entries at all. The comment follows the end record, so that record
    // can't be assumed to be the last bytes.
    const char* const builds[] = {
        "with zipfile.ZipFile(z, 'w', zipfile.ZIP_STORED) as w:\n"
        "    w.writestr('a.txt', b'stored text')\n    w.writestr('dir/b.bin', bytes(range(40)))\n",
        "with zipfile.ZipFile(z, 'w', zipfile.ZIP_DEFLATED) as w:\n"
        "    w.writestr('big.txt', b'deflate me ' * 500)\n    w.writestr('empty', b'')\n",
        "with zipfile.ZipFile(z, 'w', zipfile.ZIP_DEFLATED) as w:\n"
        "    w.comment = b'a comment of the archive'\n    w.writestr('c.txt', b'commented')\n",
        "with zipfile.ZipFile(z, 'w') as w:\n    pass\n",
    };
    for (const char* build : builds) {
        const PythonZip zip = pythonZip(build);
        ASSERT_FALSE(zip.bytes.empty());
        // A Grow buffer larger than the archive: only the used bytes are the archive.
        Buffer b;
        // The allocation matches the archive exactly and the resize comes afterwards, which leaves
        // 64 bytes behind the used part.
        b.initAllocated(int32_t(zip.bytes.size()), BufferKind::Grow, 1);
        fillBuffer(b, zip.bytes);
        ASSERT_TRUE(b.resize(int32_t(zip.bytes.size()) + 64));
        // Starting at -1 shows that a successful open really sets the code to ZIP_ER_OK.
        int error = -1;
        zip_t* archive = openZipFromBuffer(&b, ZIP_CHECKCONS, &error);
        ASSERT_NE(archive, nullptr) << build << " error " << error;
        EXPECT_EQ(error, ZIP_ER_OK);
        // An open archive counts as one use of the buffer, and zip_discard gives it back. The
        // buffer has to outlive the archive.
        EXPECT_EQ(b.useCount, 1);
        EXPECT_EQ(readEntries(archive), zip.entries) << build;
        zip_discard(archive);
        EXPECT_EQ(b.useCount, 0);
    }
}

TEST(BufferZip, EmptyTruncatedAndCorruptArchives) {
    Buffer empty;
    empty.initAllocated(16, BufferKind::Fixed, 1);
    // With nothing used, the 16 allocated bytes don't matter: the buffer opens as an archive
    // without entries, not as a damaged one.
    empty.used = 0;
    int error = -1;
    zip_t* archive = openZipFromBuffer(&empty, 0, &error);
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_EQ(zip_get_num_entries(archive, 0), 0);
    zip_discard(archive);

    const PythonZip zip = pythonZip("with zipfile.ZipFile(z, 'w') as w:\n    w.writestr('x', b'0123456789')\n");
    ASSERT_FALSE(zip.bytes.empty());
    // The end record of an archive without a comment is 22 bytes long, so cutting 30 removes it
    // and part of the central directory.
    std::vector<uint8_t> truncated(zip.bytes.begin(), zip.bytes.end() - 30);
    std::vector<uint8_t> corrupt = zip.bytes;
    // The central directory entry's signature (PK\1\2) broken.
    for (size_t i = 0; i + 4 <= corrupt.size(); ++i)
        if (corrupt[i] == 'P' && corrupt[i + 1] == 'K' && corrupt[i + 2] == 1 && corrupt[i + 3] == 2) corrupt[i + 2] = 9;
    for (const auto& bytes : {truncated, corrupt}) {
        Buffer b;
        b.initAllocated(int32_t(bytes.size()), BufferKind::Fixed, 1);
        fillBuffer(b, bytes);
        // Set to ZIP_ER_OK first, so the check below passes only if the failed open stored a code
        // of its own.
        error = ZIP_ER_OK;
        EXPECT_EQ(openZipFromBuffer(&b, 0, &error), nullptr);
        EXPECT_NE(error, ZIP_ER_OK);
        EXPECT_EQ(b.useCount, 0) << "a failed open keeps no use";
    }
    EXPECT_EQ(openZipFromBuffer(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error, ZIP_ER_INVAL);
}

}  // namespace
