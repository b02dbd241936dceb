#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/process_control.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "io/ini_file.h"
#include "platform/file_dialog.h"
#include "tests/data/sample_files.h"

namespace fs = std::filesystem;

namespace {

int gExitCode = -1;
int gQuitCalls = 0;
void recordExit(int code) { gExitCode = code; }
void recordQuit() { ++gQuitCalls; }

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class OpenGameDataTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        dir_ = testing::TempDir() + "playform-open-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        dir_ = fs::canonical(dir_).string();
        setenv("XDG_DATA_HOME", (dir_ + "/xdg").c_str(), 1);
        setSaveAreaGameName("game");
        commandLineSwitches = CommandLineSwitches{};
        optionsFileSettings = OptionsFileSettings{};
        platform::clearFileDialogAnswers();
        freeGameData();
        gExitCode = -1;
        gQuitCalls = 0;
        setProcessExitHandler(recordExit);
        good_ = buildForm(goodFileChunks());
    }
    void TearDown() override {
        setProcessExitHandler(nullptr);
        loaderHooks = LoaderHooks{};
        freeGameData();
        commandLineSwitches = CommandLineSwitches{};
        platform::clearFileDialogAnswers();
        setDataFileDirectory("");
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir_);
    }
    std::string dir_;
    std::vector<uint8_t> good_;
};

}  // namespace

TEST_F(OpenGameDataTest, ReadsTheCommandLineFileWithItsOptionsAndDebugFiles) {
    std::string path = dir_ + "/games.d/mygame.form";  // a '.' in a directory name is not an extension
    writeBytes(path, good_);
    std::ofstream(dir_ + "/games.d/options.ini")
        << "[Runtime]\nDebugMode=1\nDebuggerHeartbeat=localhost:7001\n[VirtualKeys]\nCount=2\n";
    writeBytes(dir_ + "/games.d/mygame.dbginfo", {'F', 'O', 'R', 'M', 0, 0, 0, 0});
    commandLineSwitches.dataFilePath = path;
    // The virtual-key reader gets the open options file.
    static int32_t virtualKeyCount = -1;
    loaderHooks.readVirtualKeyConfig = [](const IniFile* file) {
        virtualKeyCount = file->readInt("VirtualKeys", "Count", 0);
    };
    ASSERT_TRUE(openGameData());
    EXPECT_EQ(virtualKeyCount, 2);
    EXPECT_EQ(gExitCode, -1);
    EXPECT_EQ(gameData.path, path);
    EXPECT_EQ(gameData.directory, dir_ + "/games.d/");
    EXPECT_EQ(gameData.size, good_.size());
    EXPECT_EQ(gameData.dataMemory, good_.size() + 128);
    EXPECT_EQ(gameData.debugInfo.size(), 8u);
    EXPECT_TRUE(optionsFileSettings.debugMode);
    EXPECT_EQ(optionsFileSettings.debuggerLink.port, 7001);
    EXPECT_EQ(commandLineSwitches.firstDataFilePath, path);
    EXPECT_TRUE(prescanGameData(gameData.bytes, gameData.size));
    EXPECT_TRUE(loadAllGameData());
    EXPECT_TRUE(runPostLoadInit());
}

// What a game wrote into its save area never replaces the bundle's options file,
// which decides whether the debugger link opens and where it points.
TEST_F(OpenGameDataTest, AnOptionsFileInTheSaveAreaIsNotRead) {
    std::string path = dir_ + "/bundle/mygame.form";
    writeBytes(path, good_);
    std::ofstream(dir_ + "/bundle/options.ini") << "[Runtime]\nDebugMode=1\nTraceScripts=1\n";
    fs::create_directories(dir_ + "/xdg/playform/game");
    std::ofstream(dir_ + "/xdg/playform/game/options.ini")
        << "[Runtime]\nDebugMode=0\nDebuggerLink=1\nDebuggerHeartbeat=203.0.113.9:7001\n";
    commandLineSwitches.dataFilePath = path;
    ASSERT_TRUE(openGameData());
    EXPECT_TRUE(optionsFileSettings.debugMode);
    EXPECT_TRUE(optionsFileSettings.scriptTracing);
    EXPECT_FALSE(optionsFileSettings.debuggerLink.enabled);
    EXPECT_EQ(optionsFileSettings.debuggerLink.host, OptionsFileSettings{}.debuggerLink.host);
    EXPECT_FALSE(shouldOpenDebuggerLink());
}

