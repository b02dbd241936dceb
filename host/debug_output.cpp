/*
 * Formats messages and writes them to the console stream and, when a path is set, to a log file
 * opened for append and closed again on each write.
 */
#include "host/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

DebugOutput debugOutputStream(false);
DebugOutput debugErrorStream(true);
bool consoleEchoOff = false;
const char* outputLogPath = nullptr;
const char* errorLogPath = nullptr;

void DebugOutput::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printV(format, args);
    va_end(args);
}

void DebugOutput::printV(const char* format, va_list args) {
    va_list copy;
    // The measuring call uses up its argument list, so it works on a copy and leaves args for the
    // real formatting below.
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
    // consoleEchoOff silences the log stream alone; errors still reach the console.
    if (!consoleEchoOff || isErrorStream) {
        std::FILE* out = isErrorStream ? stderr : stdout;
        std::fputs(text, out);
        std::fflush(out);
    }
    const char* logPath = isErrorStream ? errorLogPath : outputLogPath;
    if (logPath) {
        if (std::FILE* f = std::fopen(logPath, "ab")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
}

void DebugOutput::flush() {
    std::fflush(isErrorStream ? stderr : stdout);
}
