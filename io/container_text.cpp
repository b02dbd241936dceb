/*
 * Turns containers into hex text and back. Writing runs each value through writeValue into a byte
 * stream, and toHexText spells the bytes out; reading decodes the digits first and then walks the
 * fields in the order they were written. A text opens with a code, from which openText, together
 * with the legacy flag, picks the value layout. Counts are checked against the bytes left before
 * memory is taken. Stacks, queues, lists, priority queues and grids read into a fresh container
 * that is swapped in on success, while ValueMap empties itself, fills in place and also accepts an
 * older form split by colons and commas.
 */
#include "io/container_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "io/value_containers.h"
#include "vm/runtime_error.h"
#include "vm/value_kind_text.h"

// ---------------------------------------------------------------- the byte stream

void ContainerTextStream::writeBytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
}

void ContainerTextStream::writeInt32(int32_t n) {
    // Shifting puts the low byte first whatever the machine's byte order: 258 goes out as 02 01 00
    // 00.
    uint32_t u = uint32_t(n);
    uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    writeBytes(b, 4);
}

void ContainerTextStream::writeInt64(int64_t n) {
    uint64_t u = uint64_t(n);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
    writeBytes(b, 8);
}

void ContainerTextStream::writeReal(double d) {
    uint64_t u;
    // The bits are copied as they are, so negative zero and NaN go out unchanged; 1.0 appears in
    // the text as 000000000000F03F.
    std::memcpy(&u, &d, 8);
    writeInt64(int64_t(u));
}

bool ContainerTextStream::readInt32(int32_t& n) {
    n = 0;
    // The result is built from the assignment: failed becomes true and the negation returns false.
    // position stays put and n stays 0.
    if (left() < 4) return !(failed = true);
    const uint8_t* p = bytes.data() + position;
    n = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    position += 4;
    return true;
}

bool ContainerTextStream::readInt64(int64_t& n) {
    n = 0;
    if (left() < 8) return !(failed = true);
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(bytes[position + size_t(i)]) << (8 * i);
    position += 8;
    n = int64_t(u);
    return true;
}

bool ContainerTextStream::readReal(double& d) {
    int64_t n;
    bool ok = readInt64(n);
    // A failed read leaves n at 0, so d becomes 0.0 rather than staying unset.
    std::memcpy(&d, &n, 8);
    return ok;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ContainerTextStream::toHexText() const {
    static const char Digits[] = "0123456789ABCDEF";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = Digits[bytes[i] >> 4];
        text[2 * i + 1] = Digits[bytes[i] & 15];
    }
    return text;
}

void ContainerTextStream::fromHexText(const char* text) {
    bytes.clear();
    position = 0;
    failed = false;
    if (!text) return;
    size_t n = std::strlen(text);
    bytes.reserve(n / 2);
    for (size_t i = 0; i + 1 < n; i += 2) {
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        // A pair with a non-hex character is skipped whole, and an odd last digit is not looked
        // at: "4G412" gives the single byte 0x41.
        if (hi >= 0 && lo >= 0) bytes.push_back(uint8_t(hi << 4 | lo));
    }
}

// ---------------------------------------------------------------- values

