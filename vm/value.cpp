#include "vm/value.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "vm/conversions.h"
#include "vm/debugger_handles.h"
#include "vm/real_conversions.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/value_kind_text.h"

ArrayIndexFaultRecord ArrayIndexFault{};
bool (*objectTextConversion)(ScriptObject*, Value&) = nullptr;
const char* const ObjectTextMemberName = "toString";

// ---------------------------------------------------------------- strings

const char* valueKindText(ValueKind kind) {
    switch (kind) {
        case ValueKind::Real: return "a number";
        case ValueKind::String: return "a text";
        case ValueKind::Array: return "an array";
        case ValueKind::Pointer: return "a pointer";
        case ValueKind::Undefined: return "undefined";
        case ValueKind::Object: return "an object";
        case ValueKind::Int32: return "a 32-bit integer";
        case ValueKind::Int64: return "a 64-bit integer";
        case ValueKind::Accessor: return "an accessor";
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return "a boolean";
        case ValueKind::Enumerator: return "an enumerator";
        case ValueKind::Unset: return "not set";
        default: return "a value of no known kind";
    }
}

static_assert(offsetof(RefString, room) + TrackingAllocator::HeaderSize == sizeof(RefString),
              "the room word stands where a tracked block keeps its size, in front of the record's own bytes");

RefString* newStringRecord(size_t length, size_t minimumRoom) {
    if (length > size_t(INT32_MAX)) return nullptr;
    const size_t room = std::max(length + 1, minimumRoom);
    auto* record = static_cast<RefString*>(allocateTracked(sizeof(RefString) + room));
    if (!record) return nullptr;
    record->text = record->ownBytes();
    record->room = room;
    record->refCount = 1;
    record->length = int32_t(length);
    record->forgetCharacters();
    record->text[length] = 0;
    return record;
}

RefString* newStringRecord(const char* bytes, size_t n, size_t minimumRoom) {
    RefString* record = newStringRecord(n, minimumRoom);
    if (record && n) std::memcpy(record->text, bytes, n);
    return record;
}

RefString* RefString::create(const char* source) {
    if (source) return newStringRecord(source, std::strlen(source));
    // A record without text: the block holds the record alone.
    auto* record = static_cast<RefString*>(allocateTracked(sizeof(RefString)));
    if (!record) return nullptr;
    record->text = nullptr;
    record->room = 0;
    record->refCount = 1;
    record->length = 0;
    record->forgetCharacters();
    return record;
}

int32_t stringCharacterCount(RefString* record) {
    if (!record || !record->text) return 0;
    if (record->characters < 0) {
        const char* stop = record->text;
        record->characters = utf8CountCharacters(record->text, size_t(record->length), &stop);
        record->countEnd = int32_t(stop - record->text);
    }
    return record->characters;
}

