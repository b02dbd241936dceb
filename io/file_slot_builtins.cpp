// Binary files, text files and the older single-file API of the file family.
// Every name goes through the path layer: read from the save area, else the
// bundle, and written back to the save area when a writable file closes.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "io/file_builtin_bodies.h"
#include "io/file_builtins.h"
#include "io/file_handle.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// Both tables have this many entries, but scripts are given ids 1 to 31: the searches for a free
// entry start at 1 and the id checks refuse 0. Binary and text ids are counted apart, so binary
// file 1 and text file 1 can be open together.
constexpr int32_t kSlots = 32;
// Resolved paths longer than this are refused: a cut path would name another file.
constexpr size_t kMaxResolvedPath = 1023;
// writeText adds a CR only before an LF that lacks one, so this pair is written unchanged.
constexpr const char* kLineEnd = "\r\n";

// An entry is taken while inUse is set. mode keeps the script's number: 0 reads, 1 writes from
// empty and refuses reads, and other values keep the contents and allow both.
struct BinarySlot {
    std::string name;
    int32_t mode = 0;
    std::unique_ptr<FileHandle> handle;
    bool inUse = false;
};

enum TextState : int32_t { kTextFree = 0, kTextRead = 1, kTextWrite = 2 };

// state decides which built-ins accept the entry. textSlotIn and olderIn compare it for equality,
// so the reading built-ins refuse a file open for writing, and the reverse.
struct TextSlot {
    std::string name;
    std::unique_ptr<FileHandle> handle;
    int32_t state = kTextFree;
};

std::array<BinarySlot, kSlots> binarySlots;
std::array<TextSlot, kSlots> textSlots;  // slot 0: the older single-file API

// An empty path counts as refused. A path of 1023 bytes still passes, one of 1024 does not.
bool fitsPathLimit(const std::string& resolved) { return !resolved.empty() && resolved.size() <= kMaxResolvedPath; }

// Save-then-bundle: the bytes of the file where it exists (save area first), or
// nullopt when it is in neither or its resolved path is refused.
std::optional<std::vector<uint8_t>> readExisting(const std::string& name) {
    // The save area is asked first, so a saved file hides a bundled one of the same name. When its
    // save path is refused the search ends here and does not fall through to the bundle.
    if (saveFileExists(name)) {
        if (!fitsPathLimit(resolveSavePath(name))) return std::nullopt;
        return readSaveFile(name, INT32_MAX / 2);
    }
    if (bundleFileExists(name)) {
        if (!fitsPathLimit(resolveBundlePath(name))) return std::nullopt;
        return readBundleFile(name, INT32_MAX / 2);
    }
    return std::nullopt;
}

// A handle over bytes (or empty), writing back to the save-area name when writable.
std::unique_ptr<FileHandle> makeHandle(const std::string& name, const std::vector<uint8_t>* bytes, bool text,
                                       bool writable, bool atEnd) {
    auto handle = std::make_unique<FileHandle>();
    Buffer& s = handle->stream;
    const int32_t size = bytes ? int32_t(bytes->size()) : 0;
    if (!s.initAllocated(size, BufferKind::Grow, 1)) return nullptr;
    if (size > 0) std::memcpy(s.dataBytes, bytes->data(), size_t(size));
    // A UTF-8 byte order mark is stepped over, so that the first text read does not return it; the
    // bytes stay in the buffer. The size test has to come first: it guards the three indexed
    // reads, and it also fails for null bytes, whose size is 0.
    if (text && size > 2 && (*bytes)[0] == 0xEF && (*bytes)[1] == 0xBB && (*bytes)[2] == 0xBF) s.position = 3;
    // Placed after the mark is skipped, so that an append starts at the end whatever the file
    // begins with.
    if (atEnd) s.position = s.used;
    handle->textMode = text;
    // A read-only handle gets no name, since close has nothing to write back for it.
    if (writable) {
        handle->name = name;
        handle->writable = true;
    }
    return handle;
}

// A save-area file for writing: starting empty, or with its existing bytes
// (save then bundle) and the position at the end. Null when the name is refused.
std::unique_ptr<FileHandle> openForWriting(const std::string& name, bool text, bool keepContents) {
    const std::string path = resolveSavePath(name);
    // Tested before any directory is made, so a refused name leaves the disk as it was.
    if (!fitsPathLimit(path)) return nullptr;
    createParentDirectories(path);
    std::optional<std::vector<uint8_t>> bytes;
    // Where no file exists bytes stays empty and makeHandle starts an empty buffer, so appending
    // to a missing file creates it.
    if (keepContents) bytes = readExisting(name);
    return makeHandle(name, bytes ? &*bytes : nullptr, text, true, keepContents);
}

