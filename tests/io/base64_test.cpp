// The base64 coder against Python's base64 module, and its limits.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "io/base64.h"
#include "tests/support/run_process.h"

namespace {

// Each pair of digits becomes one byte, "ff" giving 255; a single digit left at the end is
// ignored.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

TEST(Base64, EveryLengthUpToThreeHundredMatchesPython) {
    // Seeded random bytes of each length, hex and Python's encoding per line.
    const std::string script =
        "import base64, random\n"
        "rng = random.Random(5)\n"
        "for n in range(301):\n"
        "    b = bytes(rng.randrange(256) for _ in range(n))\n"
        "    print(b.hex() + ' ' + base64.b64encode(b).decode())\n";
    std::string output;
    ASSERT_EQ(runProcessWithInput("python3 -", script, testing::TempDir() + "base64_reference.py", output), 0);
    std::istringstream in(output);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        // For length 0 the line is a lone space at position 0, and both halves come out empty.
        const std::string hex = line.substr(0, space), text = line.substr(space + 1);
        const std::string bytes = fromHex(hex);
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(encodeBase64(bytes), text);
        EXPECT_EQ(decodeBase64(text), bytes);
        // The C form: out holds 4 * ceil(n / 3) + 1 bytes, decoding with the terminator.
        std::vector<char> out(4 * ((bytes.size() + 2) / 3) + 1, 'x');
        // For 4 bytes the size is 4 * ((4 + 2) / 3) + 1 = 9, eight characters and the terminator.
        // The 'x' filling shows up in the comparison if the terminator isn't written.
        encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), out.data());
        EXPECT_EQ(std::string(out.data()), text);
        // At most outSize - 1 bytes are written, so size + 2 leaves room for the data and the zero
        // after it. The 0xCC filling proves that the zero was written.
        std::vector<uint8_t> back(bytes.size() + 2, 0xCC);
        EXPECT_EQ(decodeBase64(text.c_str(), int32_t(back.size()), back.data(), true), int32_t(bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), bytes.size()), bytes);
        EXPECT_EQ(back[bytes.size()], 0);
        ++lines;
    }
    EXPECT_EQ(lines, 301);
}

TEST(Base64, PaddingStopsAndLimits) {
    // 0xFF splits into the bits 111111 and 11 padded to 110000, indexes 63 and 48, hence '/' and
    // 'w'; two '=' fill the group.
    EXPECT_EQ(encodeBase64(std::string("\xFF", 1)), "/w==");
    EXPECT_EQ(encodeBase64(std::string("\xFF\xFE", 2)), "//4=");
    EXPECT_EQ(encodeBase64(std::string("\xFF\xFE\xFD", 3)), "//79");
    EXPECT_EQ(encodeBase64(std::string()), "");

    uint8_t out[16];
    // The first character outside the alphabet ends decoding; what came before stays.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(decodeBase64("TWFu TWFu", 16, out, false), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "Man\xCC");
    EXPECT_EQ(decodeBase64("TWE=TWFu", 16, out, false), 2) << "'=' ends the text";
    // Two characters before the line break carry 12 bits, which give one whole byte; the other 4
    // bits are dropped.
    EXPECT_EQ(decodeBase64("TW\nFu", 16, out, false), 1) << "no line breaks";

    // Never more than outSize - 1 bytes; the terminator only when it fits below that limit.
    std::memset(out, 0xCC, sizeof out);
    // With outSize 4 the three decoded bytes use up the limit, so the terminator is left out and
    // the fourth byte keeps 0xCC.
    EXPECT_EQ(decodeBase64("TWFuTWFu", 4, out, true), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "Man\xCC");
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(decodeBase64("TWE=", 4, out, true), 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xCC);
    EXPECT_EQ(decodeBase64("TWFu", 0, out, true), 0);

    // Five characters: three bytes from the first four, none from the last.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(decodeBase64("TWFuT", 16, out, false), 3);
    EXPECT_EQ(out[3], 0xCC);
}

TEST(Base64, AlphabetIndexAndQuotes) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) {
        const size_t at = alphabet.find(char(c));
        const bool in = c != 0 && at != std::string::npos;
        EXPECT_EQ(isBase64Char(c), in) << c;
        // Zero isn't in the alphabet, yet its index is 64, one past the last real index 63; other
        // characters outside it give -1.
        EXPECT_EQ(base64Index(c), c == 0 ? 64 : in ? int32_t(at) : -1) << c;
    }
    // A writable array, since each quote is replaced by a space in place and the same pointer
    // comes back. The length doesn't change.
    char text[] = "say \"hi\" \"";
    EXPECT_EQ(stripDoubleQuotes(text), text);
    EXPECT_STREQ(text, "say  hi   ");
    EXPECT_EQ(stripDoubleQuotes(nullptr), nullptr);
}
