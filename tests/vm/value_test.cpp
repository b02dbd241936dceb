#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/allocation_count.h"
#include "base/tracking_allocator.h"
#include "tests/support/quiet_errors.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/value.h"

namespace {

Value undefinedValue() { return Value::make(ValueKind::Undefined); }

std::string textOf(Value& v) {
    char* t = valueText(v);
    std::string s(t);
    freeTracked(t);
    return s;
}

Value stringValue(const char* text) {
    Value v;
    v.flags = 0;
    v.initString(text);
    return v;
}

TEST(Value, LayoutIsSixteenBytes) {
    EXPECT_EQ(sizeof(Value), 16u);
    Value v = Value::makeInt32(7);
    EXPECT_EQ(v.kind(), ValueKind::Int32);
    v.kindWord |= 0xAB000000u;  // upper bits are masked off by kind tests
    EXPECT_EQ(v.kind(), ValueKind::Int32);
}

TEST(Value, IndexSplitting) {
    struct Case { int32_t index, row, column; } cases[] = {
        {0, 0, 0}, {31999, 0, 31999}, {32000, 1, 0}, {64001, 2, 1}, {-1, 0, -1}, {-32001, -1, -1},
    };
    for (const auto& c : cases) {
        int32_t row, column;
        splitArrayIndex(c.index, row, column);
        EXPECT_EQ(row, c.row) << c.index;
        EXPECT_EQ(column, c.column) << c.index;
    }
}

TEST(Value, WritingElementFiveOfEmptyCellMakesSixElements) {
    Value cell = undefinedValue();
    Value seven = Value::makeReal(7);
    writeValueCell(cell, seven, 5);
    ASSERT_EQ(cell.kind(), ValueKind::Array);
    ASSERT_EQ(cell.arr->rowCount, 1);
    ASSERT_EQ(cell.arr->rows[0].count, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cell.arr->rows[0].elements[i].kind(), ValueKind::Real);
        EXPECT_EQ(cell.arr->rows[0].elements[i].real, 0.0);
    }
    EXPECT_EQ(cell.arr->rows[0].elements[5].real, 7.0);
    EXPECT_EQ(textOf(cell), "[[0,0,0,0,0,7]]");
    cell.release();
}

TEST(Value, NegativeIndexRecordsFaultAndStoresNothing) {
    Value cell = undefinedValue();
    Value one = Value::makeReal(1);
    writeValueCell(cell, one, 32000 * 2 + 3);  // row 2, column 3
    ArrayIndexFault.pending = 0;
    writeValueCell(cell, one, -32001);  // row -1, column -1
    EXPECT_EQ(ArrayIndexFault.pending, 1);
    EXPECT_EQ(ArrayIndexFault.row, -1);
    EXPECT_EQ(ArrayIndexFault.column, -1);
    EXPECT_EQ(ArrayIndexFault.rowCount, 3);
    EXPECT_EQ(ArrayIndexFault.elementCount, -1);

    // A read outside the array records the fault and gives Real 0.
    Value out = stringValue("old");
    ArrayIndexFault.pending = 0;
    EXPECT_FALSE(readValueCell(out, cell, 32000 + 4));
    EXPECT_EQ(ArrayIndexFault.pending, 1);
    EXPECT_EQ(ArrayIndexFault.row, 1);
    EXPECT_EQ(ArrayIndexFault.elementCount, 0);  // row 1 exists, empty
    EXPECT_EQ(out.kind(), ValueKind::Real);
    EXPECT_EQ(out.real, 0.0);
    ArrayIndexFault.pending = 0;
    EXPECT_FALSE(readValueCell(out, cell, -1));
    EXPECT_EQ(ArrayIndexFault.column, -1);
    cell.release();
}

