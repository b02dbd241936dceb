/*
 * Maps the names a game uses to real paths and does the file work on them. A name is made absolute
 * and normalised as text, then moved under the save area or the bundle by the root it lies in, or
 * admitted by an allow list; links are followed to check that the result stays inside its root.
 * Resolvers answer a refusal with an empty string, which the file functions treat as no file. The
 * roots and both lists sit behind shared mutexes. Saves go through SaveFileWriter: open, write,
 * then commit, with discard as the way out.
 */
#include "base/path_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <filesystem>
#include <system_error>

#include "base/debug_output.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

// A singly linked list that owns its entries. The mutex guards head and the links, but clear()
// does not take it: clearAllowedPaths holds it exclusively around the call, and a second lock
// inside clear() would deadlock.
class AllowedPathList {
public:
    ~AllowedPathList() { clear(); }
    void clear() {
        while (head) {
            AllowedPath* next = head->next;
            delete head;
            head = next;
        }
    }
    mutable std::shared_mutex mutex;
    AllowedPath* head = nullptr;
};

AllowedPathList readAllowList;
AllowedPathList writeAllowList;

namespace {

// The roots change only at start-up on the main thread; resolvers run on any thread.
std::shared_mutex gRootsMutex;
std::string gSaveGameName = "game";
std::string gDataFileDirectory;

// A relative HOME is passed over, since the save area must not move with the current directory;
// the user database comes next and /tmp last.
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// Empty components vanish, so "/a//b/" gives "a" and "b"; "." and ".." are kept for the caller to
// handle.
std::vector<std::string> splitComponents(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::string joinComponents(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out;
}

// True when path (normalised, absolute) lies at or under root, by whole components.
bool isUnder(std::string_view path, std::string_view root) {
    if (root.empty()) return false;
    if (root == "/") return true;
    // The byte after the root must be a slash or the end: "/a/b" lies under "/a", while "/ab" does
    // not, though its first two bytes agree.
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// A directory text ("/a/b/") as a normalised path ("/a/b"); empty stays empty.
std::string rootPath(const std::string& dir) { return dir.empty() ? std::string() : normalisePath(dir); }

// Where the path really leads: every symbolic link along it followed (also a
// dangling one, whose target a write would create), missing parts taken as
// written. Empty when links loop.
std::string realPathOf(const std::string& path) {
    // The components still to walk form a stack with the next one at the back. For /a/l/x, where l
    // links to ../b, reaching l drops it from the result and pushes "b" and then ".."; the ".."
    // removes a, and b and x follow, which gives /b/x.
    std::vector<std::string> pending = splitComponents(path);
    std::reverse(pending.begin(), pending.end());
    std::vector<std::string> result;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        // Applied to the result with links already followed, so it means the parent of a link's
        // target, as the kernel reads it; at the root it changes nothing.
        if (part == "..") {
            if (!result.empty()) result.pop_back();
            continue;
        }
        result.push_back(part);
        std::string next = joinComponents(result);
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        // The limit is what ends a loop of links: the 41st link gives up with an empty result.
        if (++links > 40) return {};
        std::string target(size_t(PATH_MAX), '\0');
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        // readlink cuts silently, so a target that fills the whole buffer may be incomplete and is
        // refused.
        if (n <= 0 || size_t(n) >= target.size()) return {};
        target.resize(size_t(n));
        result.pop_back();
        // An absolute target starts again from the root; a relative one continues from the
        // directory that holds the link.
        if (target[0] == '/') result.clear();
        std::vector<std::string> targetParts = splitComponents(target);
        for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it) pending.push_back(*it);
    }
    return joinComponents(result);
}

// True when path, after links, lies at or under root's real location.
bool liesUnder(const std::string& path, const std::string& root) {
    // The root is resolved as well, so a save area that is itself reached through a link still
    // contains its own files.
    std::string realRoot = realPathOf(root);
    std::string realPath = realPathOf(path);
    return !realRoot.empty() && !realPath.empty() && isUnder(realPath, realRoot);
}

// root followed by the components of rest; a component that does not exist as
// written takes the name in its directory that equals it ignoring case (the
// least such name in byte order, so the choice is stable).
std::string matchLetterCase(const std::string& root, std::string_view rest) {
    // The root "/" becomes an empty text, so joining a part gives "/part" and not "//part"; the
    // return line turns an empty result back into "/".
    std::string path = root == "/" ? std::string() : root;
    std::vector<std::string> parts = splitComponents(rest);
    bool searching = true;
    for (const std::string& part : parts) {
        std::string next = path + "/" + part;
        struct stat st;
        // lstat counts a dangling link as present, so its name is kept and liesUnder later judges
        // where it leads.
        if (searching && ::lstat(next.c_str(), &st) != 0) {
            std::string best;
            if (DIR* dir = ::opendir(path.empty() ? "/" : path.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    std::string_view name = entry->d_name;
                    if (name == "." || name == "..") continue;
                    if (utf8CompareNoCase(entry->d_name, part.c_str()) == 0 && (best.empty() || name < best)) best = name;
                }
                ::closedir(dir);
            }
            if (!best.empty()) {
                // The name found on disk replaces the one asked for, and the next component is
                // looked up inside it: "Data/A.txt" becomes "data/a.txt" when only the lower-case
                // names exist.
                next = path + "/" + best;
            } else {
                searching = false;  // nothing below a missing component exists
            }
        }
        path = std::move(next);
    }
    return path.empty() ? "/" : path;
}

// The path re-rooted under root (rest is what follows the old root), or empty
// when it passes the length limit or links lead out of root.
std::string rootInto(const std::string& root, std::string_view rest) {
    std::string candidate = matchLetterCase(root, rest);
    // PATH_MAX counts the terminating zero, so a text of exactly that length is already too long
    // for a system call.
    if (candidate.size() >= PATH_MAX) return {};
    return liesUnder(candidate, root) ? candidate : std::string();
}

// An exact entry names the path whatever its letter case.
bool matchesExactEntry(const std::string& full, const AllowedPath& e) {
    return utf8CompareNoCase(full.c_str(), e.path.c_str()) == 0;
}

// The path that an entry of the list admits for a path outside the roots: for
// an exact entry the picked path as the player picked it (whatever case the game
// writes), for a prefix entry the path itself when it really lies under it;
// empty when no entry admits it.
std::string listAdmits(const AllowedPathList& list, const std::string& full) {
    std::shared_lock lock(list.mutex);
    for (const AllowedPath* e = list.head; e; e = e->next) {
        if (e->prefix) {
            // The cheap text test comes first; the second one follows links, so a link inside an
            // allowed directory cannot admit a target outside it.
            if (isUnder(full, e->path) && liesUnder(full, e->path)) return full;
        } else if (matchesExactEntry(full, *e)) {
            return e->path;
        }
    }
    return {};
}

bool listMatches(const AllowedPathList& list, std::string_view path, bool prefixOnly) {
    std::string full = normalisePath(path);
    if (full.empty()) return false;
    std::shared_lock lock(list.mutex);
    for (const AllowedPath* e = list.head; e; e = e->next) {
        // A comparison of texts alone: no link is followed here, unlike in listAdmits, so a match
        // does not by itself say where the path leads.
        if (e->prefix ? isUnder(full, e->path) : (!prefixOnly && matchesExactEntry(full, *e))) return true;
    }
    return false;
}

// The directory that holds every game's save area ($XDG_DATA_HOME/playform).
std::string saveAreasRoot() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of the home directory, for otherwise the save
    // area would depend on where the process was started.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = homeDirectory() + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/playform";
}

