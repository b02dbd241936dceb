// Comparison, hashing and the map and list operations against Python:
// compareValues against struct-rounded single precision, integers and bytes
// (tests/io/compare_reference.py); seeded runs of map and list operations
// against Python's dict and list (tests/io/container_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "io/container_tables.h"
#include "tests/io/value_tokens.h"
#include "tests/support/run_process.h"
#include "vm/builtins/well_random.h"
#include "vm/value_compare.h"

namespace {

// Keeps empty fields, so n separators always give n + 1 parts: "a||b" gives "a", "" and "b". The
// callers index fields by number and would read the wrong ones if empties were dropped.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::string> referenceLines(const std::string& script, const std::string& arguments) {
    std::string output;
    std::string command = "python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/io/" + script + " " + arguments;
    // Failing here does not stop the test, as ASSERT can't be used in a function with a result;
    // callers check the number of lines themselves. The command is printed so that it can be run
    // by hand.
    EXPECT_EQ(runProcess(command, output), 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A value that releases itself.
struct Owned {
    // Ties the release to the scope, so an early return from ASSERT or a continue in the loops
    // below can't skip it.
    explicit Owned(const std::string& token) : v(valueFromToken(token)) {}
    ~Owned() { v.release(); }
    Value v;
};

}  // namespace

TEST(ValueCompare, MatchesPythonOverEveryKindPair) {
    std::vector<std::string> lines = referenceLines("compare_reference.py", "");
    // A script that prints nothing would otherwise pass with zero failures.
    ASSERT_GT(lines.size(), 1000u);
    int failures = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> f = split(line, '|');
        ASSERT_EQ(f.size(), 5u) << line;
        Owned a(f[2]), b(f[3]);
        // Fields 2 and 3 are the operands, field 1 the precision and field 4 the expected result.
        int32_t got = compareValues(a.v, b.v, std::strtod(f[1].c_str(), nullptr));
        // Only mismatches reach the increment. The first 20 are printed and the rest just counted,
        // so one broken rule doesn't flood the log.
        if (got != std::stoi(f[4]) && ++failures <= 20) ADD_FAILURE() << line << " gave " << got;
    }
    EXPECT_EQ(failures, 0);
}

// Values that compare equal must hash equal, or a map would miss a key given in another numeric
// kind. The token s:33 is the text "3" in hex, which must stay apart from the number 3.
TEST(ValueHash, EqualNumbersShareAHashAndTextsDoNot) {
    Owned three("r:3.0"), int3("i:3"), long3("l:3"), text3("s:33");
    EXPECT_EQ(hashValue(three.v), hashValue(int3.v));
    EXPECT_EQ(hashValue(three.v), hashValue(long3.v));
    EXPECT_NE(hashValue(three.v), hashValue(text3.v));
    Owned one("r:1.0"), yes("b:1"), zero("r:0.0"), negativeZero("r:-0.0");
    EXPECT_EQ(hashValue(one.v), hashValue(yes.v));
    // The two zeros are equal but differ in their sign bit, so hashing the raw bits would separate
    // them.
    EXPECT_EQ(hashValue(zero.v), hashValue(negativeZero.v));
    // Null and enumerators hash without raising an error.
    Value null = Value::make(ValueKind::Null), enumerator = Value::make(ValueKind::Enumerator);
    (void)hashValue(null);
    (void)hashValue(enumerator);
    EXPECT_EQ(hashValue(Value::make(ValueKind::Undefined)), 0u);
}

// The parameter is the seed given to the Python script; each seed is its own test, so a failure
// names the run to repeat.
class ContainerRuns : public testing::TestWithParam<int> {
protected:
    void TearDown() override { destroyAllContainers(); }
};

