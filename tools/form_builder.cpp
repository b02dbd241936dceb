/*
 * Builds a chunked FORM file in memory and reads and writes whole files. Putting an offset field
 * writes four zero bytes and records a fix-up, since the target's place in the file is not known
 * yet. ChunkPayload keeps its references relative to itself, and appendPayload rebases them when
 * the payload joins a chunk. finish fills the string chunk, works out where each payload starts
 * and patches the offsets, so it comes after the last append. The file functions open without
 * blocking, accept regular files and report failure as false with a reason.
 */
#include "tools/form_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The id is the chunk's index, and chunks are not removed, so ids stay valid. A reference from
// payload() does not: push_back may move the chunks, so fetch it again after adding one.
FormBuilder::ChunkId FormBuilder::addChunk(const std::string& tag) {
    if (tag.size() != 4) throw std::invalid_argument("a chunk tag has four characters: " + tag);
    chunks.push_back(Chunk{tag, {}, {}, false});
    return ChunkId(chunks.size() - 1);
}

ChunkPayload& ChunkPayload::le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

// Fields can be set in any order: putU32(8, v) on an empty payload makes 12 bytes, the first eight
// zero.
ChunkPayload& ChunkPayload::put(size_t at, uint64_t v, int n) {
    if (bytes_.size() < at + size_t(n)) bytes_.resize(at + size_t(n), 0);
    for (int i = 0; i < n; ++i) bytes_[at + size_t(i)] = uint8_t(v >> (8 * i));
    return *this;
}

ChunkPayload& ChunkPayload::f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

ChunkPayload& ChunkPayload::putF32(size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return putU32(at, bits);
}

ChunkPayload& ChunkPayload::zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
}

ChunkPayload& ChunkPayload::raw(const void* data, size_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
}

ChunkPayload& ChunkPayload::text(const std::string& value) {
    // The field position is the size before u32(0) adds the placeholder, so the reference has to
    // be recorded first.
    texts_.emplace_back(bytes_.size(), value);
    return u32(0);
}

ChunkPayload& ChunkPayload::putText(size_t at, const std::string& value) {
    put(at, 0, 4);
    texts_.emplace_back(at, value);
    return *this;
}

ChunkPayload& ChunkPayload::local(uint32_t payloadPosition) {
    locals_.emplace_back(bytes_.size(), payloadPosition);
    return u32(0);
}

FormBuilder::ChunkId FormBuilder::addChunk(const std::string& tag, const ChunkPayload& payload) {
    ChunkId id = addChunk(tag);
    appendPayload(id, payload);
    return id;
}

// A payload's positions count from its own start, so base, the chunk's size before the bytes go
// in, is added to each. With 12 bytes already in the chunk, a local field at 4 that names position
// 8 becomes a fix-up at 16 aimed at 20.
void FormBuilder::appendPayload(ChunkId c, const ChunkPayload& payload) {
    size_t base = this->payload(c).size();
    putBytes(c, payload.bytes_.data(), payload.bytes_.size());
    // Texts in field order, so the string chunk lists them as the payload names them.
    std::vector<std::pair<size_t, std::string>> texts = payload.texts_;
    // putText can record a later field before an earlier one, so call order is not field order.
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, text] : texts) chunks[size_t(c)].fixups.push_back({base + at, true, internText(text), -1, 0});
    for (const auto& [at, position] : payload.locals_) setPositionOffset(c, base + at, c, base + position);
}

std::vector<uint8_t> buildForm(const std::vector<FormChunk>& chunks) {
    FormBuilder form;
    for (const FormChunk& chunk : chunks) form.addChunk(chunk.tag, chunk.payload);
    return form.finish();
}

// Only the place in the chunk order counts: finish discards whatever the payload holds and fills
// it from the pooled texts.
FormBuilder::ChunkId FormBuilder::addStringChunk() {
    ChunkId id = addChunk("STRG");
    chunks[size_t(id)].isStrings = true;
    return id;
}

// Gives the first chunk with the tag, as tags may repeat, or -1, which must not be used as an id.
FormBuilder::ChunkId FormBuilder::findChunk(const std::string& tag) const {
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].tag == tag) return ChunkId(k);
    }
    return -1;
}

