/*
 * Implements String for scripts: the prototype's methods, the constructor and the objects it
 * makes. A method turns this into a text with thisText, its arguments with textOf or positionOf,
 * works on UTF-8 bytes or UTF-16 units, and hands its answer to storeNativeResult; after a failed
 * step it returns and leaves the result slot as it was. Positions are UTF-16 units, except for the
 * byte offset that replace gives its callback. buildStringConstructor ties these functions
 * together and needs StandardPrototypes.object to be set. stringOwnPropertyHook answers index
 * names, and its address marks an object as a String object.
 */
#include "script_objects/string_object.h"

#include <utf8proc.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/text_buffer.h"
#include "script_objects/utf16_text.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

const char* const ThisTextMessage = "a String method needs a this that converts to a text";
const char* const ArgumentTextMessage = "an argument of a String method does not convert to a text";
const char* const TooLongMessage = "the text would be too long";

// The result takes over the buffer's text; a RangeError when it cannot.
void setResultFromBuffer(Value* result, TextBuffer& buffer) {
    Value text;
    if (!takeBufferAsString(text, buffer)) return throwRangeError(TooLongMessage);
    storeNativeResult(result, text);
}

void setResultText(Value* result, const char* text) {
    Value value = Value::make(ValueKind::Undefined);
    value.initString(text);
    storeNativeResult(result, value);
}

// A missing argument reads as one shared Undefined, so callers need no count test of their own.
// The reference points at that shared value or into the argument array, so it is borrowed and not
// to be released.
const Value& argumentAt(int32_t argumentCount, const Value* arguments, int32_t i) {
    static const Value undefined = Value::make(ValueKind::Undefined);
    return arguments && i < argumentCount ? arguments[i] : undefined;
}

// A value's text; a failed conversion throws TypeError with the message. Out
// is Undefined unless the result is Normal.
CompletionStatus textOf(Value& out, const Value& value, const char* message) {
    out.setRaw(ValueKind::Undefined);
    CompletionStatus status = toString(out, value);
    if (status != CompletionStatus::Normal) {
        out.release();
        out.setRaw(ValueKind::Undefined);
        // Failed means that nothing has been thrown yet, so the TypeError is raised here. With
        // Thrown an exception is already on its way, and the status is passed on without a second
        // one.
        if (status == CompletionStatus::Failed) throwTypeError(message);
    }
    return status;
}

// S: the text of this, read through its toString as an object value.
CompletionStatus thisText(Value& out, ScriptObject* self) {
    out.setRaw(ValueKind::Undefined);
    if (!self) {
        throwTypeError(ThisTextMessage);
        return CompletionStatus::Failed;
    }
    return textOf(out, Value::makeObject(self), ThisTextMessage);
}

const char* bytesOf(const Value& text) { return text.stringText() ? text.stringText() : ""; }
// Counts UTF-8 bytes, not UTF-16 units: "é" is 2 here but 1 for utf16UnitCount. It belongs with
// bytesOf, not with positions a script sees.
size_t lengthOf(const Value& text) { return text.is(ValueKind::String) && text.str ? size_t(text.str->length) : 0; }

// A position argument: toInteger, saturated to 32 bits (so Infinity stays a
// large position rather than wrapping to 0). NaN reads as 0 and sets isNaN.
CompletionStatus positionOf(const Value& value, int32_t& position, bool* isNaN = nullptr) {
    Value number = Value::makeReal(0.0);
    CompletionStatus status = toNumber(number, value);
    number.release();
    if (status != CompletionStatus::Normal) return status;
    // The range is tested before the cast because casting a double that does not fit int32_t is
    // undefined. -2.7 becomes -2, and 1e10 becomes 2147483647.
    const double d = number.real;
    if (isNaN) *isNaN = std::isnan(d);
    if (std::isnan(d))
        position = 0;
    else if (d >= double(INT32_MAX))
        position = INT32_MAX;
    else if (d <= double(INT32_MIN))
        position = INT32_MIN;
    else
        position = int32_t(std::trunc(d));
    return CompletionStatus::Normal;
}

