#pragma once
// The parsed command-line state that the data-file loader and the options reader
// read. The command-line parser fills it; tests set it directly.
#include <cstdint>
#include <string>

struct CommandLineSwitches {
    std::string dataFilePath;       // -datafile; empty when none
    std::string firstDataFilePath;  // the first data file opened in this process; set once
    bool windowed = false;          // clears the full-screen bits of the general and options chunks
    bool unattended = false;        // no open-file dialog
    bool quitOnFailure = false;     // a game switch started this run: failures end the game, not the process
    bool debuggerLink = false;      // the command line asks for the remote-debugger link
    bool sleepMarginSet = false;    // the options file may not change the sleep margin
    bool vertexBatchModeSet = false;  // ... nor the vertex batch mode
    bool flipPresentation = false;  // flip presentation turned on by the command line
};

extern CommandLineSwitches commandLineSwitches;
