/*
 * Turns names given by games into real paths in one of two areas, the writable save area or the
 * data file's directory, and reads or writes files there. resolveSavePath and resolveBundlePath
 * share resolveInto, which makes the name relative to a root, resolves its dots as text and then
 * checks links on disk. An empty result means refused, and the existence, read and write calls
 * treat it as no file. The roots come from gSaveGameName and gDataFileDirectory, so their setters
 * belong before the first lookup.
 */
#include "host/path_layer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/debug_output.h"

namespace fs = std::filesystem;

namespace {

std::string gSaveGameName = "game";
std::string gDataFileDirectory;

std::string homeDirectory() {
    // An unset or relative $HOME is passed over for the user's password entry, and /tmp is the
    // last resort.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// True when path lies at or under root, comparing whole components.
bool isUnder(const fs::path& path, const fs::path& root, fs::path* rest) {
    // Whole components are compared, so /data/game2 is not under /data/game, as a plain prefix
    // test would say.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the empty last element of a root with a trailing '/'
        if (p == path.end() || *p != *r) return false;
    }
    fs::path out;
    for (; p != path.end(); ++p) out /= *p;
    if (rest) *rest = out;
    return true;
}

fs::path withoutTrailingSlash(const std::string& dir) {
    // /data/x/ normalises to a path with an empty last component; taking the parent drops it. A
    // bare / stays as it is.
    fs::path p = fs::path(dir).lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// Resolves a relative name into root by whole components; false when ".." would climb out.
bool appendRelative(const fs::path& root, const fs::path& relative, fs::path* out) {
    std::vector<fs::path> parts;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        // ".." takes back the last kept component: a/../b gives b, while a/../../b is refused at
        // the second "..".
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    fs::path result = root;
    for (const fs::path& part : parts) result /= part;
    *out = result;
    return true;
}

// Symbolic links along the existing part of the path must not lead out of the root.
bool staysInsideAfterLinks(const fs::path& candidate, const fs::path& root) {
    std::error_code ec;
    // weakly_canonical follows links in the part that exists and normalises the rest, so a file
    // that is yet to be made can be checked too. The root is resolved as well, because it may
    // itself be reached through a link.
    fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec) return false;
    fs::path realCandidate = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    return isUnder(realCandidate, realRoot, nullptr);
}

std::string resolveInto(const std::string& rootText, std::string_view name, bool isSaveArea) {
    // A NUL inside the name would end the path early once it is passed on as a C string, so the
    // path checked and the path opened would differ.
    if (rootText.empty() || name.empty() || name.find('\0') != std::string_view::npos) return {};
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    fs::path root = withoutTrailingSlash(rootText);
    fs::path given(text);
    fs::path relative;
    if (given.is_absolute()) {
        fs::path normal = given.lexically_normal();
        std::error_code ec;
        fs::path current = fs::current_path(ec);
        // The first root that matches gives the relative rest. With the data file in /opt/g, the
        // save name /opt/g/cfg.ini becomes cfg.ini in the save area.
        if (isUnder(normal, root, &relative)) {
        } else if (!gDataFileDirectory.empty() && isUnder(normal, withoutTrailingSlash(gDataFileDirectory), &relative)) {
        } else if (!ec && isUnder(normal, current, &relative)) {
        } else {
            if (isSaveArea) debugOutputStream.print("Path refused (outside the save area): %s\n", text.c_str());
            return {};
        }
    } else {
        relative = given;
    }
    fs::path candidate;
    // The text check fills candidate, so it has to come before the link check.
    if (!appendRelative(root, relative, &candidate) || !staysInsideAfterLinks(candidate, root)) {
        if (isSaveArea) debugOutputStream.print("Path refused (leaves the save area): %s\n", text.c_str());
        return {};
    }
    return candidate.string();
}

}  // namespace

void setSaveAreaGameName(std::string_view gameName) {
    std::string name;
    for (char c : gameName) name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (name.empty() || name == "." || name == "..") name = "game";
    gSaveGameName = name;
}

namespace {

// The directory that holds every game's save area ($XDG_DATA_HOME/playform).
std::string saveAreasRoot() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored and the default under the home directory is used.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = homeDirectory() + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/playform";
}

// True when path, after links, lies at or under root's real location.
bool liesUnder(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec) return false;
    fs::path realPath = fs::weakly_canonical(path, ec);
    return !ec && isUnder(realPath, realRoot, nullptr);
}

}  // namespace

std::string saveDirectory() { return saveAreasRoot() + "/" + gSaveGameName + "/"; }

bool setDataFileDirectory(std::string_view directory) {
    gDataFileDirectory = std::string(directory);
    if (!gDataFileDirectory.empty() && gDataFileDirectory.back() != '/') gDataFileDirectory += '/';
    // The bundle is read-only and extensions load from it: a directory that any
    // game can write into never becomes one.
    if (!gDataFileDirectory.empty() && liesUnder(withoutTrailingSlash(gDataFileDirectory), saveAreasRoot())) {
        debugOutputStream.print("The data file lies in a save area: this run has no bundle files\n");
        // An empty root makes resolveInto refuse each bundle name.
        gDataFileDirectory.clear();
        return false;
    }
    return true;
}

const std::string& dataFileDirectory() { return gDataFileDirectory; }

std::string resolveSavePath(std::string_view name) { return resolveInto(saveDirectory(), name, true); }

std::string resolveBundlePath(std::string_view name) {
    std::string path = resolveInto(gDataFileDirectory, name, false);
    // A bundle that holds the save areas must not hand out their files.
    if (!path.empty() && liesUnder(path, saveAreasRoot())) return {};
    return path;
}

bool isExistingFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool saveFileExists(std::string_view name) { return isExistingFile(resolveSavePath(name)); }
bool bundleFileExists(std::string_view name) { return isExistingFile(resolveBundlePath(name)); }

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, uint64_t maxSize) {
    // Rules out directories and devices before the open, which could block on a pipe.
    if (!isExistingFile(path)) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> bytes;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        // ftell gives -1 on failure. The size is compared with maxSize before the buffer grows, so
        // an oversized file costs no memory.
        long size = std::ftell(f);
        if (size >= 0 && uint64_t(size) <= maxSize && std::fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize(size_t(size));
            ok = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        }
    }
    std::fclose(f);
    if (!ok) return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> readSaveFile(std::string_view name, uint64_t maxSize) {
    return readWholeFile(resolveSavePath(name), maxSize);
}

std::optional<std::vector<uint8_t>> readBundleFile(std::string_view name, uint64_t maxSize) {
    return readWholeFile(resolveBundlePath(name), maxSize);
}

bool writeSaveFile(std::string_view name, const void* data, size_t size) {
    std::string path = resolveSavePath(name);
    if (path.empty()) return false;
    std::error_code ec;
    // ec is not looked at: if a directory could not be made, the open below fails.
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The directories just made must not have let a link lead elsewhere.
    if (!staysInsideAfterLinks(path, withoutTrailingSlash(saveDirectory()))) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that the file is closed even after a short write. Buffered bytes may
    // be written just now, so its result counts too.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

std::string executableDirectory() {
    std::error_code ec;
    // Linux keeps the running program's path in this link.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}
