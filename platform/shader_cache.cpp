// The translation cache: in memory for the run, and one file per translation
// on disk, keyed by the SHA-256 of stage, text and translator version; beside
// it the verdicts of the programs' trials on the GL driver, keyed by the
// SHA-256 of the driver's name and the translations tried.
#include <fcntl.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/shader_translator.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'P', 'F', 'S', 'H', 'A', 'D', 'E', 'R'};
constexpr size_t kDigestBytes = SHA256_DIGEST_LENGTH;
// The compiler program answers with one entry, so an entry may be as large as its answer.
constexpr size_t kLargestEntry = kMaxShaderCompilerAnswer;

// A remembered failure: a text the compiler was stopped on at its deadline.
constexpr char kStoppedMagic[8] = {'P', 'F', 'S', 'H', 'S', 'T', 'O', 'P'};
// A remembered trial on the GL driver: passed, or failed with the messages.
constexpr char kVerdictMagic[8] = {'P', 'F', 'S', 'H', 'T', 'R', 'I', 'D'};
// The verdicts' directory holds at most this share of the translations' limit.
constexpr uint64_t kVerdictShare = kShaderCacheBytes / kShaderProbeCacheBytes;

std::mutex cacheMutex;
std::unordered_map<std::string, TranslatedShader> memoryCache;  // by key
std::unordered_map<std::string, std::string> memoryStops;  // by key: the messages
std::unordered_map<std::string, std::pair<bool, std::string>> memoryVerdicts;  // by key: passed, messages
bool directoryChosen = false;
std::string cacheDirectory;
uint64_t cacheLimit = kShaderCacheBytes;
// What each directory last read held, with the entries written since; absent: not read.
std::unordered_map<std::string, uint64_t> heldBytes;

std::string defaultDirectory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::string(cache) + "/playform/shaders";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.cache/playform/shaders";
    return "";
}

void sha256(const uint8_t* data, size_t size, uint8_t out[kDigestBytes]) {
    SHA2_CTX context;
    SHA256Init(&context);
    SHA256Update(&context, data, size);
    SHA256Final(out, &context);
}

std::string hexOf(const uint8_t (&digest)[kDigestBytes]) {
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (uint8_t b : digest) key += hex[b >> 4], key += hex[b & 15];
    return key;
}

std::string keyOf(bool pixel, std::string_view hlsl) {
    SHA2_CTX context;
    SHA256Init(&context);
    uint8_t head[5] = {uint8_t(pixel ? 1 : 0), uint8_t(kShaderTranslatorVersion), uint8_t(kShaderTranslatorVersion >> 8),
                       uint8_t(kShaderTranslatorVersion >> 16), uint8_t(kShaderTranslatorVersion >> 24)};
    SHA256Update(&context, head, sizeof head);
    SHA256Update(&context, reinterpret_cast<const uint8_t*>(hlsl.data()), hlsl.size());
    uint8_t digest[kDigestBytes];
    SHA256Final(digest, &context);
    return hexOf(digest);
}

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
}
void putText(std::string& out, const std::string& text) {
    putU32(out, uint32_t(text.size()));
    out += text;
}

// An entry's head: its magic and the translator version.
std::string entryHead(const char (&magic)[8]) {
    std::string out(magic, sizeof magic);
    putU32(out, kShaderTranslatorVersion);
    return out;
}

// Appends the digest of everything before it: a flipped byte anywhere is caught.
std::string& sealed(std::string& out) {
    uint8_t digest[kDigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(out.data()), out.size(), digest);
    out.append(reinterpret_cast<const char*>(digest), kDigestBytes);
    return out;
}

// Whether an entry's digest matches and it starts with the magic and this
// translator's version.
bool sealedWithHead(const uint8_t* data, size_t size, const char (&magic)[8]) {
    if (!data || size < sizeof magic + 4 + kDigestBytes) return false;
    uint8_t digest[kDigestBytes];
    sha256(data, size - kDigestBytes, digest);
    const std::string head = entryHead(magic);
    return std::memcmp(digest, data + size - kDigestBytes, kDigestBytes) == 0 &&
           std::memcmp(data, head.data(), head.size()) == 0;
}

