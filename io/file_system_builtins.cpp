// Files and directories, directory searches, file-name parts, programs and the
// environment, for the file family. Names resolve through the path layer.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/file_search.h"
#include "base/path_layer.h"
#include "io/file_builtin_bodies.h"
#include "io/file_builtins.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// Resolved paths longer than these are refused: a cut path would name another file.
constexpr size_t kMaxResolvedPath = 1023;
// Applies to deleting, renaming and removing directories; the other built-ins here use the shorter
// limit.
constexpr size_t kMaxDeleteRenamePath = 2047;

// There is one search for the whole program: fileFindFirst discards the previous list, so searches
// cannot be nested.
FileNameList searchList;
bool searchActive = false;

// Null for an argument of another kind, which callers here answer with an empty text, an error or
// no action.
const char* stringArgument(Call& call, int32_t i) {
    return call.args[i].is(ValueKind::String) ? getArgString(call.args, i) : nullptr;
}

void setText(Call& call, const std::string& text) { call.result->setString(text.c_str()); }

// A null name and a path over the limit both give an empty string, so callers have to test for
// empty before using the path. A path exactly as long as the limit is kept.
std::string savePath(const char* name, size_t limit = kMaxResolvedPath) {
    std::string path = name ? resolveSavePath(name) : std::string();
    return path.size() <= limit ? path : std::string();
}

std::string bundlePath(const char* name) {
    std::string path = name ? resolveBundlePath(name) : std::string();
    return path.size() <= kMaxResolvedPath ? path : std::string();
}

// lstat looks at the entry itself, so a link counts even when its target is gone. isDirectory
// below uses stat, which follows links, so a link to a directory passes there.
bool entryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Save-then-bundle: the resolved path of an existing file, or empty.
std::string existingPath(const char* name) {
    if (!name) return "";
    // A file in the save area decides the answer: if its path is too long the result is empty, and
    // the bundle is not tried.
    if (saveFileExists(name)) return savePath(name);
    if (bundleFileExists(name)) return bundlePath(name);
    return "";
}