// The kind is tested before the text is fetched, so a number is never taken as a name; callers
// treat null as a bad argument.
const char* argumentName(Call& call, int32_t i) { return call.args[i].is(ValueKind::String) ? getArgString(call.args, i) : nullptr; }

void setText(Call& call, const std::string& text) { call.result->setString(text.c_str()); }

// to_chars without a format gives the shortest text that reads back as the same double, whatever
// the locale: 0.5 gives "0.5" and 3.0 gives "3". It writes no terminator, so the string is built
// up to done.ptr. The longest such text has 24 characters, well within the 64.
std::string realText(double value) {
    char text[64];
    const auto done = std::to_chars(text, text + sizeof text, value);
    return std::string(text, done.ptr);
}

// Binary files.

BinarySlot* openBinarySlot(Call& call, const char* message) {
    const int32_t id = getArgInt32(call.args, 0);
    // The range is tested before the index is used, as the id comes straight from the script.
    // After a null the error has already been raised, so callers just return.
    if (id < 1 || id >= kSlots || !binarySlots[size_t(id)].inUse) {
        raiseRuntimeError(message, false);
        return nullptr;
    }
    return &binarySlots[size_t(id)];
}

constexpr const char* kBinaryNotOpen = "file_bin: the file is not open";

// close has to come before reset, because the write-back happens in close and not when the handle
// is destroyed. Clearing inUse last frees the id for the next open.
void closeBinary(BinarySlot& slot) {
    if (slot.handle) slot.handle->close();
    slot.handle.reset();
    slot.name.clear();
    slot.inUse = false;
}

// Text files.

TextSlot* textSlotIn(Call& call, int32_t state, const char* message) {
    // state is the one the caller needs. A free entry fails the same comparison as one open the
    // other way, so both give the caller's message.
    const int32_t id = getArgInt32(call.args, 0);
    if (id < 1 || id >= kSlots || textSlots[size_t(id)].state != state) {
        raiseRuntimeError(message, false);
        return nullptr;
    }
    return &textSlots[size_t(id)];
}

constexpr const char* kNotOpenForReading = "file_text: the file is not open for reading";
constexpr const char* kNotOpenForWriting = "file_text: the file is not open for writing";
constexpr const char* kTooManyFiles = "file: too many files are open";

// Finds the lowest free id but does not mark it as taken; setTextSlot does that. An open that
// fails in between therefore has nothing to undo.
int32_t freeTextSlot() {
    for (int32_t id = 1; id < kSlots; ++id)
        if (textSlots[size_t(id)].state == kTextFree) return id;
    raiseRuntimeError(kTooManyFiles, false);
    return -1;
}

// Also serves entry 0 of the older API. As with binary files, the bytes are written back by close
// before the handle is dropped.
void closeText(TextSlot& slot) {
    if (slot.handle) slot.handle->close();
    slot.handle.reset();
    slot.name.clear();
    slot.state = kTextFree;
}

// Takes an id from freeTextSlot: a handle still in the entry would be replaced here without being
// written back. The id becomes the result, over the -1 that the open built-ins store first.
void setTextSlot(Call& call, int32_t id, std::string name, std::unique_ptr<FileHandle> handle, int32_t state) {
    TextSlot& slot = textSlots[size_t(id)];
    slot.name = std::move(name);
    slot.handle = std::move(handle);
    slot.state = state;
    setRealResult(call.result, id);
}

// Bytes up to a CR or LF (left unread) or the end; 0xFF bytes are skipped.
std::string readTextString(FileHandle& h) {
    std::string out;
    while (!h.atEnd()) {
        const int32_t c = h.readByte();
        if (c == '\r' || c == '\n') {
            // The line end is put back for readTextLine to consume. With "ab\r\ncd" the first call
            // gives "ab", a second gives an empty string at the same place, and a line read then
            // takes "\r\n" and moves on to "cd".
            h.seek(-1, 1);
            break;
        }
        if (c != 0xFF) out += char(c);
    }
    return out;
}

// Bytes up to and including the next LF, or to the end.
std::string readTextLine(FileHandle& h, size_t limit) {
    std::string out;
    // The limit counts the LF as well. What is left of a longer line stays unread, so a line of
    // 2500 bytes read with a limit of 1023 comes in pieces of 1023, 1023 and 454.
    while (!h.atEnd() && out.size() < limit) {
        const int32_t c = h.readByte();
        out += char(c);
        if (c == '\n') break;
    }
    return out;
}