namespace {

// path holds the arrays open at this moment, outermost first. Each is popped after its last row,
// so an array that appears twice side by side is written in full both times, while one that
// contains itself is cut.
void writeValue(ContainerTextStream& stream, const Value& value, std::vector<const RefArray*>& path) {
    stream.writeInt32(int32_t(value.kindWord));
    // The whole kind word is compared, upper bits included, so a Real carrying a nested-child mark
    // misses the Real case and lands in default. The reader's default takes no payload either,
    // which keeps both sides in step.
    switch (value.kindWord) {
        case uint32_t(ValueKind::Real):
        case uint32_t(ValueKind::Bool):
            stream.writeReal(value.real);
            break;
        case uint32_t(ValueKind::String): {
            const char* text = value.str ? value.str->text : nullptr;
            int32_t n = text ? value.str->length : 0;
            stream.writeInt32(n);
            if (n > 0) stream.writeBytes(text, size_t(n));
            break;
        }
        case uint32_t(ValueKind::Array): {
            const RefArray* record = value.arr;
            // An array met again on its own path, or nested past what the reader
            // accepts, is written empty so the text always reads back.
            if (record && (std::find(path.begin(), path.end(), record) != path.end() ||
                           int(path.size()) >= MaximumTextArrayNesting)) {
                record = nullptr;
            }
            int32_t rows = record && record->rows ? record->rowCount : 0;
            stream.writeInt32(rows);
            if (rows == 0) break;
            path.push_back(record);
            for (int32_t r = 0; r < rows; ++r) {
                const ArrayRow& row = record->rows[r];
                int32_t count = row.elements ? row.count : 0;
                stream.writeInt32(count);
                for (int32_t c = 0; c < count; ++c) writeValue(stream, row.elements[c], path);
            }
            path.pop_back();
            break;
        }
        case uint32_t(ValueKind::Pointer):
            // The layout keeps the 64-bit field, but no address is written.
            stream.writeInt64(0);
            break;
        case uint32_t(ValueKind::Undefined):
            break;
        case uint32_t(ValueKind::Int32):
            stream.writeInt32(value.i32);
            break;
        case uint32_t(ValueKind::Int64):
            stream.writeInt64(value.i64);
            break;
        default:
            debugOutputStream.print("container text: %s written without its payload\n", valueKindText(value.kind()));
            break;
    }
}

// A string of n stored bytes; n was checked against the bytes left.
void readStoredString(Value& value, ContainerTextStream& stream, int32_t n) {
    value.setRaw(ValueKind::String);
    value.str = nullptr;
    if (n == 0) return;
    // The copy supplies the terminating zero that the stream's bytes lack. position moves by all n
    // bytes, although initString sees the text only up to the first zero byte in it.
    std::string text(reinterpret_cast<const char*>(stream.bytes.data() + stream.position), size_t(n));
    stream.position += size_t(n);
    value.initString(text.c_str());
}

bool readString(Value& value, ContainerTextStream& stream) {
    int32_t n;
    if (!stream.readInt32(n) || n < 0 || size_t(n) > stream.left()) return false;
    readStoredString(value, stream, n);
    return true;
}

bool readValue(Value& value, ContainerTextStream& stream, ValueLayout layout, int depth);

bool readArray(Value& value, ContainerTextStream& stream, ValueLayout layout, int depth) {
    // depth rises by one per array level, so this ends the recursion however deep the text claims
    // to nest.
    if (depth >= MaximumTextArrayNesting) return false;
    int32_t rowCount;
    // Every row takes at least 4 bytes, every element at least 4.
    if (!stream.readInt32(rowCount) || rowCount < 0 || size_t(rowCount) > stream.left() / 4) return false;
    // value stays Undefined, naming no memory, until the record exists, so a failed newRefArray
    // leaves nothing to release. From then on value owns the record, and readValueFromStream
    // clears whatever was built if a later step fails.
    value.setRaw(ValueKind::Undefined);
    value.arr = nullptr;
    RefArray* record = newRefArray(&value);
    if (!record) return false;
    value.kindWord = uint32_t(ValueKind::Array);
    value.arr = record;
    if (rowCount == 0) return true;
    record->rows = static_cast<ArrayRow*>(allocateTracked(sizeof(ArrayRow) * size_t(rowCount)));
    if (!record->rows) {
        raiseOutOfMemory("reading a container text");
        return false;
    }
    // Zeroed rows read as empty, so clearing a half-read array meets null elements and a count of
    // 0 in the rows not reached.
    std::memset(static_cast<void*>(record->rows), 0, sizeof(ArrayRow) * size_t(rowCount));
    record->rowCount = rowCount;
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t count;
        // Dividing the bytes left avoids a product that could overflow: with 40 bytes left, a
        // count up to 10 passes.
        if (!stream.readInt32(count) || count < 0 || size_t(count) > stream.left() / 4) return false;
        if (count == 0) continue;
        ArrayRow& row = record->rows[r];
        row.elements = static_cast<Value*>(allocateTracked(sizeof(Value) * size_t(count)));
        if (!row.elements) {
            raiseOutOfMemory("reading a container text");
            return false;
        }
        // Each element needs a valid kind first, because readValue begins by clearing it, and a
        // clear after a failure also covers the elements not yet read.
        for (int32_t c = 0; c < count; ++c) row.elements[c].setRaw(ValueKind::Undefined);
        row.count = count;
        for (int32_t c = 0; c < count; ++c) {
            if (!readValue(row.elements[c], stream, layout, depth + 1)) return false;
        }
    }
    return true;
}

