// String objects and String.prototype against Node: code-unit indexing over
// ASCII, Cyrillic, CJK and astral text, the dollar patterns of replace, the
// text a lone surrogate becomes, and the deliberate differences (byte offsets
// for replace callbacks, byte order for localeCompare, simple case maps, the
// narrower trim, 0 for a code past the end, the methods that throw).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "script_objects/string_object.h"
#include "script_objects/text_buffer.h"
#include "script_objects/utf16_text.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"

namespace {

struct World {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    World() { buildStringConstructor(); }
};

Value text(const std::string& s) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(s.c_str());
    return v;
}

ScriptObject* stringObject(const std::string& s) {
    Value argument = text(s);
    Value result = Value::make(ValueKind::Undefined);
    newStringObject(&result, nullptr, nullptr, 1, &argument);
    argument.release();
    EXPECT_TRUE(result.is(ValueKind::Object));
    return result.obj;
}

std::string numberOf(double d) {
    char buffer[NumberTextCapacity];
    numberText(buffer, d);
    return buffer;
}

// A result as text: a string as the hex of its bytes, a number as its text,
// a pending exception as "throws" and its text.
std::string describe(const Value& v) {
    if (ExceptionState.exceptionPending) {
        // An error object by its name; the minimal record is its text.
        const Value& e = ExceptionState.currentException;
        Value t = Value::make(ValueKind::Undefined);
        if (e.is(ValueKind::Object))
            (void)getProperty(e.obj, t, "name");
        else
            copyValue(t, e);
        std::string s = "throws " + std::string(t.stringText() ? t.stringText() : "");
        t.release();
        clearException();
        ExceptionState.exceptionUnwinding = false;
        return s.substr(0, s.find(':'));
    }
    if (v.is(ValueKind::String)) return node_differential::hexText(v.stringText() ? v.stringText() : "");
    if (v.is(ValueKind::Real)) return numberOf(v.real);
    if (v.is(ValueKind::Object) && elementStore(v.obj)) {
        // An array as its length and its elements.
        ScriptObject* store = elementStore(v.obj);
        std::string d = std::to_string(store->slotCount) + ":";
        for (uint32_t i = 0; i < store->slotCount; ++i) {
            Value* e = storeElement(store, i);
            d += (i ? "," : "") + (e ? describe(*e) : std::string("hole"));
        }
        return d;
    }
    return "kind " + std::to_string(int(v.kind()));
}

// Calls String.prototype's method with a String object of s as this.
std::string call(const std::string& s, const char* method, std::vector<Value> arguments) {
    ScriptObject* self = stringObject(s);
    Value function = Value::make(ValueKind::Undefined);
    EXPECT_EQ(getProperty(StandardPrototypes.string, function, method), CompletionStatus::Normal);
    Value result = Value::make(ValueKind::Undefined);
    if (function.is(ValueKind::Object))
        (void)callFunctionObject(Value::makeObject(self), result, function.obj, int32_t(arguments.size()),
                                 arguments.data());
    std::string d = describe(result);
    result.release();
    function.release();
    for (Value& v : arguments) v.release();
    return d;
}

std::string hex(const std::string& bytes) { return node_differential::hexText(bytes); }

// The JS helpers of the Node side: texts arrive as hex, results leave as the
// hex of their bytes with a surrogate without its partner written as itself.
const char* const NodeHelpers =
    "const wtf8 = (s) => { let out = '';\n"
    "  for (let i = 0; i < s.length; i++) { let c = s.charCodeAt(i);\n"
    "    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) { const d = s.charCodeAt(i + 1);\n"
    "      if (d >= 0xDC00 && d <= 0xDFFF) { c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00); i++; } }\n"
    "    const b = c < 0x80 ? [c] : c < 0x800 ? [0xC0 | c >> 6, 0x80 | c & 63]\n"
    "      : c < 0x10000 ? [0xE0 | c >> 12, 0x80 | (c >> 6) & 63, 0x80 | c & 63]\n"
    "      : [0xF0 | c >> 18, 0x80 | (c >> 12) & 63, 0x80 | (c >> 6) & 63, 0x80 | c & 63];\n"
    "    out += b.map((x) => x.toString(16).padStart(2, '0')).join(''); }\n"
    "  return out; };\n"
    "const show = (v) => typeof v === 'string' ? wtf8(v) : Array.isArray(v) ? v.length + ':' + v.map(show).join(',') : String(v);\n"
    "const arg = (a) => a === 'u' ? undefined : a[0] === 'n' ? Number(a.slice(1)) : fromHexText(a.slice(1));\n";

