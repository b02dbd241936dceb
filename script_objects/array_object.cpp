/*
 * Implements script arrays as two objects: the array object carries the class, prototype and
 * length accessor, and a separate store object holds the elements in its slots, with the store's
 * slotCount as the length. Native routines receive a result cell and arguments, and report errors
 * by throwing and returning early. join, pop, push, reverse, shift, slice and splice read this
 * through its properties, so they also work on other objects; unshift, the searches, the callback
 * walks and sort require a real store. An Unset slot is a hole and differs from a stored
 * Undefined. The constructor builder must run before arrays are created, because each new array
 * takes its prototype from StandardPrototypes.
 */
#include "script_objects/array_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>

#include "base/interrupt.h"
#include "base/tracking_allocator.h"
#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/text_buffer.h"
#include "vm/argument_readers.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t HiddenFlags = ValueFlags::Configurable | ValueFlags::Writable;  // 6: length
// Every element is enumerable, however it was written, so for-in lists it.
constexpr uint32_t ElementFlags = ValueFlags::Enumerable | HiddenFlags;  // 7
constexpr uint32_t LiteralFlags = ElementFlags;
constexpr const char* TooLargeText = "Invalid array length";
constexpr const char* NoMemoryText = "there is not enough memory for the array";

// Replaces a cell with a copy of value (references taken) carrying flags.
void storeCopy(Value& cell, const Value& value, uint32_t flags) {
    // The reference taken by copyValue moves into the cell with the plain assignment, so copy
    // itself is not released. The flags are set last because the assignment overwrites the cell's
    // flags too.
    Value copy;
    copyValue(copy, value);  // before the release: value may live in the cell
    cell.release();
    cell = copy;
    cell.flags = flags;
}

// Makes room for capacity slots (the added ones unset); RangeError when the
// bytes would not fit in 32 bits or the allocator refuses.
bool reserveSlots(ScriptObject* store, uint64_t capacity) {
    // Capacity only grows here. A request for zero slots on a store without a slot block succeeds
    // and leaves slots null, so users of an empty store must check slots or stay below slotCount.
    if (store->slots && capacity <= store->slotCapacity) return true;
    if (!store->slots && capacity == 0) return true;
    if (capacity > MaximumStoreSlots) {
        throwRangeError(TooLargeText);
        return false;
    }
    // A store without slots counts as capacity 0 whatever its slotCapacity says, so the loop below
    // marks each cell of a fresh block.
    const uint32_t old = store->slots ? store->slotCapacity : 0;
    if (!growTracked(store->slots, size_t(capacity))) {
        throwRangeError(NoMemoryText);
        return false;
    }
    // The added cells hold no valid value yet, so they are marked without a release. slotCount
    // stays as it was; the caller raises it after filling the cells, which means a refused growth
    // leaves the length unchanged.
    for (uint64_t i = old; i < capacity; ++i) store->slots[i].setRaw(ValueKind::Unset);
    store->slotCapacity = uint32_t(capacity);
    return true;
}