// Kinds the older layout keeps with a zero payload: none of them names memory.
bool plainKindWord(uint32_t kindWord) {
    switch (kindWord & 0xFFFFFFu) {
        case uint32_t(ValueKind::Real):
        case uint32_t(ValueKind::Undefined):
        case uint32_t(ValueKind::Int32):
        case uint32_t(ValueKind::Int64):
        case uint32_t(ValueKind::Null):
        case uint32_t(ValueKind::Bool):
            return true;
        default:
            return false;
    }
}

bool readValue(Value& value, ContainerTextStream& stream, ValueLayout layout, int depth) {
    value.clear();
    int32_t kind;
    if (!stream.readInt32(kind)) return false;
    const uint32_t word = uint32_t(kind);
    if (layout == ValueLayout::Legacy) {
        // A legacy value has the same fields whatever its kind: kind word, double, string. Both
        // payloads are read before one is chosen, or the position would stop short of the next
        // value.
        double d;
        Value text = Value::make(ValueKind::Undefined);
        if (!stream.readReal(d) || !readString(text, stream)) {
            text.release();
            return false;
        }
        if (word == uint32_t(ValueKind::String)) {
            // The string moves over to value, so text is not released on this path.
            relocateValues(&value, &text, 1);
        } else {
            text.release();
            value = Value::makeReal(d);
        }
        return true;
    }
    if (layout == ValueLayout::Older) {
        switch (word) {
            case uint32_t(ValueKind::Real): {
                double d;
                if (!stream.readReal(d)) return false;
                value = Value::makeReal(d);
                return true;
            }
            case uint32_t(ValueKind::String):
                return readString(value, stream);
            case uint32_t(ValueKind::Array):
                return readArray(value, stream, layout, depth);
            default:
                // Nothing follows; a kind that would name memory becomes Undefined.
                value.setRaw(plainKindWord(word) ? ValueKind::Real : ValueKind::Undefined);
                if (plainKindWord(word)) value.kindWord = word;
                return true;
        }
    }
    switch (word) {
        case uint32_t(ValueKind::Real):
        case uint32_t(ValueKind::Bool): {
            double d;
            if (!stream.readReal(d)) return false;
            value = Value::makeReal(d);
            value.kindWord = word;
            return true;
        }
        case uint32_t(ValueKind::String):
            return readString(value, stream);
        case uint32_t(ValueKind::Array):
            return readArray(value, stream, layout, depth);
        case uint32_t(ValueKind::Pointer): {
            // Outside bytes never become an address.
            int64_t ignored;
            // The eight bytes are still read so that the next value starts at the right place;
            // value stays as clear left it.
            return stream.readInt64(ignored);
        }
        case uint32_t(ValueKind::Undefined):
            return true;
        case uint32_t(ValueKind::Int32): {
            int32_t n;
            if (!stream.readInt32(n)) return false;
            value = Value::makeInt32(n);
            return true;
        }
        case uint32_t(ValueKind::Int64): {
            int64_t n;
            if (!stream.readInt64(n)) return false;
            value = Value::makeInt64(n);
            return true;
        }
        default:
            debugOutputStream.print("container text: value of kind word 0x%08X read as undefined\n", unsigned(word));
            return true;
    }
}

}  // namespace

void writeValueToStream(ContainerTextStream& stream, const Value& value) {
    // A new path for each top-level value: cycles are tracked within one value, not across a
    // container.
    std::vector<const RefArray*> path;
    writeValue(stream, value, path);
}

bool readValueFromStream(Value& value, ContainerTextStream& stream, ValueLayout layout) {
    if (readValue(value, stream, layout, 0)) return true;
    value.clear();
    // readValue can fail with failed still false, for example on a negative string length, so it
    // is set here. The clear above drops an array that was built part way.
    stream.failed = true;
    return false;
}

// ---------------------------------------------------------------- containers

