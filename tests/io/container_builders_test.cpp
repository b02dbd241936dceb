// The native map builders: the variadic builder called from C, creation and
// clearing by id, and the adders that take no checked id.
#include <gtest/gtest.h>

#include "io/container_builders.h"
#include "io/container_tables.h"
#include "tests/io/value_tokens.h"
#include "tests/vm/error_capture.h"

extern "C" int32_t buildEmptyPairMap(void);
extern "C" int32_t buildMixedPairMap(void);

namespace {

class Builders : public testing::Test {
protected:
    void TearDown() override { destroyAllContainers(); }

    static std::string lookup(int32_t map, const char* key) {
        Value k = Value::makeReal(0);
        k.initString(key);
        ValueMapEntry* e = getMap(map)->find(k);
        k.release();
        return e ? tokenOf(e->value) : "-";
    }
};

}  // namespace

TEST_F(Builders, PairsFromCKeepTheFirstValueOfARepeatedKey) {
    int32_t empty = buildEmptyPairMap();
    ASSERT_NE(getMap(empty), nullptr);
    EXPECT_EQ(getMap(empty)->size(), 0);

    int32_t map = buildMixedPairMap();
    ASSERT_EQ(map, empty + 1);
    EXPECT_EQ(getMap(map)->size(), 4);
    EXPECT_EQ(lookup(map, "status"), "r:1.0");
    EXPECT_EQ(lookup(map, "url"), "s:687474703a2f2f6578616d706c652e696e76616c69642f61");  // http://example.invalid/a
    EXPECT_EQ(lookup(map, "size"), "s:746578742077696e73");  // text wins
    EXPECT_EQ(lookup(map, ""), "r:-0.5");

    // The id is the lowest free one once the map is complete.
    EXPECT_TRUE(destroyValueMap(empty));
    EXPECT_EQ(buildEmptyPairMap(), empty);
}

TEST_F(Builders, ClearByIdAndTheUncheckedAdders) {
    int32_t map = createMap();
    ASSERT_GE(map, 0);
    EXPECT_TRUE(mapPutReal(map, "a", 1.5));
    EXPECT_FALSE(mapPutReal(map, "a", 2.5));
    EXPECT_TRUE(mapPutText(map, "b", "text"));
    EXPECT_TRUE(mapPutText(map, "c", nullptr));
    EXPECT_TRUE(mapPutRealByRealKey(map, 3, 4));
    EXPECT_FALSE(mapPutTextByRealKey(map, 3, "x"));
    EXPECT_TRUE(mapPutTextByRealKey(map, 5, "y"));
    EXPECT_EQ(lookup(map, "a"), "r:1.5");
    EXPECT_EQ(lookup(map, "b"), "s:74657874");
    EXPECT_EQ(lookup(map, "c"), "s:");
    EXPECT_EQ(tokenOf(getMap(map)->find(Value::makeInt32(3))->value), "r:4.0");
    EXPECT_EQ(getMap(map)->size(), 5);

    // Ids that name no map change nothing.
    for (int32_t bad : {-1, map + 1, 1 << 30}) {
        EXPECT_FALSE(mapPutReal(bad, "a", 1));
        EXPECT_FALSE(mapPutText(bad, "a", "t"));
        EXPECT_FALSE(mapPutRealByRealKey(bad, 1, 1));
        EXPECT_FALSE(mapPutTextByRealKey(bad, 1, "t"));
    }

    clearMapById(map);
    EXPECT_EQ(getMap(map)->size(), 0);

    ErrorCapture capture(true);
    clearMapById(map + 7);
    EXPECT_NE(ErrorCapture::lastReport().find("names no map"), std::string::npos);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}
