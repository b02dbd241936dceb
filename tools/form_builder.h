#pragma once
// A FORM container under construction: chunks in the caller's order, each a
// payload plus fix-ups that become absolute file offsets when the file is laid
// out (offsets of texts, and of positions inside any chunk). Texts are pooled
// into the string chunk as {length, bytes, 0} records.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A chunk payload made apart from any file: little-endian fields plus references
// that become absolute offsets once FormBuilder places it (texts pooled into the
// string chunk, positions inside this payload). Chunk writers return one; tests
// also make deliberately malformed payloads with it.
class ChunkPayload {
public:
    ChunkPayload& u8(uint8_t v) { return le(v, 1); }
    ChunkPayload& u16(uint16_t v) { return le(v, 2); }
    ChunkPayload& i16(int16_t v) { return le(uint16_t(v), 2); }
    ChunkPayload& u32(uint32_t v) { return le(v, 4); }
    ChunkPayload& i32(int32_t v) { return le(uint32_t(v), 4); }
    ChunkPayload& u64(uint64_t v) { return le(v, 8); }
    ChunkPayload& f32(float v);
    ChunkPayload& zeros(size_t n);
    ChunkPayload& raw(const void* data, size_t n);
    // A 32-bit field: the file offset of a zero-terminated text in the string chunk.
    ChunkPayload& text(const std::string& value);
    // A 32-bit field: the file offset of a position inside this payload.
    ChunkPayload& local(uint32_t payloadPosition);

    // Writes at a fixed position, growing the payload with zeros when needed.
    ChunkPayload& putU8(size_t at, uint8_t v) { return put(at, v, 1); }
    ChunkPayload& putU32(size_t at, uint32_t v) { return put(at, v, 4); }
    ChunkPayload& putI32(size_t at, int32_t v) { return put(at, uint32_t(v), 4); }
    ChunkPayload& putU64(size_t at, uint64_t v) { return put(at, v, 8); }
    ChunkPayload& putF32(size_t at, float v);
    ChunkPayload& putText(size_t at, const std::string& value);

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    friend class FormBuilder;
    ChunkPayload& le(uint64_t v, int n);
    ChunkPayload& put(size_t at, uint64_t v, int n);

    std::vector<uint8_t> bytes_;
    std::vector<std::pair<size_t, std::string>> texts_;   // field position, text
    std::vector<std::pair<size_t, uint32_t>> locals_;     // field position, payload position
};

class FormBuilder {
public:
    using ChunkId = int32_t;

    // Appends a chunk; chunks are written in the order they were added.
    ChunkId addChunk(const std::string& tag);
    // Marks where the pooled string chunk goes (else it is appended when texts exist).
    ChunkId addStringChunk();
    // Appends a chunk holding the payload, its references included.
    ChunkId addChunk(const std::string& tag, const ChunkPayload& payload);
    // Appends the payload to a chunk's end; its local references stay its own.
    void appendPayload(ChunkId chunk, const ChunkPayload& payload);
    ChunkId findChunk(const std::string& tag) const;
    std::vector<uint8_t>& payload(ChunkId chunk) { return chunks[size_t(chunk)].payload; }

    // Little-endian appends to a chunk's payload.
    void putU8(ChunkId chunk, uint8_t v);
    void putU16(ChunkId chunk, uint16_t v);
    void putI32(ChunkId chunk, int32_t v);
    void putU32(ChunkId chunk, uint32_t v);
    void putU64(ChunkId chunk, uint64_t v);
    void putF32(ChunkId chunk, float v);
    void putBytes(ChunkId chunk, const void* data, size_t size);
    void setI32(ChunkId chunk, size_t at, int32_t v);
    int32_t getI32(ChunkId chunk, size_t at) const;

    // A 32-bit field holding the absolute offset of a text (0 for no text when
    // the pointer form is empty and allowEmpty is false).
    void putTextOffset(ChunkId chunk, const std::string& text);
    void putNullOffset(ChunkId chunk) { putI32(chunk, 0); }
    // A 32-bit field holding the absolute offset of a position in a chunk.
    void putPositionOffset(ChunkId chunk, ChunkId target, size_t position);
    void setPositionOffset(ChunkId chunk, size_t at, ChunkId target, size_t position);

    // Pools a text into the string chunk and gives its record index.
    int32_t internText(const std::string& text);
    // Adds a string-constant record even when an equal text exists.
    int32_t appendText(const std::string& text);
    const std::vector<std::string>& texts() const { return pooledTexts; }

    // Lays the file out and applies every fix-up.
    std::vector<uint8_t> finish();

private:
    struct Fixup {
        size_t at;
        bool isText;
        int32_t text;
        ChunkId target;
        size_t position;
    };
    struct Chunk {
        std::string tag;
        std::vector<uint8_t> payload;
        std::vector<Fixup> fixups;
        bool isStrings = false;
    };
    std::vector<Chunk> chunks;
    std::vector<std::string> pooledTexts;
    std::unordered_map<std::string, int32_t> textIndex;  // the first record of each text
};

// A whole file from tagged payloads in order; the string chunk follows when texts exist.
struct FormChunk {
    std::string tag;
    ChunkPayload payload;
};
std::vector<uint8_t> buildForm(const std::vector<FormChunk>& chunks);

// The largest file the tools write or read: offsets in a data file are signed 32-bit.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF;

// Writes bytes to a regular file; false with the reason (without the path) on failure.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
// Reads a whole regular file of at most maxBytes; a missing, unreadable or too
// large file, a directory, device, pipe or socket gives false with the reason.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t maxBytes = kMaxFileBytes);
// Whether something is at a path that may be left out (an optional debug file):
// false only when nothing is there, so that an odd or unreadable one is reported.
bool debugFileIsThere(const std::string& path);
