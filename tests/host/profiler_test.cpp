// The profiler against a fake microsecond clock: the section tree, the
// subtracted overhead, the debugger's block (decoded with Python's struct),
// the capture words and the report file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/timing.h"
#include "host/profiler.h"
#include "io/buffer.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/loop/interpreter.h"
#include "world/loop/game_step.h"
#include "world/loop/loop_hooks.h"

namespace {

int64_t fakeNow = 0;
int64_t fakeTick = 0;  // what each clock read costs
// Moves the clock on before returning it, so a read already contains its own cost. With fakeTick
// at 0 time passes only where a test adds to fakeNow.
int64_t fakeClock() {
    fakeNow += fakeTick;
    return fakeNow;
}

// Global because the capture hook is a plain function pointer, so the lambda assigned to it cannot
// capture the fixture.
std::string capturedOutput;

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 1000;
        fakeTick = 0;
        // The profiler is one global object that reads time through this pointer, so the fake
        // clock goes in before a test calls start.
        profilerClock = fakeClock;
        capturedOutput.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { capturedOutput += text; };
        directory = std::filesystem::temp_directory_path() / ("profiler_test." + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        // Shut down while the fake clock is still in place, then the real clock and the capture
        // hooks are restored for the tests that follow.
        profiler.shutdown();
        profilerClock = getMicroseconds;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        std::filesystem::remove_all(directory);
    }

    // One frame: a section (category, id) lasting the duration under the root.
    void frame(std::initializer_list<std::pair<int32_t, int32_t>> sections, int64_t duration) {
        // Each section is closed before the next opens, so all become siblings under the root. Two
        // sections of 250 us make a frame of 500 us.
        profiler.beginFrame();
        for (auto [category, id] : sections) {
            profiler.beginSection(category, id);
            fakeNow += duration;
            profiler.endSection();
        }
        profiler.captureFrame();
    }

    // Writing the block also empties the profiler when it is between frames, so a second call
    // shows what came after the first. The position after the write is the block's length, and
    // each output line is split at its first equals sign.
    std::map<std::string, std::string> decode() {
        Buffer buffer;
        buffer.initAllocated(1 << 16, BufferKind::Grow, 1);
        buffer.position = 0;
        profiler.writeToBuffer(buffer);
        std::string bytes(reinterpret_cast<const char*>(buffer.data()), size_t(buffer.position));
        std::string output;
        EXPECT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/host/profiler_block.py", bytes,
                                      (directory / "block").string(), output),
                  0)
            << output;
        std::map<std::string, std::string> fields;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            size_t equals = line.find('=');
            if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        EXPECT_EQ(fields["left"], "0");
        return fields;
    }

    // The report's lines after the header, as name -> the three numbers.
    std::map<std::string, std::vector<double>> reportRows(const std::string& path) {
        std::istringstream in(readAll(path));
        std::map<std::string, std::vector<double>> rows;
        std::string line;
        // The loop has no body: it reads up to and including the column titles, leaving the stream
        // at the first row.
        while (std::getline(in, line) && line.rfind("Name\t", 0) != 0) {
        }
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, number;
            std::getline(fields, name, '\t');
            // Rows are gathered by name. Two lines with one name would put six numbers in the same
            // vector and fail the count of three below, so this also proves that names are merged.
            std::vector<double>& values = rows[name];
            while (std::getline(fields, number, '\t')) values.push_back(std::stod(number));
            EXPECT_EQ(values.size(), 3u) << line;
        }
        return rows;
    }

    std::filesystem::path directory;
};