// One table line: method, this as hex, then each argument as n<number>,
// s<hex> or u (undefined).
struct Row {
    std::string method;
    std::string self;
    std::vector<std::string> arguments;
};

std::string lineOf(const Row& r) {
    std::string line = r.method + "\t" + hex(r.self);
    for (const std::string& a : r.arguments) line += "\t" + a;
    return line;
}

Value argumentValue(const std::string& a) {
    if (a == "u") return Value::make(ValueKind::Undefined);
    if (a[0] == 'n') return Value::makeReal(std::stod(a.substr(1)));
    std::string bytes;
    for (size_t i = 1; i + 1 < a.size(); i += 2) bytes += char(std::stoi(a.substr(i, 2), nullptr, 16));
    return text(bytes);
}

std::string n(double d) { return "n" + numberOf(d); }
std::string s(const std::string& t) { return "s" + hex(t); }

const std::vector<std::string> Texts = {
    "hello, world",           // ASCII
    "привет мир",             // Cyrillic: two bytes, one unit each
    "日本語のテキスト",       // CJK: three bytes, one unit each
    "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80",  // astral: four bytes, two units each
    "\xF0\x9F\x98\x80",
    "",
};

// The number of UTF-16 units of a valid UTF-8 text.
int unitsOf(const std::string& t) {
    int units = 0;
    for (unsigned char c : t) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::vector<Row> indexingRows() {
    std::vector<Row> rows;
    for (const std::string& t : Texts) {
        const int count = unitsOf(t);
        for (int p = -1; p <= count; ++p) rows.push_back({"charAt", t, {n(p)}});
        for (int p = 0; p < count; ++p) rows.push_back({"charCodeAt", t, {n(p)}});
        rows.push_back({"charAt", t, {}});
        rows.push_back({"charAt", t, {n(1.7)}});
        for (int a = -count - 1; a <= count + 1; ++a) {
            for (int b : {-count - 2, -1, 0, 1, count / 2, count, count + 3}) {
                rows.push_back({"slice", t, {n(a), n(b)}});
                rows.push_back({"substring", t, {n(a), n(b)}});
            }
            rows.push_back({"slice", t, {n(a)}});
            rows.push_back({"substring", t, {n(a), "u"}});
        }
        rows.push_back({"slice", t, {n(0), n(1.0 / 0.0)}});
        rows.push_back({"substring", t, {n(-1.0 / 0.0), n(1.0 / 0.0)}});
        rows.push_back({"slice", t, {}});
        rows.push_back({"toUpperCase", t, {}});
        rows.push_back({"toLowerCase", t, {}});
        rows.push_back({"concat", t, {s(t), n(1.5), "u"}});
        rows.push_back({"concat", t, {}});
        rows.push_back({"trim", " \t\n\r\xC2\xA0" + t + "\xE2\x80\xA8 \x0C", {}});
        // Patterns: every one- and two-unit piece that starts at a code point, none and the empty text.
        std::vector<std::string> patterns = {"", "zz", "\xF0\x9F\x98\x80", "b"};
        for (size_t i = 0; i < t.size();) {
            size_t len = 1;
            while (i + len < t.size() && (static_cast<unsigned char>(t[i + len]) & 0xC0) == 0x80) ++len;
            patterns.push_back(t.substr(i, len));
            i += len;
        }
        for (const std::string& p : patterns) {
            rows.push_back({"indexOf", t, {s(p)}});
            rows.push_back({"lastIndexOf", t, {s(p)}});
            for (int pos : {-5, 0, 1, 3, count - 1, count, 99}) {
                rows.push_back({"indexOf", t, {s(p), n(pos)}});
                rows.push_back({"lastIndexOf", t, {s(p), n(pos)}});
            }
            rows.push_back({"lastIndexOf", t, {s(p), "u"}});
        }
    }
    // split: byte separators, the empty separator by code units, limits.
    for (const std::string& t : {std::string("a,,b"), std::string(",a,"), std::string("a,b,c"), std::string(""),
                                 std::string("\xD0\xB0,\xF0\x9F\x98\x80,\xE6\x97\xA5"), std::string("x\xF0\x9F\x98\x80y"),
                                 std::string("\xD0\xB6\xD0\xB7\xD0\xB6")}) {
        rows.push_back({"split", t, {}});
        rows.push_back({"split", t, {"u"}});
        rows.push_back({"split", t, {"u", n(1)}});
        for (const std::string& sep : {std::string(","), std::string(""), std::string("\xD0\xB7"),
                                       std::string("\xF0\x9F\x98\x80"), std::string(",,"), std::string("zz")}) {
            rows.push_back({"split", t, {s(sep)}});
            rows.push_back({"split", t, {s(sep), "u"}});
            for (double limit : {0.0, 1.0, 2.0, 4294967296.0 + 1.0, -1.0}) rows.push_back({"split", t, {s(sep), n(limit)}});
        }
    }
    // Case maps whose simple and full forms agree.
    for (const char* t : {"Straße ÀÉÎõü", "ΑΒΓ δεζ Ωμέγα", "ПРИВЕТ мир Ёё", "ǅungla ǈ", "ａｂｃ ＡＢＣ 𐐀𐐨"})
        for (const char* m : {"toUpperCase", "toLowerCase"}) rows.push_back({m, t, {}});
    return rows;
}

}  // namespace

