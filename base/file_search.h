#pragma once
// Directory searches over the save area and the bundle, and the attribute bits
// that stand in for a directory entry's attributes on Linux.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The names a directory search found, in the order found, each once.
struct FileNameList {
    int32_t cursor = 0;
    std::vector<std::string> names;

    void init();
    void clear();
    // Appends a copy unless the name is "." or ".." or already listed (exact texts).
    void addUnique(std::string_view name);
    int32_t count() const { return int32_t(names.size()); }
};

// Attribute bits of a directory entry.
enum FileAttributeBits : int32_t {
    kFileAttributeReadOnly = 1,
    kFileAttributeHidden = 2,
    kFileAttributeSystem = 4,
    kFileAttributeDirectory = 16,
    kFileAttributeArchive = 32,
};

// A directory passes only a mask holding the directory bit; any other entry
// passes a mask with no bit but the directory bit, or one sharing a bit of 0x37.
bool matchesAttributeMask(int32_t attributes, int32_t mask);

// Stand-in attributes of the entry at path (not followed when a link): 16 for a
// directory, 2 for a name starting with '.', 1 when this user cannot write it,
// 32 for a regular file, never 4; 0 when there is no such entry.
int32_t fileAttributes(const std::string& path);

// Adds the names of the entries whose name matches the pattern's last component
// (shell wildcards, ASCII case ignored) in the directory the rest of it names,
// first for the save-area pattern and then for the bundle's, filtered by the mask.
// Both are paths already resolved by the path layer; an empty one is skipped.
// -1 when the bundle pattern matches nothing, else 0.
int32_t findMatchingFiles(FileNameList& list, const std::string& savePattern, const std::string& bundlePattern,
                          int32_t attributeMask);