TEST_P(ContainerRuns, MapAndListMatchPythonDictAndList) {
    std::vector<std::string> lines = referenceLines("container_reference.py", std::to_string(GetParam()) + " 1500");
    ASSERT_GT(lines.size(), 100u);
    // One map and one list live through the whole run, so an early mistake can also surface in a
    // later find or dump.
    ValueMap* map = getMap(createValueMap());
    ValueList* list = getList(createValueList());
    ASSERT_TRUE(map && list);
    int failures = 0;
    auto fail = [&](const std::string& line, const std::string& got) {
        if (++failures <= 20) ADD_FAILURE() << line << " gave " << got;
    };
    for (const std::string& line : lines) {
        std::vector<std::string> f = split(line, ' ');
        if (f[0] == "M") {
            if (f[1] == "size") {
                if (map->size() != std::stoi(f[2])) fail(line, std::to_string(map->size()));
                continue;
            }
            if (f[1] == "dump") {
                std::vector<std::string> entries;
                ValueMapIterator it;
                for (ValueMapEntry* e = it.init(*map); e; e = it.next()) {
                    entries.push_back(tokenOf(e->key) + "=" + tokenOf(e->value));
                }
                // The order of iteration is not part of the comparison, so the entries are sorted
                // as text before they are joined.
                std::sort(entries.begin(), entries.end());
                std::string got;
                for (const std::string& e : entries) got += (got.empty() ? "" : ";") + e;
                // An empty container has no third field to compare with, so its expected text is
                // "".
                if (got != (f.size() > 2 ? f[2] : "")) fail(line.substr(0, 200), got.substr(0, 200));
                continue;
            }
            // Parsed only after size and dump are dealt with, because their third field is not a
            // key.
            Owned key(f[2]);
            if (f[1] == "find") {
                ValueMapEntry* e = map->find(key.v);
                std::string got = e ? tokenOf(e->value) : "-";
                if (got != f[3]) fail(line, got);
                continue;
            }
            Owned value(f[3]);
            if (f[1] == "add") {
                if (map->add(key.v, value.v) != (f[4] == "1")) fail(line, "the other answer");
            } else if (f[1] == "set") {
                if (map->set(key.v, value.v) != (f[4] == "1")) fail(line, "the other answer");
            } else if (f[1] == "replace") {
                // Replace has no answer to compare; its effect shows in the finds and dumps that
                // follow.
                map->replace(key.v, value.v);
            } else if (f[1] == "remove") {
                if (map->remove(key.v) != (f[4] == "1")) fail(line, "the other answer");
            }
        } else if (f[0] == "L") {
            if (f[1] == "dump") {
                std::string got;
                // Unlike the map dump this is not sorted, since the order of the items is part of
                // what a list promises.
                for (int32_t i = 0; i < list->size(); ++i) got += (i ? ";" : "") + tokenOf(*list->itemAt(i));
                if (got != (f.size() > 2 ? f[2] : "")) fail(line.substr(0, 200), got.substr(0, 200));
            } else if (f[1] == "sort") {
                list->sort(f[2] == "1");
            } else if (f[1] == "find") {
                Owned value(f[2]);
                if (list->indexOf(value.v) != std::stoi(f[3])) fail(line, std::to_string(list->indexOf(value.v)));
            } else {
                Owned value(f[3]);
                // Operations without an index carry "-" in that field, which std::stoi would
                // reject with an exception.
                int32_t i = f[2] == "-" ? 0 : std::stoi(f[2]);
                if (f[1] == "add") list->add(value.v);
                else if (f[1] == "insert") list->insertAt(i, value.v);
                else if (f[1] == "set") list->setAt(i, value.v);
                else if (f[1] == "replace") list->replaceAt(i, value.v);
                else if (f[1] == "remove") list->removeAt(i);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ContainerRuns, testing::Values(1, 2, 3, 20261214));

TEST(ValueListShuffle, SwapsAsAnIndependentGeneratorDraws) {
    const uint32_t seed = 1234567;
    // Both sides swap two drawn positions 80 times, so 160 draws are used, first a and then b.
    // Drawing in another order or once too often would change the result. The script sits inside
    // double quotes for the shell, so its own strings use single ones.
    std::string script =
        "import sys; sys.path.insert(0, sys.argv[1]); from well512 import Well512\n"
        "w = Well512(int(sys.argv[2])); items = list(range(10))\n"
        "for _ in range(80):\n"
        "    a = w.next() % 10; b = w.next() % 10; items[a], items[b] = items[b], items[a]\n"
        "print(' '.join('i:%d' % x for x in items))\n";
    std::string output;
    ASSERT_EQ(runProcess("python3 -c \"" + script + "\" " + PLAYFORM_SOURCE_DIR + "/tests/vm " + std::to_string(seed),
                         output),
              0);
    // The generator is shared by the process, so both its mask and its state are set here before
    // the shuffle.
    wellSetMask(0);
    wellSeed(seed);
    ValueList list;
    for (int i = 0; i < 10; ++i) list.add(Value::makeInt32(i));
    list.shuffle();
    std::string got;
    for (int32_t i = 0; i < list.size(); ++i) got += (i ? " " : "") + tokenOf(*list.itemAt(i));
    // Python's print ends its line with a newline, which is added here to match.
    EXPECT_EQ(got + "\n", output);
    ValueList empty;
    // With no items a draw modulo the size would divide by zero, so shuffle must return before
    // drawing.
    empty.shuffle();
    EXPECT_TRUE(empty.isEmpty());
}
