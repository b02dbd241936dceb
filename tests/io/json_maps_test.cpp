// JSON texts of maps and lists, checked against Python's json module
// (tests/io/json_reference.py): the decoder's wrappers and retry, null and
// boolean members, nesting limits both ways, every value kind the encoder
// writes, maps that hold themselves, and random round trips through Python.
#include "io/json_maps.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "io/container_tables.h"
#include "io/json_text_reader.h"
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

int32_t liveMapsAndLists() {
    int32_t live = 0;
    getMapTable().forEachLive([&](int32_t, ValueMap*) { ++live; });
    getListTable().forEachLive([&](int32_t, ValueList*) { ++live; });
    return live;
}

// The map the library's reader makes of an object text (the decoder's slower
// path), or -1 when the library does not read the text as an object.
int32_t libraryMap(const std::string& text) {
    json_tokener* tokener = json_tokener_new_ex(MaximumJsonDepth + 1);
    json_object* json = json_tokener_parse_ex(tokener, text.c_str(), int(text.size()));
    if (json_tokener_get_error(tokener) == json_tokener_continue) json = json_tokener_parse_ex(tokener, "", 1);
    const bool ok = json_tokener_get_error(tokener) == json_tokener_success && json &&
                    json_object_get_type(json) == json_type_object;
    json_tokener_free(tokener);
    const int32_t id = ok ? createMapFromJson(json) : -1;
    json_object_put(json);
    return id;
}

// The decoder reads plain texts itself and must make what the library's reader
// makes of them: the same members, values and walk order (the encoder writes
// in walk order); texts it leaves to the library must come out the same too.
void expectDecodedAsTheLibraryDecodes(const std::string& text) {
    SCOPED_TRACE(text.size() < 300 ? text : text.substr(0, 300) + "...");
    const int32_t reference = libraryMap(text);
    const int32_t decoded = decodeJsonTextToMap(text);
    if (reference < 0) {
        // Not an object to the library: the decoder's retry wraps the text as a value.
        if (decoded >= 0) {
            EXPECT_NE(member(decoded, JsonDefaultMember), nullptr);
        }
    } else {
        ASSERT_GE(decoded, 0);
        EXPECT_EQ(encoded(decoded), encoded(reference));
        destroyValueMap(reference);
    }
    if (decoded >= 0) destroyValueMap(decoded);
}

TEST_F(JsonMaps, ObjectTextsDecodeAsTheLibraryReaderMakesThem) {
    std::string many = "{";
    for (int i = 0; i < 5000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i * 7919 % 5003) + "\":" + std::to_string(i);
    many += "}";
    // Plain texts the decoder reads itself; a repeated name it leaves to the library.
    const std::string plain[] = {
        "{}",
        " \t\n{\"a\":1}\r\n",
        "{\"a\":1,\"b\":[1,null,true,false,{\"c\":[]}],\"d\":{\"e\":null}}",
        // Integers are 64-bit in the library, held at the ends of their range.
        "{\"n\":99999999999999999999,\"m\":-99999999999999999999,\"z\":-0,\"f\":-0.0,\"big\":18446744073709551615,"
        "\"i\":9223372036854775807,\"j\":9223372036854775808,\"k\":-9223372036854775808,\"l\":123456789012345678}",
        "{\"e\":1E400,\"u\":1e-400,\"x\":1.5e+3,\"y\":-2E-2,\"w\":0.1,\"v\":2.2250738585072011e-308}",
        "{\"s\":\"\\u00e9\\u4e2d\\u20ac\\/\\b\\f\\n\\r\\t\\\"\\\\\",\"k\\u0041\":\"\\u0041\"}",
        "{\"long\":\"" + std::string(300, 'x') + "\",\"\":\"empty name\"}",
        // What follows the object is not read.
        "{\"a\":1}{\"b\":2}",
        "{\"a\":1} trailing }",
        many,
    };
    const std::string others[] = {
        // A name given twice keeps the last value in the first place; null drops it.
        "{\"a\":1,\"b\":2,\"a\":3}",
        "{\"a\":{\"x\":1},\"b\":2,\"a\":[3]}",
        "{\"a\":1,\"b\":null,\"a\":null}",
        "{\"a\":null,\"b\":1,\"a\":2}",
        // What only the library's reader takes, or takes its own way.
        "{\"s\":\"\\ud83d\\ude00\",\"t\":\"\\ud800\"}",
        "{\"s\":\"a\\u0000b\"}",
        "{\"a\":\"tab\there\"}",
        "{\"a\":01}",
        "{\"a\":1,}",
        "{\"a\":[1,]}",
        "{'a':1}",
        "{\"a\":NaN,\"b\":Infinity,\"c\":-Infinity}",
        "{\"a\":TRUE,\"b\":Null}",
        "{/*c*/\"a\":1}",
        "{\"a\" 1}",
        "{\"a\":-}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":1e}",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12\"}",
        "{\x0b\"a\":1}",
    };
    for (const std::string& text : plain) {
        EXPECT_EQ(readPlainJsonObject(text, MaximumJsonDepth, INT64_MAX).result, PlainJsonResult::Made) << text;
        destroyAllContainers();
        expectDecodedAsTheLibraryDecodes(text);
    }
    for (const std::string& text : others) {
        EXPECT_EQ(readPlainJsonObject(text, MaximumJsonDepth, INT64_MAX).result, PlainJsonResult::NotPlain) << text;
        EXPECT_EQ(liveMapsAndLists(), 0) << "nothing left made: " << text;
        expectDecodedAsTheLibraryDecodes(text);
    }
}