TEST(Value, CopyOnWriteFollowsTheOwner) {
    Value a = undefinedValue(), b = undefinedValue();
    Value one = Value::makeReal(1), two = Value::makeReal(2), three = Value::makeReal(3);
    writeValueCell(a, one, 0);  // a owns a new record
    writeValueCell(b, a, WholeValueIndex);
    ASSERT_EQ(a.arr, b.arr);
    EXPECT_EQ(a.arr->refCount, 2);

    writeValueCell(b, two, 0);  // b is not the owner: takes a private copy
    EXPECT_NE(a.arr, b.arr);
    EXPECT_EQ(textOf(a), "[[1]]");
    EXPECT_EQ(textOf(b), "[[2]]");

    writeValueCell(b, a, WholeValueIndex);
    writeValueCell(a, three, 0);  // a owns the shared record: b sees the write
    EXPECT_EQ(a.arr, b.arr);
    EXPECT_EQ(textOf(b), "[[3]]");

    // Releasing the owner lets the next holder claim the record.
    a.clear();
    EXPECT_FALSE(b.arr->owned);
    EXPECT_EQ(b.arr->refCount, 1);
    writeValueCell(b, one, 1);
    EXPECT_EQ(textOf(b), "[[3,1]]");
    b.release();
}

TEST(Value, ReadingFirstElementOfEmptyArrayAsNumberCreatesIt) {
    Value a;
    a.setRaw(ValueKind::Array);
    a.arr = newRefArray(&a);
    EXPECT_EQ(a.toReal(), 0.0);
    ASSERT_EQ(a.arr->rowCount, 1);
    EXPECT_EQ(a.arr->rows[0].count, 1);
    a.release();
}

TEST(Value, TextFormOfSelfContainingArray) {
    Value a = undefinedValue();
    Value one = Value::makeReal(1);
    writeValueCell(a, one, 0);
    Value* slot = Value::arrayElementForWrite(a, 1);
    ASSERT_NE(slot, nullptr);
    copyValue(*slot, a);  // element 1 refers to the record that holds it
    EXPECT_EQ(textOf(a), "[[1,[]]]");
    // A second, separate call prints the structure again.
    EXPECT_EQ(textOf(a), "[[1,[]]]");
    // Break the cycle so the record can be freed.
    slot = Value::findArrayElement(a, 1);
    ASSERT_NE(slot, nullptr);
    RefArray* record = slot->arr;
    --record->refCount;
    slot->setRaw(ValueKind::Undefined);
    a.release();
}

TEST(Value, TextForms) {
    struct Case { Value v; const char* text; } cases[] = {
        {Value::makeReal(3.0), "3"},
        {Value::makeReal(3.5), "3.5"},
        {Value::makeReal(-0.0), "0"},
        {Value::makeReal(1e300), "1e+300"},
        {Value::makeReal(NAN), "NaN"},
        {Value::makeReal(INFINITY), "inf"},
        {Value::makeInt32(-12), "-12"},
        {Value::makeInt64(INT64_MIN), "-9223372036854775808"},
        {Value::makeBool(true), "true"},
        {Value::makeBool(false), "false"},
        {Value::make(ValueKind::Undefined), "undefined"},
        {Value::makeObject(nullptr), "null"},
        {Value::make(ValueKind::Null), ""},
        {Value::makePointer(reinterpret_cast<void*>(0x1f)), "0x1f"},
    };
    for (auto& c : cases) EXPECT_EQ(textOf(c.v), c.text);
    Value s = stringValue("h\xC3\xA9llo");
    EXPECT_EQ(textOf(s), "h\xC3\xA9llo");
    s.release();
}

