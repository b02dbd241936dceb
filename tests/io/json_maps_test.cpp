// JSON texts of maps and lists, checked against Python's json module
// (tests/io/json_reference.py): the decoder's wrappers and retry, null and
// boolean members, nesting limits both ways, every value kind the encoder
// writes, maps that hold themselves, and random round trips through Python.
#include "io/json_maps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "script_objects/json_object.h"

namespace {

std::string python(const std::string& mode, const std::string& input) {
    std::string output;
    const int status = runProcessWithInput("python3 " PLAYFORM_SOURCE_DIR "/tests/io/json_reference.py " + mode, input,
                                           testing::TempDir() + "json-reference-input", output);
    EXPECT_EQ(status, 0) << output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

std::string encoded(int32_t mapId) {
    std::string text = "unchanged";
    EXPECT_TRUE(encodeMapAsJsonText(mapId, text));
    return text;
}

Value textValue(const std::string& text) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(text.c_str());
    return v;
}

const ValueMapEntry* member(int32_t mapId, const char* name) {
    Value key = textValue(name);
    const ValueMapEntry* e = getMap(mapId) ? getMap(mapId)->find(key) : nullptr;
    key.release();
    return e;
}

void put(ValueMap& map, const Value& key, const Value& value) { ASSERT_TRUE(map.add(key, value)); }
void put(ValueMap& map, const char* name, Value value) {
    Value key = textValue(name);
    put(map, key, value);
    key.release();
    value.release();
}

class JsonMaps : public testing::Test {
protected:
    void TearDown() override { destroyAllContainers(); }
};

TEST_F(JsonMaps, DecodesTextsAsThePythonReaderReadsThem) {
    struct Case {
        const char* text;
        const char* canonical;  // of the decoded map written again, as Python reads it
    } cases[] = {
        {"  {\"a\":1}  \n", "{\"a\": 1}"},
        {"[1,null,\"x\"]", "{\"default\": [1, 0, \"x\"]}"},
        {"{\"a\":null,\"b\":true,\"c\":{\"d\":[false,{}]}}", "{\"b\": 1, \"c\": {\"d\": [0, {}]}}"},
        // A text that is neither an object nor an array goes in as a text under the member.
        {"not json", "{\"default\": \"not json\"}"},
        {"", "{\"default\": \"\"}"},
        {"{", "{\"default\": \"{\"}"},
    };
    for (const Case& c : cases) {
        const int32_t id = decodeJsonTextToMap(c.text);
        ASSERT_GE(id, 0) << c.text;
        EXPECT_EQ(python("canon", encoded(id)), c.canonical) << c.text;
        destroyValueMap(id);
    }
    // The array's member holds a marked list; null members leave no key; booleans are reals.
    const int32_t array = decodeJsonTextToMap("[1,null,\"x\"]");
    const ValueMapEntry* list = member(array, JsonDefaultMember);
    ASSERT_NE(list, nullptr);
    ContainerKind kind;
    int32_t listId;
    ASSERT_TRUE(nestedChildOf(list->value, kind, listId));
    EXPECT_EQ(kind, ContainerKind::List);
    ASSERT_EQ(getList(listId)->length, 3);
    EXPECT_EQ(getList(listId)->items[1].real, 0.0);
    const int32_t object = decodeJsonTextToMap("{\"a\":null,\"b\":true}");
    EXPECT_EQ(member(object, "a"), nullptr);
    ASSERT_NE(member(object, "b"), nullptr);
    EXPECT_EQ(member(object, "b")->value.kindWord, uint32_t(ValueKind::Real));
    EXPECT_EQ(member(object, "b")->value.real, 1.0);
}

TEST_F(JsonMaps, TextsThatDoNotParseEvenWrappedGiveMinusOne) {
    for (const char* text : {"{\"a\":}", "{\"a\":1", "\"quoted", "[1,\"x\"", "{\"a\":\"b\" \"c\"}"})
        EXPECT_EQ(decodeJsonTextToMap(text), -1) << text;
    EXPECT_EQ(getMapTable().count(), 0);  // nothing half made
    // Only the text's own bytes are read: a view cut before the closing brace is not an object.
    const std::string whole = "{\"a\":1}";
    EXPECT_EQ(decodeJsonTextToMap(std::string_view(whole.data(), whole.size() - 1)), -1);
}

TEST_F(JsonMaps, NestingIsDecodedUpToTheLimitAndRefusedPastIt) {
    auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"a\":";
        text += "1";
        for (int i = 0; i < depth; ++i) text += "}";
        return text;
    };
    auto arrays = [](int depth) { return std::string(size_t(depth), '[') + "1" + std::string(size_t(depth), ']'); };
    EXPECT_GE(decodeJsonTextToMap(objects(MaximumJsonDepth)), 0);
    EXPECT_EQ(decodeJsonTextToMap(objects(MaximumJsonDepth + 1)), -1);
    EXPECT_GE(decodeJsonTextToMap(arrays(MaximumJsonDepth)), 0);
    EXPECT_EQ(decodeJsonTextToMap(arrays(MaximumJsonDepth + 1)), -1);

