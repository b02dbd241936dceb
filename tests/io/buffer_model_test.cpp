// Typed buffers against a model that encodes with Python's struct
// (tests/io/buffer_model.py): seeded random sequences of typed writes, reads,
// peeks, pokes, seeks, resizes and byte-stream access over every kind and
// alignment, and the range-copy table. Bytes, position, wrap offset, used
// size and every value read are compared after each step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io/buffer.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"

namespace {

// Empty fields are kept, because runStep reads its arguments by position: "a||b" gives three parts
// and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// A failed run is recorded but the lines it printed are still returned, since a function with a
// result can't use the ASSERT macros. Callers therefore check the number of lines before they rely
// on them.
std::vector<std::string> modelLines(const std::string& arguments) {
    std::string output;
    const std::string command = "python3 " PLAYFORM_SOURCE_DIR "/tests/io/buffer_model.py " + arguments;
    EXPECT_EQ(runProcess(command, output), 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The token "-" stands for no bytes. Otherwise each pair of digits becomes one byte, so "0aff"
// gives 10 and 255, and an unpaired last digit is dropped.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    if (hex == "-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const void* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// A script value from a model token (the caller releases it).
Value valueOf(const std::string& token) {
    // The first two characters are the kind letter and its colon: "l:25" is the Int64 25, and
    // "r:3ff0000000000000" is the Real 1.0.
    const std::string body = token.substr(2);
    switch (token[0]) {
        case 'r': {
            // A Real is carried as its bit pattern, so NaN payloads and negative zero arrive
            // unchanged where decimal text could lose them.
            const uint64_t bits = std::stoull(body, nullptr, 16);
            Value v = Value::makeReal(0);
            std::memcpy(&v.real, &bits, 8);
            return v;
        }
        case 'l': return Value::makeInt64(std::stoll(body));
        default: {
            Value v;
            v.setRaw(ValueKind::Undefined);
            v.initString(fromHex(body).c_str());
            return v;
        }
    }
}

// Goes the opposite way to valueOf, for the values a read or peek produced. A kind outside the
// three prints as its number, so a mismatch shows what came back.
std::string tokenOf(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Real: {
            uint64_t bits;
            std::memcpy(&bits, &v.real, 8);
            char text[24];
            std::snprintf(text, sizeof text, "r:%016llx", static_cast<unsigned long long>(bits));
            return text;
        }
        case ValueKind::Int64: return "l:" + std::to_string(v.i64);
        case ValueKind::String: {
            const char* t = v.stringText();
            // A null text and an empty one both print as "s:", and strlen is not called on null.
            return "s:" + toHex(t, t ? std::strlen(t) : 0);
        }
        default: return "kind " + std::to_string(unsigned(v.kind()));
    }
}

// All size bytes are printed, not only the used ones, so a write that lands beyond used still
// shows up as a difference.
std::string stateOf(const Buffer& b) {
    return std::to_string(b.position) + "|" + std::to_string(b.wrapOffset) + "|" + std::to_string(b.used) + "|" +
           std::to_string(b.size) + "|" + toHex(b.dataBytes, size_t(b.size));
}

std::unique_ptr<Buffer> newBuffer(int32_t kind, int32_t size, int32_t alignment) {
    // Kind 3 is built as the derived ByteBuffer and handed out through the base pointer, so the
    // same steps run on both classes.
    std::unique_ptr<Buffer> b(kind == 3 ? new ByteBuffer() : new Buffer());
    b->initAllocated(size, BufferKind(kind), alignment);
    return b;
}

// One model line run on the buffer: the text the model printed after "=>".
std::string runStep(Buffer& b, const std::vector<std::string>& f) {
    const std::string& op = f[0];
    auto n = [&](size_t i) { return int32_t(std::stol(f[i])); };
    if (op == "write") {
        Value v = valueOf(f[2]);
        const int32_t r = b.write(BufferType(n(1)), v);
        v.release();
        return std::to_string(r);
    }
    if (op == "read") {
        // Starting from a Real 0 means that a read which leaves the value alone reports
        // "r:0000000000000000".
        Value v = Value::makeReal(0);
        const int32_t r = b.read(BufferType(n(1)), v);
        // The token has to be taken before the release, because tokenOf reads the text the value
        // holds.
        std::string text = std::to_string(r) + ":" + tokenOf(v);
        v.release();
        return text;
    }
    if (op == "peek") {
        Value v = Value::makeReal(0);
        b.peek(n(1), BufferType(n(2)), v);
        std::string text = tokenOf(v);
        v.release();
        return text;
    }
    if (op == "poke") {
        Value v = valueOf(f[3]);
        b.poke(n(1), BufferType(n(2)), v);
        v.release();
        return "0";
    }
    if (op == "seek") return std::to_string(b.seek(BufferSeekBase(n(1)), n(2)));
    if (op == "resize") {
        // The result of the call itself is not compared. The step always answers "0", and the
        // caller sees the effect through stateOf, as it does for poke.
        b.resize(n(1));
        return "0";
    }
    if (op == "wbytes") {
        const std::string bytes = fromHex(f[1]);
        return std::to_string(b.writeBytes(bytes.data(), 1, int32_t(bytes.size())));
    }
    if (op == "rbytes") {
        // The extra byte keeps the vector from being empty when the count is 0.
        std::vector<uint8_t> out(size_t(n(1)) + 1);
        const int32_t got = b.readBytes(out.data(), 1, n(1));
        return got > 0 ? toHex(out.data(), size_t(got)) : "-";
    }
    ADD_FAILURE() << "unknown model step " << op;
    return "";
}

}  // namespace

TEST(BufferModel, RandomTypedSequencesMatchTheStructModel) {
    QuietErrors quiet;  // a number written as String raises the argument error
    for (const char* seed : {"11", "12", "13"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        const std::vector<std::string> lines = modelLines(std::string("random ") + seed + " 300 40");
        // A model that failed or stopped early would otherwise let the loop pass with little or
        // nothing compared.
        ASSERT_GT(lines.size(), 10000u);
        std::unique_ptr<Buffer> b;
        std::string scenario;
        int failures = 0;
        for (const std::string& line : lines) {
            // A line "new|kind|size|alignment" replaces the buffer, and the steps after it run on
            // that one until the next such line. The output has to begin with one, because b is
            // null until then.
            if (line.rfind("new|", 0) == 0) {
                const std::vector<std::string> f = split(line, '|');
                b = newBuffer(std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]));
                scenario = line;
                continue;
            }
            const size_t arrow = line.find("=>");
            ASSERT_NE(arrow, std::string::npos) << line;
            const std::string rest = line.substr(arrow + 2);
            const size_t bar = rest.find('|');
            // Only the first bar separates the result from the state, which has bars of its own:
            // "8|8|0|8|16|..." gives the result "8" and the state "8|0|8|16|...".
            const std::string expectedResult = rest.substr(0, bar), expectedState = rest.substr(bar + 1);
            const std::string result = runStep(*b, split(line.substr(0, arrow), '|'));
            const std::string state = stateOf(*b);
            // The counter rises only on a mismatch, and at most ten are printed per seed, since
            // one wrong step can make the later steps of its scenario differ too.
            if ((result != expectedResult || state != expectedState) && ++failures <= 10) {
                ADD_FAILURE() << scenario << "\n" << line << "\ngave " << result << "|" << state;
            }
            EXPECT_TRUE(b->used >= 0 && b->used <= b->size);
        }
        EXPECT_EQ(failures, 0);
    }
}

