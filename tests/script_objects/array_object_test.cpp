// Array objects: the constructor and the element store's limits, element and
// member writes, every method against Node's own Array on the same arrays,
// callbacks and comparators that change the array mid-walk (run under
// AddressSanitizer), long sorts and the RegExp stub.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/script_object.h"

namespace {

// The standard objects an array needs, with a global object of their own.
struct ArrayWorld {
    // Members are built in this order and destroyed in reverse, so the capture outlasts the object
    // model. previousGlobal is read before the constructor body replaces GlobalObject.
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    ScriptObject* previousGlobal = GlobalObject;
    ArrayWorld() {
        installErrorTypeHooks();
        // The global object must be in place before the builders run, as the tests later look up
        // Array and RegExp on it.
        GlobalObject = makePlainObject();
        buildFunctionConstructor();
        buildErrorTypes();
        buildArrayConstructor();
        buildRegExpStub();
    }
    // Runs before the members are destroyed, so GlobalObject no longer points at this world's
    // object when the object model goes.
    ~ArrayWorld() { GlobalObject = previousGlobal; }
};

// The caller owns the result and has to release it or pass it to a helper that does, such as call,
// put or arrayOf.
Value text(const char* s) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(s);
    return v;
}

// The text a value shows in the tables: arrays element by element with _ for
// a hole, texts quoted, numbers as JavaScript writes them.
std::string show(const Value& v) {
    // Only reads the value and releases nothing. Nested arrays recurse, so an array must not
    // contain itself. Kinds without a case, Int32 among them, show as "?".
    switch (v.kind()) {
        case ValueKind::Unset:
            return "unset";
        case ValueKind::Undefined:
            return "undefined";
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            // A Bool keeps its truth value in the real field.
            return v.real != 0.0 ? "true" : "false";
        case ValueKind::Real: {
            char buffer[NumberTextCapacity];
            numberText(buffer, v.real);
            return buffer;
        }
        case ValueKind::String:
            return std::string("'") + (v.stringText() ? v.stringText() : "") + "'";
        case ValueKind::Object: {
            // Other objects, and an Array without an element store, show as "object".
            ScriptObject* store = hasClass(v.obj, ArrayClassText) ? elementStore(v.obj) : nullptr;
            if (!store) return "object";
            std::string t = "[";
            for (uint32_t i = 0; i < store->slotCount; ++i) {
                if (i) t += ",";
                // An Unset slot is a hole and differs from a stored undefined: [1, , undefined]
                // shows as [1,_,undefined].
                t += store->slots[i].is(ValueKind::Unset) ? "_" : show(store->slots[i]);
            }
            return t + "]";
        }
        default:
            return "?";
    }
}

// The name of the pending exception ("" when none).
std::string thrownName() {
    // An exception counts whether it is still pending or already unwinding, so forgetException has
    // to clear both or the next call would report the old one.
    if (!ExceptionState.exceptionPending && !ExceptionState.exceptionUnwinding) return "";
    const Value& e = ExceptionState.currentException;
    // A thrown value that is no object has no name to look up, so its own text is shown.
    if (!e.is(ValueKind::Object)) return "thrown " + show(e);
    Value name;
    (void)getProperty(e.obj, name, "name");
    std::string t = name.is(ValueKind::String) ? name.stringText() : "?";
    name.release();
    return t;
}

// Resets the whole exception state between calls that share one ArrayWorld. Helpers read
// thrownName first and call this afterwards.
void forgetException() {
    clearException();
    ExceptionState.exceptionUnwinding = false;
    ExceptionState.handlerContext = nullptr;
}

// Calls a method found on the object, else on Array.prototype, with this = object.
std::string call(ScriptObject* self, const char* name, std::vector<Value> arguments = {}) {
    // Takes over the arguments and releases them on both ways out, but leaves self alone, so a
    // test can look at the array afterwards. The result is the shown value, or "throws " and the
    // error's name.
    Value method;
    (void)getProperty(self, method, name);
    // The fallback lets a test run an array method on a plain object, which has none of its own.
    if (!method.is(ValueKind::Object)) {
        method.release();
        (void)getProperty(StandardPrototypes.array, method, name);
    }
    if (!method.is(ValueKind::Object)) {
        for (Value& a : arguments) a.release();
        method.release();
        return "no method " + std::string(name);
    }
    Value out = Value::make(ValueKind::Undefined);
    (void)callFunctionObject(self ? Value::makeObject(self) : Value::make(ValueKind::Undefined), out, method.obj,
                             int32_t(arguments.size()), arguments.data());
    std::string t = thrownName();
    // The text is built before out is released, since showing an array reads its elements.
    t = t.empty() ? show(out) : "throws " + t;
    forgetException();
    out.release();
    method.release();
    for (Value& a : arguments) a.release();
    return t;
}