TEST(Value, Conversions) {
    struct Case {
        const char* text;
        double real;
        int32_t i32;
        int64_t i64;
        uintptr_t pointer;
        bool truth;
    } cases[] = {
        {"12abc", 12, 12, 12, 0x12abc, true},
        {"0x1A", 0, 0, 0, 26, false},
        {"  -7.9", -7.9, -7, -7, uintptr_t(0) - 7, false},
        {"", 0, 0, 0, 0, false},
        {"junk", 0, 0, 0, 0, false},
        {"99999999999", 99999999999.0, INT32_MAX, 99999999999LL, 0x99999999999, true},
        {"-99999999999", -99999999999.0, INT32_MIN, -99999999999LL, uintptr_t(-0x99999999999LL), false},
    };
    for (const auto& c : cases) {
        Value v = stringValue(c.text);
        EXPECT_DOUBLE_EQ(v.toReal(), c.real) << c.text;
        EXPECT_EQ(v.toInt(), c.i32) << c.text;
        EXPECT_EQ(v.toInt64(), c.i64) << c.text;
        EXPECT_EQ(v.toPointer(), c.pointer) << c.text;
        EXPECT_EQ(v.toBool(), c.truth) << c.text;
        v.release();
    }

    Value r = Value::makeReal(0.7);
    EXPECT_FALSE(r.toBool());
    r = Value::makeReal(-2.9);
    EXPECT_EQ(r.toInt(), -2);
    r = Value::makeReal(NAN);
    EXPECT_EQ(r.toInt(), INT32_MIN);
    EXPECT_EQ(r.toInt64(), INT64_MIN);
    r = Value::makeReal(3e9);
    EXPECT_EQ(r.toInt(), INT32_MIN);
    EXPECT_EQ(r.toInt64(), 3000000000LL);
    r = Value::makeReal(1e19);
    EXPECT_EQ(r.toInt64(), INT64_MIN);
    Value i = Value::makeInt64(2);
    EXPECT_TRUE(i.toBool());
    i = Value::makeInt64(0x100000005LL);
    EXPECT_EQ(i.toInt(), 5);
    Value n = Value::makeInt32(-3);
    EXPECT_EQ(n.toInt64(), -3);
    EXPECT_EQ(n.toReal(), -3.0);
    Value u = undefinedValue();
    EXPECT_EQ(u.toReal(), 0.0);
    EXPECT_EQ(u.toInt(), 0);
}

TEST(Value, ConversionErrors) {
    struct Case { Value v; bool realFails, intFails; } cases[] = {
        {Value::make(ValueKind::Unset), true, true},
        {Value::makePointer(nullptr), true, false},
        {Value::makeObject(nullptr), true, true},
        {Value::make(ValueKind::Null), true, true},
        {Value::make(ValueKind::Accessor), true, true},
    };
    for (auto& c : cases) {
        {
            QuietErrors q;
            EXPECT_EQ(c.v.toReal(), 0.0);
            EXPECT_EQ(q.raised(), c.realFails) << unsigned(c.v.kind());
        }
        {
            QuietErrors q;
            EXPECT_EQ(c.v.toInt(), 0);
            EXPECT_EQ(q.raised(), c.intFails) << unsigned(c.v.kind());
        }
        {
            QuietErrors q;
            EXPECT_FALSE(c.v.toBool());
        }
    }
    // Indexing a non-array and printing an unset value are errors too.
    QuietErrors q;
    Value out = undefinedValue(), real = Value::makeReal(4);
    EXPECT_TRUE(readValueCell(out, real, 3));
    EXPECT_TRUE(q.raised());
    EXPECT_EQ(out.real, 4.0);
    ScriptErrorState.pending = 0;
    Value unset = Value::make(ValueKind::Unset);
    EXPECT_EQ(textOf(unset), "");
    EXPECT_TRUE(q.raised());
}

// Text read as a real is the longest decimal prefix, as Node's parseFloat reads
// it (a text it reads as NaN is 0 here); the integer and pointer readings follow
// the C library's rules for the same texts.
TEST(Value, TextToNumberReadsTheDecimalPrefixOnly) {
    const std::vector<std::string> texts = {"0", "1", "-1", "+5", " \t\n12", "1e10", "1.5e-3", ".5", "5.", "-.e1",
                                            "0x10", "0X1p4", "0x1A", "inf", "INF", "infinity", "nan", "NaN", "-nan",
                                            "1e400", "-1e-400", "12.34.56", "2147483648", "-2147483649",
                                            "9223372036854775808", "   ", "007", "1_000", "1e", "1e+", "-0", "+.5e-2x",
                                            "0.1000000000000000055511151231257827", "4.9e-324", "2.5e-324"};
    std::string script = "const t = [";
    for (const std::string& t : texts) {
        script += "\"";
        for (char c : t) script += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
        script += "\",";
    }
    script += "];\nfor (const s of t) { let n = parseFloat(s); if (Number.isNaN(n)) n = 0; "
              "console.log(Object.is(n, -0) ? '-0' : String(n)); }\n";
    const std::string path = testing::TempDir() + "decimal_texts." + std::to_string(getpid()) + ".js";
    std::ofstream(path) << script;
    FILE* node = popen(("node " + path).c_str(), "r");
    ASSERT_NE(node, nullptr);
    std::vector<std::string> lines;
    char line[256];
    while (std::fgets(line, sizeof line, node)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    ASSERT_EQ(pclose(node), 0) << "node failed";
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const char* t = texts[i].c_str();
        Value v = stringValue(t);
        const double got = v.toReal();
        const double expected = std::strtod(lines[i].c_str(), nullptr);
        EXPECT_EQ(got, expected) << t << " node: " << lines[i];
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << t;
        long long wide = std::strtoll(t, nullptr, 10);
        int32_t narrow = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : int32_t(wide);
        EXPECT_EQ(v.toInt(), narrow) << t;
        EXPECT_EQ(v.toInt64(), wide) << t;
        EXPECT_EQ(v.toPointer(), uintptr_t(std::strtoull(t, nullptr, 16))) << t;
        v.release();
    }
    // Where parseFloat reads more than the decimal form: its words and other white space.
    for (const char* t : {"-Infinity", "Infinity", "\xC2\xA0" "1"}) {
        Value v = stringValue(t);
        EXPECT_EQ(v.toReal(), 0.0) << t;
        v.release();
    }
}