TEST_F(ProfilerTest, ReusesAChildNodeAndMergesOneKeyUnderTwoParentsInTheReport) {
    const std::string path = (directory / "report.txt").string();
    profiler.start(path.c_str(), 0);
    profiler.beginFrame();
    // The second pass with 5 must find the nodes of the first again; 6 needs a new parent and a
    // motion child of its own.
    for (int32_t parent : {5, 5, 6}) {
        profiler.beginSection(kProfileCodeRun, parent);
        profiler.beginSection(kProfileEngineStep, kProfileMotion);
        fakeNow += 1000;
        profiler.endSection();
        profiler.endSection();
    }
    profiler.captureFrame();
    // Root, code 5 with its motion child, code 6 with its own.
    ASSERT_EQ(profiler.nodes.size(), 5u);
    // Nodes are stored in the order they were first opened and linked by index: 0 root, 1 code 5,
    // 2 its motion, 3 code 6, 4 its motion.
    EXPECT_EQ(profiler.nodes[1].calls, 2u);
    EXPECT_EQ(profiler.nodes[2].calls, 2u);
    EXPECT_EQ(profiler.nodes[2].totalTime, 2000u);
    EXPECT_EQ(profiler.nodes[1].nextSibling, 3);
    EXPECT_EQ(profiler.nodes[3].firstChild, 4);
    EXPECT_EQ(profiler.nodes[4].totalTime, 1000u);

    profiler.writeReport();
    auto rows = reportRows(path);
    ASSERT_EQ(rows.count("[Motion]"), 1u);
    // 3 ms over one frame, 1 ms a call, 3 calls a frame.
    EXPECT_DOUBLE_EQ(rows["[Motion]"][0], 3.0);
    // The two motion nodes hold 2000 and 1000 us with 2 and 1 calls. The report adds them by key:
    // 3000 us over 3 calls is 1 ms a call.
    EXPECT_DOUBLE_EQ(rows["[Motion]"][1], 1.0);
    EXPECT_DOUBLE_EQ(rows["[Motion]"][2], 3.0);
    EXPECT_EQ(rows.size(), 3u);  // two code runs of unknown names and the motion
}

TEST_F(ProfilerTest, SubtractsItsOwnTimeFromEverySection) {
    profiler.start(nullptr, 0);
    profiler.setEnabled(true);
    profiler.beginFrame();
    // Switched on only after the frame has begun, so the costs counted below come from the section
    // calls alone.
    fakeTick = 10;  // each clock read costs 10 us
    profiler.beginSection(kProfileCodeRun, 1);
    fakeNow += 100;
    profiler.beginSection(kProfileCodeRun, 2);
    fakeNow += 50;
    profiler.endSection();
    profiler.endSection();
    // The inner section sees its work and the read that closes it; the outer
    // one loses the inner begin's 20 us (measured without it it would be 190).
    EXPECT_EQ(profiler.nodes[2].totalTime, 60u);
    EXPECT_EQ(profiler.nodes[1].totalTime, 180u);
    EXPECT_EQ(profiler.overhead, 20);
}

TEST_F(ProfilerTest, OnlyTheRootCapturesThreeWordsAndSendsCountOne) {
    profiler.start(nullptr, 0);
    profiler.setEnabled(true);
    profiler.beginFrame();
    fakeNow += 1000;
    profiler.captureFrame();
    // The words are the frame's time, the step's time and the node count. The step's time is 0 as
    // no step was begun, and a root without children adds no words of its own.
    EXPECT_EQ(profiler.capture, (std::vector<uint32_t>{1000, 0, 1}));

    auto f = decode();
    EXPECT_EQ(f["frames"], "1");
    EXPECT_EQ(f["frame_time"], "1.0");
    EXPECT_EQ(f["nodes"], "1");
    EXPECT_EQ(f.count("node0"), 0u);
    EXPECT_EQ(f["capture"], "1");
    EXPECT_EQ(f["words"], "1000,0,1");
    // Taking the block empties the capture, so the same frame is not sent twice.
    EXPECT_TRUE(profiler.capture.empty());
}