// The elements are released here once the literal is built, so callers hand them over. The
// reference in out is not released and goes with the returned pointer.
ScriptObject* arrayOf(std::vector<Value> elements) {
    Value out = Value::make(ValueKind::Undefined);
    arrayLiteral(&out, nullptr, nullptr, int32_t(elements.size()), elements.data());
    for (Value& e : elements) e.release();
    return out.obj;
}

// The pointer is borrowed: c is released before returning, and the constructor lives on through
// the global object's own reference. Gives null when Array is not an object there.
ScriptObject* arrayConstructor() {
    Value c;
    (void)getProperty(GlobalObject, c, "Array");
    ScriptObject* o = c.is(ValueKind::Object) ? c.obj : nullptr;
    c.release();
    return o;
}

// Enters the native constructor directly, as new Array(...) would, and reports in the same form as
// call. It releases the values in its own copy of the argument list.
std::string construct(std::vector<Value> arguments) {
    Value out = Value::make(ValueKind::Undefined);
    arrayConstruct(&out, arrayConstructor(), nullptr, int32_t(arguments.size()), arguments.data());
    std::string t = thrownName();
    t = t.empty() ? show(out) : "throws " + t;
    forgetException();
    out.release();
    for (Value& a : arguments) a.release();
    return t;
}

// Asks for the length as a property, the way a script sees it, and not through the store's slot
// count.
std::string length(ScriptObject* a) {
    Value v;
    (void)getProperty(a, v, "length");
    std::string t = show(v);
    v.release();
    return t;
}

// Writes by name even for elements, so "5" addresses element 5. Releases the value and gives "" on
// success or "throws " and the error's name.
std::string put(ScriptObject* a, const char* name, Value value) {
    (void)putProperty(a, value, name, false);
    value.release();
    std::string t = thrownName();
    forgetException();
    return t.empty() ? "" : "throws " + t;
}

}  // namespace

// A single number is a length, while a single text or two numbers are elements. Negative and
// fractional counts are refused, as is 4294967296, which is 2^32 and one more than the largest
// array length.
TEST(ArrayObjects, TheConstructorTakesACountOrItsElements) {
    ArrayWorld world;
    struct Case {
        std::vector<Value> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {{Value::makeReal(3)}, "[_,_,_]"},
        {{Value::makeInt32(2)}, "[_,_]"},
        {{Value::makeReal(0)}, "[]"},
        {{text("3")}, "['3']"},
        {{Value::makeReal(1), Value::makeReal(2)}, "[1,2]"},
        {{}, "[]"},
        {{Value::makeReal(-1)}, "throws RangeError"},
        {{Value::makeReal(3.5)}, "throws RangeError"},
        {{Value::makeReal(4294967296.0)}, "throws RangeError"},
        {{Value::makeInt64(-1)}, "throws RangeError"},
        // A count the Part would allocate 64 GB for is out of the store's reach here.
        {{Value::makeReal(4294967295.0)}, "throws RangeError"},
        {{Value::makeInt64(4294967295)}, "throws RangeError"},
    };
    // All rows share one world, which works because construct clears the exception after each.
    for (const Case& c : cases) EXPECT_EQ(construct(c.arguments), c.expected);
}

// The steps run on one array, so each length check also proves that the refused write before it
// changed nothing.
TEST(ArrayObjects, ElementWritesGrowTheStoreWithinItsLimit) {
    ArrayWorld world;
    ScriptObject* a = arrayOf({});
    EXPECT_EQ(put(a, "5", Value::makeReal(7)), "");
    // The gap below a written element is undefined, not holes (the store's rule).
    EXPECT_EQ(show(Value::makeObject(a)), "[undefined,undefined,undefined,undefined,undefined,7]");
    EXPECT_EQ(length(a), "6");

    // 16 GB of slots: a RangeError, and the length stays.
    EXPECT_EQ(put(a, "1073741823", Value::makeReal(1)), "throws RangeError");
    EXPECT_EQ(length(a), "6");
    // 4294967295 is a valid JavaScript length but more than the store takes, so it throws and the
    // length stays 6.
    EXPECT_EQ(put(a, "length", Value::makeReal(4294967295.0)), "throws RangeError");
    EXPECT_EQ(length(a), "6");
    EXPECT_EQ(put(a, "length", Value::makeReal(2)), "");
    EXPECT_EQ(show(Value::makeObject(a)), "[undefined,undefined]");
    // Growing through length fills the new slot with undefined and not with a hole, the same rule
    // as for a write past the end.
    EXPECT_EQ(put(a, "length", Value::makeReal(3)), "");
    EXPECT_EQ(show(Value::makeObject(a)), "[undefined,undefined,undefined]");

    // The empty name addresses element 0.
    ScriptObject* b = arrayOf({Value::makeReal(1), Value::makeReal(2)});
    EXPECT_EQ(put(b, "", text("zero")), "");
    EXPECT_EQ(show(Value::makeObject(b)), "['zero',2]");
}

