// Character positions through a text's record: the indexing built-ins against a
// plain walk from the text's start, in every order of calls, on single-byte,
// multi-byte and ill-formed texts, and after texts grow in place; fixed-point
// number texts against printf on a million values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "core_call.h"
#include "vm/builtins/text_builtins.h"

namespace {

std::string textOf(Value v) {
    std::string t = v.is(ValueKind::String) && v.stringText() ? v.stringText() : "<not a string>";
    v.release();
    return t;
}

// The characters of a text as a plain walk from its start finds them.
std::vector<std::string> charactersOf(const std::string& text) {
    std::vector<std::string> out;
    for (const char* p = text.c_str(); *p;) {
        const char* start = p;
        utf8DecodeNext(&p);
        out.emplace_back(start, size_t(p - start));
    }
    return out;
}

std::string joined(const std::vector<std::string>& characters, size_t from, size_t to) {
    std::string out;
    for (size_t k = from; k < std::min(to, characters.size()); ++k) out += characters[k];
    return out;
}

// Texts whose characters take one to four bytes, sequences cut short or
// without their lead byte, and single-byte texts.
const std::vector<std::string> Texts = {
    "",
    "a",
    "plain single-byte text, all of it",
    "caf\xC3\xA9 \xD0\xB6\xD1\x83\xD0\xBA \xE6\x97\xA5\xE6\x9C\xAC z",
    "\xF0\x9F\x98\x80 four \xF0\x9F\x98\x81",
    "cut \xE2\x82 short \xC3",
    "\x80\xBF lone continuations \xA9",
    "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
};

}  // namespace

