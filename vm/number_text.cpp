// Numbers to text and text to numbers by the object model's rules, and the
// character classes those rules use.
#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "vm/conversions.h"

namespace {

constexpr char LowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char UpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int AlphabetSize = 36;

// Beyond this many significant digits a double's exact decimal expansion has ended.
constexpr int MaxSignificantDigits = 800;

uint64_t bitsOf(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Writes into [cursor, limit), where limit excludes the byte kept for the terminator.
struct TextWriter {
    char* cursor;
    char* limit;
    // Stays set once a character has been dropped, so callers can write a whole layout unchecked
    // and learn of an overflow from finish().
    bool full = false;

    void put(char c) {
        if (cursor < limit)
            *cursor++ = c;
        else
            full = true;
    }
    void put(const char* text, size_t n) {
        for (size_t i = 0; i < n; ++i) put(text[i]);
    }
    void repeat(char c, long n) {
        for (long i = 0; i < n; ++i) put(c);
    }
    char* finish() {
        if (full) return nullptr;
        *cursor = '\0';
        return cursor;
    }
};

// Answers the address of the terminator, as TextWriter::finish does, so either result gives the
// text's length by subtracting the buffer.
char* writeWord(char* buffer, size_t bufferSize, const char* word) {
    size_t n = std::strlen(word);
    if (bufferSize < n + 1) return nullptr;
    std::memcpy(buffer, word, n + 1);
    return buffer + n;
}

bool isAsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Decodes one code point within [text, end); false for an invalid sequence.
bool decodeCodePoint(const uint8_t* text, size_t available, int32_t& codePoint, size_t& size) {
    // Reads a byte before looking at available, so callers must offer at least one; skipWhiteSpace
    // does through its pos < length test.
    if (text[0] < 0x80) {
        codePoint = text[0];
        size = 1;
        return true;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(text, utf8proc_ssize_t(available), &cp);
    if (n <= 0) return false;
    codePoint = cp;
    size = size_t(n);
    return true;
}

// Offset of the first character at or after pos that is not white space.
size_t skipWhiteSpace(const uint8_t* text, size_t pos, size_t length) {
    while (pos < length) {
        int32_t cp;
        size_t size;
        // An invalid sequence ends the run just as a visible character does; stringToNumber then
        // finds bytes left over and answers NaN.
        if (!decodeCodePoint(text + pos, length - pos, cp, size) || !isWhiteSpace(uint32_t(cp))) break;
        pos += size;
    }
    return pos;
}

bool startsWith(const uint8_t* text, size_t available, const char* word) {
    size_t n = std::strlen(word);
    return available >= n && std::memcmp(text, word, n) == 0;
}

// The decimal form: optional sign, digits with at most one '.', at least one
// digit, then optionally e or E, an optional sign and digits. Sets end to the
// first byte after the longest such prefix (pos when there is none).
double readDecimal(const uint8_t* text, size_t pos, size_t length, size_t& end) {
    // An early return leaves end at pos, which stringToNumber takes as no number at all, while
    // decimalPrefixValue just passes on the 0.0.
    end = pos;
    size_t i = pos;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign stays outside the parsed range because from_chars rejects a leading '+'. It is
    // applied to the final value instead, so "-0" gives negative zero.
    const size_t mantissaStart = i;
    size_t digitCount = 0;
    bool seenPoint = false;
    for (; i < length; ++i) {
        if (isAsciiDigit(text[i]))
            ++digitCount;
        else if (text[i] == '.' && !seenPoint)
            seenPoint = true;
        else
            break;
    }
    if (digitCount == 0) return 0.0;
    const size_t mantissaEnd = i;
    long exponent = 0;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with j and commits to i only after an exponent digit is found. For "2e+x"
        // the number ends after the 2, leaving "e+x" unconsumed.
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < length && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        if (j < length && isAsciiDigit(text[j])) {
            // Digits beyond the cap are still consumed, so end covers the whole exponent.
            for (; j < length && isAsciiDigit(text[j]); ++j)
                if (exponent < 1000000000L) exponent = exponent * 10 + (text[j] - '0');
            if (negativeExponent) exponent = -exponent;
            i = j;
        }
    }
    end = i;

    const char* first = reinterpret_cast<const char*>(text + mantissaStart);
    const char* last = reinterpret_cast<const char*>(text + end);
    double value = 0.0;
    // On an out-of-range result value stays unmodified, and the error code is the same for too
    // large and too small, so the branch below has to tell them apart.
    auto parsed = std::from_chars(first, last, value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond the doubles: an infinity when the leading digit's decimal order
        // plus the exponent is not negative, zero otherwise.
        long integerDigits = 0, leading = -1, index = 0;
        bool inFraction = false;
        for (size_t k = mantissaStart; k < mantissaEnd; ++k) {
            if (text[k] == '.') {
                inFraction = true;
                continue;
            }
            if (!inFraction) ++integerDigits;
            if (leading < 0 && text[k] != '0') leading = index;
            ++index;
        }
        // For "1e400" there is one integer digit and leading is 0, so the order is 1 - 1 - 0 + 400
        // = 400 and the result is infinite. For "0.001e-400" leading is 3, the order is 1 - 1 - 3
        // - 400 = -403 and the result is zero.
        long order = integerDigits - 1 - leading + exponent;
        value = order >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (parsed.ec != std::errc() || parsed.ptr != last) {
        end = pos;  // not expected for a prefix of this form; read as not a number
        return 0.0;
    }
    return negative ? -value : value;
}

}  // namespace

double notANumber() {
    // High word 0x7FFFFFFF, low word 0xFFFFFFFF.
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// An exponent field of all ones marks both infinities and NaNs; formatNumberShortest separates
// them by the mantissa bits.
bool isNonFinite(double d) { return (bitsOf(d) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Capping the radix at 36 keeps the loop off the terminating zero of the digit arrays, so a zero
// byte is never a digit. A radix of zero or less accepts nothing.
int digitValueInRadix(char c, int radix) {
    int limit = radix < AlphabetSize ? radix : AlphabetSize;
    for (int i = 0; i < limit; ++i)
        if (c == LowerDigits[i] || c == UpperDigits[i]) return i;
    return -1;
}

bool isDigitInRadix(char c, int radix) { return digitValueInRadix(c, radix) >= 0; }

bool isWhiteSpace(uint32_t codePoint) {
    switch (codePoint) {
        case 0x20: case 0x09: case 0x0A: case 0x0D: case 0x0B: case 0xA0: case 0x0C: case 0x2028:
            return true;
        default:
            break;
    }
    // Controls missing from the list above, such as U+0085, are turned away here before their
    // category could admit them, and so is everything outside the basic plane.
    if (codePoint <= 0xA0 || codePoint > 0xFFFF) return false;
    utf8proc_category_t category = utf8proc_category(utf8proc_int32_t(codePoint));
    // The range relies on the order of utf8proc's enum: separators, controls, format characters,
    // surrogates and private use lie between ZS and CO. U+FEFF, a format character, therefore
    // counts as white space.
    return category == UTF8PROC_CATEGORY_MC ||
           (category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_CO);
}

// The first character after white space selects one form, whose branch moves end past what it
// consumed. Only white space may follow: " 12 " gives 12 and "12px" gives NaN. Empty or blank text
// gives 0, not NaN.
double stringToNumber(const char* source, size_t length) {
    if (!source || length == 0) return 0.0;
    const auto* text = reinterpret_cast<const uint8_t*>(source);
    size_t pos = skipWhiteSpace(text, 0, length);
    if (pos == length) return 0.0;

    double result = 0.0;
    size_t end = pos;  // first byte not consumed
    const uint8_t p = text[pos];
    const size_t available = length - pos;
    if (p == '0' && available > 1 && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        size_t i = pos + 2;
        if (i >= length || digitValueInRadix(char(text[i]), 16) < 0) return notANumber();
        uint32_t accumulated = 0;  // wraps like a 32-bit two's-complement integer
        for (int digit; i < length && (digit = digitValueInRadix(char(text[i]), 16)) >= 0; ++i)
            accumulated = accumulated * 16u + uint32_t(digit);
        // The upper half of the 32-bit range turns negative: "0xFFFFFFFF" gives -1, and
        // "0x100000001" wraps to 1.
        result = double(int32_t(accumulated));
        end = i;
    } else if (p == 'I') {
        if (startsWith(text + pos, available, "Infinity")) {
            result = std::numeric_limits<double>::infinity();
            end = pos + 8;
        }
    } else if ((p == '-' || p == '+') && startsWith(text + pos + 1, available - 1, "Infinity")) {
        result = p == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        end = pos + 9;
    } else if (p == '-' || p == '+' || p == '.' || isAsciiDigit(p)) {
        // Signed hexadecimal ends up here: "-0x10" is read as "-0", and the remaining "x10" makes
        // the result NaN.
        result = readDecimal(text, pos, length, end);
    }
    if (end == pos || skipWhiteSpace(text, end, length) != length) return notANumber();
    return result;
}

double stringToNumber(const char* text) { return text ? stringToNumber(text, std::strlen(text)) : 0.0; }

// Unlike stringToNumber it ignores whatever follows the number and knows neither hexadecimal nor
// Infinity: "12px" gives 12, "0x1F" gives 0 and "abc" gives 0.
double decimalPrefixValue(const char* source) {
    if (!source) return 0.0;
    const auto* text = reinterpret_cast<const uint8_t*>(source);
    const size_t length = std::strlen(source);
    size_t pos = 0;
    while (pos < length && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    size_t end = pos;
    return readDecimal(text, pos, length, end);
}

char* formatNumberShortest(char* buffer, double d, int digitCount, size_t bufferSize) {
    if (digitCount < 0) digitCount = 0;
    // Ten bytes are enough for the longest fixed word, "-Infinity" with its terminator.
    if (!buffer || bufferSize < size_t(digitCount) + 10) return nullptr;
    const uint64_t bits = bitsOf(d);
    const bool negative = (bits >> 63) != 0;
    if (isNonFinite(d)) {
        if (bits & 0x000FFFFFFFFFFFFFull) return writeWord(buffer, bufferSize, "NaN");
        return writeWord(buffer, bufferSize, negative ? "-Infinity" : "Infinity");
    }
    // The shift drops the sign bit, so both zeros match.
    if ((bits << 1) == 0) return writeWord(buffer, bufferSize, negative ? "-0" : "0");

    // Scientific form d.ddde±x: shortest round trip, or correctly rounded digits.
    char scientific[MaxSignificantDigits + 32];
    const double magnitude = std::fabs(d);
    std::to_chars_result converted;
    if (digitCount == 0) {
        converted = std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific);
    } else {
        // to_chars counts the digits after the point, hence one less: a digitCount of 3 turns
        // 1234.5 into "1.23e+03".
        int precision = (digitCount < MaxSignificantDigits ? digitCount : MaxSignificantDigits) - 1;
        converted = std::to_chars(scientific, scientific + sizeof scientific, magnitude,
                                  std::chars_format::scientific, precision);
    }
    if (converted.ec != std::errc()) return nullptr;
    char digits[MaxSignificantDigits + 1];
    long k = 0;
    const char* c = scientific;
    for (; c < converted.ptr && *c != 'e'; ++c)
        if (*c != '.') digits[k++] = *c;
    long exponent = 0;
    // from_chars reads a '-' but not a '+', so only the plus is stepped over: "e+21" is read from
    // "21", "e-07" from "-07".
    std::from_chars(c + 1 + (c[1] == '+'), converted.ptr, exponent);
    while (k > 1 && digits[k - 1] == '0') --k;
    // With trailing zeros gone, 100 has the single digit 1, k = 1 and n = 3; the last layout below
    // restores the two zeros.
    const long n = exponent + 1;  // d = 0.s1...sk × 10^n

    // Only a lower bound; layouts padded with zeros can need more, which the writer detects.
    if (bufferSize < size_t(k) + 6) return nullptr;
    TextWriter out{buffer, buffer + bufferSize - 1};
    if (negative) out.put('-');
    // Exponent form begins when more than 20 zeros would have to be appended, or at 1e-7 and
    // below. 1e20 has k = 1 and n = 21 and is written out, 1e21 has n = 22 and becomes "1e+21".
    // 0.000001 has n = -5 and stays decimal.
    if (n <= -6 || n > k + 20) {
        out.put(digits[0]);
        if (k > 1) {
            out.put('.');
            out.put(digits + 1, size_t(k - 1));
        }
        out.put('e');
        out.put(n - 1 >= 0 ? '+' : '-');
        char exponentText[16];
        auto written = std::to_chars(exponentText, exponentText + sizeof exponentText, std::labs(n - 1));
        out.put(exponentText, size_t(written.ptr - exponentText));
    } else if (n <= 0) {
        out.put('0');
        out.put('.');
        // For 0.05 the exponent is -2 and n is -1, so one zero goes between the point and the 5.
        out.repeat('0', -n);
        out.put(digits, size_t(k));
    } else if (n < k) {
        out.put(digits, size_t(n));
        out.put('.');
        out.put(digits + n, size_t(k - n));
    } else {
        out.put(digits, size_t(k));
        out.repeat('0', n - k);
    }
    return out.finish();
}

// The buffer must hold NumberTextCapacity bytes, since no size is passed in. Negative zero also
// equals 0.0, so it is written as "0" here, whereas formatNumberShortest writes "-0".
char* numberText(char* buffer, double d) {
    if (d == 0.0) return writeWord(buffer, 2, "0");
    return formatNumberShortest(buffer, d, 0, NumberTextCapacity);
}
