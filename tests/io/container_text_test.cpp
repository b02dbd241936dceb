// The container text forms: byte-exact texts against tests/io/container_text_reference.py
// (Python's struct), round trips of random containers, and texts that must fail.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "io/container_tables.h"
#include "io/container_text.h"
#include "io/value_containers.h"
#include "tests/support/run_process.h"
#include "vm/value_compare.h"

namespace {

// The Python script runs once, on the first call, because the static map is filled by an
// immediately invoked lambda; later calls return the same map. Its output is read as
// whitespace-separated pairs of a name and a hex text, so neither part can be empty or hold a
// space. The lambda returns a value, which rules out ASSERT, so after a failed run it still stores
// what was printed.
const std::map<std::string, std::string>& reference() {
    static std::map<std::string, std::string> texts = [] {
        std::map<std::string, std::string> out;
        std::string output;
        std::string command = "python3 " + std::string(PLAYFORM_SOURCE_DIR) + "/tests/io/container_text_reference.py";
        EXPECT_EQ(runProcess(command, output), 0);
        std::istringstream in(output);
        std::string name, text;
        while (in >> name >> text) out[name] = text;
        return out;
    }();
    return texts;
}

// A name the script didn't print is reported as a failure and gives an empty string. EXPECT_NE
// doesn't stop the function, so the end iterator is tested again before it is dereferenced.
std::string ref(const std::string& name) {
    auto it = reference().find(name);
    EXPECT_NE(it, reference().end()) << name;
    return it == reference().end() ? std::string() : it->second;
}

// Owner of one Value for the length of a scope: the destructor releases whatever v holds at that
// time, even if a test has replaced it since. Build one in place and don't copy it, because the
// implicit copy would release the same value again.
struct Held {
    Value v;
    explicit Held(Value value) : v(value) {}
    // The value is given the Undefined kind before initString builds the string in it, the same
    // order randomValue uses.
    explicit Held(const char* text) { v.setRaw(ValueKind::Undefined); v.initString(text); }
    ~Held() { v.release(); }
};

// Builds an array from pairs of flat index and element. A flat index is row * ArrayRowStride +
// column, so 0 and 1 are the first two elements of row 0. The array comes into being through the
// first write, so an empty list of pairs returns a plain Undefined value. The caller releases the
// result, and still releases its own elements too.
Value arrayOf(std::initializer_list<std::pair<int32_t, Value>> elements) {
    Value a = Value::make(ValueKind::Undefined);
    for (const auto& [index, element] : elements) {
        Value* slot = Value::arrayElementForWrite(a, index);
        if (slot) assignValue(*slot, element);
    }
    return a;
}

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF, which a plain char may hold.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ContainerText, WritesTheReferenceBytes) {
    {
        ValueList list;
        Held one(Value::makeReal(1)), ab("ab");
        list.add(one.v);
        list.add(ab.v);
        EXPECT_EQ(list.writeText(), ref("list_ab"));
    }
    {
        ValueQueue queue;
        Held a("a"), b("b");
        queue.enqueue(a.v);
        queue.enqueue(b.v);
        // One item is dequeued before writing, so the text describes a queue that has already
        // moved on. Read back, it must have size 1 with "b" at its head.
        queue.dequeue();
        const std::string text = queue.writeText();
        EXPECT_EQ(text, ref("queue_after_dequeue"));
        ValueQueue back;
        ASSERT_TRUE(back.readText(text.c_str(), false));
        ASSERT_EQ(back.size(), 1);
        EXPECT_STREQ(back.head()->stringText(), "b");
    }
    {
        ValueGrid grid;
        ASSERT_TRUE(grid.init(2, 3));
        for (int x = 0; x < 2; ++x) {
            // Each cell gets its own number, 0, 1, 2 for x = 0 and 10, 11, 12 for x = 1, so a text
            // written in the wrong axis order can't match.
            for (int y = 0; y < 3; ++y) grid.setCell(x, y, Value::makeReal(x * 10 + y));
        }
        EXPECT_EQ(grid.writeText(), ref("grid_2x3"));
    }
    {
        ValuePriorityQueue queue;
        Held p("p"), q("q");
        // The items go in with priority 5 before 2, so insertion order and priority order differ
        // and the bytes show which one the text follows.
        queue.add(p.v, Value::makeReal(5));
        queue.add(q.v, Value::makeReal(2));
        EXPECT_EQ(queue.writeText(), ref("priority_two"));
    }
    {
        ValueMap map;
        Held k("k"), one("one");
        map.add(k.v, Value::makeReal(7));
        map.add(Value::makeReal(1), one.v);
        // The order of map entries comes from the map's own table, which the Python script doesn't
        // know. The script therefore supplies the head and each entry as separate pieces, and the
        // loop joins them in iterator order. This pins the bytes of each entry and requires
        // writeText to follow ValueMapIterator.
        std::string expected = ref("map_head");
        ValueMapIterator it;
        for (ValueMapEntry* e = it.init(map); e; e = it.next()) {
            expected += e->key.kind() == ValueKind::String ? ref("map_entry_k") : ref("map_entry_1");
        }
        EXPECT_EQ(map.writeText(), expected);
    }
    {
        ValueStack stack;
        Held x("x");
        Held inner(arrayOf({{0, Value::makeReal(1)}, {1, x.v}}));
        Held empty(arrayOf({}));
        // arrayOf({}) leaves an Undefined value, not an array without elements, so the array is
        // put together by hand: a new RefArray and then the Array kind word. The Held destructor
        // releases it like any other value.
        empty.v.release();
        empty.v = Value::make(ValueKind::Undefined);
        empty.v.arr = newRefArray(&empty.v);
        empty.v.kindWord = uint32_t(ValueKind::Array);
        Held outer(arrayOf({{0, inner.v}, {1, empty.v}}));
        // A second, empty row.
        Value::arrayElementForWrite(outer.v, ArrayRowStride);
        // Writing an element is what makes row 1 exist, so its count is set back to 0 afterwards.
        // Row 0 holds two nested arrays and row 1 stays present with nothing in it.
        outer.v.arr->rows[1].count = 0;
        stack.push(Value::makeInt32(-5));
        // 2^40 + 3 has a high half of 256 and a low half of 3. Dropping or swapping a half would
        // change the number.
        stack.push(Value::makeInt64((int64_t(1) << 40) + 3));
        stack.push(outer.v);
        const std::string text = stack.writeText();
        EXPECT_EQ(text, ref("stack_ints"));
        ValueStack back;
        // The text is read in lower case and must write back identical to the original, so the
        // reader takes hex digits of either case.
        ASSERT_TRUE(back.readText(lower(text).c_str(), false));
        EXPECT_EQ(back.writeText(), text);
        EXPECT_EQ(back.items[0].kindWord, uint32_t(ValueKind::Int32));
        EXPECT_EQ(back.items[1].i64, (int64_t(1) << 40) + 3);
    }
}