// A key that names an element: an integral number from 0 to the largest index.
bool keyIndex(const Value& key, uint32_t& index) {
    double d;
    switch (key.kind()) {
        case ValueKind::Real:
            d = key.real;
            break;
        case ValueKind::Int32:
            d = key.i32;
            break;
        case ValueKind::Int64:
            d = double(key.i64);
            break;
        default:
            return false;
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected as well. 2.0 gives index 2, while 1.5, -1 and anything above the largest index give
    // false. The range is checked before the cast, which would be undefined for a double that does
    // not fit.
    if (!(d >= 0.0 && d <= double(MaximumArrayIndex)) || d != std::floor(d)) return false;
    index = uint32_t(d);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- objects and elements

ScriptObject* makeArrayObject(uint64_t count) {
    // Throws a RangeError and returns null when the count is too large or memory is refused, so
    // callers must test the result before using it.
    if (count > MaximumStoreSlots) {
        throwRangeError(TooLargeText);
        return nullptr;
    }
    ScriptObject* store = newScriptObject(0, ValueKind::Unset, true);
    if (!reserveSlots(store, count)) return nullptr;  // the collector takes the empty store
    for (uint32_t i = 0; i < store->slotCapacity; ++i) {
        store->slots[i].release();
        store->slots[i].setRaw(ValueKind::Unset);
    }
    // The slots stay Unset while the count is raised, so makeArrayObject(3) has length 3 and three
    // holes rather than three Undefined elements. copyRange and map rely on this to keep missing
    // elements missing.
    store->slotCount = uint32_t(count);

    ScriptObject* array = makePlainObject();
    setInternalObject(array, InternalMember::Prototype, StandardPrototypes.array);
    setInternalString(array, InternalMember::Class, ArrayClassText);
    setInternalReal(array, InternalMember::Extensible, 1.0);
    setInternalPointer(array, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&arrayGetOwnProperty));
    setInternalPointer(array, InternalMember::DefineOwnProperty, reinterpret_cast<void*>(&arrayDefineOwnProperty));
    // length is an accessor rather than a stored number. Reading it returns the store's slotCount
    // at that moment, so no code has to keep a second copy of the length in step.
    Value length = Value::makeObject(newBuiltinAccessorPair(arrayLengthGetter, setArrayLength));
    length.flags = HiddenFlags;
    defineOwnProperty(array, "length", length, false);
    attachPrototypeSlot(array);
    // Variable slot 1 is the array's link to its store. It is filled after attachPrototypeSlot,
    // and only when the object really has a second slot.
    if (array->slotCount >= 2) {
        Value& slot = array->variableSlot(1);
        slot.release();
        slot = Value::makeObject(store);
    }
    return array;
}

// Uses the number of arguments and not their values: called with three arguments it makes three
// holes. A negative count is taken as 0.
void newArrayObject(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value*) {
    ScriptObject* array = makeArrayObject(uint64_t(argumentCount > 0 ? argumentCount : 0));
    if (array) storeNativeResult(result, Value::makeObject(array));
}

// Gives 0 instead of throwing when self is not an Array or has no store.
void arrayLengthGetter(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    ScriptObject* store = hasClass(self, ArrayClassText) ? elementStore(self) : nullptr;
    storeNativeResult(result, Value::makeReal(store ? double(store->slotCount) : 0.0));
}

// Writes a copy of value at index and lengthens the array when needed. False means the store was
// null or a RangeError was thrown, and then neither count nor elements changed. Growing may move
// the slot block, so value must not refer to a cell of the same store when index is at or past the
// capacity.
bool setArrayElement(ScriptObject* store, uint32_t index, const Value& value) {
    if (!store) return false;
    const uint32_t capacity = store->slots ? store->slotCapacity : 0;
    if (index >= capacity) {
        // Capacity grows by half to keep repeated appends cheap, or straight to index + 1 when
        // half is not enough. From capacity 4, index 4 gives 6 slots and index 10 gives 11. From
        // capacity 0, index 0 gives 0 and is then raised to 1. The 64-bit type keeps the product
        // and index + 1 from wrapping.
        uint64_t grown = uint64_t(capacity) * 3 / 2;
        if (grown <= index) grown = uint64_t(index) + 1;
        // Growth stops at the limit while the index itself still fits.
        if (grown > MaximumStoreSlots && uint64_t(index) < MaximumStoreSlots) grown = MaximumStoreSlots;
        if (!reserveSlots(store, grown)) return false;
    }
    if (index >= store->slotCount) {
        // Cells skipped by a write past the end become Undefined, not holes: with length 2,
        // writing index 5 fills 2, 3 and 4 and makes the length 6. Holes below the old count are
        // left as they are.
        for (uint32_t i = store->slotCount; i < index; ++i) {
            if (store->slots[i].is(ValueKind::Unset)) store->slots[i].setRaw(ValueKind::Undefined);
        }
        store->slotCount = index + 1;
    }
    storeCopy(store->slots[index], value, ElementFlags);
    return true;
}

// Sets the length of a store directly. It returns false only for a null store or when reserveSlots
// throws.
bool setArrayStoreLength(ScriptObject* store, uint32_t n) {
    if (!store) return false;
    const uint32_t count = store->slotCount;
    if (n < count) {
        // Cut cells are released and marked Unset, which keeps the rule that cells past slotCount
        // own nothing. arrayUnshift depends on it when it moves elements over those cells. The
        // capacity is kept for later growth.
        for (uint32_t i = n; i < count && i < store->slotCapacity; ++i) {
            store->slots[i].release();
            store->slots[i].setRaw(ValueKind::Unset);
        }
        store->slotCount = n;
        return true;
    }
    if (n == count) return true;
    if (!reserveSlots(store, n)) return false;
    // Lengthening adds real Undefined elements, unlike makeArrayObject, whose new slots are holes.
    // From length 2 to 4, indexes 2 and 3 then exist for forEach and the other walks.
    for (uint32_t i = count; i < n; ++i) {
        store->slots[i].release();
        store->slots[i].setRaw(ValueKind::Undefined);
    }
    store->slotCount = n;
    return true;
}

// The common write for a key given as a value. A numeric key on an Array goes to the store;
// everything else is turned into a member name. False comes back for a value that is no object, a
// store that could not grow or a key that has no text.
bool setElementOrMember(const Value& objectValue, const Value& key, const Value& value) {
    if (!objectValue.is(ValueKind::Object) || !objectValue.obj) return false;
    ScriptObject* object = objectValue.obj;
    uint32_t index = 0;
    if (keyIndex(key, index) && hasClass(object, ArrayClassText)) {
        if (ScriptObject* store = elementStore(object)) return setArrayElement(store, index, value);
    }
    // Any other key (1.5, -1, NaN, or an array without a store) is the member its text names.
    Value name;
    // This may fail or throw, for example when the key is an object, and then nothing is defined.
    if (toString(name, key) != CompletionStatus::Normal) {
        name.release();
        return false;
    }
    // A plain copy that borrows value's reference, so it is not released here. The added bits make
    // the member enumerable, writable and configurable whatever value carried; its other flag bits
    // pass through.
    Value descriptor = value;
    descriptor.flags = (value.flags & ~uint32_t(LiteralFlags)) | LiteralFlags;
    // The text belongs to name, so name must be released only after the definition has used it.
    const char* text = name.stringText();
    defineOwnProperty(object, text ? text : "", descriptor, false);
    name.release();
    return true;
}

// Installed as the DefineOwnProperty member of each array, so definitions by name also end up in
// the store. A null or empty name leaves index at its starting 0 and is handled as element 0. The
// element path returns 1 whatever the store answered; a growth that failed shows as the RangeError
// it threw.
int32_t arrayDefineOwnProperty(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag) {
    uint64_t index = 0;
    const bool empty = !name || !*name;
    if (empty || (isDigitName(name, index) && index <= MaximumArrayIndex)) {
        (void)setElementOrMember(Value::makeObject(object), Value::makeReal(double(index)), descriptor);
        return 1;
    }
    // Calls the ordinary definition and not the hook, because the hook of an array is this very
    // function and would call itself without end.
    return defineOwnProperty(object, name, descriptor, throwFlag);
}

// Chooses between element and member just as arrayDefineOwnProperty does. The results of the
// writes are dropped because unwindingStatus reports whether one of them threw.
CompletionStatus arrayPut(ScriptObject* object, const Value& value, const char* name) {
    uint64_t index = 0;
    const bool empty = !name || !*name;
    if (empty || (isDigitName(name, index) && index <= MaximumArrayIndex)) {
        (void)setElementOrMember(Value::makeObject(object), Value::makeReal(double(index)), value);
    } else {
        (void)defineOwnPropertyViaHook(object, name, value, false);
    }
    return unwindingStatus();
}

int32_t defineOwnPropertyViaHookIndirect(ScriptObject* object, const char* const* name, const Value& value,
                                         bool throwFlag) {
    return defineOwnPropertyViaHook(object, name ? *name : "", value, throwFlag);
}

// ---------------------------------------------------------------- constructor and literals

void arrayConstruct(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    // A single numeric argument is a length: 3 gives three holes, and 2.5, -1 or NaN throw a
    // RangeError. A single argument of another kind, such as the text "3", falls through and
    // becomes the only element.
    if (argumentCount == 1 && arguments) {
        const Value& a = arguments[0];
        if (a.is(ValueKind::Real) || a.is(ValueKind::Int32) || a.is(ValueKind::Int64)) {
            uint32_t index = 0;
            // A length may be one more than the largest index, so 4294967295 is accepted beside
            // what keyIndex allows. An Int32 cannot hold that number and needs no such test.
            // makeArrayObject still applies its own slot limit afterwards.
            const bool valid = keyIndex(a, index) || (a.is(ValueKind::Real) && a.real == 4294967295.0) ||
                               (a.is(ValueKind::Int64) && a.i64 == 4294967295);
            if (!valid) {
                throwRangeError(TooLargeText);
                return;
            }
            const uint64_t count = a.is(ValueKind::Int32) ? uint64_t(a.i32)
                                   : a.is(ValueKind::Int64) ? uint64_t(a.i64)
                                                            : uint64_t(a.real);
            if (ScriptObject* array = makeArrayObject(count)) storeNativeResult(result, Value::makeObject(array));
            return;
        }
    }
    // Here the arguments are the elements. The array is made at its final size, so the copies go
    // straight into the slots without any growth.
    const int32_t n = argumentCount > 0 && arguments ? argumentCount : 0;
    ScriptObject* array = makeArrayObject(uint64_t(n));
    if (!array) return;
    ScriptObject* store = elementStore(array);
    for (int32_t i = 0; i < n && store; ++i) storeCopy(store->slots[i], arguments[i], ElementFlags);
    storeNativeResult(result, Value::makeObject(array));
}

// Tests the class only and not the store, so Array.prototype, which is given the same class text,
// counts as an array too.
void arrayIsArray(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    const bool is = argumentCount >= 1 && arguments && arguments[0].is(ValueKind::Object) &&
                    hasClass(arguments[0].obj, ArrayClassText);
    storeNativeResult(result, Value::makeBool(is));
}

// Differs from arrayConstruct in having no length form: one argument 3 gives an array whose single
// element is 3.
void arrayLiteral(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    const int32_t n = argumentCount > 0 && arguments ? argumentCount : 0;
    ScriptObject* array = makeArrayObject(uint64_t(n));
    if (!array) return;
    ScriptObject* store = elementStore(array);
    for (int32_t i = 0; i < n && store; ++i) storeCopy(store->slots[i], arguments[i], LiteralFlags);
    storeNativeResult(result, Value::makeObject(array));
}

// Builds the virtual machine's own array value and not an Array object, so the routines for
// element stores do not apply to it.
void vmArrayLiteral(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    Value array = Value::make(ValueKind::Undefined);
    // Without arguments the loop below never runs, so the empty array has to be created here.
    // Otherwise array starts as Undefined and is filled through arrayElementForWrite.
    if (argumentCount <= 0 || !arguments) {
        if (!newRefArray(&array)) return;
    }
    for (int32_t i = 0; i < argumentCount && arguments; ++i) {
        Value* cell = Value::arrayElementForWrite(array, i);
        if (!cell) break;
        // The old content of the cell is released first because copyValue writes over its target
        // without releasing it.
        cell->release();
        copyValue(*cell, arguments[i]);
    }
    storeNativeResult(result, array);
}

// ---------------------------------------------------------------- method helpers

namespace {

constexpr const char* LengthName = "length";
constexpr const char* NotAnArrayText = "Array.prototype method called on an object that is not an array";
constexpr const char* NotCallableText = "the callback is not a function";
constexpr const char* ConversionText = "an element cannot be converted to a text";
constexpr const char* CompareText = "the sort comparison failed";
constexpr const char* DefaultSeparator = ",";

bool isObjectValue(const Value& v) { return v.is(ValueKind::Object) && v.obj; }

// The decimal text of an index, used as a property name. Sixteen bytes hold fifteen digits and the
// end mark, which is ample for indexes around 4294967295 with their ten digits. A temporary of
// this type keeps text alive until the end of the full expression, so it may be passed to a call
// but its pointer must not be stored.
struct ElementName {
    char text[16];
    explicit ElementName(uint64_t i) { std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(i)); }
};

// A value owned by a C++ scope: released when the scope ends.
struct Held {
    Value v;
    Held() { v.setRaw(ValueKind::Unset); }
    explicit Held(const Value& from) { copyValue(v, from); }
    ~Held() { v.release(); }
    // Copying is ruled out because two holders would release the same reference. To hand the value
    // on, callers pass v to storeNativeResult and then mark it Unset with setRaw, so that the
    // destructor has nothing left to release.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void reset() {
        v.release();
        v.setRaw(ValueKind::Unset);
    }
};