TEST(Value, StringRecordsAreShared) {
    Value a = stringValue("shared");
    Value b;
    copyValue(b, a);
    EXPECT_EQ(a.str, b.str);
    EXPECT_EQ(a.str->refCount, 2);
    EXPECT_EQ(a.str->length, 6);
    b.setString(b.stringText());  // setting from its own text is safe
    EXPECT_STREQ(b.stringText(), "shared");
    EXPECT_EQ(a.str->refCount, 1);
    Value n;
    n.flags = 0;
    n.initString(nullptr);
    EXPECT_EQ(n.stringText(), nullptr);
    EXPECT_EQ(n.str->length, 0);
    EXPECT_EQ(textOf(n), "");
    a.release();
    b.release();
    n.release();
    EXPECT_EQ(releaseString(nullptr), nullptr);
}

TEST(Value, DuplicateCopiesArraysWhole) {
    Value a = undefinedValue();
    Value one = Value::makeReal(1);
    writeValueCell(a, one, 0);
    a.flags = ValueFlags::Writable;
    Value d;
    Value::duplicate(d, a);
    EXPECT_NE(d.arr, a.arr);
    EXPECT_EQ(d.flags & ~ValueFlags::ArrayOwner, 0u);  // no attribute flags; it owns its copy
    EXPECT_TRUE(ownsArray(d));
    Value two = Value::makeReal(2);
    writeValueCell(a, two, 0);
    EXPECT_EQ(textOf(d), "[[1]]");
    a.release();
    d.release();
}

struct Counted : OwnedObject {
    static inline int live = 0;
    Counted() { ++live; }
    ~Counted() override { --live; }
};

TEST(Value, OwnedPointerIsDeletedOnRelease) {
    Value owned = Value::makePointer(new Counted, ValueFlags::Owned);
    Counted borrowedObject;
    Value borrowed = Value::makePointer(&borrowedObject);
    EXPECT_EQ(Counted::live, 2);
    owned.release();
    borrowed.release();
    EXPECT_EQ(Counted::live, 1);
}

// A copy of an owning pointer value borrows the object: only the original deletes it.
TEST(Value, CopiesOfAnOwnedPointerDoNotOwnIt) {
    Value owned = Value::makePointer(new Counted, ValueFlags::Owned | ValueFlags::Writable);
    Value copy;
    copyValue(copy, owned);
    EXPECT_EQ(copy.ptr, owned.ptr);
    EXPECT_EQ(copy.flags, uint32_t(ValueFlags::Writable));
    Value assigned = Value::makeReal(0);
    assignValue(assigned, owned);
    copy.release();
    assigned.release();
    EXPECT_EQ(Counted::live, 1);
    owned.release();
    EXPECT_EQ(Counted::live, 0);
}