TEST(ArrayObjects, ANumericKeyThatIsNoIndexIsTheMemberItsTextNames) {
    ArrayWorld world;
    ScriptObject* a = arrayOf({Value::makeReal(10), Value::makeReal(11)});
    // Neither key is rounded or wrapped to an index: 1.5 becomes the member "1.5" and -1.0 the
    // member "-1".
    for (double key : {1.5, -1.0}) {
        ASSERT_TRUE(setElementOrMember(Value::makeObject(a), Value::makeReal(key), Value::makeReal(99)));
        Value out;
        EXPECT_TRUE(readElementOrMember(Value::makeObject(a), Value::makeReal(key), out)) << key;
        EXPECT_EQ(show(out), "99") << key;
        out.release();
    }
    Value out;
    readElementOrMember(Value::makeObject(a), Value::makeReal(1), out);
    EXPECT_EQ(show(out), "11");  // element 1 kept its value
    (void)getProperty(a, out, "1.5");
    EXPECT_EQ(show(out), "99");
    out.release();
    // Members added by name do not count towards the length.
    EXPECT_EQ(length(a), "2");
}

// Array.prototype is itself an Array to isArray, yet it has no own length, and a missing argument
// gives false.
TEST(ArrayObjects, IsArrayAndThePrototype) {
    ArrayWorld world;
    ScriptObject* isArray = nullptr;
    {
        Value f;
        (void)getProperty(arrayConstructor(), f, "isArray");
        ASSERT_TRUE(f.is(ValueKind::Object));
        isArray = f.obj;
    }
    // Calls isArray with this undefined, so the answer rests on the argument alone.
    auto check = [&](std::vector<Value> arguments) {
        Value out = Value::make(ValueKind::Undefined);
        (void)callFunctionObject(Value::make(ValueKind::Undefined), out, isArray, int32_t(arguments.size()),
                                 arguments.data());
        return show(out);
    };
    EXPECT_EQ(check({Value::makeObject(arrayOf({}))}), "true");
    EXPECT_EQ(check({Value::makeObject(StandardPrototypes.array)}), "true");
    EXPECT_EQ(check({Value::makeObject(makePlainObject())}), "false");
    EXPECT_EQ(check({}), "false");
    // Array.prototype has no length of its own.
    Value own;
    EXPECT_EQ(getOwnPropertyViaHook(StandardPrototypes.array, own, "length"), ValueKind::Unset);
}

// ---------------------------------------------------------------- the methods against Node