int32_t clampTo(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

// The built-in call form of every method below.
#define STRING_METHOD(name) \
    void name(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments)

// Releases the listed values when the scope ends.
struct Held {
    // For methods with several early returns: a value listed here needs no release on the separate
    // paths. List it once its conversion has succeeded, since textOf has already released it
    // otherwise.
    std::vector<Value*> values;
    ~Held() {
        for (Value* v : values) v->release();
    }
};

// ---------------------------------------------------------------- methods

STRING_METHOD(stringToString) {
    (void)other;
    (void)argumentCount;
    (void)arguments;
    // Reads the stored text directly, because thisText would go through the object's own toString
    // and so come back here. The class test lets String.prototype itself in, whose stored text is
    // empty.
    if (!self || !hasClass(self, StringClassText)) return throwTypeError("toString and valueOf of String need a String object");
    const Value* primitive = internalMember(self, InternalMember::PrimitiveValue);
    Value text = Value::make(ValueKind::Undefined);
    if (primitive && primitive->is(ValueKind::String)) {
        copyValue(text, *primitive);  // texts never change, so the record is shared
        text.flags = 0;
    } else {
        text.initString("");
    }
    storeNativeResult(result, text);
}

STRING_METHOD(stringCharAt) {
    (void)other;
    Value s;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    int32_t position = 0;
    if (positionOf(argumentAt(argumentCount, arguments, 0), position) == CompletionStatus::Normal) {
        const uint16_t unit = utf16UnitAt(s, position);
        TextBuffer buffer;
        if (appendUnitsAsUtf8(buffer, &unit, 1))
            setResultFromBuffer(result, buffer);
        else
            throwRangeError(TooLongMessage);
    }
    s.release();
}

STRING_METHOD(stringCharCodeAt) {
    (void)other;
    Value s;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    int32_t position = 0;
    if (positionOf(argumentAt(argumentCount, arguments, 0), position) == CompletionStatus::Normal)
        storeNativeResult(result, Value::makeReal(utf16UnitAt(s, position)));
    s.release();
}

STRING_METHOD(stringConcat) {
    (void)other;
    Value s;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    TextBuffer buffer;
    bool ok = buffer.append(bytesOf(s), lengthOf(s));
    // The bytes are already in the buffer, so s can go before the loop, where a failed conversion
    // returns at once.
    s.release();
    for (int32_t i = 0; ok && i < argumentCount; ++i) {
        Value t;
        if (textOf(t, arguments[i], ArgumentTextMessage) != CompletionStatus::Normal) return;
        ok = buffer.append(bytesOf(t), lengthOf(t));
        t.release();
    }
    if (!ok) return throwRangeError(TooLongMessage);
    setResultFromBuffer(result, buffer);
}

// S and T (the text of argument 0) as UTF-16; false after a throw.
bool textAndPattern(ScriptObject* self, int32_t argumentCount, Value* arguments, Utf16Text& s, Utf16Text& t) {
    // this is converted before the argument, an order a script can see when both have a toString
    // of its own. The two texts are released before the caller uses s and t, which hold UTF-16
    // units of their own.
    Value sText, tText;
    if (thisText(sText, self) != CompletionStatus::Normal) return false;
    if (textOf(tText, argumentAt(argumentCount, arguments, 0), ArgumentTextMessage) != CompletionStatus::Normal) {
        sText.release();
        return false;
    }
    const bool built = s.init(bytesOf(sText)) && t.init(bytesOf(tText));
    sText.release();
    tText.release();
    if (!built) throwRangeError(TooLongMessage);
    return built;
}

STRING_METHOD(stringIndexOf) {
    (void)other;
    Utf16Text s, t;
    if (!textAndPattern(self, argumentCount, arguments, s, t)) return;
    int32_t start = 0;
    if (argumentCount >= 2 && positionOf(arguments[1], start) != CompletionStatus::Normal) return;
    // Positions outside the text are pulled in: for "abc" a start of -5 becomes 0 and 10 becomes
    // 3.
    storeNativeResult(result, Value::makeReal(s.indexOf(t, clampTo(start, 0, s.count))));
}

STRING_METHOD(stringLastIndexOf) {
    (void)other;
    Utf16Text s, t;
    if (!textAndPattern(self, argumentCount, arguments, s, t)) return;
    int32_t start = s.count;
    bool isNaN = false;
    if (argumentCount >= 2) {
        if (positionOf(arguments[1], start, &isNaN) != CompletionStatus::Normal) return;
        // A position that is not a number searches from the end, as ECMAScript does.
        start = isNaN ? s.count : clampTo(start, 0, s.count);
    }
    double found = -1;
    // A pattern longer than the text would make the start negative, so it goes straight to -1.
    // "abcabc" and "bc" give a start of 6 - 2 = 4, which matches at once; with position 3 the scan
    // tries 3, 2 and 1 and finds 1.
    if (t.count <= s.count) {
        if (start > s.count - t.count) start = s.count - t.count;
        for (int32_t k = start; k >= 0; --k) {
            // An empty pattern matches at the start position itself: in "abc" without a position
            // that is 3.
            if (t.count == 0 || std::memcmp(s.units + k, t.units, size_t(t.count) * sizeof(uint16_t)) == 0) {
                found = k;
                break;
            }
        }
    }
    storeNativeResult(result, Value::makeReal(found));
}

STRING_METHOD(stringLocaleCompare) {
    (void)other;
    Value s, that;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    if (textOf(that, argumentAt(argumentCount, arguments, 0), ArgumentTextMessage) == CompletionStatus::Normal) {
        // Compares bytes without regard to the locale: "B" comes before "a" because 66 is below
        // 97. For UTF-8 this is also code point order. strcmp promises just a sign, hence the
        // mapping to -1, 0 or 1.
        const int c = std::strcmp(bytesOf(s), bytesOf(that));
        storeNativeResult(result, Value::makeReal(c < 0 ? -1 : c > 0 ? 1 : 0));
        that.release();
    }
    s.release();
}

// Appends a replacement text with its dollar patterns expanded.
bool appendExpanded(TextBuffer& out, const char* r, size_t rLength, const char* s, size_t sLength, size_t match,
                    size_t matchLength) {
    // With s "abc", match 1 and matchLength 1, the replacement "[$&]" gives "[b]"; $` stands for
    // "a", $' for "c" and $$ for one dollar sign. Another byte after the dollar is copied with it,
    // so "$1" stays "$1".
    bool ok = true;
    size_t i = 0;
    while (ok && i < rLength) {
        const char* dollar = static_cast<const char*>(std::memchr(r + i, '$', rLength - i));
        const size_t plain = dollar ? size_t(dollar - r) - i : rLength - i;
        ok = out.append(r + i, plain);
        i += plain;
        if (!ok || i >= rLength) break;
        if (i + 1 >= rLength) {  // a dollar sign at the very end stays
            ok = out.append("$", 1);
            break;
        }
        switch (r[i + 1]) {
            case '$': ok = out.append("$", 1); break;
            case '&': ok = out.append(s + match, matchLength); break;
            case '\'': ok = out.append(s + match + matchLength, sLength - match - matchLength); break;
            case '`': ok = out.append(s, match); break;
            // The byte after the dollar may begin a multi-byte character; the rest of it follows
            // with the next plain run, so the character stays whole.
            default: ok = out.append(r + i, 2); break;
        }
        i += 2;
    }
    return ok;
}

STRING_METHOD(stringReplace) {
    (void)other;
    Value s, p;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    // held is declared after s and p, so it releases them while they still exist, whichever return
    // is taken.
    Held held{{&s}};
    if (textOf(p, argumentAt(argumentCount, arguments, 0), ArgumentTextMessage) != CompletionStatus::Normal) return;
    held.values.push_back(&p);
    const char* sBytes = bytesOf(s);
    const size_t sLength = lengthOf(s), pLength = lengthOf(p);
    // Just the first occurrence is replaced. An empty pattern matches at 0, which puts the
    // replacement in front of S.
    const char* found = pLength == 0 ? sBytes
                                     : static_cast<const char*>(memmem(sBytes, sLength, bytesOf(p), pLength));
    if (!found) {
        Value same;
        // held releases s on return, so the result needs a reference of its own.
        copyValue(same, s);
        return storeNativeResult(result, same);
    }
    const size_t match = size_t(found - sBytes);
    TextBuffer buffer;
    bool ok = buffer.append(sBytes, match);
    const Value& replacement = argumentAt(argumentCount, arguments, 1);
    if (isCallable(replacement)) {
        // The callback gets the matched text, its byte offset and S.
        Value callArguments[3];
        copyValue(callArguments[0], p);
        callArguments[1] = Value::makeReal(double(match));
        copyValue(callArguments[2], s);
        Value out = Value::make(ValueKind::Undefined);
        CompletionStatus status = callFunctionObject(Value::makeObject(self), out, replacement.obj, 3, callArguments);
        callArguments[0].release();
        callArguments[2].release();
        // The callback's exception is left to unwind: out is released and the result slot stays
        // untouched.
        if (status == CompletionStatus::Thrown) return out.release();
        Value text;
        status = textOf(text, out, ArgumentTextMessage);
        out.release();
        if (status != CompletionStatus::Normal) return;
        ok = ok && buffer.append(bytesOf(text), lengthOf(text));
        text.release();
    } else {
        Value r;
        if (textOf(r, replacement, ArgumentTextMessage) != CompletionStatus::Normal) return;
        ok = ok && appendExpanded(buffer, bytesOf(r), lengthOf(r), sBytes, sLength, match, pLength);
        r.release();
    }
    // Joins the tail on: "aXbX" with X replaced by - is made of "a", "-" and "bX".
    ok = ok && buffer.append(sBytes + match + pLength, sLength - match - pLength);
    if (!ok) return throwRangeError(TooLongMessage);
    setResultFromBuffer(result, buffer);
}

// slice (counting negative positions from the end) and substring (negative
// positions read as 0, the two swapped when start passes end).
void sliceOrSubstring(Value* result, ScriptObject* self, int32_t argumentCount, Value* arguments, bool substring) {
    Value sText;
    if (thisText(sText, self) != CompletionStatus::Normal) return;
    Held held{{&sText}};
    Utf16Text s;
    if (!s.init(bytesOf(sText))) return throwRangeError(TooLongMessage);
    const int32_t length = s.count;
    int32_t start = 0, end = length;
    if (positionOf(argumentAt(argumentCount, arguments, 0), start) != CompletionStatus::Normal) return;
    const Value& endArgument = argumentAt(argumentCount, arguments, 1);
    // An end left out or given as undefined keeps the full length.
    if (!endArgument.is(ValueKind::Undefined) && positionOf(endArgument, end) != CompletionStatus::Normal) return;
    // For a length of 5, slice(-3, -1) becomes 2 and 4 and yields two units, while substring(-3,
    // -1) becomes 0 and 0 and yields none. A position past the length becomes the length, and one
    // still below 0 after counting from the end becomes 0.
    auto place = [&](int32_t v) {
        if (v >= 0) return v > length ? length : v;
        const int64_t fromEnd = int64_t(length) + v;
        return substring || fromEnd < 0 ? 0 : int32_t(fromEnd);
    };
    start = place(start);
    end = place(end);
    // substring(4, 1) is read as 1 to 4; slice(4, 1) keeps its order and falls to a count of 0
    // below.
    if (substring && start > end) std::swap(start, end);
    Value out;
    if (!s.sliceToValue(out, start, end > start ? end - start : 0)) return throwRangeError(TooLongMessage);
    storeNativeResult(result, out);
}

STRING_METHOD(stringSlice) {
    (void)other;
    sliceOrSubstring(result, self, argumentCount, arguments, false);
}

STRING_METHOD(stringSubstring) {
    (void)other;
    sliceOrSubstring(result, self, argumentCount, arguments, true);
}

// Simple case maps from the Unicode table; code points beyond it stay.
template <bool Upper>
STRING_METHOD(stringChangeCase) {
    (void)other;
    (void)argumentCount;
    (void)arguments;
    Value s;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    CodePointCursor cursor;
    cursor.init(bytesOf(s));
    TextBuffer buffer;
    // The reserve is a starting size. Lower case can take more bytes, as with U+023A, two bytes
    // long, and its lower case U+2C65, three bytes long, so the result of each append is checked.
    bool ok = buffer.reserve(cursor.length);
    while (ok && !cursor.atEnd()) {
        uint32_t cp = cursor.next();
        // Simple maps only: ß has no one-character upper case (the table's U+1E9E is a full-form choice).
        if (cp <= 0x10FFFF && !(Upper && cp == 0xDF)) {
            // Maps one code point to one code point, so 97 becomes 65. A mapping outside the
            // Unicode range is dropped and the code point is kept.
            const utf8proc_int32_t mapped =
                Upper ? utf8proc_toupper(utf8proc_int32_t(cp)) : utf8proc_tolower(utf8proc_int32_t(cp));
            if (mapped >= 0 && mapped <= 0x10FFFF) cp = uint32_t(mapped);
        }
        ok = appendCodePoint(buffer, cp);
    }
    s.release();
    if (!ok) return throwRangeError(TooLongMessage);
    setResultFromBuffer(result, buffer);
}

STRING_METHOD(stringTrim) {
    (void)other;
    (void)argumentCount;
    (void)arguments;
    Value s;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    CodePointCursor cursor;
    cursor.init(bytesOf(s));
    const char* first = nullptr;
    const char* last = nullptr;  // just past the last code point kept
    // One pass forward finds both ends: first is set once, and last moves past each code point
    // that is not white space, so inner spaces stay. For "  a b " first is at byte 2 and last at
    // byte 5, which gives "a b".
    while (!cursor.atEnd()) {
        const char* at = cursor.current;
        if (!isTrimWhiteSpace(cursor.next())) {
            if (!first) first = at;
            last = cursor.current;
        }
    }
    TextBuffer buffer;
    const bool ok = first ? buffer.append(first, size_t(last - first)) : buffer.reserve(0);
    s.release();
    if (!ok) return throwRangeError(TooLongMessage);
    setResultFromBuffer(result, buffer);
}

// Appends bytes as the next element of an array's store; false after a RangeError.
bool appendElement(ScriptObject* store, uint32_t& count, const char* bytes, size_t n) {
    TextBuffer buffer;
    Value element;
    if (!buffer.append(bytes, n) || !takeBufferAsString(element, buffer)) {
        throwRangeError(TooLongMessage);
        return false;
    }
    // count is the index the element goes to and grows after a successful store, so the indexes
    // have no gaps.
    const bool stored = setArrayElement(store, count, element);
    element.release();
    if (stored) ++count;
    return stored;
}

STRING_METHOD(stringSplit) {
    (void)other;
    Value s;
    if (thisText(s, self) != CompletionStatus::Normal) return;
    Held held{{&s}};
    ScriptObject* array = makeArrayObject(0);
    if (!array) return;
    Value arrayValue = Value::makeObject(array);
    ScriptObject* store = elementStore(array);
    // An undefined limit does not limit, as in ECMAScript.
    uint32_t limit = UINT32_MAX;
    if (argumentCount >= 2 && !arguments[1].is(ValueKind::Undefined)) {
        Value l = Value::makeReal(0.0);
        if (toUint32(l, arguments[1]) != CompletionStatus::Normal) return;
        limit = uint32_t(l.real);
    }
    // A limit of 0 has to be answered here, because the separator loop compares count with limit
    // after it has stored an element.
    if (limit == 0) return storeNativeResult(result, arrayValue);
    uint32_t count = 0;
    const char* sBytes = bytesOf(s);
    const size_t sLength = lengthOf(s);
    // No separator, or an undefined one, gives S whole.
    if (argumentCount < 1 || arguments[0].is(ValueKind::Undefined)) {
        if (appendElement(store, count, sBytes, sLength)) storeNativeResult(result, arrayValue);
        return;
    }
    Value r;
    if (textOf(r, arguments[0], ArgumentTextMessage) != CompletionStatus::Normal) return;
    held.values.push_back(&r);
    const char* rBytes = bytesOf(r);
    const size_t rLength = lengthOf(r);
    if (sLength == 0) {
        // An empty S has no units to cut, so an empty separator gives an empty array; a longer
        // separator cannot occur in it and gives one empty element.
        if (rLength == 0 || appendElement(store, count, sBytes, 0)) storeNativeResult(result, arrayValue);
        return;
    }
    if (rLength == 0) {
        // Cut into code units as slice does, so no element holds part of a character.
        Utf16Text units;
        if (!units.init(sBytes)) return throwRangeError(TooLongMessage);
        for (int32_t i = 0; i < units.count && count < limit; ++i) {
            Value element;
            if (!units.sliceToValue(element, i, 1)) return throwRangeError(TooLongMessage);
            const bool stored = setArrayElement(store, count, element);
            element.release();
            if (!stored) return;
            ++count;
        }
        return storeNativeResult(result, arrayValue);
    }
    // p is where the current piece begins and q where the next separator begins. "a,b,,c" gives
    // "a" (p 0, q 1), "b" (2, 3) and an empty piece (4, 4), and leaves p at 5 for the tail "c".
    // With a limit of 2 the loop returns after "b".
    size_t p = 0;
    while (p < sLength) {
        const char* found = static_cast<const char*>(memmem(sBytes + p, sLength - p, rBytes, rLength));
        if (!found) break;
        const size_t q = size_t(found - sBytes);
        if (!appendElement(store, count, sBytes + p, q - p)) return;
        if (count == limit) return storeNativeResult(result, arrayValue);
        p = q + rLength;
    }
    // The loop returns on reaching the limit, so there is still room for the tail here. When S
    // ends in a separator the tail is empty: "a," gives "a" and an empty element.
    if (appendElement(store, count, sBytes + p, sLength - p)) storeNativeResult(result, arrayValue);
}

#undef STRING_METHOD

struct MethodEntry {
    const char* name;
    NativeCallEntry entry;
    int32_t length;
};

// String.prototype's methods in the order they are defined.
const MethodEntry StringMethods[] = {
    {"toString", stringToString, 0},
    {"valueOf", stringToString, 0},
    {"charAt", stringCharAt, 1},
    {"charCodeAt", stringCharCodeAt, 1},
    {"concat", stringConcat, 1},
    {"indexOf", stringIndexOf, 1},
    {"lastIndexOf", stringLastIndexOf, 1},
    {"localeCompare", stringLocaleCompare, 1},
    {"match", unimplementedStandardFunction, 1},
    {"replace", stringReplace, 1},
    {"search", unimplementedStandardFunction, 1},
    {"slice", stringSlice, 2},
    {"split", stringSplit, 2},
    {"substring", stringSubstring, 2},
    {"toLowerCase", stringChangeCase<false>, 0},
    {"toLocaleLowerCase", unimplementedStandardFunction, 0},
    {"toUpperCase", stringChangeCase<true>, 0},
    {"toLocaleUpperCase", unimplementedStandardFunction, 0},
    {"trim", stringTrim, 0},
};

// isDigitName comes first: it refuses an empty name, so name[0] and name[1] can be read. Names
// such as "01" stay ordinary members.
bool isIndexName(const char* name, uint64_t& index) {
    // Only the canonical decimal form names an index: "1", not "01" or "1.0".
    return isDigitName(name, index) && (name[0] != '0' || name[1] == '\0');
}

}  // namespace

