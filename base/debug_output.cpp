#include "base/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_context.h"
#include "base/path_layer.h"
#include "base/tracking_allocator.h"
#include "platform/error_dialog.h"

DebugOutput debugOutputStream(false);
DebugOutput debugErrorStream(true);
bool consoleEchoOff = false;
bool consoleEchoPaused = false;
const char* outputLogPath = nullptr;
const char* errorLogPath = nullptr;
bool debuggerCaptureOn = false;
void (*appendDebuggerCapture)(const char* text) = nullptr;

namespace {

// The game's display name, handed over by the loader when it reads the general chunk.
std::string gameCaption;

const char* gameDisplayCaption() { return gameCaption.empty() ? kDefaultDisplayName : gameCaption.c_str(); }

// Owned blocks of the dialog module, freed at shutdown.
std::vector<void*> dialogTable;

// A log that cannot be opened is said once on standard error and left off.
void refuseLog(const char*& logPath, bool errors) {
    std::string reason = unreadableFileReason(logPath);
    if (reason.empty() || reason == "no such file") reason = "cannot be opened for writing";
    std::fprintf(stderr, "The %s log %s %s; it is off\n", errors ? "error" : "output", logPath, reason.c_str());
    logPath = nullptr;
}

}  // namespace

const char* (*currentWindowCaption)() = gameDisplayCaption;

void setGameDisplayCaption(const char* name) { gameCaption = name ? name : ""; }

void DebugOutput::print(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    printV(format, args);
    va_end(args);
}

void DebugOutput::printV(const char* format, va_list args) {
    if (!format) return;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(n));
    write(text.c_str());
}

void DebugOutput::write(const char* text) {
    if (!text) return;
    // The console copy is whole; the errors' copy stays on standard error.
    if (isErrorStream) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    } else if (!consoleEchoOff && !consoleEchoPaused) {
        std::fputs(text, stdout);
    }
    size_t length = std::strlen(text);
    if (length > kDebugMessageLimit) length = kDebugMessageLimit;
    char cut[kDebugMessageLimit + 1];
    std::memcpy(cut, text, length);
    cut[length] = '\0';
    if (debuggerCaptureOn && appendDebuggerCapture) appendDebuggerCapture(cut);
    // Opened, appended and closed per message, so each reaches the file at once.
    // Only a regular file is a log: a pipe or a device is refused, never waited on.
    const char*& logPath = isErrorStream ? errorLogPath : outputLogPath;
    if (logPath) {
        if (std::FILE* f = openFileUtf8(logPath, "ab")) {
            std::fwrite(cut, 1, length, f);
            std::fclose(f);
        } else {
            refuseLog(logPath, isErrorStream);
        }
    }
    std::fflush(stdout);
}

void DebugOutput::flush() {
    std::fflush(isErrorStream ? stderr : stdout);
}

void copyTrimmed(char** out, const char* text) {
    if (*out) {
        freeTracked(*out);
        *out = nullptr;
    }
    if (!text) return;
    // Taken unsigned: only controls and the space go, never the bytes of a
    // non-ASCII letter at either end.
    const char* begin = text;
    while (*begin && static_cast<unsigned char>(*begin) <= 32) ++begin;
    size_t length = std::strlen(begin);
    while (length > 0 && static_cast<unsigned char>(begin[length - 1]) <= 32) --length;
    char* copy = static_cast<char*>(allocateTracked(length + 1));
    if (!copy) return;
    std::memcpy(copy, begin, length);
    copy[length] = '\0';
    *out = copy;
}

void releaseDialogTable() {
    for (void*& block : dialogTable) {
        if (block) freeTracked(block);
        block = nullptr;
    }
}

void finishDebugOutput() {}

int showErrorBox(const char* text) {
    if (runtimeErrorHooks.prepareForModalDialog) runtimeErrorHooks.prepareForModalDialog();
    const char* caption = currentWindowCaption ? currentWindowCaption() : nullptr;
    platform::showErrorBox(caption ? caption : kDefaultDisplayName, text ? text : "");
    return 1;
}
