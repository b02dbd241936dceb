// The translation cache: in memory for the run, and one file per translation
// on disk, keyed by the SHA-256 of stage, text and translator version.
#include <fcntl.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/shader_translator.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'P', 'F', 'S', 'H', 'A', 'D', 'E', 'R'};
constexpr size_t kDigestBytes = SHA256_DIGEST_LENGTH;
// The compiler program answers with one entry, so an entry may be as large as its answer.
constexpr size_t kLargestEntry = kMaxShaderCompilerAnswer;

std::mutex cacheMutex;
std::unordered_map<std::string, TranslatedShader> memoryCache;  // by key
bool directoryChosen = false;
std::string cacheDirectory;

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

std::string keyOf(bool pixel, std::string_view hlsl) {
    SHA2_CTX context;
    SHA256Init(&context);
    uint8_t head[5] = {uint8_t(pixel ? 1 : 0), uint8_t(kShaderTranslatorVersion), uint8_t(kShaderTranslatorVersion >> 8),
                       uint8_t(kShaderTranslatorVersion >> 16), uint8_t(kShaderTranslatorVersion >> 24)};
    SHA256Update(&context, head, sizeof head);
    SHA256Update(&context, reinterpret_cast<const uint8_t*>(hlsl.data()), hlsl.size());
    uint8_t digest[kDigestBytes];
    SHA256Final(digest, &context);
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (uint8_t b : digest) key += hex[b >> 4], key += hex[b & 15];
    return key;
}

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
}
void putText(std::string& out, const std::string& text) {
    putU32(out, uint32_t(text.size()));
    out += text;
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
    bool bytes(const void* expected, size_t n) {
        if (!have(n)) return false;
        bool same = std::memcmp(data_ + position_, expected, n) == 0;
        position_ += n;
        if (!same) failed_ = true;
        return same;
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
    std::string out(kMagic, sizeof kMagic);
    putU32(out, kShaderTranslatorVersion);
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
    uint8_t digest[kDigestBytes];
    sha256(reinterpret_cast<const uint8_t*>(out.data()), out.size(), digest);
    out.append(reinterpret_cast<const char*>(digest), kDigestBytes);
    return out;
}

bool deserializeTranslatedShader(const uint8_t* data, size_t size, TranslatedShader& out) {
    out = TranslatedShader{};
    if (!data || size < sizeof kMagic + 4 + kDigestBytes || size > kLargestEntry) return false;
    // The digest at the end covers everything before it: a flipped byte anywhere is caught.
    uint8_t digest[kDigestBytes];
    sha256(data, size - kDigestBytes, digest);
    if (std::memcmp(digest, data + size - kDigestBytes, kDigestBytes) != 0) return false;
    EntryReader r(data, size - kDigestBytes);
    uint8_t version[4] = {uint8_t(kShaderTranslatorVersion), uint8_t(kShaderTranslatorVersion >> 8),
                          uint8_t(kShaderTranslatorVersion >> 16), uint8_t(kShaderTranslatorVersion >> 24)};
    if (!r.bytes(kMagic, sizeof kMagic) || !r.bytes(version, 4)) return false;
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
    if (r.failed() || r.position() != size - kDigestBytes || out.glsl.empty()) return out = TranslatedShader{}, false;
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
}

bool translateShaderCached(bool pixel, std::string_view hlsl, TranslatedShader& out, std::string& messages) {
    messages.clear();
    std::string key = keyOf(pixel, hlsl);
    std::string directory = shaderCacheDirectory();
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto found = memoryCache.find(key);
        if (found != memoryCache.end()) {
            out = found->second;
            return true;
        }
    }
    // A file starts with its own key, so an entry of another text under this name is foreign.
    std::string bytes;
    if (!directory.empty() && readEntryFile(directory + "/" + key, bytes) && bytes.size() > key.size() &&
        bytes.compare(0, key.size(), key) == 0 &&
        deserializeTranslatedShader(reinterpret_cast<const uint8_t*>(bytes.data()) + key.size(),
                                    bytes.size() - key.size(), out)) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        memoryCache[key] = out;
        return true;
    }
    if (!translateShader(pixel, hlsl, out, messages)) return false;
    if (!directory.empty()) writeEntryFile(directory, key, key + serializeTranslatedShader(out));
    std::lock_guard<std::mutex> lock(cacheMutex);
    memoryCache[key] = out;
    return true;
}

}  // namespace platform