// ---------------------------------------------------------------- String objects

void newStringObject(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    if (!result) return;
    Value text = Value::make(ValueKind::Undefined);
    if (argumentCount > 0 && arguments) {
        if (textOf(text, arguments[0], "String() of a value that does not convert to a text") !=
            CompletionStatus::Normal)
            return;
    } else {
        text.initString("");
    }
    ScriptObject* object = makePlainObject();
    setInternalObject(object, InternalMember::Prototype, StandardPrototypes.string);
    setInternalString(object, InternalMember::Class, StringClassText);
    setInternalReal(object, InternalMember::Extensible, 1.0);
    setInternalPointer(object, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&stringOwnPropertyHook));
    text.flags = 0;
    setInternalMember(object, InternalMember::PrimitiveValue, text, 0);
    // The index names are answered by the hook, so nothing here grows with the text.
    defineMemberWithFlags(object, "length", Value::makeReal(utf16UnitCount(text)), 0);
    text.release();
    storeNativeResult(result, Value::makeObject(object));
}

void stringCall(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    // Called without new, String converts and makes no object. Without an argument, or with an
    // Unset one, it gives an empty text.
    if (argumentCount < 1 || !arguments || arguments[0].is(ValueKind::Unset)) return setResultText(result, "");
    Value text;
    if (textOf(text, arguments[0], ArgumentTextMessage) != CompletionStatus::Normal) return;
    storeNativeResult(result, text);
}