// A cursor over an entry's bytes: a read past the end fails it and gives 0.
class EntryReader {
public:
    EntryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool failed() const { return failed_; }
    bool have(size_t n) {
        if (failed_ || size_ - position_ < n) failed_ = true;
        return !failed_;
    }
    uint8_t u8() { return have(1) ? data_[position_++] : 0; }
    uint32_t u32() {
        if (!have(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(data_[position_++]) << (8 * i);
        return v;
    }
    std::string text() {
        uint32_t n = u32();
        if (!have(n)) return "";
        std::string s(reinterpret_cast<const char*>(data_ + position_), n);
        position_ += n;
        return s;
    }
    size_t position() const { return position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool failed_ = false;
};

// Reads a whole regular file of at most kLargestEntry bytes.
bool readEntryFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && size_t(st.st_size) <= kLargestEntry;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    return ok;
}

// Writes through a temporary file renamed into place; failures lose only the cache.
void writeEntryFile(const std::string& directory, const std::string& key, const std::string& bytes) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return;
    std::string temporary = directory + "/." + key + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == bytes.size() && ::close(fd) == 0;
    if (!ok || std::rename(temporary.c_str(), (directory + "/" + key).c_str()) != 0) ::unlink(temporary.c_str());
}

// Removes the least recently used entries until the directory holds at most
// cacheLimit bytes; the newest entry always stays. Returns what it then holds.
uint64_t evictPastLimit(const std::string& directory, uint64_t limit) {
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type used;
        uint64_t size;
    };
    std::vector<Entry> found;
    uint64_t total = 0;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(directory, error)) {
        std::error_code one;
        if (!e.is_regular_file(one) || e.path().filename().string().front() == '.') continue;
        const uint64_t size = e.file_size(one);
        if (one) continue;
        const auto used = e.last_write_time(one);
        if (one) continue;
        found.push_back({e.path(), used, size});
        total += size;
    }
    if (total <= limit) return total;
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (size_t i = 0; i + 1 < found.size() && total > limit; ++i) {
        std::error_code one;
        if (std::filesystem::remove(found[i].path, one)) total -= found[i].size;
    }
    return total;
}

// An entry read is an entry used: it moves to the back of the eviction order.
void markUsed(const std::string& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

// Writes an entry and keeps the directory within its limit (the cache's
// limit divided by share). The directory is read once and then only when the
// entries written since may have passed the limit.
void storeEntry(const std::string& directory, const std::string& key, const std::string& bytes,
                uint64_t share = 1) {
    writeEntryFile(directory, key, bytes);
    uint64_t limit;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        limit = cacheLimit / share;
        auto held = heldBytes.find(directory);
        if (held != heldBytes.end()) {
            held->second += bytes.size();
            if (held->second <= limit) return;
        }
    }
    const uint64_t held = evictPastLimit(directory, limit);
    std::lock_guard<std::mutex> lock(cacheMutex);
    heldBytes[directory] = held;
}

// An entry read from a directory: the file must start with its own key, so
// an entry of another text under this name is foreign. The entry's bytes
// follow the key in bytes; false when there is none.
bool readKeyedEntry(const std::string& directory, const std::string& key, std::string& bytes) {
    return !directory.empty() && readEntryFile(directory + "/" + key, bytes) && bytes.size() > key.size() &&
           bytes.compare(0, key.size(), key) == 0;
}

// A trial's key: the driver's name and the entries of the translations tried.
std::string verdictKeyOf(const std::string& driver, const std::string (&entries)[2]) {
    std::string material(kVerdictMagic, sizeof kVerdictMagic);
    putU32(material, kShaderTranslatorVersion);
    putText(material, driver);
    for (const std::string& entry : entries) putText(material, entry);
    uint8_t digest[kDigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(material.data()), material.size(), digest);
    return hexOf(digest);
}

std::string verdictDirectory() {
    const std::string directory = shaderCacheDirectory();
    return directory.empty() ? directory : directory + kShaderProbeDirectorySuffix;
}

uint32_t registerLimit(int32_t set) {
    switch (set) {
        case kRegisterSetBool: return kBoolRegisterCount;
        case kRegisterSetInt: return kIntRegisterCount;
        case kRegisterSetSampler: return 16;
        default: return kFloatRegisterCount;
    }
}

// Whether the registers an upload reads would run past the constant's own.
bool shapeOverruns(const TranslatedUniform& u, uint8_t shape) {
    const ShaderConstantInfo& c = u.info;
    uint64_t needed = c.elements;
    if (shape == uint8_t(UniformShape::BoolVector)) needed = uint64_t(c.elements) * u.width;
    if (shape == uint8_t(UniformShape::FloatMatrix)) needed = uint64_t(c.elements) * u.units;
    if (shape == uint8_t(UniformShape::Sampler)) needed = 1;
    return needed > c.registerCount;
}

}  // namespace