// The older API's slot 0.
TextSlot& olderSlot() { return textSlots[0]; }
// The most characters that one string or line read of the older API returns; the handle API passes
// SIZE_MAX for lines instead.
constexpr size_t kOlderPiece = 1023;

}  // namespace

// Bytes written since a file was opened are lost here. Call closeAllFileSlots first where they
// must be kept.
void resetFileSlots() {
    // Handles are dropped without being written back.
    for (BinarySlot& slot : binarySlots) slot = BinarySlot();
    for (TextSlot& slot : textSlots) slot = TextSlot();
}

// Writes back what is open for writing, the older API's entry 0 included, and leaves both tables
// free.
void closeAllFileSlots() {
    for (BinarySlot& slot : binarySlots)
        if (slot.inUse) closeBinary(slot);
    for (TextSlot& slot : textSlots)
        if (slot.state != kTextFree) closeText(slot);
}

void fileBinOpen(Call& call) {
    // Stored first, so that each early return below answers -1.
    setRealResult(call.result, -1);
    int32_t id = 1;
    while (id < kSlots && binarySlots[size_t(id)].inUse) ++id;
    if (id == kSlots) {
        raiseRuntimeError(kTooManyFiles, false);
        return;
    }
    const char* name = getArgString(call.args, 0);
    const int32_t mode = getArgInt32(call.args, 1);
    std::unique_ptr<FileHandle> handle;
    if (name) {
        if (mode == 0) {
            if (auto bytes = readExisting(name)) handle = makeHandle(name, &*bytes, false, false, false);
        } else {
            // Mode 1 starts empty; other nonzero modes load the existing bytes, or start empty
            // when there are none.
            handle = openForWriting(name, false, mode != 1);
            // makeHandle leaves a file with kept contents at its end, while a binary file opened
            // for both reading and writing starts at byte 0.
            if (handle && mode != 1) handle->stream.position = 0;
        }
    }
    if (!handle) {
        debugOutputStream.print("file_bin_open: cannot open %s\n", name ? name : "(no name)");
        return;
    }
    BinarySlot& slot = binarySlots[size_t(id)];
    slot.name = name;
    slot.mode = mode;
    slot.handle = std::move(handle);
    slot.inUse = true;
    setRealResult(call.result, id);
}

// Closing first writes back what a writable handle held; the empty replacement reaches the save
// area when it is closed in turn. The mode becomes 1, so reads are refused from here on, even if
// the file was opened for reading.
void fileBinRewrite(Call& call) {
    BinarySlot* slot = openBinarySlot(call, "file_bin_rewrite: the file is not open");
    if (!slot) return;
    slot->handle->close();
    slot->handle = makeHandle(slot->name, nullptr, false, true, false);
    slot->mode = 1;
}

// Closing an id that is not open raises an error, unlike fileTextClose, which ignores a free
// entry.
void fileBinClose(Call& call) {
    if (BinarySlot* slot = openBinarySlot(call, "file_bin_close: the file is not open")) closeBinary(*slot);
}

void fileBinPosition(Call& call) {
    if (BinarySlot* slot = openBinarySlot(call, kBinaryNotOpen)) setRealResult(call.result, slot->handle->position());
}

void fileBinSize(Call& call) {
    if (BinarySlot* slot = openBinarySlot(call, kBinaryNotOpen)) {
        FileHandle& h = *slot->handle;
        const int32_t at = h.position();
        // Seeking to the end returns the new position, which is the size. The old position is then
        // restored: at byte 3 of a 10-byte file this answers 10 and goes back to 3.
        const int32_t size = h.seek(0, 2);
        h.seek(at, 0);
        setRealResult(call.result, size);
    }
}

void fileBinSeek(Call& call) {
    if (BinarySlot* slot = openBinarySlot(call, kBinaryNotOpen)) slot->handle->seek(getArgInt32(call.args, 1), 0);
}

void fileBinReadByte(Call& call) {
    BinarySlot* slot = openBinarySlot(call, kBinaryNotOpen);
    if (!slot) return;
    constexpr const char* kCannotRead = "file_bin_read_byte: the file cannot be read";
    setRealResult(call.result, 0);
    // The end is tested before reading because readByte answers 0xFF there, which could not be
    // told from a stored byte of 255.
    if (slot->mode == 1 || slot->handle->atEnd()) {
        raiseRuntimeError(kCannotRead, false);
        return;
    }
    setRealResult(call.result, slot->handle->readByte());
}