namespace {

const char* const AllocationTag = "containers";

// n slots of Real 0 (null for n = 0); false when no memory.
bool newSlots(Value*& slots, int64_t n) {
    slots = nullptr;
    if (n == 0) return true;
    slots = static_cast<Value*>(TrackingAllocator::allocateZeroed(size_t(n) * sizeof(Value), AllocationTag, __LINE__));
    if (!slots) return containerOutOfMemory("a container read from text");
    return true;
}

// n values into slots, each taking at least 4 bytes (checked first).
bool readValues(Value* slots, int64_t n, ContainerTextStream& stream, ValueLayout layout) {
    for (int64_t i = 0; i < n; ++i) {
        // Slots after the failing one still hold the Real 0 from newSlots, so the owner can
        // release all n of them.
        if (!readValueFromStream(slots[i], stream, layout)) return false;
    }
    return true;
}

bool countFits(int64_t n, const ContainerTextStream& stream) {
    // n is 64-bit so that callers can pass a product without wrapping: a 65536 by 65536 grid gives
    // 4294967296 and is refused, where 32 bits would give 0.
    return n >= 0 && n <= INT32_MAX && uint64_t(n) <= stream.left() / 4;
}

// Decodes the text and reads its code; the layout for the values, or false for a
// code the kind does not accept.
bool openText(const char* text, ContainerTextCode older, ContainerTextCode current, bool legacy,
              ContainerTextStream& stream, ValueLayout& layout) {
    stream.fromHexText(text);
    int32_t code;
    if (!stream.readInt32(code)) return false;
    if (code != int32_t(older) && code != int32_t(current)) return false;
    // legacy wins over the code, with either code accepted; without it the code alone decides.
    layout = legacy ? ValueLayout::Legacy : code == int32_t(older) ? ValueLayout::Older : ValueLayout::Current;
    return true;
}

}  // namespace

namespace {

// Stacks and lists share one text form: a count, then the items.
std::string writeItemsText(ContainerTextCode code, const Value* items, int32_t length) {
    ContainerTextStream s;
    s.writeInt32(int32_t(code));
    s.writeInt32(length);
    for (int32_t i = 0; i < length; ++i) writeValueToStream(s, items[i]);
    return s.toHexText();
}

// Reads the count and items into fresh; the caller swaps them in only on success.
template <typename Container>
bool readItemsText(const char* text, ContainerTextCode older, ContainerTextCode current, bool legacy,
                   Container& fresh) {
    ContainerTextStream s;
    ValueLayout layout;
    if (!openText(text, older, current, legacy, s, layout)) return false;
    int32_t n;
    if (!s.readInt32(n) || !countFits(n, s)) return false;
    if (!newSlots(fresh.items, n)) return false;
    // Both are set before the values are read, so if one of them fails, the destructor of fresh
    // covers the full slot array.
    fresh.capacity = fresh.length = n;
    return readValues(fresh.items, n, s, layout);
}

}  // namespace

std::string ValueStack::writeText() const { return writeItemsText(ContainerTextCode::StackV2, items, length); }

bool ValueStack::readText(const char* text, bool legacy) {
    ValueStack fresh;
    if (!readItemsText(text, ContainerTextCode::StackV1, ContainerTextCode::StackV2, legacy, fresh)) return false;
    // The old items leave with fresh at the end of the call; a failed read has returned by now and
    // left the stack as it was.
    std::swap(items, fresh.items);
    std::swap(length, fresh.length);
    std::swap(capacity, fresh.capacity);
    return true;
}

std::string ValueQueue::writeText() const {
    ContainerTextStream s;
    s.writeInt32(int32_t(ContainerTextCode::QueueV2));
    s.writeInt32(tailIndex);
    s.writeInt32(headIndex);
    s.writeInt32(capacity);
    // The slots up to capacity are all written, not just those between the indices, so headIndex
    // and tailIndex still point at the same items when read back.
    for (int32_t i = 0; i < capacity; ++i) writeValueToStream(s, items[i]);
    return s.toHexText();
}