// Random object texts (fixed seed) with few member names, so names repeat, and
// numbers in every form the grammar has.
class RandomJsonText {
public:
    explicit RandomJsonText(uint32_t seed) : rng(seed) {}

    std::string object(int depth) {
        std::string t = "{";
        const int count = int(rng() % 6);
        for (int i = 0; i < count; ++i) {
            static const char* const names[] = {"\"a\"", "\"b\"", "\"c\"", "\"\\u0061\"", "\"\xc3\xa9\"", "\"\""};
            t += (i ? "," : "") + std::string(names[rng() % 6]) + space() + ":" + space() + value(depth);
        }
        return t + space() + "}";
    }

private:
    std::string space() {
        static const char* const spaces[] = {"", "", "", " ", "\n\t", "\r\n "};
        return spaces[rng() % 6];
    }
    std::string digits(int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += char('0' + rng() % 10);
        return d;
    }
    std::string number() {
        std::string t = rng() % 3 == 0 ? "-" : "";
        const int length = 1 + int(rng() % 22);
        std::string whole = digits(length);
        if (whole.size() > 1 && whole[0] == '0') whole[0] = '1';
        t += whole;
        if (rng() % 3 == 0) t += "." + digits(1 + int(rng() % 20));
        if (rng() % 4 == 0) t += std::string(rng() % 2 ? "e" : "E") + (rng() % 2 ? "-" : "+") + digits(1 + int(rng() % 3));
        return t;
    }
    std::string value(int depth) {
        switch (rng() % (depth < 5 ? 9 : 7)) {
            case 0: return "null";
            case 1: return rng() % 2 ? "true" : "false";
            case 2:
            case 3: return number();
            case 4: return "\"" + digits(int(rng() % 4)) + (rng() % 4 == 0 ? "\\n\\u00e9" : "") + "\"";
            case 5: return "\"x\"";
            case 6: return "[]";
            case 7: return object(depth + 1);
            default: {
                std::string t = "[";
                const int count = int(rng() % 5);
                for (int i = 0; i < count; ++i) t += (i ? "," : "") + space() + value(depth + 1);
                return t + "]";
            }
        }
    }
    std::mt19937 rng;
};

