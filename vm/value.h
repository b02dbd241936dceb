#pragma once
// The script value: an 8-byte payload, a flags word and a kind word.
// Strings and arrays live in reference-counted records shared between values;
// arrays follow an owner-based copy-on-write rule.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct ScriptObject;
struct RefString;
struct RefArray;
class Buffer;

enum class ValueKind : uint32_t {
    Real = 0,
    String = 1,
    Array = 2,
    Pointer = 3,
    Reserved4 = 4,
    Undefined = 5,
    Object = 6,
    Int32 = 7,
    Reserved8 = 8,
    Reserved9 = 9,
    Int64 = 10,
    Accessor = 11,
    Null = 12,
    Bool = 13,
    Enumerator = 14,
    Unset = 0xFFFFFF,
};

struct ValueFlags {
    static constexpr uint32_t Enumerable = 1u << 0;
    static constexpr uint32_t Configurable = 1u << 1;
    static constexpr uint32_t Writable = 1u << 2;
    static constexpr uint32_t Owned = 1u << 3;  // a Pointer value owns its object
    // An Array value that may write its record in place. The mark travels with the
    // value's bytes, so ownership survives moves between cells and stack slots;
    // copies of an Array never carry it (nor copies of a Pointer Owned).
    static constexpr uint32_t ArrayOwner = 1u << 4;
};

// Base of native objects that a Pointer value may own (deleted on release).
struct OwnedObject {
    virtual ~OwnedObject() = default;
};

// The index that addresses a whole value rather than an element.
constexpr int32_t WholeValueIndex = INT32_MIN;
constexpr int32_t ArrayRowStride = 32000;

struct Value {
    union {
        double real;
        int32_t i32;
        int64_t i64;
        void* ptr;
        RefString* str;
        RefArray* arr;
        ScriptObject* obj;
    };
    uint32_t flags;
    uint32_t kindWord;

    ValueKind kind() const { return static_cast<ValueKind>(kindWord & 0xFFFFFFu); }
    bool is(ValueKind k) const { return kind() == k; }
    // Kinds 1 to 4 hold something that release must drop.
    bool needsRelease() const { return (kindWord & 0xFFFFFFu) - 1u < 4u; }

    // Drops what the value owns; the caller resets the cell if it keeps it.
    void release() {
        if (needsRelease()) releaseSlow();
    }
    // Releases and leaves the cell Undefined with flags 0.
    void clear() {
        release();
        setRaw(ValueKind::Undefined);
    }

    void setRaw(ValueKind k, uint32_t f = 0) {
        i64 = 0;
        flags = f;
        kindWord = static_cast<uint32_t>(k);
    }

    // Constructors of plain (non-counted) values; they overwrite without release.
    static Value makeReal(double d) { Value v; v.real = d; v.flags = 0; v.kindWord = uint32_t(ValueKind::Real); return v; }
    static Value makeInt32(int32_t n) { Value v; v.i64 = 0; v.i32 = n; v.flags = 0; v.kindWord = uint32_t(ValueKind::Int32); return v; }
    static Value makeInt64(int64_t n) { Value v; v.i64 = n; v.flags = 0; v.kindWord = uint32_t(ValueKind::Int64); return v; }
    static Value makeBool(bool b) { Value v; v.real = b ? 1.0 : 0.0; v.flags = 0; v.kindWord = uint32_t(ValueKind::Bool); return v; }
    static Value makePointer(void* p, uint32_t f = 0) { Value v; v.ptr = p; v.flags = f; v.kindWord = uint32_t(ValueKind::Pointer); return v; }
    static Value makeObject(ScriptObject* o) { Value v; v.obj = o; v.flags = 0; v.kindWord = uint32_t(ValueKind::Object); return v; }
    static Value make(ValueKind k) { Value v; v.setRaw(k); return v; }

    // Strings.
    void initString(const char* text);
    void setString(const char* text);
    void initStringRecord(RefString* record);
    void setStringRecord(RefString* record);
    const char* stringText() const;

    void initObject();

    // Elements.
    static void storeArrayElement(Value& holder, const Value& value, int32_t index);
    static Value* arrayElementForWrite(Value& value, int32_t index);
    static Value* findArrayElement(Value& value, int32_t index);

    // Conversions; errors are raised as built-in errors and give 0 or false.
    double toReal();
    int32_t toInt();
    int64_t toInt64();
    uintptr_t toPointer();
    bool toBool() { return toInt() > 0; }