namespace {

// Callbacks the table names; Node's side defines the same ones.
double number(const Value& v) {
    // Converts as JavaScript does and accepts either numeric kind toNumber may give; a result of
    // another kind counts as 0.
    Value n;
    (void)toNumber(n, v);
    double d = n.is(ValueKind::Real) ? n.real : n.is(ValueKind::Int32) ? n.i32 : 0;
    n.release();
    return d;
}
// The result slot already holds a value when a callback runs, so it is released before being
// overwritten.
void setNumber(Value* result, double d) {
    result->release();
    *result = Value::makeReal(d);
}
// Gives each callback the signature of a native call: the result slot, two objects left unused
// here, the argument count n and the arguments a. The bodies check n before reading a.
#define CALLBACK(name) void name(Value* result, ScriptObject*, ScriptObject*, int32_t n, Value* a)
// undefined turns into NaN, whose remainder never equals 0, so it counts as not even, just as in
// Node.
CALLBACK(isEven) {
    result->release();
    *result = Value::makeBool(n > 0 && std::fmod(number(a[0]), 2) == 0);
}
CALLBACK(isBig) {
    result->release();
    *result = Value::makeBool(n > 0 && number(a[0]) > 2);
}
CALLBACK(twice) { setNumber(result, n > 0 ? number(a[0]) * 2 : 0); }
CALLBACK(plusIndex) { setNumber(result, n > 1 ? number(a[0]) + number(a[1]) : 0); }
// + as JavaScript has it for numbers and texts.
CALLBACK(add) {
    // One text operand is enough to join both as texts, so reduce over 'a', 'b', 'c' gives 'abc'.
    // The joined copy is made before x and y are released, because stringText points into them.
    if (n > 1 && (a[0].is(ValueKind::String) || a[1].is(ValueKind::String))) {
        Value x, y;
        (void)toString(x, a[0]);
        (void)toString(y, a[1]);
        const std::string joined = std::string(x.stringText()) + y.stringText();
        x.release();
        y.release();
        result->release();
        *result = text(joined.c_str());
        return;
    }
    setNumber(result, n > 1 ? number(a[0]) + number(a[1]) : 0);
}
// The sign of the difference orders a pair: 5 and 3 give 2 here, so 5 goes after 3, and -2 in
// descending.
CALLBACK(ascending) { setNumber(result, n > 1 ? number(a[0]) - number(a[1]) : 0); }
CALLBACK(descending) { setNumber(result, n > 1 ? number(a[1]) - number(a[0]) : 0); }
#undef CALLBACK

// Must match the native callbacks above in name and behaviour. A row names the same callback on
// both sides, so changing only one of them makes the comparison with Node fail.
const char* const NodeCallbacks =
    "const isEven = (x) => x % 2 === 0, isBig = (x) => x > 2, twice = (x) => x * 2;\n"
    "const plusIndex = (x, i) => x + i, add = (a, b) => a + b;\n"
    "const ascending = (a, b) => a - b, descending = (a, b) => b - a;\n";

// Reads the table's small JavaScript subset: numbers, 'texts', undefined,
// null, true, false, the callbacks above, and arrays with holes.
struct Reader {
    // The cursor into the table's text. It moves forward only, and the text must outlive the
    // reader.
    const char* p;
    // Cleared by an unknown word and never set again, so one check after reading covers nested
    // values too.
    bool ok = true;
    void space() {
        while (*p == ' ') ++p;
    }
    // The first character decides the kind, and arrays call back into this method for their
    // elements. The caller owns the returned value.
    Value value() {
        space();
        if (*p == '[') {
            ++p;
            std::vector<Value> elements;
            std::vector<bool> holes;
            // A comma where an element should start is a hole, while the comma after an element is
            // consumed with it. So [1, , 3] has three slots with a hole in the middle, [1, 2, ]
            // has two, and [1, , 3, , ] has four, the same as in JavaScript.
            for (space(); *p && *p != ']'; space()) {
                if (*p == ',') {
                    elements.push_back(Value::make(ValueKind::Unset));
                    holes.push_back(true);
                    ++p;
                    continue;
                }
                elements.push_back(value());
                holes.push_back(false);
                space();
                if (*p == ',') ++p;
            }
            if (*p == ']') ++p;
            ScriptObject* a = makeArrayObject(elements.size());
            for (size_t i = 0; i < elements.size(); ++i) {
                // The new array starts out with holes, so skipping the write is what leaves one.
                // Writing an Unset or undefined value is not needed.
                if (!holes[i]) setArrayElement(elementStore(a), uint32_t(i), elements[i]);
                elements[i].release();
            }
            return Value::makeObject(a);
        }
        if (*p == '\'') {
            // Texts run to the next quote; there are no escapes, so a row cannot have a quote
            // inside a text.
            const char* start = ++p;
            while (*p && *p != '\'') ++p;
            std::string s(start, p);
            if (*p) ++p;
            return text(s.c_str());
        }
        if (*p == '-' || std::isdigit(static_cast<unsigned char>(*p))) {
            char* end;
            double d = std::strtod(p, &end);
            p = end;
            return Value::makeReal(d);
        }
        const char* start = p;
        while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
        const std::string word(start, p);
        if (word == "undefined") return Value::make(ValueKind::Undefined);
        if (word == "null") return Value::make(ValueKind::Null);
        if (word == "true" || word == "false") return Value::makeBool(word == "true");
        static const struct {
            const char* name;
            NativeCallEntry entry;
        } Callbacks[] = {{"isEven", isEven},   {"isBig", isBig},         {"twice", twice},
                         {"plusIndex", plusIndex}, {"add", add},     {"ascending", ascending},
                         {"descending", descending}};
        for (const auto& c : Callbacks) {
            // Each mention of a callback makes a new function object, owned by the value returned.
            if (word == c.name) return Value::makeObject(newNativeFunction(c.entry, 1, false));
        }
        ok = false;
        return Value::make(ValueKind::Undefined);
    }
    // Reads comma-separated arguments up to the end of the text; an empty text gives none. Unlike
    // in an array, no comma stands for a hole.
    std::vector<Value> list() {
        std::vector<Value> values;
        space();
        while (*p) {
            values.push_back(value());
            space();
            if (*p == ',') ++p;
            space();
        }
        return values;
    }
};

// The three texts go unchanged to both sides: Node evaluates them and Reader parses them, so they
// must be valid JavaScript and also stay within Reader's subset.
struct MethodCase {
    const char* array;      // this, as a JS array literal
    const char* method;
    const char* arguments;  // the arguments, comma-separated
};

// Every method on dense arrays, arrays with holes and with undefined elements.
// Sort comparators fix the order of every element, as the sort is not stable.
const MethodCase kMethodCases[] = {
    {"[1, 2, 3]", "join", ""},
    {"[1, 2, 3]", "join", "'-'"},
    {"[1, null, 3]", "join", "''"},
    {"[1, undefined, 3]", "join", ""},
    {"[]", "join", ""},
    {"[1, 2, 3]", "toString", ""},
    {"[1, 2, 3]", "pop", ""},
    {"[]", "pop", ""},
    {"[1, , 3]", "pop", ""},
    {"[1, 2, ]", "pop", ""},
    {"[1, 2]", "push", "3, 'x'"},
    {"[]", "push", ""},
    {"[1, , 3]", "push", "undefined"},
    {"[1, 2, 3, 4]", "reverse", ""},
    {"[1, 2, 3]", "reverse", ""},
    {"[undefined, 2, 3]", "reverse", ""},
    {"[1, 2, 3]", "shift", ""},
    {"[]", "shift", ""},
    {"['a']", "shift", ""},
    {"[1, 2, 3, 4, 5]", "slice", "1, 3"},
    {"[1, 2, 3, 4, 5]", "slice", "-2"},
    {"[1, 2, 3, 4, 5]", "slice", "2, -1"},
    {"[1, 2, 3, 4, 5]", "slice", "3, 1"},
    {"[1, 2, 3]", "slice", ""},
    {"[1, , 3, , ]", "slice", "0"},
    {"[1, undefined, 3]", "slice", "1, 99"},
    {"[1, 2, 3, 4, 5]", "splice", "1, 2"},
    {"[1, 2, 3, 4, 5]", "splice", "1, 2, 'a', 'b', 'c'"},
    {"[1, 2, 3]", "splice", "-1, 1"},
    {"[1, 2, 3]", "splice", "1, 0, 9"},
    {"[1, 2, 3]", "splice", "0, 99"},
    {"[1, 2, 3, 4]", "splice", "1, 3, 'x'"},
    {"[1, , 3]", "splice", "0, 1"},
    {"[1, 2]", "unshift", "0"},
    {"[1, 2]", "unshift", "'a', 'b'"},
    {"[]", "unshift", ""},
    {"[1, , 3]", "unshift", "0"},
    {"[1, 2, 3, 2]", "indexOf", "2"},
    {"[1, 2, 3, 2]", "indexOf", "2, 2"},
    {"[1, 2, 3]", "indexOf", "'2'"},
    {"[1, , 3]", "indexOf", "undefined"},
    {"[1, undefined, 3]", "indexOf", "undefined"},
    {"[]", "indexOf", "1"},
    {"[1, 2, 3, 2]", "lastIndexOf", "2"},
    {"[1, 2, 3, 2]", "lastIndexOf", "2, 2"},
    {"[1, 2, 3]", "lastIndexOf", "3, 99"},
    {"[1, 2, 3]", "lastIndexOf", "4"},
    {"[2, 4, 6]", "every", "isEven"},
    {"[2, 3, 6]", "every", "isEven"},
    {"[2, , 6]", "every", "isEven"},
    {"[]", "every", "isEven"},
    {"[1, 3, 4]", "some", "isEven"},
    {"[1, 3, 5]", "some", "isEven"},
    {"[1, , 4]", "some", "isEven"},
    {"[1, 2, 3]", "forEach", "isEven"},
    {"[1, 2, 3]", "map", "twice"},
    {"[1, , 3]", "map", "twice"},
    {"[1, undefined, 3]", "map", "plusIndex"},
    {"[1, 2, 3, 4]", "filter", "isEven"},
    {"[1, , 4, undefined]", "filter", "isBig"},
    {"[1, 2, 3]", "reduce", "add"},
    {"[1, 2, 3]", "reduce", "add, 10"},
    {"[1, , 3]", "reduce", "add, 0"},
    {"['a', 'b', 'c']", "reduce", "add"},
    {"['a', 'b', 'c']", "reduceRight", "add"},
    {"['a', 'b', 'c']", "reduceRight", "add, 'z'"},
    {"[3, 1, 2]", "sort", ""},
    {"['b', 'a', 'c']", "sort", ""},
    {"[10, 9, 1]", "sort", ""},
    {"[3, undefined, 1]", "sort", ""},
    {"[3, , undefined, 1]", "sort", ""},
    {"[5, 1, 4, 2, 3]", "sort", "ascending"},
    {"[5, 1, 4, 2, 3]", "sort", "descending"},
    {"[3, undefined, , 1, 2]", "sort", "descending"},
    {"[1, 2]", "concat", "[3, 4], [5]"},
    {"[1, 2]", "concat", "'x'"},
    {"[]", "concat", "[]"},
};

// What Node gives for one row: the result and then this array, as show() writes them.
std::vector<std::string> nodeResults() {
    // One line for each row, with its three parts joined by |, which the script splits on. For
    // that reason no part of a row may contain that character.
    std::vector<std::string> inputs;
    for (const MethodCase& c : kMethodCases)
        inputs.push_back(std::string(c.array) + "|" + c.method + "|" + c.arguments);
    // The script's show has to write exactly what the native show writes. It walks indexes by
    // length and asks "i in v", because a plain join would not tell a hole from undefined. The
    // array is printed after the call, so changes made in place are compared as well.
    const std::string script = std::string(NodeCallbacks) +
        "const show = (v) => Array.isArray(v)\n"
        "  ? '[' + Array.from({length: v.length}, (_, i) => (i in v) ? show(v[i]) : '_').join(',') + ']'\n"
        "  : typeof v === 'string' ? \"'\" + v + \"'\" : String(v);\n"
        "for (const line of inputs) {\n"
        "  const [a, m, args] = line.split('|');\n"
        "  const self = eval(a), list = eval('[' + args + ']');\n"
        "  let r;\n"
        "  try { r = show(self[m](...list)); } catch (e) { r = 'throws ' + e.name; }\n"
        "  console.log(r + ' ' + show(self));\n"
        "}\n";
    return node_differential::run(script, inputs);
}

}  // namespace