TEST(StringObject, MethodsAgreeWithNode) {
    World world;
    const std::vector<Row> rows = indexingRows();
    std::vector<std::string> lines;
    for (const Row& r : rows) lines.push_back(lineOf(r));
    const std::vector<std::string> expected = node_differential::run(
        std::string(NodeHelpers) +
            "for (const line of inputs) { const [m, self, ...rest] = line.split('\\t');\n"
            "  const S = fromHexText(self);\n"
            "  console.log(show(S[m](...rest.map(arg)))); }\n",
        lines);
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // ß has no simple upper-case form: it stays ß where Node writes SS.
        if (r.method == "toUpperCase" && r.self.find("ß") != std::string::npos) continue;
        std::vector<Value> arguments;
        for (const std::string& a : r.arguments) arguments.push_back(argumentValue(a));
        EXPECT_EQ(call(r.self, r.method.c_str(), arguments), expected[i]) << lines[i];
    }
}

TEST(StringObject, TheUnitsOfAnAstralCharacter) {
    World world;
    const std::string smile = "\xF0\x9F\x98\x80";
    ScriptObject* o = stringObject(smile);
    Value length = Value::make(ValueKind::Undefined);
    EXPECT_EQ(getProperty(o, length, "length"), CompletionStatus::Normal);
    EXPECT_EQ(length.real, 2.0);
    EXPECT_EQ(call(smile, "charCodeAt", {Value::makeReal(0)}), "55357");
    EXPECT_EQ(call(smile, "charCodeAt", {Value::makeReal(1)}), "56832");
    // The lone high surrogate is written as itself, and the pair comes back whole.
    EXPECT_EQ(call(smile, "slice", {Value::makeReal(0), Value::makeReal(1)}), "eda0bd");
    EXPECT_EQ(call(smile, "slice", {Value::makeReal(0), Value::makeReal(2)}), hex(smile));
    EXPECT_EQ(call("привет", "charCodeAt", {Value::makeReal(1)}), "1088");
}

