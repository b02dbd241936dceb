#include "host/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/timing.h"
#include "vm/builtins/extension_calls.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"

std::string commandLineToken;
std::vector<std::string> commandLineTokens;
std::string commandLineError;

namespace {

// The log paths the debug output reads; kept here so they outlive a reset of
// the switches record.
std::string gOutputLogPath;
std::string gErrorLogPath;

// Bytes are taken as unsigned, so UTF-8 bytes (0x80 and above) belong to the token.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The settings every parse starts from.
void resetPerRunSettings() {
    CommandLineSwitches& cl = commandLineSwitches;
    cl.developmentMode = false;
    cl.noExtensions = false;
    cl.recordInput = false;
    cl.playInput = false;
    cl.noEventCode = false;
    cl.noSound = false;
    cl.windowed = false;
    cl.debugOverlayFlags = 0;
    extensionCallsSwitchedOff = false;
    eventCodeSwitchedOff = false;
}

// A decimal whole number; text that is no number gives 0.
int32_t wholeNumber(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

// A count of frames: decimal digits only, from 1 up to the largest the frame counter takes.
bool frameCount(const std::string& text, int32_t& count) {
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT32_MAX) return false;
    count = int32_t(value);
    return true;
}

using TokenSource = std::function<std::optional<std::string>()>;

void parseTokens(const TokenSource& next) {
    CommandLineSwitches& cl = commandLineSwitches;
    // An option's arguments are the tokens that follow, whatever they look like.
    auto argument = [&]() { return next().value_or(std::string()); };
    const size_t prefixLength = std::strlen(kLaunchPrefix);
    const size_t longPrefixLength = std::strlen(kLongLaunchPrefix);
    while (std::optional<std::string> taken = next()) {
        const std::string& t = *taken;
        if (t == "-develop") {
            if (cl.dataFilePath.empty()) {
                cl.developmentMode = true;
                cl.debugOverlayFlags = 2;
            }
        } else if (t == "-tracescripts") {
            cl.traceScripts = true;
            scriptTracing = true;
        } else if (t == "-noextensions") {
            cl.noExtensions = true;
            extensionCallsSwitchedOff = true;
        } else if (t == "-noerrordialogs") {
            cl.noErrorDialogs = true;
            showErrorDialogs = 0;
        } else if (t == "-noeventcode") {
            cl.noEventCode = true;
            eventCodeSwitchedOff = true;
        } else if (t == "-nosound") {
            cl.noSound = true;
        } else if (t == "-windowed") {
            cl.windowed = true;
        } else if (t == "-datafile") {
            cl.dataFilePath = argument();
        } else if (t == "-returnto") {
            cl.returnGamePath = argument();
        } else if (t == "-sparepath") {
            cl.sparePath = argument();
        } else if (t == "-recordinput") {
            cl.recordInput = true;
            cl.inputFilePath = argument();
        } else if (t == "-legacymode") {
            cl.legacyMode = true;
            externalCallsDisabled = 1;
        } else if (t == "-softwarevertices") {
            cl.softwareVertices = true;
        } else if (t == "-gfxworkarounds") {
            cl.graphicsWorkarounds = true;
        } else if (t == "-overlaymore") {
            cl.debugOverlayFlags += 0x10;
        } else if (t == "-tracepackets") {
            cl.tracePackets = true;
        } else if (t == "-noautoworkarounds") {
            cl.noAutoWorkarounds = true;
        } else if (t == "-playinput") {
            cl.playInput = true;
            cl.inputFilePath = argument();
        } else if (t == "-outputlog") {
            cl.outputLog = true;
            cl.outputLogPath = argument();
            gOutputLogPath = cl.outputLogPath;
            outputLogPath = gOutputLogPath.c_str();
        } else if (t == "-errorlog") {
            cl.errorLog = true;
            cl.errorLogPath = argument();
            gErrorLogPath = cl.errorLogPath;
            errorLogPath = gErrorLogPath.c_str();
        } else if (t == "-unattended") {
            cl.unattended = true;
            consoleEchoOff = true;
            errorDialogsOff = true;
        } else if (t == "-profilereport") {
            cl.profileReportPath = argument();
            cl.profileReportInterval = wholeNumber(argument());
        } else if (t.compare(0, prefixLength, kLaunchPrefix) == 0) {
            std::string text = t;
            if (!text.empty() && text.back() == '/') text.pop_back();
            size_t cut = text.compare(0, longPrefixLength, kLongLaunchPrefix) == 0 ? longPrefixLength : prefixLength;
            cl.launchParameter = text.size() > cut ? text.substr(cut) : std::string();
        } else if (t == "-sleepmargin") {
            cl.sleepMargin = wholeNumber(argument());
            cl.sleepMarginSet = true;
            sleepMarginMilliseconds = cl.sleepMargin;
        } else if (t == "-vertexdeclarations") {
            cl.vertexDeclarations = true;
            cl.vertexBatchModeSet = true;
        } else if (t == "-usermemorydraw") {
            cl.userMemoryDraw = true;
            cl.vertexBatchModeSet = true;
        } else if (t == "-dxt5textures") {
            cl.dxt5Textures = true;
        } else if (t == "-flipex") {
            cl.flipPresentation = true;
        } else if (t == "-nogamepads") {
            cl.noGamepads = true;
        } else if (t == "-debuggerlink") {
            cl.debuggerLink = true;
        } else if (t == "-frames") {
            std::string text = argument();
            if (!frameCount(text, cl.frameLimit))
                commandLineError = "-frames needs a whole number of frames from 1 to 2147483647, not \"" + text + "\"";
        } else if (t == "-lastframe") {
            cl.lastFramePath = argument();
        }
        // Any other token is ignored; it stays in the token list.
    }
}

}  // namespace