// Pointers and child marks mean something only inside the running program, so both must come back
// as Undefined. The pointer half reads the text into the same list that held the pointer, which
// also shows that a successful read replaces the old items.
TEST(ContainerText, PointersAndMarkedChildrenDoNotTravel) {
    int target = 0;
    ValueList list;
    list.add(Value::makePointer(&target));
    EXPECT_EQ(list.writeText(), ref("pointer_list"));
    ASSERT_TRUE(list.readText(ref("pointer_list").c_str(), false));
    EXPECT_EQ(list.items[0].kind(), ValueKind::Undefined);

    // A list item marked as a child map: the kind word alone; it reads back Undefined
    // and the child stays alive.
    destroyAllContainers();
    // These two containers live in the global tables because a mark names its child by kind and
    // table id; a local ValueMap would have no id to name.
    int32_t holder = createValueList();
    int32_t child = createValueMap();
    ValueList* h = getList(holder);
    Value marked = Value::makeReal(0);
    markNestedChild(marked, ContainerKind::Map, child);
    h->add(marked);
    h->add(Value::makeReal(4));
    const std::string text = h->writeText();
    // Eight hex digits make one 32-bit number. Skipping 16 digits passes the code and the count,
    // so digits 16 to 23 are the first item's kind word. The size check that follows shows nothing
    // extra was written for the marked item.
    EXPECT_EQ(text.substr(16, 8), ref("marked_list").substr(16, 8));
    EXPECT_EQ(text.size(), ref("marked_list").size());
    ValueList copy;
    ASSERT_TRUE(copy.readText(text.c_str(), false));
    EXPECT_EQ(copy.items[0].kind(), ValueKind::Undefined);
    // The second item proves that the reader stayed in step: had it expected a number after the
    // marked kind word, the 4 would be lost.
    EXPECT_EQ(copy.items[1].real, 4);
    EXPECT_NE(getMap(child), nullptr);
    destroyAllContainers();
}