TEST(StringObject, FromCharCodeWritesUnitsAsUtf8) {
    World world;
    struct Case {
        std::vector<double> units;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {{0x7F}, "7f"},
        {{0x7FF}, "dfbf"},
        {{0xFFFF}, "efbfbf"},
        {{0xD83D, 0xDE00}, "f09f9880"},
        {{0xD83D}, "eda0bd"},
        {{0xDE00, 0x41}, "edb88041"},
        // A high surrogate before a unit that is no low one stays, as in Node.
        {{0xD83D, 0x41}, "eda0bd41"},
        {{65, 0, 66}, "41"},  // a text ends at its first zero
        {{65 + 65536, -1}, "41efbfbf"},
    };
    for (const Case& c : cases) {
        std::vector<Value> arguments;
        for (double u : c.units) arguments.push_back(Value::makeReal(u));
        Value result = Value::make(ValueKind::Undefined);
        stringFromCharCode(&result, nullptr, nullptr, int32_t(arguments.size()), arguments.data());
        EXPECT_EQ(describe(result), c.bytes);
        result.release();
    }
    // Node agrees wherever its text has no zero unit.
    const std::vector<std::string> expected = node_differential::run(
        std::string(NodeHelpers) + "for (const line of inputs) console.log(wtf8(String.fromCharCode(...line.split(' ').map(Number))));\n",
        {"127", "2047", "65535", "55357 56832", "55357", "56832 65", "55357 65", "65601 -1"});
    EXPECT_EQ(expected, (std::vector<std::string>{"7f", "dfbf", "efbfbf", "f09f9880", "eda0bd", "edb88041", "eda0bd41",
                                                  "41efbfbf"}));
}

TEST(StringObject, ReplaceExpandsDollarPatternsAndGrows) {
    World world;
    struct Case {
        std::string self, search, replacement, result;
    };
    const std::vector<Case> cases = {
        {"abc", "a", "[$&]", "[a]bc"},
        {"abc", "b", "$$", "a$c"},
        {"abc", "b", "<$`|$'>", "a<a|c>c"},
        {"abc", "b", "x$", "ax$c"},
        {"abc", "b", "$x$1", "a$x$1c"},
        {"abc", "z", "y", "abc"},
        {"abc", "", "-", "-abc"},
        {"привет", "ив", "$&$&", "прививет"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.self, "replace", {text(c.search), text(c.replacement)}), hex(c.result)) << c.replacement;
        lines.push_back(hex(c.self) + "\t" + hex(c.search) + "\t" + hex(c.replacement));
    }
    const std::vector<std::string> expected = node_differential::run(
        std::string(NodeHelpers) +
            "for (const line of inputs) { const [a, b, c] = line.split('\\t').map(fromHexText);"
            " console.log(wtf8(a.replace(b, c))); }\n",
        lines);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(expected[i], hex(cases[i].result)) << lines[i];

    // A 100 KB replacement and results over 1 MB, checked whole (no truncation, no overflow).
    const std::string big(100 * 1024, 'r');
    EXPECT_EQ(call("a-b", "replace", {text("-"), text(big)}), hex("a" + big + "b"));
    const std::string huge(1100 * 1024, 'h');
    const std::string hugeResult = huge + "<" + huge + "|" + huge + ">" + huge;
    const std::string got = call(huge + "X" + huge, "replace", {text("X"), text("<$`|$'>")});
    EXPECT_EQ(got.size(), hex(hugeResult).size());
    EXPECT_TRUE(got == hex(hugeResult));
}

TEST(StringObject, KeptDifferencesFromNode) {
    World world;
    EXPECT_EQ(call("abc", "charCodeAt", {Value::makeReal(3)}), "0");  // Node gives NaN
    EXPECT_EQ(call("abc", "charCodeAt", {Value::makeReal(-1)}), "0");
    EXPECT_EQ(call("b", "localeCompare", {text("a")}), "1");
    EXPECT_EQ(call("a", "localeCompare", {text("a")}), "0");
    EXPECT_EQ(call("Z", "localeCompare", {text("a")}), "-1");  // bytes: Z before a; Node's collation puts a first
    EXPECT_EQ(call("ß", "toUpperCase", {}), hex("ß"));          // simple case maps only
    EXPECT_EQ(call("\x0B" "a\xEF\xBB\xBF", "trim", {}), hex("\x0B" "a\xEF\xBB\xBF"));
    EXPECT_EQ(call("   ", "trim", {}), "");
    for (const char* m : {"match", "search", "toLocaleLowerCase", "toLocaleUpperCase"})
        EXPECT_EQ(call("abc", m, {}), "throws ReferenceError") << m;
}