void FormBuilder::putU8(ChunkId c, uint8_t v) { putBytes(c, &v, 1); }
void FormBuilder::putU16(ChunkId c, uint16_t v) { putBytes(c, &v, 2); }
void FormBuilder::putI32(ChunkId c, int32_t v) { putBytes(c, &v, 4); }
void FormBuilder::putU32(ChunkId c, uint32_t v) { putBytes(c, &v, 4); }
void FormBuilder::putU64(ChunkId c, uint64_t v) { putBytes(c, &v, 8); }
void FormBuilder::putF32(ChunkId c, float v) { putBytes(c, &v, 4); }

void FormBuilder::putBytes(ChunkId c, const void* data, size_t size) {
    auto& p = payload(c);
    const auto* bytes = static_cast<const uint8_t*>(data);
    p.insert(p.end(), bytes, bytes + size);
}

// Overwrites without growing or checking: the four bytes must already be in the payload.
void FormBuilder::setI32(ChunkId c, size_t at, int32_t v) {
    std::memcpy(payload(c).data() + at, &v, 4);
}

int32_t FormBuilder::getI32(ChunkId c, size_t at) const {
    int32_t v;
    std::memcpy(&v, chunks[size_t(c)].payload.data() + at, 4);
    return v;
}

void FormBuilder::putTextOffset(ChunkId c, const std::string& text) {
    int32_t index = internText(text);
    chunks[size_t(c)].fixups.push_back({payload(c).size(), true, index, -1, 0});
    putI32(c, 0);
}

void FormBuilder::putPositionOffset(ChunkId c, ChunkId target, size_t position) {
    chunks[size_t(c)].fixups.push_back({payload(c).size(), false, -1, target, position});
    putI32(c, 0);
}

// Adds no bytes. The four bytes at this position have to exist by the time finish patches them,
// and their old value is lost.
void FormBuilder::setPositionOffset(ChunkId c, size_t at, ChunkId target, size_t position) {
    chunks[size_t(c)].fixups.push_back({at, false, -1, target, position});
}

int32_t FormBuilder::internText(const std::string& text) {
    auto found = textIndex.find(text);
    return found != textIndex.end() ? found->second : appendText(text);
}

// emplace leaves an existing entry alone, so when a text is added twice textIndex keeps naming the
// first record and internText goes on returning that one. A zero byte is refused because a reader
// of the zero-terminated text would stop there.
int32_t FormBuilder::appendText(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw std::invalid_argument("a text cannot hold a zero byte");
    pooledTexts.push_back(text);
    int32_t index = int32_t(pooledTexts.size() - 1);
    textIndex.emplace(text, index);
    return index;
}

std::vector<uint8_t> FormBuilder::finish() {
    ChunkId strings = -1;
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].isStrings) strings = ChunkId(k);
    }
    // Adding the chunk may move the others, so the reference s is taken only after this.
    if (strings < 0 && !pooledTexts.empty()) strings = addStringChunk();
    // The string chunk: count, record offsets, then the records.
    std::vector<size_t> textPositions;
    if (strings >= 0) {
        Chunk& s = chunks[size_t(strings)];
        // Starting from empty lets finish run again without doubling the records.
        s.payload.clear();
        s.fixups.clear();
        // For the texts a and bc the count is at 0, the offsets at 4 and 8, the first record at 12
        // (length, a, zero: 6 bytes) and the second at 18, ending at 25. Text fields skip the
        // length and point at 16 and 22, while the offsets in the list point at 12 and 18.
        putI32(strings, int32_t(pooledTexts.size()));
        size_t listAt = s.payload.size();
        for (size_t k = 0; k < pooledTexts.size(); ++k) putI32(strings, 0);
        for (size_t k = 0; k < pooledTexts.size(); ++k) {
            size_t recordAt = s.payload.size();
            s.fixups.push_back({listAt + k * 4, false, -1, strings, recordAt});
            putI32(strings, int32_t(pooledTexts[k].size()));
            putBytes(strings, pooledTexts[k].data(), pooledTexts[k].size());
            putU8(strings, 0);
            textPositions.push_back(recordAt + 4);
        }
    }
    std::vector<size_t> starts;
    // The position of the next chunk header, starting behind the 8 bytes of FORM and its size. A
    // payload begins 8 bytes after its header, and chunks are not padded: a first payload of 5
    // bytes starts at 16 and the next at 29.
    size_t at = 8;
    for (const Chunk& c : chunks) {
        starts.push_back(at + 8);
        at += 8 + c.payload.size();
    }
    // Has to come before the patching, where positions are narrowed to int32_t.
    if (at > kMaxFileBytes) throw std::length_error("the file would exceed 2 GiB");
    for (Chunk& c : chunks) {
        for (const Fixup& f : c.fixups) {
            size_t target = f.isText ? starts[size_t(strings)] + textPositions[size_t(f.text)] : starts[size_t(f.target)] + f.position;
            int32_t value = int32_t(target);
            std::memcpy(c.payload.data() + f.at, &value, 4);
        }
    }
    std::vector<uint8_t> out;
    out.reserve(at);
    auto put32 = [&](uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    put32(uint32_t(at - 8));
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        put32(uint32_t(c.payload.size()));
        out.insert(out.end(), c.payload.begin(), c.payload.end());
    }
    return out;
}