// ---- generic methods: through the properties of this

// this's length through [[Get]] and the unsigned 32-bit argument reader.
CompletionStatus readLength(ScriptObject* object, uint32_t& length) {
    Held found;
    CompletionStatus status = getProperty(object, found.v, LengthName);
    if (status != CompletionStatus::Normal) return status;
    // A missing length property is presented to the argument reader as Undefined, the same as a
    // length that was set to undefined.
    if (found.v.is(ValueKind::Unset)) found.v.setRaw(ValueKind::Undefined);
    length = getArgUInt32(&found.v, 0);
    // The conversion can run script when length is an object, so a throw inside it has to be
    // picked up here.
    return unwindingStatus();
}

// Element i through [[Get]]: out is Unset when no element exists.
CompletionStatus readElement(ScriptObject* object, uint64_t i, Value& out) {
    return getProperty(object, out, ElementName(i).text);
}

CompletionStatus writeElement(ScriptObject* object, uint64_t i, const Value& value) {
    return putProperty(object, value, ElementName(i).text, false);
}

// Only the status matters to the callers; the value that the deletion produces is released with
// out.
CompletionStatus deleteElement(ScriptObject* object, uint64_t i) {
    Held out;
    return deletePropertyViaHook(object, out.v, ElementName(i).text, true);
}

// Takes a double because push can arrive at a length that no longer fits in 32 bits.
CompletionStatus writeLength(ScriptObject* object, double length) {
    return putProperty(object, Value::makeReal(length), LengthName, false);
}

// Moves element from to index to: written when it exists, the target deleted when not.
CompletionStatus moveElement(ScriptObject* object, uint64_t from, uint64_t to) {
    // Held keeps the element referenced while the write runs, which matters when that write
    // replaces the last other reference to it.
    Held v;
    CompletionStatus status = readElement(object, from, v.v);
    if (status != CompletionStatus::Normal) return status;
    return v.v.is(ValueKind::Unset) ? deleteElement(object, to) : writeElement(object, to, v.v);
}

// A relative position: negative counts from the end (at least 0), a larger one is cut to the length.
uint32_t relativePosition(int32_t position, uint32_t length) {
    // With length 5, position -2 gives 3, -9 gives 0 and 9 gives 5. The sum is made in 64 bits
    // because a 32-bit length plus a negative position would wrap. The result is never above
    // length, so callers may subtract it from length.
    if (position < 0) {
        const int64_t p = int64_t(length) + position;
        return p < 0 ? 0 : uint32_t(p);
    }
    return uint32_t(position) > length ? length : uint32_t(position);
}

// An explicit undefined counts as not given, so slice(1, undefined) runs to the end like slice(1).
bool given(int32_t argumentCount, Value* arguments, int32_t i) {
    return arguments && argumentCount > i && !arguments[i].is(ValueKind::Undefined) &&
           !arguments[i].is(ValueKind::Unset);
}

// ---- store methods: straight on this Array's element store

// The element store of this, or a TypeError when this is no Array with one.
ScriptObject* requireStore(ScriptObject* self) {
    // The class alone does not prove that there is a store: Array.prototype has the class text but
    // no store is put into it. Callers must return at once on null, as the TypeError is already
    // thrown.
    ScriptObject* store = hasClass(self, ArrayClassText) ? elementStore(self) : nullptr;
    if (!store) throwTypeError(NotAnArrayText);
    return store;
}

// A copy of element i as the store holds it now (a callback may have moved or
// shortened it): Unset for a hole or an index at or past the current count.
void currentElement(ScriptObject* array, uint32_t i, Value& out) {
    // The previous content of out is overwritten without a release, so out must not own anything
    // on entry. On return the caller owns the copy and has to release it.
    out.setRaw(ValueKind::Unset);
    ScriptObject* store = elementStore(array);
    if (!store || i >= store->slotCount || !store->slots || i >= store->slotCapacity) return;
    copyValue(out, store->slots[i]);
}

// The callback argument: callable, else a TypeError.
ScriptObject* requireCallback(int32_t argumentCount, Value* arguments) {
    if (argumentCount < 1 || !arguments || !isCallable(arguments[0])) {
        throwTypeError(NotCallableText);
        return nullptr;
    }
    return arguments[0].obj;
}

}  // namespace

