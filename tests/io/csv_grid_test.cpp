// CSV files into grids: against Python's csv.reader where the two agree, and the
// loader's own quote and line rules where they differ.
#include "io/csv_grid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/container_tables.h"
#include "tests/support/run_process.h"

namespace {

// A lone "." stands for an empty field, because an empty word would vanish when the output is
// split on whitespace. Otherwise two hex digits make one byte: "6162" gives "ab".
std::string fromHex(const std::string& hex) {
    if (hex == ".") return "";
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Gives each test an empty save area in its own temporary directory, and empty container tables.
// The loader is then called by bare file name, as it resolves names against that area.
class CsvGrid : public testing::Test {
protected:
    void SetUp() override {
        root = testing::TempDir() + "playform-csv-XXXXXX";
        // mkdtemp replaces the X characters inside root itself, so from here on root is the real
        // path. A failure ends SetUp before the environment is changed.
        ASSERT_NE(mkdtemp(root.data()), nullptr);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setSaveAreaGameName("csv");
        destroyAllContainers();
    }
    void TearDown() override {
        destroyAllContainers();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        std::filesystem::remove_all(root);
    }
    // Returns the full path for handing to Python, while the tests pass the bare name to the
    // loader.
    std::string save(const std::string& name, const std::string& text) {
        EXPECT_TRUE(writeSaveFile(name, text.data(), text.size()));
        return resolveSavePath(name);
    }
    // The grid's cells as text, "0" standing for a Real 0 cell.
    static std::vector<std::vector<std::string>> cells(int32_t id) {
        // The outer vector goes by y and the inner by x, so the result reads like lines of the
        // file. An id without a grid gives no rows. A cell that is neither a string nor Real 0
        // becomes "?", which matches no expectation.
        std::vector<std::vector<std::string>> rows;
        ValueGrid* grid = getGrid(id);
        if (!grid) return rows;
        for (int32_t y = 0; y < grid->height; ++y) {
            rows.emplace_back();
            for (int32_t x = 0; x < grid->width; ++x) {
                const Value* v = grid->cellAt(x, y);
                if (v->is(ValueKind::String)) {
                    rows.back().push_back(std::string("s:") + (v->stringText() ? v->stringText() : ""));
                } else {
                    rows.back().push_back(v->is(ValueKind::Real) && v->real == 0 ? "0" : "?");
                }
            }
        }
        return rows;
    }
    std::string root;
};

}  // namespace

TEST_F(CsvGrid, AgreesWithPythonWhereTheFormatsAgree) {
    const std::vector<std::string> texts = {
        "a,b\r\nc,d\r\n",
        "a,b\r\nc,d",
        "x,\"y,z\",w\n1,2,3\n",
        "\"a\"\"b\",c\n\"\"\"\",\"\"\n",
        ",,\n,x,\n",
        "a,b,c\nshort\nlong,row,with,extra,fields\n",
        "one\rtwo\rthree",
        "h1,h2\r\n\"q,1\",2\n3,\"4\"\r5,6",
        "caf\xC3\xA9,\xE2\x82\xAC\n",
        "single",
    };
    std::string command = "python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/io/csv_reference.py";
    // The paths are joined with bare spaces, so the temporary directory's path must contain none.
    // Python answers in argument order, which the loop below depends on.
    for (size_t i = 0; i < texts.size(); ++i) command += " " + save("f" + std::to_string(i) + ".csv", texts[i]);
    std::string output;
    ASSERT_EQ(runProcess(command, output), 0);
    std::istringstream in(output);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string word;
        size_t rowCount = 0;
        // For each file the output has a word and a row count, then for each row a field count and
        // that many hex fields.
        ASSERT_TRUE(static_cast<bool>(in >> word >> rowCount));
        std::vector<std::vector<std::string>> expected(rowCount);
        for (auto& row : expected) {
            size_t n;
            in >> n;
            for (size_t f = 0; f < n; ++f) {
                std::string hex;
                in >> hex;
                row.push_back(fromHex(hex));
            }
        }
        const int32_t id = loadCsvIntoGrid("f" + std::to_string(i) + ".csv");
        ASSERT_GE(id, 0) << texts[i];
        auto got = cells(id);
        ASSERT_EQ(got.size(), expected.size()) << texts[i];
        for (size_t r = 0; r < got.size(); ++r) {
            // The first row sets the width for the whole grid. In
            // "a,b,c\nshort\nlong,row,with,extra,fields\n" the width is 3, so row 1 is "short" and
            // two Real 0 cells, and row 2 loses "extra" and "fields".
            ASSERT_EQ(got[r].size(), expected[0].size()) << texts[i];
            for (size_t c = 0; c < got[r].size(); ++c) {
                std::string want = c < expected[r].size() ? "s:" + expected[r][c] : "0";
                EXPECT_EQ(got[r][c], want) << texts[i] << " row " << r << " column " << c;
            }
        }
    }
}