TEST(ContainerText, OlderAndLegacyLayouts) {
    ValueList list;
    // The flag is false here, so the reader has to recognise the older layout from the text
    // itself. Only the legacy layout further down is asked for by passing true.
    ASSERT_TRUE(list.readText(ref("older_list").c_str(), false));
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list.items[0].real, 2.5);
    EXPECT_STREQ(list.items[1].stringText(), "hi");
    ASSERT_EQ(list.items[2].kind(), ValueKind::Array);
    EXPECT_EQ(list.items[2].arr->rows[0].elements[0].real, 3);
    // For this item only the kind survives: it is still an Int32, but its number reads as 0.
    EXPECT_EQ(list.items[3].kindWord, uint32_t(ValueKind::Int32));
    EXPECT_EQ(list.items[3].i64, 0);
    EXPECT_EQ(list.items[4].kindWord, uint32_t(ValueKind::Bool));

    // The same list is read into again, so its five items must give way to the three in this text.
    ASSERT_TRUE(list.readText(ref("legacy_list").c_str(), true));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.items[0].kind(), ValueKind::Real);
    EXPECT_EQ(list.items[0].real, 1.5);
    EXPECT_STREQ(list.items[1].stringText(), "word");
    EXPECT_EQ(list.items[2].kind(), ValueKind::Real);
    EXPECT_EQ(list.items[2].real, 4);

    ValueQueue queue;
    ASSERT_TRUE(queue.readText(ref("legacy_queue_v1").c_str(), true));
    EXPECT_STREQ(queue.head()->stringText(), "q");

    ValueMap map;
    ASSERT_TRUE(map.readText(ref("older_map").c_str()));
    // The seven keys are 1, "name", 4, "k", 8, "long" and "odd". The repeated "k" counts once.
    EXPECT_EQ(map.size(), 7);
    // The lambdas return -999 or "-" for an absent key, so a lost entry fails its comparison
    // instead of dereferencing null.
    auto real = [&](const Value& key) { ValueMapEntry* e = map.find(key); return e ? e->value.real : -999; };
    auto text = [&](const Value& key) { ValueMapEntry* e = map.find(key); return e ? std::string(e->value.stringText()) : "-"; };
    Held name("name"), k("k"), longKey("long"), odd("odd");
    EXPECT_EQ(real(Value::makeReal(1)), 2);
    EXPECT_EQ(real(name.v), -3.5);
    EXPECT_EQ(text(Value::makeReal(4)), "four");
    EXPECT_EQ(text(k.v), "v");  // the repeated key keeps its first value
    EXPECT_EQ(real(Value::makeReal(8)), 0.5);  // missing low bytes are 0; lower case read
    EXPECT_EQ(real(longKey.v), 6);             // only the first 8 byte pairs count
    EXPECT_EQ(text(odd.v), "ab");              // the lone nibble is dropped
}

