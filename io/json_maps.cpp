#include "io/json_maps.h"

#include <json-c/json.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/debug_output.h"
#include "io/container_tables.h"
#include "io/decode_budgets.h"
#include "io/json_text_reader.h"
#include "io/value_containers.h"
#include "script_objects/json_object.h"
#include "vm/argument_readers.h"

namespace {

// The decoder's two wrappers place a text as the value of JsonDefaultMember.
constexpr std::string_view ArrayWrapperHead = "{ \"default\": ";
constexpr std::string_view ArrayWrapperTail = " }";
constexpr std::string_view ValueWrapperHead = "{ \"default\": \"";
constexpr std::string_view ValueWrapperTail = "\" }";
// The pointer text is cut to this many characters.
constexpr size_t PointerTextLength = 15;

std::string_view textOf(const Value& value) {
    if (!value.is(ValueKind::String) || !value.str || !value.str->text) return {};
    return {value.str->text, size_t(value.str->length)};
}

// Shortest text that reads back to the same real.
std::string shortestRealText(double d) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, d);
    if (error != std::errc()) return "0";
    return std::string(text, end);
}

// The member name a real key gives: the 32-bit integer it truncates to; false
// for a key of another kind or a real that no 32-bit integer holds (no member).
bool realKeyName(const Value& key, std::string& name) {
    if (key.kindWord != 0) return false;
    const double r = key.real;
    if (!(r > -2147483649.0 && r < 2147483648.0)) return false;
    name = std::to_string(int32_t(r));
    return true;
}

// A whole real that a 64-bit integer holds, -0 aside: written as that integer.
bool wholeInt64(double d, int64_t& n) {
    if (d != std::trunc(d) || !(d >= -0x1p63 && d < 0x1p63) || (d == 0.0 && std::signbit(d))) return false;
    n = int64_t(d);
    return true;
}

// A whole real that a 64-bit integer holds is written as the library writes
// that integer (300000, not 3e+05 or 300000.0, which strict integer readers
// refuse); any other real (-0 too) as it writes a real: 17 significant digits,
// which read back to the same real.
json_object* jsonReal(double d) {
    if (int64_t n; wholeInt64(d, n)) return json_object_new_int64(n);
    return json_object_new_double(d);
}

// The maps, lists and arrays being written, outermost first: a container
// already on it, or one past MaximumJsonDepth, is written as null.
class JsonPath {
public:
    bool enter(const void* container) {
        if (path.size() >= size_t(MaximumJsonDepth)) return false;
        for (const void* p : path)
            if (p == container) return false;
        path.push_back(container);
        return true;
    }
    void leave() { path.pop_back(); }

private:
    std::vector<const void*> path;
};

// The container a child-marked item names: a map or a list, or neither.
struct ChildContainer {
    ValueMap* map = nullptr;
    ValueList* list = nullptr;
};
ChildContainer childContainerOf(const Value& v) {
    ContainerKind kind;
    int32_t id;
    if (!nestedChildOf(v, kind, id)) return {};
    if (kind == ContainerKind::Map) return {getMap(id), nullptr};
    return {nullptr, getList(id)};
}
bool isChildMarked(const Value& v) {
    return (v.kindWord & NestedContainerFlag::Both) != 0 && (v.kindWord & 0xFFFFu) == 0;
}

// Writes containers depth first into a json-c tree; a container that holds
// itself ends as null.
class JsonWriter {
public:
    json_object* value(const Value& v) {
        if (isChildMarked(v)) {
            const ChildContainer child = childContainerOf(v);
            return child.map ? map(*child.map) : child.list ? list(*child.list) : nullptr;
        }
        switch (v.kind()) {
            case ValueKind::Real:
                return jsonReal(v.real);
            case ValueKind::String: {
                const std::string_view text = textOf(v);
                return json_object_new_string_len(text.data() ? text.data() : "", int(text.size()));
            }
            case ValueKind::Array:
                return array(v);
            case ValueKind::Pointer: {
                char text[PointerTextLength + 1];
                std::snprintf(text, sizeof text, "%p", v.ptr);
                return json_object_new_string(text);
            }
            case ValueKind::Undefined:
                return json_object_new_object();
            case ValueKind::Int32:
                return json_object_new_int(v.i32);
            case ValueKind::Int64:
                return json_object_new_int64(v.i64);
            case ValueKind::Bool:
                return json_object_new_boolean(v.real != 0.0);
            default:
                return nullptr;
        }
    }