namespace {

// A record's known count that runs to its text's end: the characters, or -1.
int32_t wholeCount(const RefString* record) {
    if (!record || !record->text || record->length == 0) return 0;
    return record->characters >= 0 && record->countEnd == record->length ? record->characters : -1;
}

// The start of the character that ends at byte q of text (q > 0, q a
// character start), or -1 when the bytes before q do not end in one whole
// character as a forward walk would read them (an ill-formed sequence).
int32_t characterStartBefore(const char* text, int32_t q) {
    int32_t p = q - 1;
    while (p > 0 && q - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    // Every byte that is not a continuation starts a character in a forward
    // walk, so p does; the step holds when the character at p ends at q.
    const char* at = text + p;
    utf8DecodeNext(&at);
    return at == text + q ? p : -1;
}

}  // namespace

void countJoinedCharacters(RefString* joined, const RefString* first, const RefString* second) {
    if (!joined || !joined->text) return;
    const int32_t a = wholeCount(first), b = wholeCount(second);
    if (a < 0 || b < 0 || int64_t(a) + b > INT32_MAX) return;
    if (b > 0 && (static_cast<unsigned char>(second->text[0]) & 0xC0) == 0x80) return;
    joined->characters = a + b;
    joined->countEnd = joined->length;
}

int32_t stringCharacterOffset(RefString* record, int64_t index) {
    if (!record || !record->text || index <= 0) return 0;
    const int32_t count = stringCharacterCount(record);
    if (index >= count) return record->length;
    if (count == record->length) return int32_t(index);
    // Step from the nearest known position: the start, the last one asked or
    // the end, forward or backward, so walks in either direction cost constant
    // time per step.
    int64_t character = 0;
    int32_t byte = 0;
    const int64_t fromStart = index, fromMark = index - record->markCharacter, fromEnd = count - index;
    const int64_t markDistance = fromMark < 0 ? -fromMark : fromMark;
    if (markDistance <= fromStart && markDistance <= fromEnd) {
        character = record->markCharacter;
        byte = record->markByte;
    } else if (fromEnd < fromStart) {
        character = count;
        byte = record->countEnd;
    }
    while (character > index) {
        const int32_t start = characterStartBefore(record->text, byte);
        if (start < 0) {  // ill-formed bytes: walk forward from the start instead
            character = 0;
            byte = 0;
            break;
        }
        byte = start;
        --character;
    }
    const char* p = record->text + byte;
    while (character < index && *p) {
        utf8DecodeNext(&p);
        ++character;
    }
    record->markCharacter = int32_t(character);
    record->markByte = int32_t(p - record->text);
    return record->markByte;
}

void (*stringRecordFreedHook)(const RefString*) = nullptr;

void RefString::release() {
    if (--refCount <= 0) {
        if (stringRecordFreedHook) stringRecordFreedHook(this);
        if (!textInOwnBlock()) freeTracked(text);
        freeTracked(this);
    }
}

bool appendToUnsharedString(RefString* record, const char* bytes, size_t n) {
    if (!record || !record->text || record->refCount != 1 || record->length < 0) return false;
    const size_t length = size_t(record->length);
    if (n > size_t(INT32_MAX) - length) return false;
    const size_t needed = length + n + 1;
    const size_t capacity = TrackingAllocator::blockSize(record->text);
    if (needed > capacity) {
        const size_t grown = std::max({needed, 2 * capacity, size_t(32)});
        // Bytes in the record's block move to a block of their own; the record cannot move.
        const bool inOwnBlock = record->textInOwnBlock();
        char* text = inOwnBlock ? nullptr : record->text;
        if (!growTrackedUncleared(text, grown)) return false;
        if (inOwnBlock) std::memcpy(text, record->text, length);
        record->text = text;
    }
    if (n) std::memcpy(record->text + length, bytes, n);
    record->text[length + n] = 0;
    record->length = int32_t(length + n);
    // A piece that starts a character leaves the old characters as they were
    // (only a continuation byte could finish a sequence the old text cut short).
    // A count that stopped at a zero byte inside the old text stays as it was.
    if (n && record->characters >= 0 && record->countEnd == int32_t(length)) {
        if ((static_cast<unsigned char>(bytes[0]) & 0xC0) != 0x80) {
            const char* stop = record->text + length;
            record->characters += utf8CountCharacters(record->text + length, n, &stop);
            record->countEnd = int32_t(stop - record->text);
        } else {
            record->forgetCharacters();
        }
    }
    // Whoever remembered something about the old text forgets it, as if the record had gone.
    if (stringRecordFreedHook) stringRecordFreedHook(record);
    return true;
}

RefString* releaseString(RefString* record) {
    if (record) record->release();
    return nullptr;
}

void Value::initString(const char* text) {
    str = RefString::create(text);
    kindWord = uint32_t(ValueKind::String);
}

void Value::setString(const char* text) {
    // Copy first: text may live inside the record being released.
    RefString* record = RefString::create(text);
    clear();
    str = record;
    kindWord = uint32_t(ValueKind::String);
}

void Value::initStringRecord(RefString* record) {
    addStringRef(record);
    str = record;
    kindWord = uint32_t(ValueKind::String);
}

void Value::setStringRecord(RefString* record) {
    addStringRef(record);
    clear();
    str = record;
    kindWord = uint32_t(ValueKind::String);
}

const char* Value::stringText() const {
    if (kind() != ValueKind::String || !str) return nullptr;
    return str->text;
}

void Value::initObject() {
    obj = newScriptObject(uint32_t(instanceVariableCount), ValueKind::Unset, false);
    kindWord = uint32_t(ValueKind::Object);
}

// ---------------------------------------------------------------- arrays

namespace {

// A small array made by writing one of its first elements lives in one block:
// the record, its first row and room for SmallArrayColumns elements. The word
// in front of the elements stands where a tracked block keeps its size, so
// the capacity reads the same as for a block of their own; a row or element
// block that must grow leaves the record's block for a tracked block.
constexpr int32_t SmallArrayColumns = 4;
struct SmallArrayBlock {
    RefArray record;
    ArrayRow row;
    size_t elementBytes;  // read as the elements' block size
    unsigned char headerRest[TrackingAllocator::HeaderSize - sizeof(size_t)];
    Value elements[SmallArrayColumns];
};
static_assert(offsetof(SmallArrayBlock, record) == 0);
static_assert(offsetof(SmallArrayBlock, elements) - offsetof(SmallArrayBlock, elementBytes) ==
              TrackingAllocator::HeaderSize);

inline SmallArrayBlock* smallBlockOf(RefArray* record) { return reinterpret_cast<SmallArrayBlock*>(record); }
// Whether the rows (and then the first row's elements) are the ones inside the record's block.
inline bool rowsInBlock(RefArray* record) { return record->inOneBlock && record->rows == &smallBlockOf(record)->row; }
inline bool elementsInBlock(RefArray* record, const Value* elements) {
    return record->inOneBlock && elements == smallBlockOf(record)->elements;
}

// Freed small-array blocks kept for the next small arrays, linked through their
// record's nextDead and out of the tracked counts while they wait. Programs
// make and drop small arrays by the thousand; the cap bounds what is kept.
constexpr size_t SmallBlocksKept = 65536;
RefArray* gSpareSmallBlocks = nullptr;
size_t gSpareSmallBlockCount = 0;

SmallArrayBlock* takeSmallBlock() {
    if (RefArray* spare = gSpareSmallBlocks) {
        if (!TrackingAllocator::remember(spare)) return nullptr;
        gSpareSmallBlocks = spare->nextDead;
        --gSpareSmallBlockCount;
        return smallBlockOf(spare);
    }
    return static_cast<SmallArrayBlock*>(allocateTracked(sizeof(SmallArrayBlock)));
}

// Frees a record's own block, keeping a small array's block while there is room.
void freeRecordBlock(RefArray* record) {
    if (!record->inOneBlock || gSpareSmallBlockCount >= SmallBlocksKept) {
        freeTracked(record);
        return;
    }
    TrackingAllocator::forget(record);
    record->nextDead = gSpareSmallBlocks;
    gSpareSmallBlocks = record;
    ++gSpareSmallBlockCount;
}

// A record owned by owner whose one row already holds index + 1 cleared
// elements (room for SmallArrayColumns), in one block; for other places a
// plain new record.
RefArray* newArrayForElement(Value* owner, int32_t index) {
    if (index < 0 || index >= SmallArrayColumns) return newRefArray(owner);
    SmallArrayBlock* block = takeSmallBlock();
    if (!block) {
        raiseOutOfMemory("creating an array");
        return nullptr;
    }
    std::memset(static_cast<void*>(block), 0, offsetof(SmallArrayBlock, elements) + sizeof(Value) * size_t(index + 1));
    RefArray* record = &block->record;
    record->refCount = 1;
    record->rows = &block->row;
    record->rowCount = 1;
    record->inOneBlock = true;
    block->row.elements = block->elements;
    block->row.count = index + 1;
    block->elementBytes = sizeof(block->elements);
    record->owned = true;
    owner->flags |= ValueFlags::ArrayOwner;
    return record;
}

void freeRows(RefArray* record) {
    for (int32_t r = 0; r < record->rowCount; ++r) {
        ArrayRow& row = record->rows[r];
        for (int32_t c = 0; c < row.count; ++c) row.elements[c].clear();
        if (!elementsInBlock(record, row.elements)) freeTracked(row.elements);
    }
    if (!rowsInBlock(record)) freeTracked(record->rows);
}

// Records whose count reached zero wait here, linked through nextDead, so that
// releasing a deeply nested array never recurses once per level.
RefArray* gDeadArrays = nullptr;
bool gFreeingArrays = false;

void freeDeadArrays() {
    gFreeingArrays = true;
    while (RefArray* record = gDeadArrays) {
        gDeadArrays = record->nextDead;
        freeRows(record);  // elements that drop their last reference join the list
        if (record->debuggerHandle) forgetDebuggerArray(record);
        freeRecordBlock(record);
    }
    gFreeingArrays = false;
}

void dropArrayReference(Value& holder) {
    RefArray* record = holder.arr;
    disownArray(holder);
    holder.arr = nullptr;
    if (!record) return;
    if (--record->refCount > 0) return;
    record->nextDead = gDeadArrays;
    gDeadArrays = record;
    if (!gFreeingArrays) freeDeadArrays();
}

// The holder stops sharing its record: it takes a private copy that it owns.
bool separateArray(Value& holder) {
    RefArray* shared = holder.arr;
    RefArray* mine = copyArray(shared, nullptr);
    if (!mine) return false;
    --shared->refCount;
    holder.arr = mine;
    claimArray(holder);
    return true;
}

// Applies copy-on-write before an element write through holder; false when out of memory.
bool prepareArrayWrite(Value& holder) {
    RefArray* record = holder.arr;
    if (ownsArray(holder)) return true;
    if (record->refCount != 1) return separateArray(holder);
    if (!record->owned) claimArray(holder);
    return true;
}

// Grows the record so that row exists and, for a non-negative column, holds it.
// Out of memory raises the error and leaves the record as it was (false).
bool growForElement(RefArray* record, int32_t row, int32_t column) {
    if (!record) return false;
    if (row >= record->rowCount) {
        int32_t newCount = row + 1;
        const bool inBlock = rowsInBlock(record);
        ArrayRow* rows = inBlock ? nullptr : record->rows;
        if (!growTracked(rows, size_t(newCount))) {
            raiseOutOfMemory("growing an array");
            return false;
        }
        if (inBlock) rows[0] = record->rows[0];  // the first row moves out; its elements may stay in the block
        record->rows = rows;
        record->rowCount = newCount;  // new rows are zero: count 0, no block
    }
    if (row >= 0 && column >= 0) {
        ArrayRow& r = record->rows[row];
        if (column >= r.count) {
            int32_t newCount = column + 1;
            // Rows double, so filling one element after another costs linear time and
            // copies each element about once; no row needs more than the stride.
            size_t room = r.elements ? TrackingAllocator::blockSize(r.elements) / sizeof(Value) : 0;
            if (size_t(newCount) > room) {
                size_t capacity = std::min<size_t>(2 * size_t(r.count), size_t(ArrayRowStride));
                capacity = std::max<size_t>({capacity, size_t(newCount), 4});
                // Values move as plain bytes, so the block can grow in place where the allocator allows;
                // the elements taken into use are cleared below.
                const bool inBlock = row == 0 && elementsInBlock(record, r.elements);
                Value* block = inBlock ? nullptr : r.elements;
                if (!growTrackedUncleared(block, capacity)) {
                    raiseOutOfMemory("growing an array");
                    return false;
                }
                if (inBlock) relocateValues(block, r.elements, size_t(r.count));
                r.elements = block;
            }
            // One element at a time is the common fill: a fixed-size clear the compiler inlines.
            if (newCount - r.count == 1)
                std::memset(static_cast<void*>(r.elements + r.count), 0, sizeof(Value));
            else
                std::memset(static_cast<void*>(r.elements + r.count), 0, sizeof(Value) * size_t(newCount - r.count));
            r.count = newCount;
        }
    }
    return true;
}

void recordFault(const RefArray* record, int32_t row, int32_t column) {
    ArrayIndexFault.pending = 1;
    ArrayIndexFault.row = row;
    ArrayIndexFault.column = column;
    ArrayIndexFault.rowCount = record ? record->rowCount : 0;
    ArrayIndexFault.elementCount =
        (record && row >= 0 && row < record->rowCount) ? record->rows[row].count : -1;
}

void makeOwnedArray(Value& value, int32_t index) {
    value.clear();
    value.kindWord = uint32_t(ValueKind::Array);
    value.arr = newArrayForElement(&value, index);
}

}  // namespace

void drainSpareArrayBlocks() {
    while (RefArray* spare = gSpareSmallBlocks) {
        gSpareSmallBlocks = spare->nextDead;
        TrackingAllocator::freeForgotten(spare);
    }
    gSpareSmallBlockCount = 0;
}

void raiseOutOfMemory(const char* what) { raiseBuiltinError("out of memory %s", what); }

RefArray* newRefArray(Value* owner) {
    auto* record = static_cast<RefArray*>(allocateTracked(sizeof(RefArray)));
    if (!record) {
        raiseOutOfMemory("creating an array");
        return nullptr;
    }
    std::memset(static_cast<void*>(record), 0, sizeof(RefArray));
    record->refCount = 1;
    if (owner) {
        record->owned = true;
        owner->flags |= ValueFlags::ArrayOwner;
    }
    return record;
}

void setResultRealArray(Value* result, int32_t n, const double* values) {
    result->release();
    result->setRaw(ValueKind::Real);
    result->real = 0;
    if (n < 0) n = 0;
    Value array;
    array.setRaw(ValueKind::Undefined);
    RefArray* record = newRefArray(&array);
    if (!record) return;
    auto* row = static_cast<ArrayRow*>(allocateTracked(sizeof(ArrayRow)));
    Value* elements = n ? static_cast<Value*>(allocateTracked(sizeof(Value) * size_t(n))) : nullptr;
    if (!row || (n && !elements)) {
        freeTracked(row);
        freeTracked(elements);
        freeTracked(record);
        raiseOutOfMemory("making an array of numbers");
        return;
    }
    for (int32_t k = 0; k < n; ++k) elements[k] = Value::makeReal(values[k]);
    row->count = n;
    row->elements = elements;
    record->rows = row;
    record->rowCount = 1;
    array.kindWord = uint32_t(ValueKind::Array);
    array.arr = record;
    *result = array;  // the owner mark travels with the value's bytes
}

RefArray* copyArray(const RefArray* source, Value* owner) {
    RefArray* record = newRefArray(nullptr);
    if (!record) return nullptr;
    if (source && source->rowCount > 0) {
        auto* rows = static_cast<ArrayRow*>(allocateTracked(sizeof(ArrayRow) * size_t(source->rowCount)));
        if (!rows) {
            freeTracked(record);
            raiseOutOfMemory("copying an array");
            return nullptr;
        }
        std::memset(static_cast<void*>(rows), 0, sizeof(ArrayRow) * size_t(source->rowCount));
        record->rows = rows;
        record->rowCount = source->rowCount;
        for (int32_t r = 0; r < source->rowCount; ++r) {
            const ArrayRow& from = source->rows[r];
            if (from.count <= 0) continue;
            auto* elements = static_cast<Value*>(allocateTracked(sizeof(Value) * size_t(from.count)));
            if (!elements) {
                Value held;
                held.setRaw(ValueKind::Array);
                held.arr = record;
                held.release();
                raiseOutOfMemory("copying an array");
                return nullptr;
            }
            for (int32_t c = 0; c < from.count; ++c) copyValue(elements[c], source->rows[r].elements[c]);
            record->rows[r].elements = elements;
            record->rows[r].count = from.count;
        }
    }
    if (owner) {
        record->owned = true;
        owner->flags |= ValueFlags::ArrayOwner;
    }
    return record;
}

void relocateValues(Value* to, const Value* from, size_t n) {
    if (n == 0) return;
    std::memmove(static_cast<void*>(to), from, sizeof(Value) * n);
}

void Value::releaseSlow() {
    switch (kind()) {
        case ValueKind::String:
            str = releaseString(str);
            break;
        case ValueKind::Array:
            dropArrayReference(*this);
            break;
        case ValueKind::Pointer:
            if ((flags & ValueFlags::Owned) && ptr) {
                delete static_cast<OwnedObject*>(ptr);
                ptr = nullptr;
            }
            break;
        default:
            break;
    }
}

void copyValue(Value& destination, const Value& source) {
    // A copy neither owns the pointed object (both would delete it) nor the array
    // record; the bits mean that only for those kinds (others use them freely).
    const ValueKind kind = source.kind();
    destination.flags = source.flags & ~(kind == ValueKind::Pointer ? ValueFlags::Owned
                                         : kind == ValueKind::Array ? ValueFlags::ArrayOwner
                                                                    : 0u);
    destination.kindWord = source.kindWord;
    destination.i64 = source.i64;
    switch (source.kind()) {
        case ValueKind::String:
            addStringRef(source.str);
            break;
        case ValueKind::Array:
            if (destination.arr) {
                ++destination.arr->refCount;
                if (!destination.arr->owned) claimArray(destination);
            }
            break;
        default:
            break;
    }
}

void assignValue(Value& destination, const Value& source) {
    if (&destination == &source) return;
    // Counted kinds on neither side (no reference, record or owned object): the bytes alone.
    if (!source.needsRelease() && !destination.needsRelease()) {
        destination = source;
        return;
    }
    Value held;
    copyValue(held, source);  // keeps source's records alive if destination holds them
    destination.release();
    relocateValues(&destination, &held, 1);
}

void Value::duplicate(Value& destination, const Value& source) {
    destination.flags = 0;
    destination.kindWord = source.kindWord;
    destination.i64 = 0;
    switch (source.kind()) {
        case ValueKind::String:
            destination.str = source.str;
            addStringRef(source.str);
            break;
        case ValueKind::Array:
            destination.arr = source.arr ? copyArray(source.arr, &destination) : nullptr;
            break;
        case ValueKind::Object:
        case ValueKind::Enumerator:
        case ValueKind::Reserved4:
        case ValueKind::Reserved8:
        case ValueKind::Reserved9:
            break;
        default:
            destination.i64 = source.i64;
            break;
    }
}

void Value::storeArrayElement(Value& holder, const Value& value, int32_t index) {
    int32_t row, column;
    splitArrayIndex(index, row, column);
    // value may live in the very block that grows below: hold a copy first.
    Value held;
    copyValue(held, value);
    RefArray* record = holder.arr;
    if (!growForElement(record, row, column)) {
        held.release();
        return;
    }
    if (row < 0 || column < 0) {
        recordFault(record, row, column);
        held.release();
        return;
    }
    Value& element = record->rows[row].elements[column];
    element.release();
    relocateValues(&element, &held, 1);
}

Value* Value::arrayElementForWrite(Value& value, int32_t index) {
    if (value.kind() != ValueKind::Array || !value.arr) {
        makeOwnedArray(value, index);
        // A small new array's row already holds the element.
        if (value.arr && uint32_t(index) < uint32_t(SmallArrayColumns)) return value.arr->rows[0].elements + index;
    } else if (!prepareArrayWrite(value)) {
        return nullptr;
    }
    int32_t row, column;
    splitArrayIndex(index, row, column);
    if (!growForElement(value.arr, row, column)) return nullptr;
    if (row < 0 || column < 0) return nullptr;
    return &value.arr->rows[row].elements[column];
}

Value* Value::findArrayElement(Value& value, int32_t index) {
    if (value.kind() == ValueKind::Unset) {
        raiseBuiltinError("unable to read an unset value as an array");
        return nullptr;
    }
    if (value.kind() != ValueKind::Array || !value.arr) return nullptr;
    int32_t row, column;
    splitArrayIndex(index, row, column);
    RefArray* record = value.arr;
    if (row < 0 || row >= record->rowCount || column < 0 || column >= record->rows[row].count) return nullptr;
    return &record->rows[row].elements[column];
}

bool readValueCell(Value& out, Value& cell, int32_t index) {
    if (cell.kind() != ValueKind::Array) {
        if (index != WholeValueIndex) {
            raiseBuiltinError("trying to index a variable which is not an array");
        }
        assignValue(out, cell);
        return true;
    }
    RefArray* record = cell.arr;
    if (record && !record->owned) claimArray(cell);
    if (index == WholeValueIndex) {
        assignValue(out, cell);
        return true;
    }
    int32_t row, column;
    splitArrayIndex(index, row, column);
    if (record && row >= 0 && row < record->rowCount && column >= 0 && column < record->rows[row].count) {
        assignValue(out, record->rows[row].elements[column]);
        return true;
    }
    recordFault(record, row, column);
    out.clear();
    out = Value::makeReal(0.0);
    return false;
}

void writeValueCell(Value& cell, Value& value, int32_t index) {
    if (index == WholeValueIndex) {
        if (&cell == &value) return;
        if (cell.kind() == ValueKind::Array && value.kind() == ValueKind::Array && value.arr && !value.arr->owned)
            claimArray(value);
        assignValue(cell, value);
        return;
    }
    if (cell.kind() != ValueKind::Array) {
        // The value may be the cell itself: keep its contents alive across the reset.
        Value held;
        held.setRaw(ValueKind::Undefined);
        const bool aliased = &value == &cell;
        if (aliased) copyValue(held, value);
        cell.clear();
        cell.kindWord = uint32_t(ValueKind::Array);
        cell.arr = newArrayForElement(&cell, index);
        if (cell.arr) Value::storeArrayElement(cell, aliased ? held : value, index);
        held.release();
        return;
    }
    if (!cell.arr) {
        cell.arr = newArrayForElement(&cell, index);
        if (!cell.arr) return;
    } else if (!prepareArrayWrite(cell)) {
        return;
    }
    Value::storeArrayElement(cell, value, index);
}

// ---------------------------------------------------------------- conversions

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

int32_t realToInt(double d) { return truncateToInt32(d); }

int64_t realToInt64(double d) {
    if (!(d >= -kTwo63 && d < kTwo63)) return INT64_MIN;
    return int64_t(d);
}

// An array converts through element [0][0], followed down nested arrays. A missing
// element is created as Real 0; a record met twice (an array holding itself) ends
// the walk as an array holding no number: null, read as 0.
Value* conversionLeaf(Value& value) {
    Value* current = &value;
    std::unordered_set<const RefArray*> seen;
    while (current->kind() == ValueKind::Array) {
        if (current->arr && !seen.insert(current->arr).second) return nullptr;
        Value* element = Value::findArrayElement(*current, 0);
        if (!element) return Value::arrayElementForWrite(*current, 0);
        current = element;
    }
    return current;
}

// Text read as a real: leading white space, then the longest decimal prefix, 0 when none.
double textToReal(const char* text) { return decimalPrefixValue(text); }

int32_t textToInt(const char* text) {
    if (!text) return 0;
    long long n = std::strtoll(text, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return int32_t(n);
}

}  // namespace

double Value::toReal() {
    switch (kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return real;
        case ValueKind::String: {
            const char* text = stringText();
            return textToReal(text);
        }
        case ValueKind::Array: {
            Value* leaf = conversionLeaf(*this);
            return leaf ? leaf->toReal() : 0.0;
        }
        case ValueKind::Undefined:
            return 0.0;
        case ValueKind::Int32:
            return double(i32);
        case ValueKind::Int64:
            return double(i64);
        case ValueKind::Unset:
            raiseBuiltinError("unable to convert an unset value to a number");
            return 0.0;
        default:
            raiseBuiltinError("unable to convert %s to a number", valueKindText(kind()));
            return 0.0;
    }
}

int32_t Value::toInt() {
    switch (kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToInt(real);
        case ValueKind::String:
            return textToInt(stringText());
        case ValueKind::Array: {
            Value* leaf = conversionLeaf(*this);
            return leaf ? leaf->toInt() : 0;
        }
        case ValueKind::Undefined:
            return 0;
        case ValueKind::Int32:
            return i32;
        case ValueKind::Int64:
        case ValueKind::Pointer:
            return int32_t(uint32_t(uint64_t(i64)));
        case ValueKind::Unset:
            raiseBuiltinError("unable to convert an unset value to an integer");
            return 0;
        default:
            raiseBuiltinError("unable to convert %s to an integer", valueKindText(kind()));
            return 0;
    }
}

int64_t Value::toInt64() {
    switch (kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToInt64(real);
        case ValueKind::String: {
            const char* text = stringText();
            return text ? std::strtoll(text, nullptr, 10) : 0;
        }
        case ValueKind::Array: {
            Value* leaf = conversionLeaf(*this);
            return leaf ? leaf->toInt64() : 0;
        }
        case ValueKind::Undefined:
            return 0;
        case ValueKind::Int32:
            return i32;
        case ValueKind::Int64:
            return i64;
        case ValueKind::Pointer:
            return int64_t(intptr_t(ptr));
        case ValueKind::Unset:
            raiseBuiltinError("unable to convert an unset value to a 64-bit integer");
            return 0;
        default:
            raiseBuiltinError("unable to convert %s to a 64-bit integer", valueKindText(kind()));
            return 0;
    }
}

uintptr_t Value::toPointer() {
    switch (kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return uintptr_t(realToInt64(real));
        case ValueKind::String: {
            const char* text = stringText();
            return text ? uintptr_t(std::strtoull(text, nullptr, 16)) : 0;
        }
        case ValueKind::Array: {
            Value* leaf = conversionLeaf(*this);
            return leaf ? leaf->toPointer() : 0;
        }
        case ValueKind::Undefined:
            return 0;
        case ValueKind::Int32:
            return uintptr_t(intptr_t(i32));
        case ValueKind::Int64:
            return uintptr_t(i64);
        case ValueKind::Pointer:
            return uintptr_t(ptr);
        case ValueKind::Unset:
            raiseBuiltinError("unable to convert an unset value to a pointer");
            return 0;
        default:
            raiseBuiltinError("unable to convert %s to a pointer", valueKindText(kind()));
            return 0;
    }
}

// ---------------------------------------------------------------- text

namespace {

// Cycle guard of the text form: each record or object prints once per outermost call.
uint32_t gTextCallCounter = 0;
uint32_t gTextOutermostStamp = 0;
int gTextDepth = 0;

bool visitedInThisCall(uint32_t& stamp) {
    if (stamp != 0 && stamp >= gTextOutermostStamp) return true;
    stamp = gTextCallCounter;
    return false;
}

}  // namespace

size_t realText(double d, char* out) {
    if (std::isnan(d)) {
        std::memcpy(out, "NaN", 4);
        return 3;
    }
    std::to_chars_result result;
    if (d > -kTwo63 && d < kTwo63 && d == std::trunc(d))
        result = std::to_chars(out, out + RealTextSize - 1, int64_t(d));
    else
        result = std::to_chars(out, out + RealTextSize - 1, d);
    *result.ptr = '\0';
    return size_t(result.ptr - out);
}

size_t fixedText(double d, int precision, char* out) {
    precision = std::clamp(precision, 0, FixedTextMaxPrecision);
    if (!std::isfinite(d)) {
        const int n = std::snprintf(out, FixedTextSize, "%.*f", precision, d);
        return n > 0 ? size_t(n) : 0;
    }
    // Exact and correctly rounded (ties to even on the exact binary value), as printf.
    auto result = std::to_chars(out, out + FixedTextSize - 1, d, std::chars_format::fixed, precision);
    *result.ptr = '\0';
    return size_t(result.ptr - out);
}

namespace {

template <typename T>
void appendNumber(char*& cursor, char*& start, size_t& capacity, T number, int base = 10) {
    char scratch[64];
    auto result = std::to_chars(scratch, scratch + sizeof scratch - 1, number, base);
    *result.ptr = '\0';
    appendText(cursor, start, capacity, scratch);
}

void appendReal(char*& cursor, char*& start, size_t& capacity, double d) {
    char scratch[RealTextSize];
    realText(d, scratch);
    appendText(cursor, start, capacity, scratch);
}

void appendScalarText(char*& cursor, char*& start, size_t& capacity, Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
            appendReal(cursor, start, capacity, value.real);
            break;
        case ValueKind::String:
            if (const char* text = value.stringText()) appendText(cursor, start, capacity, text);
            break;
        case ValueKind::Pointer:
            appendText(cursor, start, capacity, "0x");
            appendNumber(cursor, start, capacity, uintptr_t(value.ptr), 16);
            break;
        case ValueKind::Int32:
            appendNumber(cursor, start, capacity, value.i32);
            break;
        case ValueKind::Int64:
            appendNumber(cursor, start, capacity, value.i64);
            break;
        case ValueKind::Undefined:
            appendText(cursor, start, capacity, "undefined");
            break;
        case ValueKind::Bool:
            appendText(cursor, start, capacity, value.real != 0.0 ? "true" : "false");
            break;
        case ValueKind::Object: {
            ScriptObject* object = value.obj;
            if (!object) {
                appendText(cursor, start, capacity, "null");
                break;
            }
            if (visitedInThisCall(object->textVisitStamp) || !objectTextConversion) break;
            Value result;
            result.setRaw(ValueKind::Undefined);
            if (objectTextConversion(object, result) && result.kind() == ValueKind::String) {
                if (const char* text = result.stringText()) appendText(cursor, start, capacity, text);
            }
            result.release();
            break;
        }
        case ValueKind::Unset:
            raiseBuiltinError("unable to convert an unset value to text");
            break;
        default:
            break;
    }
}

// One array being printed: the record (a reference is held while it prints),
// the row and the next column (-1 before the row's open text).
struct TextFrame {
    RefArray* record;
    int32_t row;
    int32_t column;
};

void dropFrameRecord(RefArray* record) {
    Value held;
    held.setRaw(ValueKind::Array);
    held.arr = record;
    held.release();
}

// Arrays print with a work stack rather than recursion, so nesting depth costs heap, not native stack.
void appendValueTextInner(char*& cursor, char*& start, size_t& capacity, Value& value) {
    if (value.kind() != ValueKind::Array) {
        appendScalarText(cursor, start, capacity, value);
        return;
    }
    std::vector<TextFrame> stack;
    auto open = [&](Value& array) {
        appendText(cursor, start, capacity, "[");
        RefArray* record = array.arr;
        if (record && !visitedInThisCall(record->visitStamp)) {
            ++record->refCount;
            stack.push_back({record, 0, -1});
        } else {
            appendText(cursor, start, capacity, "]");
        }
    };
    open(value);
    while (!stack.empty()) {
        TextFrame& frame = stack.back();
        RefArray* record = frame.record;
        if (frame.row >= record->rowCount) {
            appendText(cursor, start, capacity, "]");
            stack.pop_back();
            dropFrameRecord(record);
            continue;
        }
        if (frame.column < 0) {
            appendText(cursor, start, capacity, "[");
            frame.column = 0;
        }
        // Re-read each time: an object's text member may have changed the array.
        ArrayRow& row = record->rows[frame.row];
        if (frame.column >= row.count) {
            appendText(cursor, start, capacity, "]");
            ++frame.row;
            frame.column = -1;
            continue;
        }
        if (frame.column > 0) appendText(cursor, start, capacity, ",");
        Value& element = row.elements[frame.column++];
        if (element.kind() == ValueKind::Array) {
            open(element);  // may move the stack: frame is not used after this
        } else {
            Value held;
            copyValue(held, element);
            appendScalarText(cursor, start, capacity, held);
            held.release();
        }
    }
}

}  // namespace

