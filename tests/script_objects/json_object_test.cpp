// JSON.parse and JSON.stringify against Node's JSON on the same texts, with
// the places where json-c and the kept behaviour differ listed by name, and
// the cycle, depth and member-kind rules of stringify.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/date_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/global_functions.h"
#include "script_objects/json_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/standard_objects.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

// Takes JSON texts through jsonParse and jsonStringify and lets a Node script judge the results;
// further tests build object trees by hand and check what stringify writes or refuses. JsonWorld
// gives a test a global object with the standard objects registered and puts the old one back
// afterwards. No handler catches what the natives throw, so an exception stays in ExceptionState:
// a test reads it with thrownName or thrownMessage and calls forgetException before the next step.
// Texts go to Node as hex, because they hold spaces and control bytes.
struct JsonWorld {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    // The member initialisers run before the constructor body, so the old global object and hook
    // are saved before the body puts new ones in place.
    ScriptObject* previousGlobal = GlobalObject;
    bool (*previousBuiltinHook)(const char*, Value&) = builtinFunctionObjectHook;
    JsonWorld() {
        GlobalObject = makePlainObject();
        registerStandardObjects();
    }
    ~JsonWorld() {
        GlobalObject->scopeLink = nullptr;
        // The destructor body runs before the members are torn down, so the old global object is
        // back in place before the object model goes.
        GlobalObject = previousGlobal;
        builtinFunctionObjectHook = previousBuiltinHook;
    }
};

// Gives an empty text when no exception is pending or unwinding, a question mark for a thrown
// value that is no object or has no text as its name, and otherwise the name itself.
std::string thrownName() {
    if (!ExceptionState.exceptionPending && !ExceptionState.exceptionUnwinding) return "";
    const Value& e = ExceptionState.currentException;
    std::string t = "?";
    if (e.is(ValueKind::Object)) {
        Value name;
        (void)getProperty(e.obj, name, "name");
        if (name.is(ValueKind::String)) t = name.stringText();
        name.release();
    }
    return t;
}

std::string thrownMessage() {
    const Value& e = ExceptionState.currentException;
    std::string t;
    if (e.is(ValueKind::Object)) {
        Value message;
        (void)getProperty(e.obj, message, "message");
        if (message.is(ValueKind::String)) t = message.stringText();
        message.release();
    }
    return t;
}

// thrownName also looks at the unwinding flag, so it is cleared here as well; left up, it would
// make the next call look as if it had thrown.
void forgetException() {
    clearException();
    ExceptionState.exceptionUnwinding = false;
    ExceptionState.handlerContext = nullptr;
}

Value text(const std::string& s) {
    Value v = Value::make(ValueKind::Undefined);
    // initString gets a C string, so a text with a raw zero byte would end there. The zero in the
    // test inputs is written as an escape and so reaches the parser.
    v.initString(s.c_str());
    return v;
}

// JSON.parse of the text, then JSON.stringify of the result: "E:<error name>"
// when either threw, "U" when stringify gave undefined.
std::string parseThenStringify(const std::string& input) {
    Value argument = text(input);
    Value parsed = Value::make(ValueKind::Undefined);
    jsonParse(&parsed, nullptr, nullptr, 1, &argument);
    argument.release();
    // A failed parse ends here: there is no result to write, and the exception must be cleared
    // before the next input.
    std::string name = thrownName();
    if (!name.empty()) {
        forgetException();
        parsed.release();
        return "E:" + name;
    }
    Value written = Value::make(ValueKind::Undefined);
    jsonStringify(&written, nullptr, nullptr, 1, &parsed);
    parsed.release();
    name = thrownName();
    // The error name wins; written is looked at only when nothing was thrown. A result that is no
    // text, as for undefined, becomes U.
    std::string result = !name.empty() ? "E:" + name : written.is(ValueKind::String) ? written.stringText() : "U";
    forgetException();
    written.release();
    return result;
}

std::string hexOf(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    // Read as unsigned, since a negative char would index in front of the digits. The byte 0xe9
    // gives e9, from 14 and 9.
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Node parses the input, applies the kept differences (null members left out,
// booleans inside objects and arrays as 1 and 0), writes and reads it back,
// and compares with what playform wrote, key order aside.
const char* const NodeScript = R"JS(
const util = require('util');
const keep = (v, top) => {
  if (Array.isArray(v)) return v.map((x) => keep(x, false));
  if (v !== null && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v)) if (v[k] !== null) o[k] = keep(v[k], false);
    return o;
  }
  if (typeof v === 'boolean' && !top) return v ? 1 : 0;
  return v;
};
for (const line of inputs) {
  const [inHex, outHex] = line.split(' ');
  const input = fromHexText(inHex), ours = fromHexText(outHex);
  let expected;
  try { expected = JSON.stringify(keep(JSON.parse(input), true)); } catch (e) { expected = 'E:' + e.name; }
  if (expected === undefined) expected = 'U';
  let same = expected === ours;
  if (!same && !expected.startsWith('E:') && !ours.startsWith('E:') && ours !== 'U') {
    try { same = util.isDeepStrictEqual(JSON.parse(expected), JSON.parse(ours)); } catch (e) {}
  }
  console.log(same ? 'same' : 'node ' + expected);
}
)JS";

}  // namespace

