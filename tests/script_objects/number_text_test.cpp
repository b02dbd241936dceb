// Number text against Node's String(x) and toExponential, which implement
// ECMAScript's shortest round-trip conversion.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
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

// A null result becomes "<null>", which matches no number text, so a refused conversion shows up
// as an ordinary mismatch. The string is built from the returned end pointer and does not rely on
// a terminator.
std::string textOfNumber(double d) {
    char buffer[NumberTextCapacity];
    char* end = numberText(buffer, d);
    return end ? std::string(buffer, end) : std::string("<null>");
}

// A decimal text as sign, significant digits s1..sk and n with value 0.s1..sk × 10^n.
struct DecimalForm {
    bool negative = false;
    // Without leading or trailing zeros, and empty for zero.
    std::string digits;
    long n = 0;
    // Because digits and n are normalised, two layouts of one value compare equal: "120" and
    // "1.2e+2" both give digits 12 and n = 3. The sign counts even for zero, so "-0" differs from
    // "0".
    bool operator==(const DecimalForm&) const = default;
};

// Collects the mantissa digits without the point, trims zeros at both ends, and corrects n for the
// leading ones removed. For "0.00125" the digits are 000125 with one integer digit and three
// leading zeros, so the result is 125 with n = 1 - 3 + 0 = -2. The text must be a finite decimal
// number.
DecimalForm decimalForm(const std::string& text) {
    DecimalForm form;
    size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        form.negative = true;
        ++i;
    }
    size_t e = text.find_first_of("eE", i);
    std::string mantissa = text.substr(i, e == std::string::npos ? std::string::npos : e - i);
    long exponent = e == std::string::npos ? 0 : std::strtol(text.c_str() + e + 1, nullptr, 10);
    size_t point = mantissa.find('.');
    long integerDigits = long(point == std::string::npos ? mantissa.size() : point);
    std::string all;
    for (char c : mantissa)
        if (c != '.') all += c;
    size_t first = all.find_first_not_of('0');
    // n stays 0 whatever the exponent was, so differently written zeros of the same sign compare
    // equal.
    if (first == std::string::npos) return form;  // zero
    size_t last = all.find_last_not_of('0');
    form.digits = all.substr(first, last - first + 1);
    form.n = integerDigits - long(first) + exponent;
    return form;
}

// Where the exponent form starts for large numbers is this system's own: after
// k + 20 integer digits rather than ECMAScript's 21. Node's text of such a
// number, in this system's layout, is its digits followed by zeros.
std::string expectedFromNode(const std::string& nodeText) {
    // Also lets "NaN" and "Infinity" through before decimalForm, which could not parse them.
    if (nodeText.find('e') == std::string::npos) return nodeText;
    DecimalForm form = decimalForm(nodeText);
    const long k = long(form.digits.size());
    // "1.5e+21" has k = 2 and n = 22, within 2 + 20, so it becomes 15 followed by 20 zeros.
    // "1e+21" has k = 1 and the same n, beyond 1 + 20, so it keeps its exponent.
    if (form.n > 21 && form.n <= k + 20)
        return (form.negative ? "-" : "") + form.digits + std::string(size_t(form.n - k), '0');
    return nodeText;
}