    json_object* map(const ValueMap& m) {
        if (!path.enter(&m)) return nullptr;
        json_object* json = json_object_new_object();
        ValueMapIterator it;
        for (ValueMapEntry* e = it.init(m); e; e = it.next()) {
            std::string name;
            if (e->key.is(ValueKind::String))
                name = std::string(textOf(e->key));
            else if (!realKeyName(e->key, name))
                continue;
            json_object_object_add(json, name.c_str(), value(e->value));
        }
        path.leave();
        return json;
    }

    json_object* list(const ValueList& l) {
        if (!path.enter(&l)) return nullptr;
        json_object* json = json_object_new_array();
        for (int32_t i = 0; i < l.length; ++i) json_object_array_add(json, value(l.items[i]));
        path.leave();
        return json;
    }

    json_object* array(const Value& v) {
        if (!v.arr) return json_object_new_array();
        if (!path.enter(v.arr)) return nullptr;
        json_object* json = json_object_new_array();
        for (int32_t r = 0; r < v.arr->rowCount; ++r) {
            const ArrayRow& row = v.arr->rows[r];
            for (int32_t c = 0; c < row.count; ++c) json_object_array_add(json, value(row.elements[c]));
        }
        path.leave();
        return json;
    }

private:
    JsonPath path;
};

// Writes the text the library writes for the tree JsonWriter makes, spaced
// ("{ \"a\": 1, \"b\": [ 2 ] }"), straight from the values. A map whose keys
// name one member twice (a real key and a text, two reals of one integer part,
// a text key holding a zero byte) is one the library writes with the first
// place and the last value: the writer stops there and the tree is built instead.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    bool value(const Value& v) {
        if (isChildMarked(v)) {
            const ChildContainer child = childContainerOf(v);
            if (child.map) return map(*child.map);
            if (child.list) return list(*child.list);
            out_ += "null";
            return true;
        }
        switch (v.kind()) {
            case ValueKind::Real:
                real(v.real);
                return true;
            case ValueKind::String:
                string(textOf(v));
                return true;
            case ValueKind::Array:
                return array(v);
            case ValueKind::Pointer: {
                char text[PointerTextLength + 1];
                std::snprintf(text, sizeof text, "%p", v.ptr);
                string(text);
                return true;
            }
            case ValueKind::Undefined:
                out_ += "{ }";
                return true;
            case ValueKind::Int32:
                integer(v.i32);
                return true;
            case ValueKind::Int64:
                integer(v.i64);
                return true;
            case ValueKind::Bool:
                out_ += v.real != 0.0 ? "true" : "false";
                return true;
            default:
                out_ += "null";
                return true;
        }
    }

    bool map(const ValueMap& m) {
        if (!path_.enter(&m)) {
            out_ += "null";
            return true;
        }
        if (!namesOnce(m)) return false;
        out_ += '{';
        bool first = true;
        ValueMapIterator it;
        std::string number;
        for (ValueMapEntry* e = it.init(m); e; e = it.next()) {
            std::string_view name;
            if (e->key.is(ValueKind::String))
                name = textOf(e->key);
            else if (realKeyName(e->key, number))
                name = number;
            else
                continue;
            out_ += first ? " " : ", ";
            first = false;
            string(name);
            out_ += ": ";
            if (!value(e->value)) return false;
        }
        out_ += " }";
        path_.leave();
        return true;
    }

    // Whether each member name the map's keys give is given once. Text keys are
    // unique; only a map with other keys needs its names gathered.
    static bool namesOnce(const ValueMap& m) {
        bool textsOnly = true;
        ValueMapIterator it;
        for (ValueMapEntry* e = it.init(m); e; e = it.next()) {
            if (!e->key.is(ValueKind::String)) {
                textsOnly = false;
                continue;
            }
            const std::string_view name = textOf(e->key);
            if (!name.empty() && std::memchr(name.data(), 0, name.size())) return false;
        }
        if (textsOnly) return true;
        std::unordered_set<std::string> names;
        std::string name;
        for (ValueMapEntry* e = it.init(m); e; e = it.next()) {
            if (e->key.is(ValueKind::String))
                name = std::string(textOf(e->key));
            else if (!realKeyName(e->key, name))
                continue;
            if (!names.insert(name).second) return false;
        }
        return true;
    }

    bool list(const ValueList& l) {
        if (!path_.enter(&l)) {
            out_ += "null";
            return true;
        }
        out_ += '[';
        for (int32_t i = 0; i < l.length; ++i) {
            out_ += i ? ", " : " ";
            if (!value(l.items[i])) return false;
        }
        out_ += " ]";
        path_.leave();
        return true;
    }

    bool array(const Value& v) {
        if (!v.arr) {
            out_ += "[ ]";
            return true;
        }
        if (!path_.enter(v.arr)) {
            out_ += "null";
            return true;
        }
        out_ += '[';
        bool first = true;
        for (int32_t r = 0; r < v.arr->rowCount; ++r) {
            const ArrayRow& row = v.arr->rows[r];
            for (int32_t c = 0; c < row.count; ++c) {
                out_ += first ? " " : ", ";
                first = false;
                if (!value(row.elements[c])) return false;
            }
        }
        out_ += " ]";
        path_.leave();
        return true;
    }