std::string serializeTranslatedShader(const TranslatedShader& shader) {
    std::string out = entryHead(kMagic);
    putText(out, shader.glsl);
    putU32(out, uint32_t(shader.uniforms.size()));
    for (const TranslatedUniform& u : shader.uniforms) {
        const ShaderConstantInfo& c = u.info;
        putText(out, c.name);
        putText(out, u.glslName);
        for (uint32_t v : {uint32_t(c.registerSet), c.registerIndex, c.registerCount, uint32_t(c.parameterClass),
                           uint32_t(c.parameterType), c.rows, c.columns, c.elements, c.bytes})
            putU32(out, v);
        for (uint8_t v : {uint8_t(u.shape), u.width, u.units, u.glColumns, u.glRows, uint8_t(u.transposed)})
            out += char(v);
    }
    return sealed(out);
}

std::string serializeStoppedShader(int deadline, const std::string& messages) {
    std::string out = entryHead(kStoppedMagic);
    putU32(out, uint32_t(deadline));
    putText(out, messages);
    return sealed(out);
}

bool deserializeStoppedShader(const uint8_t* data, size_t size, int& deadline, std::string& messages) {
    if (size > kLargestEntry || !sealedWithHead(data, size, kStoppedMagic)) return false;
    EntryReader r(data + sizeof kStoppedMagic + 4, size - kDigestBytes - sizeof kStoppedMagic - 4);
    deadline = int(r.u32());
    messages = r.text();
    return !r.failed() && r.position() == size - kDigestBytes - sizeof kStoppedMagic - 4 && deadline > 0 &&
           !messages.empty();
}

std::string serializeProbeVerdict(bool passed, const std::string& messages) {
    std::string out = entryHead(kVerdictMagic);
    out += char(passed ? 1 : 0);
    putText(out, messages);
    return sealed(out);
}

bool deserializeProbeVerdict(const uint8_t* data, size_t size, bool& passed, std::string& messages) {
    if (size > kLargestEntry || !sealedWithHead(data, size, kVerdictMagic)) return false;
    const size_t headBytes = sizeof kVerdictMagic + 4;
    EntryReader r(data + headBytes, size - kDigestBytes - headBytes);
    const uint8_t verdict = r.u8();
    messages = r.text();
    passed = verdict == 1;
    // A pass carries no messages; a failure always has its reason.
    return !r.failed() && r.position() == size - kDigestBytes - headBytes && verdict <= 1 &&
           messages.empty() == passed;
}

bool deserializeTranslatedShader(const uint8_t* data, size_t size, TranslatedShader& out) {
    out = TranslatedShader{};
    if (size > kLargestEntry || !sealedWithHead(data, size, kMagic)) return false;
    const size_t headBytes = sizeof kMagic + 4;
    EntryReader r(data + headBytes, size - kDigestBytes - headBytes);
    out.glsl = r.text();
    uint32_t count = r.u32();
    if (r.failed() || count > 4096) return false;
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        TranslatedUniform u;
        ShaderConstantInfo& c = u.info;
        c.name = r.text();
        u.glslName = r.text();
        c.registerSet = int32_t(r.u32());
        c.registerIndex = r.u32();
        c.registerCount = r.u32();
        c.parameterClass = int32_t(r.u32());
        c.parameterType = int32_t(r.u32());
        c.rows = r.u32(), c.columns = r.u32(), c.elements = r.u32(), c.bytes = r.u32();
        uint8_t shape = r.u8();
        u.width = r.u8(), u.units = r.u8(), u.glColumns = r.u8(), u.glRows = r.u8();
        uint8_t transposed = r.u8();
        if (shape > uint8_t(UniformShape::Sampler) || transposed > 1 || c.registerSet < 0 || c.registerSet > 3 ||
            u.width < 1 || u.width > 4 || u.units < 1 || u.units > 4 || u.glColumns < 1 || u.glColumns > 4 ||
            u.glRows < 1 || u.glRows > 4 || uint64_t(c.registerIndex) + c.registerCount > registerLimit(c.registerSet) ||
            c.elements < 1 || c.elements > kFloatRegisterCount || shapeOverruns(u, shape))
            return out = TranslatedShader{}, false;
        u.shape = UniformShape(shape);
        u.transposed = transposed != 0;
        out.uniforms.push_back(std::move(u));
    }
    if (r.failed() || r.position() != size - kDigestBytes - headBytes || out.glsl.empty())
        return out = TranslatedShader{}, false;
    return true;
}

std::string shaderCacheDirectory() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!directoryChosen) cacheDirectory = defaultDirectory(), directoryChosen = true;
    return cacheDirectory;
}

void setShaderCacheDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    cacheDirectory = directory;
    directoryChosen = true;
}

