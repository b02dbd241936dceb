// Growth the memory ceiling refuses at the VM's tracked arrays: each operation
// answers the refusal, nothing is written through a refused block, and what was
// held before stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/name_index_map.h"
#include "tests/support/lowered_ceiling.h"
#include "vm/builtins/text_builtins.h"
#include "vm/script_object.h"
#include "vm/value.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

Value stringValue(const char* text) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(text);
    return v;
}

}  // namespace

// A piece the ceiling refuses room for leaves the text as it was, and every
// later piece is refused too, so no text is ever built with a gap in it.
TEST(MemoryRefusal, AppendedTextKeepsWhatItHadAndTakesNothingAfterARefusal) {
    size_t capacity = 16;
    char* start = static_cast<char*>(allocateTracked(capacity));
    ASSERT_NE(start, nullptr);
    start[0] = '\0';
    char* cursor = start;
    ASSERT_TRUE(appendText(cursor, start, capacity, "abc"));
    char* const before = start;
    const std::string big(size_t(1) << 16, 'x');
    bool bigAdded, smallAdded;
    {
        LoweredCeiling ceiling(1);
        bigAdded = appendText(cursor, start, capacity, big.c_str());
        smallAdded = appendText(cursor, start, capacity, "d");
        EXPECT_EQ(LoweredCeiling::reports, 1);
    }
    EXPECT_FALSE(bigAdded);
    EXPECT_FALSE(smallAdded);
    EXPECT_EQ(start, before);
    EXPECT_STREQ(start, "abc");
    EXPECT_EQ(cursor, start + 3);
    EXPECT_EQ(capacity, 0u);
    freeTracked(start);
}

// The text form of a value whose text outgrows its first block: valueText
// answers null and string() an empty text, with no block left behind and the
// value untouched; with room again both give the whole text.
TEST(MemoryRefusal, TextFormsTheCeilingRefusesAnswerEmptyAndLeakNothing) {
    const std::string big(size_t(1) << 16, 'y');
    Value text = stringValue(big.c_str());
    // An array: the refusal comes mid-walk, and the walk still lets go of the rows it held.
    Value array = Value::make(ValueKind::Undefined);
    Value small = stringValue("ab");
    writeValueCell(array, small, 0);
    writeValueCell(array, text, 1);
    small.release();
    struct Case {
        const char* name;
        Value* value;
        std::string whole;
    };
    const Case cases[] = {{"text", &text, big}, {"array", &array, "[[ab," + big + "]]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t arrayRefs = array.arr->refCount;
        const size_t blocks = TrackingAllocator::blocksInUse();
        Value result = Value::make(ValueKind::Undefined);
        char* refused;
        {
            LoweredCeiling ceiling(4096);
            refused = valueText(*c.value);
            coreToText(&result, nullptr, nullptr, 1, c.value);
            EXPECT_GE(LoweredCeiling::reports, 2);
        }
        EXPECT_EQ(refused, nullptr);
        ASSERT_EQ(result.kind(), ValueKind::String);
        EXPECT_STREQ(result.stringText(), "");
        result.release();
        EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks);
        EXPECT_EQ(array.arr->refCount, arrayRefs);

        char* whole = valueText(*c.value);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(std::string(whole), c.whole);
        freeTracked(whole);
    }
    array.release();
    text.release();
}

class PooledObjects : public testing::Test {
protected:
    void SetUp() override { drainObjectPool(); }
    void TearDown() override { drainObjectPool(); }
};

// A pooled object whose slot array cannot grow to a new, larger count gives the
// array up and keeps its cells by id, as an object made without one: every id
// below the count is a cell of its own, and nothing lies outside a block.
TEST_F(PooledObjects, ASlotArrayTheCeilingRefusesToGrowGivesWayToCellsById) {
    ScriptObject* first = newScriptObject(2, ValueKind::Unset, true);
    first->variableSlot(1) = Value::makeReal(5);
    ScriptObject::release(first);
    const size_t blocks = TrackingAllocator::blocksInUse();
    ScriptObject* again;
    {
        LoweredCeiling ceiling(4096);
        again = newScriptObject(5000, ValueKind::Unset, true);
        EXPECT_GE(LoweredCeiling::reports, 1);
        ASSERT_EQ(again, first);
        EXPECT_EQ(again->slots, nullptr);
        EXPECT_EQ(again->slotCount, 5000u);
    }
    // Cells come from the cell pool, whose blocks the lowered ceiling would refuse too.
    again->variableSlot(4000) = Value::makeReal(7);
    again->variableSlot(1) = Value::makeReal(8);
    EXPECT_EQ(again->variableSlot(4000).real, 7.0);
    EXPECT_EQ(again->variableSlot(1).real, 8.0);
    EXPECT_EQ(again->variableSlot(2).kind(), ValueKind::Unset);
    ScriptObject::release(again);
    drainObjectPool();
    EXPECT_LE(TrackingAllocator::blocksInUse(), blocks);

    // With room, a pooled array grows as before and keeps its block.
    ScriptObject* grown = newScriptObject(2, ValueKind::Unset, true);
    ScriptObject::release(grown);
    grown = newScriptObject(64, ValueKind::Unset, true);
    ASSERT_NE(grown->slots, nullptr);
    EXPECT_EQ(grown->slotCapacity, 64u);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(grown->slots[i].kind(), ValueKind::Unset) << i;
    ScriptObject::release(grown);
}

