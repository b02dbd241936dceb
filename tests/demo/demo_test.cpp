// The demo game end to end: a recorded run replayed through the real start-up
// and frame tick, checked against the committed trace of positions and a
// reference frame that Pillow composes from the demo's own images; then the
// same run as a user starts it, playform as a child process and scripts/run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "data/object_type.h"
#include "graphics/device/last_frame.h"
#include "graphics/draw2d/image_writers.h"
#include "host/command_line.h"
#include "host/startup.h"
#include "physics/physics_body.h"
#include "platform/message_pump.h"
#include "tests/support/run_process.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"

namespace fs = std::filesystem;

namespace {

const std::string kDemoTests = PLAYFORM_SOURCE_DIR "/tests/demo/";
const std::string kDemoData = PLAYFORM_BINARY_DIR "/demo/demo.data";
const std::string kPlayform = PLAYFORM_BINARY_DIR "/app/playform";
// Frames that fail the comparison are kept here with a difference image.
const std::string kKeptOutput = PLAYFORM_BINARY_DIR "/tests/demo-output/";

// The score's box at the top left of the frame: the text is compared loosely
// there, since the font is rasterised by two different renderers.
constexpr int kScoreBoxRight = 120, kScoreBoxBottom = 26;

struct KeyScript {
    int steps = 0;                              // the last step any line names
    std::vector<std::pair<int, int>> roomAims;  // room index, first step in it
};

KeyScript readKeyScript() {
    KeyScript script;
    std::ifstream in(kDemoTests + "keys.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') continue;
        int a = 0, b = 0;
        if (first == "room") {
            words >> a >> b;
            script.roomAims.push_back({a, b});
        } else {
            words >> b;
            script.steps = std::max(script.steps, b);
        }
    }
    return script;
}

std::string shortest(float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A PNG file's pixels as red, green, blue, alpha, decoded by Pillow.
Image readPng(const std::string& path) {
    Image image;
    const std::string raw = testing::TempDir() + "demo_png_" + std::to_string(getpid()) + ".raw";
    std::string output;
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "im = Image.open(sys.argv[1]).convert('RGBA'); print(im.size[0], im.size[1]); "
                                "open(sys.argv[2], 'wb').write(im.tobytes())\" '" +
                                path + "' '" + raw + "'";
    if (runProcess(command, output) != 0) return image;
    std::istringstream(output) >> image.width >> image.height;
    const std::string bytes = readAll(raw);
    image.rgba.assign(bytes.begin(), bytes.end());
    std::remove(raw.c_str());
    if (image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) image = Image{};
    return image;
}

// What one replay of the key script left: the trace and the last frame.
struct DemoRun {
    std::string error;  // why the run could not be made
    std::vector<std::string> trace;
    Image frame;
    int exitCode = -1;
};

std::string makeRecording(const std::string& dir, int steps, std::string& error) {
    const std::string recording = dir + "/demo.rec";
    std::string output;
    if (runProcess("/usr/bin/python3 '" + kDemoTests + "make_recording.py' '" + kDemoTests + "keys.txt' " +
                       std::to_string(steps) + " '" + recording + "' 2>&1",
                   output) != 0)
        error = "the recording could not be written: " + output;
    return recording;
}

// After a step: in a room with views the position of view 0's camera, then
// the instances of the current room.
void traceStep(int step, std::vector<std::string>& trace) {
    if (!currentRoom) return;
    const std::string prefix = std::to_string(step) + " " + std::to_string(gameGlobals.roomIndex) + " ";
    if (currentRoom->viewsEnabled) {
        const Camera* camera = cameraManager.findCamera(currentRoom->views[0].cameraId);
        trace.push_back(prefix + "camera " + (camera ? shortest(camera->viewX) + " " + shortest(camera->viewY) : "none"));
    }
    for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) {
        const ObjectType* type = findObjectByIndex(i->objectIndex);
        trace.push_back(prefix + (type && type->name ? type->name : "?") + " " + std::to_string(i->id) + " " +
                        shortest(i->x) + " " + shortest(i->y));
    }
}

int gExitCode = -1;
void recordExit(int code) { gExitCode = code; }

// The replay in this process: the command line a user would give, the
// module start-up, the frame tick until -frames ends the game, the shutdown.
DemoRun runInProcess(const std::string& dir) {
    DemoRun run;
    const KeyScript script = readKeyScript();
    const std::string recording = makeRecording(dir, script.steps, run.error);
    if (!run.error.empty()) return run;
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    fs::create_directories(dir + "/tmp");
    setProcessExitHandler(recordExit);
    consoleEchoOff = true;
    commandLineSwitches = CommandLineSwitches{};
    parseCommandLineArguments({kPlayform, "-datafile", kDemoData, "-playinput", recording, "-frames",
                               std::to_string(script.steps), "-lastframe", dir + "/in-process.png"});
    if (!initModules() || !startUp()) {
        run.error = "the demo did not start";
    } else {
        int step = 0;
        for (bool going = true; going && !hostStopRequested;) {
            platform::runMessagePumpStep();
            going = hostHooks.frameTick && hostHooks.frameTick();
            traceStep(++step, run.trace);
        }
        const LastFrame& frame = lastFrame();
        run.frame = Image{frame.width, frame.height, frame.rgba};
    }
    run.exitCode = gameAborting ? 1 : 0;
    stopServices();
    shutdownModules();
    setProcessExitHandler(nullptr);
    hostHooks = HostHooks{};
    commandLineSwitches = CommandLineSwitches{};
    consoleEchoOff = false;
    return run;
}

class Demo : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = testing::TempDir() + "playform-demo-XXXXXX";
        if (!mkdtemp(dir_.data())) dir_.clear();
        if (!dir_.empty()) run_ = new DemoRun(runInProcess(dir_));
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void SetUp() override {
        ASSERT_NE(run_, nullptr) << "no temporary directory";
        ASSERT_TRUE(run_->error.empty()) << run_->error;
    }
    static std::string dir_;
    static DemoRun* run_;
};
std::string Demo::dir_;
DemoRun* Demo::run_ = nullptr;