// Accepts both separators and takes whichever comes last, so "a/b\c" splits before "c".
size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The part before the last backslash or slash; empty when there is none.
std::string directoryPart(const std::string& path) {
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The directory part, or for a bare name that exists, that of its resolved path.
std::string directoryOrResolved(const std::string& path) {
    std::string directory = directoryPart(path);
    // For a bare name such as "level.txt" the directory comes from the file found in the save area
    // or the bundle; if it is in neither, the result stays empty.
    if (directory.empty()) directory = directoryPart(existingPath(path.c_str()));
    return directory;
}

std::string baseNamePart(const std::string& path) {
    const size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

// Safe to repeat: with no list and no active search, fileFindNext answers an empty text until the
// next fileFindFirst.
void endFileSearch() {
    searchList.clear();
    searchActive = false;
}

void fileExists(Call& call) {
    const char* name = getArgString(call.args, 0);
    // Each area has to hold the file and give a path within the limit, so a bundled file still
    // counts when the save path is refused.
    const bool found = name && ((saveFileExists(name) && !savePath(name).empty()) ||
                                (bundleFileExists(name) && !bundlePath(name).empty()));
    setRealResult(call.result, found ? 1 : 0);
}

void fileDelete(Call& call) {
    const char* name = getArgString(call.args, 0);
    // Only the save area is changed. If the bundle holds a file of the same name it shows through
    // again, and fileExists can still answer 1 after a successful delete.
    const bool deleted = name && saveFileExists(name) && !savePath(name, kMaxDeleteRenamePath).empty() &&
                         deleteSaveFile(name);
    setRealResult(call.result, deleted ? 1 : 0);
}

void fileRename(Call& call) {
    setRealResult(call.result, 0);
    const char* from = getArgString(call.args, 0);
    const char* to = getArgString(call.args, 1);
    // A file found only in the bundle cannot be renamed. Both names resolve in the save area, so
    // the renamed file stays there; on POSIX systems an existing destination file is replaced.
    if (!from || !to || !saveFileExists(from)) return;
    const std::string source = savePath(from, kMaxDeleteRenamePath);
    const std::string destination = savePath(to, kMaxDeleteRenamePath);
    if (source.empty() || destination.empty()) return;
    setRealResult(call.result, std::rename(source.c_str(), destination.c_str()) == 0 ? 1 : 0);
}

// Answers 0 for success and -1 for failure, unlike the neighbouring built-ins, which answer 1 and
// 0. The source is read whole before the destination is written.
void fileCopy(Call& call) {
    setRealResult(call.result, -1);
    const char* from = getArgString(call.args, 0);
    const char* to = getArgString(call.args, 1);
    std::optional<std::vector<uint8_t>> bytes;
    if (from && saveFileExists(from) && !savePath(from).empty()) {
        bytes = readSaveFile(from);
    } else if (from && bundleFileExists(from) && !bundlePath(from).empty()) {
        bytes = readBundleFile(from);
    }
    if (!bytes) {
        debugOutputStream.print("file_copy: cannot open %s\n", from ? from : "(no name)");
        return;
    }
    // A null name gives an empty path, which is tested before writeSaveFile uses the name.
    const std::string destination = savePath(to);
    if (destination.empty() || !createParentDirectories(destination) ||
        !writeSaveFile(to, bytes->data(), bytes->size())) {
        debugOutputStream.print("file_copy: cannot write %s\n", to ? to : "(no name)");
        return;
    }
    setRealResult(call.result, 0);
}

void fileDirectoryExists(Call& call) {
    const char* name = getArgString(call.args, 0);
    setRealResult(call.result, name && (isDirectory(savePath(name)) || isDirectory(bundlePath(name))) ? 1 : 0);
}

void fileDirectoryCreate(Call& call) {
    const std::string path = savePath(getArgString(call.args, 0));
    if (path.empty()) return setRealResult(call.result, 0);
    std::error_code ec;
    // The return value is not used, since it is false for a directory that already existed; that
    // case should answer 1, so the test below looks at what is there. Passing ec keeps a failure
    // from throwing.
    std::filesystem::create_directories(path, ec);
    // What was made must still lie in the save area (no link led it elsewhere).
    setRealResult(call.result, isDirectory(path) && resolveSavePath(path) == path ? 1 : 0);
}

void fileDirectoryDelete(Call& call) {
    const char* name = stringArgument(call, 0);
    if (!name) return;
    const std::string path = savePath(name, kMaxDeleteRenamePath);
    // Never the save area itself, nor a name that resolved to nothing.
    if (path.empty() || path == normalisePath(saveDirectory())) return;
    if (fileBuiltinHooks.deleteDirectoryTree) fileBuiltinHooks.deleteDirectoryTree(path.c_str());
}

void fileFindFirst(Call& call) {
    // The old list goes first, so that a null mask or a search without matches leaves no earlier
    // names behind.
    endFileSearch();
    searchList.init();
    const char* mask = getArgString(call.args, 0);
    // One list takes the matches of both areas.
    if (mask) findMatchingFiles(searchList, savePath(mask), bundlePath(mask), getArgInt32(call.args, 1));
    searchActive = searchList.count() > 0;
    setText(call, searchActive ? searchList.names[0] : std::string());
}

void fileFindNext(Call& call) {
    std::string name;
    // The first name was already handed out by fileFindFirst, so the cursor moves before the name
    // is read. At the end it stays where it is, and further calls keep answering an empty text.
    if (searchActive && searchList.cursor + 1 < searchList.count()) name = searchList.names[size_t(++searchList.cursor)];
    setText(call, name);
}

void fileFindClose(Call&) { endFileSearch(); }

void fileAttributesBuiltin(Call& call) {
    const char* name = getArgString(call.args, 0);
    int32_t bits = 0;
    if (name) {
        const std::string save = savePath(name);
        // An entry in the save area hides the bundle's, whether it is a file or a directory. The
        // lstat test makes a link count as present too.
        bits = entryExists(save) ? fileAttributes(save) : fileAttributes(bundlePath(name));
    }
    // Bits outside 0x37 are dropped: 0xFF would be answered as 0x37.
    setRealResult(call.result, bits & 0x37);
}

// An argument that is not a string gives an empty text here, while the path and directory
// built-ins below raise an error.
void fileNameName(Call& call) {
    const char* path = stringArgument(call, 0);
    setText(call, path ? baseNamePart(path) : std::string());
}

void fileNamePath(Call& call) {
    const char* path = stringArgument(call, 0);
    if (!path) return raiseRuntimeError("file_name_path: the argument must be a string", true);
    const std::string directory = directoryOrResolved(path);
    // A backslash is added whichever separator the name used: "saves/a.txt" gives "saves\".
    setText(call, directory.empty() ? std::string() : directory + "\\");
}

void fileNameDir(Call& call) {
    const char* path = stringArgument(call, 0);
    if (!path) return raiseRuntimeError("file_name_dir: the argument must be a string", true);
    std::string directory = directoryOrResolved(path);
    // A doubled separator leaves one at the end, so "a//b" becomes "a". The size test keeps a
    // directory that is a single separator.
    if (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
    setText(call, directory);
}

void fileNameDrive(Call& call) {
    const char* path = stringArgument(call, 0);
    // A letter and a colon, or nothing (a fixed array: GCC misjudges a two-byte string assign).
    char drive[3] = {0, 0, 0};
    // The second character is read only after the first proved to be a letter, so an empty string
    // is not read past its terminator. "C:\x" gives "C:".
    if (path && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        drive[0] = path[0];
        drive[1] = ':';
    }
    setText(call, std::string(drive));
}

void fileNameExt(Call& call) {
    const char* path = stringArgument(call, 0);
    std::string ext;
    if (path) {
        // The last dot of the name part, as a path split takes it.
        const std::string name = baseNamePart(path);
        // Searching the name part keeps dots in directories out: "pack.v2/readme" gives nothing,
        // and "a.tar.gz" gives ".gz".
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) ext = name.substr(dot);
    }
    setText(call, ext);
}

void fileNameChangeExt(Call& call) {
    const char* path = stringArgument(call, 0);
    if (!path) return setText(call, "");
    const char* ext = getArgString(call.args, 1);
    const std::string extension = ext ? ext : "";
    std::string text = path;
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
        text = text.substr(0, dot) + extension;
    } else {
        // The dot is supplied only where the name had none: "save" with "txt" or ".txt" gives
        // "save.txt". An empty extension adds nothing.
        if (!extension.empty() && extension[0] != '.') text += '.';
        text += extension;
    }
    setText(call, text);
}

namespace {

// Only the person starting the game lets it start programs: a game cannot turn
// this on itself. Refused calls answer as a failed start, with the way to allow it.
bool programsAllowed(const char* member, const char* name) {
    if (commandLineSwitches.allowPrograms) return true;
    debugOutputStream.print("%s: not starting %s: this run does not allow games to start programs "
                            "(start playform with -allowprograms to allow it)\n",
                            member, name);
    return false;
}

}  // namespace

void fileExecuteProgram(Call& call) {
    const char* program = getArgString(call.args, 0);
    const char* arguments = getArgString(call.args, 1);
    const bool wait = getArgBool(call.args, 2);
    const char* name = program ? program : "(no name)";
    // The permission is asked before a hook is touched, so a refused call starts nothing and
    // answers -1.
    if (!programsAllowed("file_execute_program", name)) return setRealResult(call.result, -1);
    // A missing or empty program name, or a hook that is not set, counts as a failed start.
    const bool started = program && *program && fileBuiltinHooks.runProcess &&
                         fileBuiltinHooks.runProcess(program, arguments ? arguments : "", nullptr, wait);
    if (!started) debugOutputStream.print("file_execute_program: cannot start %s\n", name);
    setRealResult(call.result, started ? 0 : -1);
}

void fileExecuteShell(Call& call) {
    // An argument that is not a string leaves this 0 although nothing is started; a refused or
    // failed start answers -1.
    setRealResult(call.result, 0);
    const char* document = stringArgument(call, 0);
    if (!document) return;
    if (!programsAllowed("file_execute_shell", document)) return setRealResult(call.result, -1);
    const char* arguments = getArgString(call.args, 1);
    // A leading '-' would reach the opener as an option of its own.
    const bool started = document[0] != '-' && fileBuiltinHooks.shellExecute &&
                         fileBuiltinHooks.shellExecute(document, arguments ? arguments : "", nullptr);
    if (!started) {
        debugOutputStream.print("file_execute_shell: cannot open %s\n", document);
        setRealResult(call.result, -1);
    }
}

void fileEnvironmentVariable(Call& call) {
    const char* name = stringArgument(call, 0);
    std::string value;
    // Without a hook, or with no string argument, value stays empty and the script gets an empty
    // text.
    if (name && fileBuiltinHooks.environmentVariable) fileBuiltinHooks.environmentVariable(name, &value);
    setText(call, value);
}
