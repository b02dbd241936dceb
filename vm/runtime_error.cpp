#include "vm/runtime_error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/error_context.h"
#include "base/process_control.h"
#include "base/timing.h"
#include "base/utf8.h"
#include "base/tracking_allocator.h"
#include "platform/error_dialog.h"
#include "vm/instance_scope.h"
#include "vm/repeated_errors.h"
#include "vm/string_builder.h"
#include "vm/value.h"

namespace errorcontext {
extern std::string shaderName;
extern uint8_t shaderKind;
}  // namespace errorcontext

ScriptErrorStateRecord ScriptErrorState{};
bool quietEvaluation = false;

uint8_t errorsAreFatal = 0;
uint8_t showErrorDialogs = 1;
bool errorDialogsOff = false;

bool gameAborting = false;
RefString* lastErrorMessage = nullptr;
uint8_t errorSeenFlag = 0;
ErrorDialogStateRecord ErrorDialogState{};

namespace {

// Fixed texts of the report and the dialog.
constexpr const char* FatalPrefix = "FATAL ";  // six characters
constexpr const char* OutsideEventHeader = "ERROR in code outside any event";
constexpr const char* ShaderHeader = "ERROR in shader";
constexpr const char* SeparatorLine =
    "--------------------------------------------------------------------------------\n";
constexpr const char* CallStackHeader = "call stack:\n";
constexpr const char* NoSourceText = "<no message>";
constexpr const char* DialogHeading = "The game stopped on an error:";
constexpr const char* DialogTabText = "    ";
// Line directives that name generated code blocks carry the position number at their end.
constexpr const char* CodeNamePrefix = "codeblock_";
static_assert(std::char_traits<char>::length(CodeNamePrefix) == 10);

constexpr size_t LocationCapacity = 32768;
constexpr size_t MessageCapacity = 1024;

// Reads the trailing decimal number of a name that begins with the code-name prefix.
void takePositionFromName(const std::string& name, int32_t& position) {
    if (name.compare(0, 10, CodeNamePrefix) != 0) return;
    size_t end = name.size();
    size_t start = end;
    while (start > 10 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    if (start == end || end - start > 9) return;
    position = int32_t(std::stol(name.substr(start)));
}

// Appends formatted text to a bounded buffer; what does not fit is cut.
void appendBounded(std::vector<char>& buffer, size_t& used, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void appendBounded(std::vector<char>& buffer, size_t& used, const char* format, ...) {
    if (used + 1 >= buffer.size()) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.data() + used, buffer.size() - used, format, args);
    va_end(args);
    if (n < 0) return;
    used = std::min(buffer.size() - 1, used + size_t(n));
}

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(size_t(n));
    }
    va_end(args);
    return text;
}

// Non-fatal reports that repeat (an error in a step event comes back every
// step): the first is written whole, the later ones only counted, and each
// count is written as one line at most once a second and when the game ends.
struct RepeatedReport {
    std::string text;
    std::string summary;  // the report's place and message on one line
    int64_t count = 0;    // repeats not yet written
};
constexpr size_t RepeatedReportSlots = 16;
constexpr int64_t RepeatSummaryMicroseconds = 1000000;
std::vector<RepeatedReport> repeatedReports;
int64_t lastRepeatSummary = 0;
bool repeatingReport = false;  // set while a repeated report's dialog runs

// The lines between the report's first two separators, joined with spaces.
std::string reportSummary(const std::string& text) {
    size_t start = text.rfind(SeparatorLine, 0) == 0 ? std::strlen(SeparatorLine) : 0;
    size_t end = text.find(SeparatorLine, start);
    std::string summary = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    while (!summary.empty() && summary.back() == ' ') summary.pop_back();
    constexpr size_t Longest = 240;
    if (summary.size() > Longest) summary = summary.substr(0, utf8CutLength(summary.data(), summary.size(), Longest)) + "...";
    return summary;
}

void writeRepeatCount(RepeatedReport& report) {
    if (report.count == 0) return;
    debugErrorStream.print("The error \"%s\" happened %lld more %s.\n", report.summary.c_str(),
                           static_cast<long long>(report.count), report.count == 1 ? "time" : "times");
    report.count = 0;
}

// True when the report was written before: it is then counted, not written.
bool countRepeatedReport(const char* text) {
    for (RepeatedReport& report : repeatedReports) {
        if (report.text != text) continue;
        ++report.count;
        return true;
    }
    if (repeatedReports.size() >= RepeatedReportSlots) {
        writeRepeatCount(repeatedReports.front());
        repeatedReports.erase(repeatedReports.begin());
    }
    repeatedReports.push_back({text, reportSummary(text), 0});
    return false;
}

