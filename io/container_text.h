#pragma once
// The hexadecimal text form of the six containers: a version code, counts and
// encoded values in little-endian order, each byte as two hex digits. Readers
// check every count and length against the bytes left before they allocate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/value.h"

// The first 32-bit integer of every text form.
enum class ContainerTextCode : int32_t {
    StackV1 = 101,
    StackV2 = 102,
    QueueV1 = 201,
    QueueV2 = 202,
    ListV1 = 301,
    ListV2 = 302,
    MapV1 = 401,
    MapV2 = 402,
    PriorityV1 = 501,
    PriorityV2 = 502,
    GridV1 = 601,
    GridV2 = 602,
};

// How stored values are decoded: the current layout (codes x02 and both map
// codes), the older one (codes x01), or the legacy kind-double-string triple.
enum class ValueLayout { Current, Older, Legacy };

// Arrays nested deeper than this are refused by the reader and written empty.
constexpr int MaximumTextArrayNesting = 64;

// The bytes of one text form. Reads past the end fail (and set failed); they
// never read outside the bytes.
class ContainerTextStream {
public:
    std::vector<uint8_t> bytes;
    size_t position = 0;
    bool failed = false;

    void writeInt32(int32_t n);
    void writeInt64(int64_t n);
    void writeReal(double d);
    void writeBytes(const void* data, size_t n);

    bool readInt32(int32_t& n);
    bool readInt64(int64_t& n);
    bool readReal(double& d);
    size_t left() const { return position < bytes.size() ? bytes.size() - position : 0; }

    // Upper-case digits, two per byte, high nibble first.
    std::string toHexText() const;
    // Every pair of hex digits (either case) in order; a pair holding a non-digit
    // is passed over and a lone last digit is dropped. The position goes to 0.
    void fromHexText(const char* text);
};

// The kind word as stored, then its payload. A Pointer is written with a zero
// payload (no address leaves the process); kinds without a payload row are
// written as the kind word alone, with a debug line.
void writeValueToStream(ContainerTextStream& stream, const Value& value);
// Releases value and decodes one stored value into it; false on a truncated or
// inconsistent stream (value is then Undefined).
bool readValueFromStream(Value& value, ContainerTextStream& stream, ValueLayout layout);
