#pragma once
// The runtime's two text streams: the log (standard output) and the error stream
// (standard error). Each may also be appended to a log file.
#include <cstdarg>
#include <cstdint>

class DebugOutputBase {
public:
    virtual ~DebugOutputBase() = default;
    virtual void flush() {}
    virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class DebugOutput : public DebugOutputBase {
public:
    explicit DebugOutput(bool errorStream) : isErrorStream(errorStream) {}
    // Formatted message; the text is printed as it stands.
    void print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void printV(const char* format, va_list args);
    // Plain text, never taken as a format.
    void write(const char* text);
    void flush() override;

    uint8_t isErrorStream;
};

extern DebugOutput debugOutputStream;  // the log
extern DebugOutput debugErrorStream;   // errors

// Log settings (set from the command line).
extern bool consoleEchoOff;
extern const char* outputLogPath;  // null when no log file
extern const char* errorLogPath;