void fileBinWriteByte(Call& call) {
    BinarySlot* slot = openBinarySlot(call, kBinaryNotOpen);
    // A write to a file opened with mode 0 is dropped without an error.
    if (!slot || slot->mode == 0) return;
    // Only the low eight bits are kept: 256 writes 0, 300 writes 44 and -1 writes 255.
    const uint8_t byte = uint8_t(getArgInt32(call.args, 1));
    slot->handle->writeBytes(&byte, 1, 1);
}

void fileTextOpenFromString(Call& call) {
    setRealResult(call.result, -1);
    const int32_t id = freeTextSlot();
    if (id < 0) return;
    const char* text = argumentName(call, 0);
    if (!text) {
        debugOutputStream.print("file_text_open_from_string: the argument is not a string\n");
        return;
    }
    // The bytes are copied without the terminator, so the handle does not depend on the argument's
    // lifetime. It is not writable, so the label given as its name below never becomes a file.
    std::vector<uint8_t> bytes(text, text + std::strlen(text));
    setTextSlot(call, id, "<string input>", makeHandle("", &bytes, true, false, false), kTextRead);
}

void fileTextOpenRead(Call& call) {
    setRealResult(call.result, -1);
    const int32_t id = freeTextSlot();
    if (id < 0) return;
    const char* name = getArgString(call.args, 0);
    // Existence is tested apart from reading so that a missing file and one that is there but
    // cannot be read get different messages.
    if (!name || (!saveFileExists(name) && !bundleFileExists(name))) {
        debugOutputStream.print("file_text_open_read: %s does not exist\n", name ? name : "(no name)");
        return;
    }
    auto bytes = readExisting(name);
    if (!bytes) {
        debugOutputStream.print("file_text_open_read: cannot open %s\n", name);
        return;
    }
    setTextSlot(call, id, name, makeHandle(name, &*bytes, true, false, false), kTextRead);
}

void fileTextOpenWrite(Call& call) {
    setRealResult(call.result, -1);
    const int32_t id = freeTextSlot();
    if (id < 0) return;
    const char* name = getArgString(call.args, 0);
    auto handle = name ? openForWriting(name, true, false) : nullptr;
    if (!handle) {
        debugOutputStream.print("file_text_open_write: cannot open %s\n", name ? name : "(no name)");
        return;
    }
    setTextSlot(call, id, name, std::move(handle), kTextWrite);
}

void fileTextOpenAppend(Call& call) {
    setRealResult(call.result, -1);
    const int32_t id = freeTextSlot();
    if (id < 0) return;
    const char* name = getArgString(call.args, 0);
    std::unique_ptr<FileHandle> handle;
    // The save path is checked before the copy below, so that nothing is written for a name that
    // openForWriting would refuse.
    if (name && fitsPathLimit(resolveSavePath(name))) {
        // A bundle-only file is first copied into the save area, then appended to there.
        if (!saveFileExists(name) && bundleFileExists(name) && fitsPathLimit(resolveBundlePath(name))) {
            if (auto bytes = readBundleFile(name, INT32_MAX / 2)) writeSaveFile(name, bytes->data(), bytes->size());
        }
        handle = openForWriting(name, true, true);
    }
    if (!handle) {
        debugOutputStream.print("file_text_open_append: cannot open %s\n", name ? name : "(no name)");
        return;
    }
    setTextSlot(call, id, name, std::move(handle), kTextWrite);
}

void fileTextClose(Call& call) {
    const int32_t id = getArgInt32(call.args, 0);
    // Only an id outside 1 to 31 is an error; closing a file twice does nothing the second time.
    if (id < 1 || id >= kSlots) {
        raiseRuntimeError("file_text_close: no such file", false);
        return;
    }
    if (textSlots[size_t(id)].state != kTextFree) closeText(textSlots[size_t(id)]);
}

void fileTextReadString(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextRead, kNotOpenForReading)) setText(call, readTextString(*slot->handle));
}

// Without a number at the position the result is 0 and the position stays put, so repeating the
// call does not get past other text.
void fileTextReadReal(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextRead, kNotOpenForReading)) {
        double value = 0;
        slot->handle->readNumber(&value);
        setRealResult(call.result, value);
    }
}

void fileTextReadln(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextRead, kNotOpenForReading))
        setText(call, readTextLine(*slot->handle, SIZE_MAX));
}

void fileTextEof(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextRead, kNotOpenForReading))
        setRealResult(call.result, slot->handle->atEnd() ? 1 : 0);
}

void fileTextEoln(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextRead, kNotOpenForReading))
        setRealResult(call.result, slot->handle->atEndOfLine() ? 1 : 0);
}