TEST_F(ProfilerTest, TheBlockCarriesTheTreeAndTheCaptureThenResets) {
    profiler.start(nullptr, 0);
    profiler.setEnabled(true);
    frame({{kProfileBuiltinCall, 42}, {kProfileEngineStep, kProfileFrameDrawing}}, 250);
    profiler.beginFrame();
    fakeNow += 4000;
    // The block taken in an open frame must leave the counts alone, or the totals checked below
    // would lack the first frame.
    EXPECT_EQ(decode()["frames"], "0") << "inside a frame only the zero word";
    profiler.captureFrame();

    auto f = decode();
    EXPECT_EQ(f["frames"], "2");
    // No time passes between the frames, so the distance from start to start is the first frame's
    // own 500 us.
    EXPECT_EQ(f["between"], "0.5");  // the second frame started 500 us after the first
    // The sum of both frames, 500 + 4000 us, given in milliseconds.
    EXPECT_EQ(f["frame_time"], "4.5");
    EXPECT_EQ(f["nodes"], "3");
    // The five numbers of a node end with its call count, its time, its first child and its next
    // sibling, -1 meaning none. The root leads to node 1, and node 1 to its sibling 2.
    EXPECT_EQ(f["node0"], "0,0,0,1,-1");
    EXPECT_EQ(f["node1"], "42,1,250,-1,2");
    EXPECT_EQ(f["node2"], "600012,1,250,-1,-1");
    // In the words both links share one number, the first child in the low 16 bits and the next
    // sibling in the high 16. The root's 4294901761 is 0xFFFF0001, child 1 and no sibling; 196607
    // is 0x0002FFFF, no child and sibling 2.
    EXPECT_EQ(f["capture"], "1");
    // Frame one: time, step, count, then code, frame time, links per node; frame two has the same nodes at 0.
    EXPECT_EQ(f["words"], "500,0,3,0,0,4294901761,42,250,196607,600012,250,4294967295,"
                          "4000,0,3,0,0,4294901761,42,0,196607,600012,0,4294967295");

    // Everything was reset: nothing counted, only the root.
    EXPECT_EQ(decode()["frames"], "0");
    EXPECT_EQ(profiler.nodes.size(), 1u);
    // After the reset the tree grows again from the root, so the section is node 1 once more and
    // carries only its new time.
    frame({{kProfileBuiltinCall, 42}}, 10);
    auto g = decode();
    EXPECT_EQ(g["frames"], "1");
    EXPECT_EQ(g["node1"], "42,1,10,-1,-1");
}

TEST_F(ProfilerTest, ReportsOnTheIntervalOrOnlyAtExit) {
    for (int32_t interval : {0, 1}) {
        const std::string path = (directory / ("interval" + std::to_string(interval))).string();
        profiler.start(path.c_str(), interval);
        // Starting with a report path enables the profiler at once, unlike a start without a path,
        // which waits for setEnabled.
        EXPECT_TRUE(profiler.enabled);
        // Thirty frames of 100000 us move the fake clock by 3 s, enough to pass an interval of 1
        // s. An interval of 0 writes nothing while frames run.
        for (int32_t n = 0; n < 30; ++n) frame({{kProfileBuiltinCall, 1}}, 100000);  // 3 s
        EXPECT_EQ(std::filesystem::exists(path), interval == 1) << interval;
        if (interval == 1) {
            EXPECT_DOUBLE_EQ(reportRows(path).begin()->second[2], 1.0);
        }
        // Removed so that the file checked next can only come from the report at exit.
        std::filesystem::remove(path);
        profiler.writeReportAtExit();
        ASSERT_TRUE(std::filesystem::exists(path));
        auto rows = reportRows(path);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows.begin()->second[0], 100.0);  // 100 ms per frame
        EXPECT_DOUBLE_EQ(rows.begin()->second[2], 1.0);
        profiler.shutdown();
    }
}