// Positions are 1-based for the scripts; each text is asked in order, in
// reverse and in a shuffled order, with negative and past-the-end positions.
TEST_F(CoreBuiltins, CharacterBuiltinsAgreeWithAWalkFromTheStartInAnyOrder) {
    std::mt19937 random(11);
    for (const std::string& text : Texts) {
        const std::vector<std::string> characters = charactersOf(text);
        const int n = int(characters.size());
        std::vector<int> positions;
        for (int p = -2; p <= n + 3; ++p) positions.push_back(p);
        std::vector<int> reversed(positions.rbegin(), positions.rend());
        std::vector<int> shuffled = positions;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        // One String value for the whole walk, as a script's variable would be.
        Arg held(text.c_str());
        for (const std::vector<int>* order : {&positions, &reversed, &shuffled}) {
            for (int position : *order) {
                SCOPED_TRACE("text \"" + text + "\" position " + std::to_string(position));
                const int index = std::max(position, 1) - 1;
                const std::string expected = index < n ? characters[size_t(index)] : "";
                EXPECT_EQ(textOf(call("core_text_char_at", {held.v, R(position)})), expected);
                const double code = callReal("core_text_code_at", {held.v, R(position)});
                if (index < n)
                    EXPECT_EQ(code, utf8Decode(characters[size_t(index)].c_str()));
                else
                    EXPECT_EQ(code, NotFoundNumber);
                EXPECT_EQ(textOf(call("core_text_substring", {held.v, R(position), R(3)})),
                          joined(characters, size_t(index), size_t(index) + 3));
                const size_t split = size_t(std::clamp(position - 1, 0, n));
                EXPECT_EQ(textOf(call("core_text_insert", {"<>", held.v, R(position)})),
                          joined(characters, 0, split) + "<>" + joined(characters, split, size_t(n)));
                const std::string deleted = position >= 1 && position <= n
                                                ? joined(characters, 0, size_t(position - 1)) +
                                                      joined(characters, size_t(position + 1), size_t(n))
                                                : text;
                EXPECT_EQ(textOf(call("core_text_delete", {held.v, R(position), R(2)})), deleted);
            }
        }
        EXPECT_EQ(callReal("core_text_length", {held.v}), n);
        EXPECT_EQ(callReal("core_text_byte_length", {held.v}), double(text.size()));
        held.v.release();
    }
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// A record's count and position survive appends made in place only while they
// stay true: a piece that starts with a continuation byte may finish the
// sequence the text ended with.
TEST(CharacterPositions, CountsStayTrueAsATextGrowsInPlace) {
    const std::vector<std::pair<std::string, std::string>> growth = {
        {"abc", "def"},
        {"abc", "\xC3\xA9"},
        {"ab\xC3", "\xA9z"},          // the cut sequence is finished
        {"ab\xE2\x82", "\xACz"},      // the same with three bytes
        {"ab\xC3", "z"},              // stays cut
        {"\xC3\xA9", "\x80\x80"},      // lone continuations after a whole character
        {"", "\xD0\xB6"},
        {"\xE6\x97\xA5", ""},
    };
    for (const auto& [start, piece] : growth) {
        SCOPED_TRACE("\"" + start + "\" + \"" + piece + "\"");
        RefString* record = RefString::create(start.c_str());
        ASSERT_NE(record, nullptr);
        const std::string grownText = start + piece;
        // Count and walk to the last character first, so both are remembered.
        const int32_t before = stringCharacterCount(record);
        EXPECT_EQ(before, utf8Length(start.c_str()));
        stringCharacterOffset(record, std::max(before - 1, 0));
        ASSERT_TRUE(appendToUnsharedString(record, piece.data(), piece.size()));
        EXPECT_EQ(stringCharacterCount(record), utf8Length(grownText.c_str()));
        const std::vector<std::string> characters = charactersOf(grownText);
        size_t offset = 0;
        for (size_t k = 0; k <= characters.size(); ++k) {
            EXPECT_EQ(stringCharacterOffset(record, int64_t(k)), int32_t(offset)) << "character " << k;
            if (k < characters.size()) offset += characters[k].size();
        }
        record->release();
    }
}

// A walk in order over a long multi-byte text steps on from the last position:
// its cost is what the walk covers, not the walk times the text.
TEST(CharacterPositions, AWalkInOrderStepsOnFromTheLastPosition) {
    std::string text;
    for (int k = 0; k < 2000; ++k) text += k % 3 ? "ab" : "\xC3\xA9";
    RefString* record = RefString::create(text.c_str());
    ASSERT_NE(record, nullptr);
    const int32_t count = stringCharacterCount(record);
    int32_t offset = 0;
    for (int32_t k = 0; k < count; ++k) {
        ASSERT_EQ(stringCharacterOffset(record, k), offset);
        EXPECT_EQ(record->markCharacter, k);  // the next call starts here
        offset += (static_cast<unsigned char>(text[size_t(offset)]) >= 0xC0) ? 2 : 1;
    }
    EXPECT_EQ(stringCharacterOffset(record, count + 5), record->length);
    EXPECT_EQ(stringCharacterOffset(record, -3), 0);
    record->release();
}

// A walk backward over a long multi-byte text steps back from the last
// position, one character a call, and a first call near the end starts there.
TEST(CharacterPositions, AWalkBackwardStepsBackFromTheLastPosition) {
    std::string text;
    for (int k = 0; k < 2000; ++k) text += k % 3 ? "ab" : "\xE6\x97\xA5";
    RefString* record = RefString::create(text.c_str());
    ASSERT_NE(record, nullptr);
    const std::vector<std::string> characters = charactersOf(text);
    const int32_t count = stringCharacterCount(record);
    ASSERT_EQ(count, int32_t(characters.size()));
    int32_t offset = int32_t(text.size());
    for (int32_t k = count - 1; k >= 0; --k) {
        offset -= int32_t(characters[size_t(k)].size());
        ASSERT_EQ(stringCharacterOffset(record, k), offset) << "character " << k;
        if (k > 0) {
            EXPECT_EQ(record->markCharacter, k);  // the start needs no mark
        }
    }
    record->release();
}

// Records made from random bytes: runs of single-byte text at every alignment
// (the count's eight-byte steps), whole sequences of two to four bytes,
// sequences cut short, lone continuations and a zero byte inside the text.
// Every order of lookups (forward, backward, random, alternating ends) gives
// what a plain walk from the start gives, and the count stops at a zero byte.
TEST(CharacterPositions, RandomRecordsAgreeWithAWalkFromTheStartInEveryOrder) {
    std::mt19937 random(177);
    const std::vector<std::string> pieces = {"a", "bcdefgh", "0123456789abcdefXYZ", "\xC3\xA9", "\xE6\x97\xA5",
                                             "\xF0\x9F\x98\x80", "\xE2\x82", "\xC3", "\x80", "\xBF\xBF", "\xF8",
                                             std::string(1, '\0')};
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const int n = int(random() % 40);
        for (int k = 0; k < n; ++k) {
            const size_t pick = random() % pieces.size();
            // Zero bytes now and then, so most records count to their end.
            if (pick + 1 == pieces.size() && random() % 4) continue;
            bytes += pieces[pick];
        }
        SCOPED_TRACE("round " + std::to_string(round));
        RefString* record = newStringRecord(bytes.data(), bytes.size());
        ASSERT_NE(record, nullptr);
        // The plain walk sees the text up to its first zero byte.
        const std::vector<std::string> characters = charactersOf(std::string(bytes.c_str()));
        const int32_t count = int32_t(characters.size());
        std::vector<int32_t> offsets(characters.size() + 1, 0);
        for (size_t k = 0; k < characters.size(); ++k) offsets[k + 1] = offsets[k] + int32_t(characters[k].size());
        EXPECT_EQ(stringCharacterCount(record), count);
        std::vector<int32_t> order;
        switch (round % 4) {
            case 0:
                for (int32_t k = 0; k < count; ++k) order.push_back(k);
                break;
            case 1:
                for (int32_t k = count - 1; k >= 0; --k) order.push_back(k);
                break;
            case 2:
                for (int32_t k = 0; k < 3 * count; ++k) order.push_back(int32_t(random() % uint32_t(count + 1)));
                break;
            default:
                for (int32_t k = 0; k < count; ++k) order.push_back(k % 2 ? count - 1 - k / 2 : k / 2);
        }
        for (int32_t index : order) {
            const int32_t expected = index >= count ? record->length : offsets[size_t(index)];
            ASSERT_EQ(stringCharacterOffset(record, index), expected) << "character " << index << " of " << count;
        }
        record->release();
    }
}