void fileTextWriteString(Call& call) {
    TextSlot* slot = textSlotIn(call, kTextWrite, kNotOpenForWriting);
    // A second argument that is not a string writes nothing and raises no error.
    if (!slot || !call.args[1].is(ValueKind::String)) return;
    if (const char* text = getArgString(call.args, 1)) slot->handle->writeText(text);
}

void fileTextWriteReal(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextWrite, kNotOpenForWriting))
        slot->handle->writeText(realText(getArgDouble(call.args, 1)).c_str());
}

void fileTextWriteln(Call& call) {
    if (TextSlot* slot = textSlotIn(call, kTextWrite, kNotOpenForWriting)) slot->handle->writeText(kLineEnd);
}

// The older single-file API. Its names resolve as the handle API's do.

void fileOpenRead(Call& call) {
    TextSlot& slot = olderSlot();
    // The previous file is closed before the new one is read, so reopening a file that was just
    // written finds its new bytes. It is closed even when the new name turns out to be unusable.
    if (slot.state != kTextFree) closeText(slot);
    const char* name = getArgString(call.args, 0);
    if (!name) return;
    if (auto bytes = readExisting(name)) {
        slot.handle = makeHandle(name, &*bytes, true, false, false);
        slot.name = name;
        slot.state = slot.handle ? kTextRead : kTextFree;
    }
}

namespace {

void openOlderForWriting(Call& call, bool append, const char* message) {
    // The name is checked before the open file is touched: a bad argument raises the error and
    // leaves that file open.
    const char* name = argumentName(call, 0);
    if (!name) {
        raiseRuntimeError(message, false);
        return;
    }
    TextSlot& slot = olderSlot();
    // Must come before openForWriting: an append to the file that is open now reads the bytes this
    // close writes back.
    if (slot.state != kTextFree) closeText(slot);
    slot.handle = openForWriting(name, true, append);
    if (!slot.handle) return;
    slot.name = name;
    slot.state = kTextWrite;
}

TextSlot* olderIn(int32_t state, const char* message) {
    if (olderSlot().state != state) {
        raiseRuntimeError(message, false);
        return nullptr;
    }
    return &olderSlot();
}

constexpr const char* kOlderNotReading = "file_read: no file is open for reading";

}  // namespace

void fileOpenWrite(Call& call) { openOlderForWriting(call, false, "file_open_write: the file name must be a string"); }

void fileOpenAppend(Call& call) { openOlderForWriting(call, true, "file_open_append: the file name must be a string"); }

// Closing when nothing is open is allowed and does nothing.
void fileClose(Call&) {
    if (olderSlot().state != kTextFree) closeText(olderSlot());
}

void fileReadString(Call& call) {
    TextSlot* slot = olderIn(kTextRead, kOlderNotReading);
    if (!slot) return;
    // Up to a line end, which is consumed, or 1023 kept characters.
    FileHandle& h = *slot->handle;
    std::string out;
    // Unlike readTextString, this keeps 0xFF bytes and does not put the line-end byte back.
    while (!h.atEnd() && out.size() < kOlderPiece) {
        const int32_t c = h.readByte();
        if (c == '\r' || c == '\n') break;
        out += char(c);
    }
    setText(call, out);
}

void fileReadReal(Call& call) {
    TextSlot* slot = olderIn(kTextRead, kOlderNotReading);
    if (!slot) return;
    double value = 0;
    slot->handle->readNumber(&value);
    setRealResult(call.result, value);
}

void fileReadln(Call& call) {
    if (TextSlot* slot = olderIn(kTextRead, kOlderNotReading)) setText(call, readTextLine(*slot->handle, kOlderPiece));
}

void fileEof(Call& call) {
    if (TextSlot* slot = olderIn(kTextRead, kNotOpenForReading)) setRealResult(call.result, slot->handle->atEnd() ? 1 : 0);
}

void fileWriteString(Call& call) {
    TextSlot* slot = olderIn(kTextWrite, kNotOpenForWriting);
    if (!slot) return;
    if (const char* text = getArgString(call.args, 0)) slot->handle->writeText(text);
}

void fileWriteReal(Call& call) {
    if (TextSlot* slot = olderIn(kTextWrite, kNotOpenForWriting))
        slot->handle->writeText(realText(getArgDouble(call.args, 0)).c_str());
}

void fileWriteln(Call&) {
    if (TextSlot* slot = olderIn(kTextWrite, kNotOpenForWriting)) slot->handle->writeText(kLineEnd);
}