TEST(JsonObject, ParseAndStringifyAgreeWithNode) {
    JsonWorld world;
    struct Case {
        std::string input;
        std::string known;  // empty: playform gives what Node gives; else why not, and playform's result
    };
    // The two texts lie on either side of the parser's nesting limit: 1001 open brackets are
    // refused and 999 are taken.
    const std::string deepArray = std::string(1001, '[') + std::string(1001, ']');
    const std::string deepButAllowed = std::string(999, '[') + std::string(999, ']');
    // Agreement allows for the differences that the Node script applies first. For
    // {"t":true,"z":null,"l":[true,null]} it expects {"t":1,"l":[1,null]}: the null member is left
    // out, the null element stays, and the booleans turn into numbers. A bare true stays true,
    // because keep leaves a boolean at the top as it is.
    const std::vector<Case> cases = {
        {R"({"a":1,"b":"x","c":{"d":[1,2,{"e":"f"}]}})", ""},
        {R"({"s":"q\"b\\s\/d\b\f\n\r\t"})", ""},
        {R"({"u":"\u00e9\u4e2d","raw":"é中"})", ""},
        {R"({"pair":"\ud83d\ude00"})", ""},
        {R"({"n":1e400})", ""},
        {R"({"n":-0})", ""},
        {R"({"n":5e-324,"m":1.7976931348623157e308,"k":0.1,"big":123456789012345678})", ""},
        {R"({"n":12345678901234567890})", ""},
        {R"({"a":1,"a":2,"b":3})", ""},
        {R"({"t":true,"f":false,"z":null,"l":[true,null,false]})", ""},
        {R"({"a":1} x)", ""},
        {R"(  {"a":[]}  )", ""},
        {"", ""},
        {R"({"a":)", ""},
        {R"({"a":1)", ""},
        {R"({"a":"b)", ""},
        {"5", ""},
        {"-12.5e3", ""},
        {R"("top")", ""},
        {"true", ""},
        {"null", ""},
        {"[1,[2,{\"x\":null}],\"y\"]", ""},
        {"[]", ""},
        {R"({"a":01})", ""},
        {R"({"a":1,})", ""},
        {R"([1,2,])", ""},
        {R"({/*c*/"a":1})", ""},
        {R"({"a":1}//c)", ""},
        {R"({"a":.5})", ""},
        {R"({"a":+1})", ""},
        {"{\"a\":1}\x01", ""},
        {deepButAllowed, ""},
        // json-c's tokenizer takes these where Node refuses them, or reads them apart.
        {R"({'a':1})", "json-c takes single quotes"},
        {R"({"a":NaN})", "json-c takes NaN"},
        {"{\"a\":\"x\ty\"}", "json-c takes a raw tab in a text"},
        {R"({"lone":"\ud800"})", "json-c writes a lone surrogate as bytes of its own"},
        {R"({"z":"a\u0000b"})", "a zero in a text ends it"},
        {deepArray, "nesting past the limit is a SyntaxError; Node parses it"},
    };
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        ours.push_back(parseThenStringify(c.input));
        // A space separates the two texts. Hex digits contain none, and an empty input still
        // leaves two parts on the line.
        inputs.push_back(hexOf(c.input) + " " + hexOf(ours.back()));
    }
    const std::vector<std::string> node = node_differential::run(NodeScript, inputs);
    std::set<std::string> differing;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string shown = cases[i].input.size() > 60 ? cases[i].input.substr(0, 60) + "..." : cases[i].input;
        if (cases[i].known.empty()) {
            EXPECT_EQ(node[i], "same") << shown << " -> playform " << ours[i];
        } else if (node[i] != "same") {
            // A listed case is allowed to differ but does not have to; the reasons of those that
            // do are gathered for the checks after the loop.
            differing.insert(cases[i].known);
            std::printf("listed: %s: %s -> playform %s, %s\n", cases[i].known.c_str(), shown.c_str(),
                        ours[i].substr(0, 60).c_str(), node[i].substr(0, 60).c_str());
        }
    }
    // Each listed difference is a real one (else it should move up to the agreeing cases).
    EXPECT_TRUE(differing.count("json-c takes NaN") || differing.count("json-c takes single quotes") ||
                differing.count("json-c takes a raw tab in a text"));
    // The nesting difference has to appear, whereas one of the three tokenizer cases above is
    // enough.
    EXPECT_TRUE(differing.count("nesting past the limit is a SyntaxError; Node parses it"));
}