// Ends the game after a fatal error: only the launched game when this run
// came from a game switch, otherwise the process, once the frame loop has
// unwound and the shutdown has run.
void endGameAfterFatalError(int exitCode) {
    if (launchedByGameSwitch) {
        if (instanceScopeHooks.requestGameEnd) instanceScopeHooks.requestGameEnd();
        return;
    }
    requestFatalExit(exitCode);
}

// The report on the error stream, ending its line so that the next output
// starts on a line of its own.
void writeReportLine(const char* text) {
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        debugErrorStream.write(text);
        return;
    }
    std::string line(text, length);
    line += '\n';
    debugErrorStream.write(line.c_str());
}

void prepareForModalDialog() {
    if (runtimeErrorHooks.prepareForModalDialog) runtimeErrorHooks.prepareForModalDialog();
}

// The report with the dialog's line breaks: CR, LF and a CR/LF pair each end a
// line; tabs become spaces.
std::string dialogText(const char* report) {
    std::string out = DialogHeading;
    out += '\n';
    for (const char* p = report; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            out += '\n';
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else if (*p == '\t') {
            out += DialogTabText;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

void raiseRuntimeError(const char* message, bool fatal) {
    if (gameAborting) return;
    if (!message) message = NoSourceText;

    ErrorCallStack stack;
    if (runtimeErrorHooks.readCallStack) runtimeErrorHooks.readCallStack(stack);
    ErrorEventContext event;
    if (runtimeErrorHooks.readEventContext) runtimeErrorHooks.readEventContext(event);

    // The position names an action of a generated code block; plain code has none to name.
    int32_t position = event.positionNumber > 0 ? event.positionNumber + 1 : 0;
    if (stack.hasContext && stack.running.hasLineTable) takePositionFromName(stack.running.directiveName, position);

    // The call stack: the running code, then every caller's frame, innermost first.
    StringBuilder stackText;
    if (stack.hasContext && stack.callDepth > 0) {
        stackText.appendText(CallStackHeader);
        stackText.append("\t%s (line %d)\n", stack.running.displayName(), stack.running.line);
        for (const ErrorCodePosition& frame : stack.callers) {
            if (frame.hasLineTable) {
                stackText.append("\t%s (line %d): ", frame.displayName(), frame.line);
                stackText.appendText(frame.sourceLine.c_str());
                stackText.appendText("\n");
                takePositionFromName(frame.directiveName, position);
            } else {
                stackText.append("\t%s\n", frame.codeName.c_str());
            }
        }
    }

    // Where it happened, with the message.
    std::vector<char> location(LocationCapacity);
    size_t used = 0;
    // A shader's error is located at the shader, whatever event is running.
    if (event.eventKind == EventKindNone || errorcontext::shaderKind) {
        const char* header = errorcontext::shaderKind ? ShaderHeader : OutsideEventHeader;
        if (errorcontext::shaderName.empty()) {
            appendBounded(location, used, "%s:\n%s\n", header, message);
        } else {
            appendBounded(location, used, "%s %s:\n%s\n", header, errorcontext::shaderName.c_str(), message);
        }
    } else {
        if (fatal) appendBounded(location, used, "%s", FatalPrefix);
        if (position > 0) {
            appendBounded(location, used, "ERROR at position %d\nof ", position);
        } else {
            appendBounded(location, used, "ERROR in ");
        }
        if (event.eventKind == EventKindTimelineMoment) {
            appendBounded(location, used, "moment %d of timeline %s:\n%s\n", event.subtype, event.ownerName.c_str(),
                          message);
        } else {
            appendBounded(location, used, "%s for object %s:\n%s\n", event.eventName.c_str(),
                          event.ownerName.c_str(), message);
        }
    }

    StringBuilder report;
    report.appendText(SeparatorLine);
    report.appendText(location.data());
    if (stack.hasContext) {
        if (stack.running.hasLineTable) {
            report.append("at %s (line %d): ", stack.running.displayName(), stack.running.line);
            report.appendText(stack.running.sourceLine.c_str());
            report.appendText("\n");
        } else {
            report.append("at %s\n", stack.running.codeName.c_str());
        }
    }
    report.appendText(SeparatorLine);
    report.appendText(stackText.text());

    if (!gameAborting) showError(report.text(), fatal);
}

bool showError(const char* text, bool fatal) {
    if (gameAborting) return true;
    if (!text) text = "";
    if (errorsAreFatal) fatal = true;
    const bool repeated = !fatal && !quietEvaluation && countRepeatedReport(text);
    if (!errorDialogsOff) {
        prepareForModalDialog();
        repeatingReport = repeated;
        if (showErrorDialogs && showErrorDialog(text, !fatal)) fatal = true;
        repeatingReport = false;
    }
    if (runtimeErrorHooks.clearInputState) runtimeErrorHooks.clearInputState();

    lastErrorMessage = releaseString(lastErrorMessage);
    lastErrorMessage = RefString::create(text);

    if (!quietEvaluation) {
        // The counts come before a fatal report, the last lines of the run.
        if (fatal) reportRepeatedErrors(true);
        if (fatal || !repeated) writeReportLine(text);
    }
    errorSeenFlag = 1;

    if (fatal) {
        gameAborting = true;
        if (instanceScopeHooks.requestAbort) instanceScopeHooks.requestAbort();
        requestHostStop();
    }
    return fatal;
}

bool showErrorDialog(const char* text, bool canIgnore) {
    prepareForModalDialog();
    std::string shown = dialogText(text ? text : "");
    freeTracked(ErrorDialogState.text);
    ErrorDialogState.text = duplicateString(shown.c_str());
    ErrorDialogState.canIgnore = canIgnore ? 1 : 0;

    if (runtimeErrorHooks.debuggerTakesError && runtimeErrorHooks.debuggerTakesError(shown.c_str())) return false;
    return runErrorDialog() == platform::ErrorDialogEndAbort;
}

int runErrorDialog() {
    bool canIgnore = ErrorDialogState.canIgnore != 0;
    platform::ErrorDialogResult result = platform::runErrorDialog(ErrorDialogState.text, canIgnore);
    if (!result.shown && !repeatingReport) {
        debugErrorStream.write(result.endCode == platform::ErrorDialogEndAbort
                                   ? "error dialog: no display to show it, the game ends\n"
                                   : "error dialog: no display to show it, the error is ignored\n");
    }
    return result.endCode;
}

void raiseBuiltinError(const char* format, ...) {
    if (quietEvaluation) {
        ScriptErrorState.pending = 1;
        return;
    }
    char message[MessageCapacity];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    raiseRuntimeError(message, true);
    endGameAfterFatalError(BuiltinErrorExitCode);
}

void raiseInterpreterError(VMContext* context, const char* format, ...) {
    if (quietEvaluation) {
        if (runtimeErrorHooks.endInterpreterRun) runtimeErrorHooks.endInterpreterRun(context);
        ScriptErrorState.pending = 1;
        return;
    }
    char message[MessageCapacity];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    raiseRuntimeError(message, true);
    endGameAfterFatalError(InterpreterErrorExitCode);
}

void reportRepeatedErrors(bool now) {
    const int64_t time = getMicroseconds();
    if (!now && time - lastRepeatSummary < RepeatSummaryMicroseconds) return;
    lastRepeatSummary = time;
    for (RepeatedReport& report : repeatedReports) writeRepeatCount(report);
}

void logDebugMessage(const char* format, ...) {
    char message[MessageCapacity];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    debugOutputStream.write(message);
}

void recordScriptError(int32_t entryKind, const char* sourceText, int32_t position, const char* message) {
    prepareForModalDialog();
    if (ScriptErrorState.pending) return;
    ScriptErrorState.pending = 1;
    if (!sourceText) sourceText = "";
    if (!message) message = NoSourceText;

    int32_t length = int32_t(std::min<size_t>(std::strlen(sourceText), INT32_MAX));
    if (position < 0) position = 0;
    if (position > length) position = length;
    int32_t line = 1;
    int32_t lineStart = 0;
    for (int32_t i = 0; i < position; ++i) {
        if (sourceText[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // Columns count characters: UTF-8 continuation bytes and carriage returns are skipped.
    int32_t column = 1;
    for (int32_t i = lineStart; i < position; ++i) {
        unsigned char c = static_cast<unsigned char>(sourceText[i]);
        if (c != '\r' && (c & 0xC0) != 0x80) ++column;
    }
    int32_t lineEnd = lineStart;
    while (lineEnd < length && sourceText[lineEnd] != '\n') ++lineEnd;
    std::string lineText(sourceText + lineStart, size_t(lineEnd - lineStart));
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();

    std::string text = entryKind == 1
                           ? formatText("line %d: %s\nat column %d: %s", line, lineText.c_str(), column, message)
                           : formatText("in: %s\nat column %d: %s", sourceText, column, message);
    ScriptErrorState.text = releaseString(ScriptErrorState.text);
    ScriptErrorState.text = RefString::create(text.c_str());
}

void resetRuntimeErrorState() {
    gameAborting = false;
    clearProcessEndRequest();
    errorSeenFlag = 0;
    lastErrorMessage = releaseString(lastErrorMessage);
    ScriptErrorState.pending = 0;
    ScriptErrorState.text = releaseString(ScriptErrorState.text);
    freeTracked(ErrorDialogState.text);
    ErrorDialogState.text = nullptr;
    ErrorDialogState.canIgnore = 0;
    clearShaderErrorSource();
    repeatedReports.clear();
    lastRepeatSummary = 0;
}
