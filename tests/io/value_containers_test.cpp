// The containers' own rules: the edge cases of lists, queues, priority queues,
// maps and grids, id reuse, growth that cannot happen, nested children and the
// collector's view of container values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "tests/io/value_tokens.h"
#include "tests/support/quiet_errors.h"
#include "vm/garbage_collector.h"
#include "vm/script_object.h"
#include "vm/value_compare.h"
#include "vm/variables.h"
#include "world/rooms/room.h"

namespace {

// Container tables and the precision are process-wide, so they are put back after each test, also
// when an ASSERT leaves an edge case before its own reset.
class Containers : public testing::Test {
protected:
    void TearDown() override {
        destroyAllContainers();
        setContainerPrecision(1e-7);
    }
};

// Joins the elements with spaces. Each token names the kind as well as the number, as in i:2 and
// r:2.0, so a value that changed kind would show.
std::string tokens(const ValueList& list) {
    std::string out;
    for (int32_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + tokenOf(*list.itemAt(i));
    return out;
}

// The caller owns one reference to the text and has to release it; a container that is given the
// value takes a reference of its own.
Value text(const char* t) {
    Value v = Value::makeReal(0);
    v.initString(t);
    return v;
}

struct EdgeCase {
    const char* name;
    std::function<void()> run;
};

}  // namespace

TEST_F(Containers, EdgeCasesOfEveryKind) {
    const EdgeCase cases[] = {
        {"precision 0.01: a list finds 0.999, a map does not",
         [] {
             setContainerPrecision(-0.01);
             EXPECT_DOUBLE_EQ(containerPrecision, 0.01);
             ValueList list;
             list.add(Value::makeReal(0.999));
             EXPECT_EQ(list.indexOf(Value::makeReal(1.0)), 0);
             ValueMap map;
             map.add(Value::makeReal(0.999), Value::makeReal(5));
             // 0.999 and 1.0 differ by 0.001, inside the precision, yet a map looks keys up
             // exactly, so only the list search finds it.
             EXPECT_EQ(map.find(Value::makeReal(1.0)), nullptr);
             EXPECT_NE(map.find(Value::makeReal(0.999)), nullptr);
             // The key walks compare within the precision, as list searches do.
             map.add(Value::makeReal(50), Value::makeReal(6));
             ValueMapEntry* first = map.firstKey();
             ValueMapEntry* second = map.findNextKey(first->key);
             ASSERT_NE(second, nullptr);
             // An offset of 0.005 stays inside the precision of 0.01, so it names the first entry;
             // 20 below is near neither 0.999 nor 50 and finds nothing. The test takes the order
             // from the map instead of assuming it.
             Value nearFirst = Value::makeReal(first->key.real + 0.005);
             EXPECT_EQ(map.findNextKey(nearFirst), second);
             Value nearSecond = Value::makeReal(second->key.real - 0.005);
             EXPECT_EQ(map.findPreviousKey(nearSecond), first);
             EXPECT_EQ(map.findNextKey(Value::makeReal(20)), nullptr);
             setContainerPrecision(1e-7);
         }},
        {"setAt 5 on an empty list",
         [] {
             ValueList list;
             list.setAt(5, Value::makeInt32(9));
             // The gap from 0 to 4 is filled with real zeros. A negative index is ignored and
             // leaves six elements.
             EXPECT_EQ(tokens(list), "r:0.0 r:0.0 r:0.0 r:0.0 r:0.0 i:9");
             list.setAt(-1, Value::makeInt32(9));
             EXPECT_EQ(list.size(), 6);
         }},
        {"[2, 1, 2] sorted both ways",
         [] {
             ValueList list;
             list.add(Value::makeInt32(2));
             list.add(Value::makeReal(1));
             list.add(Value::makeReal(2));
             list.sort(false);
             // The two equal elements come out in reverse of how they went in: i:2 was added
             // before r:2.0. Ascending order below keeps them as added.
             EXPECT_EQ(tokens(list), "r:2.0 i:2 r:1.0");
             list.clear();
             list.add(Value::makeInt32(2));
             list.add(Value::makeReal(1));
             list.add(Value::makeReal(2));
             list.sort(true);
             EXPECT_EQ(tokens(list), "r:1.0 i:2 r:2.0");
         }},
        {"20 enqueues and 17 dequeues",
         [] {
             ValueQueue queue;
             for (int i = 0; i < 20; ++i) queue.enqueue(Value::makeInt32(i));
             for (int i = 0; i < 17; ++i) {
                 Value* v = queue.dequeue();
                 ASSERT_NE(v, nullptr);
                 EXPECT_EQ(v->i32, i);
             }
             // Three values are left and sit in slots 0 to 2, so the queue has moved them to the
             // front; without that the indices would be 17 and 20.
             EXPECT_EQ(queue.headIndex, 0);
             EXPECT_EQ(queue.tailIndex, 3);
             EXPECT_EQ(queue.head()->i32, 17);
             EXPECT_EQ(queue.tail()->i32, 19);
         }},
        {"removeMin order",
         [] {
             ValuePriorityQueue pq;
             Value a = text("a"), b = text("b"), c = text("c"), d = text("d");
             pq.add(a, Value::makeReal(5));
             pq.add(b, Value::makeReal(1));
             pq.add(c, Value::makeInt32(1));
             pq.add(d, Value::makeReal(7));
             Value out = Value::makeReal(0);
             // b and c tie at priority 1, although one is a real and the other an Int32; the one
             // added first is taken.
             pq.removeMin(out);
             EXPECT_STREQ(out.stringText(), "b");
             ASSERT_EQ(pq.size(), 3);
             // The last entry, d, fills the gap b left at index 1, so the arrays are not kept in
             // the order of adding: a b c d becomes a d c.
             EXPECT_STREQ(pq.values[0].stringText(), "a");
             EXPECT_STREQ(pq.values[1].stringText(), "d");
             EXPECT_STREQ(pq.values[2].stringText(), "c");
             pq.removeMax(out);
             EXPECT_STREQ(out.stringText(), "d");
             for (Value* v : {&a, &b, &c, &d, &out}) v->release();
             ValuePriorityQueue empty;
             Value none = Value::makeInt32(4);
             empty.removeMin(none);
             // Removing from an empty queue overwrites the result with real 0 and does not leave
             // the 4 there.
             EXPECT_EQ(tokenOf(none), "r:0.0");
         }},
        {"a 0 x 5 grid",
         [] {
             int32_t id = createValueGrid(0, 5);
             ValueGrid* grid = getGrid(id);
             ASSERT_NE(grid, nullptr);
             EXPECT_EQ(grid->width, 0);
             EXPECT_EQ(grid->height, 5);
             EXPECT_EQ(grid->cellCount(), 0);
             EXPECT_EQ(grid->cellAt(0, 0), nullptr);
             grid->clearTo(Value::makeReal(3));
         }},
        {"id reuse",
         [] {
             for (int i = 0; i < 5; ++i) EXPECT_EQ(createValueMap(), i);
             EXPECT_TRUE(destroyValueMap(3));
             EXPECT_FALSE(destroyValueMap(3));
             EXPECT_EQ(createValueMap(), 3);
             destroyValueMap(1);
             destroyValueMap(3);
             // Ids 1 and 3 are free, and the lowest comes first. With 0 to 4 live again, the next
             // map gets a new id, 5.
             EXPECT_EQ(createValueMap(), 1);
             EXPECT_EQ(createValueMap(), 3);
             EXPECT_EQ(createValueMap(), 5);
             EXPECT_EQ(createValueList(), 0);  // each kind has its own table
             EXPECT_EQ(getMap(-1), nullptr);
             EXPECT_EQ(getMap(6), nullptr);
         }},
        {"an Int32 key finds 1.0 and Int64 1, a text 1 does not",
         [] {
             ValueMap map;
             map.add(Value::makeReal(1), Value::makeReal(10));
             // Kinds that compare equal have to hash alike too, or the search would look in
             // another bucket.
             EXPECT_NE(map.find(Value::makeInt32(1)), nullptr);
             EXPECT_NE(map.find(Value::makeInt64(1)), nullptr);
             EXPECT_NE(map.find(Value::makeBool(true)), nullptr);
             Value one = text("1");
             EXPECT_EQ(map.find(one), nullptr);
             one.release();
             // No zero key exists yet, so the left search gives null and the right one finds 1.
             // Once 0 is added, -0.0 finds it, which means the sign of zero cannot reach the hash.
             EXPECT_NE(map.find(Value::makeReal(-0.0)), map.find(Value::makeReal(1)));
             map.add(Value::makeReal(0), Value::makeReal(11));
             EXPECT_NE(map.find(Value::makeReal(-0.0)), nullptr);
         }},
        {"an array key, Null and Enumerator keys are never found again",
         [] {
             ValueMap map;
             Value array = Value::make(ValueKind::Undefined);
             Value element = Value::makeReal(1);
             writeValueCell(array, element, 0);
             EXPECT_TRUE(map.add(array, Value::makeReal(1)));
             // A second add of the same array is accepted as new, because the search for a
             // duplicate never matches such a key. With the Null key that makes three entries.
             EXPECT_TRUE(map.add(array, Value::makeReal(2)));
             EXPECT_EQ(map.find(array), nullptr);
             array.release();
             Value null = Value::make(ValueKind::Null);
             EXPECT_TRUE(map.add(null, Value::makeReal(1)));
             EXPECT_EQ(map.find(null), nullptr);
             EXPECT_EQ(map.size(), 3);
         }},
        {"pointers order with the lower address greater",
         [] {
             int cells[2];
             EXPECT_EQ(compareValues(Value::makePointer(&cells[0]), Value::makePointer(&cells[1]), 0), 1);
             EXPECT_EQ(compareValues(Value::makePointer(&cells[1]), Value::makePointer(&cells[0]), 0), -1);
         }},
        {"initWithBuckets counts",
         [] {
             // Zero and negative requests give the default 4096. Others round up to a power of
             // two, 3 to 4 and 1000 to 1024, capped at 1048576, so INT32_MAX must not overflow on
             // the way. The mask is the count less one.
             for (auto [asked, made] : std::vector<std::pair<int32_t, int32_t>>{
                      {0, 4096}, {-5, 4096}, {1, 1}, {3, 4}, {1000, 1024}, {1 << 30, 1 << 20}, {INT32_MAX, 1 << 20}}) {
                 ValueMap* map = ValueMap::initWithBuckets(asked);
                 EXPECT_EQ(map->table.mask + 1, made) << asked;
                 delete map;
             }
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// A map sized like a default one walks in the default map's order however its
// entries come: from one entry, through doubling up to the default bucket count
// and past it, with removals between and find, next and previous agreeing.
TEST_F(Containers, AMapSizedLikeADefaultOneWalksInTheSameOrder) {
    auto walk = [](const ValueMap& map) {
        std::vector<std::string> keys;
        ValueMapIterator it;
        for (ValueMapEntry* e = it.init(map); e; e = it.next())
            keys.push_back(e->key.is(ValueKind::String) ? e->key.stringText() : std::to_string(e->key.real));
        return keys;
    };
    for (int32_t sizedFor : {0, 1, 3, 100, 4096}) {
        // The counts lie below and above the default 4096 buckets, so the sized map is compared
        // before, during and after its growth.
        for (int32_t count : {1, 7, 300, 5000, 9000}) {
            SCOPED_TRACE(std::to_string(sizedFor) + " sized, " + std::to_string(count) + " entries");
            ValueMap plain;
            ValueMap* sized = ValueMap::sizedLikeDefault(sizedFor);
            for (int32_t i = 0; i < count; ++i) {
                // Text and number keys, some removed again on the way.
                Value key = Value::makeReal(double(i * 7919 % 10007));
                // 7919 and 10007 are primes and i stays below 10007, so no two numbers repeat and
                // each add must report a new key. Every third entry is text instead.
                if (i % 3 == 0) key.initString(("k" + std::to_string(i)).c_str());
                EXPECT_TRUE(plain.add(key, Value::makeReal(i)));
                EXPECT_TRUE(sized->add(key, Value::makeReal(i)));
                if (i % 5 == 4) {
                    // Entry i - 2 may have been added as text: at i = 14, entry 12 is k12, so its
                    // number is absent. Both maps must then agree that nothing was removed.
                    Value gone = Value::makeReal(double((i - 2) * 7919 % 10007));
                    EXPECT_EQ(plain.remove(gone), sized->remove(gone));
                }
                key.release();
            }
            ASSERT_EQ(walk(plain), walk(*sized));
            ASSERT_EQ(plain.size(), sized->size());
            ValueMapIterator it;
            for (ValueMapEntry* e = it.init(plain); e; e = it.next()) {
                ASSERT_NE(sized->find(e->key), nullptr);
                const ValueMapEntry* next = plain.findNextKey(e->key);
                const ValueMapEntry* sizedNext = sized->findNextKey(e->key);
                ASSERT_EQ(next == nullptr, sizedNext == nullptr);
                if (next) {
                    EXPECT_EQ(compareValues(next->key, sizedNext->key, 0), 0);
                }
                const ValueMapEntry* previous = plain.findPreviousKey(e->key);
                const ValueMapEntry* sizedPrevious = sized->findPreviousKey(e->key);
                ASSERT_EQ(previous == nullptr, sizedPrevious == nullptr);
                if (previous) {
                    EXPECT_EQ(compareValues(previous->key, sizedPrevious->key, 0), 0);
                }
            }
            EXPECT_EQ(compareValues(plain.lastKey()->key, sized->lastKey()->key, 0), 0);
            delete sized;
        }
    }
    // Sized for few entries, the map takes few buckets.
    ValueMap* small = ValueMap::sizedLikeDefault(3);
    EXPECT_EQ(small->table.mask + 1, 4);
    delete small;
}

// A map of a few buckets keeps them in its own block: an empty map asks for no
// other block, and one that grows past them moves its entries to a bucket
// block and still finds every key, in insertion order while one bucket holds them.
TEST_F(Containers, ASmallMapKeepsItsBucketsInItsOwnBlock) {
    const size_t before = TrackingAllocator::blocksInUse();
    ValueMap* empty = ValueMap::sizedLikeDefault(0);
    ASSERT_NE(empty, nullptr);
    // The map object itself does not show in this count, so a difference would mean a separate
    // block for buckets.
    EXPECT_EQ(TrackingAllocator::blocksInUse(), before);
    EXPECT_EQ(empty->find(Value::makeReal(1)), nullptr);
    delete empty;

    for (int32_t buckets : {1, 2, 4}) {
        ValueMap map(buckets);
        std::vector<double> added;
        for (int32_t i = 0; i < 40; ++i) {
            // 101 is a prime above 40, so the forty keys differ: 0, 37, 74, 10 and on.
            const double key = double(i * 37 % 101);
            ASSERT_TRUE(map.add(Value::makeReal(key), Value::makeReal(i)));
            added.push_back(key);
            // Looks up every key added so far after each add, so an entry lost while the buckets
            // grow is caught at the add that lost it.
            for (int32_t k = 0; k <= i; ++k) {
                const ValueMapEntry* e = map.find(Value::makeReal(added[size_t(k)]));
                ASSERT_NE(e, nullptr) << "bucket count " << buckets << ", key " << added[size_t(k)];
                EXPECT_EQ(e->value.real, k);
            }
        }
        EXPECT_EQ(map.size(), 40);
        EXPECT_GT(map.table.mask + 1, 4);
        map.clear();
        EXPECT_TRUE(map.add(Value::makeReal(5), Value::makeReal(6)));
        EXPECT_EQ(map.find(Value::makeReal(5))->value.real, 6);
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), before);
}

TEST_F(Containers, GrowthThatCannotHappenRaisesAndChangesNothing) {
    QuietErrors errors;
    ValueList list;
    list.add(Value::makeReal(1));
    // The list would need INT32_MAX + 1 elements, a count that does not fit an int32_t.
    EXPECT_FALSE(list.setAt(INT32_MAX, Value::makeReal(2)));
    EXPECT_TRUE(errors.raised());
    EXPECT_EQ(tokens(list), "r:1.0");

    ScriptErrorState.pending = 0;
    ValueGrid grid;
    ASSERT_TRUE(grid.init(2, 3));
    grid.setCell(1, 2, Value::makeReal(7));
    // Ten thousand million cells do not fit a 32-bit count. The grid keeps its size and its cells,
    // so the refusal has to come before anything is released.
    EXPECT_FALSE(grid.resizeKeeping(100000, 100000));
    EXPECT_TRUE(errors.raised());
    EXPECT_EQ(grid.width, 2);
    EXPECT_EQ(grid.height, 3);
    EXPECT_EQ(grid.cellAt(1, 2)->real, 7);

    // Negative sizes are refused without an error: the built-in reports them.
    ScriptErrorState.pending = 0;
    EXPECT_FALSE(grid.reset(-1, 4));
    EXPECT_EQ(createValueGrid(3, -2), -1);
    EXPECT_FALSE(errors.raised());
    EXPECT_EQ(grid.width, 2);
}

TEST_F(Containers, GridResizeKeepsTheOverlapAndCopiesAreDeep) {
    int32_t id = createValueGrid(3, 2);
    ValueGrid* grid = getGrid(id);
    Value s = text("cell");
    grid->setCell(2, 1, s);
    grid->setCell(0, 0, Value::makeReal(4));
    grid->setCell(3, 0, Value::makeReal(9));  // outside: nothing
    s.release();
    // The width changes from 3 to 4, so a cell has to be carried over by its coordinates, and new
    // cells become real 0.
    ASSERT_TRUE(grid->resizeKeeping(4, 4));
    EXPECT_STREQ(grid->cellAt(2, 1)->stringText(), "cell");
    EXPECT_EQ(grid->cellAt(0, 0)->real, 4);
    EXPECT_EQ(tokenOf(*grid->cellAt(3, 3)), "r:0.0");
    ValueGrid copy;
    copy.copyFrom(grid);
    // Shrinking lets go of the text at 2, 1 in the source; the copy must still hold it.
    ASSERT_TRUE(grid->resizeKeeping(1, 1));
    EXPECT_EQ(copy.width, 4);
    EXPECT_STREQ(copy.cellAt(2, 1)->stringText(), "cell");
    EXPECT_TRUE(destroyValueGrid(id));
}

TEST_F(Containers, AMapOfManyKeysKeepsShortChainsAndWalksInOrder) {
    ValueMap map;
    const int n = 100000;
    for (int i = 0; i < n; ++i) ASSERT_TRUE(map.add(Value::makeInt32(i), Value::makeReal(i * 2)));
    EXPECT_GE(map.table.mask + 1, n / 2);
    int64_t walked = 0;
    for (int i = 0; i < n; ++i) {
        // The keys are Int32 but the hash is taken of a real: equal numbers share a hash. Its low
        // bits, kept by the mask, pick the bucket.
        uint32_t h = hashValue(Value::makeReal(i));
        for (ValueHashNode* node = map.table.buckets[h & uint32_t(map.table.mask)].first; node; node = node->next) {
            ++walked;
            if (node->entry.key.i32 == i) break;
        }
    }
    // Average number of nodes visited to find a key. Staying below two shows that the buckets grew
    // with the entries.
    EXPECT_LT(double(walked) / n, 2.0);
    // findNextKey and findPreviousKey follow the iterator's order from each key's own entry.
    std::vector<int32_t> order;
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(map); e; e = it.next()) order.push_back(e->key.i32);
    ASSERT_EQ(order.size(), size_t(n));
    EXPECT_EQ(map.firstKey()->key.i32, order.front());
    EXPECT_EQ(map.lastKey()->key.i32, order.back());
    for (size_t i = 0; i < order.size(); ++i) {
        ValueMapEntry* next = map.findNextKey(Value::makeReal(order[i]));
        ValueMapEntry* previous = map.findPreviousKey(Value::makeInt64(order[i]));
        // -1 stands for no neighbour, which works because the keys start at 0.
        ASSERT_EQ(next ? next->key.i32 : -1, i + 1 < order.size() ? order[i + 1] : -1);
        ASSERT_EQ(previous ? previous->key.i32 : -1, i > 0 ? order[i - 1] : -1);
    }
    EXPECT_EQ(map.findNextKey(Value::makeReal(-1)), nullptr);
}

TEST_F(Containers, TextKeyedWalksStartAtTheKeysOwnEntry) {
    ValueMap map;
    std::vector<Value> keys;
    for (int i = 0; i < 20000; ++i) {
        keys.push_back(text(("key" + std::to_string(i)).c_str()));
        map.add(keys.back(), Value::makeReal(i));
    }
    int visited = 0;
    // Each step looks its key up again, so a search that walked from the first entry would take
    // time in the square of 20000.
    for (ValueMapEntry* e = map.firstKey(); e; e = map.findNextKey(e->key)) ++visited;
    EXPECT_EQ(visited, 20000);
    for (Value& k : keys) k.release();
}

TEST_F(Containers, CopiesAreIndependentAndKeepVacatedSlotsApart) {
    ValueStack stack;
    Value s = text("top");
    stack.push(Value::makeReal(1));
    stack.push(s);
    ValueStack copy;
    copy.copyFrom(&stack);
    // pop gives a pointer into the vacated slot, which still holds its text until a push reuses
    // it.
    EXPECT_STREQ(stack.pop()->stringText(), "top");
    stack.push(Value::makeReal(3));  // the vacated slot is released before reuse
    EXPECT_STREQ(copy.top()->stringText(), "top");
    ValueQueue queue;
    queue.enqueue(s);
    ValueQueue queueCopy;
    queueCopy.copyFrom(&queue);
    queue.clear();
    EXPECT_STREQ(queueCopy.head()->stringText(), "top");
    ValueMap map;
    map.add(s, s);
    ValueMap mapCopy;
    mapCopy.copyFrom(&map);
    map.clear();
    EXPECT_STREQ(mapCopy.find(s)->value.stringText(), "top");
    ValueList list;
    list.add(s);
    // Copying a list onto itself must not clear it first, or the element would be lost before it
    // is read.
    list.copyFrom(&list);
    EXPECT_EQ(list.size(), 1);
    s.release();
}

// ------------------------------------------------------------ nested children

namespace {

// A nested child is a real holding the child's id, plus a mark for its kind and a serial that
// tells this child from a later container with the same id.
Value marked(ContainerKind kind, int32_t id) {
    Value v = Value::makeReal(0);
    markNestedChild(v, kind, id);
    return v;
}

}  // namespace

TEST_F(Containers, ClearDestroysMarkedChildrenAndRemoveAtDoesNot) {
    int32_t holder = createValueList();
    int32_t child = createValueMap();
    ValueList* list = getList(holder);
    list->add(marked(ContainerKind::Map, child));
    // Taking an element out leaves the child alive; clearing the list or destroying it takes the
    // marked child along.
    list->removeAt(0);
    EXPECT_NE(getMap(child), nullptr);
    list->add(marked(ContainerKind::Map, child));
    list->clear();
    EXPECT_EQ(getMap(child), nullptr);
    EXPECT_NE(getList(holder), nullptr);

    // A map destroys a marked list child held in a value, not in a key.
    int32_t map = createValueMap();
    int32_t keyChild = createValueList();
    int32_t valueChild = createValueList();
    getMap(map)->add(marked(ContainerKind::List, keyChild), marked(ContainerKind::List, valueChild));
    // A plain real finds the marked key, so marks play no part in comparing keys. Removing an
    // entry spares its child, as removeAt does.
    getMap(map)->remove(Value::makeReal(keyChild));
    EXPECT_NE(getList(valueChild), nullptr);
    getMap(map)->add(marked(ContainerKind::List, keyChild), marked(ContainerKind::List, valueChild));
    EXPECT_TRUE(destroyValueMap(map));
    EXPECT_EQ(getList(valueChild), nullptr);
    EXPECT_NE(getList(keyChild), nullptr);
}

TEST_F(Containers, ACopyDestroyedAfterItsSourceSparesAContainerThatReusedTheId) {
    int32_t source = createValueList();
    int32_t child = createValueList();
    getList(source)->add(marked(ContainerKind::List, child));
    int32_t copy = createValueList();
    getList(copy)->copyFrom(getList(source));
    EXPECT_TRUE(destroyValueList(source));
    EXPECT_EQ(getList(child), nullptr);
    // Ids are handed out lowest first, so the two new lists take the ids of the source and then of
    // its child.
    EXPECT_EQ(createValueList(), source);
    int32_t reused = createValueList();
    ASSERT_EQ(reused, child);
    // The copy's mark still names this id, but its serial belongs to the destroyed child, so the
    // new list is spared.
    EXPECT_TRUE(destroyValueList(copy));
    EXPECT_NE(getList(reused), nullptr);
}

TEST_F(Containers, MarksThatNameNoChildAreSkipped) {
    int32_t map = createValueMap();
    ValueList list;
    // None of these is an id. Cut to 32 bits, 4294967296 + map would turn into map itself, and
    // -2147483649 is one below the smallest int32_t, so the range has to be checked before
    // converting.
    for (double r : {std::nan(""), HUGE_VAL, -HUGE_VAL, 4294967296.0 + map, -2147483649.0}) {
        Value v = marked(ContainerKind::Map, map);
        v.real = r;
        list.add(v);
    }
    list.add(marked(ContainerKind::Map, 12345));  // no such map
    Value plain = Value::makeReal(map);
    plain.kindWord |= NestedContainerFlag::Map;  // a mark without its serial
    list.add(plain);
    list.clear();
    EXPECT_NE(getMap(map), nullptr);
}

TEST_F(Containers, SelfMarksCyclesAndDeepChainsEndCleanly) {
    int32_t self = createValueMap();
    getMap(self)->add(Value::makeReal(1), marked(ContainerKind::Map, self));
    getMap(self)->clear();
    EXPECT_NE(getMap(self), nullptr);
    getMap(self)->add(Value::makeReal(1), marked(ContainerKind::Map, self));
    EXPECT_TRUE(destroyValueMap(self));

    int32_t a = createValueList();
    int32_t b = createValueMap();
    getList(a)->add(marked(ContainerKind::Map, b));
    getMap(b)->add(Value::makeReal(0), marked(ContainerKind::List, a));
    getList(a)->clear();  // b goes; a stays, empty
    EXPECT_EQ(getMap(b), nullptr);
    ASSERT_NE(getList(a), nullptr);
    b = createValueMap();
    getList(a)->add(marked(ContainerKind::Map, b));
    getMap(b)->add(Value::makeReal(0), marked(ContainerKind::List, a));
    // b points back at a, which is already being destroyed, so the walk has to end there and not
    // free a twice.
    EXPECT_TRUE(destroyValueList(a));
    EXPECT_EQ(getMap(b), nullptr);

    // A chain of lists with a map every thousandth link.
    const int depth = 200000;
    int32_t root = createValueList();
    int32_t previous = root;
    bool previousIsMap = false;
    for (int i = 1; i < depth; ++i) {
        // True at 1000, 2000 and so on, so the walk also has to cross between the two tables.
        const bool isMap = i % 1000 == 0;
        int32_t next = isMap ? createValueMap() : createValueList();
        Value mark = marked(isMap ? ContainerKind::Map : ContainerKind::List, next);
        if (previousIsMap) getMap(previous)->add(Value::makeReal(0), mark);
        else getList(previous)->add(mark);
        previous = next;
        previousIsMap = isMap;
    }
    // Destroying the root brings down all 200000 links. A recursive call for each would go that
    // deep on the stack.
    EXPECT_TRUE(destroyValueList(root));
    int live = 0;
    getListTable().forEachLive([&](int32_t, ValueList*) { ++live; });
    getMapTable().forEachLive([&](int32_t, ValueMap*) { ++live; });
    EXPECT_EQ(live, 0);
}

// ------------------------------------------------------------ collector

namespace {

class ContainerCollection : public Containers {
protected:
    void SetUp() override {
        ObjectModelMode = 1;
        createGlobalObject(4, 4);
        currentRoom = nullptr;
        installCollectorRoots();
    }
    // Replaces the base TearDown. Containers go first, so that the objects they held are
    // unreachable when the collector runs, and the mode is reset only after that run.
    void TearDown() override {
        destroyAllContainers();
        destroyGlobalObject();
        collectGarbage(nullptr);
        ObjectModelMode = 0;
    }
    static ScriptObject* make() { return newScriptObject(4, ValueKind::Unset, true); }
    // Reads the object after its collection, which works because a freed one is kept in a pool and
    // marked there.
    static bool freed(ScriptObject* object) { return object->inPool != 0; }
};

}  // namespace

TEST_F(ContainerCollection, ObjectsHeldOnlyByContainersSurviveUntilTheContainerGoes) {
    ScriptObject* inMap = make();
    ScriptObject* inQueue = make();
    ScriptObject* inGrid = make();
    int32_t map = createValueMap();
    getMap(map)->add(Value::makeReal(1), Value::makeObject(inMap));
    int32_t queue = createValueQueue();
    getQueue(queue)->enqueue(Value::makeObject(inQueue));
    ASSERT_EQ(getQueue(queue)->dequeue()->obj, inQueue);  // the slot is vacated, not emptied
    int32_t grid = createValueGrid(2, 2);
    getGrid(grid)->setCell(1, 1, Value::makeObject(inGrid));

    collectGarbage(nullptr);
    EXPECT_FALSE(freed(inMap));
    EXPECT_FALSE(freed(inQueue));
    EXPECT_FALSE(freed(inGrid));

    destroyValueMap(map);
    destroyValueQueue(queue);
    destroyValueGrid(grid);
    collectGarbage(nullptr);
    EXPECT_TRUE(freed(inMap));
    EXPECT_TRUE(freed(inQueue));
    EXPECT_TRUE(freed(inGrid));
}

// Seeded random marks, copies, clears and destroys over lists and maps, with
// ids that may be stale, freed or reused: nothing may crash or be used after
// it is freed (the sanitizers watch), and every live id stays usable.
TEST_F(Containers, RandomNestingCopyingAndDestroyingStaysSound) {
    uint32_t state = 12345;
    // A generator with a fixed seed repeats the same steps in each run. The shift drops the low
    // bits, which repeat soonest in a generator of this sort.
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        // 24 ids are few enough that a step can hit a live container, one destroyed earlier or one
        // not yet made.
        const int32_t a = int32_t(next(24)), b = int32_t(next(24));
        const ContainerKind kind = next(2) ? ContainerKind::Map : ContainerKind::List;
        switch (next(9)) {
            case 0: createValueList(); break;
            case 1: createValueMap(); break;
            case 2:
                if (ValueList* l = getList(a)) l->add(marked(kind, b));
                break;
            case 3:
                // With four keys, set often overwrites an entry that already holds a marked child.
                if (ValueMap* m = getMap(a)) m->set(Value::makeReal(next(4)), marked(kind, b));
                break;
            case 4:
                // b may be dead, giving null, or equal to a, so copyFrom meets a missing source
                // and itself.
                if (ValueList* l = getList(a)) l->copyFrom(getList(b));
                if (ValueMap* m = getMap(a)) m->copyFrom(getMap(b));
                break;
            case 5:
                if (ValueList* l = getList(a)) l->clear();
                break;
            case 6:
                if (ValueMap* m = getMap(a)) m->clear();
                break;
            case 7: destroyValueList(a); break;
            case 8: destroyValueMap(a); break;
        }
    }
    // size() reads every live container once more, so one that was freed but left in its table
    // would be touched here.
    getListTable().forEachLive([](int32_t, ValueList* l) { EXPECT_GE(l->size(), 0); });
    getMapTable().forEachLive([](int32_t, ValueMap* m) { EXPECT_GE(m->size(), 0); });
}

// Entries removed and added again (their nodes reused) against std::map, with
// number keys of every kind and text keys whose records are shared with the
// test: the contents, a walk that meets every key once, and the records'
// counts, which fall back to the test's own reference when the map empties.
TEST_F(Containers, ReusedEntriesMatchAPlainMapAndGiveBackTheirTextReferences) {
    constexpr int KeyCount = 300;
    std::vector<Value> texts;
    for (int k = 0; k < KeyCount; ++k) texts.push_back(text(("t" + std::to_string(k)).c_str()));
    // Key k: a text for odd k; for even k a number in one of three kinds that compare alike.
    auto keyOf = [&](int k, int form) {
        if (k % 2) return texts[size_t(k)];
        switch (form % 3) {
            case 0: return Value::makeReal(k);
            case 1: return Value::makeInt32(k);
            default: return Value::makeInt64(k);
        }
    };
    ValueMap map;
    // Holds what the map should: a value from 0 up is an index into texts, and a negative one,
    // -step - 1, is the number step. Step 0 gives -1, so the two never overlap.
    std::map<int, int> reference;
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 8) & 0xFFFF; };
    for (int step = 0; step < 20000; ++step) {
        // Of four operations one adds, one replaces and two remove, so entries keep going away and
        // coming back.
        const int k = int(next() % KeyCount), form = int(next()), op = int(next() % 4);
        const Value key = keyOf(k, form);
        if (op == 0) {
            // add gives true only for a new key and leaves an existing value alone, just as
            // emplace does.
            EXPECT_EQ(map.add(key, texts[size_t((k + 1) % KeyCount)]), reference.count(k) == 0);
            reference.emplace(k, (k + 1) % KeyCount);
        } else if (op == 1) {
            map.replace(key, Value::makeReal(step));
            reference[k] = -step - 1;
        } else {
            EXPECT_EQ(map.remove(key), reference.erase(k) == 1);
        }
    }
    ASSERT_EQ(size_t(map.size()), reference.size());
    for (const auto& [k, stored] : reference) {
        const ValueMapEntry* e = map.find(keyOf(k, k));
        ASSERT_NE(e, nullptr) << k;
        if (stored < 0) {
            EXPECT_EQ(tokenOf(e->value), tokenOf(Value::makeReal(-stored - 1))) << k;
        } else {
            // Compares record addresses, not texts: the map must share the test's record and not
            // copy it.
            EXPECT_EQ(e->value.str, texts[size_t(stored)].str) << k;
        }
    }
    std::map<int, int> walked;
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(map); e; e = it.next()) {
        // The + 1 steps over the leading t, so t17 gives 17; number keys of three kinds become one
        // int.
        const int k = e->key.is(ValueKind::String) ? std::stoi(e->key.str->text + 1) : int(e->key.toReal());
        ++walked[k];
    }
    EXPECT_EQ(walked.size(), reference.size());
    for (const auto& [k, times] : walked) EXPECT_EQ(times, 1) << k;
    map.clear();
    for (Value& t : texts) {
        // Two or more would mean that a removed or replaced entry kept its reference; below one,
        // that it gave back a reference it did not hold.
        EXPECT_EQ(t.str->refCount, 1) << t.str->text;
        t.release();
    }
}