TEST_F(CsvGrid, FollowsItsOwnQuoteAndLineRules) {
    using Rows = std::vector<std::vector<std::string>>;
    // Expected cells use the notation of cells(). The width rule applies here as well: in the case
    // of the split quoted line, the first row has one field, so "z" in the second row is dropped.
    struct Case {
        const char* what;
        std::string text;
        Rows expected;
    } cases[] = {
        {"a mid-field quote is dropped once, kept the next time, across fields", "a\"b,c\"d,e\"f\n",
         {{"s:ab", "s:c\"d", "s:ef"}}},
        {"a quote closes only before a comma or the line end", "\"a\"b,c\n", {{"s:ab,c"}}},
        {"a quoted line end splits the row", "\"x\ny\",z\n", {{"s:x"}, {"s:y"}}},
        {"an empty line gives a row of Real 0", "a,b\n\nc,d\n", {{"s:a", "s:b"}, {"0", "0"}, {"s:c", "s:d"}}},
        {"a leading line end gives an empty first row", "\na,b\n", {{"0"}, {"s:a"}}},
        {"numbers stay strings", "1.5,2\n", {{"s:1.5", "s:2"}}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the loader has to read it afresh every time.
        save("rule.csv", c.text);
        const int32_t id = loadCsvIntoGrid("rule.csv");
        ASSERT_GE(id, 0) << c.what;
        EXPECT_EQ(cells(id), c.expected) << c.what;
        destroyValueGrid(id);
    }
}

TEST_F(CsvGrid, MissingAndEmptyFilesGiveMinusOne) {
    EXPECT_EQ(loadCsvIntoGrid("absent.csv"), -1);
    save("empty.csv", "");
    EXPECT_EQ(loadCsvIntoGrid("empty.csv"), -1);
    // A failed load must not leave a grid behind; SetUp emptied the table, so the count is exact.
    EXPECT_EQ(getGridTable().count(), 0);
}

TEST_F(CsvGrid, ReadsTheBundleWhenTheSaveAreaHasNoFile) {
    // The bundle directory is inside root, so TearDown deletes it with everything else.
    std::string bundle = root + "/bundle";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle + "/level.csv") << "b1,b2\n";
    ASSERT_TRUE(setDataFileDirectory(bundle));
    int32_t id = loadCsvIntoGrid("level.csv");
    EXPECT_EQ(cells(id), (std::vector<std::vector<std::string>>{{"s:b1", "s:b2"}}));
    // Now both places have level.csv, and the one in the save area has to win.
    save("level.csv", "s\n");
    id = loadCsvIntoGrid("level.csv");
    EXPECT_EQ(cells(id), (std::vector<std::vector<std::string>>{{"s:s"}}));
    // TearDown doesn't touch the data directory, so the test sets it again itself before root is
    // deleted.
    setDataFileDirectory("");
}
