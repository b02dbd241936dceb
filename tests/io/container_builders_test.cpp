// The native map builders: the variadic builder called from C, creation and
// clearing by id, and the adders that take no checked id.
#include <gtest/gtest.h>

#include "io/container_builders.h"
#include "io/container_tables.h"
#include "io/data_structure_builtins.h"
#include "io/value_containers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value_compare.h"
#include "tests/io/value_tokens.h"
#include "tests/vm/error_capture.h"

// C linkage keeps these names unmangled, so they link to functions compiled as C.
extern "C" int32_t buildEmptyPairMap(void);
extern "C" int32_t buildMixedPairMap(void);

namespace {

// Destroys the containers after each test. Tests rely on this: one expects its first map to get id
// 0, and others use small numbers as ids that name nothing.
class Builders : public testing::Test {
protected:
    void TearDown() override { destroyAllContainers(); }

    // Answers "-" for an absent key, which differs from "s:", the token of an empty text. The
    // key's string is released once the search is over; the token is a separate string.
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
    // This map stays alive while the next one is built, which is why the second id must be one
    // higher.
    int32_t empty = buildEmptyPairMap();
    ASSERT_NE(getMap(empty), nullptr);
    EXPECT_EQ(getMap(empty)->size(), 0);

    int32_t map = buildMixedPairMap();
    ASSERT_EQ(map, empty + 1);
    EXPECT_EQ(getMap(map)->size(), 4);
    EXPECT_EQ(lookup(map, "status"), "r:1.0");
    EXPECT_EQ(lookup(map, "url"), "s:687474703a2f2f6578616d706c652e696e76616c69642f61");  // http://example.invalid/a
    // The hex spells "text wins": of the values given for this key, the first one passed stays.
    EXPECT_EQ(lookup(map, "size"), "s:746578742077696e73");  // text wins
    // An empty string is a key like any other, not a sign that the list of pairs has ended.
    EXPECT_EQ(lookup(map, ""), "r:-0.5");

