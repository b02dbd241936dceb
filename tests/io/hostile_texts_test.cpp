// Hostile JSON and CSV texts: each decodes into containers that stay within a
// small multiple of the text's size, or fails cleanly (-1, nothing left made, a
// log line naming the budget it would pass).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "io/container_tables.h"
#include "io/csv_grid.h"
#include "io/decode_budgets.h"
#include "io/json_maps.h"

namespace {

// captureLine has no object of its own to fill, so the lines land in this shared vector; clear it
// before a decode whose lines are to be counted.
std::vector<std::string> logLines;
void captureLine(const char* text) { logLines.push_back(text); }

// Sums the map, list and grid tables, so a nested child left behind by a failed decode counts even
// when its parent is gone.
int32_t liveContainers() {
    int32_t live = 0;
    getMapTable().forEachLive([&](int32_t, ValueMap*) { ++live; });
    getListTable().forEachLive([&](int32_t, ValueList*) { ++live; });
    getGridTable().forEachLive([&](int32_t, ValueGrid*) { ++live; });
    return live;
}

// The separator goes before every piece but the first: "{}" three times with "," gives {},{},{}
// and a count of 0 gives an empty text.
std::string repeated(const std::string& piece, size_t count, const std::string& separator) {
    std::string text;
    text.reserve((piece.size() + separator.size()) * count);
    for (size_t i = 0; i < count; ++i) text += (i ? separator : "") + piece;
    return text;
}

// [{"a":[{"a":[ ... ]}]}] nested to that many containers.
std::string deepArraysOfMaps(int depth) {
    // Each round adds one array and one map, so an odd depth rounds down; depth 4 gives
    // [{"a":[{"a":1}]}].
    std::string open, close;
    for (int i = 0; i < depth / 2; ++i) {
        open += "[{\"a\":";
        close += "}]";
    }
    return open + "1" + close;
}

// About a megabyte of small maps in one array.
std::string smallMaps() {
    std::string text = "[";
    // The size is tested before each append, so the text ends less than one map past 1,000,000
    // bytes.
    for (int i = 0; text.size() < 1000000; ++i) {
        text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"name\":\"n" + std::to_string(i % 500) +
                "\",\"x\":" + std::to_string(i) + ".5,\"ok\":true,\"tags\":[\"a\",\"b\"]}";
    }
    return text + "]";
}

struct HostileText {
    const char* name;
    std::string text;
    bool csv;
    bool fitsDefault;  // decodes with the default budgets
};

// Containers, the capture hook and the budgets are global, so each test starts and ends by
// resetting what it touches.
class HostileTexts : public testing::Test {
protected:
    void SetUp() override {
        destroyAllContainers();
        logLines.clear();
        appendDebuggerCapture = captureLine;
        debuggerCaptureOn = true;
    }
    void TearDown() override {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        // A failed ASSERT leaves the test body before its own reset, so the lowered budgets are
        // also restored here.
        textDecodeBudgets = TextDecodeBudgets{};
        destroyAllContainers();
    }
    static int32_t decode(const HostileText& c) {
        return c.csv ? loadCsvTextIntoGrid(c.text) : decodeJsonTextToMap(c.text);
    }
};

TEST_F(HostileTexts, DecodeWithinAFewTimesTheirSizeOrFailCleanly) {
    // The comma case is refused by default because its first row has 30,001 fields and about
    // 30,000 rows follow: a rectangular grid would need some 900 million cells for 60,000 bytes of
    // text.
    const std::vector<HostileText> cases = {
        {"20,000 empty objects", "[" + repeated("{}", 20000, ",") + "]", false, true},
        {"the same with a comment, for the library's reader", "[" + repeated("{}", 20000, ",") + "/**/]", false,
         true},
        {"deep arrays of maps, side by side", "[" + repeated(deepArraysOfMaps(900), 40, ",") + "]", false, true},
        {"a megabyte of small maps", smallMaps(), false, true},
        {"30,000 commas then 30,000 line ends", std::string(30000, ',') + std::string(30000, '\n'), true, false},
        {"a dense CSV of 200 x 2,000 cells", repeated(repeated("ab", 200, ","), 2000, "\r\n"), true, true},
    };
    for (const HostileText& c : cases) {
        SCOPED_TRACE(c.name);
        // The default budgets.
        logLines.clear();
        // Serves both passes: growth is measured from it, and the refused decode must return to it
        // exactly.
        const size_t before = TrackingAllocator::bytesInUse();
        const int32_t id = decode(c);
        if (c.fitsDefault) {
            ASSERT_GE(id, 0);
            const size_t grown = TrackingAllocator::bytesInUse() - before;
            // Before maps were sized to their members an empty object alone took 64 KiB.
            EXPECT_LT(grown, 64 * c.text.size()) << grown << " bytes for " << c.text.size();
            std::printf("%s: %zu bytes of text made %zu tracked bytes\n", c.name, c.text.size(), grown);
        } else {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(liveContainers(), 0);
            // ASSERT rather than EXPECT, because the next check reads logLines[0].
            ASSERT_EQ(logLines.size(), 1u);
            EXPECT_NE(logLines[0].find("per byte of the file"), std::string::npos) << logLines[0];
        }
        // The second pass needs empty tables, or its container and byte checks would count this
        // decode's result.
        destroyAllContainers();

        // A budget far below what the text makes.
        textDecodeBudgets.jsonDecode = textDecodeBudgets.csvGrid = 64 * 1024;
        logLines.clear();
        EXPECT_EQ(decode(c), -1);
        EXPECT_EQ(liveContainers(), 0);
        EXPECT_EQ(TrackingAllocator::bytesInUse(), before);
        ASSERT_EQ(logLines.size(), 1u);
        // The budget key is required only of texts that pass by default; the comma text may be
        // refused by the per-byte limit instead.
        if (c.fitsDefault) {
            EXPECT_NE(logLines[0].find(c.csv ? kCsvGridBudgetKey : kJsonDecodeBudgetKey), std::string::npos)
                << logLines[0];
        }
        textDecodeBudgets = TextDecodeBudgets{};
    }
}

}  // namespace