TEST(JsonObject, TrailingTextNamesTheTokenizerOffset) {
    JsonWorld world;
    Value argument = text(R"({"a":1}  x)");
    Value parsed = Value::make(ValueKind::Undefined);
    jsonParse(&parsed, nullptr, nullptr, 1, &argument);
    argument.release();
    EXPECT_EQ(thrownName(), "SyntaxError");
    // The object takes offsets 0 to 6 and the two spaces 7 and 8, so the x stands at 9.
    EXPECT_NE(thrownMessage().find("offset 9"), std::string::npos) << thrownMessage();
    forgetException();
    parsed.release();
}

TEST(JsonObject, ParseKeepsArraysAndDropsNullMembers) {
    JsonWorld world;
    Value argument = text(R"({"list":[1,"two",[3]],"gone":null,"yes":true})");
    Value parsed = Value::make(ValueKind::Undefined);
    jsonParse(&parsed, nullptr, nullptr, 1, &argument);
    argument.release();
    ASSERT_TRUE(parsed.is(ValueKind::Object));
    Value list;
    (void)getProperty(parsed.obj, list, "list");
    ASSERT_TRUE(list.is(ValueKind::Object));
    EXPECT_TRUE(hasClass(list.obj, ArrayClassText));
    ASSERT_NE(elementStore(list.obj), nullptr);
    EXPECT_EQ(elementStore(list.obj)->slotCount, 3u);
    Value gone;
    // Unset means that the object has no such member; a member kept with a null or undefined value
    // would give another kind.
    EXPECT_EQ(getOwnPropertyViaHook(parsed.obj, gone, "gone"), ValueKind::Unset);
    Value yes;
    (void)getProperty(parsed.obj, yes, "yes");
    EXPECT_TRUE(yes.is(ValueKind::Real));  // kept: booleans are the reals 1 and 0
    EXPECT_EQ(yes.real, 1.0);
    list.release();
    parsed.release();
}