TEST(ArrayObjects, EveryMethodAgreesWithNode) {
    const std::vector<std::string> expected = nodeResults();
    ArrayWorld world;
    // Stops here if Node gave too few or too many lines, as the loop pairs lines with rows by
    // index.
    ASSERT_EQ(expected.size(), std::size(kMethodCases));
    for (size_t i = 0; i < expected.size(); ++i) {
        const MethodCase& c = kMethodCases[i];
        Reader arrayReader{c.array};
        Value self = arrayReader.value();
        Reader argumentReader{c.arguments};
        std::vector<Value> arguments = argumentReader.list();
        // Checked before the call, since a misspelt callback name reads as undefined and would
        // otherwise look like a difference in the method.
        ASSERT_TRUE(arrayReader.ok && argumentReader.ok) << c.array << " " << c.arguments;
        const std::string result = call(self.obj, c.method, arguments);
        // Result first, then the array after the call: pop on [1, 2, 3] must give "3 [1,2]".
        EXPECT_EQ(result + " " + show(self), expected[i]) << c.array << "." << c.method << "(" << c.arguments << ")";
    }
}

// ---------------------------------------------------------------- callbacks that change the array

namespace {

// What the callback does to the array (argument 2, or the sorted array) on each call.
enum class Meddle { Push, Pop, PopAll };
// Native callbacks here carry no data of their own, so the tests tell them through these variables
// what to do and read the number of calls back.
Meddle gMeddle = Meddle::Push;
// The array under test for reducers and comparators; a comparator is given only the two elements
// and has no other way to reach it.
ScriptObject* gSorted = nullptr;
int32_t gCalls = 0;

// Runs array methods from inside a method that is still walking the same array. The call is
// counted even when there is no array to change.
void meddle(ScriptObject* array) {
    ++gCalls;
    if (!array) return;
    switch (gMeddle) {
        case Meddle::Push:
            // Enough pushes to move the slot array many times over.
            for (int k = 0; k < 64; ++k) (void)call(array, "push", {Value::makeReal(k)});
            break;
        case Meddle::Pop:
            (void)call(array, "pop");
            break;
        // The delete count is far beyond any length used here, so the splice empties the array.
        case Meddle::PopAll:
            (void)call(array, "splice", {Value::makeReal(0), Value::makeReal(1e9)});
            break;
    }
}

// The array is changed before a[0] is read, so an argument still pointing into moved or freed
// slots would show up under AddressSanitizer. True for a defined element keeps every going and
// ends some at its first call.
void meddlingCallback(Value* result, ScriptObject*, ScriptObject*, int32_t n, Value* a) {
    meddle(n > 2 && a[2].is(ValueKind::Object) ? a[2].obj : nullptr);
    result->release();
    *result = Value::makeBool(n > 0 && !a[0].is(ValueKind::Undefined));
}

// Changes gSorted first and only then adds the accumulator and the element, so both arguments must
// survive the change.
void meddlingReducer(Value* result, ScriptObject*, ScriptObject*, int32_t n, Value* a) {
    meddle(gSorted);
    result->release();
    *result = n > 0 ? Value::makeReal(number(a[0]) + (n > 1 ? number(a[1]) : 0)) : Value::makeReal(0);
}

// Still a consistent ascending order, whatever happens to the array, because it depends only on
// the two values passed in.
void meddlingComparator(Value* result, ScriptObject*, ScriptObject*, int32_t n, Value* a) {
    meddle(gSorted);
    result->release();
    *result = Value::makeReal(n > 1 ? number(a[0]) - number(a[1]) : 0);
}

// Gives 0 to count - 1 once each in mixed order, as long as count is no multiple of 7: for 20 it
// starts 0, 7, 14, 1, 8. The sort test relies on that to expect the value i in slot i.
ScriptObject* numbers(int32_t count) {
    std::vector<Value> values;
    for (int32_t i = 0; i < count; ++i) values.push_back(Value::makeReal(double((i * 7) % count)));
    return arrayOf(values);
}

}  // namespace