void appendValueText(char*& cursor, char*& start, size_t& capacity, Value& value) {
    ++gTextCallCounter;
    if (gTextCallCounter == 0) gTextCallCounter = 1;  // 0 is the "never visited" stamp
    if (gTextDepth == 0) gTextOutermostStamp = gTextCallCounter;
    ++gTextDepth;
    appendValueTextInner(cursor, start, capacity, value);
    --gTextDepth;
}

bool appendText(char*& cursor, char*& start, size_t& capacity, const char* text) {
    if (capacity == 0) return false;
    if (!text) return true;
    size_t used = size_t(cursor - start) + 1;
    size_t len = std::strlen(text);
    if (capacity < used + len) {
        size_t grown = capacity * 2 > used + len + 1 ? capacity * 2 : used + len + 1;
        size_t offset = size_t(cursor - start);
        if (!growTrackedUncleared(start, grown)) {
            capacity = 0;
            return false;
        }
        cursor = start + offset;
        capacity = grown;
    }
    std::memcpy(cursor, text, len + 1);
    cursor += len;
    return true;
}

char* valueText(Value& value) {
    size_t capacity = 64;
    char* start = static_cast<char*>(allocateTracked(capacity));
    if (!start) return nullptr;
    start[0] = '\0';
    char* cursor = start;
    appendValueText(cursor, start, capacity, value);
    if (capacity == 0) {
        freeTracked(start);
        return nullptr;
    }
    return start;
}

char* duplicateString(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(allocateTracked(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

char* concatText(const char* a, const char* b) {
    if (!a && !b) return nullptr;
    if (!a) return duplicateString(b);
    if (!b) return duplicateString(a);
    size_t na = std::strlen(a), nb = std::strlen(b);
    auto* out = static_cast<char*>(allocateTracked(na + nb + 1));
    if (!out) return nullptr;  // refused: the ceiling's report has run
    std::memcpy(out, a, na);
    std::memcpy(out + na, b, nb + 1);
    return out;
}

size_t boundedTextLength(const char* text, size_t maximum) {
    const void* zero = std::memchr(text, 0, maximum);
    return zero ? size_t(static_cast<const char*>(zero) - text) : maximum;
}