std::string currentDirectoryText() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::string printable(std::string_view name) { return std::string(name.substr(0, std::min(name.find('\0'), name.size()))); }

}  // namespace

// Works on the text alone and does not follow links. Backslashes become slashes, a relative name
// is put behind the current directory, and ".." at the root is dropped: with /g current,
// "a\..\b.txt" becomes "/g/a/../b.txt" and then "/g/b.txt". The result has no trailing slash
// unless it is "/" itself. Empty for an empty name, a zero byte, an overlong name or component, or
// an unknown current directory.
std::string normalisePath(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.size() >= PATH_MAX) return {};
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text[0] != '/') {
        std::string cwd = currentDirectoryText();
        if (cwd.empty() || cwd[0] != '/') return {};
        text = cwd + "/" + text;
    }
    std::vector<std::string> parts;
    for (std::string& part : splitComponents(text)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (part.size() > NAME_MAX) return {};
        parts.push_back(std::move(part));
    }
    std::string out = joinComponents(parts);
    // Checked again because the current directory in front can push a short enough name past the
    // limit.
    return out.size() < PATH_MAX ? out : std::string();
}

bool isPathAllowed(const AllowedPathList& list, std::string_view path) { return listMatches(list, path, false); }
bool isPathUnderAllowedPrefix(const AllowedPathList& list, std::string_view path) { return listMatches(list, path, true); }