namespace {

std::string oddFileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a file";
    if (S_ISFIFO(mode)) return "is a pipe, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// The reason an open failed, in the words the tools print: what is at the path
// when it is not a regular file (a pipe without a writer cannot be opened here).
std::string openFailure(const std::string& path, int code) {
    // The caller passes its errno as code because this stat may overwrite it.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return oddFileKind(st.st_mode);
    if (code == ENOENT) return "no such file";
    return std::string("cannot be opened (") + std::strerror(code) + ")";
}

}  // namespace

// Whether an open descriptor names a regular file; otherwise closes it with the reason in error.
static bool isRegularOpenFile(int fd, struct stat& st, std::string& error) {
    // Examines the open descriptor rather than the path, so the answer is about the very file that
    // is then read or written. On true the descriptor stays open and the caller closes it.
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot be examined (") + std::strerror(errno) + ")";
    } else if (!S_ISREG(st.st_mode)) {
        error = oddFileKind(st.st_mode);
    } else {
        return true;
    }
    ::close(fd);
    return false;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    // Non-blocking, so that a pipe without a reader is refused instead of waiting.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == ENOENT ? "its directory does not exist" : openFailure(path, errno);
        return false;
    }
    struct stat st {};
    if (!isRegularOpenFile(fd, st, error)) return false;
    // O_TRUNC is left out of the open so that an old file is emptied only once it is known to be
    // regular.
    bool ok = ::ftruncate(fd, 0) == 0;
    for (size_t at = 0; ok && at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += size_t(n);
    }
    if (!ok) error = std::string("cannot be written (") + std::strerror(errno) + ")";
    // close can report a write error that was held back until now. An earlier failure keeps its
    // own message.
    if (::close(fd) != 0 && ok) {
        error = std::string("cannot be written (") + std::strerror(errno) + ")";
        ok = false;
    }
    return ok;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t maxBytes) {
    bytes.clear();
    // Non-blocking, so that a pipe without a writer is refused instead of waiting.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = openFailure(path, errno);
        return false;
    }
    struct stat st {};
    if (!isRegularOpenFile(fd, st, error)) return false;
    auto tooLarge = [&] {
        error = "is larger than " + std::to_string(maxBytes) + " bytes, the largest file a data file can be";
        ::close(fd);
        bytes.clear();
        return false;
    };
    if (uint64_t(st.st_size) > maxBytes) return tooLarge();
    // The reported size is only a first guess. For a 100-byte file the first read fills it, the
    // buffer grows to 65636, the next read gives 0 and the final resize cuts it back to 100.
    bytes.resize(size_t(st.st_size));
    size_t at = 0;
    // Reads to the end even when the file grew since fstat, but never past the limit.
    for (;;) {
        if (at == bytes.size()) {
            if (at >= maxBytes) {
                // At the limit the buffer may not grow, so one byte read aside tells a file of
                // exactly maxBytes from a longer one.
                uint8_t probe;
                ssize_t n = ::read(fd, &probe, 1);
                if (n > 0) return tooLarge();
                break;
            }
            bytes.resize(size_t(std::min<uint64_t>(maxBytes, uint64_t(at) + 65536)));
        }
        ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot be read (") + std::strerror(errno) + ")";
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        at += size_t(n);
    }
    bytes.resize(at);
    ::close(fd);
    return true;
}

bool debugFileIsThere(const std::string& path) {
    struct stat st;
    // ENOTDIR means a part of the path is not a directory, so nothing can be there. Other errors,
    // such as a directory that may not be searched, count as present.
    return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}