private:
    template <typename Integer>
    void integer(Integer n) {
        char text[24];
        out_.append(text, std::to_chars(text, text + sizeof text, n).ptr);
    }

    // As jsonReal decides; a real as the library prints one: %.17g, with ".0"
    // added to a text of digits alone.
    void real(double d) {
        if (int64_t n; wholeInt64(d, n)) {
            integer(n);
            return;
        }
        if (std::isnan(d)) {
            out_ += "NaN";
            return;
        }
        if (std::isinf(d)) {
            out_ += d > 0 ? "Infinity" : "-Infinity";
            return;
        }
        char text[64];
        int n = std::snprintf(text, sizeof text - 2, "%.17g", d);
        if (n < 0 || n >= int(sizeof text) - 2) return;
        char* point = std::strchr(text, ',');
        if (point)
            *point = '.';
        else
            point = std::strchr(text, '.');
        const bool looksNumeric = (text[0] >= '0' && text[0] <= '9') ||
                                  (n > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9');
        if (looksNumeric && !point && !std::strchr(text, 'e')) {
            text[n++] = '.';
            text[n++] = '0';
        }
        out_.append(text, size_t(n));
    }

    // A quoted text with the library's escapes: \b \f \n \r \t \" \\ \/, other
    // bytes below 0x20 as \u00xx (lower-case hex), the rest as they are.
    void string(std::string_view text) {
        out_ += '"';
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
            out_.append(text.data() + start, i - start);
            start = i + 1;
            switch (c) {
                case '\b': out_ += "\\b"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                case '\f': out_ += "\\f"; break;
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '/': out_ += "\\/"; break;
                default: {
                    static const char hex[] = "0123456789abcdef";
                    const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                    out_.append(escaped, sizeof escaped);
                }
            }
        }
        out_.append(text.data() + start, text.size() - start);
        out_ += '"';
    }

    std::string& out_;
    JsonPath path_;
};

// A JSON value as a container item: nested objects and arrays become new
// registered children (their ids marked), null becomes nullValue.
bool jsonToItem(json_object* json, Value& out, bool skipNull) {
    out = Value::makeReal(0.0);
    if (!json) return !skipNull;
    switch (json_object_get_type(json)) {
        case json_type_object: {
            const int32_t id = createMapFromJson(json);
            if (id < 0) return false;
            markNestedChild(out, ContainerKind::Map, id);
            return true;
        }
        case json_type_array: {
            const int32_t id = createListFromJson(json, nullptr);
            if (id < 0) return false;
            markNestedChild(out, ContainerKind::List, id);
            return true;
        }
        case json_type_null:
            return !skipNull;
        default:
            jsonScalarToValue(json, out);
            return true;
    }
}

// What the library's reader may take for a text, at most: a generous share
// for every container that may open in it and for every byte.
constexpr int64_t LibraryContainerBytes = 1024;
constexpr int64_t LibraryTextByteBytes = 32;

int64_t libraryBytesAtMost(std::string_view text) {
    int64_t opens = 0;
    for (char c : text) opens += c == '{' || c == '[';
    return opens * LibraryContainerBytes + int64_t(text.size()) * LibraryTextByteBytes;
}