TEST(BufferModel, RangeCopyTableMatchesTheModel) {
    const std::vector<std::string> lines = modelLines("copies");
    ASSERT_GT(lines.size(), 3000u);
    // The bytes start at 1 because a string built from a literal ends at the first zero byte.
    const std::string source = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b";
    int failures = 0;
    for (const std::string& line : lines) {
        const size_t arrow = line.find("=>");
        const std::vector<std::string> f = split(line.substr(0, arrow), '|');
        const int32_t kind = std::stoi(f[1]), size = std::stoi(f[2]), length = std::stoi(f[3]);
        const int32_t flags = std::stoi(f[7]);
        Buffer b;
        b.initAllocated(size, BufferKind(kind), 1);
        // The starting bytes lie in A0 to AF and the source bytes in 01 to 0B, so a copied byte
        // can't be mistaken for an untouched one.
        for (int32_t i = 0; i < size; ++i) b.dataBytes[i] = uint8_t(0xA0 + i % 16);
        b.used = size / 2;
        // The low three bits of flags become three separate switches: 5 turns on the first and the
        // third.
        const int32_t r = Buffer::copyFromMemory(&b, source.data(), length, std::stoi(f[4]), std::stoi(f[5]),
                                                 std::stoi(f[6]), flags & 1, flags & 2, flags & 4);
        const std::string got = std::to_string(r) + "|" + stateOf(b);
        if (got != line.substr(arrow + 2) && ++failures <= 10) ADD_FAILURE() << line << "\ngave " << got;
    }
    EXPECT_EQ(failures, 0);
}

TEST(BufferModel, RangeCopyRefusesNullBuffersAndSources) {
    Buffer b;
    b.initAllocated(8, BufferKind::Fixed, 1);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(Buffer::copyFromMemory(nullptr, bytes, 4, 0, 4, 0, false, false, false), -1);
    EXPECT_EQ(Buffer::copyFromMemory(&b, nullptr, 4, 0, 4, 0, false, false, false), -1);
    EXPECT_EQ(Buffer::copyFromMemory(&b, bytes, -3, 0, 4, 0, false, false, false), -1);
    EXPECT_FALSE(b.writeMemoryAt(nullptr, 4, 0, 4, 0));
    // The buffer is still all zeros, so none of the refused calls wrote part of its data first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.dataBytes), 8), std::string(8, '\0'));

    // The raw-block twin follows the same rules: 6 bytes into a wrapping
    // 4-byte block from offset 3 land at 3, 0, 1, 2, then 3 and 0 again.
    uint8_t block[4] = {0, 0, 0, 0};
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(copyMemoryWrapped(block, 4, six, 6, 0, 6, 3, true, false), 1);
    EXPECT_EQ(toHex(block, 4), "06030405");
    // Offset 4 is one past the last byte of the block. Without wrapping it is refused, not
    // clamped.
    EXPECT_EQ(copyMemoryWrapped(block, 4, six, 6, 0, 6, 4, false, false), -1);
    EXPECT_EQ(copyMemoryWrapped(nullptr, 4, six, 6, 0, 6, 0, false, false), -1);
}
