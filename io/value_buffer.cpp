// Values written into and read back from a buffer: the kind word as S32, then
// a double for reals, a zero-terminated text for strings, rows of elements for arrays.
#include "io/value_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "io/buffer.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/value_kind_text.h"

namespace {

// Arrays nest inside arrays; a hostile stream must not exhaust the native stack.
constexpr int MaximumArrayNesting = MaximumSavedArrayNesting;

// Kinds whose saved form stands for the value: references to objects, native
// pointers and the internal kinds cannot travel in a stream.
bool travelsInStream(uint32_t kindWord) {
    switch (kindWord) {
        case uint32_t(ValueKind::Real):
        case uint32_t(ValueKind::String):
        case uint32_t(ValueKind::Array):
        case uint32_t(ValueKind::Undefined):
        case uint32_t(ValueKind::Int32):
        case uint32_t(ValueKind::Int64):
        case uint32_t(ValueKind::Null):
        case uint32_t(ValueKind::Bool):
        case uint32_t(ValueKind::Unset):
            return true;
        default:
            return false;
    }
}

void writeInt(Buffer& buffer, int32_t n) { writeBufferInt32(buffer, n); }
bool readInt(Buffer& buffer, int32_t& n) { return readBufferInt32(buffer, n); }
int32_t remaining(const Buffer& buffer) { return bufferBytesLeft(buffer); }

// A foreign kind word is described in fault; the caller decides whether it is fatal.
bool readInto(Value& value, Buffer& buffer, int depth, std::string& fault) {
    value.release();
    value.setRaw(ValueKind::Real);
    int32_t kind;
    if (!readInt(buffer, kind)) return false;
    // Upper bits or a kind that names something outside the stream: refused, the value stays Real 0.
    if (!travelsInStream(uint32_t(kind))) {
        char text[128];
        std::snprintf(text, sizeof text, "a saved value that is %s (kind word 0x%08X) cannot be read back",
                      valueKindText(ValueKind(uint32_t(kind))), unsigned(kind));
        fault = text;
        return false;
    }
    value.kindWord = uint32_t(kind);
    switch (value.kind()) {
        case ValueKind::Real: {
            Value v = Value::makeReal(0);
            bool ok = buffer.read(BufferType::F64, v) == 0;
            value.real = v.real;
            return ok;
        }
        case ValueKind::String: {
            // A text cut off before its terminator is a short stream, not a value.
            int32_t left = remaining(buffer);
            if (left <= 0 || !std::memchr(buffer.data() + buffer.position, 0, size_t(left))) {
                value.str = nullptr;
                return false;
            }
            char* text = buffer.readString();
            value.str = nullptr;
            value.setString(text ? text : "");
            freeTracked(text);
            return text != nullptr;
        }
        case ValueKind::Array: {
            value.arr = newRefArray(&value);
            if (!value.arr) return false;
            int32_t rowCount;
            if (depth >= MaximumArrayNesting || !readInt(buffer, rowCount)) return false;
            // Every row takes at least 4 bytes.
            if (rowCount < 0 || rowCount > remaining(buffer) / 4) return false;
            if (rowCount == 0) return true;
            RefArray* record = value.arr;
            record->rows = static_cast<ArrayRow*>(allocateTracked(sizeof(ArrayRow) * size_t(rowCount)));
            if (!record->rows) {
                raiseOutOfMemory("reading a saved array");
                return false;
            }
            std::memset(static_cast<void*>(record->rows), 0, sizeof(ArrayRow) * size_t(rowCount));
            record->rowCount = rowCount;
            for (int32_t r = 0; r < rowCount; ++r) {
                int32_t count;
                if (!readInt(buffer, count) || count < 0 || count > remaining(buffer) / 4) return false;
                if (count == 0) continue;
                ArrayRow& row = record->rows[r];
                row.elements = static_cast<Value*>(allocateTracked(sizeof(Value) * size_t(count)));
                if (!row.elements) {
                    raiseOutOfMemory("reading a saved array");
                    return false;
                }
                for (int32_t c = 0; c < count; ++c) row.elements[c].setRaw(ValueKind::Undefined);
                row.count = count;
                for (int32_t c = 0; c < count; ++c) {
                    if (!readInto(row.elements[c], buffer, depth + 1, fault)) return false;
                }
            }
            return true;
        }
        default:
            // Other kinds carry no payload.
            value.flags = 0;
            value.i64 = 0;
            return true;
    }
}

}  // namespace

void writeBufferInt32(Buffer& buffer, int32_t n) {
    Value v = Value::makeReal(double(n));
    buffer.write(BufferType::S32, v);
}

bool readBufferInt32(Buffer& buffer, int32_t& n) {
    if (bufferBytesLeft(buffer) < 4) {
        n = 0;
        return false;
    }
    Value v = Value::makeReal(0);
    bool ok = buffer.read(BufferType::S32, v) == 0;
    n = ok ? int32_t(v.real) : 0;
    return ok;
}

int32_t bufferBytesLeft(const Buffer& buffer) {
    return buffer.position < 0 || buffer.position >= buffer.size ? 0 : buffer.size - buffer.position;
}

bool readValueFromBuffer(Value& value, Buffer& buffer, std::string* fault) {
    std::string found;
    if (readInto(value, buffer, 0, found)) return true;
    value.clear();
    if (fault) *fault = found;
    return false;
}

namespace {

// The arrays being written, outermost first: a record met again on this path is
// an array holding itself.
void writeInto(const Value& value, Buffer& buffer, std::vector<const RefArray*>& path) {
    // Marker bits stay in memory; a kind whose payload cannot travel is saved as
    // Undefined, so everything written here reads back.
    uint32_t kind = uint32_t(value.kind());
    if (!travelsInStream(kind)) kind = uint32_t(ValueKind::Undefined);
    writeInt(buffer, int32_t(kind));
    switch (ValueKind(kind)) {
        case ValueKind::Real: {
            Value v = Value::makeReal(value.real);
            buffer.write(BufferType::F64, v);
            break;
        }
        case ValueKind::String:
            buffer.writeString(value.str ? value.str->text : nullptr);
            break;
        case ValueKind::Array: {
            const RefArray* record = value.arr;
            // The inner occurrence of an array holding itself is written as an empty
            // array, as the text form prints it. Nesting the reader would refuse is
            // refused here, so that whatever is written reads back.
            if (record && std::find(path.begin(), path.end(), record) != path.end()) record = nullptr;
            if (record && int(path.size()) >= MaximumArrayNesting) {
                raiseBuiltinError("unable to save an array nested deeper than %d levels", MaximumArrayNesting);
                record = nullptr;
            }
            int32_t rows = record ? record->rowCount : 0;
            writeInt(buffer, rows);
            if (!record) break;
            path.push_back(record);
            for (int32_t r = 0; r < rows; ++r) {
                const ArrayRow& row = record->rows[r];
                writeInt(buffer, row.count);
                for (int32_t c = 0; c < row.count; ++c) writeInto(row.elements[c], buffer, path);
            }
            path.pop_back();
            break;
        }
        default:
            break;
    }
}

}  // namespace

void Value::writeToBuffer(const Value& value, Buffer& buffer) {
    std::vector<const RefArray*> path;
    writeInto(value, buffer, path);
}

void Value::readFromBuffer(Value& value, Buffer& buffer) {
    // A stream cut short leaves what was read; the rest of the value stays empty.
    std::string fault;
    if (!readInto(value, buffer, 0, fault) && !fault.empty()) raiseBuiltinError("%s", fault.c_str());
}
