#pragma once
// Growable little-endian byte stream over one heap block: integers, doubles,
// length-prefixed texts, zlib-compressed sub-streams, a hexadecimal text form
// and whole-file load and save. The size is also the read limit; reads past it
// give 0 and do not move the position.
#include <cstddef>
#include <cstdint>

class MemoryStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(int64_t size) { initWithSize(size); }
    ~MemoryStream() { release(); }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // The largest block a stream grows to.
    static constexpr int64_t kMaxSize = 0x7FFFFFFF;

    void initWithSize(int64_t n);
    // Sets the position; a position below 0 or past kMaxSize is refused (false,
    // position unchanged).
    bool setPosition(int64_t offset);
    int64_t position() const { return position_; }
    int64_t size() const { return size_; }
    uint8_t* data() const { return block_; }
    bool borrowed() const { return borrowed_; }
    // Origin 0: offset, 1: position + offset, 2: size + offset; other origins leave
    // the position. A target below 0 or past kMaxSize (or one that overflows) is
    // refused: -1, position unchanged.
    int64_t seek(int64_t offset, int origin);
    // Frees an owned block; size 0 (the position stays).
    void release();
    static void destroy(MemoryStream* stream);
    // Room for n more bytes by the growth rule; n, or 0 when n <= 0 or growth fails.
    int64_t reserve(int64_t n);

    // Reading.
    int64_t readBytes(void* destination, int64_t n);
    int64_t read(void* destination, int64_t n) { return readBytes(destination, n); }
    int32_t readInt32();
    int64_t readInt64();
    double readReal();
    bool readBool() { return readInt32() != 0; }
    // A 32-bit length and that many bytes; *out becomes a new zero-terminated text
    // (freed with freeTracked) or null for length 0. Returns the bytes read. The
    // allocation never exceeds what the stream holds.
    int64_t readString(char** out);
    char* readNewString();
    // A 32-bit length n and a copy of the next n bytes (fewer at the end) as a new
    // stream at position 0; n = 0 gives an empty stream.
    MemoryStream* readSubStream();
    // A 32-bit length and a zlib stream of that many bytes, inflated into a new
    // stream at position 0; null when the data is corrupt or too large.
    MemoryStream* readCompressedSubStream();
    // A 32-bit length n, then advances by n; the new position, or -1 when n runs
    // past the end (the position is then the end).
    int64_t skipBlock();

    // Writing. The source may lie inside this stream's own block: it is taken by
    // offset, so growth does not leave it behind.
    int64_t writeBytes(const void* source, int64_t n);
    int64_t append(const void* source, int64_t n) { return writeBytes(source, n); }
    void writeInt32(int32_t value);
    void writeInt64(int64_t value);
    void writeReal(double value);
    void writeBool(bool flag) { writeInt32(flag ? 1 : 0); }
    void writeString(const char* text);
    // Compresses the whole other stream and writes the compressed length and bytes;
    // returns the other stream's (restored) position.
    int64_t writeCompressed(MemoryStream* other);

    // Copying, text and files.
    static int64_t assignRange(MemoryStream* destination, MemoryStream* source, int64_t n, bool borrow);
    static int64_t copyRange(MemoryStream* destination, MemoryStream* source, int64_t n) {
        return assignRange(destination, source, n, false);
    }
    // Two lower-case hex digits per byte before the position; null for position <= 0.
    // Returns the byte count.
    int64_t toHexText(char** out) const;
    // Decodes every pair of hex digits (either case) of the text, in order; a pair
    // with a non-digit is passed over. An empty text changes nothing.
    void fromHexText(const char* text);
    // The whole file from the save area, else the bundle, from offset skip on;
    // false (stream empty) when there is no readable file.
    bool loadFile(const char* path, int64_t skip);
    // Writes the bytes before the position to a file in the save area.
    bool saveFile(const char* path) const;

private:
    bool growFor(int64_t n);
    // A borrowed stream takes an owned copy of its bytes.
    bool detach();

    bool borrowed_ = false;
    int64_t size_ = 0;
    int64_t position_ = 0;
    uint8_t* block_ = nullptr;
};

// Compression: 0, -1 when the destination did not take all output (or the
// inflated size passes maxOutput), or the negative zlib error (-3 for corrupt or
// truncated data and for a stream that needs a dictionary).
constexpr int64_t kMaxInflatedSize = 256ll << 20;
int inflateIntoStream(MemoryStream* source, MemoryStream* destination, int64_t maxOutput = kMaxInflatedSize);
int deflateIntoStream(MemoryStream* source, MemoryStream* destination, int level);

// Hexadecimal digits.
char hexDigitOfNibble(unsigned nibble);
unsigned hexDigitValue(char c);  // low four bits, plus 9 for letters
bool isHexDigit(char c);

// The scrambled legacy script texts: descrambles (and scrambles) a byte range in place.
void descrambleBytes(uint8_t* bytes, size_t n);
void scrambleBytes(uint8_t* bytes, size_t n);
