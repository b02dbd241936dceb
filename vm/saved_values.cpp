/*
 * Turns values into a flat little-endian byte stream and rebuilds them from it. Writing appends to
 * one growing byte vector; reading moves a position through a borrowed buffer and shares a failure
 * flag that stays set after the first short read. Nothing in the stream names a field, so reads
 * must follow the order and types of the writes. Arrays recurse in both directions, each element
 * carrying its own kind word.
 */
#include "vm/saved_values.h"

#include <cstring>

#include "vm/tracking_allocator.h"
#include "vm/value.h"

void SavedValueWriter::writeInt32(int32_t n) {
    uint32_t u = uint32_t(n);
    // Shifting the unsigned form fixes the byte order on any host: 258 gives 02 01 00 00, and -1
    // gives four FF bytes.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(u >> (8 * i)));
}

void SavedValueWriter::writeDouble(double d) {
    uint64_t u;
    // Copying the bit pattern instead of converting keeps negative zero, infinities and fractions
    // exact.
    std::memcpy(&u, &d, sizeof u);
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(u >> (8 * i)));
}

void SavedValueWriter::writeText(const char* text) {
    if (!text) {
        bytes.push_back(0x04);
        bytes.push_back(0);
        return;
    }
    size_t n = std::strlen(text);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + n);
    bytes.push_back(0);
}

int32_t SavedValueReader::readInt32() {
    // A failed read leaves the position where it was, and later reads fail too, so a caller may
    // test the flag once after several reads.
    if (failed || remaining() < 4) {
        failed = true;
        return 0;
    }
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(data[position + size_t(i)]) << (8 * i);
    position += 4;
    return int32_t(u);
}

double SavedValueReader::readDouble() {
    if (failed || remaining() < 8) {
        failed = true;
        return 0.0;
    }
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(data[position + size_t(i)]) << (8 * i);
    position += 8;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

const char* SavedValueReader::readText() {
    if (failed) return nullptr;
    const void* zero = std::memchr(data + position, 0, remaining());
    if (!zero) {
        failed = true;
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(data + position);
    // Steps past the terminator: "ab" starting at 10 leaves the position at 13.
    position = size_t(static_cast<const uint8_t*>(zero) - data) + 1;
    return text;
}

void writeSavedValue(SavedValueWriter& writer, const Value& value) {
    writer.writeInt32(int32_t(value.kindWord));
    switch (value.kind()) {
        case ValueKind::Real:
            writer.writeDouble(value.real);
            break;
        case ValueKind::String:
            writer.writeText(value.str ? value.str->text : nullptr);
            break;
        case ValueKind::Array: {
            const RefArray* record = value.arr;
            // A null array record is written as zero rows. An array of one row holding one real
            // takes 24 bytes: kind, row count and element count at 4 each, then 4 + 8 for the
            // element.
            int32_t rows = record ? record->rowCount : 0;
            writer.writeInt32(rows);
            for (int32_t r = 0; r < rows; ++r) {
                const ArrayRow& row = record->rows[r];
                writer.writeInt32(row.count);
                for (int32_t c = 0; c < row.count; ++c) writeSavedValue(writer, row.elements[c]);
            }
            break;
        }
        default:
            break;
    }
}

namespace {

// Nesting bound of saved arrays: deeper data is malformed, not a reason to exhaust the stack.
constexpr int kMaxArrayDepth = 256;

bool readValueAt(SavedValueReader& reader, Value& destination, int depth);

// Reads an array record owned by destination (already Undefined).
bool readArray(SavedValueReader& reader, Value& destination, int depth) {
    // Dividing avoids overflow and refuses a huge count before allocating: with 16 bytes left, 5
    // rows fail because 16 / 4 is 4. A refusal here can leave the reader's flag clear, so callers
    // must test the returned result.
    int32_t rows = reader.readInt32();
    // Every row needs at least its 4-byte element count.
    if (reader.failed || rows < 0 || size_t(rows) > reader.remaining() / 4 || depth >= kMaxArrayDepth) return false;
    destination.kindWord = uint32_t(ValueKind::Array);
    destination.arr = newRefArray(&destination);
    RefArray* record = destination.arr;
    if (rows == 0) return true;
    record->rows = static_cast<ArrayRow*>(allocateTracked(sizeof(ArrayRow) * size_t(rows)));
    // Zeroed rows count as empty, so releasing a half-read array skips the rows not reached yet.
    std::memset(static_cast<void*>(record->rows), 0, sizeof(ArrayRow) * size_t(rows));
    record->rowCount = rows;
    for (int32_t r = 0; r < rows; ++r) {
        int32_t count = reader.readInt32();
        // Every element needs at least its 4-byte kind word.
        if (reader.failed || count < 0 || size_t(count) > reader.remaining() / 4) return false;
        ArrayRow& row = record->rows[r];
        if (count == 0) continue;
        row.elements = static_cast<Value*>(allocateTracked(sizeof(Value) * size_t(count)));
        // Elements must be valid before the count exposes them, since reading each one clears it
        // first and a failure releases the whole row.
        for (int32_t c = 0; c < count; ++c) row.elements[c].setRaw(ValueKind::Undefined);
        row.count = count;
        for (int32_t c = 0; c < count; ++c) {
            if (!readValueAt(reader, row.elements[c], depth + 1)) return false;
        }
    }
    return true;
}

bool readValueAt(SavedValueReader& reader, Value& destination, int depth) {
    destination.clear();
    int32_t kindWord = reader.readInt32();
    if (reader.failed) return false;
    // Only the low 24 bits choose the payload; the full word is put back at the end.
    switch (ValueKind(uint32_t(kindWord) & 0xFFFFFFu)) {
        case ValueKind::Real: {
            double d = reader.readDouble();
            if (reader.failed) return false;
            destination = Value::makeReal(d);
            break;
        }
        case ValueKind::String: {
            const char* text = reader.readText();
            if (!text) return false;
            destination.setString(text);
            break;
        }
        case ValueKind::Array:
            if (!readArray(reader, destination, depth)) {
                destination.clear();
                return false;
            }
            break;
        default:
            destination.setRaw(ValueKind::Undefined);
            break;
    }
    destination.kindWord = uint32_t(kindWord);
    return true;
}

}  // namespace

bool readSavedValue(SavedValueReader& reader, Value& destination) {
    if (readValueAt(reader, destination, 0)) return true;
    destination.clear();
    return false;
}