bool ValueQueue::readText(const char* text, bool legacy) {
    ContainerTextStream s;
    ValueLayout layout;
    if (!openText(text, ContainerTextCode::QueueV1, ContainerTextCode::QueueV2, legacy, s, layout)) return false;
    int32_t tail, head, c;
    if (!s.readInt32(tail) || !s.readInt32(head) || !s.readInt32(c)) return false;
    // Needs 0 <= head <= tail <= c, so a negative c fails too. With c = 8, tail = 5 and head = 2
    // pass, while head = 6 is refused.
    if (head < 0 || head > tail || tail > c || !countFits(c, s)) return false;
    ValueQueue fresh;
    if (!newSlots(fresh.items, c)) return false;
    fresh.capacity = c;
    if (!readValues(fresh.items, c, s, layout)) return false;
    fresh.tailIndex = tail;
    fresh.headIndex = head;
    std::swap(items, fresh.items);
    std::swap(capacity, fresh.capacity);
    std::swap(tailIndex, fresh.tailIndex);
    std::swap(headIndex, fresh.headIndex);
    return true;
}

std::string ValueList::writeText() const { return writeItemsText(ContainerTextCode::ListV2, items, length); }

bool ValueList::readText(const char* text, bool legacy) {
    ValueList fresh;
    if (!readItemsText(text, ContainerTextCode::ListV1, ContainerTextCode::ListV2, legacy, fresh)) return false;
    // The old items end in fresh, whose destructor clears them: the children they
    // mark go with them, as a clear would do.
    std::swap(items, fresh.items);
    std::swap(length, fresh.length);
    std::swap(capacity, fresh.capacity);
    return true;
}

std::string ValuePriorityQueue::writeText() const {
    ContainerTextStream s;
    s.writeInt32(int32_t(ContainerTextCode::PriorityV2));
    s.writeInt32(count);
    // Priorities go first, then the values; index i in both halves belongs to the same item.
    for (int32_t i = 0; i < count; ++i) writeValueToStream(s, priorities[i]);
    for (int32_t i = 0; i < count; ++i) writeValueToStream(s, values[i]);
    return s.toHexText();
}

bool ValuePriorityQueue::readText(const char* text, bool legacy) {
    ContainerTextStream s;
    ValueLayout layout;
    if (!openText(text, ContainerTextCode::PriorityV1, ContainerTextCode::PriorityV2, legacy, s, layout)) {
        return false;
    }
    int32_t n;
    // A priority and a value per item.
    if (!s.readInt32(n) || !countFits(int64_t(n) * 2, s)) return false;
    ValuePriorityQueue fresh;
    if (!newSlots(fresh.priorities, n)) return false;
    // Each capacity is set right after its own allocation, so if the second one fails, fresh
    // describes just the array it has.
    fresh.priorityCapacity = n;
    if (!newSlots(fresh.values, n)) return false;
    fresh.valueCapacity = n;
    fresh.count = n;
    if (!readValues(fresh.priorities, n, s, layout) || !readValues(fresh.values, n, s, layout)) return false;
    std::swap(count, fresh.count);
    std::swap(values, fresh.values);
    std::swap(valueCapacity, fresh.valueCapacity);
    std::swap(priorities, fresh.priorities);
    std::swap(priorityCapacity, fresh.priorityCapacity);
    return true;
}

std::string ValueGrid::writeText() const {
    ContainerTextStream s;
    s.writeInt32(int32_t(ContainerTextCode::GridV2));
    s.writeInt32(width);
    s.writeInt32(height);
    if (cells) {
        // Column by column, x outside and y inside; readText walks the same way, so the two must
        // change together.
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t y = 0; y < height; ++y) writeValueToStream(s, *cellAt(x, y));
        }
    }
    return s.toHexText();
}

bool ValueGrid::readText(const char* text, bool legacy) {
    ContainerTextStream s;
    ValueLayout layout;
    if (!openText(text, ContainerTextCode::GridV1, ContainerTextCode::GridV2, legacy, s, layout)) return false;
    int32_t w, h;
    if (!s.readInt32(w) || !s.readInt32(h) || w < 0 || h < 0) return false;
    if (!countFits(int64_t(w) * int64_t(h), s)) return false;
    ValueGrid fresh;
    if (!fresh.reset(w, h)) return false;
    // A grid with no rows has no cells, however wide: nothing to walk.
    for (int32_t x = 0; h > 0 && x < w; ++x) {
        for (int32_t y = 0; y < h; ++y) {
            if (!readValueFromStream(*fresh.cellAt(x, y), s, layout)) return false;
        }
    }
    std::swap(cells, fresh.cells);
    std::swap(width, fresh.width);
    std::swap(height, fresh.height);
    return true;
}