TEST(StringObject, ReplaceCallbackGetsTheByteOffset) {
    World world;
    static double offset;
    static int calls;
    calls = 0;
    auto callback = [](Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
        ++calls;
        offset = argumentCount > 1 ? arguments[1].real : -1;
        result->release();
        result->initString("#");
    };
    ScriptObject* f = newNativeFunction(callback, 3, false);
    Value fv = Value::makeObject(f);
    EXPECT_EQ(call("abc", "replace", {text("c"), fv}), hex("ab#"));
    EXPECT_EQ(offset, 2.0);
    EXPECT_EQ(call("жbc", "replace", {text("c"), fv}), hex("жb#"));
    EXPECT_EQ(offset, 3.0);
    EXPECT_EQ(calls, 2);
}

TEST(StringObject, IndexNamesComeFromTheHook) {
    World world;
    ScriptObject* o = stringObject("a\xF0\x9F\x98\x80" "b");
    auto read = [&](const char* name) {
        Value out = Value::make(ValueKind::Undefined);
        EXPECT_EQ(getProperty(o, out, name), CompletionStatus::Normal);
        std::string d = out.is(ValueKind::Undefined) ? "undefined" : out.is(ValueKind::Unset) ? "absent" : describe(out);
        out.release();
        return d;
    };
    EXPECT_EQ(read("0"), "61");
    EXPECT_EQ(read("1"), "eda0bd");
    EXPECT_EQ(read("3"), "62");
    EXPECT_EQ(read("4"), "undefined");
    EXPECT_EQ(read("01"), "absent");  // not an index name
    EXPECT_EQ(read("length"), "4");
    // An index cannot be written.
    Value z = text("z");
    EXPECT_EQ(putProperty(o, z, "0", false), CompletionStatus::Normal);
    z.release();
    EXPECT_EQ(read("0"), "61");
    // Index names first, then the members a script added.
    EXPECT_EQ(putProperty(o, Value::makeReal(1), "extra", false), CompletionStatus::Normal);
    PropertyEnumerator e(o, 1u);
    std::string names;
    for (Value name; e.next(name); name.release()) names += std::string(name.stringText()) + " ";
    EXPECT_EQ(names, "0 1 2 3 extra ");
    // A String object holds no member per unit: a long text costs a fixed few members.
    ScriptObject* big = stringObject(std::string(100000, 'x'));
    EXPECT_LT(big->namedProperties->count, 16);
}

TEST(StringObject, CursorStopsAtTheEndOfACutSequence) {
    // Lead bytes that promise more bytes than the text has.
    for (const std::string& t : {std::string("\xF0\x9F"), std::string("a\xE3"), std::string("\xC3"),
                                std::string("\x80\xFF" "b")}) {
        CodePointCursor cursor;
        cursor.init(t.c_str());
        int steps = 0;
        while (!cursor.atEnd() && steps < 10) {
            EXPECT_NE(cursor.next(), 0u);
            ++steps;
        }
        EXPECT_EQ(cursor.current, t.c_str() + t.size()) << hex(t);
        EXPECT_EQ(cursor.next(), 0u);
        Utf16Text units;
        ASSERT_TRUE(units.init(t.c_str()));
        EXPECT_EQ(units.count, steps);
    }
}

TEST(StringObject, UnitQueriesOnLongTextsMatchAFreshWalk) {
    // Long texts are remembered; reads in any order agree with a walk from the start.
    std::string t;
    for (int i = 0; i < 40; ++i) t += "a\xD0\xB6\xE6\x97\xA5\xF0\x9F\x98\x80";
    Value v = text(t);
    Utf16Text units;
    ASSERT_TRUE(units.init(t.c_str()));
    EXPECT_EQ(utf16UnitCount(v), units.count);
    for (int i : {0, 5, 6, 7, 3, 200, 199, 1, units.count - 1, units.count, -1}) {
        const uint16_t want = i >= 0 && i < units.count ? units.units[i] : 0;
        EXPECT_EQ(utf16UnitAt(v, i), want) << i;
    }
    for (int i = 0; i < units.count; ++i) ASSERT_EQ(utf16UnitAt(v, i), units.units[i]) << i;
    // A freed text is forgotten: another text at the same place is read afresh.
    v.release();
    Value ascii = text(std::string(300, 'q'));
    EXPECT_EQ(utf16UnitCount(ascii), 300);
    EXPECT_EQ(utf16UnitAt(ascii, 299), 'q');
    ascii.release();
}