    // The id is the lowest free one once the map is complete.
    EXPECT_TRUE(destroyValueMap(empty));
    EXPECT_EQ(buildEmptyPairMap(), empty);
}

TEST_F(Builders, ClearByIdAndTheUncheckedAdders) {
    int32_t map = createMap();
    ASSERT_GE(map, 0);
    EXPECT_TRUE(mapPutReal(map, "a", 1.5));
    // The adders return false for a key already present and leave its value, so "a" is still 1.5
    // below.
    EXPECT_FALSE(mapPutReal(map, "a", 2.5));
    EXPECT_TRUE(mapPutText(map, "b", "text"));
    // A null text is stored as an empty one; the key does exist and counts towards the size.
    EXPECT_TRUE(mapPutText(map, "c", nullptr));
    EXPECT_TRUE(mapPutRealByRealKey(map, 3, 4));
    // The key decides, not the kind of value: a text can't replace the number stored under 3.
    EXPECT_FALSE(mapPutTextByRealKey(map, 3, "x"));
    EXPECT_TRUE(mapPutTextByRealKey(map, 5, "y"));
    EXPECT_EQ(lookup(map, "a"), "r:1.5");
    EXPECT_EQ(lookup(map, "b"), "s:74657874");
    EXPECT_EQ(lookup(map, "c"), "s:");
    // The key was added as a real 3 and is found with an Int32 3, since equal numbers are the same
    // key whatever their kind.
    EXPECT_EQ(tokenOf(getMap(map)->find(Value::makeInt32(3))->value), "r:4.0");
    // The keys are a, b, c, 3 and 5; the two refused adds left no trace.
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
    // An id that names no map is reported as an error, but not a fatal one: no exit code is
    // recorded.
    clearMapById(map + 7);
    EXPECT_NE(ErrorCapture::lastReport().find("names no map"), std::string::npos);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// ---------------------------------------------------------------- through the data_structure built-ins

extern "C" void enqueueMixedPairs(int32_t queue);
extern "C" void enqueueNothing(int32_t queue);
extern "C" void enqueuePointerPairs(int32_t queue, void* pointer);

namespace {

// Adds the registered data-structure built-ins to the fixture. The registry is emptied before it
// is filled, so the outcome does not depend on what an earlier test registered.
class BuiltinBuilders : public Builders {
protected:
    void SetUp() override {
        freeBuiltinRegistry();
        registerDataStructureBuiltins();
    }
    void TearDown() override {
        // The override hides the base version, so it has to be called here or containers would
        // carry over into the next test. It runs while the built-ins are still registered.
        Builders::TearDown();
        freeBuiltinRegistry();
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it is in place
    // during both.
    ErrorCapture capture{true};
};

}  // namespace

TEST_F(BuiltinBuilders, TypedMapAddersStoreTheirKindsAndKeepAnExistingKey) {
    int32_t map = createMap();
    mapAddInt(map, "int", 5);
    mapAddInt64(map, "int64", 5);
    mapAddReal(map, "real", 2.5);
    mapAddText(map, "text", "hello");
    int marker = 0;
    mapAddPointer(map, "pointer", &marker);
    mapAddInt(map, "int", 6);  // present: kept
    // A plain int is stored as a real, hence "r:5.0", while the 64-bit adder keeps its own kind,
    // "l:5". The later 6 is dropped because the key exists.
    EXPECT_EQ(lookup(map, "int"), "r:5.0");
    EXPECT_EQ(lookup(map, "int64"), "l:5");
    EXPECT_EQ(lookup(map, "real"), "r:2.5");
    EXPECT_EQ(lookup(map, "text"), "s:68656c6c6f");
    Value key = Value::makeReal(0);
    key.initString("pointer");
    ValueMapEntry* e = getMap(map)->find(key);
    key.release();
    ASSERT_NE(e, nullptr);
    // Kind and address are compared directly, as the address of a local variable can't be written
    // down as an expected token.
    EXPECT_EQ(e->value.kind(), ValueKind::Pointer);
    EXPECT_EQ(e->value.ptr, &marker);
    // The stored Int64 5 compares equal to the Real 5, so a search for 5 finds it.
    Value k64 = Value::makeReal(0);
    k64.initString("int64");
    EXPECT_EQ(compareValues(getMap(map)->find(k64)->value, Value::makeReal(5), containerPrecision), 0);
    k64.release();
}

TEST_F(BuiltinBuilders, AnAddedListGoesWithItsMap) {
    int32_t map = createMap();
    int32_t list = createList();
    listAddInt(list, 1);
    listAddInt64(list, 2);
    listAddReal(list, 2.5);
    listAddText(list, "t");
    ASSERT_EQ(getList(list)->size(), 4);
    EXPECT_EQ(tokenOf(getList(list)->items[0]), "r:1.0");
    EXPECT_EQ(tokenOf(getList(list)->items[1]), "l:2");
    EXPECT_EQ(tokenOf(getList(list)->items[3]), "s:74");
    // Hands the list over to the map: destroying the map below also ends the list's id.
    mapAddList(map, "list", list);
    destroyMapById(map);
    EXPECT_EQ(getMap(map), nullptr);
    EXPECT_EQ(getList(list), nullptr);

    // Destroying again inside the table is silent; beyond it is the error.
    errorSeenFlag = 0;
    destroyMapById(map);
    EXPECT_FALSE(errorSeenFlag);
    // The first map of a test has a low id, and 5 above it lies outside the table, which raises
    // the error that a merely empty slot does not.
    destroyMapById(map + 5);
    EXPECT_TRUE(errorSeenFlag);
}

// Only map 0 exists, so the other ids here name nothing. Negative ids raise an error for maps and
// lists but are ignored for queues. The calls are lambdas without captures, as a plain function
// pointer can hold no others, so their ids are written out.
TEST_F(BuiltinBuilders, DeadAndNegativeIdsRaiseOrAreIgnored) {
    struct Case {
        const char* what;
        void (*call)();
        bool raises;
    } cases[] = {
        {"mapAddInt", [] { mapAddInt(3, "k", 1); }, true},
        {"mapAddInt64", [] { mapAddInt64(-1, "k", 1); }, true},
        {"mapAddReal", [] { mapAddReal(3, "k", 1); }, true},
        {"mapAddText", [] { mapAddText(3, "k", "t"); }, true},
        {"mapAddPointer", [] { mapAddPointer(3, "k", nullptr); }, true},
        {"mapAddList", [] { mapAddList(0, "k", 9); }, true},  // map 0 lives, list 9 does not
        {"clearListById", [] { clearListById(4); }, true},
        {"listAddInt", [] { listAddInt(4, 1); }, true},
        {"listAddText", [] { listAddText(-1, "t"); }, true},
        {"enqueue dead", [] { enqueueMixedPairs(5); }, true},
        {"enqueue negative", [] { enqueueMixedPairs(-1); }, false},
        {"dequeue negative", [] {
             Value out = Value::makeReal(7);
             dequeueValue(-1, &out);
             // An ignored dequeue leaves the output as it was, so the 7 put in beforehand is still
             // there.
             EXPECT_EQ(out.real, 7.0);
         }, false},
        {"dequeue dead", [] {
             Value out = Value::makeReal(7);
             dequeueValue(5, &out);
             out.release();
         }, true},
        {"size negative", [] { EXPECT_EQ(queueSize(-1), 0); }, false},
        {"size dead", [] { EXPECT_EQ(queueSize(5), 0); }, true},
        {"clear negative", [] { clearQueueById(-1); }, false},
        {"clear dead", [] { clearQueueById(5); }, true},
    };
    ASSERT_EQ(createMap(), 0);
    for (const Case& c : cases) {
        // The flag stays set once raised, so without this reset one raising case would make the
        // next quiet one fail.
        errorSeenFlag = 0;
        c.call();
        EXPECT_EQ(errorSeenFlag != 0, c.raises) << c.what;
    }
    // Adding the dead list 9 to map 0 must not leave an entry behind.
    EXPECT_EQ(getMap(0)->size(), 0);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST_F(BuiltinBuilders, QueuesFilledFromC) {
    int32_t queue = createQueue();
    ASSERT_GE(queue, 0);
    enqueueNothing(queue);
    EXPECT_EQ(queueSize(queue), 0);
    enqueueMixedPairs(queue);
    int marker = 0;
    enqueuePointerPairs(queue, &marker);
    EXPECT_EQ(queueSize(queue), 5);
    std::vector<std::string> got;
    Value out = Value::makeReal(0);
    // Values come out in the order they went in. The fifth is the pointer, which is checked by
    // address instead of by token.
    for (int i = 0; i < 4; ++i) {
        dequeueValue(queue, &out);
        got.push_back(tokenOf(out));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"r:1.5", "s:74657874", "r:-2.0", "r:4.0"}));
    dequeueValue(queue, &out);
    EXPECT_EQ(out.kind(), ValueKind::Pointer);
    EXPECT_EQ(out.ptr, &marker);
    // The queue is empty by now; dequeuing then yields Undefined instead of leaving the pointer in
    // out.
    dequeueValue(queue, &out);
    EXPECT_EQ(out.kind(), ValueKind::Undefined);
    enqueueMixedPairs(queue);
    clearQueueById(queue);
    EXPECT_EQ(queueSize(queue), 0);
    out.release();
}