    // As copyValue but without the flags, and arrays are copied whole.
    static void duplicate(Value& destination, const Value& source);

    // Serialisation through a buffer's typed access (kind, then payload); the
    // saved form belongs to the buffers and is defined in io/value_buffer.cpp.
    static void writeToBuffer(const Value& value, Buffer& buffer);
    static void readFromBuffer(Value& value, Buffer& buffer);

private:
    void releaseSlow();
};
static_assert(sizeof(Value) == 16, "Value must stay 16 bytes");

// A text record and its bytes share one tracked block: the bytes follow the
// record, and the word in front of them stands where a tracked block keeps its
// size, so TrackingAllocator::blockSize(text) reads their room in either shape.
// A text that outgrows its block moves to a block of its own (see
// appendToUnsharedString); the record stays where it is.
struct RefString {
    char* text;        // zero-terminated UTF-8: ownBytes() or a tracked block of its own; may be null
    size_t room;       // bytes the record's block holds after it (read as the block size of ownBytes())
    int32_t refCount;
    int32_t length;    // bytes without the terminator
    // Character positions without rescanning: the count once found (-1 until
    // then) with the byte where it ended (the length, or an earlier zero byte),
    // and the last position looked up (a character index and its byte offset),
    // from which a walk either way steps on.
    int32_t characters;
    int32_t countEnd;
    int32_t markCharacter;
    int32_t markByte;

    static RefString* create(const char* text);  // count 1, own copy; null when out of memory
    void addRef() { ++refCount; }
    void release();  // frees text and record at zero
    // The bytes inside the record's own block, and whether the text is there.
    char* ownBytes() { return reinterpret_cast<char*>(this + 1); }
    bool textInOwnBlock() const { return text == reinterpret_cast<const char*>(this + 1); }
    // Forgets the count and the mark; every maker of a record calls it.
    void forgetCharacters() {
        characters = -1;
        countEnd = 0;
        markCharacter = 0;
        markByte = 0;
    }
};

// A new record with count 1 whose own block holds a text of length bytes, the
// terminator written and the bytes before it left for the caller to fill; the
// block has room for at least minimumRoom bytes with the terminator, for texts
// that are appended to next. Null when out of memory or when the length passes
// INT32_MAX.
RefString* newStringRecord(size_t length, size_t minimumRoom = 0);
// The same holding a copy of n bytes.
RefString* newStringRecord(const char* bytes, size_t n, size_t minimumRoom = 0);

// The characters of a record's text (0 without text), counted on first asking.
int32_t stringCharacterCount(RefString* record);
// Gives a record just made of first's text followed by second's (either may be
// null) the count their known counts make, when both ran to their text's end
// and second does not start with a byte that could finish first's last
// character; else the record counts on first asking, as before.
void countJoinedCharacters(RefString* joined, const RefString* first, const RefString* second);
// Gives a record just made of bytes cut from a text whose characters are all
// single bytes (its count equals its length) that count at once.
inline void countSingleByteCharacters(RefString* record) {
    if (record && record->text) {
        record->characters = record->length;
        record->countEnd = record->length;
    }
}
// The byte offset of the character at a 0-based index: 0 at or below 0, the
// length at or past the end. All-single-byte texts answer at once; others step
// from the nearest of the start, the last position asked and the end, forward
// or backward, so a walk either way costs constant time per step.
int32_t stringCharacterOffset(RefString* record, int64_t index);

// Appends n bytes to the text of a record that no other holder shares (count 1),
// in place: the text grows geometrically (leaving the record's block for one
// of its own when it outgrows it), so adding pieces one after another copies
// each byte about once. False, the record unchanged, when the record has no
// text, the length would pass INT32_MAX or no block is left.
bool appendToUnsharedString(RefString* record, const char* bytes, size_t n);

// Drops a reference of a possibly null record; returns null for the caller to store.
RefString* releaseString(RefString* record);
// Told of every string record just before it is freed (null: nobody listens);
// the object model forgets what it remembers about the text.
extern void (*stringRecordFreedHook)(const RefString* record);
inline void addStringRef(RefString* record) {
    if (record) record->addRef();
}

struct ArrayRow {
    int32_t count;
    Value* elements;
};