namespace {

// Takes the token at position into token; false (token empty) when none is left.
bool takeToken(const char* text, size_t& position, std::string& token) {
    token.clear();
    if (!text || text[position] == 0) return false;
    while (text[position] != 0 && isBlank(text[position])) ++position;
    if (text[position] == 0) return false;
    bool quoted = false;
    for (char c; (c = text[position]) != 0 && (quoted || !isBlank(c)); ++position) {
        if (c == '"') {
            quoted = !quoted;
        } else {
            token += c;
        }
    }
    return true;
}

}  // namespace

size_t nextCommandLineToken(size_t position, const char* commandLine) {
    if (takeToken(commandLine, position, commandLineToken)) commandLineTokens.push_back(commandLineToken);
    return position;
}

std::vector<std::string> splitCommandLine(const char* text) {
    std::vector<std::string> tokens;
    std::string token;
    size_t position = 0;
    while (takeToken(text, position, token)) tokens.push_back(token);
    return tokens;
}

void parseCommandLine(const char* commandLine) {
    resetPerRunSettings();
    commandLineError.clear();
    if (!commandLine) return;
    commandLineTokens.clear();
    size_t position = 0;
    parseTokens([&]() -> std::optional<std::string> {
        size_t count = commandLineTokens.size();
        position = nextCommandLineToken(position, commandLine);
        if (commandLineTokens.size() == count) return std::nullopt;
        return commandLineToken;
    });
}

void parseCommandLineArguments(const std::vector<std::string>& arguments) {
    resetPerRunSettings();
    commandLineError.clear();
    commandLineTokens.clear();
    size_t k = 0;
    // The program name is a token that no option matches.
    if (!arguments.empty()) commandLineTokens.push_back(arguments[k++]);
    parseTokens([&]() -> std::optional<std::string> {
        if (k >= arguments.size()) return std::nullopt;
        commandLineToken = arguments[k++];
        commandLineTokens.push_back(commandLineToken);
        return commandLineToken;
    });
}