// A joined record takes its count from its two parts only where that count is
// true: every pair of pieces (cut sequences, lone continuations, a zero byte,
// empty texts), each part counted or not, against a walk over the joined bytes.
TEST(CharacterPositions, AJoinedRecordsCountIsTrueForEveryPairOfParts) {
    const std::vector<std::string> parts = {"",         "plain",        "ab\xC3",          "ab\xE2\x82", "\xA9z",
                                            "\x80\x80", "\xC3\xA9 end", "\xF0\x9F\x98\x80", "a\0b",       std::string(1, '\0'),
                                            "z"};
    for (const std::string& first : parts) {
        for (const std::string& second : parts) {
            for (int counted = 0; counted < 4; ++counted) {
                SCOPED_TRACE("\"" + first + "\" + \"" + second + "\" counted " + std::to_string(counted));
                RefString* a = newStringRecord(first.data(), first.size());
                RefString* b = newStringRecord(second.data(), second.size());
                ASSERT_TRUE(a && b);
                if (counted & 1) stringCharacterCount(a);
                if (counted & 2) stringCharacterCount(b);
                const std::string bytes = first + second;
                RefString* joined = newStringRecord(bytes.data(), bytes.size());
                ASSERT_NE(joined, nullptr);
                countJoinedCharacters(joined, a, b);
                const std::vector<std::string> characters = charactersOf(std::string(bytes.c_str()));
                EXPECT_EQ(stringCharacterCount(joined), int32_t(characters.size()));
                // The last character's position, reached from the count's end.
                if (!characters.empty()) {
                    const int32_t last = int32_t(characters.size()) - 1;
                    EXPECT_EQ(stringCharacterOffset(joined, last),
                              int32_t(std::string(bytes.c_str()).size() - characters.back().size()));
                }
                joined->release();
                a->release();
                b->release();
            }
        }
    }
}

// core_number_format's fixed-point text, byte for byte as printf's %*.*f gives it.
TEST_F(CoreBuiltins, NumberFormatMatchesPrintfWithWidths) {
    const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 1e21, -1e-7, 123456.789, 1.005,
                             2.675, 1e15 + 0.5, 9007199254740993.0, INFINITY, -INFINITY, NAN, 5e-324, 1e308};
    for (double value : values) {
        for (int total = -12; total <= 12; total += 3) {
            for (int decimals = -1; decimals <= 7; ++decimals) {
                const int width = total + decimals;
                const int precision = std::max(decimals, 0);
                char expected[2048];
                std::snprintf(expected, sizeof expected, "%*.*f", width, precision, value);
                EXPECT_EQ(textOf(call("core_number_format", {R(value), R(total), R(decimals)})), expected)
                    << value << " " << total << " " << decimals;
            }
        }
    }
}

// A million values through the fixed-point writer against printf: halves and
// rounding edges at each number of decimals, large and tiny values, negative
// zero, subnormals and values made from random bits.
TEST(FixedText, AMillionValuesMatchPrintf) {
    std::mt19937_64 random(170);
    char ours[FixedTextSize];
    char expected[FixedTextSize];
    int checked = 0;
    auto check = [&](double value, int precision) {
        const size_t n = fixedText(value, precision, ours);
        const int m = std::snprintf(expected, sizeof expected, "%.*f", precision, value);
        ++checked;
        if (n != size_t(m) || std::strcmp(ours, expected) != 0) {
            ADD_FAILURE() << "value " << value << " precision " << precision << ": " << ours << " against " << expected;
            return false;
        }
        return true;
    };
    for (int k = 0; k < 400000; ++k) {
        const int precision = k % 9;
        // A tie at the precision's last place (as far as binary allows), and its neighbours.
        const double scale = std::pow(10.0, precision);
        const double tie = (double(int64_t(random() % 2000000) - 1000000) + 0.5) / scale;
        if (!check(tie, precision) || !check(std::nextafter(tie, 0.0), precision) ||
            !check(std::nextafter(tie, INFINITY), precision)) {
            return;
        }
    }
    for (int k = 0; k < 200000; ++k) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        if (!check(value, int(random() % 24))) return;
    }
    const double edges[] = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                            -1.7976931348623157e308, 0.5, -0.5, 1e22, 1e23, 4503599627370495.5, 0.045, 0.055};
    for (double value : edges) {
        for (int precision : {0, 1, 2, 3, 17, 20, 40, 330, 1100}) check(value, precision);
    }
    // Decimal-looking values of every size up to a million checks.
    while (checked < 1000000) {
        const double value = double(int64_t(random() % 20000001) - 10000000) / 1000.0 * std::pow(10.0, int(random() % 31) - 15);
        if (!check(value, int(random() % 12))) return;
    }
    EXPECT_GE(checked, 1000000);
}