// Ownership travels with the value's bytes: a value moved to another slot still
// writes in place, and whatever later occupies the old slot is not the owner.
TEST(Value, ArrayOwnershipSurvivesBitwiseMoves) {
    Value slots[2] = {undefinedValue(), undefinedValue()};
    Value one = Value::makeReal(1), two = Value::makeReal(2), three = Value::makeReal(3);
    writeValueCell(slots[0], one, 0);
    Value moved;
    std::memcpy(static_cast<void*>(&moved), &slots[0], sizeof(Value));  // as the VM stack moves values
    slots[0].setRaw(ValueKind::Undefined);
    writeValueCell(slots[1], moved, WholeValueIndex);  // a sharer
    copyValue(slots[0], moved);                        // a new holder at the old owner's address
    EXPECT_EQ(moved.arr->refCount, 3);
    writeValueCell(slots[0], two, 0);  // not the owner: takes a private copy
    EXPECT_EQ(textOf(slots[0]), "[[2]]");
    EXPECT_EQ(textOf(moved), "[[1]]");
    writeValueCell(moved, three, 0);  // the moved owner writes in place
    EXPECT_EQ(textOf(slots[1]), "[[3]]");
    EXPECT_NE(slots[0].arr, moved.arr);
    for (Value& v : slots) v.release();
    moved.release();
}

// Conversions follow element [0][0] down nested arrays, once per record: an
// array that holds itself there converts as an array holding no number.
TEST(Value, ConversionOfAnArrayHoldingItselfEnds) {
    Value a = undefinedValue();
    Value seven = Value::makeReal(7);
    writeValueCell(a, seven, 0);
    writeValueCell(a, a, 0);  // a[0] = a
    ASSERT_EQ(a.arr->rows[0].elements[0].arr, a.arr);
    EXPECT_EQ(a.toReal(), 0.0);
    EXPECT_EQ(a.toInt(), 0);
    EXPECT_EQ(a.toInt64(), 0);
    EXPECT_EQ(a.toPointer(), 0u);
    // Nested without a cycle: the innermost number.
    Value outer = undefinedValue(), inner = undefinedValue();
    Value half = Value::makeReal(2.5);
    writeValueCell(inner, half, 0);
    writeValueCell(outer, inner, 0);
    EXPECT_EQ(outer.toReal(), 2.5);
    EXPECT_EQ(outer.toInt(), 2);
    // Break the cycle so the record can be freed.
    Value& self = a.arr->rows[0].elements[0];
    --self.arr->refCount;
    self.setRaw(ValueKind::Undefined);
    a.release();
    outer.release();
    inner.release();
}

// Release and the text form walk nesting with a work list, not native recursion.
TEST(Value, DeepNestingIsPrintedAndReleasedWithoutRecursion) {
    constexpr int Depth = 200000;
    size_t blocksBefore = TrackingAllocator::blocksInUse();
    Value a = Value::makeReal(0);
    for (int k = 0; k < Depth; ++k) {
        Value b = undefinedValue();
        writeValueCell(b, a, 0);
        a.release();
        a = b;  // moves the owner
    }
    std::string text = textOf(a);
    EXPECT_EQ(text, std::string(2 * Depth, '[') + "0" + std::string(2 * Depth, ']'));
    EXPECT_EQ(a.toReal(), 0.0);
    a.release();
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
}

TEST(Value, NestedArraysSurviveRowGrowth) {
    // An element that owns a nested record keeps ownership when its row moves.
    Value outer = undefinedValue();
    Value one = Value::makeReal(1);
    Value* element = Value::arrayElementForWrite(outer, 0);
    ASSERT_NE(element, nullptr);
    writeValueCell(*element, one, 0);  // the element makes and owns a nested record
    EXPECT_TRUE(ownsArray(*element));
    writeValueCell(outer, one, 100);  // grows and moves row 0
    element = Value::findArrayElement(outer, 0);
    EXPECT_TRUE(ownsArray(*element));
    Value two = Value::makeReal(2);
    writeValueCell(*element, two, 0);  // still the owner after the move: writes in place
    EXPECT_EQ(textOf(*Value::findArrayElement(outer, 0)), "[[2]]");
    // Storing an element of the same array into a later slot reads it before the move.
    Value* first = Value::findArrayElement(outer, 0);
    writeValueCell(outer, *first, 5000);
    EXPECT_EQ(textOf(*Value::findArrayElement(outer, 5000)), "[[2]]");
    outer.release();
}