void stringFromCharCode(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    std::vector<uint16_t> units;
    units.reserve(size_t(argumentCount > 0 ? argumentCount : 0));
    for (int32_t i = 0; i < argumentCount && arguments; ++i) {
        Value unit = Value::makeReal(0.0);
        toUint16(unit, arguments[i]);
        if (unwindingStatus() == CompletionStatus::Thrown) return;
        units.push_back(uint16_t(unit.real));
    }
    TextBuffer buffer;
    // The units are collected first and converted in one call, so that the two halves of a
    // surrogate pair, such as 0xD83D and 0xDE00 for U+1F600, are seen together.
    if (!appendUnitsAsUtf8(buffer, units.data(), units.size())) return throwRangeError(TooLongMessage);
    setResultFromBuffer(result, buffer);
}

ValueKind stringOwnPropertyHook(ScriptObject* object, Value& out, const char* name) {
    // Stored members are asked first, so length and members a script adds keep their own values;
    // the text is consulted when nothing, or Undefined, was found.
    const ValueKind own = defaultGetOwnProperty(object, out, name);
    if (own != ValueKind::Unset && own != ValueKind::Undefined) return own;
    uint64_t index;
    const Value* primitive = object ? internalMember(object, InternalMember::PrimitiveValue) : nullptr;
    if (!primitive || !name || !isIndexName(name, index)) return own;
    out.release();
    const int32_t count = utf16UnitCount(*primitive);
    // isDigitName saturates, so a name of thirty digits still counts as past the end and does not
    // wrap to a small index.
    if (index >= uint64_t(count)) {
        out.setRaw(ValueKind::Undefined);
        return out.kind();
    }
    const uint16_t unit = utf16UnitAt(*primitive, int64_t(index));
    TextBuffer buffer;
    if (!appendUnitsAsUtf8(buffer, &unit, 1) || !takeBufferAsString(out, buffer)) {
        out.setRaw(ValueKind::Undefined);
        return out.kind();
    }
    // Enumerable without Writable or Configurable: for "abc" the name "1" reads as "b" and shows
    // in for-in, but is not marked writable.
    out.flags = ValueFlags::Enumerable;
    return out.kind();
}