// ---------------------------------------------------------------- generic methods

namespace {

// join and toLocaleString: the elements' texts with the separator between them.
void joinElements(Value* result, ScriptObject* self, const char* separator, bool localised) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    TextBuffer text;
    bool previousUnset = false;
    for (uint32_t i = 0; i < length; ++i) {
        Held element;
        if (readElement(self, i, element.v) != CompletionStatus::Normal) return;
        // A separator is left out after a hole but kept after undefined and null. Joined with a
        // comma, 1, hole, 3 gives "1,3", while 1, undefined, 3 gives "1,,3". The first element
        // never gets one before it.
        if (i > 0 && !previousUnset) text.append(separator);
        previousUnset = element.v.is(ValueKind::Unset);
        if (previousUnset || element.v.is(ValueKind::Undefined) || element.v.is(ValueKind::Null)) continue;
        Held converted;
        if (localised) {
            Held object;
            // Numbers, texts and other simple values are wrapped in an object so that
            // toLocaleString can be looked up on them as a property.
            if (toObject(object.v, element.v) != CompletionStatus::Normal) return;
            Held method;
            if (!isObjectValue(object.v) ||
                getProperty(object.v.obj, method.v, "toLocaleString") != CompletionStatus::Normal)
                return;
            if (!isCallable(method.v)) {
                throwTypeError("toLocaleString is not a function");
                return;
            }
            Held called;
            called.v.setRaw(ValueKind::Undefined);
            if (callFunctionObject(object.v, called.v, method.v.obj, 0, nullptr) != CompletionStatus::Normal) return;
            if (toString(converted.v, called.v) != CompletionStatus::Normal) {
                // A conversion can fail without throwing. The TypeError is thrown only when no
                // exception is already on its way, so that a script's own exception is not
                // replaced.
                if (!ExceptionState.exceptionUnwinding) throwTypeError(ConversionText);
                return;
            }
        } else {
            CompletionStatus status = toString(converted.v, element.v);
            if (status != CompletionStatus::Normal) {
                // Failed means that nothing was thrown yet, so an error is raised here. Any other
                // status leaves the exception that is already pending.
                if (status == CompletionStatus::Failed) throwTypeError(ConversionText);
                return;
            }
        }
        if (!text.append(converted.v.stringText())) {
            throwRangeError("the joined text is too long");
            return;
        }
    }
    Value out = Value::make(ValueKind::Undefined);
    out.initString(text.c_str());
    storeNativeResult(result, out);
}

}  // namespace

void arrayJoin(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    // Stays Unset when no argument is given, which selects the default separator below. The
    // conversion happens before joinElements reads the length, so script run by it can still
    // affect what is joined.
    Held separator;
    if (argumentCount >= 1 && arguments) {
        CompletionStatus status = toString(separator.v, arguments[0]);
        if (status != CompletionStatus::Normal) {
            if (status == CompletionStatus::Failed) throwTypeError(ConversionText);
            return;
        }
    }
    const char* text = separator.v.is(ValueKind::String) ? separator.v.stringText() : DefaultSeparator;
    joinElements(result, self, text ? text : "", false);
}

void arrayToLocaleString(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    joinElements(result, self, DefaultSeparator, true);
}

void arrayToString(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    Held join;
    // join is looked up as a property, so an array with a replaced join uses the replacement. If
    // it cannot be called, the result is the class text, such as "[object Array]".
    if (getProperty(self, join.v, "join") != CompletionStatus::Normal) return;
    if (!isCallable(join.v)) {
        Value out = Value::make(ValueKind::Undefined);
        const char* cls = classOf(self);
        std::string text = std::string("[object ") + (cls ? cls : "Object") + "]";
        out.initString(text.c_str());
        storeNativeResult(result, out);
        return;
    }
    Held called;
    called.v.setRaw(ValueKind::Undefined);
    if (callFunctionObject(Value::makeObject(self), called.v, join.v.obj, 0, nullptr) != CompletionStatus::Normal)
        return;
    storeNativeResult(result, called.v);
    called.v.setRaw(ValueKind::Unset);  // the reference moved to the result
}

void arrayPop(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    if (length == 0) {
        storeNativeResult(result, Value::make(ValueKind::Undefined));
        return;
    }
    // The element is read before it is deleted, and the length is lowered last. A throw at one
    // step leaves the later ones undone. A hole at the end is returned as Undefined but still
    // shortens the array.
    Held last;
    if (readElement(self, length - 1, last.v) != CompletionStatus::Normal) return;
    if (deleteElement(self, length - 1) != CompletionStatus::Normal) return;
    if (writeLength(self, double(length - 1)) != CompletionStatus::Normal) return;
    if (last.v.is(ValueKind::Unset)) last.v.setRaw(ValueKind::Undefined);
    storeNativeResult(result, last.v);
    last.v.setRaw(ValueKind::Unset);
}

// Appends each argument at the length read at the start and returns the new length. Works on any
// object; an Array merely takes the shorter way.
void arrayPush(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    // An Array's own store takes the elements straight: what putProperty would do, without the name lookups.
    ScriptObject* store = hasClass(self, ArrayClassText) ? elementStore(self) : nullptr;
    // 64 bits wide, so that counting past the largest index does not wrap to 0 and overwrite the
    // first elements. Such positions are written by name as ordinary members.
    uint64_t n = length;
    for (int32_t i = 0; i < argumentCount && arguments; ++i, ++n) {
        // The direct way is valid only when n is exactly the end of the store. The test is
        // repeated for each argument because a write by name may have run script that changed the
        // array.
        if (store && n <= MaximumArrayIndex && n == store->slotCount) {
            if (!setArrayElement(store, uint32_t(n), arguments[i])) return;
        } else if (writeElement(self, n, arguments[i]) != CompletionStatus::Normal) {
            return;
        }
    }
    // setArrayElement already raised the count: pushing two values on length 3 leaves slotCount
    // and n both at 5, so writing length is needed only for other objects or when the two differ.
    if (!store || store->slotCount != n) {
        if (writeLength(self, double(n)) != CompletionStatus::Normal) return;
    }
    storeNativeResult(result, Value::makeReal(double(n)));
}

void arrayReverse(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    // Swaps pairs from the outside in. Length 5 swaps 0 with 4 and 1 with 3, and the middle
    // element stays where it is.
    for (uint32_t lower = 0; lower < length / 2; ++lower) {
        const uint32_t upper = length - lower - 1;
        Held lowerValue, upperValue;
        // Both values are read before either is written, since the first write would destroy the
        // other side.
        if (readElement(self, lower, lowerValue.v) != CompletionStatus::Normal) return;
        if (readElement(self, upper, upperValue.v) != CompletionStatus::Normal) return;
        const bool lowerExists = !lowerValue.v.is(ValueKind::Unset);
        const bool upperExists = !upperValue.v.is(ValueKind::Unset);
        CompletionStatus status = CompletionStatus::Normal;
        // Holes travel with the swap: where only one side exists, it is written to the opposite
        // place and its old place is deleted. When both are holes nothing is touched.
        if (lowerExists) {
            status = writeElement(self, upper, lowerValue.v);
            if (status == CompletionStatus::Normal)
                status = upperExists ? writeElement(self, lower, upperValue.v) : deleteElement(self, lower);
        } else if (upperExists) {
            status = writeElement(self, lower, upperValue.v);
            if (status == CompletionStatus::Normal) status = deleteElement(self, upper);
        }
        if (status != CompletionStatus::Normal) return;
    }
    storeNativeResult(result, Value::makeObject(self));
}

