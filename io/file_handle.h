#pragma once
// The file handles of the text and binary file built-ins. A handle holds the
// whole file in a growing memory buffer: reads look in the bundle, then in the
// save area; a writable handle writes its bytes back to the save area when it
// is closed, and nothing reaches the disk before.
#include <cstdint>
#include <memory>
#include <string>

#include "io/buffer.h"

class FileHandle {
public:
    // Mode letters: 't' text, 'r' read, 'w' write (starts empty), 'a' read and
    // append, '+' write. Null for a file that cannot be read and a handle that
    // is not writable.
    static std::unique_ptr<FileHandle> open(const char* name, const char* mode);

    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Writes a writable handle's bytes back (once); false when that failed.
    bool close();

    int32_t position() const { return stream.position; }
    // Origins 0 start, 1 current, 2 end; any other leaves the position. The new position.
    int32_t seek(int32_t offset, int32_t origin);
    bool atEnd() const;
    // At the end, or at a CR or LF.
    bool atEndOfLine() const;
    // The byte at the position, or 0xFF at or past the end; the position moves on either way.
    int32_t readByte();
    // Parses a real after white space, within the file's bytes; the bytes consumed
    // (0 and out 0 when there is no number, the position then unchanged).
    int32_t readNumber(double* out);
    int32_t readBytes(void* data, int32_t size, int32_t count);
    // Writes the text with every LF not preceded by CR made CR LF; the bytes written.
    int32_t writeText(const char* text);
    int32_t writeBytes(const void* data, int32_t size, int32_t count);

    Buffer stream;
    bool textMode = false;
    bool writable = false;
    std::string name;  // as passed to open; kept for a writable handle

private:
    bool closed_ = false;
};
