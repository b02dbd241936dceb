/*
 * Lists directory entries whose names match a shell pattern and appends those that pass an
 * attribute mask to the caller's list. A search runs the save-area pattern first and the bundle
 * pattern second into the same list, so a name found in both keeps its save-area place. Matches
 * are collected and the directory closed before they are sorted and examined, and both loops stop
 * early once the game is being ended.
 */
#include "base/file_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/interrupt.h"

void FileNameList::init() {
    cursor = 0;
    names.clear();
}

// Unlike init, which keeps the vector's storage for the next search, this also asks for the
// storage to be given back.
void FileNameList::clear() {
    cursor = 0;
    names.clear();
    names.shrink_to_fit();
}

void FileNameList::addUnique(std::string_view name) {
    if (name == "." || name == "..") return;
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.emplace_back(name);
}

bool matchesAttributeMask(int32_t attributes, int32_t mask) {
    if (attributes & kFileAttributeDirectory) return (mask & kFileAttributeDirectory) != 0;
    // Mask 0 or 16 takes every non-directory; mask 2 takes a hidden regular file (2 + 32 = 34, and
    // 34 & 2 is 2) but not a plain one (32 & 2 is 0).
    if ((mask & ~kFileAttributeDirectory) == 0) return true;
    return (attributes & mask & 0x37) != 0;
}

int32_t fileAttributes(const std::string& path) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return 0;
    int32_t bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= kFileAttributeDirectory;
    if (S_ISREG(st.st_mode)) bits |= kFileAttributeArchive;
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (!name.empty() && name[0] == '.') bits |= kFileAttributeHidden;
    if (::access(path.c_str(), W_OK) != 0) bits |= kFileAttributeReadOnly;
    return bits & 0x37;
}

namespace {

// Adds the matches of one resolved pattern; the number added.
int32_t addMatches(FileNameList& list, const std::string& pattern, int32_t mask) {
    if (pattern.empty()) return 0;
    const size_t slash = pattern.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
    const std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (last.empty()) return 0;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    // Sorted, so a search answers in the same order on every file system.
    std::vector<std::string> matches;
    // A game being ended (a signal, the window's close) stops a long walk where it is.
    while (dirent* entry = ::readdir(dir)) {
        if (interruptEndsWalk()) break;
        // Without FNM_PERIOD a leading '*' also matches names that start with a dot; "." and ".."
        // are dropped by addUnique at the latest.
        if (::fnmatch(last.c_str(), entry->d_name, FNM_CASEFOLD) == 0) matches.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(matches.begin(), matches.end());
    for (const std::string& name : matches) {
        if (interruptEndsWalk()) break;
        if (matchesAttributeMask(fileAttributes(directory + "/" + name), mask)) list.addUnique(name);
    }
    return int32_t(matches.size());
}

}  // namespace

int32_t findMatchingFiles(FileNameList& list, const std::string& savePattern, const std::string& bundlePattern,
                          int32_t attributeMask) {
    addMatches(list, savePattern, attributeMask);
    return addMatches(list, bundlePattern, attributeMask) > 0 ? 0 : -1;
}
