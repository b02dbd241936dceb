#pragma once
// Byte buffers read and written with typed values at a stream position.
// Four kinds: fixed, growing (doubling), wrapping (positions taken modulo the
// size, with a wrap offset that keeps alignment across laps) and byte-only.
// Typed values are stored little-endian on every machine. Every access is
// bounds-checked: positions, offsets and lengths are summed in 64 bits, and a
// read past the end fails, never over-reads.
#include <cstddef>
#include <cstdint>

#include "vm/value.h"

enum class BufferKind : int32_t { Fixed = 0, Grow = 1, Wrap = 2, Fast = 3 };
// A kind word of 4 is accepted at creation and behaves exactly like Fixed.

enum class BufferType : int32_t {
    U8 = 1, S8 = 2, U16 = 3, S16 = 4, U32 = 5, S32 = 6, F16 = 7, F32 = 8, F64 = 9,
    Bool = 10, String = 11, U64 = 12, Text = 13,
};

enum class BufferSeekBase : int32_t { Start = 0, Relative = 1, End = 2 };

// The real a failed read yields; no stored type can produce it from its bytes
// except an F64 holding exactly these bits.
constexpr double BufferReadFailure = -1.0e308;

// Bytes of a typed value: 0 for String, Text and unknown codes.
int32_t bufferTypeSize(BufferType type);
// The smallest power of two at least the request, 1 to 1024; 0 or less gives 1.
int32_t roundBufferAlignment(int32_t requested);

class BufferBase {
public:
    BufferBase() { scratch.setRaw(ValueKind::Undefined); }
    BufferBase(const BufferBase&) = delete;
    BufferBase& operator=(const BufferBase&) = delete;
    // Frees the raw block when the buffer owns it.
    virtual ~BufferBase();

    // No memory, size 0, kind Grow, alignment 1, owns memory.
    void initEmpty();
    // A zero-filled block of size bytes owned by the buffer, its data aligned;
    // false (an empty buffer) when size plus alignment passes 2^31 - 1.
    bool initAllocated(int32_t size, BufferKind kind, int32_t alignment);
    // The caller's bytes as they are (not aligned); freed with the buffer only when owns is set.
    void initOverMemory(void* memory, int32_t size, BufferKind kind, int32_t alignment, bool owns);

    uint8_t* data() const { return dataBytes; }
    int32_t usedSize() const { return used; }

    uint8_t* rawBlock = nullptr;
    int32_t rawBlockSize = 0;       // size + alignment
    uint8_t* dataBytes = nullptr;   // first byte: the raw block rounded up to the alignment
    int32_t size = 0;
    int32_t alignment = 1;
    BufferKind kind = BufferKind::Grow;
    int32_t position = 0;           // the stream position
    int32_t used = 0;               // end of the furthest byte written, never above size
    int32_t wrapOffset = 0;         // Wrap: how far the current lap starts from an alignment boundary
    int32_t useCount = 0;           // holders that keep the buffer alive
    Value scratch;                  // writeString/readString's temporary; undefined between calls
    uint8_t ownsMemory = 1;

protected:
    void freeOwnedBlock();
};

class Buffer : public BufferBase {
public:
    // Typed write at the aligned position: 0, -1 (type or value refused) or -2 (no room).
    virtual int32_t write(BufferType type, const Value& value);
    // Typed read at the aligned position: 0, or -1 with out = BufferReadFailure
    // (past the end) or Real 0 (F16, unknown type).
    virtual int32_t read(BufferType type, Value& out);
    // Moves the position from the start, relative to it or back from the end; the new position.
    virtual int32_t seek(BufferSeekBase base, int32_t offset);
    // Typed read at an offset; the position does not move; out is Real 0 when out of range.
    virtual void peek(int32_t offset, BufferType type, Value& out);
    // Typed store at an offset; the position does not move.
    virtual void poke(int32_t offset, BufferType type, const Value& value);
    // The range operations (io/buffer_ops.cpp). A range is (offset, count): a
    // negative count means the buffer size; a Wrap buffer takes the offset
    // modulo the size and runs on from 0, others clamp the offset and cut the
    // count. On an empty buffer they do nothing and answer false.
    // Writes the range (no wrapping) to a file in the save area, creating
    // missing directories; true on success.
    virtual bool saveToFile(const char* name, int32_t offset, int32_t count);
    // Copies a file's bytes (save area, then bundle; URLs refused) into the
    // buffer by writeMemoryAt's rules; true when the file was read.
    virtual bool loadFromFile(const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset);
    // Base64 text of the range, up to the buffer end even for Wrap buffers.
    virtual bool base64Encode(Value& out, int32_t offset, int32_t count);
    // Exactly the decoded bytes written by writeMemoryAt's rules; false for a null text.
    virtual bool base64Decode(const char* text, int32_t destinationOffset, int32_t count);
    // Lower-case hex digests of the range; Wrap ranges lap as often as the count asks.
    virtual bool md5Text(Value& out, int32_t offset, int32_t count);
    virtual bool sha1Text(Value& out, int32_t offset, int32_t count);
    // A new block of newSize bytes keeping the common prefix; false (nothing
    // changed) when newSize plus alignment passes 2^31 - 1.
    virtual bool resize(int32_t newSize);
    // copyFromMemory into the destination: growing a Grow or empty destination,
    // wrapping either side that is a Wrap buffer. A copy onto itself reads a snapshot.
    virtual bool copyTo(int32_t sourceOffset, int32_t count, Buffer* destination, int32_t destinationOffset);
    // Copies of one typed value over the range: every stride bytes, or at
    // alignment boundaries with a stride <= 0; the gaps (and a tail too short
    // for a copy) are zeroed with zeroGaps. The position does not move.
    virtual bool fill(int32_t offset, int32_t count, BufferType type, const Value& value, int32_t stride,
                      bool zeroGaps);
    // Surface pixels into the buffer at the offset, each row width x 4 +
    // rowPadding bytes after the last; nothing unless every row fits.
    virtual bool copyFromSurface(int32_t surfaceId, int32_t ignored, int32_t offset, int32_t rowPadding);
    // width x height x 4 bytes from the offset uploaded into the whole surface.
    virtual bool copyToSurface(int32_t surfaceId, int32_t offset, int32_t ignored);

