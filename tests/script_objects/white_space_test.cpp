// The white-space test over every 16-bit code point: against the Unicode
// categories of utf8proc, and against Node's \s with the departures listed.
#include <gtest/gtest.h>

#include <utf8proc.h>

#include <set>
#include <string>
#include <vector>

#include "tests/script_objects/node_differential.h"
#include "vm/conversions.h"

namespace {

bool inCategories(uint32_t cp, std::initializer_list<utf8proc_category_t> categories) {
    utf8proc_category_t c = utf8proc_category(utf8proc_int32_t(cp));
    for (auto wanted : categories)
        if (c == wanted) return true;
    return false;
}

TEST(WhiteSpace, EveryCodePointByUnicodeCategory) {
    const std::set<uint32_t> listed = {0x20, 0x09, 0x0A, 0x0D, 0x0B, 0xA0, 0x0C, 0x2028};
    int mismatches = 0;
    for (uint32_t cp = 0; cp <= 0xFFFF && mismatches < 20; ++cp) {
        bool expected = listed.count(cp) ||
                        (cp > 0xA0 && inCategories(cp, {UTF8PROC_CATEGORY_MC, UTF8PROC_CATEGORY_ZS,
                                                        UTF8PROC_CATEGORY_ZL, UTF8PROC_CATEGORY_ZP,
                                                        UTF8PROC_CATEGORY_CC, UTF8PROC_CATEGORY_CF,
                                                        UTF8PROC_CATEGORY_CS, UTF8PROC_CATEGORY_CO}));
        if (isWhiteSpace(cp) != expected) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "U+" << cp;
        }
    }
    // A few by name: surrogates and private use are white space here, controls
    // below U+00A0 other than the listed ones are not, nor is NEL.
    EXPECT_TRUE(isWhiteSpace(0xD800));
    EXPECT_TRUE(isWhiteSpace(0xE000));
    EXPECT_TRUE(isWhiteSpace(0x3000));
    EXPECT_TRUE(isWhiteSpace(0x0903));  // a spacing combining mark
    EXPECT_FALSE(isWhiteSpace(0x85));
    EXPECT_FALSE(isWhiteSpace(0x1F));
    EXPECT_FALSE(isWhiteSpace('a'));
    EXPECT_FALSE(isWhiteSpace(0xF0000));  // beyond 16 bits, though private use
}

TEST(WhiteSpace, CoversNodeWhiteSpaceAndDepartsOnlyByCategory) {
    std::vector<std::string> inputs;
    for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) inputs.push_back(std::to_string(cp));
    const std::vector<std::string> node = node_differential::run(
        "console.log(inputs.map((c) => /\\s/.test(String.fromCharCode(Number(c))) ? '1' : '0').join('\\n'));\n",
        inputs);
    int mismatches = 0;
    for (uint32_t cp = 0; cp <= 0xFFFF && mismatches < 20; ++cp) {
        const bool ecmaScript = node[cp] == "1";
        const bool ours = isWhiteSpace(cp);
        // Departure: spacing marks, format, surrogate and private-use characters
        // above U+00A0 count as white space here as well.
        const bool departure = cp > 0xA0 && inCategories(cp, {UTF8PROC_CATEGORY_MC, UTF8PROC_CATEGORY_CF,
                                                                UTF8PROC_CATEGORY_CS, UTF8PROC_CATEGORY_CO});
        if (ours != ecmaScript && !(ours && departure)) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "U+" << cp << ": ours " << ours << ", node " << ecmaScript;
        }
    }
}

}  // namespace