// from_chars leaves d untouched when the value is out of range, so texts such as "1e309" and
// "1e-325" yield 0 here, not infinity or an error.
double fromDecimal(const std::string& text) {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

std::vector<double> numberCorpus() {
    // A fixed seed repeats the same inputs on each run, so a reported failure can be reproduced.
    std::mt19937_64 random(20240611);
    std::vector<double> values;
    // Random bit patterns over every exponent.
    for (int i = 0; i < 50000; ++i) {
        uint64_t bits = random();
        double d;
        // Copies the bits instead of converting the integer's value. NaNs and infinities can come
        // out of this and are kept, since their text is compared too.
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    // Decimal-looking values: a few digits at every decimal exponent, which
    // exercises short outputs and the layout thresholds.
    std::uniform_int_distribution<int> digitCount(1, 17), exponent(-330, 310), nearThreshold(-9, 40);
    for (int i = 0; i < 50000; ++i) {
        std::string digits;
        int count = digitCount(random);
        for (int j = 0; j < count; ++j) digits += char('0' + random() % 10);
        // Odd rounds cover the whole exponent range. Even rounds subtract the digit count so that
        // n, for digits without leading zeros, is the drawn value from -9 to 40. That straddles
        // the switch to exponent form for small numbers, between n = -5 and n = -6, and the one
        // for large numbers at k + 20, which reaches 37 for 17 digits.
        int e = (i % 2) ? exponent(random) : nearThreshold(random) - count;
        double d = fromDecimal(digits + "e" + std::to_string(e));
        values.push_back((random() & 1) ? -d : d);
    }
    // Integers, powers of ten and the extremes.
    for (int i = 0; i < 2000; ++i) values.push_back(double(int64_t(random() >> (random() % 64))));
    for (int e = -325; e <= 309; ++e) {
        values.push_back(fromDecimal("1e" + std::to_string(e)));
        values.push_back(fromDecimal("15e" + std::to_string(e)));
        values.push_back(fromDecimal("123456789012345678e" + std::to_string(e)));
    }
    // 9007199254740993 is 2^53 + 1, which no double can hold; the literal rounds to the even
    // neighbour 9007199254740992.
    const double special[] = {
        0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), 9007199254740992.0, 9007199254740993.0, 0.1, 0.2, 0.3,
        1.0 / 3.0, 2.0 / 3.0, 5e-7, 1e21, 1e20, 123e18, 1.5e21, 1.5e-7,
    };
    values.insert(values.end(), std::begin(special), std::end(special));
    return values;
}

TEST(NumberText, MatchesNodeForRandomAndDecimalLookingDoubles) {
    const std::vector<double> values = numberCorpus();
    ASSERT_GE(values.size(), 100000u);
    std::vector<std::string> inputs;
    inputs.reserve(values.size());
    // Passing bit patterns keeps decimal parsing out of the exchange, so both sides format exactly
    // the same double.
    for (double d : values) inputs.push_back(hexBits(d));
    const std::vector<std::string> node = node_differential::run(
        "console.log(inputs.map((h) => String(fromBits(h))).join('\\n'));\n", inputs);

    int failures = 0, departures = 0;
    // Stops after 20 mismatches to keep the log readable. An early stop can also leave departures
    // low, so look at the mismatches before the final count.
    for (size_t i = 0; i < values.size() && failures < 20; ++i) {
        const std::string ours = textOfNumber(values[i]);
        const std::string expected = expectedFromNode(node[i]);
        if (expected != node[i]) ++departures;
        if (ours != expected) {
            ++failures;
            ADD_FAILURE() << "bits " << inputs[i] << ": ours " << ours << ", node " << node[i];
        }
    }
    // The layout departure must actually have been exercised.
    EXPECT_GT(departures, 100);
}

// Rounds Node's 101-digit expansion (exact for the doubles met here) to p
// significant digits, ties to even as the digit-count mode does; ECMAScript's
// toPrecision would round ties up.
DecimalForm roundedToDigits(const std::string& expansion, int p) {
    DecimalForm full = decimalForm(expansion);
    std::string digits = full.digits;
    // decimalForm trimmed the trailing zeros. Padding them back guarantees that a digit follows
    // the first p, which rest[0] below needs.
    digits.resize(101, '0');
    std::string kept = digits.substr(0, size_t(p));
    const std::string rest = digits.substr(size_t(p));
    const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool tie = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
    long n = full.n;
    // 0.125 to two digits is a tie after 12, which is even and stays; 0.375 is a tie after 37,
    // which is odd and becomes 38.
    if (aboveHalf || (tie && (kept.back() - '0') % 2 == 1)) {
        int i = p - 1;
        while (i >= 0 && kept[size_t(i)] == '9') kept[size_t(i--)] = '0';
        // The loop above turned trailing nines into zeros. If a digit is left it takes the carry;
        // otherwise all were nines, as when 9.96 is cut to 99, and the result is 10 with n one
        // higher.
        if (i >= 0) {
            ++kept[size_t(i)];
        } else {
            kept.insert(kept.begin(), '1');
            kept.pop_back();
            ++n;
        }
    }
    // Parsing the rounded text again trims zeros that rounding produced, so it compares equal to
    // our trimmed output. The sign is not carried over, hence the caller supplies positive values.
    return decimalForm(std::string("0.") + kept + "e" + std::to_string(n));
}

TEST(NumberText, CorrectlyRoundedDigitsMatchNodeExpansion) {
    std::mt19937_64 random(77);
    std::vector<double> values;
    std::vector<std::string> inputs;
    for (int i = 0; i < 20000; ++i) {
        // Clears the sign bit, because roundedToDigits returns an unsigned form.
        uint64_t bits = random() & ~(uint64_t(1) << 63);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // A third are short exact values, where ties are frequent.
        if (i % 3 == 0) d = double(random() % 1000000) / double(1 << (random() % 12));
        // Infinities and NaN have no digits, and zero has no significant digit to round. Skipping
        // before both pushes keeps values and inputs aligned by index.
        if (!std::isfinite(d) || d == 0) continue;
        values.push_back(d);
        inputs.push_back(hexBits(d));
    }
    const std::vector<std::string> node = node_differential::run(
        "console.log(inputs.map((h) => fromBits(h).toExponential(100)).join('\\n'));\n", inputs);
    int failures = 0;
    for (size_t i = 0; i < values.size() && failures < 20; ++i) {
        // Cycles through 1 to 21 digits. Above 17 the exact binary value shows: 0.1 to 21 digits
        // is 0.100000000000000005551, so padding the shortest text with zeros would fail.
        const int p = 1 + int(i % 21);
        char buffer[64];
        char* end = formatNumberShortest(buffer, values[i], p, sizeof buffer);
        ASSERT_NE(end, nullptr);
        // Compares value and digits but not layout, which the other tests check as text.
        DecimalForm ours = decimalForm(std::string(buffer, end));
        DecimalForm expected = roundedToDigits(node[i], p);
        if (!(ours == expected)) {
            ++failures;
            ADD_FAILURE() << "bits " << hexBits(values[i]) << " digits " << p << ": ours " << buffer << ", node "
                          << node[i];
        }
    }
}

TEST(NumberText, LayoutCases) {
    // The large-number limit depends on the digit count, so 1e21 uses an exponent while the larger
    // 1.5e21 is written out. Negative zero and negative NaN lose their sign here.
    const struct {
        double d;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e21, "1500000000000000000000"},
        {1e-6, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {-0.0, "0"},
        {-5e-324, "-5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {1.2345678901234567e36, "1234567890123456700000000000000000000"},  // n = k + 20
        {1.5e22, "1.5e+22"},                                               // n = k + 21
        {-123.456, "-123.456"},
        {100, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(textOfNumber(c.d), c.text) << c.text;
}

TEST(NumberText, FormatWritesZerosAndRefusesSmallBuffers) {
    char buffer[64];
    // Unlike numberText, this function keeps the sign of zero. The returned end points at the
    // terminator, so end - buffer is the text length.
    char* end = formatNumberShortest(buffer, -0.0, 0, sizeof buffer);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, "-0");
    EXPECT_EQ(end, buffer + 2);

    // The minimum size is checked regardless of the text's real length: "1" would fit in 9 bytes,
    // yet 0 + 10 are required.
    EXPECT_EQ(formatNumberShortest(buffer, 1.0, 0, 9), nullptr);   // below digit count + 10
    EXPECT_EQ(formatNumberShortest(buffer, 1.0, 5, 14), nullptr);
    EXPECT_NE(formatNumberShortest(buffer, 1.0, -3, 10), nullptr);  // a negative count is 0

    // 1e-7 needs 6 bytes and its terminator; 1.5e21 needs 22.
    std::memset(buffer, 'x', sizeof buffer);
    end = formatNumberShortest(buffer, 1e-7, 0, 10);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, "1e-7");
    // A size of 22 passes the minimum of 10, but the 22 digits plus the terminator take 23 bytes,
    // so the refusal depends on the actual text.
    EXPECT_EQ(formatNumberShortest(buffer, 1.5e21, 0, 22), nullptr);
    // The fill makes a write past the stated size of 23 visible at index 23.
    std::memset(buffer, 'x', sizeof buffer);
    end = formatNumberShortest(buffer, 1.5e21, 0, 23);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, "1500000000000000000000");
    EXPECT_EQ(buffer[23], 'x');  // nothing written beyond the buffer size

    // A digit count rounds correctly and drops trailing zeros.
    end = formatNumberShortest(buffer, 0.125, 2, sizeof buffer);
    // A tie between 0.12 and 0.13, settled towards the even digit.
    EXPECT_STREQ(buffer, "0.12");
    end = formatNumberShortest(buffer, 2.5, 5, sizeof buffer);
    EXPECT_STREQ(buffer, "2.5");
    end = formatNumberShortest(buffer, 123456, 2, sizeof buffer);
    // Rounding to 12 leaves four integer places, which are filled with zeros to keep the
    // magnitude.
    EXPECT_STREQ(buffer, "120000");
}

// Integers follow the same digit rules as doubles. INT64_MAX rounds to 2^63, whose shortest digits
// are 9223372036854776 with n = 19, so three zeros are appended.
TEST(NumberText, ToStringOfNumberKinds) {
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        {Value::makeReal(2.5), "2.5"},
        {Value::makeInt32(-7), "-7"},
        {Value::makeInt32(INT32_MIN), "-2147483648"},
        {Value::makeInt64(int64_t(1) << 53), "9007199254740992"},
        {Value::makeInt64(INT64_MAX), "9223372036854776000"},  // as the nearest double
    };
    for (const auto& c : cases) {
        Value out;
        // Fatal, because the text of out is meaningful only after a normal completion.
        ASSERT_EQ(toString(out, c.value), CompletionStatus::Normal);
        ASSERT_TRUE(out.is(ValueKind::String));
        EXPECT_STREQ(out.stringText(), c.text);
        // Comes last because stringText is read from out while it still holds the string.
        out.release();
    }
}

}  // namespace
