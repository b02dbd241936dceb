/*
 * Tries a list of identifier files in order and returns the first usable line, or the fallback
 * text when none gives one. An empty replacement list selects the system's paths again at the next
 * read.
 */
#include "base/machine_identifier.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/path_layer.h"

namespace {

std::vector<std::string>& identifierFiles() {
    static std::vector<std::string> files;
    return files;
}

// An identifier file is one short line; anything longer is not one.
constexpr uint64_t kMaxIdentifierFile = 4096;

std::string firstLineTrimmed(const std::vector<uint8_t>& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // With no line break find_first_of gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string readMachineIdentifier() {
    static const std::vector<std::string> systemFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    const std::vector<std::string>& files = identifierFiles().empty() ? systemFiles : identifierFiles();
    for (const std::string& path : files) {
        const std::optional<std::vector<uint8_t>> bytes = readWholeFile(path, kMaxIdentifierFile);
        if (!bytes) continue;
        std::string line = firstLineTrimmed(*bytes);
        // An empty line or one holding a zero byte does not count, and the next file is tried.
        if (!line.empty() && line.find('\0') == std::string::npos) return line;
    }
    return MachineIdentifierFallback;
}

void setMachineIdentifierFiles(std::vector<std::string> paths) { identifierFiles() = std::move(paths); }
