/*
 * Tests how the program starts, switches from one game to another and shuts down, partly by
 * calling the functions in this process and partly by running the real executable and reading its
 * exit code, output and log. Small games written as text are built into data files under a
 * directory of the test's own. In process the order is parseCommandLine, initModules, startUp,
 * stopServices, shutdownModules; switchGameFile then turns a pending path into restart text for
 * the next parseCommandLine. These steps share global records, which the fixture resets before and
 * after a test. Further tests compare the registries with the usage text and the documents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "host/builtin_list.h"
#include "host/command_line.h"
#include "host/os_services.h"
#include "host/startup.h"
#include "io/grid_regions.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/builtin_constants.h"
#include "vm/variables.h"

namespace fs = std::filesystem;

namespace {

// A game small enough to start quickly, yet with a global, an initialising script and a room, so
// start-up goes through its loading steps. The room has no instances.
const char* kGameText = R"(general
    version 15
    name "cycle"
    game_name "Cycle"
    window 320 240
    room_order 0
end
globals score
code init
    pushi.e 7
    conv.i.v
    pop.v.v global.score
end
globalinit init
room only
end
)";

// Returns the bytes rather than a file, so that a test can write them under several names or
// damage them first.
std::vector<uint8_t> buildGame() {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(kGameText, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files.dataFile;
}

// Creates the parent directories first. The stream is a temporary, so the bytes are flushed and
// the file closed when the statement ends.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty string, so a missing log makes the searches in it
// fail instead of stopping the test here.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies the names into strings of its own, so the list can still be compared after the registry
// has been freed and filled again. A name's position is its built-in id.
std::vector<std::string> builtinNames() {
    std::vector<std::string> names;
    for (int32_t k = 0; k < builtinRegistry.count; ++k) names.push_back(builtinRegistry.entries[k].name);
    return names;
}

// -1 means that nobody asked for the process to end. The handler only notes the code, so a test
// can prove that a failing game did not take the process with it.
int gExitCode = -1;
void recordExit(int code) { gExitCode = code; }

// Paths with blanks and non-ASCII bytes, in a directory of their own.
class GameCycle : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-cycle-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // Resolved once, so that later comparisons of path strings hold even where the temporary
        // directory is reached through a symbolic link.
        dir_ = fs::canonical(dir_).string();
        // getenv may return null, which must not reach a std::string. An unset variable and an
        // empty one are both kept as "" and end as unset in TearDown.
        savedTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        fs::create_directories(dir_ + "/tmp");
        // Set in this process's environment, so the executables started by the tests inherit it
        // and keep their saved files under dir_ as well.
        setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
        first_ = dir_ + "/first game/\xc3\xa9t\xc3\xa9 one.form";
        second_ = dir_ + "/second \xe2\x80\x94 game/two words.form";
        std::vector<uint8_t> bytes = buildGame();
        // Both games have the same bytes and differ only in path, so whatever differs between two
        // runs does not come from the data.
        writeBytes(first_, bytes);
        writeBytes(second_, bytes);
        commandLineSwitches = CommandLineSwitches{};
        gameSwitch = GameSwitchState{};
        launchedByGameSwitch = 0;
        consoleEchoOff = true;
        gExitCode = -1;
        setProcessExitHandler(recordExit);
    }
    // The hooks may still point to functions of a test, and the switches may hold its paths, so
    // they all go back to their defaults. Otherwise the next test would start with this one's
    // state.
    void TearDown() override {
        setProcessExitHandler(nullptr);
        hostHooks = HostHooks{};
        loaderHooks = LoaderHooks{};
        commandLineSwitches = CommandLineSwitches{};
        commandLineTokens.clear();
        gameSwitch = GameSwitchState{};
        launchedByGameSwitch = 0;
        consoleEchoOff = false;
        if (savedTmp_.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", savedTmp_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir_);
    }
    // Temporary directories of runs still present.
    int tempDirectories() const {
        // is_directory adds 0 or 1, so plain files are not counted. A result of 0 means that each
        // run removed the directory it had made.
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir_ + "/tmp")) n += entry.is_directory();
        return n;
    }
    std::string dir_, savedTmp_, first_, second_;
};

}  // namespace

TEST_F(GameCycle, SwitchGameFileCases) {
    // Neither a pending switch nor a return path: nothing happens.
    switchGameFile();
    EXPECT_FALSE(gameSwitch.restartFlag);
    EXPECT_TRUE(gameSwitch.restartCommandText.empty());

    // A switch without a return path.
    gameSwitch.pendingSwitchPath = second_;
    // The companion text travels with the switch: it is moved to storedLaunchText, where the next
    // game can find it, and is not part of the command line.
    gameSwitch.pendingCompanionPath = "companion.txt";
    switchGameFile();
    EXPECT_TRUE(gameSwitch.restartFlag);
    // Stays 0 because there is no way back. Only a switch that brings a return path counts as a
    // launch from another game.
    EXPECT_EQ(launchedByGameSwitch, 0);
    EXPECT_TRUE(gameSwitch.pendingSwitchPath.empty());
    EXPECT_EQ(gameSwitch.storedLaunchText, "companion.txt");
    // The text is read by the real parser instead of being compared letter by letter. This shows
    // that the blanks and non-ASCII bytes of the path survive quoting and splitting.
    parseCommandLine(gameSwitch.restartCommandText.c_str());
    EXPECT_EQ(commandLineSwitches.dataFilePath, second_);
    EXPECT_TRUE(commandLineSwitches.returnGamePath.empty());

    // A switch with a return path.
    gameSwitch = GameSwitchState{};
    gameSwitch.pendingSwitchPath = second_;
    gameSwitch.pendingReturnPath = first_;
    switchGameFile();
    EXPECT_TRUE(gameSwitch.restartFlag);
    EXPECT_EQ(launchedByGameSwitch, 1);
    // Both marks belong to the game about to run: it was launched by another, and a failure should
    // end it so that the first can come back.
    EXPECT_TRUE(commandLineSwitches.quitOnFailure);
    EXPECT_TRUE(gameSwitch.pendingReturnPath.empty());
    parseCommandLine(gameSwitch.restartCommandText.c_str());
    EXPECT_EQ(commandLineSwitches.dataFilePath, second_);
    EXPECT_EQ(commandLineSwitches.returnGamePath, first_);
    // The whole restart line, in order: the program, the data file, then the return path. Parsing
    // it also leaves returnGamePath in the switches, which is what the next part starts from.
    EXPECT_EQ(commandLineTokens, (std::vector<std::string>{hostProgramPath, "-datafile", second_, "-returnto", first_}));

    // Back from the switched-to game: the return path leads home, and the display
    // name the other game showed is not kept.
    gameSwitch.restartFlag = false;
    gameSwitch.storedLaunchText = "x";
    gameData.general.displayName = "Other Game";
    setGameDisplayCaption("Other Game");
    // No switch is pending now, so the return path in the switches decides. It becomes the next
    // data file, and the marks and the stored text are cleared.
    switchGameFile();
    EXPECT_EQ(gameData.general.displayName, "");
    EXPECT_STREQ(currentWindowCaption(), kDefaultDisplayName);
    EXPECT_TRUE(gameSwitch.restartFlag);
    EXPECT_EQ(launchedByGameSwitch, 0);
    EXPECT_FALSE(commandLineSwitches.quitOnFailure);
    EXPECT_TRUE(commandLineSwitches.returnGamePath.empty());
    EXPECT_TRUE(gameSwitch.storedLaunchText.empty());
    parseCommandLine(gameSwitch.restartCommandText.c_str());
    EXPECT_EQ(commandLineSwitches.dataFilePath, first_);
    // The way home carries no return path of its own, so the first game does not return to itself
    // when it ends.
    EXPECT_TRUE(commandLineSwitches.returnGamePath.empty());
}

TEST_F(GameCycle, ASecondCycleKeepsBuiltinIdsAndLeavesNothingBehind) {
    parseCommandLine(restartCommandFor(first_).c_str());
    // Taken after the command line has been parsed and before any module starts, as the mark to
    // which both cycles must return.
    size_t blocksBefore = TrackingAllocator::blocksInUse();

    ASSERT_TRUE(initModules());
    // The built-in variables have their ids before any data file is read.
    EXPECT_EQ(findBuiltinVariable("x"), 0);
    EXPECT_EQ(findBuiltinVariable("layer"), 84);
    // Kept as a copy, because the next cycle has a directory of its own and this name is still
    // needed to prove that the first is gone.
    std::string firstTemp = tempDirectory();
    ASSERT_TRUE(fs::is_directory(firstTemp));
    ASSERT_TRUE(startUp());
    EXPECT_EQ(gameData.path, first_);
    std::vector<std::string> firstNames = builtinNames();
    EXPECT_FALSE(firstNames.empty());
    EXPECT_NE(GlobalObject, nullptr);
    // Set while the game is up, as a running game would do it, so the two paths have to outlive
    // the shutdown that follows.
    gameSwitch.pendingSwitchPath = second_;
    gameSwitch.pendingReturnPath = first_;
    // Services stop before the modules are shut down, the reverse of the start. After that the
    // registry is empty and the temporary directory deleted.
    stopServices();
    shutdownModules();
    size_t blocksAfterFirst = TrackingAllocator::blocksInUse();
    EXPECT_FALSE(fs::exists(firstTemp));
    EXPECT_EQ(builtinRegistry.count, 0);
    switchGameFile();
    ASSERT_TRUE(gameSwitch.restartFlag);
    // Whoever runs the cycles clears the flag before the next start; switchGameFile only raises
    // it.
    gameSwitch.restartFlag = false;
    parseCommandLine(gameSwitch.restartCommandText.c_str());

    ASSERT_TRUE(initModules());
    EXPECT_EQ(findBuiltinVariable("layer"), 84);
    ASSERT_NE(tempDirectory(), firstTemp);
    ASSERT_TRUE(startUp());
    EXPECT_EQ(gameData.path, second_);
    // Compares order as well as content. Since the position is the id, an equal list means that
    // each built-in kept its number in the second cycle.
    EXPECT_EQ(builtinNames(), firstNames);
    stopServices();
    shutdownModules();
    // The first comparison would catch a block lost in each later cycle, the second one lost only
    // the first time round.
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocksAfterFirst);
    EXPECT_EQ(blocksAfterFirst, blocksBefore);
    EXPECT_EQ(tempDirectories(), 0);
    EXPECT_EQ(gExitCode, -1);
}

namespace {
std::vector<std::string> gStartedGames;
// Runs as the game-start hook, inside runGameCycles. The size test limits the request to the first
// start; without it the games would go on switching for ever.
void recordGameStart() {
    gStartedGames.push_back(gameData.path);
    // The first game asks once for a switch to the second, to come back afterwards.
    if (gStartedGames.size() == 1) {
        gameSwitch.pendingSwitchPath = gStartedGames.front() + ".other";
        // The return path is the file named on the first command line, not the one now loaded,
        // though here the two are the same.
        gameSwitch.pendingReturnPath = commandLineSwitches.firstDataFilePath;
    }
}
}  // namespace

TEST_F(GameCycle, RunGameCyclesSwitchesAndReturnsInOneProcess) {
    // The hook asks for the first path with ".other" added, so a real game has to be there for the
    // switch to succeed.
    fs::copy_file(second_, first_ + ".other");
    gStartedGames.clear();
    hostHooks.gameStart = recordGameStart;
    EXPECT_EQ(runGameCycles({"playform", "-datafile", first_}), 0);
    // Start 1 asks for the switch, start 2 is the other game and start 3 is the return. The third
    // asks for nothing, so the loop ends with 0.
    EXPECT_EQ(gStartedGames, (std::vector<std::string>{first_, first_ + ".other", first_}));
    EXPECT_EQ(launchedByGameSwitch, 0);
    EXPECT_EQ(tempDirectories(), 0);
    EXPECT_EQ(gExitCode, -1);
}

TEST_F(GameCycle, ASwitchToAMissingFileEndsThatGameAndReturns) {
    // The switched-to file does not exist: that game ends, the process does not.
    gStartedGames.clear();
    hostHooks.gameStart = recordGameStart;
    EXPECT_EQ(runGameCycles({"playform", "-datafile", first_}), 0);
    // Compared with a successful switch the middle entry is absent: the missing game never reached
    // its start hook, yet the return still happened.
    EXPECT_EQ(gStartedGames, (std::vector<std::string>{first_, first_}));
    EXPECT_EQ(gExitCode, -1);
    EXPECT_EQ(tempDirectories(), 0);
}

// Only the person's first command line allows programs or sets the memory
// ceiling: whatever a run leaves in the switches record, the next takes them
// back from there.
namespace {
// The two switches that must come from the first command line. The defaulted comparison lets whole
// lists of runs be compared at once.
struct RunSwitches {
    bool allowPrograms;
    int32_t memoryLimitMiB;
    bool operator==(const RunSwitches&) const = default;
};
std::vector<RunSwitches> gRunSwitches;
// Notes the switches first and spoils them afterwards. Negating allowPrograms gives a wrong value
// in both cases, and 4000 differs from both 0 and 64, so a value carried into the next run would
// be seen.
void recordSwitchesAndRaiseThem() {
    gRunSwitches.push_back({commandLineSwitches.allowPrograms, commandLineSwitches.memoryLimitMiB});
    commandLineSwitches.allowPrograms = !commandLineSwitches.allowPrograms;
    commandLineSwitches.memoryLimitMiB = 4000;
    recordGameStart();
}
}  // namespace

TEST_F(GameCycle, EveryRunTakesProgramsAndTheCeilingFromThePersonsCommandLine) {
    fs::copy_file(second_, first_ + ".other");
    hostHooks.gameStart = recordSwitchesAndRaiseThem;
    struct Case {
        std::vector<std::string> arguments;
        RunSwitches expected;
    } cases[] = {
        {{"playform", "-datafile", first_}, {false, 0}},
        {{"playform", "-allowprograms", "-memorylimit", "64", "-datafile", first_}, {true, 64}},
    };
    for (const Case& c : cases) {
        gStartedGames.clear();
        gRunSwitches.clear();
        EXPECT_EQ(runGameCycles(c.arguments), 0);
        // Checked before the comparison, because only with all three starts does the list cover
        // the first run, the switched-to one and the return.
        ASSERT_EQ(gStartedGames.size(), 3u);
        // Three copies of the expected pair: none of the runs may see what the run before it left
        // behind.
        EXPECT_EQ(gRunSwitches, std::vector<RunSwitches>(3, c.expected));
    }
    commandLineSwitches.allowPrograms = false;
    commandLineSwitches.memoryLimitMiB = 0;
}

// A path that could end its quotes in the restart text is no game to switch to.
TEST_F(GameCycle, ASwitchWhosePathCouldAddASwitchIsRefused) {
    // The restart command is one text with paths in quotes. A quote in the path would close them
    // early and turn the rest into an option; the line break and the tab are refused as well.
    for (const std::string& path : {first_ + "\" -allowprograms \"", first_ + "\n-allowprograms", first_ + "\t"}) {
        gameSwitch = GameSwitchState{};
        gameSwitch.pendingSwitchPath = path;
        gameSwitch.pendingReturnPath = first_;
        switchGameFile();
        EXPECT_FALSE(gameSwitch.restartFlag);
        // The refused path is dropped too, so it is not tried again at the next call.
        EXPECT_TRUE(gameSwitch.pendingSwitchPath.empty());
        EXPECT_EQ(launchedByGameSwitch, 0);
    }
    // Blanks and non-ASCII letters are common in paths and cause no trouble inside quotes, so the
    // check must let them through.
    EXPECT_TRUE(pathFitsRestartCommand(first_ + " with spaces/é"));
    gameSwitch = GameSwitchState{};
}

namespace {
int gLinkAttempts = 0;
// Acts as a link that cannot listen and counts how often it is asked to.
bool failingLink() {
    ++gLinkAttempts;
    return false;
}
bool gCheckedVariant = false;
void recordVariant(bool checked) { gCheckedVariant = checked; }
}  // namespace

TEST_F(GameCycle, TheDebuggerLinkIsTriedOnlyWhenAskedFor) {
    gLinkAttempts = 0;
    for (bool asked : {false, true}) {
        parseCommandLine(restartCommandFor(first_).c_str());
        // Written into the record after parsing, so both rounds use the same command line and
        // differ only in this switch.
        commandLineSwitches.debuggerLink = asked;
        ASSERT_TRUE(initModules());
        hostHooks.openDebuggerLink = failingLink;  // in place of the link the init steps install
        EXPECT_TRUE(startUp());  // a link that cannot listen does not stop the game
        stopServices();
        shutdownModules();
        // The counter is not reset between the rounds: it must still be 0 after the first and 1
        // after the second.
        EXPECT_EQ(gLinkAttempts, asked ? 1 : 0);
    }
}

TEST_F(GameCycle, SelectBuiltinVariantRebindsTheAccessors) {
    // Only the hook is filled here and no modules are started, so the test sees just the flag and
    // the value handed on.
    hostHooks.rebindCheckedAccessors = recordVariant;
    selectBuiltinVariant(true);
    EXPECT_TRUE(checkedBuiltinsSelected);
    EXPECT_TRUE(gCheckedVariant);
    selectBuiltinVariant(false);
    EXPECT_FALSE(checkedBuiltinsSelected);
    EXPECT_FALSE(gCheckedVariant);
}

// The start-up list fills the variant hook, so a game's switch reaches the
// grid accessors registered by the start-up list.
TEST_F(GameCycle, TheVariantSwitchRebindsTheGridAccessorsOfTheStartUpList) {
    parseCommandLine(restartCommandFor(first_).c_str());
    ASSERT_TRUE(initModules());
    ASSERT_TRUE(startUp());
    int32_t set = -1;
    // Looks the position up by name, because ids depend on the order of registration. It stays -1
    // if the name is absent, which the check below catches.
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        if (std::string(builtinRegistry.entries[i].name) == "data_structure_grid_set") set = i;
    }
    ASSERT_GE(set, 0);
    // The function the entry has after start-up, with checking on, kept so that the way back can
    // be proved to restore this very one.
    const BuiltinFunction checked = builtinRegistry.entries[set].function;
    EXPECT_TRUE(gridAccessChecking);
    selectBuiltinVariant(false);
    EXPECT_FALSE(gridAccessChecking);
    // The entry keeps its place and only its function pointer changes. Code already bound to the
    // id therefore uses the other variant without being loaded again.
    EXPECT_NE(builtinRegistry.entries[set].function, checked);
    selectBuiltinVariant(true);
    EXPECT_TRUE(gridAccessChecking);
    EXPECT_EQ(builtinRegistry.entries[set].function, checked);
    stopServices();
    shutdownModules();
}

TEST_F(GameCycle, RegisterAllBuiltinsAnnouncesEachGroupInOrder) {
    std::string log = dir_ + "/registry.log";
    const char* savedLog = outputLogPath;
    // The path is a bare pointer into the local string, so the old one has to be restored before
    // that string is destroyed.
    outputLogPath = log.c_str();
    // Registration adds to the registry, so it is emptied first to let the ids start at 0.
    freeBuiltinRegistry();
    registerAllBuiltins();
    outputLogPath = savedLog;
    std::string text = readText(log);
    size_t lines = 0;
    // Counts the announcements by searching on from one character past the last hit, until find
    // returns npos.
    for (size_t at = 0; (at = text.find("Start-up: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 20u);
    EXPECT_LT(text.find("loading high scores"), text.find("instance built-ins"));
    EXPECT_LT(text.find("instance built-ins"), text.find("core built-ins"));
    EXPECT_LT(text.find("platform built-ins"), text.find("built-ins registered"));
    EXPECT_GT(builtinRegistry.count, 0);
    // The data_structure family follows the core family.
    FunctionId core = -1, dataStructure = -1;
    EXPECT_TRUE(findFunctionIndex("core_angle_difference", &core));
    EXPECT_TRUE(findFunctionIndex("data_structure_set_precision", &dataStructure));
    EXPECT_LT(core, dataStructure);
    // The compiler's helpers close the platform family, the for-in end helper
    // last, right before the unsupported stubs.
    FunctionId typeOf = -1, forInEnd = -1, lastDefault = -1, firstUnsupported = -1;
    EXPECT_TRUE(findFunctionIndex("compiler_helper_typeof", &typeOf));
    EXPECT_TRUE(findFunctionIndex("compiler_helper_for_in_end", &forInEnd));
    EXPECT_TRUE(findFunctionIndex("platform_default_163", &lastDefault));
    EXPECT_TRUE(findFunctionIndex("unsupported_stub_01", &firstUnsupported));
    EXPECT_GT(typeOf, lastDefault);
    // A difference of one means that nothing was registered between the last helper and the first
    // stub.
    EXPECT_EQ(forInEnd + 1, firstUnsupported);
    // With both ends included, a distance of 19 covers 20 ids in a row. A helper added or removed
    // in between changes this number.
    EXPECT_EQ(forInEnd - typeOf, 19);
    freeBuiltinRegistry();
}

namespace {

// playform started as a new user would: no display, the environment's own
// temporary directory.
std::string playformCommand(const std::string& tmp, const std::string& arguments) {
    // The paths stand in single quotes for the shell, so they may hold blanks but no apostrophe.
    // 2>&1 joins the error stream to the output, so messages are found whichever stream they use.
    return "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR='" + tmp + "' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
           "/app/playform' " + arguments + " 2>&1";
}

}  // namespace

TEST_F(GameCycle, PlayformRunsAGameUnattended) {
    std::string log = dir_ + "/out.log";
    std::string output;
    int code = runProcess(playformCommand(dir_ + "/tmp", "-unattended -outputlog '" + log + "' -datafile '" + first_ + "'"),
                          output);
    EXPECT_EQ(code, 0) << output;
    std::string text = readText(log);
    // Only landmarks of the start-up, so other lines may stand between them. The line break after
    // "error dialog" keeps it from matching the longer "error dialog state".
    const char* inOrder[] = {"playform runtime 1.0.999.32908",
                             "Start-up: pre-scan of the data file",
                             "Start-up: loading high scores",
                             "Start-up: core built-ins",
                             "Start-up: built-ins registered",
                             "Start-up: main window",
                             "Start-up: display",
                             "Start-up: input",
                             "Start-up: message pump",
                             "Start-up: drawing device",
                             "Start-up: first frame",
                             "Start-up: particle textures",
                             "Start-up: nothing to do",
                             "Start-up: breakpoints",
                             "Start-up: high-score dialog",
                             "Start-up: error dialog\n",
                             "Start-up: error dialog state",
                             "Start-up: loading the game",
                             "Start-up: post-load initialisation",
                             "Start-up: game start"};
    size_t at = 0;
    for (const char* line : inOrder) {
        // Each search begins after the line found before it, so a step that is logged too early
        // counts as missing.
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found + 1;
    }
    EXPECT_EQ(output.find("Start-up:"), std::string::npos);  // -unattended: no echo
    // The program ran as a process of its own, so this shows that it cleaned up before it ended.
    EXPECT_EQ(tempDirectories(), 0);
}

TEST_F(GameCycle, PlayformWithoutADataFileOrDisplayEndsWithAClearMessage) {
    std::string output;
    // There is no file to open and no display on which to ask for one, so the program has to give
    // up with a message instead of waiting.
    int code = runProcess(playformCommand(dir_ + "/tmp", ""), output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("No game data file was given or chosen"), std::string::npos) << output;
    EXPECT_EQ(tempDirectories(), 0);

    // The same exit code with another message: here a path was given, and the message has to tell
    // the user that reading it failed.
    code = runProcess(playformCommand(dir_ + "/tmp", "-datafile '" + dir_ + "/missing file.form'"), output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("could not be read"), std::string::npos) << output;
    EXPECT_EQ(tempDirectories(), 0);
}

namespace {

// playform on the offscreen driver with a time limit: a run that waits on a
// file ends with the limit's 124, never with the code the case expects.
std::string boundedPlayform(const std::string& tmp, const std::string& arguments) {
    // Unlike the command above this one sets an offscreen video driver, so games that draw frames
    // can run without a display.
    return "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + tmp + "' " HANG_GUARD "'" PLAYFORM_BINARY_DIR
           "/app/playform' " + arguments + " 2>&1";
}

}  // namespace

TEST_F(GameCycle, PlayformEndsOnFilesItCannotPlayWithAClearMessage) {
    std::vector<uint8_t> badChunk = buildGame();
    // The bytes up to index 15 are overwritten below, so the file has to be longer than that.
    ASSERT_GT(badChunk.size(), 16u);
    // The first chunk claims far more bytes than the file holds.
    badChunk[12] = badChunk[13] = badChunk[14] = 0xFF;
    // The container's own header takes 8 bytes and the chunk's name 4, so bytes 12 to 15 are its
    // length, lowest byte first. FF FF FF 0F reads as 0x0FFFFFFF, about 268 million bytes.
    badChunk[15] = 0x0F;
    writeBytes(dir_ + "/bad chunk.form", badChunk);
    writeBytes(dir_ + "/empty.form", {});
    writeBytes(dir_ + "/text.form", {'n', 'o', 't', ' ', 'a', ' ', 'g', 'a', 'm', 'e', '\n'});
    // A plain open for reading on a pipe blocks until someone writes to it, and nobody does here.
    // The program must look at the kind of file first.
    ASSERT_EQ(mkfifo((dir_ + "/pipe.form").c_str(), 0600), 0);

    // A game beside a pipe named as its options file, and one whose high-score file is a pipe.
    const std::string besidePipe = dir_ + "/options pipe/game.form";
    writeBytes(besidePipe, buildGame());
    ASSERT_EQ(mkfifo((dir_ + "/options pipe/options.ini").c_str(), 0600), 0);
    fs::create_directories(dir_ + "/xdg/playform/Cycle");
    // The folder carries the game_name of the test game, so the run finds the pipe where its own
    // high scores would be.
    ASSERT_EQ(mkfifo((dir_ + "/xdg/playform/Cycle/highscores.dat").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // A data file that cannot be used ends the run with 1. An options or high-score file that
    // cannot be read costs only its contents, so those games play their two frames and end with 0.
    const Case cases[] = {
        {"empty file", "-datafile '" + dir_ + "/empty.form'", 1, "too short for a FORM container"},
        {"not a FORM container", "-datafile '" + dir_ + "/text.form'", 1, "does not start with FORM"},
        {"a chunk past the end", "-datafile '" + dir_ + "/bad chunk.form'", 1, "bad chunk.form"},
        {"a pipe as the data file", "-datafile '" + dir_ + "/pipe.form'", 1,
         "pipe.form could not be read: is a pipe, not a regular file"},
        {"a device as the data file", "-datafile /dev/zero", 1,
         "/dev/zero could not be read: is a device, not a regular file"},
        {"a pipe as options.ini", "-frames 2 -datafile '" + besidePipe + "'", 0,
         "options.ini is a pipe, not a regular file; it is not read"},
        {"a pipe as the high-score file", "-frames 2 -datafile '" + first_ + "'", 0,
         "highscores.dat is a pipe, not a regular file; the table starts empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(runProcess(boundedPlayform(dir_ + "/tmp", c.arguments), output), c.exitCode) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // A memory error could hide behind the expected exit code, so a report from the sanitizer
        // fails the case by itself.
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    }
    EXPECT_EQ(tempDirectories(), 0);
}

// Every option that names a path, given a pipe that nobody reads or writes: the
// run never waits on it, says what is in the way and ends as the option's
// failure ends it.
TEST_F(GameCycle, PlayformNeverWaitsOnAPipeNamedByAPathOption) {
    const std::string pipe = dir_ + "/a pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The name contains a blank, so it is quoted for the shell. The messages are expected to show
    // it without the quotes.
    const std::string quoted = "'" + pipe + "'";
    struct Case {
        const char* option;
        std::string arguments;
        int exitCode;
        std::string message;  // "" when the option has nothing to say
    };
    // Files the run can do without are switched off with a message and the exit code stays 0. A
    // game that cannot be read, or a last frame that cannot be written, gives 1. With -returnto
    // the game plays first, then the pipe is read as the game to return to.
    const Case cases[] = {
        {"-datafile", "-datafile " + quoted, 1, "a pipe could not be read: is a pipe, not a regular file"},
        {"-outputlog", "-outputlog " + quoted, 0, "The output log " + pipe + " is a pipe, not a regular file; it is off"},
        // An unknown option's warning is the first line of the error log.
        {"-errorlog", "-errorlog " + quoted + " -unknownoption", 0,
         "The error log " + pipe + " is a pipe, not a regular file; it is off"},
        {"-lastframe", "-lastframe " + quoted, 1, "the PNG file could not be written (is a pipe, not a regular file)"},
        {"-recordinput", "-recordinput " + quoted, 0, "is a pipe, not a regular file; input stays live"},
        {"-playinput", "-playinput " + quoted, 0, "is a pipe, not a regular file; input stays live"},
        {"-profilereport", "-profilereport " + quoted + " 1", 0, "could not be opened"},
        {"-returnto", "-returnto " + quoted, 1, "a pipe could not be read: is a pipe, not a regular file"},
        {"-sparepath", "-sparepath " + quoted, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Adds a playable game unless the case itself begins with -datafile, which is nine
        // characters long. Otherwise the run would end for want of a game and not because of the
        // pipe.
        const std::string game = c.arguments.compare(0, 9, "-datafile") == 0 ? "" : " -datafile '" + first_ + "'";
        std::string output;
        EXPECT_EQ(runProcess(boundedPlayform(dir_ + "/tmp", "-frames 2 " + c.arguments + game), output), c.exitCode)
            << output;
        // An empty message is found at position 0, so the case with nothing to say passes here and
        // is judged by its exit code.
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
        struct stat st;
        // Writing a new file over the old name would also avoid waiting, but would destroy what
        // the user had there. The pipe must still be a pipe afterwards.
        ASSERT_EQ(stat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    }
}

TEST_F(GameCycle, PlayformRefusesAFrameCountThatIsNoCount) {
    // Text, a negative, zero, trailing letters, one more than a signed 32-bit number holds, a
    // number too long even for 64 bits, and an empty argument, which the shell makes from the two
    // quotes.
    for (const char* count : {"abc", "-5", "0", "12x", "2147483648", "99999999999999999999", "''"}) {
        SCOPED_TRACE(count);
        std::string output;
        EXPECT_EQ(runProcess(boundedPlayform(dir_ + "/tmp", std::string("-frames ") + count + " -datafile '" + first_ + "'"),
                             output),
                  2)
            << output;
        EXPECT_NE(output.find("-frames needs a whole number of frames from 1 to 2147483647"), std::string::npos)
            << output;
        // The count is checked before anything else starts, so a refused run has no start-up steps
        // to show.
        EXPECT_EQ(output.find("Start-up:"), std::string::npos) << "the game must not start: " << output;
    }
    // The largest count is taken.
    parseCommandLineArguments({"playform", "-frames", "2147483647"});
    // Tried through the parser only, since a real run with this limit would not end in any useful
    // time. It is the last value that fits, one below the refused 2147483648.
    EXPECT_TRUE(commandLineError.empty()) << commandLineError;
    EXPECT_EQ(commandLineSwitches.frameLimit, 2147483647);
}

// The command line through the real executable: the information options, a
// lone data file, refused option values and unknown options.
TEST_F(GameCycle, PlayformCommandLineAsANewcomerTypesIt) {
    const std::string game = "'" + first_ + "'";
    struct Case {
        const char* name;
        std::string arguments;
        int exitCode;
        std::vector<std::string> shown;    // each must be in the output
        std::vector<std::string> notShown;  // none may be
    };
    // Three outcomes: information options end with 0 without starting a game, unknown or surplus
    // words only warn and the game plays, and a missing or unusable value ends with 2 before the
    // start.
    const Case cases[] = {
        {"--help", "--help", 0, {"Usage: playform [options] [DATAFILE]", "  -frames N ", "  -datafile PATH ", "--version"},
         {"Start-up:"}},
        {"-h", "-h -datafile " + game, 0, {"Usage: playform [options] [DATAFILE]"}, {"Start-up:"}},
        // One version: the runtime's own, which the build's project version repeats.
        {"--version", "--version", 0, {"playform 1.0.999.32908\n", "playform " PLAYFORM_VERSION_TEXT "\n"}, {}},
        {"a lone data file", game + " -frames 2", 0, {}, {"warning", "Start-up:"}},
        {"-verbose shows every start-up step", "-verbose -frames 2 " + game, 0, {"Start-up: pre-scan of the data file"}, {}},
        {"an unknown option warns and plays", "-bogus -frames 2 " + game, 0,
         {"warning: unknown option -bogus ignored"}, {}},
        {"a second data file warns", game + " other.form -frames 2", 0, {"argument \"other.form\" ignored"}, {}},
        {"-datafile wins over a lone argument", "-datafile " + game + " other.form -frames 2", 0,
         {"argument \"other.form\" ignored: -datafile names the game"}, {}},
        {"-datafile without a path", game + " -datafile", 2, {"-datafile needs a path"}, {}},
        {"-lastframe without a path", "-frames 1 -lastframe", 2, {"-lastframe needs a path"}, {}},
        {"-sleepmargin that is no number", "-sleepmargin soon " + game, 2,
         {"-sleepmargin needs a whole number of milliseconds from 0 to 2147483647, not \"soon\""}, {}},
        {"-sleepmargin below 0", "-sleepmargin -3 " + game, 2, {"-sleepmargin needs a whole number"}, {}},
        {"-profilereport without its interval", "-profilereport report.txt", 2,
         {"-profilereport needs a whole number of seconds after the path"}, {}},
        {"-frames 0", "-frames 0 " + game, 2, {"-frames needs a whole number of frames"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(runProcess(boundedPlayform(dir_ + "/tmp", c.arguments), output), c.exitCode) << output;
        for (const std::string& text : c.shown) EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        for (const std::string& text : c.notShown) EXPECT_EQ(output.find(text), std::string::npos) << text << "\n" << output;
        // A complaint about this environment variable would mean nothing to a newcomer, so the
        // program's output may not contain one.
        EXPECT_EQ(output.find("XDG_RUNTIME_DIR"), std::string::npos) << output;
    }
}

// Every option of the parser's table has its line in the usage text.
TEST_F(GameCycle, TheUsageTextHasALineForEveryOption) {
    const std::string usage = commandLineUsage("playform");
    // The pattern is a line break, two blanks, the option and another blank. An option merely
    // mentioned in another one's description does not count, nor does one that is only the
    // beginning of a longer name.
    for (const char* word : {"-datafile", "-windowed", "-frames", "-lastframe", "-nosound", "-develop", "-overlaymore",
                             "-verbose", "-outputlog", "-errorlog", "-unattended", "-noerrordialogs", "-tracescripts",
                             "-noeventcode", "-noextensions", "-legacymode", "-recordinput", "-playinput", "-returnto",
                             "-sparepath", "-profilereport", "-sleepmargin", "-softwarevertices", "-vertexdeclarations",
                             "-usermemorydraw", "-gfxworkarounds", "-noautoworkarounds", "-dxt5textures", "-flipex",
                             "-nogamepads", "-debuggerlink", "-allowprograms", "-tracepackets", "--help", "--version", "--list-builtins"})
        EXPECT_NE(usage.find(std::string("\n  ") + word + " "), std::string::npos) << word << "\n" << usage;
}

// The list of built-ins comes from the registries, and docs/builtins.md is that list.
TEST_F(GameCycle, TheBuiltinListIsTheRegistryAndTheDocument) {
    std::string listed;
    ASSERT_EQ(runProcess(boundedPlayform(dir_ + "/tmp", "--list-builtins"), listed), 0) << listed;
    // Compares the complete text. The command joins both output streams, so even a single warning
    // would make the list differ from the document.
    EXPECT_EQ(listed, readText(PLAYFORM_SOURCE_DIR "/docs/builtins.md"))
        << "docs/builtins.md is out of date: run scripts/list-builtins";

    // Each mode's table is listed; a row of one mode only is marked with it.
    std::set<std::string> functionNames;
    std::vector<BuiltinGroup> groups;
    for (bool layerMode : {false, true}) {
        gameData.layerMode = layerMode;
        // Fills the registry anew for this mode. After the loop the registry and groups are those
        // of layer mode, which the lookups and the group checks further down use.
        groups = registerBuiltinGroups();
        for (int32_t k = 0; k < builtinRegistry.count; ++k) {
            const BuiltinEntry& e = builtinRegistry.entries[k];
            functionNames.insert(e.name);
            const std::string line = builtinListLine(e);
            const std::string modeOnly = line + (layerMode ? ", *layer mode only*" : ", *plain mode only*");
            // A row passes unmarked or with the mark of the mode being checked. The line breaks on
            // both sides keep a shorter row from matching inside a longer one.
            EXPECT_TRUE(listed.find("\n" + line + "\n") != std::string::npos ||
                        listed.find("\n" + modeOnly + "\n") != std::string::npos)
                << line;
            // A row that names its arguments names each one once: its count, or
            // the more a call must give where the body reads more than that.
            if (e.argumentNames && e.argumentCount >= 0) {
                // Names are separated by commas, so "a, b" has one comma and two names. For
                // core_angle_difference, registered with 1 but needing 2, max(1, 2) gives the same
                // 2. A negative count takes any number of arguments and is skipped.
                const std::string names = e.argumentNames;
                EXPECT_EQ(std::count(names.begin(), names.end(), ',') + 1, std::max(e.argumentCount, e.leastArgumentCount))
                    << e.name << ": " << names;
            }
        }
    }
    // The built-ins a layer-mode game has and a plain one lacks, and the other way round.
    for (const char* name : {"graphics_3d_matrix_stack_push", "graphics_3d_state_set_fog", "graphics_3d_layer_light_enable",
                             "room_get_camera"})
        EXPECT_NE(listed.find(std::string("\n- `") + name + "` "), std::string::npos) << name;
    EXPECT_NE(listed.find("*layer mode only*"), std::string::npos);
    EXPECT_NE(listed.find("*plain mode only*"), std::string::npos);
    // A sample of the families a first game uses, as the registry names them.
    const std::pair<const char*, const char*> sample[] = {
        {"draw_rectangle", "5 arguments: x1, y1, x2, y2, outline"},
        {"input_dialog_key_pressed", "1 argument: key"},
        {"audio_play_sound", "3 arguments: sound, priority, loop"},
        {"file_ini_write_real", "3 arguments: section, key, value"},
        {"particle_particles_create", "5 arguments: system, x, y, type, count"},
        {"physics_fixture_shape_box", "3 arguments: id, half width, half height"},
        {"file_http_request", "4 arguments: url, method, header map, body"},
        {"data_structure_map_find_value", "2 arguments: id, key"},
        {"game_control_write_debug_line", "1 argument: value"},
        {"instance_spawn", "3 arguments: x, y, object"},
        {"instance_set_motion", "2 arguments: direction, speed"},
        {"instance_request_room", "1 argument: room"},
        {"instance_save_game_file", "1 argument: file name"},
        {"game_control_set_alarm", "2 arguments: n, value"},
        {"action_set_alarm", "2 arguments: value, alarm number"},
        {"draw_set_colour", "1 argument: colour"},
        {"core_to_text", "1 argument: any value"},
        {"shader_find_uniform", "2 arguments: shader id, name"},
        {"buffer_create", "3 arguments: size, kind, alignment"},
        {"buffer_write", "3 arguments: id, type, value"},
        {"asset_get_index", "1 argument: text"},
        {"game_control_date_make", "6 arguments: year, month, day, hour, minute, second"},
        {"data_structure_list_copy", "2 arguments: destination, source"},
        {"file_text_open_read", "1 argument: name"},
        {"graphics_3d_matrix_make_orthographic", "4 arguments: w, h, znear, zfar"},
        {"sprite_get_width", "1 argument: sprite"},
        {"object_get_sprite", "1 argument: object"},
        {"camera_set_view_position", "3 arguments: camera, x, y"},
        {"view_set_port_width", "2 arguments: view, port width"},
        {"vertex_buffer_put_xyz", "4 arguments: id, x, y, z"},
        {"vertex_buffer_new_from_buffer_range", "4 arguments: buffer, format, source offset, vertex count"},
        {"vertex_format_append_element", "2 arguments: type, usage"},
        {"gamepad_deadzone_write", "2 arguments: device, dead zone"},
        {"input_dialog_raise_error", "2 arguments: message, fatal"},
        {"input_dialog_open_file_ext", "4 arguments: filter, default name, initial directory, title"},
        {"data_structure_grid_add_region", "6 arguments: id, x1, y1, x2, y2, value"},
        {"data_structure_stack_read", "2 to 3 arguments: id, text"},
        {"file_name_ext", "1 argument: path"},
        {"file_open_append", "1 argument: name"},
        {"sprite_add", "6 arguments: file, frames, remove-back flag, smooth flag, x origin, y origin"},
        {"background_create_gradient", "5 arguments: w, h, colour 1, colour 2, gradient kind"},
        {"game_control_library_function_invoke", "any number of arguments: id"},
        {"game_control_local_variable_write_element_2d", "4 arguments: name, i, j, value"},
        {"game_control_library_function_bind_5", "3 arguments: library, function name, result kind"},
        {"action_execute_script", "6 arguments: script, a1, a2, a3, a4, a5"},
        {"online_service_score_upload_with_buffer_forced", "4 arguments: name, score, buffer, force"},
        {"online_service_query_user_items_for", "7 arguments: list type, matching type, sort order, page, account, creator app, consumer app"},
        {"layer_set_visible", "2 arguments: layer, visible"},
        {"layer_tile_set_xscale", "2 arguments: element, x scale"},
        {"platform_vkey_add", "5 arguments: left, top, width, height, key code"},
        {"platform_sha1_file", "1 argument: file"},
        {"compiler_helper_instanceof", "2 or more arguments: constructor, value"},
        {"audio_legacy_volume", "2 arguments: sound, volume"},
        {"audio_emitter_get_vz", "1 argument: emitter"},
        {"draw_triangle_colour", "10 arguments: x1, y1, x2, y2, x3, y3, colour 1, colour 2, colour 3, outline"},
        {"draw_window_set_min_width", "1 argument: pixels"},
    };
    for (const auto& [name, text] : sample) {
        FunctionId id = FunctionIdUnresolved;
        ASSERT_TRUE(findFunctionIndex(name, &id)) << name;
        // A built-in may have no argument names, and building a std::string from null is not
        // allowed, so null becomes an empty text.
        const char* names = id >= 0 && id < builtinRegistry.count ? builtinRegistry.entries[id].argumentNames : nullptr;
        // Takes what follows ": " in the sample, so "1 argument: key" leaves "key". The sample
        // texts all need that separator.
        EXPECT_EQ(std::string(names ? names : ""), std::string(text).substr(std::string(text).find(": ") + 2)) << name;
        // Ends with a line break directly after the names, so these rows must also be free of a
        // mode mark.
        EXPECT_NE(listed.find(std::string("\n- `") + name + "` " + text + "\n"), std::string::npos) << name;
    }
    // A row of one mode only names its arguments as any other.
    EXPECT_NE(listed.find("\n- `graphics_3d_state_set_texture_wrap_stage` 2 arguments: stage, bool, *layer mode only*\n"),
              std::string::npos);
    // A built-in whose body takes fewer arguments than its registered count shows the fewer.
    EXPECT_NE(listed.find("\n- `shader_clear` 0 arguments (registered with 1)\n"), std::string::npos);
    // Searched without a closing line break, so a mode mark may follow the count here.
    EXPECT_NE(listed.find("\n- `layer_create` 1 to 2 arguments (registered with 2)"), std::string::npos);
    // One whose body reads optional arguments past its count shows the range.
    EXPECT_NE(listed.find("\n- `camera_create_view` 4 to 10 arguments: x, y, width, height\n"), std::string::npos);
    // One whose body reads more than its registered count shows the more, and names them.
    EXPECT_NE(listed.find("\n- `core_angle_difference` 2 arguments (registered with 1): a, b\n"), std::string::npos);
    EXPECT_NE(listed.find("\n- `core_array_set_2d` 4 arguments (registered with 3): array, row, column, value\n"),
              std::string::npos);
    // Every function line names a built-in of one mode or both, each once; the groups cover the registry without gaps.
    std::set<std::string> listedNames;
    std::istringstream lines(listed);
    bool inFunctions = false;
    for (std::string line; std::getline(lines, line);) {
        // Each second-level heading decides anew whether function rows follow, so rows of
        // variables and constants are not taken for functions.
        if (line.rfind("## ", 0) == 0) inFunctions = line.rfind("## Functions: ", 0) == 0;
        if (inFunctions && line.rfind("- `", 0) == 0) {
            // The row starts with a dash, a blank and a backtick. The name therefore begins at
            // position 3 and runs to the next backtick.
            const std::string name = line.substr(3, line.find('`', 3) - 3);
            EXPECT_TRUE(functionNames.count(name)) << line;
            // insert reports false for a name already seen. A repeated row is accepted only if the
            // name contains "alias".
            EXPECT_TRUE(listedNames.insert(name).second || name.find("alias") != std::string::npos) << line;
        }
    }
    // Each listed name is known to the registry, as checked above, so equal sizes mean that no
    // function is left out either.
    EXPECT_EQ(listedNames.size(), functionNames.size());
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front().first, 0);
    EXPECT_EQ(groups.back().end, builtinRegistry.count);
    // A group covers the ids from first up to but not including end. It has to begin where the one
    // before it ended, so with the two checks above each id lies in exactly one group.
    for (size_t k = 1; k < groups.size(); ++k) EXPECT_EQ(groups[k].first, groups[k - 1].end) << groups[k].name;
    EXPECT_NE(listed.find("\n## Built-in variables\n"), std::string::npos);
    EXPECT_NE(listed.find("\n## Named constants\n"), std::string::npos);
    // Every constant shows its value: the number the definitions give, read back with strtod.
    EXPECT_EQ(listed.find("` = \n"), std::string::npos) << "a constant without its value";
    for (int32_t k = 0; k < BuiltinConstantDefinitionCount; ++k) {
        const char* name = BuiltinConstantDefinitions[k].name;
        const std::string key = std::string("\n- `") + name + "` = ";
        const size_t at = listed.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        // at points to the line break in front of the row, so the search for the end of the row
        // starts one further on.
        const std::string value = listed.substr(at + key.size(), listed.find('\n', at + 1) - at - key.size());
        char* end = nullptr;
        const double read = std::strtod(value.c_str(), &end);
        // strtod stops at the first character it cannot use. Only if that is the end of the text
        // was the whole value a number.
        EXPECT_TRUE(end && *end == '\0' && !value.empty()) << name << " = " << value;
        // Compares exactly, without a tolerance, so the list has to print enough digits for a
        // double to be read back unchanged.
        EXPECT_EQ(read, findBuiltinConstantDefinition(name)->value) << name << " = " << value;
    }
    EXPECT_NE(listed.find("\n- `VK_SPACE` = 32\n"), std::string::npos);
    EXPECT_NE(listed.find("\n- `PI` = 3.141592653589793\n"), std::string::npos);
    // The mode and the registry are global and not reset by the fixture, so the test leaves them
    // as plain mode and empty.
    gameData.layerMode = false;
    freeBuiltinRegistry();
}

// The facts page's table of numbers that stand for a choice names built-ins the
// registry has (in one room mode or the other) and named constants with the
// values the constant table gives them.
TEST_F(GameCycle, TheChoiceNumbersOfTheFactsPageNameRegisteredBuiltinsAndConstants) {
    const std::string facts = readText(PLAYFORM_SOURCE_DIR "/docs/facts.md");
    const size_t start = facts.find("\n## Numbers that stand for a choice");
    ASSERT_NE(start, std::string::npos);
    // Cuts out the text up to the next heading of the same level. If there is none, find returns
    // npos and substr takes the rest of the page.
    const std::string section = facts.substr(start, facts.find("\n## ", start + 1) - start);
    std::set<std::string> functionNames;
    // Names from both modes go into one set, because the page does not say to which mode a
    // built-in belongs.
    for (bool layerMode : {false, true}) {
        gameData.layerMode = layerMode;
        registerBuiltinGroups();
        for (int32_t k = 0; k < builtinRegistry.count; ++k) functionNames.insert(builtinRegistry.entries[k].name);
    }
    size_t builtins = 0, constants = 0;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        // The first cell names built-ins; the others may name constants, each followed by its value.
        const size_t firstEnd = line.find(" | ", 2);
        // Backticks come in pairs. at jumps to the closing one, so the next search finds the
        // opening of the following name and not the text in between.
        for (size_t at = line.find('`'); at != std::string::npos && at < firstEnd; at = line.find('`', at + 1)) {
            const size_t end = line.find('`', at + 1);
            std::string name = line.substr(at + 1, end - at - 1);
            at = end;
            if (name.find('*') != std::string::npos) continue;  // a family, such as layer_tiledata_*
            EXPECT_TRUE(functionNames.count(name)) << name << " in: " << line;
            ++builtins;
        }
        for (size_t at = line.find('`', firstEnd); at != std::string::npos; at = line.find('`', at + 1)) {
            const size_t end = line.find('`', at + 1);
            const std::string name = line.substr(at + 1, end - at - 1);
            at = end;
            // Constants begin with a capital letter; anything else in backticks is passed over.
            // The cast is needed because isupper is undefined for negative values, which the bytes
            // of non-ASCII letters can be.
            if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) continue;
            const BuiltinConstantDefinition* constant = findBuiltinConstantDefinition(name.c_str());
            ASSERT_NE(constant, nullptr) << name << " in: " << line;
            char* after = nullptr;
            // Reads the number right after the closing backtick, skipping blanks. If nothing there
            // is a number, strtod leaves after at its starting point, which the next line reports.
            const double shown = std::strtod(line.c_str() + end + 1, &after);
            EXPECT_NE(after, line.c_str() + end + 1) << name << " shows no value in: " << line;
            EXPECT_EQ(shown, constant->value) << name;
            ++constants;
        }
    }
    // If the table changed its form, the loops might match no rows and pass without checking
    // anything. These minimums make that fail.
    EXPECT_GT(builtins, 40u);
    EXPECT_GT(constants, 20u);
    gameData.layerMode = false;
    freeBuiltinRegistry();
}

namespace {

// A game whose instance traces its room-end and game-end events; with
// endRequest its step event asks for the game's end.
std::vector<uint8_t> buildEndingGame(bool endRequest) {
    // The text breaks off inside a_step so that the lines asking for the end can be put in before
    // its exit. Both variants are otherwise identical.
    std::string text = R"(general
    version 15
    name "ending"
    game_name "Ending"
    window 320 240
    room_order 0
end
code a_room_end
    exit.i
end
code a_game_end
    exit.i
end
code a_step
)";
    // popz drops the value that the call leaves on the stack, as the script does not use it.
    if (endRequest) text += "    call.i instance_request_game_end(0)\n    popz.v\n";
    text += R"(    exit.i
end
object a
    event 3 0 a_step
    event 7 5 a_room_end
    event 7 3 a_game_end
end
room r0
    speed 60
    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0
end
)";
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files.dataFile;
}

// The traced names of the ending events, in the order they ran.
std::vector<std::string> endingEvents(const std::string& log) {
    // Compares whole lines, so a longer trace line that only contains one of the names is not
    // taken for the event.
    std::vector<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line == "a_room_end" || line == "a_game_end") names.push_back(line);
    return names;
}

}  // namespace

TEST_F(GameCycle, RoomEndThenGameEndRunHoweverTheGameEnds) {
    const std::string requesting = dir_ + "/requesting.form";
    const std::string endless = dir_ + "/endless.form";
    writeBytes(requesting, buildEndingGame(true));
    writeBytes(endless, buildEndingGame(false));
    const std::string log = dir_ + "/out.log";
    // The trace writes the names of the scripts that run to the log, which is how the test sees
    // the events of another process. The text ends after -datafile, and each case adds its own
    // quoted path.
    const std::string run = "-tracescripts -outputlog '" + log + "' -datafile ";
    const std::vector<std::string> expected{"a_room_end", "a_game_end"};

    struct Case {
        const char* name;
        std::string command;
    };
    // Closing the window: the system's quit request (SDL turns SIGTERM into one)
    // once the game has run a step, however long a busy machine takes to get there;
    // sent to the game itself, so the hang guard around it plays no part.
    const std::string closing = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir_ +
                                "/tmp' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' " + run + "'" + endless +
                                "' > /dev/null 2>&1 & child=$!; for i in $(seq 6000); do grep -q a_step '" + log +
                                "' 2>/dev/null && break; sleep 0.05; done; pkill -TERM -P $child; wait $child";
    // The third command runs the game in the background and looks for a_step in the log up to 6000
    // times, 0.05 s apart, so for about 300 s at most. The final wait passes on the exit code of
    // the background job.
    const Case cases[] = {
        {"its own end request", boundedPlayform(dir_ + "/tmp", run + "'" + requesting + "'")},
        {"-frames", boundedPlayform(dir_ + "/tmp", "-frames 3 " + run + "'" + endless + "'")},
        {"the window closed", closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log of the case before must go: its a_step would end the wait for the first step at
        // once.
        fs::remove(log);
        std::string output;
        EXPECT_EQ(runProcess(c.command, output), 0) << output;
        const std::string text = readText(log);
        EXPECT_NE(text.find("a_step"), std::string::npos) << text;
        // The list must match in full, so an event that is missing, runs twice or comes in the
        // wrong order fails the case.
        EXPECT_EQ(endingEvents(text), expected) << text;
    }
    EXPECT_EQ(tempDirectories(), 0);
}