std::vector<std::string> committedTrace() {
    std::vector<std::string> lines;
    std::ifstream in(kDemoTests + "trace.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The words of a trace line: step, room, name, then the rest.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

TEST_F(Demo, TheReplayFollowsTheCommittedTrace) {
    EXPECT_EQ(run_->exitCode, 0);
    // tests/demo/regenerate writes the trace here instead of comparing it.
    if (const char* out = std::getenv("PLAYFORM_DEMO_WRITE_TRACE")) {
        std::ofstream file(out);
        for (const std::string& line : run_->trace) file << line << "\n";
        GTEST_SKIP() << "trace written to " << out;
    }
    const std::vector<std::string> expected = committedTrace();
    ASSERT_FALSE(expected.empty()) << "tests/demo/trace.txt is missing";
    const size_t n = std::min(expected.size(), run_->trace.size());
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(run_->trace[k], expected[k]) << "trace line " << k + 1;
    EXPECT_EQ(run_->trace.size(), expected.size());
}

TEST_F(Demo, EachRoomIsEnteredAtTheStepTheKeyScriptAimsFor) {
    const KeyScript script = readKeyScript();
    ASSERT_FALSE(script.roomAims.empty());
    for (const auto& [room, step] : script.roomAims) {
        int first = 0;
        for (const std::string& line : run_->trace) {
            const std::vector<std::string> w = words(line);
            if (std::stoi(w[1]) == room) {
                first = std::stoi(w[0]);
                break;
            }
        }
        EXPECT_EQ(first, step) << "room " << room;
    }
    EXPECT_EQ(std::stoi(words(run_->trace.back())[0]), script.steps);
}

TEST_F(Demo, InTheSecondRoomTheCameraKeepsThePlayerInsideItsBorder) {
    // View 0 shows 320 x 240 of the 640 x 480 room with borders of 96 across
    // and 72 down: the player stays that far inside unless the camera stands
    // at the room's edge.
    int checked = 0;
    float cameraX = NAN, cameraY = NAN;
    for (const std::string& line : run_->trace) {
        const std::vector<std::string> w = words(line);
        if (w[1] != "1") continue;
        if (w[2] == "camera") {
            ASSERT_EQ(w.size(), 5u) << line;
            cameraX = std::stof(w[3]);
            cameraY = std::stof(w[4]);
            continue;
        }
        if (w[2] != "player") continue;
        SCOPED_TRACE(line);
        ASSERT_FALSE(std::isnan(cameraX));
        const float x = std::stof(w[4]), y = std::stof(w[5]);
        EXPECT_GE(cameraX, 0);
        EXPECT_GE(cameraY, 0);
        EXPECT_LE(cameraX, 640 - 320);
        EXPECT_LE(cameraY, 480 - 240);
        if (cameraX > 0) { EXPECT_GE(x - cameraX, 96); }
        if (cameraX < 640 - 320) { EXPECT_GE(cameraX + 320 - x, 96); }
        if (cameraY > 0) { EXPECT_GE(y - cameraY, 72); }
        if (cameraY < 480 - 240) { EXPECT_GE(cameraY + 240 - y, 72); }
        ++checked;
    }
    EXPECT_GT(checked, 0) << "the trace never reaches the second room";
}

TEST_F(Demo, TheLastFrameMatchesTheReferencePillowComposed) {
    const Image& frame = run_->frame;
    const Image reference = readPng(kDemoTests + "reference.png");
    ASSERT_GT(reference.width, 0) << "tests/demo/reference.png is missing or unreadable";
    ASSERT_EQ(frame.width, reference.width);
    ASSERT_EQ(frame.height, reference.height);
    // Outside the score's box nearly every pixel matches; inside it, the
    // text of two rasterisers agrees on the whole.
    int64_t outside = 0, differing = 0, inside = 0, insideDifference = 0;
    std::vector<uint8_t> difference(frame.rgba.size());
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const size_t at = (size_t(y) * size_t(frame.width) + size_t(x)) * 4;
            int largest = 0, sum = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(frame.rgba[at + c]) - int(reference.rgba[at + c]));
                largest = std::max(largest, d);
                sum += d;
                difference[at + c] = uint8_t(std::min(255, d * 8));
            }
            difference[at + 3] = 255;
            if (x < kScoreBoxRight && y < kScoreBoxBottom) {
                ++inside;
                insideDifference += sum;
            } else {
                ++outside;
                differing += largest > 2;
            }
        }
    const double differingShare = double(differing) / double(outside);
    const double insideMean = double(insideDifference) / double(inside * 3);
    const bool matches = differingShare <= 0.005 && insideMean <= 10;
    EXPECT_LE(differingShare, 0.005) << differing << " of " << outside << " pixels outside the score box differ";
    EXPECT_LE(insideMean, 10) << "mean difference inside the score box";
    if (!matches) {
        fs::create_directories(kKeptOutput);
        writePngFileAt((kKeptOutput + "last-frame.png").c_str(), frame.rgba.data(), frame.width, frame.height);
        writePngFileAt((kKeptOutput + "difference.png").c_str(), difference.data(), frame.width, frame.height);
        ADD_FAILURE() << "the frame and a difference image (8 x) are kept in " << kKeptOutput;
    }
}