TEST_F(ProfilerTest, TheReportHeaderCountsFramesAndTimes) {
    const std::string path = (directory / "header").string();
    profiler.start(path.c_str(), 0);
    for (int32_t n = 0; n < 4; ++n) {
        profiler.beginFrame();
        profiler.beginStep();
        // Each frame takes 2000 us inside the step and 500 us after it. Four frames give 10 ms in
        // total, 2.5 ms a frame and 2 ms a step.
        fakeNow += 2000;
        profiler.endStep();
        fakeNow += 500;
        profiler.captureFrame();
    }
    profiler.writeReport();
    std::istringstream in(readAll(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_NE(lines[0].find("Linux"), std::string::npos);
    EXPECT_EQ(lines[1], "Frames: 4");
    EXPECT_EQ(lines[2], "Total frame time (ms): 10");
    EXPECT_EQ(lines[3], "Average frame time (ms): 2.500000");
    EXPECT_EQ(lines[4], "Average step time (ms): 2.000000");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[7], "[Game step]\t2.000000\t2.000000\t1.000000");
}

TEST_F(ProfilerTest, AnUnopenableReportGivesAnErrorLineAndProfilingGoesOn) {
    // The directory "missing" is not created, so the path is accepted at the start and opening
    // fails only when the interval is over.
    const std::string path = (directory / "missing" / "report.txt").string();
    profiler.start(path.c_str(), 1);
    for (int32_t n = 0; n < 30; ++n) frame({{kProfileBuiltinCall, 3}}, 100000);
    EXPECT_NE(capturedOutput.find("Error: the profile report " + path + " could not be opened"), std::string::npos)
        << capturedOutput;
    // The failed write has not cleared anything: all 30 frames and calls are still counted.
    EXPECT_EQ(profiler.framesSinceTransfer, 30);
    EXPECT_EQ(profiler.nodes[1].calls, 30u);
}

TEST_F(ProfilerTest, PausingOrDisablingClearsTheActiveFlag) {
    profiler.start(nullptr, 0);
    profiler.beginFrame();
    EXPECT_FALSE(profilerActiveThisFrame) << "capture mode waits to be enabled";
    // Enabling takes effect at the next beginFrame, so a frame is not measured from its middle.
    // Pausing and disabling clear the flag at once.
    profiler.setEnabled(true);
    profiler.beginFrame();
    EXPECT_TRUE(profilerActiveThisFrame);
    profiler.setPaused(true);
    EXPECT_FALSE(profilerActiveThisFrame);
    profiler.beginFrame();
    EXPECT_FALSE(profilerActiveThisFrame);
    profiler.endSection();  // no open section: nothing happens
    profiler.setPaused(false);
    // Raises the flag again after the pause, so that the check below shows disabling clears it.
    profiler.beginFrame();
    profiler.setEnabled(false);
    EXPECT_FALSE(profilerActiveThisFrame);
}

TEST_F(ProfilerTest, ABareReportNameGoesToTheSaveArea) {
    // A name without a directory is moved to the save area and becomes absolute, while a path with
    // a slash is kept as given, even a relative one.
    profiler.start("bare_report.txt", 0);
    EXPECT_NE(profiler.reportPath, "bare_report.txt");
    EXPECT_EQ(std::filesystem::path(profiler.reportPath).filename(), "bare_report.txt");
    EXPECT_TRUE(std::filesystem::path(profiler.reportPath).is_absolute());
    profiler.start("./given/report.txt", 0);
    EXPECT_EQ(profiler.reportPath, "./given/report.txt");
}

TEST_F(ProfilerTest, SamplesJoinTheCurrentNodesChild) {
    profiler.start(nullptr, 0);
    profiler.setEnabled(true);
    profiler.beginFrame();
    profiler.beginSection(kProfileCodeRun, 9);
    // A sample brings its own duration instead of reading the clock. Both have the same key under
    // the open section, so they share one node: 2 calls, 77 + 23 = 100 us.
    profiler.addSample(kProfileEngineStep, kProfilePhysicsStep, 77);
    profiler.addSample(kProfileEngineStep, kProfilePhysicsStep, 23);
    profiler.endSection();
    ASSERT_EQ(profiler.nodes.size(), 3u);
    EXPECT_EQ(profiler.nodes[1].firstChild, 2);
    EXPECT_EQ(profiler.nodes[2].calls, 2u);
    EXPECT_EQ(profiler.nodes[2].totalTime, 100u);
}

}  // namespace

namespace {

// A game whose one instance runs a step event that counts to 2000.
const char* kOneStepEventGame = R"(general
    version 15
    name "profiled"
    room_order 0
end
code ticker_step
    .locals i
    pushi.e 0
    conv.i.v
    pop.v.v local.i
loop:
    pushloc.v local.i
    pushi.e 2000
    cmp.i.v lt
    bf done
    pushloc.v local.i
    pushi.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    exit.i
end
object ticker
    event 3 0 ticker_step
end
room only
    speed 1000
    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0
end
)";