TEST(JsonObject, StringifyWritesNestedValuesAndRefusesCyclesAndDepth) {
    JsonWorld world;
    ScriptObject* outer = makePlainObject();
    ScriptObject* inner = makePlainObject();
    // Takes over the value it is given: the value is released once the member is defined, so the
    // caller must not release it again. The 7 makes the member enumerable.
    auto put = [](ScriptObject* o, const char* name, Value v) {
        v.flags = 7;
        defineOwnProperty(o, name, v, false);
        v.release();
    };
    put(outer, "inner", Value::makeObject(inner));
    put(outer, "third", Value::makeReal(0.1));
    put(outer, "five", Value::makeReal(5));
    put(outer, "wide", Value::makeInt64(int64_t(1) << 40));
    put(outer, "nan", Value::makeReal(notANumber()));
    // Undefined and function members must be left out of the result, whereas the NaN above is
    // written as null.
    put(outer, "gone", Value::make(ValueKind::Undefined));
    put(outer, "f", Value::makeObject(newNativeFunction(doNothing, 0, false)));
    // Comes out as true, not as 1: it is parsing, not writing, that turns booleans into numbers.
    put(inner, "flag", Value::makeBool(true));
    Value written;
    ASSERT_EQ(jsonStringifyValue(Value::makeObject(outer), written), CompletionStatus::Normal);
    ASSERT_TRUE(written.is(ValueKind::String));
    // Members come in enumeration order: each is checked on its own.
    const std::string json = written.stringText();
    const std::string expected = R"({"inner":{"flag":true},"third":0.1,"five":5,"wide":1099511627776,"nan":null})";
    // The same length plus the presence of the expected parts means that nothing extra was
    // written, whatever order the members came in. A stray gone or f would make the text longer.
    EXPECT_EQ(json.size(), expected.size()) << json;
    for (const char* part : {R"("inner":{"flag":true})", R"("third":0.1)", R"("five":5)", R"("wide":1099511627776)",
                             R"("nan":null)"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    }
    written.release();

    // A cycle is a TypeError.
    put(inner, "back", Value::makeObject(outer));
    EXPECT_EQ(jsonStringifyValue(Value::makeObject(outer), written), CompletionStatus::Thrown);
    EXPECT_EQ(thrownName(), "TypeError");
    forgetException();
    written.release();

    // Nesting past the limit is a RangeError, not a native stack overflow.
    ScriptObject* chain = makePlainObject();
    ScriptObject* top = chain;
    // Goes five levels past the limit, so the result does not hang on whether the top object
    // counts as a level.
    for (int i = 0; i < MaximumJsonDepth + 5; ++i) {
        ScriptObject* next = makePlainObject();
        put(chain, "n", Value::makeObject(next));
        chain = next;
    }
    EXPECT_EQ(jsonStringifyValue(Value::makeObject(top), written), CompletionStatus::Thrown);
    EXPECT_EQ(thrownName(), "RangeError");
    forgetException();
    written.release();
}

namespace {
int gGetterRuns = 0;
bool countedGetter(ScriptObject*, int32_t, Value& out) {
    ++gGetterRuns;
    out = Value::makeReal(5);
    return true;
}
}  // namespace

// Stringify writes members as they are stored: no toJSON method is called (a
// Date is an object without enumerable members) and no getter runs (an
// accessor is null). Node writes a copy made by the same rule, read with
// property descriptors so that nothing runs there either.
TEST(JsonObject, StringifyRunsNoToJsonAndNoGetterAsNodeOnAPlainCopy) {
    JsonWorld world;
    auto put = [](ScriptObject* o, const char* name, Value v) {
        v.flags = 7;
        defineOwnProperty(o, name, v, false);
        v.release();
    };
    ScriptObject* outer = makePlainObject();
    ScriptObject* withMethod = makePlainObject();
    // ECMAScript would call this method and write what it returns. Here it is a function member
    // like others and is left out, so withMethod is written as {"x":2}.
    put(withMethod, "toJSON", Value::makeObject(newNativeFunction(doNothing, 0, false)));
    put(withMethod, "x", Value::makeReal(2));
    Value date;
    makeDateObject(date, 0);
    put(outer, "n", Value::makeReal(1));
    // put releases date, so the test does not do so again; listDate further down is released by
    // hand, because setArrayElement leaves the caller its own hold.
    put(outer, "d", date);
    put(outer, "o", Value::makeObject(withMethod));
    put(outer, "g", Value::makeObject(newAccessorPair(countedGetter, nullptr)));
    ScriptObject* list = makeArrayObject(2);
    ASSERT_NE(list, nullptr);
    Value listDate;
    makeDateObject(listDate, 86400000);
    listDate.flags = 7;
    setArrayElement(elementStore(list), 0, listDate);
    listDate.release();
    Value three = Value::makeReal(3);
    three.flags = 7;
    setArrayElement(elementStore(list), 1, three);
    put(outer, "l", Value::makeObject(list));

    gGetterRuns = 0;
    Value written;
    ASSERT_EQ(jsonStringifyValue(Value::makeObject(outer), written), CompletionStatus::Normal) << thrownName();
    EXPECT_EQ(gGetterRuns, 0);
    ASSERT_TRUE(written.is(ValueKind::String));
    const std::string ours = written.stringText();
    written.release();

    // The script builds the same tree and copies it without running the getter or toJSON, which
    // gives {"n":1,"d":{},"o":{"x":2},"g":null,"l":[{},3]}. It answers same only if its own getter
    // did not run either, and it compares parsed values, so member order does not matter.
    const char* script = R"JS(
const util = require('util');
const plain = (v) => {
  if (typeof v === 'function') return undefined;  // left out, as a function member is
  if (v === null || typeof v !== 'object') return v;
  const o = Array.isArray(v) ? [] : {};
  for (const k of Object.keys(v)) {
    const d = Object.getOwnPropertyDescriptor(v, k);
    o[k] = d.get || d.set ? null : plain(d.value);
  }
  return o;
};
for (const line of inputs) {
  let ran = 0;
  const v = { n: 1, d: new Date(0), o: { toJSON() { return 'called'; }, x: 2 } };
  Object.defineProperty(v, 'g', { get() { ++ran; return 5; }, enumerable: true });
  v.l = [new Date(86400000), 3];
  const expected = JSON.stringify(plain(v));
  const same = util.isDeepStrictEqual(JSON.parse(expected), JSON.parse(fromHexText(line)));
  console.log(ran === 0 && same ? 'same' : 'node ' + expected);
}
)JS";
    const std::vector<std::string> node = node_differential::run(script, {hexOf(ours)});
    ASSERT_EQ(node.size(), 1u);
    EXPECT_EQ(node[0], "same") << "playform " << ours;
}
