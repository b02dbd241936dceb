#pragma once
// The file-path layer's two roots: the read-only bundle (the data file's
// directory) and the writable save area
// ($XDG_DATA_HOME/playform/<game name>/, default ~/.local/share/playform/<game name>/).
//
// Names that games give are re-rooted into an area: '\' becomes '/', "." and ".."
// are resolved by whole components and may not climb out of the area, absolute
// names must already lie inside the area (or under the data-file directory or
// the current directory, which are re-rooted), and symbolic links cannot lead out
// of the area. A refused name resolves to the empty text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The game name that names the save area; characters that could leave the
// directory ('/', '\', NUL) are replaced and "", "." and ".." become "game".
void setSaveAreaGameName(std::string_view gameName);
// The save directory, ending with '/'.
std::string saveDirectory();

// The data file's directory (ending with '/'), the bundle root; empty while unknown.
// A directory inside the save areas ($XDG_DATA_HOME/playform/) is refused: the
// bundle stays empty (false), so no bundle lookup of that run finds a file.
bool setDataFileDirectory(std::string_view directory);
const std::string& dataFileDirectory();

// Re-rooted absolute paths; empty when refused. A bundle path never lies inside
// the save areas.
std::string resolveSavePath(std::string_view name);
std::string resolveBundlePath(std::string_view name);

bool saveFileExists(std::string_view name);
bool bundleFileExists(std::string_view name);
// Whole-file reads; nullopt when the file cannot be read or is larger than maxSize.
std::optional<std::vector<uint8_t>> readSaveFile(std::string_view name, uint64_t maxSize = UINT32_MAX);
std::optional<std::vector<uint8_t>> readBundleFile(std::string_view name, uint64_t maxSize = UINT32_MAX);
// Writes into the save area, creating missing parent directories; false on failure.
bool writeSaveFile(std::string_view name, const void* data, size_t size);

// Without resolution (the caller passes a real path).
bool isExistingFile(const std::string& path);  // a regular file (not a directory or device)
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxSize = UINT32_MAX);
// The directory of the running executable, ending with '/'; empty when unknown.
std::string executableDirectory();
