#pragma once
// The parsed command-line state that the data-file loader, the options reader
// and the other modules read. The command-line parser fills it; tests set it
// directly.
#include <cstdint>
#include <string>

struct CommandLineSwitches {
    std::string dataFilePath;       // -datafile; empty when none
    std::string firstDataFilePath;  // the first data file opened in this process; set once
    std::string returnGamePath;     // -returnto: the game a switch came from
    std::string sparePath;          // -sparepath
    std::string inputFilePath;      // -recordinput or -playinput (one slot; the later wins)
    std::string outputLogPath;      // -outputlog
    std::string errorLogPath;       // -errorlog
    std::string profileReportPath;  // -profilereport
    int32_t profileReportInterval = 0;  // seconds
    std::string launchParameter;    // the text after the launch prefix
    int32_t sleepMargin = 0;        // -sleepmargin, milliseconds
    int32_t debugOverlayFlags = 0;  // 2: overlay shown (-develop); +0x10: audio view (-overlaymore)
    int32_t frameLimit = 0;         // -frames: the game ends after this many frames (0: no limit)
    std::string lastFramePath;      // -lastframe: the last presented frame is written here as a PNG
    int32_t memoryLimitMiB = 0;     // -memorylimit: the scripts' memory ceiling (0: half the machine's memory)

    bool developmentMode = false;   // -develop
    bool traceScripts = false;      // -tracescripts
    bool noExtensions = false;      // -noextensions: extension calls return 0
    bool noErrorDialogs = false;    // -noerrordialogs
    bool noEventCode = false;       // -noeventcode: event and script code is not run
    bool noSound = false;           // -nosound
    bool windowed = false;          // clears the full-screen bits of the general and options chunks
    bool recordInput = false;       // -recordinput
    bool playInput = false;         // -playinput
    bool legacyMode = false;        // -legacymode: external-library calls are not registered
    bool softwareVertices = false;  // -softwarevertices
    bool graphicsWorkarounds = false;      // -gfxworkarounds
    bool tracePackets = false;             // -tracepackets
    bool noAutoWorkarounds = false;        // -noautoworkarounds
    bool outputLog = false;                // -outputlog given
    bool errorLog = false;                 // -errorlog given
    bool unattended = false;        // no open-file dialog, no echo, no error dialogs, exit after the first room
    bool vertexDeclarations = false;       // -vertexdeclarations: submission mode 1
    bool userMemoryDraw = false;           // -usermemorydraw: submission mode 2
    bool dxt5Textures = false;             // -dxt5textures
    bool noGamepads = false;               // -nogamepads
    bool quitOnFailure = false;     // a game switch started this run: failures end the game, not the process
    bool debuggerLink = false;      // -debuggerlink: the command line asks for the remote-debugger link
    bool allowPrograms = false;     // -allowprograms: the game may start programs and open documents
    bool sleepMarginSet = false;    // the options file may not change the sleep margin
    bool vertexBatchModeSet = false;  // ... nor the vertex batch mode
    bool flipPresentation = false;  // -flipex: flip presentation turned on by the command line
};

extern CommandLineSwitches commandLineSwitches;

// Sets the debug overlay's page bits (the built-ins that switch pages write through it).
void setDebugOverlayFlags(int32_t flags);