TEST(ContainerText, RandomContainersRoundTrip) {
    // The seed is fixed, so every run builds the same containers and a failure can be repeated.
    std::mt19937 engine(20261216);
    struct { std::mt19937& e; uint32_t next() { return uint32_t(e()); } } random{engine};
    // A lambda can't name itself, so it receives itself as the self parameter. Below depth 2 the
    // modulus drops from 7 to 6, which removes the array case; arrays therefore appear at depths
    // 0, 1 and 2 only and the recursion ends. The caller owns the value returned.
    auto randomValue = [&](int depth, auto& self) -> Value {
        switch (random.next() % (depth > 2 ? 6 : 7)) {
            // Dividing by 7 mostly gives fractions without a finite binary form, which fill the
            // low bits of the double as well as the high ones.
            case 0: return Value::makeReal(double(int32_t(random.next())) / 7.0);
            case 1: return Value::makeBool(random.next() & 1);
            case 2: return Value::makeInt32(int32_t(random.next()));
            // The shift binds tighter than the OR, so this is (a << 20) | b: a non-negative number
            // below 2^52, often too large for 32 bits.
            case 3: return Value::makeInt64(int64_t(random.next()) << 20 | random.next());
            case 4: return Value::make(ValueKind::Undefined);
            case 5: {
                Value v = Value::make(ValueKind::Undefined);
                std::string s;
                for (uint32_t n = random.next() % 12; n > 0; --n) s += char('a' + random.next() % 26);
                // These two bytes are one UTF-8 character. They make each string non-empty and put
                // bytes above 0x7F into it, where a signed char could spoil the hex.
                s += "\xC3\xA9";
                v.initString(s.c_str());
                return v;
            }
            default: {
                Value a = Value::make(ValueKind::Undefined);
                // At least one element is written, since an array is only created by its first
                // write.
                for (uint32_t n = 1 + random.next() % 4; n > 0; --n) {
                    Value e = self(depth + 1, self);
                    // Picks one of three rows and one of three columns. The same place may come up
                    // twice, in which case the later element replaces the earlier, and skipped
                    // places leave gaps in the array.
                    int32_t index = int32_t(random.next() % 3) * ArrayRowStride + int32_t(random.next() % 3);
                    assignValue(*Value::arrayElementForWrite(a, index), e);
                    // assignValue gives the array its own hold on the element, so this one is
                    // released here.
                    e.release();
                }
                return a;
            }
        }
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<Value> values;
        for (uint32_t n = random.next() % 40; n > 0; --n) values.push_back(randomValue(0, randomValue));
        ValueList list;
        ValueStack stack;
        ValueQueue queue;
        ValuePriorityQueue priority;
        ValueMap map;
        ValueGrid grid;
        // The size is taken from the number of values, while the loop below places value i at (i %
        // 5, i / 5). With 23 values the grid is 3 by 4, and value 3 goes to (3, 0), outside it.
        // The loop relies on setCell accepting such positions without storing anything.
        grid.init(int32_t(values.size() % 5), int32_t(values.size() / 5));
        for (size_t i = 0; i < values.size(); ++i) {
            list.add(values[i]);
            stack.push(values[i]);
            queue.enqueue(values[i]);
            priority.add(values[i], Value::makeReal(double(i)));
            map.add(Value::makeReal(double(i)), values[i]);
            grid.setCell(int32_t(i % 5), int32_t(i / 5), values[i]);
        }
        // Odd rounds write a queue that has lost its head. With no values this dequeues from an
        // empty queue.
        if (round % 2) queue.dequeue();
        // The containers must hold their values independently by now: every check below runs after
        // these releases.
        for (Value& v : values) v.release();

        // Writes a container, reads the text into a new one of the same type and compares a second
        // writing with the first. The read call is passed in because ValueMap::readText takes no
        // legacy flag. The ASSERT returns from this lambda only, so the other containers are still
        // checked.
        auto check = [](auto& original, auto&& read) {
            const std::string text = original.writeText();
            std::remove_reference_t<decltype(original)> back;
            ASSERT_TRUE(read(back, text));
            EXPECT_EQ(back.writeText(), text);
        };
        check(list, [](ValueList& c, const std::string& t) { return c.readText(t.c_str(), false); });
        check(stack, [](ValueStack& c, const std::string& t) { return c.readText(t.c_str(), false); });
        check(queue, [](ValueQueue& c, const std::string& t) { return c.readText(t.c_str(), false); });
        check(priority, [](ValuePriorityQueue& c, const std::string& t) { return c.readText(t.c_str(), false); });
        check(map, [](ValueMap& c, const std::string& t) { return c.readText(t.c_str()); });
        check(grid, [](ValueGrid& c, const std::string& t) { return c.readText(t.c_str(), false); });
        ValueList back;
        ASSERT_TRUE(back.readText(list.writeText().c_str(), false));
        // Arrays compare by record, so they are checked through the texts above.
        for (int32_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(back.items[i].kindWord, list.items[i].kindWord) << i;
            if (!list.items[i].is(ValueKind::Array)) {
                // The precision of 0 asks for exact equality, so a real that is merely close
                // doesn't pass.
                EXPECT_EQ(compareValues(back.items[i], list.items[i], 0), 0) << i;
            }
        }
    }
}

