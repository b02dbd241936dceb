/*
 * Wraps operating-system services for the host and the script file built-ins: program starts,
 * environment lookups, path text, directories and this run's temporary directory. Both
 * program-starting calls go through startProgram, and the process id is then either waited for or
 * remembered. initTempDirectory makes the temporary directory, stores its path in gTempDirectory
 * and registers the removal at exit; uniqueTempFileName and removeTempDirectory work from that
 * shared path. installFileBuiltinServices puts four of these services into fileBuiltinHooks, so it
 * has to run before scripts can reach them there.
 */
#include "host/os_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/command_line.h"
#include "io/file_builtins.h"
#include "platform/message_pump.h"
#include "platform/process.h"

namespace {

// Empty while there is no directory. Otherwise it must end with '/', since file names are appended
// to it directly.
std::string gTempDirectory;

constexpr const char* kOpenProgram = "xdg-open";
constexpr int64_t kWaitStepNanoseconds = 50000000;  // 50 ms between polls of a waited-for program

std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Waits for a started program, keeping the window responsive.
void waitForChild(int pid) {
    while (!platform::childHasEnded(pid)) {
        platform::runMessagePumpStep();
        timespec pause{0, long(kWaitStepNanoseconds)};
        nanosleep(&pause, nullptr);
    }
}

int startProgram(std::vector<std::string> arguments, const char* directory) {
    platform::reapEndedChildren();
    return platform::spawnProgram(arguments, textOrEmpty(directory));
}

// Deletes the directory name inside parentFd and everything in it, never
// following a link: links are unlinked like files.
bool deleteTreeAt(int parentFd, const char* name) {
    // O_NOFOLLOW makes the open fail on a link, and O_DIRECTORY on anything else that is no
    // directory. The descriptor then pins this directory, so the entries below are looked up in it
    // even if its path changes meanwhile.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // On success dir owns fd and closedir closes both; fd is closed by hand just on failure.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; a cleared errno tells the two
        // apart.
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char* n = entry->d_name;
        if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0)) continue;
        struct stat st;
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        // A link to a directory is not S_ISDIR here, because fstatat did not follow it, so it goes
        // to unlinkat. Each nested level keeps one descriptor open until its own loop ends.
        bool removed = S_ISDIR(st.st_mode) ? deleteTreeAt(fd, n) : unlinkat(fd, n, 0) == 0;
        if (!removed) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok && unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// Decodes the UTF-8 sequence at p (up to end); invalid bytes decode as themselves.
uint32_t decodeAt(const unsigned char* p, const unsigned char* end) {
    unsigned char b = *p;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || end - p <= extra) return b;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 extra bytes. E2 82
    // AC gives 2, then 0x82, then 0x20AC.
    uint32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
}

// The temporary names' own generator, seeded once from the system.
std::minstd_rand& tempNameGenerator() {
    static std::minstd_rand generator{std::random_device{}()};
    return generator;
}

}  // namespace

bool runProcess(const char* program, const char* parameters, const char* directory, bool wait) {
    if (!program || !*program) return false;
    std::vector<std::string> arguments{program};
    for (std::string& token : splitCommandLine(parameters)) arguments.push_back(std::move(token));
    int pid = startProgram(std::move(arguments), directory);
    if (pid < 0) return false;
    if (wait) {
        waitForChild(pid);
    } else {
        platform::rememberUnwaitedChild(pid);
    }
    return true;
}

bool shellExecute(const char* file, const char* parameters, const char* directory) {
    if (!file || !*file) return false;
    if (parameters && *parameters) return runProcess(file, parameters, directory, false);
    int pid = startProgram({kOpenProgram, file}, directory);
    if (pid < 0) return false;
    platform::rememberUnwaitedChild(pid);
    return true;
}