TEST(ArrayObjects, CallbacksThatPushOrPopMidWalkReadOnlyLiveElements) {
    ArrayWorld world;
    const char* walks[] = {"forEach", "every", "some", "map", "filter"};
    for (Meddle m : {Meddle::Push, Meddle::Pop, Meddle::PopAll}) {
        gMeddle = m;
        for (const char* walk : walks) {
            ScriptObject* a = numbers(20);
            gCalls = 0;
            const std::string r =
                call(a, walk, {Value::makeObject(newNativeFunction(meddlingCallback, 3, false))});
            // Looks for "throws" only at the start of the text, which is where call puts it.
            EXPECT_EQ(r.rfind("throws", 0), std::string::npos) << walk << ": " << r;
            // The count was read once: pushed elements are not visited, popped ones are holes.
            EXPECT_LE(gCalls, 20) << walk;
            if (m == Meddle::PopAll) {
                // The first callback empties the array, the other 19 positions are then holes, and
                // holes are not visited.
                EXPECT_EQ(gCalls, 1) << walk;
            }
        }
        for (const char* reduce : {"reduce", "reduceRight"}) {
            gSorted = numbers(20);
            gCalls = 0;
            const std::string r =
                call(gSorted, reduce, {Value::makeObject(newNativeFunction(meddlingReducer, 2, false))});
            EXPECT_EQ(r.rfind("throws", 0), std::string::npos) << reduce << ": " << r;
            // Without a start value the first element becomes the accumulator, so 20 elements
            // leave at most 19 calls.
            EXPECT_LE(gCalls, 19) << reduce;
        }
    }
    // No later test should find a pointer to an array of this world.
    gSorted = nullptr;
}