TEST(ContainerText, BadTextsFailAndKeepTheContainer) {
    ValueList list;
    list.add(Value::makeReal(9));
    // The list's text is its fingerprint: after each refused read, writing it again must give this
    // same string.
    const std::string kept = list.writeText();

    // A map's code into a list.
    EXPECT_FALSE(list.readText(ref("map_head").c_str(), false));
    EXPECT_EQ(list.writeText(), kept);

    // Any text into a map empties it first, valid or not.
    ValueMap map;
    map.add(Value::makeReal(1), Value::makeReal(2));
    // This is a valid text, but for a list. The map has to end up empty although nothing was read.
    EXPECT_FALSE(map.readText(kept.c_str()));
    EXPECT_EQ(map.size(), 0);
    map.add(Value::makeReal(1), Value::makeReal(2));
    EXPECT_FALSE(map.readText("x"));
    EXPECT_EQ(map.size(), 0);

    // Counts, sizes and indices that do not fit what follows.
    auto text = [](std::initializer_list<int32_t> ints) {
        // Builds a text from 32-bit numbers alone. For example, {302, -1} becomes
        // 2E010000FFFFFFFF: the list code with its low byte first, then a count of -1.
        ContainerTextStream s;
        for (int32_t n : ints) s.writeInt32(n);
        return s.toHexText();
    };
    // After code 302 comes the item count, then the kind of the first item: 1 is a string,
    // followed by its length, and 2 an array, followed by its row count and each row's element
    // count. Every case stops right after the bad number, so a reader must weigh it against the
    // bytes left instead of allocating for 2^31 - 1 items.
    struct Case { const char* what; std::string text; } cases[] = {
        {"huge list", text({302, INT32_MAX})},
        {"negative list", text({302, -1})},
        {"huge string", text({302, 1, 1, INT32_MAX})},
        {"negative string", text({302, 1, 1, -4})},
        {"huge array rows", text({302, 1, 2, INT32_MAX})},
        {"huge array row", text({302, 1, 2, 1, INT32_MAX})},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(list.readText(c.text.c_str(), false)) << c.what;
        EXPECT_EQ(list.writeText(), kept) << c.what;
    }
    ValueQueue queue;
    for (const std::string& t : {text({202, 1, 2, 4, 0, 0, 0, 0}), text({202, 5, 0, 4}), text({202, 0, -1, 4}),
                                 text({202, 1, 0, INT32_MAX})}) {
        EXPECT_FALSE(queue.readText(t.c_str(), false)) << t;
    }
    ValueGrid grid;
    // The products matter as much as the single numbers. 65536 * 65536 is 2^32, which wraps to 0
    // in 32 bits and would look like a grid without cells.
    for (const std::string& t : {text({602, INT32_MAX, INT32_MAX}), text({602, -1, 0}), text({602, 0, -3}),
                                 text({602, 65536, 65536})}) {
        EXPECT_FALSE(grid.readText(t.c_str(), false)) << t;
    }
    ValuePriorityQueue priority;
    // INT32_MAX / 2 + 1 is 2^30. Each entry is a value with a priority, and twice 2^30 is one more
    // than an int32_t can hold.
    EXPECT_FALSE(priority.readText(text({502, INT32_MAX / 2 + 1}).c_str(), false));
    ValueStack stack;
    EXPECT_FALSE(stack.readText(text({102, INT32_MAX}).c_str(), false));
    EXPECT_FALSE(map.readText(text({402, INT32_MAX}).c_str()));

    // Arrays nested 64 deep read; 65 do not.
    auto nested = [](int depth) {
        // Each level is kind 2, one row, one element, and the innermost is an array without rows.
        // A depth of 2 gives 302, 1, 2, 1, 1, 2, 0. These texts are well formed, so depth alone
        // decides between the two results below.
        ContainerTextStream s;
        s.writeInt32(302);
        s.writeInt32(1);
        for (int i = 0; i < depth; ++i) {
            s.writeInt32(2);
            s.writeInt32(i + 1 < depth ? 1 : 0);
            if (i + 1 < depth) s.writeInt32(1);
        }
        return s.toHexText();
    };
    EXPECT_TRUE(list.readText(nested(64).c_str(), false));
    EXPECT_FALSE(list.readText(nested(65).c_str(), false));
}

