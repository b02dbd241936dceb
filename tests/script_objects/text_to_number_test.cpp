// Text to number against Node's Number(s), with this system's departures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/script_objects/node_differential.h"
#include "vm/conversions.h"
#include "vm/value.h"

namespace {

using node_differential::fromHexBits;
using node_differential::hexBits;

// Picks the byte count from the size of the code point and spreads its bits, six to each trailing
// byte. U+2028 becomes E2 80 A8: the top four bits give 2, the middle six 0 and the low six 0x28.
// The value isn't checked, so a surrogate would be encoded as three bytes like its neighbours.
std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// White space for both ECMAScript and this system.
const uint32_t SharedWhiteSpace[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
// Departure: this system also skips spacing marks, format characters and
// private-use characters above U+00A0; Node sees them as a space here.
const uint32_t ExtraWhiteSpace[] = {0x00AD, 0x0903, 0x180E, 0x200B, 0x200D, 0xE000, 0xF8FF};

double numberOf(const std::string& text) {
    Value s;
    s.flags = 0;
    // The row of x's only sets the length. initString takes a C string, so passing "1\0" itself
    // would stop at the zero byte and test "1" instead; the real bytes are copied over the x's
    // afterwards.
    s.initString(std::string(text.size(), 'x').c_str());
    std::memcpy(s.str->text, text.data(), text.size());  // texts may hold a zero byte
    Value out;
    // An ASSERT can't be used in a function that returns a value, and with EXPECT the release
    // below still runs after a failure.
    EXPECT_EQ(toNumber(out, s), CompletionStatus::Normal);
    s.release();
    return out.real;
}

// Two NaNs match whatever their bits, since the exact pattern is checked separately in Cases.
// Other values must match bit for bit, so "-0" can't pass by giving plain zero, as it would with
// ==.
bool sameNumber(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;  // the sign of zero counts
}

// The two lists run in parallel: entry i of both is the same case, so add appends to both and
// nothing should push to one alone.
struct Corpus {
    std::vector<std::string> texts;      // what this system reads
    std::vector<std::string> nodeTexts;  // the same with extra white space as spaces
    void add(const std::string& text) { add(text, text); }
    void add(const std::string& text, const std::string& nodeText) {
        texts.push_back(text);
        nodeTexts.push_back(nodeText);
    }
};

// The hand-picked bodies come first, then two texts with a zero byte, then 20000 random ones. The
// fixed seed makes a build produce the same texts on every run, so a failure can be repeated;
// adding or removing a draw changes all the later texts.
Corpus textCorpus() {
    Corpus corpus;
    const char* bodies[] = {
        "", "0", "-0", "+0", "12", "-12", "+12", "007", ".5", "5.", "-.5", "+.5", ".", "-", "+", "1.5", "1.2.3",
        "1e3", "1E3", "1e+3", "1e-3", "1e", "1e+", "1e-", ".e1", "1.e5", "-1.5e-7", "12px", "1 2", "--1", "+-1",
        "-+1", "1_000", "1,5", "1e5.5", "0x1F", "0X1f", "0x", "0xg", "0x1g", "0x7fffffff", "0x80000000",
        "0xFFFFFFFF", "0x100000000", "0x123456789abcdef", "-0x10", "+0x10", "0x1.8", "0x 1", "00x1", "1X10",
        "Infinity", "+Infinity", "-Infinity", "Infinityx", "-Inf", "Inf", "infinity", "INFINITY", "NaN", "nan",
        "inf", "Infinity1", "- Infinity", "1e400", "-1e400", "1e-400", "-1e-400", "2.4703282292062328e-324",
        "2.4703282292062327e-324", "4.9e-324", "1.7976931348623157e308", "1.7976931348623158e308",
        "1.7976931348623159e308", "1e99999999999999999999", "1e-99999999999999999999",
        "0.00000000000000000000000000000000000000001e-300", "123456789012345678901234567890",
        "9007199254740993", "0.1", "0.30000000000000004", "1\xFF", "\xFF", "\xC2", "\xE2\x80" "5", "5\xED\xA0\x80",
        "\xF0\x9F\x98\x80", "1\xF0\x9F\x98\x80", "true", "null", "undefined",
    };
    for (const char* body : bodies) corpus.add(body);
    // The explicit length keeps the zero byte, which the plain C string constructor would drop.
    corpus.add(std::string("1\0", 2));
    corpus.add(std::string("\0", 1));

    std::mt19937_64 random(4242);
    // The list must be a real array taken by reference; with a pointer, sizeof would give a wrong
    // element count.
    auto pick = [&](const auto& list) { return list[random() % (sizeof list / sizeof list[0])]; };
    // Appends zero to two characters to both texts in step. About one in four comes from the extra
    // list and reaches Node as a plain space, which keeps the expected value the same.
    auto whiteSpace = [&](std::string& ours, std::string& node) {
        int count = int(random() % 3);
        for (int i = 0; i < count; ++i) {
            if (random() % 4 == 0) {
                ours += utf8(pick(ExtraWhiteSpace));
                node += ' ';
            } else {
                std::string w = utf8(pick(SharedWhiteSpace));
                ours += w;
                node += w;
            }
        }
    };
    // Junk doesn't have to spoil a text: "0" after "12" gives 120. The split literals stop the hex
    // escape from taking the following digit or letter as part of itself.
    const char* junk[] = {"x", "e", ".", "0", "+", " x", "\xE2\x80\xA8" "1", "\xC2\xA0" "a", "-"};
    for (int i = 0; i < 20000; ++i) {
        std::string body;
        switch (random() % 6) {
            case 0: body = bodies[random() % (sizeof bodies / sizeof bodies[0])]; break;
            case 1: {
                // Up to 40 digits goes well past what a double can hold, which tests rounding. The
                // point may land at either end, and exponents up to 399 in both directions reach
                // infinity and zero.
                int digits = 1 + int(random() % 40);
                for (int j = 0; j < digits; ++j) body += char('0' + random() % 10);
                if (random() % 2) body.insert(random() % (body.size() + 1), ".");
                if (random() % 2) body += (random() % 2 ? "e" : "E") + std::string(random() % 2 ? "-" : "") +
                                          std::to_string(random() % 400);
                break;
            }
            case 2: {
                char text[40];
                // Random bits cover the whole exponent range, including subnormals, infinities and
                // NaNs, whose printed names are not numbers to Node. Seventeen significant digits
                // are enough to identify a double exactly.
                uint64_t bits = random();
                double d;
                std::memcpy(&d, &bits, sizeof d);
                std::snprintf(text, sizeof text, "%.17g", d);
                body = text;
                break;
            }
            case 3: {
                body = random() % 2 ? "0x" : "0X";
                // More than eight digits are needed to reach the 32-bit wrap-around. The 22 below
                // is the length of the digit list and must change with it.
                int digits = 1 + int(random() % 12);
                for (int j = 0; j < digits; ++j) body += "0123456789abcdefABCDEF"[random() % 22];
                break;
            }
            // The random shift varies the magnitude, from full 64-bit values down to 0 or -1.
            case 4: body = std::to_string(int64_t(random()) >> (random() % 64)); break;
            default: body = random() % 2 ? "Infinity" : "1.5"; break;
        }
        // The body may already have a sign, giving texts such as "--5", and a sign before 0x makes
        // the whole text NaN.
        if (random() % 4 == 0) body = (random() % 2 ? "-" : "+") + body;
        std::string ours, node;
        whiteSpace(ours, node);
        ours += body;
        node += body;
        whiteSpace(ours, node);
        if (random() % 8 == 0) {
            std::string j = pick(junk);
            ours += j;
            node += j;
        }
        corpus.add(ours, node);
    }
    return corpus;
}

TEST(TextToNumber, MatchesNodeWithListedDepartures) {
    const Corpus corpus = textCorpus();
    std::vector<std::string> inputs;
    // Hex carries zero bytes and invalid UTF-8 to Node unchanged. In the script, asIntN turns
    // 0xFFFFFFFF into -1 and 0x100000000 into 0; signed hex texts miss the pattern and go to
    // Number.
    for (const auto& t : corpus.nodeTexts) inputs.push_back(node_differential::hexText(t));
    // Departure: 0x texts accumulate in a 32-bit integer with wrap-around.
    const std::vector<std::string> node = node_differential::run(
        "console.log(inputs.map((h) => { const s = fromHexText(h); const t = s.trim();\n"
        "  if (/^0[xX][0-9a-fA-F]+$/.test(t)) return bitsOf(Number(BigInt.asIntN(32, BigInt(t))));\n"
        "  return bitsOf(Number(s)); }).join('\\n'));\n",
        inputs);
    int failures = 0;
    // One index ties the text, its hex form and Node's answer together, so the order must not
    // change between them. Stopping at 20 failures keeps the report readable.
    for (size_t i = 0; i < corpus.texts.size() && failures < 20; ++i) {
        const double ours = numberOf(corpus.texts[i]);
        const double expected = fromHexBits(node[i]);
        if (!sameNumber(ours, expected)) {
            ++failures;
            // The hex shown is the text Node read, so an extra white space character appears in it
            // as 20.
            ADD_FAILURE() << "text (hex) " << inputs[i] << ": ours " << ours << ", node " << expected;
        }
    }
}

// These expected values are written out by hand, so the departures are pinned down without asking
// Node: 0x80000000 wraps to the lowest 32-bit integer.
TEST(TextToNumber, Cases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {" 12 ", 12},
        {"12px", nan},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0x", nan},
        {"0xg", nan},
        {"0xFFFFFFFF", -1},
        {"0x100000000", 0},
        {"0x80000000", -2147483648.0},
        {"1X10", nan},
        {" Infinity ", inf},
        {"\t+Infinity\n", inf},
        {" -Infinity ", -inf},
        {"Infinityx", nan},
        {"-Inf", nan},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1e", nan},
        {"+-1", nan},
        {"\xE2\x80\xA8" "7" "\xE2\x80\xA8", 7},  // U+2028 around
        {"\xE3\x80\x80" "7" "\xE3\x80\x80", 7},  // U+3000 around
        {"\xE2\x80\x8B" "7", 7},                 // U+200B, a format character
        {"\xEE\x80\x80" "7", 7},                 // U+E000, private use
        {"0b101", nan},                          // ECMAScript 2015 forms are not read
        {"0o17", nan},
        {"\xF0\x9F\x98\x80", nan},
        {"\xED\xA0\x80" "1", nan},  // an encoded surrogate is not valid text
    };
    for (const auto& c : cases) EXPECT_TRUE(sameNumber(numberOf(c.text), c.value)) << "'" << c.text << "'";

    // A text that is not a number reads as the one fixed NaN.
    double junk = numberOf("junk");
    uint64_t bits;
    // The bits are compared because NaN is unequal even to itself, and isnan would accept any
    // pattern.
    std::memcpy(&bits, &junk, sizeof bits);
    EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
    // A null pointer reads like an empty text.
    EXPECT_EQ(stringToNumber(nullptr), 0.0);
    EXPECT_EQ(stringToNumber(" -2.5e1 "), -25.0);
}

TEST(TextToNumber, OtherKinds) {
    Value out;
    ASSERT_EQ(toNumber(out, Value::make(ValueKind::Undefined)), CompletionStatus::Normal);
    EXPECT_TRUE(out.is(ValueKind::Real) && std::isnan(out.real));
    toNumber(out, Value::make(ValueKind::Null));
    EXPECT_EQ(out.real, 0.0);
    toNumber(out, Value::makeBool(true));
    EXPECT_EQ(out.real, 1.0);
    toNumber(out, Value::makeInt32(7));
    // The kind is checked as well as the value, since an integer has to come out as a Real.
    EXPECT_TRUE(out.is(ValueKind::Real));
    EXPECT_EQ(out.real, 7.0);
    // The low 32 bits of this value are all zero, so a path through a 32-bit integer would give 0.
    toNumber(out, Value::makeInt64(-(int64_t(1) << 40)));
    EXPECT_EQ(out.real, -1099511627776.0);
    // Kinds foreign to the object model read as NaN.
    toNumber(out, Value::make(ValueKind::Array));
    EXPECT_TRUE(std::isnan(out.real));
    toNumber(out, Value::make(ValueKind::Unset));
    EXPECT_TRUE(std::isnan(out.real));
    // This String value is made without initString, and it must read as 0, just as an empty text
    // does.
    Value nullString = Value::make(ValueKind::String);
    toNumber(out, nullString);
    EXPECT_EQ(out.real, 0.0);
}

}  // namespace
