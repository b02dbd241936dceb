#include "io/secure_map.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/debug_output.h"
#include "base/machine_identifier.h"
#include "base/path_layer.h"
#include "io/base64.h"
#include "io/buffer_table.h"
#include "io/digests.h"
#include "io/json_maps.h"
#include "vm/argument_readers.h"

namespace {

constexpr const char* kDeadMapText = "{}";
// A machine-bound file larger than this is not one this runtime wrote for a map.
constexpr uint64_t kMaxSecureMapFile = uint64_t(1) << 30;

std::optional<MachineKey> keyOverride;

// Reads exactly the key's bytes from an open descriptor of a regular file of that size.
bool readKeyFrom(int fd, MachineKey& key) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(MachineKeyBytes)) return false;
    size_t done = 0;
    while (done < MachineKeyBytes) {
        const ssize_t n = read(fd, key.data() + done, MachineKeyBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// 0: read; ENOENT: no key yet; another errno: a key file that cannot be used.
int readKeyFile(const std::string& path, MachineKey& key) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    const bool ok = readKeyFrom(fd, key);
    close(fd);
    return ok ? 0 : EINVAL;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool fillRandom(uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = getrandom(bytes, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Makes the directory and its missing parents; the last one private to the user.
bool makeKeyDirectory(const std::string& directory) {
    for (size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/') continue;
        const std::string part = directory.substr(0, at);
        const mode_t mode = at == directory.size() ? 0700 : 0755;
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new key written to a temporary file and moved into place without
// replacing a key another run put there first; then the key in place is read.
bool createKeyFile(const std::string& path, MachineKey& key) {
    const std::string directory = path.substr(0, path.rfind('/'));
    if (!makeKeyDirectory(directory)) return false;
    MachineKey fresh;
    uint8_t suffix[8];
    if (!fillRandom(fresh.data(), fresh.size()) || !fillRandom(suffix, sizeof suffix)) return false;
    const std::string temporary = path + ".new-" + digestHexText(suffix, sizeof suffix);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = writeAll(fd, fresh.data(), fresh.size()) && fsync(fd) == 0;
    close(fd);
    explicit_bzero(fresh.data(), fresh.size());
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }
    // Never over a key already there: a racing run's key wins and both use it.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) (void)link(temporary.c_str(), path.c_str());
        unlink(temporary.c_str());
    }
    return readKeyFile(path, key) == 0;
}

bool tagsEqual(const char* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (size_t i = 0; i < SecureMapTagLength; ++i) difference |= uint8_t(a[i]) ^ b[i];
    return difference == 0;
}

// Standard base64 with '=' padding and nothing else; an empty text is refused.
bool isStrictBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - padding; ++i)
        if (!isBase64Char(uint8_t(text[i]))) return false;
    return true;
}

void reportMissingKey() {
    debugErrorStream.print("the machine key at \"%s\" cannot be read or made: no machine-bound map is written\n",
                           machineKeyPath().c_str());
}

}  // namespace

void hmacSha1(const uint8_t* key, size_t keyLength, const void* message, size_t length, uint8_t out[20]) {
    uint8_t block[64] = {};
    if (keyLength > sizeof block) {
        Sha1Digest digest;
        digest.add(key, keyLength);
        digest.finish(block);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }
    uint8_t pad[64];
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
    uint8_t inner[Sha1DigestBytes];
    Sha1Digest innerDigest;
    innerDigest.add(pad, sizeof pad);
    innerDigest.add(message, length);
    innerDigest.finish(inner);
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
    Sha1Digest outerDigest;
    outerDigest.add(pad, sizeof pad);
    outerDigest.add(inner, sizeof inner);
    outerDigest.finish(out);
    explicit_bzero(block, sizeof block);
    explicit_bzero(pad, sizeof pad);
}

std::string machineKeyPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::string(home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/playform/machine-key";
}

bool loadMachineKey(MachineKey& key) {
    if (keyOverride) {
        key = *keyOverride;
        return true;
    }
    const std::string path = machineKeyPath();
    if (path.empty()) return false;
    const int status = readKeyFile(path, key);
    if (status == 0) return true;
    // A key file that is there but unusable stays as it is: replacing it would orphan every saved map.
    return status == ENOENT && createKeyFile(path, key);
}

void setMachineKeyOverride(const MachineKey* key) {
    if (key) {
        keyOverride = *key;
    } else {
        keyOverride.reset();
    }
}

std::string secureMapTag(const std::string& identifier, const MachineKey& key) {
    uint8_t first[Sha1DigestBytes], second[Sha1DigestBytes];
    const std::string firstMessage = SecureMapFirstLabel + identifier;
    const std::string secondMessage = SecureMapSecondLabel + identifier;
    hmacSha1(key.data(), key.size(), firstMessage.data(), firstMessage.size(), first);
    hmacSha1(key.data(), key.size(), secondMessage.data(), secondMessage.size(), second);
    // The digests' bytes in order are their 32-bit words written as big-endian hex.
    std::string tag;
    tag.reserve(SecureMapTagLength);
    for (size_t word = 0; word < 5; ++word) {
        tag += digestHexText(first + 4 * word, 4);
        tag += digestHexText(second + 4 * word, 4);
    }
    return tag;
}

bool buildSecureSaveKey(char out[SecureMapTagLength]) {
    MachineKey key;
    if (!loadMachineKey(key)) return false;
    const std::string tag = secureMapTag(readMachineIdentifier(), key);
    explicit_bzero(key.data(), key.size());
    std::memcpy(out, tag.data(), SecureMapTagLength);
    return true;
}

bool checkSecureSaveKey(const uint8_t* data, size_t length) {
    char tag[SecureMapTagLength];
    if (!data || length < SecureMapTagLength || !buildSecureSaveKey(tag)) return false;
    return tagsEqual(tag, data);
}

bool buildSecureMapText(int32_t mapId, std::string& out) {
    char tag[SecureMapTagLength];
    if (!buildSecureSaveKey(tag)) return false;
    std::string json;
    if (!encodeMapAsJsonText(mapId, json)) json = kDeadMapText;
    json.push_back('\0');  // the terminator travels inside the encoded bytes
    out.assign(tag, SecureMapTagLength);
    out += encodeBase64(std::string_view(json));
    return true;
}

int32_t createMapFromSecureMapText(const uint8_t* data, size_t length) {
    if (!checkSecureSaveKey(data, length)) return -1;
    // The body is a text: it ends at a zero byte (a buffer may hold more after it).
    std::string_view body(reinterpret_cast<const char*>(data) + SecureMapTagLength, length - SecureMapTagLength);
    body = body.substr(0, body.find('\0'));
    if (!isStrictBase64(body)) return -1;
    const std::string decoded = decodeBase64(body);
    // The text ends at its terminator, or at the end of the decoded bytes when it has none.
    const std::string_view text = std::string_view(decoded).substr(0, decoded.find('\0'));
    return createMapFromJsonText(text, -1);
}

void dataStructureMapSecureSave(Call& c) {
    setRealResult(c.result, 0);
    const int32_t mapId = getArgInt32(c.args, 0);
    const char* name = getArgString(c.args, 1);
    std::string text;
    if (!buildSecureMapText(mapId, text)) return reportMissingKey();
    if (name) (void)writeSaveFile(name, text.data(), text.size());
}

void dataStructureMapSecureLoad(Call& c) {
    setRealResult(c.result, -1);
    const char* name = getArgString(c.args, 0);
    if (!name) return;
    const std::optional<std::vector<uint8_t>> bytes = readSaveFile(name, kMaxSecureMapFile);
    if (!bytes) return;
    setRealResult(c.result, createMapFromSecureMapText(bytes->data(), bytes->size()));
}

void dataStructureMapSecureLoadBuffer(Call& c) {
    setRealResult(c.result, -1);
    Buffer* b = getBuffer(getArgInt32(c.args, 0));
    if (!b || b->size <= 0) return;
    // The tag and then what is left after it, both read from the position on.
    std::vector<uint8_t> bytes(SecureMapTagLength);
    if (b->readBytes(bytes.data(), 1, int32_t(SecureMapTagLength)) != int32_t(SecureMapTagLength)) return;
    const int32_t rest = b->size - b->position;
    if (rest > 0) {
        bytes.resize(SecureMapTagLength + size_t(rest));
        const int32_t n = b->readBytes(bytes.data() + SecureMapTagLength, 1, rest);
        bytes.resize(SecureMapTagLength + size_t(n > 0 ? n : 0));
    }
    setRealResult(c.result, createMapFromSecureMapText(bytes.data(), bytes.size()));
}

void dataStructureMapSecureSaveBuffer(Call& c) {
    setRealResult(c.result, -1);
    const int32_t mapId = getArgInt32(c.args, 0), bufferId = getArgInt32(c.args, 1);
    if (!getBuffer(bufferId)) return raiseInvalidBuffer(bufferId);
    std::string text;
    if (!buildSecureMapText(mapId, text)) return reportMissingKey();
    Value value;
    value.setRaw(ValueKind::Undefined);
    value.initString(text.c_str());
    setRealResult(c.result, writeBufferById(bufferId, BufferType::Text, value));
    value.release();
}
