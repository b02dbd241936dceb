#pragma once
// The file-path layer's two roots: the read-only bundle (the data file's
// directory) and the writable save area
// ($XDG_DATA_HOME/playform/<game name>/, default ~/.local/share/playform/<game name>/).
//
// A name a game gives is made absolute against the current directory ('\'
// becomes '/', "." and ".." resolved by whole components), then re-rooted:
// a path already inside the area stays, one under the current directory or the
// data-file directory moves into the area, any other is admitted only from the
// allow-lists of paths the player picked. Inside an area a component that does
// not exist exactly is matched ignoring letter case, and symbolic links cannot
// lead out of the area or a picked path. A refused name (also one holding NUL
// or longer than the system allows) resolves to the empty text.
//
// Safe to call from any thread; only the main thread changes the roots and lists.
#include <cstdint>
#include <cstdio>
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
std::string dataFileDirectory();

// Re-rooted absolute paths; empty when refused. A bundle path never lies inside
// the save areas.
std::string resolveSavePath(std::string_view name);
std::string resolveBundlePath(std::string_view name);
// True when an absolute path (after its links) lies in any game's save area:
// files there are written by games and never loaded as code.
bool liesInSaveAreas(const std::string& path);

bool saveFileExists(std::string_view name);
bool bundleFileExists(std::string_view name);
// The file's size in bytes, or -1 when it cannot be opened.
int64_t saveFileSize(std::string_view name);
int64_t bundleFileSize(std::string_view name);
// Whole-file reads; nullopt when the file cannot be read or is larger than maxSize.
std::optional<std::vector<uint8_t>> readSaveFile(std::string_view name, uint64_t maxSize = UINT32_MAX);
std::optional<std::vector<uint8_t>> readBundleFile(std::string_view name, uint64_t maxSize = UINT32_MAX);
// Writes into the save area, creating missing parent directories; false on failure.
// The bytes go to a synced temporary file renamed over the target, so a failed
// write leaves an existing file as it was and no temporary behind.
bool writeSaveFile(std::string_view name, const void* data, size_t size);
// A save-area file written piece by piece, for data that is never held whole:
// open() places it as writeSaveFile does; the pieces go to a temporary file
// beside it that commit() renames into place. Dropped without commit, the
// temporary is removed and nothing is left.
class SaveFileWriter {
public:
    SaveFileWriter() = default;
    SaveFileWriter(const SaveFileWriter&) = delete;
    SaveFileWriter& operator=(const SaveFileWriter&) = delete;
    ~SaveFileWriter();
    bool open(std::string_view name);
    bool write(const void* data, size_t size);
    bool commit();
    void discard();

private:
    std::FILE* file_ = nullptr;
    std::string path_, temporary_;
};
// Deletes a file (never a directory) in the save area; false when nothing was deleted.
bool deleteSaveFile(std::string_view name);

// Paths the player picked in file dialogs (and directories the runtime hands
// out). Entries are normalised absolute paths; an exact entry admits that path
// as written, a prefix entry every path at or under it by whole components.
// New entries go to the front; entries stay for the whole run.
struct AllowedPath {
    AllowedPath* next = nullptr;
    std::string path;
    int32_t prefix = 0;
};
class AllowedPathList;
extern AllowedPathList readAllowList;   // files picked to open
extern AllowedPathList writeAllowList;  // files picked to save, directories handed out
bool isPathAllowed(const AllowedPathList& list, std::string_view path);
bool isPathUnderAllowedPrefix(const AllowedPathList& list, std::string_view path);
// False when the path cannot be normalised (empty, NUL, too long).
bool addAllowedPath(AllowedPathList& list, std::string_view path, bool prefix);
// Empties a list (tests, shutdown).
void clearAllowedPaths(AllowedPathList& list);

// The absolute form of a name: '\' made '/', made absolute against the current
// directory, "." and ".." resolved by components, no trailing '/'. Empty when the
// name is empty, holds NUL or passes the system's length limits.
std::string normalisePath(std::string_view name);

// Without resolution (the caller passes a real path).
bool isExistingFile(const std::string& path);  // a regular file (not a directory or device)
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxSize = UINT32_MAX);
// Why a path cannot be read as a regular file ("no such file", "is a pipe, not a
// regular file", ...); empty when nothing stands in the way.
std::string unreadableFileReason(const std::string& path);
// A regular file that opens for reading.
bool fileExists(const std::string& path);
// The size of a regular file, or -1 when it cannot be opened.
int64_t fileSize(const std::string& path);
// A standard stream over a regular file, or null (also for a pipe, a device, a
// name holding NUL or a mode that does not start with r, w or a); never blocks in open.
std::FILE* openFileUtf8(const std::string& path, const char* mode);
// Writes every byte, replacing the file; false (and a line on the error stream)
// when it cannot be opened or written.
bool writeWholeFile(const std::string& path, const void* data, size_t size);
// The directory of the running executable, ending with '/'; empty when unknown.
std::string executableDirectory();
