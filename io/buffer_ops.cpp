// The buffer operations over whole byte ranges: digests, base64, files,
// copies between buffers, fills, surface pixels and vertex data.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "io/base64.h"
#include "io/buffer.h"
#include "io/buffer_hooks.h"
#include "io/buffer_table.h"
#include "io/buffer_vertex.h"
#include "io/digests.h"
#include "vm/argument_readers.h"

// All members start null, so the surface and vertex functions below fail until the hooks are
// filled. The frozen test is the exception: without it a vertex buffer counts as not frozen.
BufferDeviceHooks bufferDeviceHooks;

namespace {

// The largest file a buffer can take whole: a buffer's size plus its
// alignment stays a positive 32-bit number.
constexpr uint64_t kMaxLoadedFile = uint64_t(INT32_MAX) - 1024;

// The % operator keeps the sign of the dividend, so -3 % 10 is -3 and needs one m added to give 7.
// The modulus must be positive.
int64_t positiveModulo(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// A range after the range rule: a negative count means the buffer size; a
// Wrap buffer takes the offset modulo the size and may run on past the end,
// others clamp the offset into the buffer and cut the count. False for an
// empty buffer.
bool normaliseRange(const Buffer& b, int32_t offset, int32_t count, int64_t& start, int64_t& length) {
    if (b.size <= 0 || !b.dataBytes) return false;
    // A count of 0 is kept as it is: the range is then empty but still valid, and the function
    // returns true.
    length = count < 0 ? b.size : count;
    if (b.kind == BufferKind::Wrap) {
        start = positiveModulo(offset, b.size);
    } else {
        // In a 10-byte buffer that does not wrap, offset 12 with count 5 becomes start 9 and
        // length 1, and offset -4 becomes start 0.
        start = std::clamp<int64_t>(offset, 0, b.size - 1);
        length = std::min<int64_t>(length, b.size - start);
    }
    return true;
}

// The offset extractBytes starts from: a Wrap buffer's offset taken modulo the size first.
int32_t extractOffset(const Buffer& b, int32_t offset) {
    return b.kind == BufferKind::Wrap && b.size > 0 ? int32_t(positiveModulo(offset, b.size)) : offset;
}

// Feeds the range to the digest in place, without copying it out first. The result value is
// released and replaced only after the range was accepted, so on false it keeps its old content.
template <typename Digest>
bool digestRange(const Buffer& b, Value& out, int32_t offset, int32_t count) {
    int64_t start, length;
    if (!normaliseRange(b, offset, count, start, length)) return false;
    Digest digest;
    // From the start to the end of the buffer or the range, then (Wrap) from 0 on, lap after lap.
    int64_t at = start;
    for (int64_t left = length; left > 0;) {
        // In a Wrap buffer of 10 bytes, 25 bytes from offset 7 are added as pieces of 3, 10, 10
        // and 2. In other kinds the length was already cut to the end, so one piece covers it.
        const int64_t n = std::min<int64_t>(left, b.size - at);
        digest.add(b.dataBytes + at, size_t(n));
        left -= n;
        at = 0;
    }
    const std::string text = digest.hexText();
    out.release();
    out.initString(text.c_str());
    return true;
}

bool isUrlName(std::string_view name) {
    // Only the name is lowered, so the prefixes must be written in lower case. The cast to uint8_t
    // matters because std::tolower is undefined for negative char values.
    auto startsWith = [&](std::string_view prefix) {
        if (name.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(uint8_t(name[i])) != prefix[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// A fill value's bytes: U16/S16 and U32/S32 through the 32-bit integer
// reader; false for U64, F16 and unknown codes, which fill nothing.
bool encodeFillValue(BufferType type, const Value& value, std::string& bytes) {
    const Value* v = &value;
    // Appends the low n bytes, lowest first, whatever the byte order of the host. Larger values
    // are cut: 300 written as U8 gives the single byte 44.
    auto little = [&](uint64_t bits, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(char(uint8_t(bits >> (8 * i))));
    };
    switch (type) {
        case BufferType::U8: case BufferType::S8: little(uint32_t(getArgInt32(v, 0)), 1); return true;
        case BufferType::U16: case BufferType::S16: little(uint32_t(getArgInt32(v, 0)), 2); return true;
        case BufferType::U32: case BufferType::S32: little(uint32_t(getArgInt32(v, 0)), 4); return true;
        case BufferType::F32: little(std::bit_cast<uint32_t>(getArgFloat(v, 0)), 4); return true;
        case BufferType::F64: little(std::bit_cast<uint64_t>(getArgDouble(v, 0)), 8); return true;
        case BufferType::Bool: little(getArgBool(v, 0) ? 1 : 0, 1); return true;
        case BufferType::String: case BufferType::Text: {
            const char* text = getArgString(v, 0);
            if (!text) return false;
            bytes.assign(text);
            // Only String carries its terminating zero: the text ab gives 3 bytes as String and 2
            // as Text. An empty Text therefore yields no bytes at all, which fill refuses.
            if (type == BufferType::String) bytes.push_back('\0');
            return true;
        }
        default: return false;
    }
}

}  // namespace

// ---------------------------------------------------------------- digests and base64

bool Buffer::md5Text(Value& out, int32_t offset, int32_t count) { return digestRange<Md5Digest>(*this, out, offset, count); }

bool Buffer::sha1Text(Value& out, int32_t offset, int32_t count) {
    return digestRange<Sha1Digest>(*this, out, offset, count);
}

bool Buffer::base64Encode(Value& out, int32_t offset, int32_t count) {
    uint8_t* block;
    int32_t length;
    if (!extractBytes(&block, &length, extractOffset(*this, offset), count)) return false;
    // Four characters for every started group of three bytes, plus one for the terminator: 5 bytes
    // need 2 * 4 + 1 = 9.
    std::string text(size_t(length + 2) / 3 * 4 + 1, '\0');
    encodeBase64(block, length, text.data());
    freeTracked(block);
    out.release();
    out.initString(text.c_str());
    return true;
}

bool Buffer::base64Decode(const char* text, int32_t destinationOffset, int32_t count) {
    if (!text) return false;
    const size_t length = std::strlen(text);
    // An upper bound on the decoded size with 4 bytes to spare: 7 characters give 3 + 2 + 4 = 9.
    // It is computed in size_t and checked before the narrowing to int32_t below.
    const size_t blockSize = length / 4 * 3 + (length % 4) * 3 / 4 + 4;
    if (blockSize > size_t(INT32_MAX)) return false;
    std::vector<uint8_t> block(blockSize, 0);
    const int32_t decoded = decodeBase64(text, int32_t(blockSize), block.data(), false);
    // Exactly the decoded bytes: nothing to copy for an empty text.
    if (decoded > 0) writeMemoryAt(block.data(), decoded, 0, count, destinationOffset);
    return true;
}

// ---------------------------------------------------------------- files

bool Buffer::saveToFile(const char* name, int32_t offset, int32_t count) {
    if (!name) return false;
    uint8_t* block;
    int32_t length;
    if (!extractBytes(&block, &length, extractOffset(*this, offset), count)) {
        // With nothing to extract, an empty file is still written and the result is that of the
        // write. The static byte only provides a valid pointer for a length of 0.
        static const uint8_t none = 0;
        return writeSaveFile(name, &none, 0);
    }
    const bool written = writeSaveFile(name, block, size_t(length));
    freeTracked(block);
    return written;
}

bool Buffer::loadFromFile(const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset) {
    // Web addresses are refused before any lookup; only the save area and the bundle are read
    // here.
    if (!name || isUrlName(name)) return false;
    std::optional<std::vector<uint8_t>> bytes;
    // The save area comes first, so a saved file hides the bundle's file of the same name, even
    // when reading the saved one fails.
    if (saveFileExists(name)) {
        bytes = readSaveFile(name, kMaxLoadedFile);
    } else if (bundleFileExists(name)) {
        bytes = readBundleFile(name, kMaxLoadedFile);
    }
    if (!bytes) return false;
    // The source offset and count select a part of the file's bytes, not of the buffer. An empty
    // file succeeds without touching the buffer.
    if (!bytes->empty()) writeMemoryAt(bytes->data(), int32_t(bytes->size()), sourceOffset, count, destinationOffset);
    return true;
}

// ---------------------------------------------------------------- copies and fills

bool Buffer::copyTo(int32_t sourceOffset, int32_t count, Buffer* destination, int32_t destinationOffset) {
    if (!destination) return false;
    // A buffer of size 0 may grow whatever its kind, as it has no room to take anything otherwise.
    const bool grow = destination->kind == BufferKind::Grow || destination->size == 0;
    const bool destinationWraps = destination->kind == BufferKind::Wrap;
    const bool sourceWraps = kind == BufferKind::Wrap;
    if (destination == this) {
        // Growth would free the bytes being read, and the ranges may overlap: copy from a snapshot.
        const std::vector<uint8_t> snapshot(dataBytes, dataBytes + size);
        return copyFromMemory(this, snapshot.data(), int32_t(snapshot.size()), sourceOffset, count, destinationOffset,
                              grow, destinationWraps, sourceWraps) >= 0;
    }
    return copyFromMemory(destination, dataBytes, size, sourceOffset, count, destinationOffset, grow,
                          destinationWraps, sourceWraps) >= 0;
}

// Lays copies of the encoded value over the range, with gaps between them set by the stride or,
// without one, by the buffer's alignment. The loop walks the range from front to back, alternating
// between gaps and copies, and hands each piece to one helper that deals with wrapping and the
// used mark.
bool Buffer::fill(int32_t offset, int32_t count, BufferType type, const Value& value, int32_t stride, bool zeroGaps) {
    if (size <= 0 || !dataBytes) return false;
    std::string copy;
    if (!encodeFillValue(type, value, copy)) return false;
    int64_t length = int64_t(copy.size());
    // A copy may not be longer than the stride, or it would run into the next one: an F64 with
    // stride 4 stores only its first 4 bytes. The loop relies on this, since the covered length
    // must never pass the next copy's start.
    if (stride > 0 && length > stride) length = stride;
    if (length <= 0) return false;  // an empty text would never advance
    int64_t start, total = count < 0 ? size : count;
    if (kind == BufferKind::Wrap) {
        start = positiveModulo(offset, size);
    } else {
        // Unlike the digests, which clamp the offset, a fill refuses one outside a buffer that
        // does not wrap.
        if (offset < 0 || offset >= size) return false;
        start = offset;
        total = std::min<int64_t>(total, size - start);
    }
    // Stores (or, with bytes null, zeroes or only marks) [from, to) of the
    // range, lapping byte by byte at the buffer end.
    auto piece = [&](int64_t from, int64_t to, const uint8_t* bytes, bool store) {
        int64_t at = kind == BufferKind::Wrap ? (start + from) % size : start + from;
        for (int64_t left = to - from; left > 0;) {
            const int64_t n = std::min<int64_t>(left, size - at);
            if (store) {
                if (bytes) {
                    std::memcpy(dataBytes + at, bytes, size_t(n));
                    // Moving the source along lets one copy be split at the buffer end: 4 bytes at
                    // position 8 of a 10-byte Wrap buffer go to 8, 9, 0 and 1.
                    bytes += n;
                } else {
                    std::memset(dataBytes + at, 0, size_t(n));
                }
            }
            // The used mark only rises and never passes the size. Gaps raise it too, even when
            // their bytes are left alone.
            used = int32_t(std::min<int64_t>(std::max<int64_t>(used, at + n), size));
            left -= n;
            at = (at + n) % size;
        }
    };
    // Gives the distance from the range start to the next aligned position in the buffer. With
    // alignment 4 and start 6, nothing covered yet gives 8 - 6 = 2, so the first copy lands on
    // byte 8.
    auto alignedFrom = [&](int64_t covered) {
        const int64_t a = alignment, p = start + covered;
        return (p + a - 1) / a * a - start;
    };
    const auto* value8 = reinterpret_cast<const uint8_t*>(copy.data());
    int64_t covered = 0;
    // With a stride the first copy sits exactly at the start, aligned or not; without one it is
    // moved up to the alignment.
    int64_t nextCopy = stride > 0 ? 0 : alignedFrom(0);
    while (covered < total) {
        if (covered < nextCopy) {
            const int64_t end = std::min(nextCopy, total);
            piece(covered, end, nullptr, zeroGaps);
            covered = end;
            continue;
        }
        // With 4-byte copies packed into a total of 10, copies go to 0 and 4, and the last 2 bytes
        // become a gap rather than a partial copy.
        if (covered + length > total) {
            // The next copy does not fit: the loop ends, the tail counts as a gap.
            piece(covered, total, nullptr, zeroGaps);
            break;
        }
        piece(covered, covered + length, value8, true);
        // A stride counts from the start of one copy to the start of the next; without one, the
        // next copy follows the end of this one, aligned. With stride 8, 4-byte copies and a total
        // of 20, copies start at 0, 8 and 16.
        nextCopy = stride > 0 ? nextCopy + stride : alignedFrom(covered + length);
        covered += length;
    }
    return true;
}

// ---------------------------------------------------------------- surfaces

bool Buffer::copyFromSurface(int32_t surfaceId, int32_t, int32_t offset, int32_t rowPadding) {
    const BufferDeviceHooks& h = bufferDeviceHooks;
    int32_t w = 0, h2 = 0;
    if (!h.surfaceExists || !h.surfaceExists(surfaceId) || !h.surfaceSize || !h.readSurfacePixels ||
        !h.surfaceSize(surfaceId, &w, &h2) || w <= 0 || h2 <= 0 || !dataBytes)
        return false;
    // Every row must lie inside the buffer: the first and last starts bound them all.
    const int64_t row = int64_t(w) * 4, pitch = row + rowPadding;
    const int64_t lastStart = int64_t(offset) + (int64_t(h2) - 1) * pitch;
    if (offset < 0 || lastStart < 0 || int64_t(offset) + row > size || lastStart + row > size) return false;
    // The pixels go through a temporary block, so a failed read leaves the buffer unchanged, and
    // the tightly packed rows can then be spread out by the pitch.
    std::vector<uint8_t> pixels(size_t(row) * size_t(h2));
    if (!h.readSurfacePixels(surfaceId, pixels.data())) return false;
    for (int64_t y = 0; y < h2; ++y) std::memcpy(dataBytes + offset + y * pitch, pixels.data() + y * row, size_t(row));
    // Both the first and the last row's end are considered, because with a negative pitch the
    // first row reaches furthest.
    used = int32_t(std::min<int64_t>(std::max<int64_t>({used, lastStart + row, int64_t(offset) + row}), size));
    return true;
}

bool Buffer::copyToSurface(int32_t surfaceId, int32_t offset, int32_t) {
    const BufferDeviceHooks& h = bufferDeviceHooks;
    int32_t w = 0, h2 = 0;
    if (!h.surfaceExists || !h.surfaceExists(surfaceId) || !h.surfaceSize || !h.writeSurfacePixels ||
        !h.surfaceSize(surfaceId, &w, &h2) || w <= 0 || h2 <= 0 || !dataBytes)
        return false;
    // Rows are taken tightly packed, with no padding: a 4 x 3 surface needs 48 bytes from the
    // offset on. The product is formed in 64 bits so that large surfaces cannot overflow the
    // check.
    if (offset < 0 || int64_t(offset) + int64_t(w) * h2 * 4 > size) return false;
    return h.writeSurfacePixels(surfaceId, dataBytes + offset);
}

// ---------------------------------------------------------------- vertex data

namespace {

// A view of a vertex buffer's bytes as the hook reports them. The data is borrowed: nothing here
// frees it.
struct VertexSource {
    const uint8_t* data = nullptr;
    int32_t vertexCount = 0;
    int32_t stride = 0;
};

// The order of the tests decides which error is reported when several apply: missing, frozen, no
// data, no format. A count of 0 with data present passes, so the whole-buffer form can make an
// empty buffer.
VertexCopyError findVertexSource(int32_t id, VertexSource& v) {
    const BufferDeviceHooks& h = bufferDeviceHooks;
    if (!h.vertexBufferExists || !h.vertexBufferData || !h.vertexBufferExists(id))
        return VertexCopyError::MissingVertexBuffer;
    if (h.vertexBufferFrozen && h.vertexBufferFrozen(id)) return VertexCopyError::FrozenVertexBuffer;
    h.vertexBufferData(id, &v.data, &v.vertexCount, &v.stride);
    if (!v.data || v.vertexCount < 0) return VertexCopyError::NoVertexData;
    if (v.stride <= 0) return VertexCopyError::NoVertexFormat;
    return VertexCopyError::None;
}

// The range check of the range forms: a count above 0, the first vertex
// inside the buffer, the count cut to what remains.
VertexCopyError checkVertexRange(const VertexSource& v, int32_t first, int32_t& count) {
    if (count <= 0) return VertexCopyError::BadVertexCount;
    if (first < 0 || first >= v.vertexCount) return VertexCopyError::BadFirstVertex;
    // The count is changed in the caller: of 100 vertices, 20 from vertex 90 become 10. The
    // earlier test of the first vertex keeps the difference above 0.
    count = std::min(count, v.vertexCount - first);
    return VertexCopyError::None;
}

VertexCopyError createFromVertices(const VertexSource& v, int32_t kind, int32_t alignment, int32_t first,
                                   int32_t count, int32_t* id) {
    if (alignment < 1 || alignment > 1024) return VertexCopyError::BadAlignment;
    const int64_t bytes = int64_t(count) * v.stride, from = int64_t(first) * v.stride;
    // Leaves room for the largest alignment accepted above, 1024, so that size plus alignment
    // still fits a positive 32-bit number.
    if (bytes + 1024 > INT32_MAX) return VertexCopyError::CreateFailed;
    const int32_t created = createBuffer(int32_t(bytes), kind, alignment);
    // Looking the new id up again covers a failed creation as well; the caller's id is written
    // only on success.
    Buffer* buffer = getBuffer(created);
    if (!buffer) return VertexCopyError::CreateFailed;
    if (bytes > 0) std::memcpy(buffer->dataBytes, v.data + from, size_t(bytes));
    *id = created;
    return VertexCopyError::None;
}

}  // namespace

VertexCopyError createBufferFromVertexBuffer(int32_t vertexBuffer, int32_t kind, int32_t alignment, int32_t* id) {
    VertexSource v;
    if (VertexCopyError e = findVertexSource(vertexBuffer, v); e != VertexCopyError::None) return e;
    return createFromVertices(v, kind, alignment, 0, v.vertexCount, id);
}

VertexCopyError createBufferFromVertexRange(int32_t vertexBuffer, int32_t kind, int32_t alignment, int32_t first,
                                            int32_t count, int32_t* id) {
    VertexSource v;
    if (VertexCopyError e = findVertexSource(vertexBuffer, v); e != VertexCopyError::None) return e;
    // Tested before the range, although createFromVertices tests it again, so that a bad alignment
    // is reported ahead of a bad vertex range.
    if (alignment < 1 || alignment > 1024) return VertexCopyError::BadAlignment;
    if (VertexCopyError e = checkVertexRange(v, first, count); e != VertexCopyError::None) return e;
    return createFromVertices(v, kind, alignment, first, count, id);
}

VertexCopyError copyVertexRangeToBuffer(int32_t vertexBuffer, int32_t first, int32_t count, int32_t bufferId,
                                        int32_t destinationOffset) {
    VertexSource v;
    if (VertexCopyError e = findVertexSource(vertexBuffer, v); e != VertexCopyError::None) return e;
    if (VertexCopyError e = checkVertexRange(v, first, count); e != VertexCopyError::None) return e;
    Buffer* buffer = getBuffer(bufferId);
    if (!buffer) return VertexCopyError::BadDestination;
    // The whole vertex data is passed as the source, with the range as its byte offset and count:
    // with stride 12, 5 vertices from vertex 10 are 60 bytes from byte 120.
    const int64_t length = int64_t(v.vertexCount) * v.stride;
    const int64_t from = int64_t(first) * v.stride, bytes = int64_t(count) * v.stride;
    // As the range lies inside the data, a total that fits 32 bits guarantees that the offset and
    // count below fit as well.
    if (length > INT32_MAX) return VertexCopyError::BadDestination;
    Buffer::copyFromMemory(buffer, v.data, int32_t(length), int32_t(from), int32_t(bytes), destinationOffset,
                           buffer->kind == BufferKind::Grow || buffer->size == 0, buffer->kind == BufferKind::Wrap,
                           false);
    return VertexCopyError::None;
}