TEST(Value, ObjectTextUsesConversionMember) {
    Value o;
    o.flags = 0;
    o.initObject();
    ASSERT_NE(o.obj, nullptr);
    EXPECT_EQ(o.obj->slotCount, uint32_t(instanceVariableCount));
    EXPECT_EQ(o.obj->slots, nullptr);
    EXPECT_EQ(o.obj->variableSlot(1).kind(), ValueKind::Unset);
    auto previous = objectTextConversion;
    objectTextConversion = [](ScriptObject*, Value& result) {
        result.setString("obj");
        return true;
    };
    EXPECT_EQ(textOf(o), "obj");
    // The same object twice in one array prints once.
    Value arr = undefinedValue();
    writeValueCell(arr, o, 0);
    writeValueCell(arr, o, 1);
    EXPECT_EQ(textOf(arr), "[[obj,]]");
    objectTextConversion = previous;
    arr.release();
    ScriptObject::release(o.obj);
}

// Random assignments and element writes against a model of contents that keeps
// its own account of sharing and ownership (never the records' fields): the
// value that made a record, or first copied it out while it had no owner, owns
// it; a write through the owner is seen by every holder of the record, any
// other write only by the writer, who takes a private copy while it shares.
TEST(Value, CopyOnWriteMatchesModel) {
    using Contents = std::vector<std::vector<double>>;
    constexpr int kVars = 6;
    size_t blocksBefore = TrackingAllocator::blocksInUse();
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Value> cells(kVars, undefinedValue());
        std::vector<Contents> model(kVars);
        std::vector<bool> isArray(kVars, false);
        // Model records: which one each cell holds, and each record's owner (-1: none).
        std::vector<int> group(kVars, -1);
        std::vector<int> ownerOf;
        auto holders = [&](int g) {
            int n = 0;
            for (int u = 0; u < kVars; ++u) n += isArray[u] && group[u] == g;
            return n;
        };
        auto newGroup = [&](int owner) {
            ownerOf.push_back(owner);
            return int(ownerOf.size()) - 1;
        };
        auto drop = [&](int u) {
            if (isArray[u] && ownerOf[size_t(group[u])] == u) ownerOf[size_t(group[u])] = -1;
        };
        auto check = [&](int step) {
            for (int v = 0; v < kVars; ++v) {
                ASSERT_EQ(cells[v].kind() == ValueKind::Array, isArray[v]) << "seed " << seed << " step " << step;
                if (!isArray[v]) continue;
                RefArray* r = cells[v].arr;
                ASSERT_EQ(size_t(r->rowCount), model[v].size()) << "seed " << seed << " step " << step << " var " << v;
                for (int32_t row = 0; row < r->rowCount; ++row) {
                    ASSERT_EQ(size_t(r->rows[row].count), model[v][size_t(row)].size());
                    for (int32_t c = 0; c < r->rows[row].count; ++c)
                        ASSERT_EQ(r->rows[row].elements[c].real, model[v][size_t(row)][size_t(c)]);
                }
            }
        };
        for (int step = 0; step < 400; ++step) {
            int v = int(rng() % kVars), w = int(rng() % kVars);
            int op = int(rng() % 10);
            if (op < 3) {  // whole assignment
                writeValueCell(cells[v], cells[w], WholeValueIndex);
                if (v != w) {
                    int g = isArray[w] ? group[w] : -1;
                    if (g >= 0 && isArray[v] && ownerOf[size_t(g)] < 0) ownerOf[size_t(g)] = w;
                    bool claims = g >= 0 && ownerOf[size_t(g)] < 0;
                    drop(v);
                    if (claims) ownerOf[size_t(g)] = v;
                    group[v] = g;
                    model[v] = model[w];
                    isArray[v] = isArray[w];
                }
            } else if (op < 8) {  // element write
                int32_t row = int32_t(rng() % 3), col = int32_t(rng() % 5);
                double x = double(rng() % 1000);
                std::vector<int> seers{v};
                if (!isArray[v]) {
                    group[v] = newGroup(v);
                } else if (ownerOf[size_t(group[v])] == v) {
                    for (int u = 0; u < kVars; ++u)
                        if (u != v && isArray[u] && group[u] == group[v]) seers.push_back(u);
                } else if (holders(group[v]) != 1) {
                    group[v] = newGroup(v);
                } else {
                    ownerOf[size_t(group[v])] = v;
                }
                Value value = Value::makeReal(x);
                writeValueCell(cells[v], value, row * ArrayRowStride + col);
                for (int u : seers) {
                    Contents& m = model[u];
                    if (!isArray[u]) m.clear();
                    isArray[u] = true;
                    if (m.size() <= size_t(row)) m.resize(size_t(row) + 1);
                    if (m[size_t(row)].size() <= size_t(col)) m[size_t(row)].resize(size_t(col) + 1, 0.0);
                    m[size_t(row)][size_t(col)] = x;
                }
            } else if (op < 9) {  // element read
                int32_t row = int32_t(rng() % 3), col = int32_t(rng() % 5);
                if (!isArray[v]) continue;
                if (ownerOf[size_t(group[v])] < 0) ownerOf[size_t(group[v])] = v;  // reading claims
                Value out = undefinedValue();
                bool inside = size_t(row) < model[v].size() && size_t(col) < model[v][size_t(row)].size();
                EXPECT_EQ(readValueCell(out, cells[v], row * ArrayRowStride + col), inside);
                EXPECT_EQ(out.real, inside ? model[v][size_t(row)][size_t(col)] : 0.0);
                out.release();
            } else {  // release
                drop(v);
                cells[v].clear();
                model[v].clear();
                isArray[v] = false;
            }
            check(step);
            if (testing::Test::HasFatalFailure()) return;
        }
        for (auto& c : cells) c.release();
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
}

