/*
 * Works on files held entirely in memory. open loads the bytes into a growable Buffer, reads and
 * writes then move that stream's single shared position, and close saves the whole stream if the
 * mode allowed writing. Of the methods here only close writes to disk, so edits stay in memory
 * until it runs.
 */
#include "io/file_handle.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/path_layer.h"

namespace {

// Buffers hold at most this much; a larger file cannot be opened.
constexpr uint64_t kMaxFileSize = INT32_MAX / 2;

bool isSpaceByte(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Letters are let in for exponents such as "1e3"; strtod_l later decides how much of the run
// really is a number.
bool isNumberByte(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

// Numbers in files use '.' whatever the process locale says.
locale_t cLocale() {
    // Created on the first call and reused afterwards.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

std::unique_ptr<FileHandle> FileHandle::open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    // Flags add up in any order and unknown letters are ignored. "w" alone skips reading and
    // starts empty; "r+" loads the file and may change it.
    bool text = false, readable = false, writable = false, append = false;
    for (const char* c = mode; *c; ++c) {
        switch (*c) {
            case 't': text = true; break;
            case 'r': readable = true; break;
            case 'w': writable = true; break;
            case 'a': readable = writable = append = true; break;
            case '+': writable = true; break;
            default: break;
        }
    }
    std::optional<std::vector<uint8_t>> bytes;
    if (readable) {
        // The bundle is tried first, so its copy hides a save file of the same name.
        bytes = readBundleFile(name, kMaxFileSize);
        if (!bytes) bytes = readSaveFile(name, kMaxFileSize);
    }
    // A missing file fails for plain reading, but a writable mode carries on with an empty stream.
    if (!bytes && !writable) return nullptr;
    auto handle = std::make_unique<FileHandle>();
    Buffer& s = handle->stream;
    if (bytes) {
        s.initAllocated(int32_t(bytes->size()), BufferKind::Grow, 1);
        if (!bytes->empty()) std::memcpy(s.dataBytes, bytes->data(), bytes->size());
        // Steps over a UTF-8 byte order mark in text mode. The mark stays in the stream, so saving
        // keeps it.
        if (text && bytes->size() > 2 && (*bytes)[0] == 0xEF && (*bytes)[1] == 0xBB && (*bytes)[2] == 0xBF)
            s.position = 3;
    } else {
        s.initAllocated(0, BufferKind::Grow, 1);
    }
    if (writable) {
        // Comes after the mark is skipped, because appending must override that position.
        if (bytes && append) s.position = s.used;
        handle->name = name;
        handle->writable = true;
    }
    handle->textMode = text;
    return handle;
}

bool FileHandle::close() {
    if (closed_) return true;
    // Marked before saving, so a second close neither writes again nor repeats a failure.
    closed_ = true;
    if (!writable) return true;
    return stream.saveToFile(name.c_str(), 0, stream.used);
}

int32_t FileHandle::seek(int32_t offset, int32_t origin) {
    if (origin >= 0 && origin <= 2) return stream.seek(BufferSeekBase(origin), offset);
    return stream.position;
}

bool FileHandle::atEnd() const { return stream.position >= stream.used; }

bool FileHandle::atEndOfLine() const {
    // The negative check also guards the index below.
    if (atEnd() || stream.position < 0) return true;
    uint8_t c = stream.dataBytes[stream.position];
    return c == '\r' || c == '\n';
}

int32_t FileHandle::readByte() {
    int32_t p = stream.position;
    if (p < 0 || p >= stream.used) {
        // The position advances even outside the data, stopping at INT32_MAX. A stored byte 255
        // looks the same as the end, so callers need atEnd to tell them apart.
        if (p < INT32_MAX) stream.position = p + 1;
        return 0xFF;
    }
    stream.position = p + 1;
    return stream.dataBytes[p];
}

int32_t FileHandle::readNumber(double* out) {
    *out = 0.0;
    int32_t start = stream.position < 0 ? 0 : stream.position;
    int32_t end = stream.used;
    int32_t p = start;
    while (p < end && isSpaceByte(stream.dataBytes[p])) ++p;
    int32_t runEnd = p;
    while (runEnd < end && isNumberByte(stream.dataBytes[runEnd])) ++runEnd;
    if (runEnd == p) return 0;
    // The stream has no terminator: parse a terminated copy of the run that can hold a number.
    std::string run(reinterpret_cast<const char*>(stream.dataBytes + p), size_t(runEnd - p));
    char* stop = nullptr;
    double value = strtod_l(run.c_str(), &stop, cLocale());
    // No number: the position stays put and the output remains 0.
    if (stop == run.c_str()) return 0;
    *out = value;
    // Only the parsed part is consumed. From position 0, "  12.5abc" skips 2 blanks and parses 4
    // bytes, giving 12.5 and returning 6.
    stream.position = p + int32_t(stop - run.c_str());
    return stream.position - start;
}

int32_t FileHandle::readBytes(void* data, int32_t size, int32_t count) { return stream.readBytes(data, size, count); }

int32_t FileHandle::writeText(const char* text) {
    if (!text || !*text) return 0;
    size_t length = std::strlen(text);
    // Every byte could be a line feed that doubles, so half the range keeps the result within
    // int32_t.
    if (length > size_t(INT32_MAX) / 2) return 0;
    // Counts line feeds lacking a carriage return: "a\nb\r\n" has one, so its 5 bytes become 6.
    size_t lone = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone;
    if (lone == 0) return stream.writeBytes(text, 1, int32_t(length));
    std::string converted;
    converted.reserve(length + lone);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted += '\r';
        converted += text[i];
    }
    if (converted.size() > size_t(INT32_MAX)) return 0;
    return stream.writeBytes(converted.data(), 1, int32_t(converted.size()));
}

int32_t FileHandle::writeBytes(const void* data, int32_t size, int32_t count) {
    return stream.writeBytes(data, size, count);
}