    // Writing stops at the same depth: the deepest map past it is null.
    const int32_t top = createValueMap();
    int32_t holder = top;
    for (int i = 0; i < MaximumJsonDepth; ++i) {
        const int32_t child = createValueMap();
        Value v = Value::makeReal(0);
        markNestedChild(v, ContainerKind::Map, child);
        put(*getMap(holder), "a", v);
        holder = child;
    }
    const std::string text = encoded(top);
    EXPECT_EQ(text.find("{ }"), std::string::npos);
    EXPECT_NE(text.find("\"a\": null"), std::string::npos);
    EXPECT_GE(decodeJsonTextToMap(text), 0);
}

TEST_F(JsonMaps, EncodesEveryValueKindAsPythonReadsIt) {
    const int32_t listId = createValueList();
    ValueList* list = getList(listId);
    list->add(Value::makeReal(1));
    Value x = textValue("x\"\\\n");
    list->add(x);
    x.release();
    const int32_t mapId = createValueMap();
    ValueMap& map = *getMap(mapId);
    put(map, "flag", Value::makeBool(true));
    put(map, "off", Value::makeBool(false));
    put(map, "undef", Value::make(ValueKind::Undefined));
    put(map, "big", Value::makeInt64(int64_t(1) << 40));
    put(map, "small", Value::makeInt32(-7));
    put(map, "real", Value::makeReal(0.1));
    put(map, "none", Value::make(ValueKind::Null));
    Value marked = Value::makeReal(0);
    markNestedChild(marked, ContainerKind::List, listId);
    put(map, "list", marked);
    put(map, "plain", Value::makeReal(double(listId)));
    put(map, Value::makeReal(2.7), Value::makeReal(5));
    put(map, Value::makeBool(true), Value::makeReal(6));  // neither a text nor a plain real: left out
    EXPECT_EQ(python("canon", encoded(mapId)),
              "{\"2\": 5, \"big\": 1099511627776, \"flag\": true, \"list\": [1, \"x\\\"\\\\\\n\"], \"none\": null, "
              "\"off\": false, \"plain\": " +
                  std::to_string(listId) + ", \"real\": 0.1, \"small\": -7, \"undef\": {}}");

    // A pointer is written as its text, at most 15 characters.
    const int32_t pointerMap = createValueMap();
    put(*getMap(pointerMap), "p", Value::makePointer(reinterpret_cast<void*>(uintptr_t(0x7fffffffabcdef12))));
    const std::string pointerText = python("canon", encoded(pointerMap));
    EXPECT_EQ(pointerText, "{\"p\": \"0x7fffffffabcde\"}");

    // A dead map encodes to nothing and leaves the text alone.
    std::string text = "kept";
    EXPECT_FALSE(encodeMapAsJsonText(pointerMap + 100, text));
    EXPECT_EQ(text, "kept");
}

TEST_F(JsonMaps, AMapThatHoldsItselfWritesNullInItsPlace) {
    const int32_t mapId = createValueMap();
    Value self = Value::makeReal(0);
    markNestedChild(self, ContainerKind::Map, mapId);
    put(*getMap(mapId), "self", self);
    put(*getMap(mapId), "n", Value::makeReal(3));
    // A list that holds the map that holds it.
    const int32_t listId = createValueList();
    Value back = Value::makeReal(0);
    markNestedChild(back, ContainerKind::Map, mapId);
    getList(listId)->add(back);
    Value down = Value::makeReal(0);
    markNestedChild(down, ContainerKind::List, listId);
    put(*getMap(mapId), "list", down);
    EXPECT_EQ(python("canon", encoded(mapId)), "{\"list\": [null], \"n\": 3, \"self\": null}");
}

TEST_F(JsonMaps, TextsFillGivenContainersOrMakeNewOnes) {
    const int32_t mapId = createValueMap();
    put(*getMap(mapId), "a", Value::makeReal(9));
    EXPECT_EQ(createMapFromJsonText("{\"a\":1,\"b\":2}", mapId), -1);
    EXPECT_EQ(member(mapId, "a")->value.real, 9.0);  // a key present keeps its value
    EXPECT_EQ(member(mapId, "b")->value.real, 2.0);
    EXPECT_GE(createMapFromJsonText("{\"c\":3}", -1), 0);
    EXPECT_EQ(createMapFromJsonText("[1]", -1), -1);
    EXPECT_EQ(createMapFromJsonText("{\"c\":", -1), -1);

    const int32_t fresh = createListFromJsonText("{\"items\":[4,5]}", "items", -1);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(getList(fresh)->length, 2);
    EXPECT_EQ(createListFromJsonText("{\"items\":[6]}", "items", fresh), -1);
    EXPECT_EQ(getList(fresh)->length, 3);
    EXPECT_EQ(createListFromJsonText("{\"items\":[]}", "items", -1), -1);
    EXPECT_EQ(createListFromJsonText("{\"items\":7}", "items", -1), -1);
}

// Random nested maps and lists (fixed seed) written by the encoder, read and
// written again by Python, decoded and compared with what was written.
class RandomTree {
public:
    explicit RandomTree(uint32_t seed) : rng(seed) {}