void arrayShift(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    if (length == 0) {
        // Length is written even when it is already 0, so an object that had no length property
        // gets one.
        if (writeLength(self, 0) != CompletionStatus::Normal) return;
        storeNativeResult(result, Value::make(ValueKind::Undefined));
        return;
    }
    Held first;
    if (readElement(self, 0, first.v) != CompletionStatus::Normal) return;
    // Runs upward so that each element is read before its place is overwritten. With length 3,
    // element 1 moves to 0 and 2 to 1, then the leftover at 2 is deleted and the length becomes 2.
    for (uint32_t k = 1; k < length; ++k) {
        if (moveElement(self, k, k - 1) != CompletionStatus::Normal) return;
    }
    if (deleteElement(self, length - 1) != CompletionStatus::Normal) return;
    if (writeLength(self, double(length - 1)) != CompletionStatus::Normal) return;
    if (first.v.is(ValueKind::Unset)) first.v.setRaw(ValueKind::Undefined);
    storeNativeResult(result, first.v);
    first.v.setRaw(ValueKind::Unset);
}

namespace {

// Copies elements start..end-1 of object into a new Array at 0.. (missing ones stay holes).
ScriptObject* copyRange(ScriptObject* object, uint32_t start, uint32_t end) {
    // Sized first, so elements written past a missing one leave it a hole.
    ScriptObject* copy = makeArrayObject(end - start);
    if (!copy) return nullptr;
    for (uint32_t k = start; k < end; ++k) {
        Held element;
        if (readElement(object, k, element.v) != CompletionStatus::Normal) return nullptr;
        if (element.v.is(ValueKind::Unset)) continue;
        // Borrows the reference that element holds, so only element releases it. The flags are set
        // on this copy and the source element keeps its own.
        Value descriptor = element.v;
        descriptor.flags = LiteralFlags;
        (void)defineOwnPropertyViaHook(copy, ElementName(k - start).text, descriptor, false);
        // The definition's own result is not enough to notice a throw, so the exception state is
        // checked. The unfinished copy is dropped and the caller sees null.
        if (ExceptionState.exceptionUnwinding) return nullptr;
    }
    return copy;
}

}  // namespace

void arraySlice(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    // For length 5, slice(-2) gives start 3 and end 5, so elements 3 and 4 are copied.
    const uint32_t start = given(argumentCount, arguments, 0) ? relativePosition(getArgInt32(arguments, 0), length) : 0;
    const uint32_t end =
        given(argumentCount, arguments, 1) ? relativePosition(getArgInt32(arguments, 1), length) : length;
    // An end before the start is raised to the start. Otherwise end - start in copyRange would
    // wrap to a huge unsigned count.
    ScriptObject* copy = copyRange(self, start, end > start ? end : start);
    if (copy) storeNativeResult(result, Value::makeObject(copy));
}

// Copies the removed range into a new array, shifts the tail to fit the new items, writes them and
// sets the length. All sizes are settled and checked before the first change to this.
void arraySplice(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    uint32_t length = 0;
    if (readLength(self, length) != CompletionStatus::Normal) return;
    Value undefined = Value::make(ValueKind::Undefined);
    // Missing arguments are read from a local Undefined, so the reader gets a valid cell even when
    // arguments is null.
    Value* startArgument = argumentCount >= 1 && arguments ? &arguments[0] : &undefined;
    Value* countArgument = argumentCount >= 2 && arguments ? &arguments[1] : &undefined;
    const uint32_t start = relativePosition(getArgInt32(startArgument, 0), length);
    const int32_t requested = getArgInt32(countArgument, 0);
    // start is at most length, so length - start cannot wrap. A negative count deletes nothing and
    // a large one stops at the end.
    const uint32_t deleteCount = requested < 0 ? 0 : std::min<uint32_t>(uint32_t(requested), length - start);
    const uint32_t itemCount = argumentCount > 2 ? uint32_t(argumentCount - 2) : 0;
    // Added up in 64 bits so that many new items on a long array are refused rather than wrapped
    // to a small length.
    if (uint64_t(length) - deleteCount + itemCount > uint64_t(MaximumArrayIndex) + 1) {
        throwRangeError(TooLargeText);
        return;
    }
    ScriptObject* removed = copyRange(self, start, start + deleteCount);
    if (!removed) return;
    storeNativeResult(result, Value::makeObject(removed));
    // The tail moves down, lowest index first, so no source is overwritten before it is read. With
    // length 5, start 1, two removed and one added: 3 moves to 2, 4 moves to 3, then the leftover
    // at 4 is deleted and the length becomes 4.
    if (itemCount < deleteCount) {
        for (uint32_t k = start; k < length - deleteCount; ++k) {
            if (moveElement(self, k + deleteCount, k + itemCount) != CompletionStatus::Normal) return;
        }
        for (uint32_t k = length; k > length - deleteCount + itemCount; --k) {
            if (deleteElement(self, k - 1) != CompletionStatus::Normal) return;
        }
    } else if (itemCount > deleteCount) {
        // The tail moves up, highest index first, for the same reason in reverse. With length 5,
        // start 1, one removed and three added: 4 moves to 6, 3 to 5 and 2 to 4, which frees 1 to
        // 3 for the items.
        for (uint32_t k = length - deleteCount; k > start; --k) {
            if (moveElement(self, k + deleteCount - 1, k + itemCount - 1) != CompletionStatus::Normal) return;
        }
    }
    // The items begin at the third argument. With equal numbers added and removed, neither branch
    // above runs and the items simply replace the removed elements.
    for (uint32_t i = 0; i < itemCount; ++i) {
        if (writeElement(self, start + i, arguments[2 + i]) != CompletionStatus::Normal) return;
    }
    (void)writeLength(self, double(length - deleteCount + itemCount));
}

// ---------------------------------------------------------------- store methods

void arrayUnshift(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    ScriptObject* store = requireStore(self);
    if (!store) return;
    const uint32_t n = argumentCount > 0 && arguments ? uint32_t(argumentCount) : 0;
    const uint32_t count = store->slotCount;
    if (n > 0) {
        // Room is made before anything moves, so a refusal leaves the array as it was.
        if (!reserveSlots(store, uint64_t(count) + n)) return;
        // Moves the cells as raw bytes, so the references go along without being counted again.
        // The areas may overlap, which is why this is memmove and not memcpy.
        std::memmove(static_cast<void*>(store->slots + n), store->slots, sizeof(Value) * count);
        for (uint32_t i = 0; i < n; ++i) {
            // After the move this cell can still hold the old bits of an element that now lives n
            // places higher. It is marked Unset without a release, because the release inside
            // storeCopy would otherwise drop a reference that the moved cell owns.
            store->slots[i].setRaw(ValueKind::Unset);
            storeCopy(store->slots[i], arguments[i], ElementFlags);
        }
        store->slotCount = count + n;
    }
    storeNativeResult(result, Value::makeReal(double(store->slotCount)));
}

