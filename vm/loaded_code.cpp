/*
 * Reads numbers and texts from the loaded data file with bounds checks, and makes shared records
 * of string constants on first use. An index leads through the offset list to a length-prefixed
 * text, whose record is then kept in a vector under the same index. That vector fits one string
 * table only, so a shared lookup first compares the remembered table with LoadedCode and drops the
 * records on a difference. Neither is locked, so lookups from other threads bypass them.
 */
#include "vm/loaded_code.h"

#include <cstring>
#include <vector>

#include "base/main_thread.h"
#include "vm/name_services.h"
#include "vm/value.h"

LoadedCodeRecord LoadedCode;
uint32_t stringConstantGeneration = 1;

namespace {

// Per string constant, its shared record once made (null before), for the
// string table they were made from; other code in its place drops them all.
// Never destroyed: a run that ends without unloading its code (a fatal error)
// keeps its constants reachable to the end instead of freeing the table under them.
std::vector<RefString*>& gConstantRecords = *new std::vector<RefString*>();
struct ConstantTable {
    const uint8_t* base;
    size_t size;
    const uint8_t* offsets;
    int32_t count;
    // Compares addresses and counts, not bytes: contents changed in place go unnoticed.
    bool operator==(const ConstantTable&) const = default;
};
ConstantTable gConstantTable{};

ConstantTable loadedConstantTable() {
    return ConstantTable{LoadedCode.base, LoadedCode.size, LoadedCode.stringOffsets, LoadedCode.stringCount};
}

}  // namespace

bool BoundedBytes::readInt32(size_t offset, int32_t& out) const {
    if (!has(offset, 4)) return false;
    // Copied bytewise because the offset need not be aligned.
    std::memcpy(&out, data + offset, 4);
    return true;
}

bool BoundedBytes::readUInt16(size_t offset, uint16_t& out) const {
    if (!has(offset, 2)) return false;
    std::memcpy(&out, data + offset, 2);
    return true;
}

const char* BoundedBytes::textAt(size_t offset) const {
    if (offset == 0 || !data || offset >= size) return nullptr;
    const void* zero = std::memchr(data + offset, 0, size - offset);
    return zero ? reinterpret_cast<const char*>(data + offset) : nullptr;
}

int64_t BoundedBytes::offsetOf(const uint8_t* pointer) const {
    // The end position itself passes; a read from there then fails in has().
    if (!data || pointer < data || pointer > data + size) return -1;
    return pointer - data;
}

bool readListEntry(const BoundedBytes& bytes, const uint8_t* list, int32_t count, int32_t n, int32_t& out) {
    if (!list || n < 0 || n >= count) return false;
    int64_t at = bytes.offsetOf(list);
    if (at < 0) return false;
    return bytes.readInt32(size_t(at) + size_t(n) * 4, out);
}

const char* stringConstantText(int32_t index) {
    BoundedBytes file = dataFileBytes();
    int32_t offset;
    if (!readListEntry(file, LoadedCode.stringOffsets, LoadedCode.stringCount, index, offset)) return nullptr;
    if (offset <= 0) return nullptr;
    int32_t length;
    if (!file.readInt32(size_t(offset), length) || length < 0) return nullptr;
    // The extra byte is the terminator. With offset 100 and length 5, the text fills 104 to 108
    // and the zero sits at 109, so the file needs 110 bytes.
    if (!file.has(size_t(offset) + 4, size_t(length) + 1)) return nullptr;
    const char* text = reinterpret_cast<const char*>(file.data + offset + 4);
    return text[length] == 0 ? text : nullptr;
}

RefString* stringConstantRecord(int32_t index) {
    if (!isMainThread()) {
        const char* text = stringConstantText(index);
        return text ? RefString::create(text) : nullptr;
    }
    RefString* record = sharedStringConstant(index);
    // The vector keeps its own reference; this one belongs to the caller.
    addStringRef(record);
    return record;
}

RefString* sharedStringConstant(int32_t index) {
    if (!isMainThread()) return nullptr;
    refreshStringConstantRecords();
    // A negative index becomes a huge size_t and misses here, then stringConstantText refuses it,
    // so the resize below never sees one.
    if (size_t(index) < gConstantRecords.size() && gConstantRecords[size_t(index)]) return gConstantRecords[size_t(index)];
    const char* text = stringConstantText(index);
    if (!text) return nullptr;
    RefString* record = RefString::create(text);
    // A record without text is not kept, so a later lookup tries again.
    if (!record || !record->text) return releaseString(record);
    if (size_t(index) >= gConstantRecords.size()) gConstantRecords.resize(size_t(index) + 1, nullptr);
    gConstantRecords[size_t(index)] = record;
    return record;
}

void refreshStringConstantRecords() {
    if (gConstantTable == loadedConstantTable()) return;
    releaseStringConstantRecords();
    // Must follow the release, which resets gConstantTable.
    gConstantTable = loadedConstantTable();
}

void releaseStringConstantRecords() {
    for (RefString*& record : gConstantRecords) record = releaseString(record);
    gConstantRecords.clear();
    gConstantRecords.shrink_to_fit();
    gConstantTable = ConstantTable{};
    if (++stringConstantGeneration == 0) stringConstantGeneration = 1;  // 0 marks a form never looked up
}