TEST(ArrayObjects, AComparatorThatChangesTheArraySortsACopy) {
    ArrayWorld world;
    for (Meddle m : {Meddle::Push, Meddle::Pop, Meddle::PopAll}) {
        gMeddle = m;
        // A new array for each kind of change, with the values 0 to 39 shuffled.
        gSorted = numbers(40);
        gCalls = 0;
        const std::string r =
            call(gSorted, "sort", {Value::makeObject(newNativeFunction(meddlingComparator, 2, false))});
        EXPECT_EQ(r.rfind("throws", 0), std::string::npos) << r;
        // The sorted copy is written back over whatever the comparator left.
        ScriptObject* store = elementStore(gSorted);
        // At least 40 and not exactly 40, since elements pushed during the sort may remain behind
        // the sorted ones. After PopAll the write back has to restore all 40.
        ASSERT_GE(store->slotCount, 40u);
        for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(show(store->slots[i]), std::to_string(i)) << i;
    }
    gSorted = nullptr;
}

TEST(ArrayObjects, LongSortsOfSortedReversedAndEqualElementsFinish) {
    ArrayWorld world;
    constexpr int32_t N = 100000;
    // Sorted, reversed and all-equal input are the classic cases where a quicksort with a poor
    // pivot turns quadratic. For 100000 elements that means about five billion comparisons, or
    // very deep recursion.
    for (int shape = 0; shape < 3; ++shape) {
        ScriptObject* a = makeArrayObject(N);
        for (int32_t i = 0; i < N; ++i) {
            // Shape 0 rises from 0, shape 1 falls from N to 1 and shape 2 is 7 throughout.
            const double v = shape == 0 ? i : shape == 1 ? N - i : 7;
            setArrayElement(elementStore(a), uint32_t(i), Value::makeReal(v));
        }
        // A native comparator: the default order would compare texts, slow under the sanitizers.
        EXPECT_EQ(call(a, "sort", {Value::makeObject(newNativeFunction(ascending, 2, false))}).substr(0, 1), "[");
        ScriptObject* store = elementStore(a);
        for (int32_t i = 1; i < N; ++i) {
            // Reads real directly, as only Real values were stored. The assertion ends the test at
            // the first pair out of order instead of reporting up to 100000 of them.
            ASSERT_LE(store->slots[i - 1].real, store->slots[i].real) << shape << " at " << i;
        }
    }
}

