#include "io/file_builtins.h"

#include <filesystem>
#include <string>
#include <system_error>

bool createParentDirectories(std::string_view path) {
    // Paths longer than this are cut, as the fixed buffer of the original interface did.
    constexpr size_t kMaxPath = 2047;
    std::string copy(path.substr(0, std::min(path.size(), kMaxPath)));
    size_t cut = copy.rfind('\\');
    if (cut == std::string::npos) cut = copy.rfind('/');
    if (cut == std::string::npos) return true;
    copy.resize(cut);
    if (copy.empty()) return true;  // the root
    std::error_code ec;
    std::filesystem::create_directories(copy, ec);
    return std::filesystem::is_directory(copy, ec);
}