// The real program's report of that game: the event's own code is a section,
// and no section takes more of a frame than the frame itself.
TEST_F(ProfilerTest, TheReportOfAGameListsItsEventCodeWithinTheFrame) {
    GameDescription game;
    std::string error;
    ASSERT_TRUE(parseGameText(kOneStepEventGame, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    const std::string data = (directory / "profiled.form").string();
    // The stream is a temporary that closes at the end of the statement, so the data is on disk
    // before the program below opens it.
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    const std::string report = (directory / "report.txt").string();
    std::string output;
    // The program runs in the test directory without a display or sound, stops after 20 frames
    // and, with interval 0, writes the report when it ends.
    const int status = runProcess("cd '" + directory.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY "
                                  "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + directory.string() +
                                  "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -nosound -frames 20 "
                                  "-profilereport '" + report + "' 0 -datafile '" + data + "' 2>&1",
                                  output);
    ASSERT_EQ(status, 0) << output;
    const std::string text = readAll(report);
    const size_t at = text.find("Average frame time (ms): ");
    ASSERT_NE(at, std::string::npos) << text;
    // 25 is the length of the label searched for above, blank included, so stod starts at the
    // number.
    const double frame = std::stod(text.substr(at + 25));
    auto rows = reportRows(report);
    ASSERT_TRUE(rows.count("ticker_step")) << text;
    ASSERT_TRUE(rows.count("[Step events]")) << text;
    ASSERT_TRUE(rows.count("[Game step]")) << text;
    // The third number is calls per frame. Equal values mean that the one instance ran its event
    // once in each counted step.
    EXPECT_DOUBLE_EQ(rows["ticker_step"][2], rows["[Game step]"][2]) << "one run a step\n" << text;
    EXPECT_GT(rows["ticker_step"][0], 0.0) << text;
    // Nested sections: the event inside the step events inside the game step inside the frame.
    EXPECT_LE(rows["ticker_step"][0], rows["[Step events]"][0]) << text;
    EXPECT_LE(rows["[Step events]"][0], rows["[Game step]"][0]) << text;
    for (const auto& [name, values] : rows) EXPECT_LE(values[0], frame) << name << "\n" << text;
}

// The frame loop's own sections, through the hooks the profiler fills.
TEST(ProfilerHooks, AGameStepOpensItsEngineStepsUnderTheStepSection) {
    // The hooks are global and installProfilerHooks overwrites them, so both sets are copied first
    // and put back at the end.
    const InterpreterHooks savedInterpreter = interpreterHooks;
    const FrameLoopHooks savedLoop = frameLoopHooks;
    installProfilerHooks();
    profilerClock = getMicroseconds;
    profiler.start(nullptr, 0);
    profiler.setEnabled(true);
    // The frame is opened and closed through the hooks, as the loop does it, so a hook that was
    // not installed shows up here.
    frameLoopHooks.profilerBeginFrame();
    runGameStep();
    frameLoopHooks.profilerCaptureFrame();
    ASSERT_GE(profiler.nodes.size(), 2u);
    const ProfilerNode& step = profiler.nodes[size_t(profiler.nodes[0].firstChild)];
    // A key holds the category in its top four bits and the id in the 28 below, which is why the
    // mask further down yields the id alone.
    EXPECT_EQ(step.key, uint32_t(kProfileEngineStep) << 28 | kProfileGameStep);
    EXPECT_EQ(step.calls, 1u);
    EXPECT_EQ(profiler.nodes[0].firstChild, 1);
    EXPECT_EQ(profiler.nodes[1].nextSibling, -1) << "every other section lies inside the step";
    std::vector<uint32_t> children;
    // Follows the sibling links by index until -1 ends the list.
    for (int32_t n = step.firstChild; n >= 0; n = profiler.nodes[size_t(n)].nextSibling)
        children.push_back(profiler.nodes[size_t(n)].key & 0x0FFFFFFF);
    EXPECT_NE(std::find(children.begin(), children.end(), uint32_t(kProfilePendingChanges)), children.end());
    // Every section that was begun has also been ended, or later sections would hang under the
    // wrong parent.
    EXPECT_TRUE(profiler.stack.empty());
    profiler.shutdown();
    interpreterHooks = savedInterpreter;
    frameLoopHooks = savedLoop;
}

}  // namespace
