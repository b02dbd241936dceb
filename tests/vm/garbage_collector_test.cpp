/*
 * Exercises collectGarbage on small graphs of script objects: a test builds the graph, collects,
 * then checks which objects went back to the pool. What survives must be reachable from the global
 * object, the map table's marker or an instance of the current room. Called with null the
 * collector frees; called with an object it only answers whether that object is unreachable. The
 * fixture has to switch ObjectModelMode on and install the roots first, since without either a
 * collection frees nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/tracking_allocator.h"
#include "io/container_roots.h"
#include "vm/garbage_collector.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variables.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// A stand-in map container: the values it holds are marked through the map table.
std::vector<Value> gMapContents;
// Handing each value to markValue with the collector's own mark table lets whatever the value
// refers to be followed as well.
void markTestMaps(uint8_t* marks, size_t length) {
    for (const Value& v : gMapContents) markValue(v, marks, length);
}

class Collector : public testing::Test {
protected:
    void SetUp() override {
        ObjectModelMode = 1;
        createGlobalObject(4, 4);
        setContainerTableMarker(ContainerKind::Map, markTestMaps);
        currentRoom = nullptr;
        installCollectorRoots();
    }
    // The order matters: the map values and the global object go first so that they no longer hold
    // anything, and the mode is switched off last because a collection outside it does nothing.
    void TearDown() override {
        for (Value& v : gMapContents) v.release();
        gMapContents.clear();
        setContainerTableMarker(ContainerKind::Map, nullptr);
        // A room is a local of its test and is already destroyed here, so the pointer must be
        // cleared before the collection could follow it.
        currentRoom = nullptr;
        destroyGlobalObject();
        collectGarbage(nullptr);  // frees what the test left behind
        ObjectModelMode = 0;
    }

    static ScriptObject* make() { return newScriptObject(4, ValueKind::Unset, true); }
    // WholeValueIndex stores the reference in the slot itself; a plain index such as 0 would turn
    // the slot into an array.
    static void link(ScriptObject* from, int slot, ScriptObject* to) {
        Value v = Value::makeObject(to);
        writeValueCell(from->variableSlot(slot), v, WholeValueIndex);
    }
    // Reading a freed object works because it returns to a pool for reuse and its memory stays
    // valid.
    static bool freed(ScriptObject* object) { return object->inPool != 0; }
};

TEST_F(Collector, AnUnreachableCycleIsFreed) {
    ScriptObject* a = make();
    ScriptObject* b = make();
    link(a, 0, b);
    link(b, 0, a);
    ScriptObject* kept = make();
    link(GlobalObject, 1, kept);
    link(kept, 2, kept);  // a cycle through a root survives
    // The null form returns false even though it frees two objects here, so the result says
    // nothing about how much was freed.
    EXPECT_FALSE(collectGarbage(nullptr));
    EXPECT_TRUE(freed(a));
    EXPECT_TRUE(freed(b));
    EXPECT_FALSE(freed(kept));
    EXPECT_FALSE(freed(GlobalObject));
}

TEST_F(Collector, AnObjectHeldOnlyByAnArrayElementSurvivesAndStaysUsable) {
    ScriptObject* held = make();
    ScriptObject* deeper = make();
    Value array = Value::make(ValueKind::Undefined);
    Value filler = Value::makeReal(1);
    writeValueCell(array, filler, 0);
    Value ref = Value::makeObject(held);
    // An index is row * 32000 + column, so 32003 lands beyond row 0 and the marking has to visit
    // later rows too.
    writeValueCell(array, ref, 32000 + 3);  // row 1, column 3
    setGlobalVariable(100000, WholeValueIndex, array);
    // Drops the test's own reference, leaving the global variable as the array's holder.
    array.release();
    // An array nested in a named property of the held object reaches further.
    Value inner = Value::make(ValueKind::Undefined);
    Value deepRef = Value::makeObject(deeper);
    writeValueCell(inner, deepRef, 0);
    VariableNode* node = newVariableNode("items");
    writeValueCell(node->value, inner, WholeValueIndex);
    inner.release();
    held->namedProperties->insertNode(node);

    collectGarbage(nullptr);
    ASSERT_FALSE(freed(held));
    ASSERT_FALSE(freed(deeper));
    Value v = Value::makeReal(5);
    // Variable ids count from 100000, so 100002 is slot 2 of the four that make() gives.
    EXPECT_TRUE(setInstanceVariable(held, 100002, WholeValueIndex, v));
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(getInstanceVariable(held, 100002, WholeValueIndex, out));
    EXPECT_EQ(out.real, 5.0);
    // Once the array lets go, the next collection frees both.
    Value zero = Value::makeReal(0);
    // Overwriting the global drops the array, which was the one path to held, and through its
    // "items" property to deeper.
    setGlobalVariable(100000, WholeValueIndex, zero);
    collectGarbage(nullptr);
    EXPECT_TRUE(freed(held));
    EXPECT_TRUE(freed(deeper));
}

TEST_F(Collector, AnObjectHeldOnlyByAContainerSurvivesWithoutARoom) {
    ScriptObject* held = make();
    ScriptObject* key = make();
    gMapContents.push_back(Value::makeObject(held));
    gMapContents.push_back(Value::makeObject(key));
    ASSERT_EQ(currentRoom, nullptr);
    collectGarbage(nullptr);
    EXPECT_FALSE(freed(held));
    EXPECT_FALSE(freed(key));
    Value v = Value::makeReal(9);
    EXPECT_TRUE(setInstanceVariable(held, 100001, WholeValueIndex, v));
    // The same with a room current.
    Room room;
    currentRoom = &room;
    collectGarbage(nullptr);
    EXPECT_FALSE(freed(held));
    // With the vector empty markTestMaps marks nothing, and nothing else refers to the two
    // objects.
    gMapContents.clear();
    collectGarbage(nullptr);
    EXPECT_TRUE(freed(held));
    EXPECT_TRUE(freed(key));
}

TEST_F(Collector, RoomInstancesAreRootsOnlyWhileTheRoomIsCurrent) {
    Room room;
    Instance* instance = new Instance(100001, 0);
    room.activeInstances.append(instance);
    ScriptObject* owned = make();
    Value ref = Value::makeObject(owned);
    setInstanceVariable(instance, 100000, WholeValueIndex, ref);
    ScriptObject* accessorHeld = make();
    VariableNode* node = newVariableNode("prop");
    node->value = Value::makeObject(accessorHeld);
    // Only the kind changes; the object pointer stays in the value. The collector must therefore
    // follow accessor values as it does plain object references.
    node->value.kindWord = uint32_t(ValueKind::Accessor);
    instance->namedProperties->insertNode(node);
    currentRoom = &room;
    collectGarbage(nullptr);
    EXPECT_FALSE(freed(owned));
    EXPECT_FALSE(freed(accessorHeld));
    EXPECT_NE(instance->gcIndex, -1);
    // The instance leaves the list before it is deleted, so the room, which is still current,
    // holds no dangling pointer when the next collection walks it.
    room.activeInstances.remove(instance);
    delete instance;
    collectGarbage(nullptr);
    EXPECT_TRUE(freed(owned));
    EXPECT_TRUE(freed(accessorHeld));
}

TEST_F(Collector, BeforeTheWorldFillsItsRootsNothingIsFreed) {
    Room room;
    Instance* instance = new Instance(100001, 0);
    room.activeInstances.append(instance);
    currentRoom = &room;
    ScriptObject* owned = make();
    Value ref = Value::makeObject(owned);
    setInstanceVariable(instance, 100000, WholeValueIndex, ref);
    ScriptObject* lost = make();
    markWorldRootsHook = nullptr;
    EXPECT_FALSE(collectGarbage(nullptr));
    // The object form also answers false here, although lost is unreachable: without the world's
    // roots, owned would look just as lost.
    EXPECT_FALSE(collectGarbage(lost));
    EXPECT_FALSE(freed(owned));
    EXPECT_FALSE(freed(lost));
    installCollectorRoots();
    collectGarbage(nullptr);
    EXPECT_FALSE(freed(owned));
    EXPECT_TRUE(freed(lost));
    room.activeInstances.remove(instance);
    delete instance;
    currentRoom = nullptr;
}

TEST_F(Collector, AnArrayThatHoldsItselfIsMarkedOnce) {
    ScriptObject* held = make();
    Value array = Value::make(ValueKind::Undefined);
    Value ref = Value::makeObject(held);
    writeValueCell(array, ref, 0);
    setGlobalVariable(100000, WholeValueIndex, array);
    array.release();
    // Id 100000 is slot 0. The reference is to the live cell, so the next write changes the
    // global's own array and not a copy.
    Value& global = GlobalObject->variableSlot(0);
    writeValueCell(global, global, 1);  // element 1 shares the record it lives in
    ASSERT_EQ(global.arr->rows[0].elements[1].arr, global.arr);
    collectGarbage(nullptr);
    EXPECT_FALSE(freed(held));
    // Break the loop so that the record can be freed.
    Value& self = global.arr->rows[0].elements[1];
    // The element counts as a holder of its own record, so the count could never reach zero.
    // Taking off that one reference and then overwriting the kind removes the loop.
    self.arr->refCount -= 1;
    self.setRaw(ValueKind::Undefined);
}

// Small arrays (made by writing one of their first elements) kept alive only by
// a cycle through two objects go with the objects; one reached from a root keeps
// what it holds.
TEST_F(Collector, SmallArraysInAnUnreachableCycleAreFreedWithIt) {
    ScriptObject* a = make();
    ScriptObject* b = make();
    Value piece = Value::make(ValueKind::Undefined);
    piece.initString("held by the cycle");
    Value toB = Value::makeObject(b), toA = Value::makeObject(a);
    writeValueCell(a->variableSlot(0), toB, 1);    // a's array holds b
    writeValueCell(a->variableSlot(0), piece, 0);  // and a text
    writeValueCell(b->variableSlot(0), toA, 3);    // b's array holds a
    // One reference is held by piece and one by element 0 of a's array.
    ASSERT_EQ(piece.str->refCount, 2);

    ScriptObject* kept = make();
    Value toKept = Value::makeObject(kept);
    Value rooted = Value::make(ValueKind::Undefined);
    writeValueCell(rooted, toKept, 2);
    writeValueCell(kept->variableSlot(1), piece, 0);
    setGlobalVariable(100000, WholeValueIndex, rooted);
    rooted.release();
    // The third reference is the array in kept, which a root reaches through the rooted array.
    ASSERT_EQ(piece.str->refCount, 3);

    EXPECT_FALSE(collectGarbage(nullptr));
    EXPECT_TRUE(freed(a));
    EXPECT_TRUE(freed(b));
    EXPECT_FALSE(freed(kept));
    EXPECT_EQ(piece.str->refCount, 2) << "the cycle's array let go of the text; the kept one holds it still";
    Value& element = kept->variableSlot(1).arr->rows[0].elements[0];
    ASSERT_TRUE(element.is(ValueKind::String));
    EXPECT_STREQ(element.str->text, "held by the cycle");
    piece.release();
}

// An object gives false when a root reaches it and true when none does; lost stays allocated until
// the null form runs.
TEST_F(Collector, TheObjectFormOnlyReports) {
    ScriptObject* reached = make();
    ScriptObject* lost = make();
    link(GlobalObject, 0, reached);
    EXPECT_FALSE(collectGarbage(reached));
    EXPECT_TRUE(collectGarbage(lost));
    EXPECT_FALSE(freed(lost));
    collectGarbage(nullptr);
    EXPECT_TRUE(freed(lost));
}

TEST_F(Collector, LongChainsDoNotExhaustTheStack) {
    ScriptObject* head = make();
    link(GlobalObject, 0, head);
    ScriptObject* last = head;
    std::vector<ScriptObject*> chain;
    // Marking that called itself for each link would nest 50000 calls deep. Checking the last
    // object proves that the walk got to the far end.
    for (int i = 0; i < 50000; ++i) {
        ScriptObject* next = make();
        link(last, 0, next);
        chain.push_back(next);
        last = next;
    }
    collectGarbage(nullptr);
    EXPECT_FALSE(freed(chain.back()));
    // Cutting this single link makes the whole chain unreachable, so the second collection has to
    // free it in one go.
    GlobalObject->variableSlot(0).setRaw(ValueKind::Undefined);
    collectGarbage(nullptr);
    EXPECT_TRUE(freed(chain.back()));
}

TEST_F(Collector, OutsideObjectModelModeNothingIsFreedOrAllocated) {
    ScriptObject* lost = make();
    ObjectModelMode = 0;
    const size_t blocks = TrackingAllocator::blocksInUse();
    // An unchanged stamp shows that no collection was even begun, beyond nothing being freed.
    const uint32_t stamp = CollectionStamp;
    EXPECT_FALSE(collectGarbage(nullptr));
    EXPECT_FALSE(collectGarbage(lost));
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks);
    EXPECT_EQ(CollectionStamp, stamp);
    EXPECT_FALSE(freed(lost));
    // Restored so that the collection in TearDown can free lost.
    ObjectModelMode = 1;
}

TEST_F(Collector, ReleasedObjectsAreReusedClean) {
    ScriptObject* lost = make();
    Value s;
    s.flags = 0;
    s.initString("text");
    writeValueCell(lost->variableSlot(1), s, WholeValueIndex);
    s.release();
    lost->namedProperties->insertNode(newVariableNode("name"));
    collectGarbage(nullptr);
    ASSERT_TRUE(freed(lost));
    // Asks for six slots where the pooled object had four, so reuse must resize it as well as drop
    // the old text and the "name" property.
    ScriptObject* again = newScriptObject(6, ValueKind::Unset, true);
    EXPECT_EQ(again, lost);
    EXPECT_EQ(again->slotCount, 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(again->variableSlot(i).kind(), ValueKind::Unset);
    EXPECT_EQ(again->namedProperties->count, 0);
    EXPECT_NE(again->gcIndex, -1);
}

}  // namespace