std::string ValueMap::writeText() const {
    ContainerTextStream s;
    s.writeInt32(int32_t(ContainerTextCode::MapV2));
    s.writeInt32(size());
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*this); e; e = it.next()) {
        writeValueToStream(s, e->key);
        writeValueToStream(s, e->value);
    }
    return s.toHexText();
}

namespace {

// One field of the older map form, up to the next ':' or ',' or the end; the
// text's digits as bytes (a lone last digit dropped). False for a non-digit.
bool olderField(const char*& p, std::vector<uint8_t>& out) {
    out.clear();
    const char* start = p;
    while (*p && *p != ':' && *p != ',') ++p;
    // p now stands on a ':' or ',' or the closing zero, which is left for the caller to consume.
    // The field is the n characters before it.
    size_t n = size_t(p - start);
    for (size_t i = 0; i + 1 < n; i += 2) {
        int hi = hexValue(start[i]), lo = hexValue(start[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    // An odd last digit adds no byte but must still be hex: "414" gives 0x41 and true, "41x" gives
    // false. An empty field is accepted with no bytes.
    return n % 2 == 0 || hexValue(start[n - 1]) >= 0;
}

// A field as text or as the double whose bytes it gives, most significant first.
Value olderFieldValue(const std::vector<uint8_t>& bytes, bool isText) {
    Value v = Value::make(ValueKind::Undefined);
    if (isText) {
        std::string text(bytes.begin(), bytes.end());
        v.initString(text.c_str());
        return v;
    }
    uint64_t u = 0;
    // Missing low bytes count as zero and bytes past the eighth are ignored: 3F F0 becomes
    // 0x3FF0000000000000, which is 1.0. This byte order is the reverse of the stream's.
    for (size_t i = 0; i < 8; ++i) u = u << 8 | (i < bytes.size() ? bytes[i] : 0);
    double d;
    std::memcpy(&d, &u, 8);
    return Value::makeReal(d);
}

bool readOlderMap(ValueMap& map, const char* p) {
    std::vector<uint8_t> field;
    while (*p) {
        char t = *p++;
        // The digit gives the types: bit 0 set means the key is text, bit 1 the value. "1:61:3FF0"
        // therefore maps the text "a" to 1.0. If the text ends where the ':' should be, the
        // function returns before p is read again.
        if (t < '0' || t > '3' || *p++ != ':') return false;
        const int type = t - '0';
        if (!olderField(p, field)) return false;
        Value key = olderFieldValue(field, type & 1);
        if (*p++ != ':' || !olderField(p, field)) {
            key.release();
            return false;
        }
        Value value = olderFieldValue(field, type & 2);
        map.add(key, value);  // a repeated key keeps its first value
        key.release();
        value.release();
        // The field stopped at ':', ',' or the end. A comma starts another entry or closes the
        // text, and a ':' means one field too many.
        if (*p == ',') {
            ++p;
        } else if (*p) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ValueMap::readText(const char* text) {
    // Entries go before the text is looked at, so a null or one-character text also leaves the map
    // empty.
    releaseEntries();
    if (!text || !text[0] || !text[1]) return false;
    bool ok;
    // A ':' in second place marks the older form, since writeText puts out just hex digits.
    if (text[1] == ':') {
        ok = readOlderMap(*this, text);
    } else {
        ContainerTextStream s;
        s.fromHexText(text);
        int32_t code, n;
        // Both codes lead to the same Current value layout below. Each entry needs a key and a
        // value, hence the doubled count.
        ok = s.readInt32(code) && (code == int32_t(ContainerTextCode::MapV1) || code == int32_t(ContainerTextCode::MapV2)) &&
             s.readInt32(n) && countFits(int64_t(n) * 2, s);
        for (int32_t i = 0; ok && i < n; ++i) {
            Value key = Value::make(ValueKind::Undefined), value = Value::make(ValueKind::Undefined);
            ok = readValueFromStream(key, s, ValueLayout::Current) && readValueFromStream(value, s, ValueLayout::Current);
            if (ok) add(key, value);
            // The locals are released on both outcomes, whether or not the pair was added.
            key.release();
            value.release();
        }
    }
    // A text that fails part way leaves the map empty, not half filled.
    if (!ok) releaseEntries();
    return ok;
}