TEST_F(JsonMaps, RandomObjectTextsDecodeAsTheLibraryReaderMakesThem) {
    RandomJsonText random(20260110);
    for (int i = 0; i < 400; ++i) expectDecodedAsTheLibraryDecodes(random.object(0));
    // Python's random texts too.
    const std::string texts = python("generate 91 100", "");
    size_t start = 0;
    while (start < texts.size()) {
        size_t end = texts.find('\n', start);
        if (end == std::string::npos) end = texts.size();
        expectDecodedAsTheLibraryDecodes(texts.substr(start, end - start));
        start = end + 1;
    }
}

// Whole reals are written as integers and other reals with 17 significant
// digits, as the library writes its integers and reals; Python's int and
// printf-style "%.17g" give the same texts, and Python reads each back to the
// same real.
TEST_F(JsonMaps, RealsAreWrittenAsTheLibraryWritesThemAndReadBackExactly) {
    std::vector<double> reals;
    for (double p = 1; p <= 1e21; p *= 10) {
        for (double m : {1.0, 3.0, 7.0}) reals.push_back(m * p);
    }
    for (double d : {0.0, 1.0, 100000.0, 300000.0, 9007199254740991.0, 9007199254740992.0, 9007199254740994.0,
                     9223372036854774784.0, 9223372036854775808.0, 1e21, 123456789012345678.0, -300000.0,
                     -9223372036854775808.0, 0.1, 0.5, 1.5, -2.25, 1.0 / 3.0, 2.5e-7, 1e-300, 4.9e-324, 1e300,
                     123456.789, -0.0, 1.7976931348623157e308})
        reals.push_back(d);
    std::string input;
    const int32_t mapId = createValueMap();
    std::vector<std::string> written;
    for (double d : reals) {
        Value key = textValue("v");
        Value v = Value::makeReal(d);
        getMap(mapId)->replace(key, v);
        key.release();
        const std::string text = encoded(mapId);  // { "v": ... }
        const size_t colon = text.find(':');
        written.push_back(text.substr(colon + 2, text.size() - colon - 4));
        char hex[64];
        std::snprintf(hex, sizeof hex, "%a", d);
        input += std::string(hex) + " " + written.back() + "\n";
        // Decoded again, the same real.
        const int32_t back = decodeJsonTextToMap(text);
        ASSERT_GE(back, 0) << text;
        const double again = member(back, "v")->value.real;
        EXPECT_TRUE(again == d && std::signbit(again) == std::signbit(d)) << written.back();
        destroyValueMap(back);
    }
    EXPECT_EQ(written[std::find(reals.begin(), reals.end(), 300000.0) - reals.begin()], "300000");
    std::string output;
    const char* script = R"(import sys
for line in sys.stdin:
    h, text = line.split()
    d = float.fromhex(h)
    whole = d == int(d) and -2**63 <= d < 2**63 and str(d) != "-0.0"
    want = str(int(d)) if whole else "%.17g" % d
    if want == "-0":
        want = "-0.0"
    ok = text == want and float(text) == d
    print("ok" if ok else "diff %s %s %s" % (h, text, want))
)";
    ASSERT_EQ(runProcessWithInput("python3 -c '" + std::string(script) + "'", input, testing::TempDir() + "json-reals",
                                  output),
              0)
        << output;
    EXPECT_EQ(output.find("diff"), std::string::npos) << output;
}

// A text value of "a", a zero byte and the letter.
Value textWithZero(char letter) {
    RefString* record = RefString::create("a?x");
    record->text[1] = 0;
    record->text[2] = letter;
    Value v = Value::make(ValueKind::Undefined);
    v.initStringRecord(record);
    record->release();
    return v;
}

