#pragma once
// The runtime's life: module initialisation, the start-up sequence up to the
// first room, the fixed shutdown order, and the restart into another game file
// in the same process. registerAllBuiltins is the one list of built-in
// families that playform, playform-vm and the tests all run.
#include <cstdint>
#include <string>
#include <vector>

// The runtime's one version: the start-up line, --version, the overlay and the
// build's project version all give these four numbers.
constexpr int32_t kRuntimeVersion[4] = {1, 0, 999, 32908};
// "1.0.999.32908".
std::string runtimeVersionText();

// A game switch asked for by a game, and the restart it leads to.
struct GameSwitchState {
    std::string pendingSwitchPath;     // the new game file, resolved; non-empty ends the running game
    std::string pendingReturnPath;     // the game to come back to
    std::string pendingCompanionPath;  // the switch's second argument, in the save area
    std::string storedLaunchText;      // handed to the next game
    std::string restartCommandText;    // the command line of the next cycle
    bool restartFlag = false;
};
extern GameSwitchState gameSwitch;

// The program path that restart command lines name first.
extern std::string hostProgramPath;

// Steps of subsystems that are not part of the host. Null hooks are skipped.
struct HostHooks {
    bool (*frameTick)() = nullptr;          // one pass of the game; false once the game is over
    void (*gameStart)() = nullptr;          // enters the first room
    bool (*openDebuggerLink)() = nullptr;   // listens for the remote debugger; false on failure
    bool (*debuggerLinkExists)() = nullptr;
    // Rebinds the grid accessors and the vertex writers to their checked or unchecked forms.
    void (*rebindCheckedAccessors)(bool checked) = nullptr;
};
extern HostHooks hostHooks;

// When the run began (calendar seconds), recorded by startUp.
extern int64_t gameStartTimeSeconds;
// The bounds-checked built-in variant chosen by selectBuiltinVariant.
extern bool checkedBuiltinsSelected;

// Fills the hooks through which the built-in variables read the host's input,
// directories and frame rate, then fills the variable table (module
// initialisation; playform-vm runs it too).
void initBuiltinVariableTable();
bool initModules();
// Opens and loads the game and starts it; false when the display set-up or
// the load failed (the process may have been ended when no file could be read).
bool startUp();
// Every built-in family in the order that fixes the function ids. The loader's
// pre-scan runs it once the general chunk is read.
void registerAllBuiltins();
// The registry emptied and filled again by the camera family and every family of
// registerAllBuiltins (without their other start-up work); one group per family
// line, with the range of function indices it registered.
struct BuiltinGroup {
    std::string name;
    int32_t first;
    int32_t end;
};
std::vector<BuiltinGroup> registerBuiltinGroups();
// The same for a game of that room mode (a few families register rows in one mode only).
std::vector<BuiltinGroup> registerBuiltinGroupsForMode(bool layerMode);
bool loadGame();
void stopServices();
void shutdownModules();
// Prepares the restart command for a pending game switch or a return to the
// game this one was started from; sets gameSwitch.restartFlag then.
void switchGameFile();
void selectBuiltinVariant(bool checked);

// The restart command texts; they quote every path.
std::string restartCommandFor(const std::string& switchPath);
// Whether a path reads back whole from between the restart text's double
// quotes: no quote and no control character can end it or start a switch.
bool pathFitsRestartCommand(const std::string& path);
std::string restartCommandFor(const std::string& switchPath, const std::string& returnPath);

// Runs game cycles until one ends without a restart: parse, initialise, start,
// the main loop, stop, shut down, switch. Returns the process's exit code:
// the code of a fatal error (1 from a built-in, -1 from an instruction
// handler), kFatalErrorExitCode when the last game could not start or another
// fatal error stopped it, else 0.
// Writes the last presented frame where -lastframe asks; false (reported on
// the error stream) when no frame was drawn or the file cannot be written.
bool writeAskedLastFrame();
constexpr int kFatalErrorExitCode = 1;
// The exit code of a command line whose option arguments were refused.
constexpr int kCommandLineExitCode = 2;
int runGameCycles(const std::vector<std::string>& arguments);