    // Moves the wrap offset back or forward by one lap of the size.
    void unwindAlignmentOffset();
    void advanceAlignmentOffset();

    // Raw bytes at the position, advancing it; the bytes written or read.
    int32_t writeBytes(const void* source, int32_t elementSize, int32_t count);
    int32_t readBytes(void* destination, int32_t elementSize, int32_t count);
    // The range copy every loader uses: count bytes (negative: the whole source)
    // from the source at sourceOffset into the buffer at destinationOffset,
    // growing the buffer or wrapping either side as asked. The destination
    // offset reached (modulo the size when the destination wraps), or -1.
    static int32_t copyFromMemory(Buffer* buffer, const void* source, int32_t length, int32_t sourceOffset,
                                  int32_t count, int32_t destinationOffset, bool grow, bool destinationWraps,
                                  bool sourceWraps);
    // copyFromMemory with growth for Grow and empty buffers and wrapping for Wrap; false only for a null source.
    bool writeMemoryAt(const void* source, int32_t length, int32_t sourceOffset, int32_t count,
                       int32_t destinationOffset);
    // A new tracked copy of a range (offset clamped into the buffer, a negative
    // count meaning up to the end); false with a null block for an empty buffer.
    bool extractBytes(uint8_t** block, int32_t* length, int32_t offset, int32_t count) const;
    // Writes the text and its terminator; a null text writes the byte 0x04 and the terminator.
    int32_t writeString(const char* text);
    // The next zero-terminated text as a new tracked copy; null when nothing was read.
    char* readString();

    void addUse() { ++useCount; }
    void dropUse() { --useCount; }

protected:
    // write and read past their in-place path, the position already rounded:
    // texts, laps at a Wrap buffer's end, growth and failures. A fixed-size
    // value comes already converted (fixed bytes of bits); 0 for the others.
    int32_t writeGeneral(BufferType type, const Value& value, int32_t fixed, uint64_t bits);
    int32_t readGeneral(BufferType type, Value& out);
    // Grows by doubling until end fits; false when that passes the size limit.
    bool growToFit(int64_t end);
    // Stores length bytes at the position of a Wrap buffer, lapping at the end.
    void writeWrapped(const uint8_t* bytes, int64_t length);
    // Reads length bytes from the position of a Wrap buffer, lapping at the end.
    void readWrapped(uint8_t* bytes, int64_t length);
};

// A buffer of kind Fast: one-byte unsigned values only, with no rounding,
// growth or used-size update. -4 for any other type, -2 at the end.
class ByteBuffer : public Buffer {
public:
    using Buffer::initAllocated;
    bool initAllocated(int32_t size, int32_t alignment) { return Buffer::initAllocated(size, BufferKind::Fast, alignment); }
    int32_t write(BufferType type, const Value& value) override;
    int32_t read(BufferType type, Value& out) override;
    void peek(int32_t offset, BufferType type, Value& out) override;
    void poke(int32_t offset, BufferType type, const Value& value) override;
};

// count bytes between two raw blocks by copyFromMemory's rules (without
// growth); the destination offset reached, or -1.
int32_t copyMemoryWrapped(void* destination, int32_t destinationLength, const void* source, int32_t sourceLength,
                          int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool destinationWraps,
                          bool sourceWraps);

// The 24-byte header of buffer files: tag "BUFF", version 1, then two fields
// handed to the caller unread and four bytes that are not read.
struct BufferFileHeader {
    uint32_t tag = 0;
    uint32_t version = 0;
    int64_t value64 = 0;
    int32_t value32 = 0;
};
constexpr uint32_t BufferFileTag = 0x46465542;  // "BUFF" little-endian
constexpr uint32_t BufferFileVersion = 1;
constexpr int32_t BufferFileHeaderSize = 24;

// Parses a header from bytes: true when they hold a whole header with the tag and version.
bool parseBufferFileHeader(const uint8_t* bytes, size_t length, BufferFileHeader& header);
// Reads the named file (save area first, then the bundle; URLs are refused)
// and checks its header; true on success.
bool readBufferFileHeader(const char* path, BufferFileHeader& header);
// The same check on the base64 decoding of a text.
bool decodeBufferHeaderText(const char* text, BufferFileHeader& header);
