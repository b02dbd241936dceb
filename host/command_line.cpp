/*
 * Splits command-line text into tokens and applies the options found to the shared switches record
 * and a few global settings. parseCommandLine cuts tokens out of a text, parseCommandLineArguments
 * hands over ready-made ones, and both give parseTokens a source that yields the next token. The
 * loop looks each token up in the option table, lets takeValue pull the argument from the same
 * source, and then calls the row's apply function. Tokens taken by a parse are appended to
 * commandLineTokens on the way. Each parse first resets the per-run settings and leaves its
 * refusals and warnings in globals for the caller.
 */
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
std::vector<std::string> commandLineWarnings;
CommandLineRequest commandLineRequest = CommandLineRequest::Play;
// Not among the settings that resetPerRunSettings clears, so -verbose given once stays on for
// later parses.
bool commandLineVerbose = false;

namespace {

// The log paths the debug output reads; kept here so they outlive a reset of
// the switches record.
std::string gOutputLogPath;
std::string gErrorLogPath;

// Bytes are taken as unsigned, so UTF-8 bytes (0x80 and above) belong to the token.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The settings every parse starts from.
void resetPerRunSettings() {
    // Settings missing from this list, such as dataFilePath, frameLimit, the log paths and
    // allowPrograms, keep their value from an earlier parse. A new option that must not carry over
    // to the next run needs a line here.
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
    commandLineError.clear();
    commandLineWarnings.clear();
    commandLineRequest = CommandLineRequest::Play;
}

// Decimal digits only, from low up to INT32_MAX.
bool wholeNumberIn(const std::string& text, int64_t low, int32_t& number) {
    // Ten digits are enough for INT32_MAX (2147483647), and a value of at most 9999999999 cannot
    // overflow the int64_t sum. Leading zeros count toward the length, so "00000000005" with its
    // eleven digits is refused.
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (char c : text) {
        // A sign, a blank or a decimal point is refused here, so "-1", "+5" and "1.5" all fail and
        // number keeps its old value.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > INT32_MAX) return false;
    number = int32_t(value);
    return true;
}

// What an option takes after its word.
enum class OptionValue : uint8_t {
    // takeValue pulls no token for this kind, so the token after the word is parsed on its own.
    None,
    Path,           // one token, not empty
    Milliseconds,   // a whole number from 0
    Frames,         // a whole number from 1
    Mebibytes,      // a whole number from 1
    PathAndSeconds  // a path, then a whole number of seconds from 0
};

// One option: its word, what follows it, its line of the usage text, and what it sets.
struct OptionRow {
    // Compared in full and with case by findOption; the first row that matches wins.
    const char* word;
    OptionValue value;
    // Null keeps the row out of the usage text, as for -h, which the --help line already names.
    const char* help;
    // A plain function pointer, so the row lambdas capture nothing and reach their targets through
    // cl() and the globals. It runs after takeValue has accepted the argument; number is 0 for
    // options that take none.
    void (*apply)(const std::string& text, int32_t number);
};

CommandLineSwitches& cl() { return commandLineSwitches; }

// A row added here is both parsed and listed in the usage text, in table order.
const OptionRow kOptions[] = {
    {"-datafile", OptionValue::Path, "the game's data file to play (a lone argument that is no option is taken as it too)",
     [](const std::string& t, int32_t) { cl().dataFilePath = t; }},
    {"-windowed", OptionValue::None, "play in a window even when the game asks for full screen",
     [](const std::string&, int32_t) { cl().windowed = true; }},
    {"-frames", OptionValue::Frames, "end the game after this many frames (1 to 2147483647)",
     [](const std::string&, int32_t n) { cl().frameLimit = n; }},
    {"-lastframe", OptionValue::Path, "write the last frame shown to this PNG file when the game ends",
     [](const std::string& t, int32_t) { cl().lastFramePath = t; }},
    {"-nosound", OptionValue::None, "play without sound", [](const std::string&, int32_t) { cl().noSound = true; }},
    {"-develop", OptionValue::None, "development mode with the debug overlay (before -datafile)",
     [](const std::string&, int32_t) {
         // A path already known blocks development mode, whether from an earlier -datafile or kept
         // from an earlier parse. A lone data file argument does not block it, because parseTokens
         // stores that one after its loop.
         if (cl().dataFilePath.empty()) {
             cl().developmentMode = true;
             cl().debugOverlayFlags = 2;
         }
     }},
    {"-overlaymore", OptionValue::None, "add the audio view to the debug overlay",
     [](const std::string&, int32_t) { cl().debugOverlayFlags += 0x10; }},
    {"-verbose", OptionValue::None, "print every start-up and shut-down step on the console",
     [](const std::string&, int32_t) { commandLineVerbose = true; }},
    {"-outputlog", OptionValue::Path, "append the game's output (with every start-up step) to this file",
     [](const std::string& t, int32_t) {
         cl().outputLog = true;
         cl().outputLogPath = t;
         gOutputLogPath = t;
         // The stream keeps a bare pointer into gOutputLogPath, so it must be taken after the
         // assignment: a repeated -outputlog may move the string's buffer.
         outputLogPath = gOutputLogPath.c_str();
     }},
    {"-errorlog", OptionValue::Path, "append errors to this file",
     [](const std::string& t, int32_t) {
         cl().errorLog = true;
         cl().errorLogPath = t;
         gErrorLogPath = t;
         // Taken after the assignment for the same reason as the output log's pointer.
         errorLogPath = gErrorLogPath.c_str();
     }},
    {"-unattended", OptionValue::None, "no dialogs and no console copy of the output",
     [](const std::string&, int32_t) {
         cl().unattended = true;
         consoleEchoOff = true;
         errorDialogsOff = true;
     }},
    {"-noerrordialogs", OptionValue::None, "report errors without a dialog",
     [](const std::string&, int32_t) {
         cl().noErrorDialogs = true;
         showErrorDialogs = 0;
     }},
    {"-tracescripts", OptionValue::None, "print the name of every script and event as it runs",
     [](const std::string&, int32_t) {
         cl().traceScripts = true;
         scriptTracing = true;
     }},
    {"-noeventcode", OptionValue::None, "run no event or script code",
     [](const std::string&, int32_t) {
         cl().noEventCode = true;
         eventCodeSwitchedOff = true;
     }},
    {"-noextensions", OptionValue::None, "calls into extension libraries return 0",
     [](const std::string&, int32_t) {
         cl().noExtensions = true;
         extensionCallsSwitchedOff = true;
     }},
    {"-legacymode", OptionValue::None, "register no external-library calls",
     [](const std::string&, int32_t) {
         cl().legacyMode = true;
         externalCallsDisabled = 1;
     }},
    {"-recordinput", OptionValue::Path, "record the player's input to this file",
     [](const std::string& t, int32_t) {
         cl().recordInput = true;
         // -recordinput and -playinput share this one path, so the one given last decides it.
         cl().inputFilePath = t;
     }},
    {"-playinput", OptionValue::Path, "play input back from this file",
     [](const std::string& t, int32_t) {
         cl().playInput = true;
         cl().inputFilePath = t;
     }},
    {"-returnto", OptionValue::Path, "the game to return to when this one ends",
     [](const std::string& t, int32_t) { cl().returnGamePath = t; }},
    {"-sparepath", OptionValue::Path, "a spare path kept for the game",
     [](const std::string& t, int32_t) { cl().sparePath = t; }},
    {"-profilereport", OptionValue::PathAndSeconds, "write a profile report to this file every N seconds",
     [](const std::string& t, int32_t n) {
         cl().profileReportPath = t;
         cl().profileReportInterval = n;
     }},
    {"-sleepmargin", OptionValue::Milliseconds, "end each frame's timer sleep this many milliseconds early and spin the rest",
     [](const std::string&, int32_t n) {
         cl().sleepMargin = n;
         // Marks the option as given, which a margin of 0 alone could not show.
         cl().sleepMarginSet = true;
         sleepMarginMilliseconds = n;
     }},
    {"-softwarevertices", OptionValue::None, "transform vertices in software",
     [](const std::string&, int32_t) { cl().softwareVertices = true; }},
    {"-vertexdeclarations", OptionValue::None, "submit vertices with declarations",
     [](const std::string&, int32_t) {
         cl().vertexDeclarations = true;
         cl().vertexBatchModeSet = true;
     }},
    {"-usermemorydraw", OptionValue::None, "submit vertices from user memory",
     [](const std::string&, int32_t) {
         cl().userMemoryDraw = true;
         cl().vertexBatchModeSet = true;
     }},
    {"-gfxworkarounds", OptionValue::None, "turn the graphics workarounds on",
     [](const std::string&, int32_t) { cl().graphicsWorkarounds = true; }},
    {"-noautoworkarounds", OptionValue::None, "do not pick graphics workarounds by the device",
     [](const std::string&, int32_t) { cl().noAutoWorkarounds = true; }},
    {"-dxt5textures", OptionValue::None, "keep textures compressed",
     [](const std::string&, int32_t) { cl().dxt5Textures = true; }},
    {"-flipex", OptionValue::None, "pace frames at present time instead of sleeping",
     [](const std::string&, int32_t) { cl().flipPresentation = true; }},
    {"-nogamepads", OptionValue::None, "look for no gamepads", [](const std::string&, int32_t) { cl().noGamepads = true; }},
    {"-debuggerlink", OptionValue::None, "open the remote-debugger link",
     [](const std::string&, int32_t) { cl().debuggerLink = true; }},
    {"-memorylimit", OptionValue::Mebibytes,
     "end the game with an out-of-memory error when its scripts hold more than this many MiB "
     "(default: half the machine's memory)",
     [](const std::string&, int32_t n) { cl().memoryLimitMiB = n; }},
    {"-allowprograms", OptionValue::None, "let the game start programs and open documents (off by default)",
     [](const std::string&, int32_t) { cl().allowPrograms = true; }},
    {"-tracepackets", OptionValue::None, "log network packets", [](const std::string&, int32_t) { cl().tracePackets = true; }},
    {"--help", OptionValue::None, "print this summary and exit (also -h)",
     [](const std::string&, int32_t) { commandLineRequest = CommandLineRequest::Help; }},
    {"-h", OptionValue::None, nullptr, [](const std::string&, int32_t) { commandLineRequest = CommandLineRequest::Help; }},
    {"--version", OptionValue::None, "print the version and exit",
     [](const std::string&, int32_t) { commandLineRequest = CommandLineRequest::Version; }},
    {"--list-builtins", OptionValue::None, "print every built-in function, variable and constant and exit",
     [](const std::string&, int32_t) { commandLineRequest = CommandLineRequest::ListBuiltins; }},
};

const OptionRow* findOption(const std::string& word) {
    for (const OptionRow& row : kOptions)
        if (word == row.word) return &row;
    // Null sends parseTokens on to the launch prefix and the rules for loose arguments.
    return nullptr;
}

const char* valueHint(OptionValue value) {
    switch (value) {
    case OptionValue::Path: return " PATH";
    case OptionValue::Milliseconds: return " MS";
    case OptionValue::Frames: return " N";
    case OptionValue::Mebibytes: return " MIB";
    case OptionValue::PathAndSeconds: return " PATH N";
    case OptionValue::None: break;
    }
    // Reached for None. The switch has no default label, so a compiler can warn when a new
    // OptionValue gets no hint.
    return "";
}

using TokenSource = std::function<std::optional<std::string>()>;

// Takes an option's value; false (with the reason kept) when it lacks one or it is bad.
bool takeValue(const OptionRow& row, const TokenSource& next, std::string& text, int32_t& number) {
    const std::string word = row.word;
    auto refuse = [&](const std::string& why) {
        // The first refusal of a parse is the one kept; later ones still return false, so their
        // options are not applied either.
        if (commandLineError.empty()) commandLineError = word + " " + why;
        return false;
    };
    // An option's arguments are the tokens that follow, whatever they look like.
    std::optional<std::string> first = row.value == OptionValue::None ? std::nullopt : next();
    switch (row.value) {
    case OptionValue::None: return true;
    case OptionValue::Path:
    case OptionValue::PathAndSeconds:
        // An empty quoted token counts as no path, just like the end of the tokens.
        if (!first || first->empty()) return refuse("needs a path");
        text = *first;
        if (row.value == OptionValue::Path) return true;
        // The seconds come from the same source once the path is accepted: "-profilereport out.txt
        // 5" leaves out.txt in text and 5 in number.
        first = next();
        if (!first || !wholeNumberIn(*first, 0, number))
            return refuse("needs a whole number of seconds after the path, not \"" + first.value_or("") + "\"");
        return true;
    case OptionValue::Milliseconds:
        text = first.value_or("");
        if (!first || !wholeNumberIn(*first, 0, number))
            return refuse("needs a whole number of milliseconds from 0 to 2147483647, not \"" + text + "\"");
        return true;
    case OptionValue::Frames:
    case OptionValue::Mebibytes:
        // Taken whatever it looks like: "-frames -windowed" uses up "-windowed" as the count,
        // refuses it with that text in the message, and the window switch is not applied. With no
        // token left the message shows an empty text.
        text = first.value_or("");
        if (!first || !wholeNumberIn(*first, 1, number))
            return refuse(std::string("needs a whole number of ") +
                          (row.value == OptionValue::Frames ? "frames" : "MiB") + " from 1 to 2147483647, not \"" +
                          text + "\"");
        return true;
    }
    return true;
}

// With loose set (the process's own arguments), a token that is no option is
// the data file when it is the first such and no -datafile is given; others
// are warned about. The game-switch form takes only options.
void parseTokens(const TokenSource& next, bool loose) {
    const size_t prefixLength = std::strlen(kLaunchPrefix);
    const size_t longPrefixLength = std::strlen(kLongLaunchPrefix);
    std::string looseDataFile;
    // Ends when the source has no token left. A token with empty text is still a token and does
    // not stop the loop.
    while (std::optional<std::string> taken = next()) {
        const std::string& t = *taken;
        if (const OptionRow* row = findOption(t)) {
            std::string text;
            int32_t number = 0;
            // A refused option has already used up the tokens it took. Parsing goes on after them,
            // so later options still apply.
            if (takeValue(*row, next, text, number)) row->apply(text, number);
        } else if (t.compare(0, prefixLength, kLaunchPrefix) == 0) {
            std::string text = t;
            if (!text.empty() && text.back() == '/') text.pop_back();
            // The long prefix begins with the short one, so without this test the two slashes
            // would stay in the parameter.
            size_t cut = text.compare(0, longPrefixLength, kLongLaunchPrefix) == 0 ? longPrefixLength : prefixLength;
            // The size test gives an empty parameter when the token ends with its prefix, as
            // "playform:" does.
            cl().launchParameter = text.size() > cut ? text.substr(cut) : std::string();
        } else if (!loose) {
            // Any other token is ignored; it stays in the token list.
        } else if (!t.empty() && t[0] == '-') {
            // Nothing is known about an unknown option's argument, so the next token is judged by
            // itself: in "-other game.dat" the path can still become the data file.
            commandLineWarnings.push_back("unknown option " + t + " ignored (--help lists the options)");
        } else if (looseDataFile.empty() && !t.empty()) {
            // Held back until the loop ends, because a -datafile may still follow and takes
            // precedence over it.
            looseDataFile = t;
        } else {
            commandLineWarnings.push_back("argument \"" + t + "\" ignored: only one data file is played");
        }
    }
    if (!looseDataFile.empty()) {
        if (cl().dataFilePath.empty()) {
            cl().dataFilePath = looseDataFile;
        } else {
            commandLineWarnings.push_back("argument \"" + looseDataFile + "\" ignored: -datafile names the game");
        }
    }
}

}  // namespace

namespace {

// Takes the token at position into token; false (token empty) when none is left.
bool takeToken(const char* text, size_t& position, std::string& token) {
    // Cleared first so that a failed call leaves none of the previous token behind.
    token.clear();
    if (!text || text[position] == 0) return false;
    while (text[position] != 0 && isBlank(text[position])) ++position;
    // Nothing but blanks was left. The position now stands on the terminator, so a further call
    // returns false at once.
    if (text[position] == 0) return false;
    bool quoted = false;
    // Quotes may open and close inside a token: a"b c"d gives ab cd, and a pair with nothing
    // between gives an empty token with a true result. A quote left open takes in the rest of the
    // text, blanks included.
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
    // The list grows by one exactly when a token was found; parseCommandLine relies on this to
    // tell an empty token from the end of the text.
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
    if (!commandLine) return;
    commandLineTokens.clear();
    size_t position = 0;
    parseTokens([&]() -> std::optional<std::string> {
        size_t count = commandLineTokens.size();
        position = nextCommandLineToken(position, commandLine);
        // Comparing counts rather than testing the token's text lets a quoted empty argument
        // through, so "-datafile" followed by an empty pair of quotes is refused by takeValue
        // instead of ending the parse.
        if (commandLineTokens.size() == count) return std::nullopt;
        return commandLineToken;
    }, false);
}

void parseCommandLineArguments(const std::vector<std::string>& arguments) {
    resetPerRunSettings();
    commandLineTokens.clear();
    // Captured by reference in the source below, so it must outlive the parseTokens call. The
    // program name moves it to 1, and the first token parsed is then arguments[1].
    size_t k = 0;
    // The program name is a token that no option matches.
    if (!arguments.empty()) commandLineTokens.push_back(arguments[k++]);
    parseTokens([&]() -> std::optional<std::string> {
        if (k >= arguments.size()) return std::nullopt;
        commandLineToken = arguments[k++];
        commandLineTokens.push_back(commandLineToken);
        return commandLineToken;
    }, true);
}

std::string commandLineUsage(const std::string& programName) {
    std::string text = "Usage: " + programName + " [options] [DATAFILE]\n\nPlays a game from its data file.\n\nOptions:\n";
    for (const OptionRow& row : kOptions) {
        if (!row.help) continue;
        std::string left = std::string("  ") + row.word + valueHint(row.value);
        // The help text starts at column 26: "  -frames N" has 11 characters and is padded with 15
        // spaces. A left part of 26 or more gets two spaces instead, so the words do not run
        // together.
        if (left.size() < 26) left.resize(26, ' ');
        else left += "  ";
        text += left + row.help + "\n";
    }
    text += "\nExit codes: 0 the game ended; 1 it could not be played, or a built-in function stopped it on a fatal\n"
            "error; 255 an instruction stopped it on a fatal error (such as a variable never set), or no graphics\n"
            "device could be made; 2 a bad command line.\n";
    return text;
}