TEST(Value, AppendTextGrowsBuffer) {
    size_t capacity = 4;
    char* start = static_cast<char*>(allocateTracked(capacity));
    start[0] = '\0';
    char* cursor = start;
    appendText(cursor, start, capacity, "abc");
    appendText(cursor, start, capacity, "defgh");
    EXPECT_STREQ(start, "abcdefgh");
    EXPECT_EQ(cursor, start + 8);
    EXPECT_GE(capacity, 9u);
    freeTracked(start);

    char* joined = concatText("ab", nullptr);
    EXPECT_STREQ(joined, "ab");
    freeTracked(joined);
    EXPECT_EQ(concatText(nullptr, nullptr), nullptr);
    EXPECT_EQ(boundedTextLength("abcdef", 3), 3u);
    EXPECT_EQ(boundedTextLength("ab", 10), 2u);
}

// Adding to a text in place: only a record that one holder has takes the bytes;
// its block grows geometrically, and whoever remembered the old text is told.
std::vector<const RefString*> gForgottenRecords;
void rememberForgotten(const RefString* record) { gForgottenRecords.push_back(record); }

TEST(Value, TextsGrowInPlaceOnlyWhenUnshared) {
    Value text = stringValue("ab");
    Value element = undefinedValue();
    writeValueCell(element, text, 0);  // the text is also an array element now
    RefString* record = text.str;
    ASSERT_EQ(record->refCount, 2);
    EXPECT_FALSE(appendToUnsharedString(record, "cd", 2));
    EXPECT_STREQ(record->text, "ab");
    EXPECT_EQ(record->length, 2);
    Value replaced = Value::makeReal(1);
    writeValueCell(element, replaced, 0);
    ASSERT_EQ(record->refCount, 1);

    auto* savedHook = stringRecordFreedHook;
    gForgottenRecords.clear();
    stringRecordFreedHook = rememberForgotten;
    std::string expected = "ab";
    int moves = 0;
    for (int k = 0; k < 10000; ++k) {
        const char* before = record->text;
        const char piece[] = {char('a' + k % 26), 0};
        ASSERT_TRUE(appendToUnsharedString(record, piece, 1));
        expected += piece;
        moves += record->text != before;
    }
    stringRecordFreedHook = savedHook;
    EXPECT_EQ(std::string(record->text), expected);
    EXPECT_EQ(size_t(record->length), expected.size());
    EXPECT_LE(moves, 12) << "the block doubles, so 10,000 one-byte pieces move it a dozen times at most";
    EXPECT_EQ(gForgottenRecords.size(), 10000u);
    EXPECT_EQ(gForgottenRecords.back(), record);

    Value none;
    none.flags = 0;
    none.initString(nullptr);  // a record without text is left to the plain path
    EXPECT_FALSE(appendToUnsharedString(none.str, "x", 1));
    none.release();
    text.release();
    element.release();
}