void arrayIndexOf(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    ScriptObject* store = requireStore(self);
    if (!store) return;
    const uint32_t count = store->slotCount;
    const uint32_t from = argumentCount >= 2 ? uint32_t(getArgInt32(arguments, 1)) : 0;
    // A borrowed copy of the argument, not released here. Without an argument the search is for
    // Undefined.
    const Value search = argumentCount >= 1 && arguments ? arguments[0] : Value::make(ValueKind::Undefined);
    double found = -1;
    for (uint32_t i = from; i < count && i < store->slotCount; ++i) {
        const Value& element = store->slots[i];
        // Holes are passed over, so searching for undefined finds only an Undefined that was
        // really stored.
        if (!element.is(ValueKind::Unset) && strictEquals(element, search)) {
            found = i;
            break;
        }
    }
    storeNativeResult(result, Value::makeReal(found));
}

void arrayLastIndexOf(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    ScriptObject* store = requireStore(self);
    if (!store) return;
    // Signed 64 bits let the downward loop end at -1. An empty array gives a start of -1, so the
    // loop does not run and -1 is returned.
    const int64_t count = store->slotCount;
    int64_t from = argumentCount >= 2 ? int64_t(getArgInt32(arguments, 1)) : count - 1;
    if (from > count - 1) from = count - 1;
    const Value search = argumentCount >= 1 && arguments ? arguments[0] : Value::make(ValueKind::Undefined);
    double found = -1;
    for (int64_t i = from; i >= 0; --i) {
        const Value& element = store->slots[i];
        if (!element.is(ValueKind::Unset) && strictEquals(element, search)) {
            found = double(i);
            break;
        }
    }
    storeNativeResult(result, Value::makeReal(found));
}

namespace {

enum class Walk { Every, Some, ForEach, Map, Filter };

// every, some, forEach, map and filter: the callback for each element, read
// afresh from the store before every call.
void walkElements(Walk walk, Value* result, ScriptObject* self, int32_t argumentCount, Value* arguments) {
    // The flow is shared by five methods: fetch the element, call the callback with element, index
    // and array, then let the switch act on the answer. every and some may return from inside the
    // loop.
    ScriptObject* store = requireStore(self);
    if (!store) return;
    ScriptObject* callback = requireCallback(argumentCount, arguments);
    if (!callback) return;
    // Only an object is passed on as this for the callback; any other second argument is replaced
    // by Undefined.
    const Value thisArgument =
        argumentCount >= 2 && isObjectValue(arguments[1]) ? arguments[1] : Value::make(ValueKind::Undefined);
    // Fixed before the first call, so elements the callback appends are not visited. Elements it
    // removes are read as Unset by currentElement and skipped.
    const uint32_t count = store->slotCount;
    ScriptObject* made = nullptr;
    if (walk == Walk::Map || walk == Walk::Filter) {
        // map's array has the full length at once, so skipped holes stay holes at the same index.
        // filter starts empty and appends, which closes the gaps: keeping elements 1 and 3 puts
        // them at 0 and 1.
        made = makeArrayObject(walk == Walk::Map ? count : 0);
        if (!made) return;
        storeNativeResult(result, Value::makeObject(made));
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (__builtin_expect(interruptEndsWalk(), 0)) return;  // the game is being ended
        // Only call[0] holds a reference of its own. It has to be released by hand on each way out
        // of the loop body once the element has been read.
        Value call[3];
        currentElement(self, i, call[0]);
        if (call[0].is(ValueKind::Unset)) continue;
        call[1] = Value::makeReal(double(i));
        call[2] = Value::makeObject(self);
        Held answer;
        answer.v.setRaw(ValueKind::Undefined);
        CompletionStatus status = callFunctionObject(thisArgument, answer.v, callback, 3, call);
        if (status != CompletionStatus::Normal) {
            call[0].release();
            // Failed comes without an exception, so one is thrown here; a callback's own exception
            // is left to travel on.
            if (status == CompletionStatus::Failed) throwTypeError(NotCallableText);
            return;
        }
        const bool truthy = toBoolean(answer.v);
        bool ok = true;
        switch (walk) {
            case Walk::Every:
                if (!truthy) {
                    call[0].release();
                    storeNativeResult(result, Value::makeBool(false));
                    return;
                }
                break;
            case Walk::Some:
                if (truthy) {
                    call[0].release();
                    storeNativeResult(result, Value::makeBool(true));
                    return;
                }
                break;
            case Walk::ForEach:
                break;
            case Walk::Map:
                // An Unset answer would turn the result element into a hole, so it is stored as
                // Undefined.
                if (answer.v.is(ValueKind::Unset)) answer.v.setRaw(ValueKind::Undefined);
                ok = setArrayElement(elementStore(made), i, answer.v);
                break;
            case Walk::Filter:
                if (truthy) {
                    ScriptObject* madeStore = elementStore(made);
                    ok = setArrayElement(madeStore, madeStore->slotCount, call[0]);
                }
                break;
        }
        call[0].release();
        if (!ok) return;
    }
    // Reached only when no answer decided the matter early, so for an empty array, or one with
    // holes alone, every is true and some is false. map and filter have already stored their
    // result.
    if (walk == Walk::Every) storeNativeResult(result, Value::makeBool(true));
    if (walk == Walk::Some) storeNativeResult(result, Value::makeBool(false));
    if (walk == Walk::ForEach) storeNativeResult(result, Value::make(ValueKind::Undefined));
}

// reduce and reduceRight: the accumulator through each element, upward or downward.
void reduceElements(bool downward, Value* result, ScriptObject* self, int32_t argumentCount, Value* arguments) {
    ScriptObject* store = requireStore(self);
    if (!store) return;
    ScriptObject* callback = requireCallback(argumentCount, arguments);
    if (!callback) return;
    // Signed, so that the downward walk can step below 0 and end.
    const int64_t count = store->slotCount;
    Held accumulator;
    int64_t i = downward ? count - 1 : 0;
    // With a second argument the accumulator starts there and each element is visited. Otherwise
    // the first element in walking order is the start and the loop begins one further on: adding
    // up 1, 2, 3 starts at 1, then gives 3, then 6.
    if (argumentCount >= 2) {
        copyValue(accumulator.v, arguments[1]);
    } else if (count > 0) {
        currentElement(self, uint32_t(i), accumulator.v);
        i += downward ? -1 : 1;
    }
    for (; downward ? i >= 0 : i < count; i += downward ? -1 : 1) {
        if (__builtin_expect(interruptEndsWalk(), 0)) return;  // the game is being ended
        Value call[3];
        currentElement(self, uint32_t(i), call[1]);
        if (call[1].is(ValueKind::Unset)) continue;
        copyValue(call[0], accumulator.v);  // the callback may change its arguments
        call[2] = Value::makeReal(double(i));
        // Not a Held, because on success its reference moves into the accumulator. On failure it
        // must be released by hand.
        Value answer = Value::make(ValueKind::Undefined);
        CompletionStatus status = callFunctionObject(Value::make(ValueKind::Undefined), answer, callback, 3, call);
        call[0].release();
        call[1].release();
        if (status != CompletionStatus::Normal) {
            answer.release();
            return;
        }
        // The old accumulator is released only now, after the call that used a copy of it. Taking
        // over answer's bits moves the reference without counting it again.
        accumulator.v.release();
        accumulator.v = answer;
    }
    storeNativeResult(result, accumulator.v);
    accumulator.v.setRaw(ValueKind::Unset);
}

}  // namespace