struct RefArray {
    int32_t refCount;
    ArrayRow* rows;
    bool owned;           // one holder carries ValueFlags::ArrayOwner for this record
    bool debuggerHandle;  // handed to the remote debugger: its handle is dropped on free
    bool inOneBlock;      // made small: its rows and first elements may lie in the record's own block
    uint32_t visitStamp;  // cycle guard of the text form
    int32_t rowCount;
    uint32_t markStamp;   // collection that last marked through the elements
    RefArray* nextDead;   // link of the release work list once the count is zero
};

// Both raise the out-of-memory error and give null when no block is left; a
// non-null owner is marked as the new record's owner.
RefArray* newRefArray(Value* owner);
// Frees the blocks that freed small arrays left for reuse.
void drainSpareArrayBlocks();
RefArray* copyArray(const RefArray* record, Value* owner);
// Makes result a one-row array holding the n reals in order (n = 0: one empty
// row); built-ins returning lists of numbers use it.
void setResultRealArray(Value* result, int32_t n, const double* values);
inline void setResultRealArray(Value* result, std::initializer_list<double> values) {
    setResultRealArray(result, int32_t(values.size()), values.begin());
}

// The value that may write its array record in place.
inline bool ownsArray(const Value& value) { return (value.flags & ValueFlags::ArrayOwner) != 0; }
// Marks value (holding an ownerless record) as the record's owner.
inline void claimArray(Value& value) {
    value.arr->owned = true;
    value.flags |= ValueFlags::ArrayOwner;
}
// Gives up the ownership a value holds, so the next holder that copies the record claims it.
inline void disownArray(Value& value) {
    if (!ownsArray(value)) return;
    value.flags &= ~ValueFlags::ArrayOwner;
    if (value.arr) value.arr->owned = false;
}

// Raised when a block for a value cannot be allocated.
void raiseOutOfMemory(const char* what);

// Overwrites destination (already released or uninitialised), taking references.
void copyValue(Value& destination, const Value& source);
// Releases destination and copies source in; safe when both are the same cell.
void assignValue(Value& destination, const Value& source);

// Splits an element index into row and column (column keeps the index's sign).
// Most indexes lie in the first row, and those take no division.
inline void splitArrayIndex(int32_t index, int32_t& row, int32_t& column) {
    if (__builtin_expect(uint32_t(index) < uint32_t(ArrayRowStride), 1)) {
        row = 0;
        column = index;
        return;
    }
    row = index / ArrayRowStride;
    column = index % ArrayRowStride;
}

// Moves n values to a new block (ownership moves with the values' bytes).
void relocateValues(Value* to, const Value* from, size_t n);

// Cells.
bool readValueCell(Value& out, Value& cell, int32_t index);
void writeValueCell(Value& cell, Value& value, int32_t index);

// The last failed element access, worded by whoever reports it.
struct ArrayIndexFaultRecord {
    uint8_t pending;
    int32_t row;
    int32_t column;
    int32_t rowCount;
    int32_t elementCount;
};
extern ArrayIndexFaultRecord ArrayIndexFault;

// Nesting limits of the recursive forms: the saved form (either direction) and
// the debug text. The text form and release have no limit: they walk iteratively.
constexpr int MaximumSavedArrayNesting = 256;

// Text form. A piece the memory ceiling refuses to make room for leaves the
// text as it was and sets capacity to 0, which refuses every later piece: the
// caller sees the refusal there. appendText answers whether the piece went in.
bool appendText(char*& cursor, char*& start, size_t& capacity, const char* text);
void appendValueText(char*& cursor, char*& start, size_t& capacity, Value& value);
char* duplicateString(const char* text);
char* concatText(const char* a, const char* b);
size_t boundedTextLength(const char* text, size_t maximum);

// Text form of a value as a tracked, zero-terminated text (caller frees);
// null when the memory ceiling refuses its room.
char* valueText(Value& value);
// The text form of a real (whole values as integers, others shortest round
// trip, NaN) written zero-terminated into out; returns its length.
constexpr size_t RealTextSize = 64;
size_t realText(double d, char* out);
// A real in fixed-point form with that many decimals (0 to FixedTextMaxPrecision),
// as printf's %.*f writes it, zero-terminated into out; returns its length.
constexpr int FixedTextMaxPrecision = 1100;
constexpr size_t FixedTextSize = 1536;
size_t fixedText(double d, int precision, char* out);

// The object model installs this: calls an object's text-conversion member
// and writes its result; returns false when the object has no callable member.
extern bool (*objectTextConversion)(ScriptObject* object, Value& result);
// The name of that member.
extern const char* const ObjectTextMemberName;