// The bytes the containers made from a parsed value would take, counted until
// they pass the limit.
int64_t decodedBytes(json_object* json, int64_t limit) {
    if (!json) return 0;
    switch (json_object_get_type(json)) {
        case json_type_object: {
            int64_t bytes = 0, members = 0;
            json_object_object_foreach(json, name, member) {
                if (!member) continue;
                ++members;
                bytes += decodedStringBytes(int64_t(std::strlen(name))) + decodedBytes(member, limit - bytes);
                if (bytes > limit) return bytes;
            }
            return bytes + decodedMapBytes(members);
        }
        case json_type_array: {
            const size_t count = json_object_array_length(json);
            int64_t bytes = decodedListBytes(int64_t(count));
            for (size_t i = 0; i < count && bytes <= limit; ++i)
                bytes += decodedBytes(json_object_array_get_idx(json, i), limit - bytes);
            return bytes;
        }
        case json_type_string:
            return decodedStringBytes(json_object_get_string_len(json));
        default:
            return 0;
    }
}

void logOverBudget() {
    debugErrorStream.print("JSON decode: the text would make more than the decode budget of %lld bytes (%s); "
                           "it is not decoded\n",
                           static_cast<long long>(textDecodeBudgets.jsonDecode), kJsonDecodeBudgetKey);
}

// Parses a text of the given length with nesting up to depth containers; null
// when it does not parse, or (with overBudget set and a log line) when the
// parse or the containers made from it could pass the decode budget. Nothing
// past the length is read.
json_object* parseJson(std::string_view text, int32_t depth, bool& overBudget) {
    overBudget = false;
    if (text.size() >= size_t(INT32_MAX)) return nullptr;  // the tokenizer counts in int
    const int64_t budget = textDecodeBudgets.jsonDecode;
    if (libraryBytesAtMost(text) > budget) {
        overBudget = true;
        logOverBudget();
        return nullptr;
    }
    // One level more than the containers, for the scalars inside the deepest.
    json_tokener* tokener = json_tokener_new_ex(depth + 1);
    if (!tokener) return nullptr;
    json_object* json = json_tokener_parse_ex(tokener, text.data() ? text.data() : "", int(text.size()));
    json_tokener_error error = json_tokener_get_error(tokener);
    if (error == json_tokener_continue) {
        // The library's text parser reads the terminating zero as the end of the text.
        json = json_tokener_parse_ex(tokener, "", 1);
        error = json_tokener_get_error(tokener);
    }
    json_tokener_free(tokener);
    if (error != json_tokener_success) {
        json_object_put(json);
        return nullptr;
    }
    if (decodedBytes(json, budget) > budget) {
        overBudget = true;
        logOverBudget();
        json_object_put(json);
        return nullptr;
    }
    return json;
}

std::string wrapped(std::string_view head, std::string_view text, std::string_view tail) {
    std::string out;
    out.reserve(head.size() + text.size() + tail.size());
    out.append(head).append(text).append(tail);
    return out;
}

bool isCSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

json_object* valueToJson(const Value& value) { return JsonWriter().value(value); }
json_object* mapToJson(const ValueMap& map) { return JsonWriter().map(map); }
json_object* listToJson(const ValueList& list) { return JsonWriter().list(list); }
json_object* arrayToJson(const Value& array) { return JsonWriter().array(array); }

void jsonObjectToMap(json_object* object, ValueMap& map) {
    if (!object || json_object_get_type(object) != json_type_object) return;
    json_object_object_foreach(object, name, member) {
        Value item;
        if (!jsonToItem(member, item, true)) continue;
        Value key = Value::make(ValueKind::Undefined);
        key.initString(name);
        if (!map.add(key, item)) dropDecodedChild(item);
        key.release();
        item.release();
    }
}

void jsonArrayToList(json_object* json, const char* member, ValueList& list) {
    json_object* array = json;
    if (member && !(json && json_object_object_get_ex(json, member, &array))) return;
    if (!array || json_object_get_type(array) != json_type_array) return;
    const size_t count = json_object_array_length(array);
    for (size_t i = 0; i < count; ++i) {
        Value item;
        if (!jsonToItem(json_object_array_get_idx(array, i), item, false)) continue;
        if (!list.add(item)) dropDecodedChild(item);
        item.release();
    }
}

int32_t createMapFromJson(json_object* object) {
    const bool isObject = object && json_object_get_type(object) == json_type_object;
    const int32_t id = adoptValueMap(ValueMap::sizedLikeDefault(isObject ? json_object_object_length(object) : 0));
    ValueMap* map = getMap(id);
    if (!map) return -1;
    jsonObjectToMap(object, *map);
    return id;
}