TEST(ContainerText, TruncatedTextsFailAtEveryCut) {
    Held s("text"), a(arrayOf({{0, Value::makeReal(1)}, {1, Value::makeInt64(3)}}));
    ValueList list;
    ValueStack stack;
    ValueQueue queue;
    ValuePriorityQueue priority;
    ValueGrid grid;
    ValueMap map;
    grid.init(2, 2);
    // These are plain copies of s.v and a.v that nobody releases; the Held objects own the
    // contents and must outlive the filling loop.
    const Value values[] = {s.v, a.v, Value::makeReal(2), Value::makeInt32(5)};
    for (int i = 0; i < 4; ++i) {
        list.add(values[i]);
        stack.push(values[i]);
        queue.enqueue(values[i]);
        priority.add(values[i], Value::makeReal(i));
        // The four values land at (0,0), (1,0), (0,1) and (1,1), so the 2 by 2 grid is completely
        // filled.
        grid.setCell(i % 2, i / 2, values[i]);
        map.add(Value::makeReal(i), values[i]);
    }
    // Reads every proper prefix of a container's text back into that same container, which must
    // refuse it and stay as it was. Cut 0 is the empty text and odd cuts split a hex pair. The
    // loop stops short of the full size, since the whole text is valid.
    auto cuts = [](auto& container, auto&& read) {
        const std::string full = container.writeText();
        for (size_t cut = 0; cut < full.size(); ++cut) {
            EXPECT_FALSE(read(container, full.substr(0, cut))) << cut;
            EXPECT_EQ(container.writeText(), full) << cut;
        }
    };
    cuts(list, [](ValueList& c, const std::string& t) { return c.readText(t.c_str(), false); });
    cuts(stack, [](ValueStack& c, const std::string& t) { return c.readText(t.c_str(), false); });
    cuts(queue, [](ValueQueue& c, const std::string& t) { return c.readText(t.c_str(), false); });
    cuts(priority, [](ValuePriorityQueue& c, const std::string& t) { return c.readText(t.c_str(), false); });
    cuts(grid, [](ValueGrid& c, const std::string& t) { return c.readText(t.c_str(), false); });
    const std::string full = map.writeText();
    for (size_t cut = 0; cut < full.size(); ++cut) {
        // A failed read empties a map, so the shared helper can't be used. Each cut gets a fresh
        // map with one entry, which shows that the emptying took place.
        ValueMap m;
        m.add(Value::makeReal(1), Value::makeReal(1));
        EXPECT_FALSE(m.readText(full.substr(0, cut).c_str())) << cut;
        EXPECT_EQ(m.size(), 0) << cut;
    }
}

TEST(ContainerText, AGridWithoutRowsIsReadWithoutWalkingItsWidth) {
    // Width 2^31 - 1 and no rows: twelve bytes, no cells.
    ContainerTextStream s;
    // Writes the code, the width and the height. The cell count is 0, so no bytes are missing, but
    // a reader looping over columns would still go round 2^31 - 1 times. The width has to be kept
    // too, or the text wouldn't write back the same.
    for (int32_t n : {int32_t(ContainerTextCode::GridV2), INT32_MAX, 0}) s.writeInt32(n);
    const std::string text = s.toHexText();
    ValueGrid grid;
    ASSERT_TRUE(grid.readText(text.c_str(), false));
    EXPECT_EQ(grid.width, INT32_MAX);
    EXPECT_EQ(grid.height, 0);
    EXPECT_EQ(grid.writeText(), text);
}
