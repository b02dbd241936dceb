/*
 * Drives the id-to-cell map and the member stores of script objects directly, then compares what
 * they hold with a standard map or with counts the test keeps. The map tests need no setup. The
 * object tests share a fixture that runs in ObjectModelMode 1 with a fresh object, and releases it
 * before draining the pool. Ownership is observed from outside, through reference counts, the
 * number of cells in use and the destructor count in gDeleted. A test therefore takes its own
 * reference before an action that may free a record it wants to read afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "vm/script_object.h"
#include "tests/support/object_model_scope.h"
#include "vm/value.h"
#include "vm/variables.h"

namespace {

// Long random runs of inserts, replacements and lookups, compared with the
// standard map, over keys that collide in the raw hash and through many growths.
TEST(VariableIdMap, AgreesWithUnorderedMapOverRandomRuns) {
    // The fixed seed gives the same sequence each time, so a failing key can be reproduced.
    std::mt19937 random(30);
    for (int run = 0; run < 20; ++run) {
        VariableIdMap map;
        std::unordered_map<int32_t, Value*> reference;
        // Sized once and never grown, so the cell addresses kept in both maps stay valid for the
        // whole run.
        std::vector<Value> cells(4000);
        size_t nextCell = 0;
        // -1 and 0x7FFFFFFF differ in the top bit alone, and so do 0 and INT32_MIN, so two such
        // pairs are in play from the first step.
        std::vector<int32_t> keys = {-1, 0, 0x7FFFFFFF, INT32_MIN, 1, -2};
        // The limit goes from 50 in run 0 to 2900 in run 19. About two thirds of the up to 5800
        // steps then insert, and the loop's second condition stops before the 4000 cells run out.
        const int limit = 50 + run * 150;
        for (int step = 0; step < limit * 2 && nextCell < cells.size(); ++step) {
            int32_t k = int32_t(random() % 5000) - 2500;
            switch (random() % 4) {
                case 0: keys.push_back(k); break;
                // The addition is done unsigned because the same sum in int32_t could overflow,
                // which is undefined.
                case 1: keys.push_back(int32_t(uint32_t(k) + 0x80000000u)); break;  // k + 2^31
                default: break;
            }
            int32_t key = keys[random() % keys.size()];
            if (random() % 3 != 0) {
                // A fresh cell for each insert lets the returned pointer show exactly which
                // earlier insert was replaced.
                Value* cell = &cells[nextCell++];
                Value* old = map.insert(key, cell);
                auto it = reference.find(key);
                EXPECT_EQ(old, it == reference.end() ? nullptr : it->second);
                reference[key] = cell;
            }
            // The three probes are the key just used, a listed key that may not be inserted yet,
            // and an arbitrary number that is almost surely absent.
            for (int32_t probe : {key, keys[random() % keys.size()], int32_t(random())}) {
                auto it = reference.find(probe);
                ASSERT_EQ(map.find(probe), it == reference.end() ? nullptr : it->second) << "key " << probe;
            }
        }
        ASSERT_EQ(map.count(), reference.size());
        for (const auto& [key, cell] : reference) ASSERT_EQ(map.find(key), cell) << "key " << key;
        // Every live entry is listed once by position.
        std::unordered_map<int32_t, Value*> listed;
        Value* cell;
        int32_t key;
        for (uint32_t i = 0; map.entryAt(i, cell, key); ++i) listed[key] = cell;
        EXPECT_EQ(listed, reference);
        // The walk stops at this position at the latest, yet it found count() different keys, so
        // no key was listed twice.
        EXPECT_FALSE(map.entryAt(map.count(), cell, key));
    }
}

TEST(VariableIdMap, KeysSharingTheRawHashStayApart) {
    VariableIdMap map;
    Value a, b, c, d;
    // The keys form two pairs that differ in the top bit alone. A lookup that matched on the hash
    // without comparing the key could return the partner's cell.
    map.insert(-1, &a);
    map.insert(0x7FFFFFFF, &b);
    map.insert(5, &c);
    map.insert(int32_t(5u + 0x80000000u), &d);
    EXPECT_EQ(map.find(-1), &a);
    EXPECT_EQ(map.find(0x7FFFFFFF), &b);
    EXPECT_EQ(map.find(5), &c);
    EXPECT_EQ(map.find(int32_t(5u + 0x80000000u)), &d);
    EXPECT_EQ(map.count(), 4u);
}

TEST(VariableIdMap, GrowsByDoublingAndKeepsEveryEntry) {
    VariableIdMap map;
    EXPECT_EQ(map.capacity(), 8u);
    std::vector<Value> cells(100);
    for (int32_t i = 0; i < 100; ++i) map.insert(i * 7, &cells[size_t(i)]);
    // Doubling from 8 passes 128, which would have room for 100 entries. Expecting 256 shows that
    // the map grows before it is full.
    EXPECT_EQ(map.capacity(), 256u);
    for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(map.find(i * 7), &cells[size_t(i)]);
}

}  // namespace

namespace {

// Counts deletions of owned pointer targets.
int gDeleted = 0;
struct Counted : OwnedObject {
    ~Counted() override { ++gDeleted; }
};

class MemberStore : public testing::Test {
protected:
    void SetUp() override {
        ObjectModelMode = 1;
        gDeleted = 0;
        object = newScriptObject(0, ValueKind::Undefined, false);
    }
    void TearDown() override {
        ScriptObject::release(object);
        // Release puts the object into the pool, so the drain has to follow it to reach that
        // object too.
        drainObjectPool();
        ObjectModelMode = 0;
    }
    ScriptObject* object = nullptr;
};

// What a cell may hold before a store: the old content must be given back.
enum class Old { String, OwnedArray, SharedArray, OwnedPointer, UnownedPointer, Object };

// Runs eight kinds of store over six kinds of old content, 48 pairs in all, on the same member of
// one object. Each pass plants the old content, stores, then checks both the new cell and what
// became of the old holder.
TEST_F(MemberStore, EveryStoreReleasesTheOldContentAndSetsKindAndPayload) {
    ScriptObject* target = newScriptObject(0, ValueKind::Undefined, false);
    struct Store {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the object and the
        // target as parameters.
        void (*store)(ScriptObject*, ScriptObject* target);
        ValueKind kind;
    };
    const Store stores[] = {
        {"object", [](ScriptObject* o, ScriptObject* t) { o->setMemberObject("m", t, 1); }, ValueKind::Object},
        {"bool", [](ScriptObject* o, ScriptObject*) { o->setMemberBool("m", true, 1); }, ValueKind::Real},
        {"int", [](ScriptObject* o, ScriptObject*) { o->setMemberInt("m", -7, 1); }, ValueKind::Real},
        {"real", [](ScriptObject* o, ScriptObject*) { o->setMemberReal("m", 2.5, 1); }, ValueKind::Real},
        {"int64", [](ScriptObject* o, ScriptObject*) { o->setMemberInt64("m", INT64_C(1) << 40, 1); }, ValueKind::Int64},
        {"string", [](ScriptObject* o, ScriptObject*) { o->setMemberString("m", "text", 1); }, ValueKind::String},
        {"pointer", [](ScriptObject* o, ScriptObject*) { o->setMemberPointer("m", &gDeleted, 1); }, ValueKind::Pointer},
        {"null", [](ScriptObject* o, ScriptObject*) { o->setMemberNull("m", 1); }, ValueKind::Null},
    };
    for (const Store& store : stores) {
        for (Old old : {Old::String, Old::OwnedArray, Old::SharedArray, Old::OwnedPointer, Old::UnownedPointer, Old::Object}) {
            SCOPED_TRACE(store.what);
            SCOPED_TRACE(int(old));
            gDeleted = 0;
            Value* cell = object->memberSlotByName("m");
            ASSERT_NE(cell, nullptr);
            cell->clear();  // the previous store's content
            RefString* text = nullptr;
            RefArray* array = nullptr;
            Value sharer;
            sharer.setRaw(ValueKind::Undefined);
            Counted* owned = nullptr;
            switch (old) {
                case Old::String:
                    cell->initString("old");
                    // The record starts with one reference and addRef makes it two. The store's
                    // release then leaves one, and the record can still be read below.
                    text = cell->str;
                    text->addRef();  // keep it observable
                    break;
                case Old::OwnedArray:
                case Old::SharedArray:
                    cell->setRaw(ValueKind::Array);
                    // With a sharer the count goes to 2 and the store brings it back to 1. Without
                    // one the store drops the last reference, so array must not be read afterwards
                    // in the OwnedArray case.
                    cell->arr = array = newRefArray(cell);
                    if (old == Old::SharedArray) copyValue(sharer, *cell);
                    break;
                case Old::OwnedPointer:
                    *cell = Value::makePointer(owned = new Counted(), ValueFlags::Owned);
                    break;
                case Old::UnownedPointer: {
                    // Static because nothing deletes it: the cell points at it without the Owned
                    // flag, and gDeleted must stay 0 after the store.
                    static Counted kept;
                    *cell = Value::makePointer(&kept);
                    break;
                }
                // Paired with the object store, this overwrites the cell with the very object it
                // already holds.
                case Old::Object:
                    *cell = Value::makeObject(target);
                    break;
            }
            store.store(object, target);
            Value* now = object->memberSlotByName("m");
            EXPECT_EQ(now, cell);
            EXPECT_EQ(now->kind(), store.kind);
            // Each store passes 1, and the exact comparison also catches flags left over from the
            // old content.
            EXPECT_EQ(now->flags, 1u);
            if (text) {
                EXPECT_EQ(text->refCount, 1);  // only our own reference is left
                text->release();
            }
            if (old == Old::SharedArray) {
                EXPECT_EQ(array->refCount, 1);
                EXPECT_FALSE(array->owned);  // the old cell's ownership went with it
                sharer.release();
            }
            EXPECT_EQ(gDeleted, old == Old::OwnedPointer ? 1 : 0);
        }
    }
    // The loop compared kinds alone; from here the payloads are checked as well. Int and bool
    // arrive as Real numbers, -7 as -7.0 and true as 1.0.
    Value* cell = object->memberSlotByName("m");
    object->setMemberReal("m", 2.5, 4);
    EXPECT_EQ(cell->real, 2.5);
    object->setMemberInt("m", -7, 4);
    EXPECT_EQ(cell->real, -7.0);
    object->setMemberBool("m", true, 4);
    EXPECT_EQ(cell->real, 1.0);
    object->setMemberString("m", "text", 4);
    EXPECT_STREQ(cell->stringText(), "text");
    Value source;
    source.initString("shared");
    object->setMemberValue("m", source, 4);
    EXPECT_EQ(cell->str, source.str);
    // The member shares the record instead of copying the text: one reference is the source's and
    // one the cell's.
    EXPECT_EQ(source.str->refCount, 2);
    source.release();
    ScriptObject::release(target);
}

TEST_F(MemberStore, ANonExtensibleObjectChangesNothing) {
    ObjectModelScope model;
    object->setMemberReal("m", 1.0, 1);
    setInternalReal(object, InternalMember::Extensible, 0.0);
    object->setMemberReal("m", 9.0, 1);
    object->setMemberString("n", "x", 1);
    EXPECT_EQ(object->memberSlotByName("m")->real, 1.0);
    // The lookup yields a cell even for a name whose store was refused, so the refusal shows in
    // its Unset kind and not as a null pointer.
    EXPECT_EQ(object->memberSlotByName("n")->kind(), ValueKind::Unset);
}

TEST_F(MemberStore, ReleaseGivesCellsBackAndFreesWhatTheyHold) {
    ScriptObject* holder = newScriptObject(0, ValueKind::Unset, false);
    // Taken after the holder is made, so the difference counts its slots alone: ids 3, 4, 5 and 6
    // give the 4 expected below. Reading slot 3 is enough to create its cell.
    const size_t before = ValueCellPool::cellsInUse();
    EXPECT_EQ(holder->variableSlot(3).kind(), ValueKind::Unset);  // created with the default kind
    holder->variableSlot(4) = Value::makePointer(new Counted(), ValueFlags::Owned);
    static Counted kept;
    holder->variableSlot(5) = Value::makePointer(&kept);
    holder->variableSlot(6).initString("s");
    RefString* text = holder->variableSlot(6).str;
    text->addRef();
    EXPECT_EQ(ValueCellPool::cellsInUse(), before + 4);
    ScriptObject::release(holder);
    EXPECT_EQ(ValueCellPool::cellsInUse(), before);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(text->refCount, 1);
    text->release();
    // The pooled object comes back empty.
    ScriptObject* again = newScriptObject(0, ValueKind::Unset, false);
    // The same address shows that the object was reused, which gives the emptiness check below its
    // meaning.
    EXPECT_EQ(again, holder);
    EXPECT_EQ(again->variables ? again->variables->count() : 0u, 0u);
    ScriptObject::release(again);
}

TEST_F(MemberStore, SlotArrayIdsOutsideTheArrayTouchNothing) {
    ScriptObject* holder = newScriptObject(4, ValueKind::Undefined, true);
    holder->variableSlot(3) = Value::makeReal(3.0);
    // With four slots the valid ids are 0 to 3, so 4 is the first one outside. The negative ids
    // would pass a signed check against the upper bound alone.
    for (int32_t bad : {4, 100000, -1, INT32_MIN}) {
        Value& cell = holder->variableSlot(bad);
        EXPECT_EQ(cell.kind(), ValueKind::Unset);
        // Writes through the returned reference on purpose: the next request for the same id must
        // read Unset again, not the 1.0 left here.
        cell = Value::makeReal(1.0);
        EXPECT_EQ(holder->variableSlot(bad).kind(), ValueKind::Unset);
    }
    EXPECT_EQ(holder->variableSlot(3).real, 3.0);
    ScriptObject::release(holder);
}

}  // namespace