// Arrays made by writing one of their first elements: one block until a row or
// the elements grow out of it, the elements and references kept across.
TEST(Value, SmallArraysKeepTheirElementsAsTheyGrow) {
    Value piece = stringValue("kept");
    const size_t blocksBefore = TrackingAllocator::blocksInUse();
    Value array = undefinedValue();
    writeValueCell(array, piece, 2);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 1) << "record, row and elements in one block";
    for (int32_t c = 0; c < 4; ++c) {
        if (c == 2) continue;
        Value n = Value::makeReal(c * 10);
        writeValueCell(array, n, c);
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + 1);
    EXPECT_EQ(piece.str->refCount, 2);

    Value b = undefinedValue();
    writeValueCell(b, array, WholeValueIndex);
    Value n = Value::makeReal(99);
    writeValueCell(b, n, 1);  // b copies on write; the array keeps its own
    EXPECT_EQ(piece.str->refCount, 3);

    Value five = Value::makeReal(5);
    writeValueCell(array, five, 9);       // the elements leave the block
    writeValueCell(array, five, 2 * ArrayRowStride + 1);  // and so do the rows
    EXPECT_EQ(textOf(array), "[[0,10,kept,30,0,0,0,0,0,5][][0,5]]");
    EXPECT_EQ(textOf(b), "[[0,99,kept,30]]");
    Value inner = undefinedValue();
    writeValueCell(inner, array, 0);  // a small array holding the grown one
    writeValueCell(array, inner, 3);  // and a cycle of the two
    EXPECT_EQ(textOf(array), "[[0,10,kept,[[[]]],0,0,0,0,0,5][][0,5]]");
    writeValueCell(array, five, 3);   // the cycle broken again
    inner.release();
    b.release();
    array.release();
    EXPECT_EQ(piece.str->refCount, 1);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
    piece.release();
}

// Freed small arrays leave the tracked counts as they were, and the blocks
// they leave serve the next small arrays without their old elements.
TEST(Value, FreedSmallArraysLeaveTheCountsAndServeAgainEmpty) {
    Value piece = stringValue("old");
    const size_t blocksBefore = TrackingAllocator::blocksInUse();
    const size_t bytesBefore = TrackingAllocator::bytesInUse();
    constexpr int32_t Count = 1000;
    std::vector<Value> arrays(Count, undefinedValue());
    for (Value& array : arrays) {
        for (int32_t c = 0; c < 4; ++c) writeValueCell(array, piece, c);
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + Count);
    EXPECT_EQ(piece.str->refCount, 1 + 4 * Count);
    for (Value& array : arrays) array.clear();
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytesBefore);
    EXPECT_EQ(piece.str->refCount, 1);

    for (Value& array : arrays) {
        Value five = Value::makeReal(5);
        writeValueCell(array, five, 1);
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore + Count);
    for (Value& array : arrays) {
        ASSERT_EQ(textOf(array), "[[0,5]]");
        array.clear();
    }
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksBefore);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytesBefore);
    piece.release();
}

}  // namespace

// A text copy the ceiling refuses comes back empty (the report has run), and
// nothing is written through it.
TEST(Value, TextCopiesRefusedByTheCeilingComeBackNull) {
    static int reports = 0;
    reports = 0;
    const std::string big(size_t(2) << 20, 'x');
    memoryCeilingPassed = [](size_t, size_t) { ++reports; };
    setMemoryCeiling(memoryInUse() + (size_t(1) << 20));
    EXPECT_EQ(duplicateString(big.c_str()), nullptr);
    EXPECT_EQ(concatText(big.c_str(), "y"), nullptr);
    setMemoryCeiling(0);
    memoryCeilingPassed = nullptr;
    EXPECT_EQ(reports, 2);
}