int32_t createListFromJson(json_object* json, const char* member) {
    const int32_t id = createValueList();
    ValueList* list = getList(id);
    if (!list) return -1;
    jsonArrayToList(json, member, *list);
    return id;
}

int32_t createMapFromJsonText(std::string_view text, int32_t mapId) {
    bool overBudget = false;
    json_object* json = parseJson(text, MaximumJsonDepth, overBudget);
    int32_t result = -1;
    if (json && json_object_get_type(json) == json_type_object) {
        if (mapId < 0) {
            result = createMapFromJson(json);
        } else if (ValueMap* map = getMap(mapId)) {
            jsonObjectToMap(json, *map);
        }
    }
    json_object_put(json);
    return result;
}

int32_t createListFromJsonText(std::string_view text, const char* member, int32_t listId) {
    bool overBudget = false;
    json_object* json = parseJson(text, MaximumJsonDepth, overBudget);
    int32_t result = -1;
    json_object* array = nullptr;
    if (json && member && json_object_object_get_ex(json, member, &array) && array &&
        json_object_get_type(array) == json_type_array && json_object_array_length(array) > 0) {
        if (listId < 0) {
            result = createListFromJson(json, member);
        } else if (ValueList* list = getList(listId)) {
            jsonArrayToList(json, member, *list);
        }
    }
    json_object_put(json);
    return result;
}

bool encodeMapAsJsonText(int32_t mapId, std::string& out) {
    ValueMap* map = getMap(mapId);
    if (!map) return false;
    out.clear();
    if (JsonTextWriter(out).map(*map)) return true;
    return encodeMapThroughLibrary(mapId, out);
}

bool encodeMapThroughLibrary(int32_t mapId, std::string& out) {
    ValueMap* map = getMap(mapId);
    if (!map) return false;
    json_object* json = mapToJson(*map);
    size_t length = 0;
    const char* text = json_object_to_json_string_length(json, JSON_C_TO_STRING_SPACED, &length);
    out.assign(text ? text : "", text ? length : 0);
    json_object_put(json);
    return true;
}

int32_t decodeJsonTextToMap(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && isCSpace(text[first])) ++first;
    while (last > first && isCSpace(text[last - 1])) --last;
    const char head = first < last ? text[first] : '\0';
    const char tail = first < last ? text[last - 1] : '\0';

    // An object text is read where it lies; the others inside a wrapper.
    std::string wrapper;
    std::string_view current = text;
    int32_t depth = MaximumJsonDepth;
    if (head == '[' && tail == ']') {
        wrapper = wrapped(ArrayWrapperHead, text, ArrayWrapperTail);
        current = wrapper;
        ++depth;  // the wrapper's own level
    } else if (head != '{' || tail != '}') {
        wrapper = wrapped(ValueWrapperHead, text, ValueWrapperTail);
        current = wrapper;
    }
    // Plain JSON is read straight into containers; the library reads the rest.
    const PlainJsonRead plain = readPlainJsonObject(current, depth, textDecodeBudgets.jsonDecode);
    switch (plain.result) {
        case PlainJsonResult::Made: return plain.mapId;
        case PlainJsonResult::OverBudget: logOverBudget(); return -1;
        case PlainJsonResult::Failed: return -1;
        case PlainJsonResult::NotPlain: break;
    }
    bool overBudget = false;
    json_object* json = parseJson(current, depth, overBudget);
    if (!overBudget && (!json || json_object_get_type(json) != json_type_object)) {
        json_object_put(json);
        json = parseJson(wrapped(ValueWrapperHead, current, ValueWrapperTail), MaximumJsonDepth, overBudget);
    }
    int32_t id = -1;
    if (json && json_object_get_type(json) == json_type_object) id = createMapFromJson(json);
    json_object_put(json);
    return id;
}

void fileJsonEncode(Call& call) {
    std::string text;
    const double id = getArgDouble(call.args, 0);
    if (id > -2147483649.0 && id < 2147483648.0) encodeMapAsJsonText(int32_t(id), text);
    call.result->release();
    call.result->setRaw(ValueKind::Undefined);
    call.result->initString(text.c_str());
}

void fileJsonDecode(Call& call) {
    std::string number;
    std::string_view text;
    if (call.args[0].is(ValueKind::String)) {
        text = textOf(call.args[0]);
    } else {
        number = shortestRealText(getArgDouble(call.args, 0));
        text = number;
    }
    setRealResult(call.result, double(decodeJsonTextToMap(text)));
}