std::optional<std::string> getEnvironmentVariableUtf8(const char* name) {
    if (!name) return std::nullopt;
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string currentDirectory() {
    std::vector<char> buffer(256);
    // ERANGE means the buffer is too small: 256 bytes become 512, 1024 and so on. Other errors,
    // such as a deleted current directory, give an empty text.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool isExistingDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryUtf8(const std::string& path) { return !path.empty() && ::mkdir(path.c_str(), 0777) == 0; }

bool createDirectoryTree(std::string& path) {
    if (path.empty()) return false;
    stripTrailingBackslash(path);
    if (path.size() <= 2 || isExistingDirectory(path)) return true;
    // Works upward until a directory exists, then makes each level on the way back, since mkdir
    // makes one level at a time: with /srv/a present, /srv/a/b/c makes b, then c.
    std::string parent = directoryOfPath(path);
    if (parent == path) return true;
    if (!createDirectoryTree(parent)) return false;
    // A path ending in '/' names its parent again: it exists by now.
    return createDirectoryUtf8(path) || isExistingDirectory(path);
}

const char* findLastCodePoint(const char* text, uint32_t codePoint) {
    if (!text) return nullptr;
    auto* begin = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = begin;
    while (*end) ++end;
    const unsigned char* p = end;
    // Steps back one byte, then over continuation bytes (10xxxxxx) to a lead byte, so a match
    // begins at the start of a sequence.
    while (p > begin) {
        --p;
        while (p > begin && (*p & 0xC0) == 0x80) --p;
        if (decodeAt(p, end) == codePoint) return reinterpret_cast<const char*>(p);
    }
    return nullptr;
}

std::string directoryOfPath(const std::string& path) {
    // A backslash wins even over a slash that comes later: a\b/c gives a here and b/c from
    // fileNameOfPath.
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0) return {};
    return path.substr(0, cut);
}

std::string fileNameOfPath(const std::string& path) {
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string driveOfPath(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return path.substr(0, 2);
    return {};
}

std::string extensionOfPath(const std::string& path) {
    size_t separator = path.find_last_of("\\/");
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: v1.2/readme has no extension.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
    return path.substr(dot);
}

void stripTrailingBackslash(std::string& text) {
    if (text.size() >= 2 && text.back() == '\\') text.pop_back();
}

bool isBackslashAt(const std::string& text, size_t index) {
    return index > 0 && index < text.size() && text[index] == '\\';
}

bool deleteDirectoryTree(const char* path) {
    if (!path || !*path) return false;
    return deleteTreeAt(AT_FDCWD, path);
}

std::string findTempDirectory() {
    std::string base;
    for (const char* name : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            base = value;
            break;
        }
    }
    if (base.empty()) base = "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = base + "/playform-XXXXXX";
    // mkdtemp fills the six X in place and makes the directory open to this user alone.
    if (!mkdtemp(pattern.data())) {
        debugErrorStream.print("No temporary directory could be made in %s\n", base.c_str());
        return {};
    }
    return pattern + "/";
}

void initTempDirectory() {
    // A run that ends early (exit code 1 when no game could be read) still removes it.
    static bool removalRegistered = false;
    // Registered once, however often this runs; a failed registration is tried again at the next
    // call.
    if (!removalRegistered) removalRegistered = std::atexit(removeTempDirectoryAtExit) == 0;
    setTempDirectory(findTempDirectory());
}

void setTempDirectory(const std::string& path) { gTempDirectory = path; }

const std::string& tempDirectory() { return gTempDirectory; }

std::string uniqueTempFileName(int32_t n) {
    std::uniform_int_distribution<int32_t> draw(0, 99999);
    std::string name;
    // Draws again while a regular file has the name, such as pf4711_3.tmp for n = 3. Nothing is
    // created here; that is left to the caller.
    do {
        name = gTempDirectory + "pf" + std::to_string(draw(tempNameGenerator())) + "_" + std::to_string(n) + ".tmp";
    } while (isExistingFile(name));
    return name;
}

void removeTempDirectory() {
    if (gTempDirectory.empty()) return;
    std::string path = gTempDirectory;
    // With a trailing '/' the system would follow a final link, which deleteTreeAt has to refuse.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    deleteDirectoryTree(path.c_str());
}

void removeTempDirectoryAtExit() {
    removeTempDirectory();
    gTempDirectory.clear();
}

void installFileBuiltinServices() {
    fileBuiltinHooks.runProcess = runProcess;
    fileBuiltinHooks.shellExecute = shellExecute;
    fileBuiltinHooks.environmentVariable = [](const char* name, std::string* value) {
        std::optional<std::string> found = getEnvironmentVariableUtf8(name);
        if (found) *value = std::move(*found);
        return found.has_value();
    };
    fileBuiltinHooks.deleteDirectoryTree = deleteDirectoryTree;
}