// A data file found in the save area gets no bundle: its options, debug file and
// every later bundle lookup of the run find nothing there.
TEST_F(OpenGameDataTest, FileMissingFromTheCommandLineIsLookedForInTheSaveArea) {
    std::string save = dir_ + "/xdg/playform/game/";
    writeBytes(save + "downloaded-7f3a.form", good_);
    std::ofstream(save + "options.ini") << "[Runtime]\nDebuggerLink=1\n";
    writeBytes(save + "downloaded-7f3a.dbginfo", {'F', 'O', 'R', 'M', 0, 0, 0, 0});
    writeBytes(save + "ext.so", {1});
    commandLineSwitches.dataFilePath = "downloaded-7f3a.form";
    ASSERT_TRUE(openGameData());
    EXPECT_TRUE(gameData.readFromSaveArea);
    EXPECT_EQ(gameData.path, save + "downloaded-7f3a.form");
    EXPECT_EQ(gameData.size, good_.size());
    EXPECT_FALSE(optionsFileSettings.debuggerLink.enabled);
    EXPECT_TRUE(gameData.debugInfo.empty());
    EXPECT_EQ(dataFileDirectory(), "");
    for (const char* name : {"ext.so", "options.ini", "downloaded-7f3a.form", "../game/ext.so"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(resolveBundlePath(name), "");
        EXPECT_FALSE(readBundleFile(name).has_value());
    }
    // The same holds when the command line names the file in the save area directly.
    freeGameData();
    commandLineSwitches.dataFilePath = save + "downloaded-7f3a.form";
    ASSERT_TRUE(openGameData());
    EXPECT_FALSE(gameData.readFromSaveArea);
    EXPECT_EQ(dataFileDirectory(), "");
    EXPECT_EQ(resolveBundlePath("ext.so"), "");
    EXPECT_FALSE(optionsFileSettings.debuggerLink.enabled);
}

TEST_F(OpenGameDataTest, UnreadableFileEndsTheProcessOrTheGame) {
    commandLineSwitches.dataFilePath = dir_ + "/missing.form";
    std::string log = dir_ + "/errors.log";
    errorLogPath = log.c_str();
    EXPECT_FALSE(openGameData());
    errorLogPath = nullptr;
    EXPECT_EQ(gExitCode, 1);
    EXPECT_EQ(gameData.bytes, nullptr);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("missing.form could not be read"), std::string::npos) << text;
    // A run started by a game switch ends only the game.
    gExitCode = -1;
    commandLineSwitches.quitOnFailure = true;
    loaderHooks.quitGame = recordQuit;
    EXPECT_FALSE(openGameData());
    EXPECT_EQ(gExitCode, -1);
    EXPECT_EQ(gQuitCalls, 1);
}

// One test for every way without a command-line path, so that the file made
// beside the test program is never seen by another test running at the same time.
TEST_F(OpenGameDataTest, WithoutAPathTheFileBesideTheExecutableElseTheDialog) {
    std::string beside = executableDirectory() + kDefaultDataFileName;
    ASSERT_FALSE(executableDirectory().empty());
    fs::remove(beside);

    commandLineSwitches.unattended = true;  // no dialog at all
    EXPECT_FALSE(openGameData());
    EXPECT_EQ(gExitCode, 1);
    EXPECT_EQ(platform::fileDialogRequestCount(), 0);

    commandLineSwitches.unattended = false;  // the dialog is cancelled
    gExitCode = -1;
    EXPECT_FALSE(openGameData());
    EXPECT_EQ(gExitCode, 1);
    EXPECT_EQ(platform::fileDialogRequestCount(), 1);

    std::string chosen = dir_ + "/chosen.form";  // the dialog answers
    writeBytes(chosen, good_);
    platform::queueFileDialogAnswer(chosen);
    gExitCode = -1;
    ASSERT_TRUE(openGameData());
    EXPECT_EQ(gameData.path, chosen);
    EXPECT_EQ(gExitCode, -1);

    writeBytes(beside, good_);  // the file beside the executable wins over the dialog
    ASSERT_TRUE(openGameData());
    EXPECT_EQ(gameData.path, beside);
    EXPECT_EQ(platform::fileDialogRequestCount(), 2);
    fs::remove(beside);
}

// Two games without a name each keep their save area under their data file's
// name; a named game keeps its name's.
TEST_F(OpenGameDataTest, GamesWithoutANameDoNotShareASaveArea) {
    struct Case {
        const char* file;
        const char* gameName;
        const char* saveFolder;
    };
    const Case cases[] = {
        {"/first/nameless.form", "", "nameless.form"},
        {"/second/other game.data", "", "other game.data"},
        {"/third/named.form", "Named Game", "Named Game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        GeneralSettings g = testGeneral();
        g.gameName = c.gameName;
        std::vector<FormChunk> chunks = goodFileChunks();
        chunks[0] = {"GEN8", generalChunkPayload(g)};
        const std::string path = dir_ + c.file;
        writeBytes(path, buildForm(chunks));
        commandLineSwitches.dataFilePath = path;
        ASSERT_TRUE(openGameData());
        ASSERT_TRUE(prescanGameData(gameData.bytes, gameData.size));
        EXPECT_EQ(saveDirectory(), dir_ + "/xdg/playform/" + c.saveFolder + "/");
        freeGameData();
    }
}