    int32_t map(int depth) {
        const int32_t id = createValueMap();
        const int count = int(rng() % 5);
        for (int i = 0; i < count; ++i) {
            Value key = textValue(text());
            Value v = value(depth);
            if (!getMap(id)->add(key, v)) {
                ContainerKind kind;
                int32_t child;
                if (nestedChildOf(v, kind, child)) kind == ContainerKind::Map ? destroyValueMap(child) : destroyValueList(child);
            }
            key.release();
            v.release();
        }
        return id;
    }

private:
    std::string text() {
        static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\x01", "\xc3\xa9", "\xe2\x82\xac", "{"};
        std::string t;
        const int n = int(rng() % 8);
        for (int i = 0; i < n; ++i) t += pieces[rng() % 12];
        return t;
    }
    Value value(int depth) {
        const int kind = int(rng() % (depth < 4 ? 6 : 4));
        if (kind == 0) return Value::makeReal(double(int64_t(rng() % 2000001) - 1000000));
        if (kind == 1) return Value::makeReal(std::uniform_real_distribution<double>(-1e12, 1e12)(rng));
        if (kind <= 3) return textValue(text());
        Value v = Value::makeReal(0);
        if (kind == 4) {
            markNestedChild(v, ContainerKind::Map, map(depth + 1));
        } else {
            const int32_t id = createValueList();
            const int count = int(rng() % 5);
            for (int i = 0; i < count; ++i) {
                Value item = value(depth + 1);
                getList(id)->add(item);
                item.release();
            }
            markNestedChild(v, ContainerKind::List, id);
        }
        return v;
    }
    std::mt19937 rng;
};

bool sameValue(const Value& a, const Value& b, std::string& where);

bool sameList(int32_t a, int32_t b, std::string& where) {
    const ValueList &la = *getList(a), &lb = *getList(b);
    if (la.length != lb.length) return (where += " list length"), false;
    for (int32_t i = 0; i < la.length; ++i)
        if (!sameValue(la.items[i], lb.items[i], where)) return (where += " [" + std::to_string(i) + "]"), false;
    return true;
}

bool sameMap(int32_t a, int32_t b, std::string& where) {
    const ValueMap &ma = *getMap(a), &mb = *getMap(b);
    if (ma.size() != mb.size()) return (where += " map size"), false;
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(ma); e; e = it.next()) {
        const ValueMapEntry* other = mb.find(e->key);
        if (!other) return (where += " missing key " + std::string(e->key.stringText())), false;
        if (!sameValue(e->value, other->value, where)) return (where += " ." + std::string(e->key.stringText())), false;
    }
    return true;
}

bool sameValue(const Value& a, const Value& b, std::string& where) {
    ContainerKind ka, kb;
    int32_t ia, ib;
    const bool ca = nestedChildOf(a, ka, ia), cb = nestedChildOf(b, kb, ib);
    if (ca != cb || (ca && ka != kb)) return (where += " container kind"), false;
    if (ca) return ka == ContainerKind::Map ? sameMap(ia, ib, where) : sameList(ia, ib, where);
    if (a.kind() != b.kind()) return (where += " kind"), false;
    if (a.is(ValueKind::String)) return std::string(a.stringText()) == b.stringText() || ((where += " text"), false);
    return a.real == b.real || ((where += " real " + std::to_string(a.real) + " " + std::to_string(b.real)), false);
}

TEST_F(JsonMaps, RandomMapsComeBackFromPythonUnchanged) {
    RandomTree tree(20261215);
    std::vector<int32_t> maps;
    std::string texts;
    for (int i = 0; i < 60; ++i) {
        maps.push_back(tree.map(1));
        texts += encoded(maps.back()) + "\n";
    }
    const std::string again = python("redump", texts);
    size_t start = 0;
    for (size_t i = 0; i < maps.size(); ++i) {
        const size_t end = again.find('\n', start);
        const std::string line = again.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end + 1;
        const int32_t decoded = decodeJsonTextToMap(line);
        ASSERT_GE(decoded, 0) << line;
        std::string where;
        EXPECT_TRUE(sameMap(maps[i], decoded, where)) << where << "\n" << line;
    }
}

TEST_F(JsonMaps, PythonTextsDecodeMemberByMember) {
    const std::string texts = python("generate 77 150", "");
    std::string pairs;
    size_t start = 0;
    int count = 0;
    while (start < texts.size()) {
        size_t end = texts.find('\n', start);
        if (end == std::string::npos) end = texts.size();
        const std::string line = texts.substr(start, end - start);
        start = end + 1;
        const int32_t id = decodeJsonTextToMap(line);
        ASSERT_GE(id, 0) << line;
        pairs += line + "\n" + encoded(id) + "\n";
        destroyValueMap(id);
        ++count;
    }
    EXPECT_EQ(count, 150);
    const std::string verdicts = python("check", pairs);
    EXPECT_EQ(verdicts, [&] {
        std::string all;
        for (int i = 0; i < count; ++i) all += i ? "\nok" : "ok";
        return all;
    }()) << verdicts;
}

}  // namespace