void arrayEvery(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) { walkElements(Walk::Every, r, s, n, a); }
void arraySome(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) { walkElements(Walk::Some, r, s, n, a); }
void arrayForEach(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) {
    walkElements(Walk::ForEach, r, s, n, a);
}
void arrayMap(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) { walkElements(Walk::Map, r, s, n, a); }
void arrayFilter(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) {
    walkElements(Walk::Filter, r, s, n, a);
}
void arrayReduce(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) { reduceElements(false, r, s, n, a); }
void arrayReduceRight(Value* r, ScriptObject* s, ScriptObject*, int32_t n, Value* a) {
    reduceElements(true, r, s, n, a);
}

// ---------------------------------------------------------------- sort

int32_t sortFailureCode(CompletionStatus status) {
    // The failure codes lie outside -1, 0 and 1, so one integer can carry either an order or a
    // failure, and 0 means that no failure happened.
    if (status == CompletionStatus::Failed) return -5;
    if (status == CompletionStatus::Thrown) return -4;
    return 0;
}

// Swaps the raw cells. Each reference still has exactly one owner afterwards, so nothing is
// counted or released.
void swapValues(Value* values, int64_t i, int64_t j) {
    Value t = values[i];
    values[i] = values[j];
    values[j] = t;
}

// Orders by text, byte by byte, and not by number: 10 comes before 9 because "1" is below "9".
// Both values are converted anew on each comparison.
int32_t defaultSortCompare(void*, const Value& a, const Value& b) {
    Held ta, tb;
    if (int32_t code = sortFailureCode(toString(ta.v, a))) return code;
    if (int32_t code = sortFailureCode(toString(tb.v, b))) return code;
    const char* x = ta.v.stringText();
    const char* y = tb.v.stringText();
    const int c = std::strcmp(x ? x : "", y ? y : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Sorts the cells first to last, both included, and returns 0 or the code that stopped it, leaving
// the values in some partial order but none lost. Equal elements can change places, so the sort is
// not stable.
int32_t quickSortValues(Value* values, int64_t first, int64_t last, void* context, SortCompare compare) {
    // Three parts around the middle value (below, equal, above), so runs of
    // equal elements take one pass; the smaller outer part recurses and the
    // larger loops, so the depth stays logarithmic.
    while (first < last) {
        swapValues(values, (first + last) / 2, first);
        const Value pivot = values[first];  // the array keeps its reference while values only swap
        // While the loop runs, first to below - 1 are less than the pivot, below to i - 1 equal
        // it, i to above are not yet compared, and above + 1 to last are greater. From 3, 1, 2 the
        // middle value 1 becomes the pivot; both others are greater, so below stays at first and
        // only the upper part is sorted further.
        int64_t below = first, i = first + 1, above = last;
        while (i <= above) {
            const int32_t c = compare(context, values[i], pivot);
            // Only these two codes stop the sort; any other negative answer means less than the
            // pivot.
            if (c == -4 || c == -5) return c;
            // The game is being ended (a signal, the window's close): the sort stops, the array as it was.
            if (__builtin_expect(interruptEndsWalk(), 0)) return SortInterrupted;
            if (c < 0) {
                swapValues(values, below++, i++);
            } else if (c > 0) {
                // i stays put because the value swapped in from above has not been compared yet.
                swapValues(values, i, above--);
            } else {
                ++i;
            }
        }
        // The equal part between below and above is already in its final place and belongs to
        // neither side.
        if (below - first < last - above) {
            if (int32_t code = quickSortValues(values, first, below - 1, context, compare)) return code;
            first = above + 1;
        } else {
            if (int32_t code = quickSortValues(values, above + 1, last, context, compare)) return code;
            last = below - 1;
        }
    }
    return 0;
}

namespace {

struct SortContext {
    ScriptObject* compareFunction;  // null: the default comparison
};

// Holes sort after undefined and undefined after everything else, before any
// comparison runs; the rest by the compare function or the default order.
int32_t compareElements(void* context, const Value& a, const Value& b) {
    const bool aHole = a.is(ValueKind::Unset), bHole = b.is(ValueKind::Unset);
    if (aHole || bHole) return aHole == bHole ? 0 : aHole ? 1 : -1;
    const bool aUndefined = a.is(ValueKind::Undefined), bUndefined = b.is(ValueKind::Undefined);
    if (aUndefined || bUndefined) return aUndefined == bUndefined ? 0 : aUndefined ? 1 : -1;
    ScriptObject* function = static_cast<SortContext*>(context)->compareFunction;
    if (!function) return defaultSortCompare(context, a, b);
    // The copies are owned here and released right after the call, before the status is looked at,
    // so that a throw does not leave them behind.
    Value call[2];
    copyValue(call[0], a);  // the comparator may change its arguments
    copyValue(call[1], b);
    Held answer;
    answer.v.setRaw(ValueKind::Undefined);
    CompletionStatus status = callFunctionObject(Value::make(ValueKind::Undefined), answer.v, function, 2, call);
    call[0].release();
    call[1].release();
    if (int32_t code = sortFailureCode(status)) return code;
    Held number;
    if (int32_t code = sortFailureCode(toNumber(number.v, answer.v))) return code;
    double d = number.v.is(ValueKind::Real) ? number.v.real
               : number.v.is(ValueKind::Int32) ? double(number.v.i32)
               : number.v.is(ValueKind::Int64) ? double(number.v.i64)
                                               : 0.0;
    // The answer is cut to a whole number first, so 0.5 and -0.7 both count as equal. NaN fails
    // both comparisons below and counts as equal too.
    d = std::trunc(d);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

}  // namespace

void arraySort(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    ScriptObject* store = requireStore(self);
    if (!store) return;
    SortContext context{nullptr};
    if (argumentCount >= 1 && arguments) {
        if (!isCallable(arguments[0])) {
            throwTypeError("the sort comparison is not a function");
            return;
        }
        context.compareFunction = arguments[0].obj;
    }
    // The sort works on a copy holding its own references, so a comparator
    // that changes the array cannot pull values out from under it.
    const uint32_t count = store->slotCount;
    // Plain memory without constructed values, so each cell must be filled by copyValue before
    // anything reads or releases it. An empty array needs none.
    Value* values = count ? static_cast<Value*>(allocateTracked(sizeof(Value) * count)) : nullptr;
    if (count && !values) {
        throwRangeError(NoMemoryText);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) copyValue(values[i], store->slots[i]);
    const int32_t code = count ? quickSortValues(values, 0, int64_t(count) - 1, &context, compareElements) : 0;
    if (code == 0) {
        // Fetched again because the comparison may have run script that changed the array.
        store = elementStore(self);
        for (uint32_t i = 0; i < count; ++i) {
            // Where the array still has the index, the sorted value replaces the cell and its own
            // copy is marked Unset. Where the array became shorter, setArrayElement takes a copy
            // and lengthens it again, and holes are not written back.
            if (store && i < store->slotCount) {
                store->slots[i].release();
                store->slots[i] = values[i];  // the reference moves back
                values[i].setRaw(ValueKind::Unset);
            } else if (!values[i].is(ValueKind::Unset) && store) {
                if (!setArrayElement(store, i, values[i])) break;
            }
        }
    }
    // Releases what was not moved back: everything after a failed or interrupted sort, and the
    // copied values after a shortened array. The array is not written to in the failure case.
    for (uint32_t i = 0; i < count; ++i) values[i].release();
    freeTracked(values);
    // Code -4 needs no error here because the comparison's exception is already pending. An
    // interrupted sort stores no result at all.
    if (code == -5) throwTypeError(CompareText);
    if (code == 0 && !ExceptionState.exceptionUnwinding) storeNativeResult(result, Value::makeObject(self));
}

// ---------------------------------------------------------------- concat

void arrayConcat(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    ScriptObject* made = makeArrayObject(0);
    if (!made) return;
    storeNativeResult(result, Value::makeObject(made));
    ScriptObject* madeStore = elementStore(made);
    // Step -1 is this itself, followed by the arguments in order. Arrays are taken apart one level
    // deep: 1, hole, 2 joined with an array holding 3 gives 1, 2, 3.
    for (int32_t k = -1; k < argumentCount; ++k) {
        const Value item = k < 0 ? Value::makeObject(self) : arguments[k];
        ScriptObject* source =
            isObjectValue(item) && hasClass(item.obj, ArrayClassText) ? elementStore(item.obj) : nullptr;
        if (source) {
            // Holes close up; the count is read afresh, as a getter could not move it here.
            for (uint32_t i = 0; i < source->slotCount && i < source->slotCapacity; ++i) {
                if (source->slots[i].is(ValueKind::Unset)) continue;
                Held element(source->slots[i]);
                if (!setArrayElement(madeStore, madeStore->slotCount, element.v)) return;
            }
            continue;
        }
        // An item that is not an Array with a store is appended as its text, so the number 5
        // arrives as "5".
        Held text;
        CompletionStatus status = toString(text.v, item);
        if (status != CompletionStatus::Normal) {
            if (status == CompletionStatus::Failed) throwTypeError(ConversionText);
            return;
        }
        if (!setArrayElement(madeStore, madeStore->slotCount, text.v)) return;
    }
}

// ---------------------------------------------------------------- builders

namespace {

// value is passed by value, so setting its flags does not touch the caller's copy.
void defineMember(ScriptObject* object, const char* name, Value value, uint32_t flags) {
    value.flags = flags;
    defineOwnProperty(object, name, value, false);
}

ScriptObject* method(NativeCallEntry entry, int32_t length) { return newNativeFunction(entry, length, false); }

// A function object's variable slot 0 is where its prototype is kept. The old content is released
// before it is replaced, and the flags are set afterwards because the assignment resets them.
void setPrototypeSlot(ScriptObject* constructor, ScriptObject* prototype, uint32_t flags) {
    Value& slot = constructor->variableSlot(0);
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = flags;
}

}  // namespace

void buildArrayConstructor() {
    // StandardPrototypes.object must be set before this runs, since it becomes the parent of the
    // array prototype.
    ScriptObject* prototype = makePlainObject();
    StandardPrototypes.array = prototype;
    setInternalString(prototype, InternalMember::Class, ArrayClassText);
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    static const struct {
        const char* name;
        NativeCallEntry entry;
        int32_t length;
    } Methods[] = {
        {"toString", arrayToString, 0}, {"toLocaleString", arrayToLocaleString, 0},
        {"concat", arrayConcat, 1},     {"join", arrayJoin, 0},
        {"pop", arrayPop, 0},           {"push", arrayPush, 1},
        {"reverse", arrayReverse, 0},   {"shift", arrayShift, 0},
        {"slice", arraySlice, 2},       {"sort", arraySort, 1},
        {"splice", arraySplice, 2},     {"unshift", arrayUnshift, 1},
        {"indexOf", arrayIndexOf, 1},   {"lastIndexOf", arrayLastIndexOf, 1},
        {"every", arrayEvery, 1},       {"some", arraySome, 1},
        {"forEach", arrayForEach, 1},   {"map", arrayMap, 1},
        {"filter", arrayFilter, 1},     {"reduce", arrayReduce, 1},
        {"reduceRight", arrayReduceRight, 1},
    };
    // 6 is writable and configurable but not enumerable, so scripts can replace the methods while
    // for-in over an array does not list them.
    for (const auto& m : Methods) defineMember(prototype, m.name, Value::makeObject(method(m.entry, m.length)), 6);

    ScriptObject* constructor = method(arrayConstruct, 0);
    defineMember(constructor, "isArray", Value::makeObject(method(arrayIsArray, 0)), 0);
    // Calling Array and constructing with it share one routine, so both follow the same rules for
    // a single number. method() makes a function that is not constructible, hence the entry is set
    // by hand.
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&arrayConstruct));
    // Prototype and constructor point at each other. With flags 0 these links are neither
    // writable, enumerable nor configurable.
    defineMember(prototype, "constructor", Value::makeObject(constructor), 0);
    setPrototypeSlot(constructor, prototype, 0);
    if (GlobalObject) defineMember(GlobalObject, "Array", Value::makeObject(constructor), 0);
}

void buildRegExpStub() {
    // Sets up a RegExp constructor and prototype whose members all run
    // unimplementedStandardFunction, so the names can be found although no matching is done. Like
    // the array builder, it needs StandardPrototypes.object first and skips the global name when
    // there is no GlobalObject.
    ScriptObject* prototype = makePlainObject();
    StandardPrototypes.regExp = prototype;
    setInternalString(prototype, InternalMember::Class, "RegExp");
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    for (const char* name : {"toString", "exec", "test"})
        defineMember(prototype, name, Value::makeObject(method(unimplementedStandardFunction, 0)), 6);
    ScriptObject* constructor = method(unimplementedStandardFunction, 0);
    setInternalPointer(constructor, InternalMember::Construct,
                       reinterpret_cast<void*>(&unimplementedStandardFunction));
    defineMember(prototype, "constructor", Value::makeObject(constructor), 0);
    setPrototypeSlot(constructor, prototype, 6);
    if (GlobalObject) defineMember(GlobalObject, "RegExp", Value::makeObject(constructor), 0);
}