// The encoder writes its text straight from the values; the library's writer,
// fed a tree of the same map, must give the same bytes: random trees, every
// kind and special real, texts with every escape, a cycle, and the maps the
// direct writer hands to the library (a number key, a key holding a zero byte).
TEST_F(JsonMaps, TextsAreWrittenByteForByteAsTheLibraryWritesThem) {
    auto sameAsLibrary = [](int32_t mapId) {
        std::string direct, library;
        EXPECT_TRUE(encodeMapAsJsonText(mapId, direct));
        EXPECT_TRUE(encodeMapThroughLibrary(mapId, library));
        EXPECT_EQ(direct, library);
    };
    RandomTree tree(20261217);
    for (int i = 0; i < 80; ++i) sameAsLibrary(tree.map(1));

    const int32_t mapId = createValueMap();
    ValueMap& map = *getMap(mapId);
    const double reals[] = {0.1, -0.0, 1e21, 1e300, -2.5e-7, 4.9e-324, 123456.789, 0x1p63, -0x1p63, 1.0 / 3.0,
                            std::nan(""), INFINITY, -INFINITY};
    for (size_t k = 0; k < std::size(reals); ++k) put(map, ("r" + std::to_string(k)).c_str(), Value::makeReal(reals[k]));
    std::string every;
    for (int c = 1; c < 256; ++c) every += char(c);
    put(map, "every", textValue(every));
    put(map, "", textWithZero('b'));
    put(map, "a/b\"\t", Value::makeBool(true));
    put(map, "undef", Value::make(ValueKind::Undefined));
    put(map, "i32", Value::makeInt32(-2147483647 - 1));
    put(map, "i64", Value::makeInt64(INT64_MIN));
    put(map, "none", Value::make(ValueKind::Null));
    Value self = Value::makeReal(0);
    markNestedChild(self, ContainerKind::Map, mapId);
    put(map, "self", self);
    const int32_t emptyList = createValueList();
    Value list = Value::makeReal(0);
    markNestedChild(list, ContainerKind::List, emptyList);
    put(map, "list", list);
    sameAsLibrary(mapId);
    sameAsLibrary(createValueMap());

    // Keys the library could take as one member name, or cut at a zero byte.
    const int32_t numbered = createValueMap();
    put(*getMap(numbered), "5", Value::makeReal(1));
    put(*getMap(numbered), Value::makeReal(5), Value::makeReal(2));
    sameAsLibrary(numbered);
    // Number keys of distinct integer parts beside texts, and keys that name no
    // member (a real past 32 bits, a 64-bit integer).
    const int32_t realKeys = createValueMap();
    put(*getMap(realKeys), Value::makeReal(1), Value::makeReal(1));
    put(*getMap(realKeys), Value::makeReal(-2.7), Value::makeReal(2));
    put(*getMap(realKeys), "x", Value::makeReal(3));
    put(*getMap(realKeys), Value::makeReal(3e10), Value::makeReal(4));
    put(*getMap(realKeys), Value::makeInt64(7), Value::makeReal(5));
    put(*getMap(realKeys), Value::makeReal(-0.5), Value::makeReal(6));
    sameAsLibrary(realKeys);
    // Two reals of one integer part.
    const int32_t sameInteger = createValueMap();
    put(*getMap(sameInteger), Value::makeReal(4.25), Value::makeReal(1));
    put(*getMap(sameInteger), Value::makeReal(4.75), Value::makeReal(2));
    sameAsLibrary(sameInteger);
    const int32_t zeroKey = createValueMap();
    put(*getMap(zeroKey), "b", Value::makeReal(1));
    Value key = textWithZero('z');
    put(*getMap(zeroKey), key, Value::makeReal(2));
    key.release();
    sameAsLibrary(zeroKey);
}

// Python's reader takes every escape the writer makes back to the same text.
TEST_F(JsonMaps, EscapedTextsReadBackInPythonAsTheyWere) {
    std::string every;
    for (int c = 1; c < 128; ++c) every += char(c);
    every += "\xc3\xa9\xe4\xb8\xad/";
    const int32_t mapId = createValueMap();
    put(*getMap(mapId), "s", textValue(every));
    const char* script = R"(import json, sys
value = json.loads(sys.stdin.read())
want = "".join(chr(c) for c in range(1, 128)) + "\u00e9\u4e2d/"
print("ok" if value == {"s": want} else "diff %r" % value)
)";
    std::string output;
    ASSERT_EQ(runProcessWithInput("python3 -c '" + std::string(script) + "'", encoded(mapId),
                                  testing::TempDir() + "json-escapes", output),
              0)
        << output;
    EXPECT_EQ(output, "ok\n");
}

}  // namespace