void clearShaderMemoryCache() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    memoryCache.clear();
    memoryStops.clear();
    memoryVerdicts.clear();
}

void setShaderCacheLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    cacheLimit = bytes > 0 ? bytes : kShaderCacheBytes;
    heldBytes.clear();
}

bool translateShaderCached(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages,
                           bool* fromCache) {
    messages.clear();
    if (fromCache) *fromCache = false;
    const std::string key = keyOf(pixel, hlsl);
    const std::string directory = shaderCacheDirectory();
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto found = memoryCache.find(key);
        if (found != memoryCache.end()) {
            out = found->second;
            if (fromCache) *fromCache = true;
            return true;
        }
        auto stop = memoryStops.find(key);
        if (stop != memoryStops.end()) return messages = stop->second, false;
    }
    std::string bytes;
    const std::string path = directory + "/" + key;
    if (readKeyedEntry(directory, key, bytes)) {
        const auto* entry = reinterpret_cast<const uint8_t*>(bytes.data()) + key.size();
        const size_t entrySize = bytes.size() - key.size();
        int stoppedAt = 0;
        std::string stopMessages;
        if (deserializeTranslatedShader(entry, entrySize, out)) {
            markUsed(path);
            std::lock_guard<std::mutex> lock(cacheMutex);
            memoryCache[key] = out;
            if (fromCache) *fromCache = true;
            return true;
        }
        // A text stopped at a limit fails again at once, whatever deadline stopped it.
        if (deserializeStoppedShader(entry, entrySize, stoppedAt, stopMessages)) {
            markUsed(path);
            std::lock_guard<std::mutex> lock(cacheMutex);
            memoryStops[key] = stopMessages;
            return messages = stopMessages, false;
        }
    }
    int stoppedAt = 0;
    if (!translateShader(pixel, hlsl, out, messages, &stoppedAt)) {
        if (stoppedAt > 0) {
            if (!directory.empty()) storeEntry(directory, key, key + serializeStoppedShader(stoppedAt, messages));
            std::lock_guard<std::mutex> lock(cacheMutex);
            memoryStops[key] = messages;
        }
        return false;
    }
    if (!directory.empty()) storeEntry(directory, key, key + serializeTranslatedShader(out));
    std::lock_guard<std::mutex> lock(cacheMutex);
    memoryCache[key] = out;
    return true;
}

bool probeShadersCached(const std::string& driver, const TranslatedShader* vertex, const TranslatedShader* pixel,
                        std::string& messages, bool* refusedNow) {
    messages.clear();
    if (refusedNow) *refusedNow = false;
    // The entries are written once: they make the key and, when no verdict is kept, the trial's request.
    const std::string entries[2] = {vertex ? serializeTranslatedShader(*vertex) : std::string(),
                                    pixel ? serializeTranslatedShader(*pixel) : std::string()};
    const std::string key = verdictKeyOf(driver, entries);
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto found = memoryVerdicts.find(key);
        if (found != memoryVerdicts.end()) return messages = found->second.second, found->second.first;
    }
    const std::string directory = verdictDirectory();
    std::string bytes;
    bool passed = false;
    if (readKeyedEntry(directory, key, bytes) &&
        deserializeProbeVerdict(reinterpret_cast<const uint8_t*>(bytes.data()) + key.size(), bytes.size() - key.size(),
                                passed, messages)) {
        markUsed(directory + "/" + key);
        std::lock_guard<std::mutex> lock(cacheMutex);
        memoryVerdicts[key] = {passed, messages};
        return passed;
    }
    const ShaderProbeVerdict verdict = probeShaderEntries(driver, entries[0], entries[1], messages);
    if (verdict == ShaderProbeVerdict::NotProbed) return false;  // nothing learnt about the text
    if (refusedNow) *refusedNow = verdict == ShaderProbeVerdict::Refused;
    passed = verdict == ShaderProbeVerdict::Passed;
    if (passed) messages.clear();
    if (!directory.empty()) storeEntry(directory, key, key + serializeProbeVerdict(passed, messages), kVerdictShare);
    std::lock_guard<std::mutex> lock(cacheMutex);
    memoryVerdicts[key] = {passed, messages};
    return passed;
}

void forgetCachedShader(bool pixel, std::string_view hlsl) {
    const std::string key = keyOf(pixel, hlsl);
    const std::string directory = shaderCacheDirectory();
    if (!directory.empty()) ::unlink((directory + "/" + key).c_str());
    std::lock_guard<std::mutex> lock(cacheMutex);
    memoryCache.erase(key);
}

}  // namespace platform