TEST(ArrayObjects, StoreMethodsRefuseAThisThatIsNoArray) {
    ArrayWorld world;
    const char* methods[] = {"unshift", "sort", "indexOf", "lastIndexOf", "every", "some",
                             "forEach", "map", "filter", "reduce", "reduceRight"};
    for (const char* m : methods) {
        // The plain object has no such method, so call takes it from Array.prototype and the
        // method itself has to refuse this.
        EXPECT_EQ(call(makePlainObject(), m, {Value::makeObject(newNativeFunction(add, 2, false))}),
                  "throws TypeError") << m;
        // Array.prototype is refused as well, although isArray accepts it.
        EXPECT_EQ(call(StandardPrototypes.array, m, {}), "throws TypeError") << m;
    }
    ScriptObject* a = arrayOf({Value::makeReal(1)});
    // Here this is a proper array and the argument is at fault. An undefined comparator passed
    // explicitly throws, while leaving it out sorts in the default order.
    EXPECT_EQ(call(a, "sort", {Value::make(ValueKind::Undefined)}), "throws TypeError");
    EXPECT_EQ(call(a, "map", {Value::makeReal(3)}), "throws TypeError");
    EXPECT_EQ(call(a, "forEach", {}), "throws TypeError");
}

// These results are fixed by hand because Node's differ, which keeps such rows out of the table
// compared with Node.
TEST(ArrayObjects, TheDeliberateDifferencesFromNode) {
    ArrayWorld world;
    // concat closes holes and turns an item that is no Array into its text.
    ScriptObject* holey = makeArrayObject(3);
    setArrayElement(elementStore(holey), 0, Value::makeReal(1));
    setArrayElement(elementStore(holey), 2, Value::makeReal(3));
    // Node would give [1,_,3,4]: it keeps the hole and appends the number as a number.
    EXPECT_EQ(call(holey, "concat", {Value::makeReal(4)}), "[1,3,'4']");
    // join writes one separator across a hole; an undefined separator is the text undefined.
    EXPECT_EQ(call(holey, "join"), "'1,3'");
    // Node treats an undefined separator as absent and would give '1,2'.
    EXPECT_EQ(call(arrayOf({Value::makeReal(1), Value::makeReal(2)}), "join", {Value::make(ValueKind::Undefined)}),
              "'1undefined2'");
    // The default order compares UTF-8 bytes: U+FF21 (EF BC A1) after U+1F600 (F0 ...) in Node, before here.
    EXPECT_EQ(call(arrayOf({text("\xF0\x9F\x98\x80"), text("\xEF\xBC\xA1")}), "sort"),
              "['\xEF\xBC\xA1','\xF0\x9F\x98\x80']");
    // A negative position for indexOf finds nothing; reduce of nothing is unset.
    ScriptObject* three = arrayOf({Value::makeReal(1), Value::makeReal(2), Value::makeReal(3)});
    // Node counts -1 from the end and would find the 3 at index 2.
    EXPECT_EQ(call(three, "indexOf", {Value::makeReal(3), Value::makeReal(-1)}), "-1");
    // Node throws a TypeError when an empty array is reduced without a start value.
    EXPECT_EQ(call(arrayOf({}), "reduce", {Value::makeObject(newNativeFunction(add, 2, false))}), "unset");
}

// Tries the three ways to reach the stub: calling it, constructing with it and using the methods
// of its prototype.
TEST(ArrayObjects, AnyUseOfRegExpThrowsAReferenceError) {
    ArrayWorld world;
    Value regExp;
    (void)getProperty(GlobalObject, regExp, "RegExp");
    ASSERT_TRUE(regExp.is(ValueKind::Object));
    Value out = Value::make(ValueKind::Undefined);
    (void)callFunctionObject(Value::make(ValueKind::Undefined), out, regExp.obj, 0, nullptr);
    EXPECT_EQ(thrownName(), "ReferenceError");
    // Without this the check after the construct call would pass on the exception left by the
    // plain call.
    forgetException();
    // The native entry that new would use is kept in an internal member as a raw pointer, so its
    // kind is checked before it is cast and called.
    const Value* construct = internalMember(regExp.obj, InternalMember::Construct);
    ASSERT_TRUE(construct && construct->is(ValueKind::Pointer));
    reinterpret_cast<NativeCallEntry>(construct->ptr)(&out, regExp.obj, nullptr, 0, nullptr);
    EXPECT_EQ(thrownName(), "ReferenceError");
    forgetException();
    for (const char* m : {"test", "exec", "toString"}) EXPECT_EQ(call(StandardPrototypes.regExp, m), "throws ReferenceError");
    out.release();
    regExp.release();
}