int32_t stringObjectUnitCount(ScriptObject* object) {
    if (!object) return -1;
    // The hook's address is the mark of a String object. -1 means that the object is not one,
    // while 0 is one without units; String.prototype keeps the default hook and so gives -1,
    // though its class is String.
    const Value* hook = internalMember(object, InternalMember::GetOwnProperty);
    if (!hook || !hook->is(ValueKind::Pointer) || hook->ptr != reinterpret_cast<void*>(&stringOwnPropertyHook))
        return -1;
    const Value* primitive = internalMember(object, InternalMember::PrimitiveValue);
    return primitive ? utf16UnitCount(*primitive) : 0;
}

// ---------------------------------------------------------------- the constructor

void buildStringConstructor() {
    ScriptObject* prototype = makePlainObject();
    StandardPrototypes.string = prototype;
    setInternalString(prototype, InternalMember::Class, StringClassText);
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    for (const MethodEntry& method : StringMethods) {
        // Writable and Configurable without Enumerable: a script can replace a method, yet for-in
        // does not list it.
        defineMemberWithFlags(prototype, method.name, Value::makeObject(newNativeFunction(method.entry, method.length, false)),
                        ValueFlags::Writable | ValueFlags::Configurable);
    }
    defineMemberWithFlags(prototype, "length", Value::makeReal(0), 0);
    Value empty = Value::make(ValueKind::Undefined);
    empty.initString("");
    // The prototype is of class String itself, and this empty text is what stringToString returns
    // for it.
    setInternalMember(prototype, InternalMember::PrimitiveValue, empty, 0);
    empty.release();

    ScriptObject* constructor = newNativeFunction(stringCall, 1, false);
    defineMemberWithFlags(constructor, "fromCharCode", Value::makeObject(newNativeFunction(stringFromCharCode, 1, false)), 0);
    // new String(x) goes through Construct to newStringObject, a plain call String(x) through
    // stringCall.
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&newStringObject));
    defineMemberWithFlags(prototype, "constructor", Value::makeObject(constructor), 0);
    // Numbered slot 0 holds the constructor's prototype object. The old content is released before
    // it is overwritten, and as enumeration begins at slot 2, for-in does not list it.
    Value& slot = constructor->variableSlot(0);
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = 0;
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "String", Value::makeObject(constructor), 0);
}

void installStringObjectHooks() { objectModelHooks.constructStringObject = newStringObject; }
