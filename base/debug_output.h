#pragma once
// The runtime's two text streams: the log (standard output) and the error stream
// (standard error). Each message goes whole to the console, and cut to 4095
// bytes to the debugger's capture and to the stream's log file.
#include <cstdarg>
#include <cstddef>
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
    // Formatted message; a null format writes nothing.
    void print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void printV(const char* format, va_list args);
    // Plain text, never taken as a format; the same copies as print.
    void write(const char* text);
    void flush() override;

    uint8_t isErrorStream;
};

extern DebugOutput debugOutputStream;  // the log
extern DebugOutput debugErrorStream;   // errors

// The longest text the capture and the log files receive of one message.
constexpr size_t kDebugMessageLimit = 4095;

// Log settings (set from the command line).
extern bool consoleEchoOff;  // no copy of the log stream on standard output
// Set around start-up and shut-down so the console shows the game's own output;
// the log file still receives every line.
extern bool consoleEchoPaused;
extern const char* outputLogPath;  // null when no log file
extern const char* errorLogPath;
// Set once the debugger link listens: every message is also captured for it.
extern bool debuggerCaptureOn;
// The debugger link's capture; it drops a text that does not fit. Null: none.
extern void (*appendDebuggerCapture)(const char* text);

// Replaces the owned (tracked) text in *out by a copy of text without the bytes
// 0 to 32 at either end; a null text gives null.
void copyTrimmed(char** out, const char* text);

// Shutdown steps of the module: the table of owned dialog blocks is freed and
// cleared; finishDebugOutput has nothing to do.
void releaseDialogTable();
void finishDebugOutput();

// The topmost message box for errors outside the script run, with the window
// caption as its title. Returns the box's result (1, its OK button).
int showErrorBox(const char* text);
// The current window caption; until the window layer installs its own, the
// game's display name. Never null.
extern const char* (*currentWindowCaption)();
// The name the default caption shows (the game's display name); empty gives kDefaultDisplayName.
void setGameDisplayCaption(const char* name);
// The caption of dialogs before any game names itself.
constexpr const char* kDefaultDisplayName = "playform";