TEST_F(Demo, PlayformAsAChildProcessEndsWithTheSameFrame) {
    ASSERT_GT(run_->frame.width, 0) << "the in-process run kept no frame";
    const KeyScript script = readKeyScript();
    std::string error;
    const std::string recording = makeRecording(dir_, script.steps, error);
    ASSERT_TRUE(error.empty()) << error;
    const std::string environment = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen TMPDIR='" + dir_ +
                                    "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' " HANG_GUARD "'" + kPlayform + "'";
    const std::string png = dir_ + "/child frame.png";
    std::string output;
    EXPECT_EQ(runProcess(environment + " -datafile '" + kDemoData + "' -playinput '" + recording + "' -frames " +
                             std::to_string(script.steps) + " -lastframe '" + png + "' 2>&1",
                         output),
              0)
        << output;
    const Image child = readPng(png);
    EXPECT_EQ(child.width, run_->frame.width);
    EXPECT_EQ(child.height, run_->frame.height);
    EXPECT_TRUE(child.rgba == run_->frame.rgba) << "the child's frame differs from the in-process frame";

    // A last frame that cannot be written is an error, not a quiet success.
    const std::string nowhere = dir_ + "/no such directory/last.png";
    EXPECT_EQ(runProcess(environment + " -datafile '" + kDemoData + "' -frames 2 -lastframe '" + nowhere + "' 2>&1",
                         output),
              1)
        << output;
    EXPECT_NE(output.find("Cannot write the last frame to \"" + nowhere + "\""), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(nowhere));
}

// The coins the trace shows collected: those gone from their room before its last step.
int coinsCollected(const std::vector<std::string>& trace) {
    std::map<std::string, std::set<std::string>> seen, atEnd;
    std::map<std::string, std::string> lastStep;
    for (const std::string& line : trace) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 4) lastStep[w[1]] = w[0];
    }
    for (const std::string& line : trace) {
        const std::vector<std::string> w = words(line);
        if (w.size() < 4 || w[2] != "coin") continue;
        seen[w[1]].insert(w[3]);
        if (w[0] == lastStep[w[1]]) atEnd[w[1]].insert(w[3]);
    }
    int collected = 0;
    for (const auto& [room, coins] : seen) collected += int(coins.size() - atEnd[room].size());
    return collected;
}