bool addAllowedPath(AllowedPathList& list, std::string_view path, bool prefix) {
    std::string full = normalisePath(path);
    if (full.empty()) return false;
    // The entry is built before the lock is taken, so resolvers wait only for the two pointer
    // writes.
    auto* entry = new AllowedPath{nullptr, std::move(full), prefix ? 1 : 0};
    std::unique_lock lock(list.mutex);
    // New entries go to the front, so listAdmits meets the latest one first. A path added twice is
    // stored twice.
    entry->next = list.head;
    list.head = entry;
    return true;
}

void clearAllowedPaths(AllowedPathList& list) {
    std::unique_lock lock(list.mutex);
    list.clear();
}

// The name has to become a single directory below the save areas' root, so separators and zero
// bytes turn into '_' ("a/b" gives "a_b"), and a name that is empty or would mean the directory
// itself or its parent becomes "game".
void setSaveAreaGameName(std::string_view gameName) {
    std::string name;
    for (char c : gameName) name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (name.empty() || name == "." || name == "..") name = "game";
    std::unique_lock lock(gRootsMutex);
    gSaveGameName = name;
}

// Built anew at each call from the environment and the current game name, and ends in a slash;
// callers that compare paths pass it through rootPath first.
std::string saveDirectory() {
    std::shared_lock lock(gRootsMutex);
    return saveAreasRoot() + "/" + gSaveGameName + "/";
}

bool liesInSaveAreas(const std::string& path) {
    const std::string full = normalisePath(path);
    return !full.empty() && liesUnder(full, saveAreasRoot());
}

// False only when the directory was refused, in which case the bundle directory is left empty. An
// empty argument also clears it but returns true.
bool setDataFileDirectory(std::string_view directory) {
    std::string dir(directory);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // The bundle is read-only and extensions load from it: a directory that any
    // game can write into never becomes one.
    bool refused = !dir.empty() && liesUnder(rootPath(dir), saveAreasRoot());
    if (refused) {
        debugOutputStream.print("The data file lies in a save area: this run has no bundle files\n");
        dir.clear();
    }
    std::unique_lock lock(gRootsMutex);
    gDataFileDirectory = dir;
    return !refused;
}

std::string dataFileDirectory() {
    std::shared_lock lock(gRootsMutex);
    return gDataFileDirectory;
}

// Decides by the first root that holds the normalised name: the save area, the current directory,
// then the data-file directory. What follows that root is placed under the save area, so with /g
// current "/g/lvl/a.sav" becomes "lvl/a.sav" in the save area. Nothing is created here; an empty
// result is a refusal, which is logged except for an empty name.
std::string resolveSavePath(std::string_view name) {
    if (name.empty()) return {};
    std::string full = normalisePath(name);
    if (full.empty()) {
        debugOutputStream.print("Path refused (not a usable name): %s\n", printable(name).c_str());
        return {};
    }
    std::string save = rootPath(saveDirectory());
    std::string data = rootPath(dataFileDirectory());
    std::string cwd = normalisePath(currentDirectoryText());
    std::string_view rest;
    // A path already in the save area stays where it is, even when the save
    // area lies under the current or data-file directory.
    if (isUnder(full, save)) {
        rest = std::string_view(full).substr(save.size());
    } else if (!cwd.empty() && isUnder(full, cwd)) {
        // The root "/" is itself the leading slash of the path, so nothing is cut off; any longer
        // root is cut by its full length and leaves a rest that is empty or starts with a slash.
        rest = std::string_view(full).substr(cwd == "/" ? 0 : cwd.size());
    } else if (!data.empty() && isUnder(full, data)) {
        rest = std::string_view(full).substr(data == "/" ? 0 : data.size());
    } else {
        // The list is asked only for paths outside all three roots; a picked path inside one of
        // them is re-rooted like any other, which the message further down reports.
        if (std::string picked = listAdmits(writeAllowList, full); !picked.empty()) return picked;
        debugOutputStream.print("Path refused (outside the save area): %s\n", full.c_str());
        return {};
    }
    std::string result = rootInto(save, rest);
    if (result.empty()) {
        debugOutputStream.print("Path refused (leaves the save area): %s\n", full.c_str());
    } else if (isPathAllowed(writeAllowList, full)) {
        debugOutputStream.print("Picked path re-rooted into the save area: %s\n", result.c_str());
    }
    return result;
}