// An id map with no room for a new key: the key is not stored, the map keeps
// every entry, and an object's cell for that id reads unset and keeps nothing.
TEST_F(PooledObjects, AnIdMapTheCeilingRefusesKeepsItsEntries) {
    ScriptObject* object = newScriptObject(0, ValueKind::Unset, false);
    // The map doubles past six of its first eight entries; seven fit without growth.
    for (int32_t id = 0; id < 7; ++id) object->variableSlot(id) = Value::makeReal(id * 10);
    ASSERT_NE(object->variables, nullptr);
    const uint32_t capacity = object->variables->capacity();
    const size_t cells = ValueCellPool::cellsInUse();
    Value extra = Value::makeReal(1);
    bool room;
    Value* storedExtra;
    {
        LoweredCeiling ceiling(1);
        room = object->variables->reserveOne();
        storedExtra = object->variables->insert(100, &extra);
        object->variableSlot(200) = Value::makeReal(99);
        EXPECT_GE(LoweredCeiling::reports, 1);
    }
    EXPECT_FALSE(room);
    EXPECT_EQ(storedExtra, nullptr);
    EXPECT_EQ(object->variables->find(100), nullptr);
    EXPECT_EQ(object->variables->count(), 7u);
    EXPECT_EQ(object->variables->capacity(), capacity);
    EXPECT_EQ(ValueCellPool::cellsInUse(), cells);
    EXPECT_EQ(object->variableSlot(200).kind(), ValueKind::Unset);  // made now, with room
    for (int32_t id = 0; id < 7; ++id) EXPECT_EQ(object->variableSlot(id).real, id * 10) << id;
    ScriptObject::release(object);
}

// Names past the load factor with the ceiling refusing the larger table: the
// map fills while a slot stays empty, then refuses, and every name in it is found.
TEST(MemoryRefusal, ANameMapTheCeilingRefusesFillsItsTableThenRefuses) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < 200; ++i) names.push_back("name" + std::to_string(i));
    NameIndexMap map;
    for (int32_t i = 0; i < 100; ++i) ASSERT_TRUE(map.insert(names[size_t(i)].c_str(), i));
    std::vector<bool> added(names.size(), true);
    {
        LoweredCeiling ceiling(1);
        for (size_t i = 100; i < names.size(); ++i) added[i] = map.insert(names[i].c_str(), int32_t(i));
        EXPECT_GE(LoweredCeiling::reports, 1);
    }
    const int32_t capacity = NameIndexMap::kInitialCapacity;
    EXPECT_EQ(map.capacity(), capacity);
    EXPECT_EQ(map.count(), capacity - 1);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(added[i], int32_t(i) < capacity - 1);
        const int32_t* value = map.findValue(names[i].c_str());
        if (added[i]) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, int32_t(i));
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
    // With room the map grows and takes the rest.
    for (size_t i = size_t(capacity - 1); i < names.size(); ++i) EXPECT_TRUE(map.insert(names[i].c_str(), int32_t(i)));
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(*map.findValue(names[i].c_str()), int32_t(i));
}

// Flagging an id past the flags' end when they cannot grow flags nothing and
// writes nothing past them; the flags already set stay.
TEST(MemoryRefusal, GlobalIdFlagsTheCeilingRefusesKeepTheirCount) {
    resetGlobalIdFlags();
    const int32_t count = GlobalIdFlags.count;
    flagIdGlobal(ScriptVariableBase + 5);
    bool resized;
    {
        LoweredCeiling ceiling(1);
        flagIdGlobal(ScriptVariableBase + count + 40000);
        resized = resizeGlobalIdFlags(count + 40000);
        EXPECT_EQ(LoweredCeiling::reports, 2);
    }
    EXPECT_FALSE(resized);
    EXPECT_EQ(GlobalIdFlags.count, count);
    EXPECT_TRUE(isGlobalId(ScriptVariableBase + 5));
    EXPECT_FALSE(isGlobalId(ScriptVariableBase + count + 40000));
    flagIdGlobal(ScriptVariableBase + count + 40000);
    EXPECT_TRUE(isGlobalId(ScriptVariableBase + count + 40000));
    EXPECT_TRUE(isGlobalId(ScriptVariableBase + 5));
    resetGlobalIdFlags();
}