TEST_F(Demo, EachCoinTakenChimesOnceInTheWaveWritersRecording) {
    const int coins = coinsCollected(run_->trace);
    ASSERT_GT(coins, 1);
    const KeyScript script = readKeyScript();
    std::string error;
    const std::string recording = makeRecording(dir_, script.steps, error);
    ASSERT_TRUE(error.empty()) << error;
    const std::string conf = dir_ + "/alsoft.conf", wav = dir_ + "/demo.wav";
    std::ofstream(conf) << "[general]\ndrivers=wave\nfrequency=48000\nchannels=stereo\nsample-type=int16\n"
                        << "[wave]\nfile=" << wav << "\n";
    std::string output;
    ASSERT_EQ(runProcess("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=wave ALSOFT_CONF='" +
                             conf + "' TMPDIR='" + dir_ + "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' " HANG_GUARD "'" +
                             kPlayform + "' -datafile '" + kDemoData + "' -playinput '" + recording + "' -frames " +
                             std::to_string(script.steps) + " 2>&1",
                         output),
              0)
        << output;
    ASSERT_EQ(runProcess("/usr/bin/python3 '" + kDemoTests + "chimes.py' '" + wav + "' 2>&1", output), 0) << output;
    std::istringstream in(output);
    int onsets = 0;
    for (double t, low, high; in >> t >> low >> high; ++onsets) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(low, 988, 10);
        EXPECT_NEAR(high, 1319, 10);
    }
    EXPECT_EQ(onsets, coins) << output;
}

TEST_F(Demo, ScriptsRunWithoutADisplayPrintsThePathOfTheLastFrame) {
    // The headless branch on the test build, without setup or a release build.
    std::string output;
    const int status = runProcess("cd '" + dir_ + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR='" +
                                      dir_ + "/tmp' XDG_DATA_HOME='" + dir_ + "/xdg' PLAYFORM_HEADLESS_FRAMES=3 "
                                      "PLAYFORM_RUN_BUILD_DIR='" PLAYFORM_BINARY_DIR "' " HANG_GUARD "bash '" +
                                      std::string(PLAYFORM_SOURCE_DIR) + "/scripts/run' 2>/dev/null",
                                  output);
    ASSERT_EQ(status, 0) << output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::string path = output.substr(output.rfind('\n') + 1);
    EXPECT_EQ(path, PLAYFORM_BINARY_DIR "/last-frame.png");
    const Image frame = readPng(path);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
}

// The physics room played on its own: after 300 steps the three crates lie
// still on the floor, level, and the pendulum's weight still hangs at its
// distance from the hook.
TEST(DemoPhysicsRoom, TheCratesComeToRestOnTheFloor) {
    // Under the build tree: an earlier run in this process may have pointed
    // TMPDIR at a directory it has since removed.
    std::string dir = PLAYFORM_BINARY_DIR "/tests/playform-demo-physics-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    fs::create_directories(dir + "/tmp");
    setProcessExitHandler(recordExit);
    consoleEchoOff = true;
    commandLineSwitches = CommandLineSwitches{};
    parseCommandLineArguments({kPlayform, "-datafile", kDemoData});
    const bool started = initModules() && startUp();
    EXPECT_TRUE(started);
    if (started) {
        requestRoomGoto(2);
        for (int step = 0; step < 301 && !hostStopRequested && hostHooks.frameTick; ++step) {
            platform::runMessagePumpStep();
            if (!hostHooks.frameTick()) break;
        }
        EXPECT_EQ(gameGlobals.roomIndex, 2);
        constexpr float FloorTop = 224, CrateSize = 16;
        for (int32_t id : {100017, 100018, 100019}) {
            SCOPED_TRACE(id);
            const Instance* crate = findInstanceById(id);
            ASSERT_NE(crate, nullptr);
            EXPECT_NEAR(crate->y + CrateSize, FloorTop, 0.5);
            EXPECT_NEAR(std::remainder(crate->imageAngle, 90.0), 0, 0.5);
        }
        const Instance* weight = findInstanceById(100021);
        ASSERT_NE(weight, nullptr);
        ASSERT_TRUE(weight->physicsBody && weight->physicsBody->body);
        // The weight's centre (metres) against the hook's centre (244, 44).
        const b2Vec2 centre = weight->physicsBody->body->GetPosition();
        EXPECT_NEAR(std::hypot(centre.x * 10 - 244, centre.y * 10 - 44), 46, 0.5);
        EXPECT_GT(centre.y * 10, 44 + 10);  // it swung down
    }
    stopServices();
    shutdownModules();
    setProcessExitHandler(nullptr);
    hostHooks = HostHooks{};
    commandLineSwitches = CommandLineSwitches{};
    consoleEchoOff = false;
    fs::remove_all(dir);
}