// The read-side counterpart of resolveSavePath: names under the bundle or the current directory
// are re-rooted into the bundle, others need an entry in the read list. Refusals are not logged
// here.
std::string resolveBundlePath(std::string_view name) {
    if (name.empty()) return {};
    std::string full = normalisePath(name);
    if (full.empty()) return {};
    std::string bundle = rootPath(dataFileDirectory());
    std::string cwd = normalisePath(currentDirectoryText());
    std::string result;
    // Tells "belongs to the bundle but was refused" from "belongs to no root": the first must stay
    // refused and not get a second chance through the read list.
    bool rooted = false;
    if (!bundle.empty()) {
        if (isUnder(full, bundle)) {
            rooted = true;
            result = rootInto(bundle, std::string_view(full).substr(bundle == "/" ? 0 : bundle.size()));
        } else if (!cwd.empty() && isUnder(full, cwd)) {
            rooted = true;
            result = rootInto(bundle, std::string_view(full).substr(cwd == "/" ? 0 : cwd.size()));
        }
    }
    if (!rooted) result = listAdmits(readAllowList, full);
    // A bundle that holds the save areas must not hand out their files.
    if (!result.empty() && liesUnder(result, saveAreasRoot())) return {};
    return result;
}

// Asks for the type alone and follows links, so a file this user may not open still counts,
// whereas fileExists requires that it can be opened for reading.
bool isExistingFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool saveFileExists(std::string_view name) { return fileExists(resolveSavePath(name)); }
bool bundleFileExists(std::string_view name) { return fileExists(resolveBundlePath(name)); }
int64_t saveFileSize(std::string_view name) { return fileSize(resolveSavePath(name)); }
int64_t bundleFileSize(std::string_view name) { return fileSize(resolveBundlePath(name)); }

namespace {

// A descriptor of a regular file, or -1. The open does not block, so a pipe or
// a device is refused instead of waiting for a writer; the flag is cleared after.
int openRegularDescriptor(const std::string& path, int flags, struct stat* st) {
    if (path.empty() || path.find('\0') != std::string::npos) return -1;
    // The mode 0666, reduced by the process's umask, matters only when the flags hold O_CREAT;
    // O_CLOEXEC keeps the descriptor out of programs started later.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

int openRegularFile(const std::string& path, struct stat* st) { return openRegularDescriptor(path, O_RDONLY, st); }

}  // namespace

bool fileExists(const std::string& path) {
    struct stat st;
    int fd = openRegularFile(path, &st);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The size is -1 when the file cannot be opened, which keeps it apart from an empty file's 0.
int64_t fileSize(const std::string& path) {
    struct stat st;
    int fd = openRegularFile(path, &st);
    if (fd < 0) return -1;
    ::close(fd);
    return int64_t(st.st_size);
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxSize) {
    struct stat st;
    int fd = openRegularFile(path, &st);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    // The size is checked before memory is reserved for it, so a huge file costs no allocation; a
    // file of exactly maxSize bytes is accepted.
    bool ok = st.st_size >= 0 && uint64_t(st.st_size) <= maxSize;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        // read may deliver less than asked, so the loop goes on until the size seen at opening is
        // reached. A signal's interruption is retried; an early end, as when the file shrank
        // meanwhile, makes the whole read fail instead of returning part of it.
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> readSaveFile(std::string_view name, uint64_t maxSize) {
    return readWholeFile(resolveSavePath(name), maxSize);
}

std::optional<std::vector<uint8_t>> readBundleFile(std::string_view name, uint64_t maxSize) {
    return readWholeFile(resolveBundlePath(name), maxSize);
}

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
    if (path.empty() || path.find('\0') != std::string::npos || !mode) return nullptr;
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') return nullptr;
    std::string m;
    bool update = false;
    for (const char* c = mode; *c; ++c) {
        // The text-mode letter is left out, as Linux makes no difference between text and binary
        // files.
        if (*c != 't') m += *c;
        update = update || *c == '+';
    }
    // "ab" gives O_WRONLY with O_CREAT and O_APPEND, "r+b" gives O_RDWR without creating. The
    // access must agree with the mode handed to fdopen below.
    int flags = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] != 'r') flags |= O_CREAT;
    if (mode[0] == 'a') flags |= O_APPEND;
    struct stat st;
    int fd = openRegularDescriptor(path, flags, &st);
    if (fd < 0) return nullptr;
    // Truncated only once it is known to be a regular file.
    if (mode[0] == 'w' && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, m.c_str());
    // The stream takes over the descriptor only when fdopen succeeds; until then it has to be
    // closed here.
    if (!f) ::close(fd);
    return f;
}

// The text completes a sentence that starts with the file's name; an empty one means that no
// obstacle to reading was found. Write permission is not examined, so refuseLog puts its own
// wording in place of an empty reason.
std::string unreadableFileReason(const std::string& path) {
    struct stat st;
    if (path.empty() || path.find('\0') != std::string::npos) return "no such file";
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "no such file";
        return std::string("cannot be examined (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
    if (S_ISFIFO(st.st_mode)) return "is a pipe, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a regular file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be opened (") + std::strerror(errno) + ")";
    return {};
}

// Takes the path as it is, without the resolvers, and writes in place: the old content is gone
// once the file is open, so a failure can leave it cut short. writeSaveFile is the variant that
// keeps the old file.
bool writeWholeFile(const std::string& path, const void* data, size_t size) {
    std::FILE* f = openFileUtf8(path, "wb");
    if (!f) {
        debugErrorStream.write("A file could not be opened for writing\n");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size && bytes) {
        size_t n = std::fwrite(bytes + done, 1, size - done, f);
        if (n == 0) break;
        done += n;
    }
    // fclose hands over what is still buffered, so an error such as a full disk may show up only
    // here.
    bool closed = std::fclose(f) == 0;
    return done == size && closed;
}

// Written to a temporary file beside the target, synced, then renamed over it,
// so a failed or interrupted save leaves the old file as it was.
bool writeSaveFile(std::string_view name, const void* data, size_t size) {
    SaveFileWriter writer;
    return writer.open(name) && writer.write(data, size) && writer.commit();
}

SaveFileWriter::~SaveFileWriter() { discard(); }

bool SaveFileWriter::open(std::string_view name) {
    // Reusing a writer drops an uncommitted save and its temporary file.
    discard();
    std::string path = resolveSavePath(name);
    if (path.empty()) return false;
    std::string save = rootPath(saveDirectory());
    // Directories are made only inside the save area; a picked path elsewhere needs its directory
    // to exist already.
    if (isUnder(path, save)) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        // Asked again now that the directories exist, since the answer from resolveSavePath was
        // given while some of them could still be missing.
        if (!liesUnder(path, save)) return false;
    }
    // Placed in the target's directory so that the rename stays on one file system, where it
    // replaces the target in one step. mkstemp overwrites the six X in this text with the name it
    // created.
    std::string temporary = path + ".partXXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // Both names are set only after every step has succeeded, so after a failed open discard finds
    // nothing to remove.
    path_ = path;
    temporary_ = temporary;
    return true;
}

bool SaveFileWriter::write(const void* data, size_t size) {
    if (!file_) return false;
    // Zero bytes succeed even with null data; null data with a size fails.
    return size == 0 || (data && std::fwrite(data, 1, size, file_) == size);
}

bool SaveFileWriter::commit() {
    if (!file_) return false;
    // fflush moves the stream's buffer to the kernel and fsync from there to the disk, so the
    // order matters. Both must precede the rename, or a crash could leave the new name on
    // incomplete data.
    const bool synced = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    // The stream is gone even when fclose fails; the null keeps discard from closing it twice.
    file_ = nullptr;
    if (!synced || !closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    // The temporary name no longer exists after the rename; forgetting it keeps the destructor's
    // discard from unlinking it.
    temporary_.clear();
    // The rename itself reaches the disk with the directory.
    const std::string directory = fs::path(path_).parent_path().string();
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    // The new file is already in place, so a directory that cannot be opened or synced does not
    // turn the result into a failure.
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return true;
}

// May be called in any state and repeatedly: after a commit or a failed open both members are
// empty and nothing happens.
void SaveFileWriter::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool deleteSaveFile(std::string_view name) {
    std::string path = resolveSavePath(name);
    struct stat st;
    // lstat looks at the entry itself, so a link is removed as a link and its target stays;
    // directories are refused.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

std::string executableDirectory() {
    std::error_code ec;
    // On Linux this link names the running program's file, whatever the current directory or the
    // command line says. The result ends in a slash, or is empty when the link cannot be read.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}
