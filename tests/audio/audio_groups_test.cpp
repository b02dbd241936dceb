// Audio groups: a built game with three groups and its group files, loading on
// the worker thread with progress and the loaded event, the refusals, and
// unloading while a sound of the group plays; on a loopback device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio/audio_engine_life.h"
#include "audio/audio_groups.h"
#include "audio/voice_playback.h"
#include "base/path_layer.h"
#include "base/worker_thread.h"
#include "io/async_operations.h"
#include "platform/audio_device.h"
#include "tests/audio/async_event_support.h"
#include "tests/audio/audio_test_support.h"
#include "tools/sound_chunks.h"

namespace {

using namespace audio_test;

// Takes a group through loading, playing and unloading, and checks its state, the posted events,
// the log and the rendered samples at each stage. loadAudioGroupFile starts a loader thread,
// waitForLoader waits until that thread has returned, and frame() runs updateAudioEngine, which
// turns a finished load into Loaded and carries an unload through. A test that needs a loaded
// group must therefore wait first and run a frame after. The good group file is kept in memory, so
// tests can damage copies of it and write them to disk.
constexpr int32_t kFrameSamples = 800;
constexpr int32_t kAsyncAudioGroupLoaded = 72;

// Sounds of the fixture: one of the default group, three of group 1.
enum : int32_t { Menu, LevelA, LevelB, LevelC };

// The observer can be called on the loader's thread while the test runs on its own, so the list is
// touched only under this lock.
std::mutex progressMutex;
std::vector<int32_t> progressSeen;

void recordProgress(int32_t, int32_t progress) {
    std::lock_guard<std::mutex> lock(progressMutex);
    progressSeen.push_back(progress);
}

class AudioGroups : public testing::Test {
protected:
    // The wave files are made once for the whole suite; SetUp builds a new game from them for each
    // test.
    static void SetUpTestSuite() {
        dir = scratchDirectory("groups");
        std::string out;
        ASSERT_EQ(reference("sine " + dir + "/sine1k.wav 1 48000 48000 1000 0.5", out), 0) << out;
        ASSERT_EQ(reference("sine " + dir + "/sine441.wav 1 48000 24000 441 0.5", out), 0) << out;
    }
    static void TearDownTestSuite() { removeDirectory(dir); }

    void SetUp() override {
        std::vector<SoundDeclaration> sounds = {soundWithData("menu", "sine441.wav"),
                                                soundWithData("a", "sine1k.wav"), soundWithData("b", "sine441.wav"),
                                                soundWithData("c", "sine1k.wav")};
        // Only the three level sounds move to group 1; Menu keeps the default group and goes into
        // the data file.
        for (int32_t i = LevelA; i <= LevelC; ++i) sounds[size_t(i)].group = 1;
        GameDescription game;
        game.general.version = 14;
        game.general.roomOrder = {0};
        game.options.emplace();
        game.options->flags = kOptionNewAudioEngine;
        game.sounds = sounds;
        // The third group has a name but no sounds, so it gets no file of its own: three groups,
        // yet one entry in audioGroupFiles.
        game.audioGroups = {"default", "level", "empty"};
        game.baseDirectory = dir;
        game.writeDebugFile = false;
        files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_EQ(files.audioGroupFiles.size(), 1u);
        // This copy stays undamaged for the whole test; the damaged variants are made from it.
        groupFile = files.audioGroupFiles[0].bytes;
        writeGroupFile(groupFile);
        ASSERT_TRUE(setDataFileDirectory(dir + "/"));
        std::string error;
        ASSERT_TRUE(loadSoundFile(files.dataFile, error)) << error;
        ASSERT_TRUE(audio.start());
        ASSERT_TRUE(loadAudioAssetsStep());
        ASSERT_EQ(audioGroupCount(), 3);
    }

    void TearDown() override {
        // The observer is a global pointer, so it is cleared before anything else is taken down.
        audioGroupLoadObserver = nullptr;
        // The audio stops before the game data goes, because voices and loaders may still be
        // reading it.
        audio.stop();
        // Events left in the list would be counted by postedEvents in the next test.
        deleteAllAsyncOperations();
        freeGameData();
        setDataFileDirectory("");
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    void writeGroupFile(const std::vector<uint8_t>& bytes) {
        // Opening the stream truncates the file, so a shorter damaged version keeps no tail of the
        // longer one. The temporary stream closes at the end of the statement, so the bytes are
        // written out before a load opens the file.
        std::ofstream(dir + "/audiogroup1.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Waits until the group's loader has returned (giving up only on a hang).
    void waitForLoader(int32_t group) {
        // Needs a load that has started: without one there is no thread and the assertion fails.
        WorkerThread* thread = audioGroups[size_t(group)]->loaderThread;
        ASSERT_NE(thread, nullptr);
        // Up to 300000 sleeps of 1 ms, so at least five minutes pass before a loader counts as
        // hung.
        for (int i = 0; i < 300000 && thread->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(thread->running());
    }

    std::vector<float> frame(int32_t count = 1) {
        std::vector<float> all;
        for (int32_t i = 0; i < count; ++i) {
            // The engine is updated before the samples are drawn, so a change made by the test is
            // heard in the same frame. The frames are returned joined together.
            updateAudioEngine();
            std::vector<float> out = audio.render(kFrameSamples);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }

    double peak(const std::vector<float>& samples) {
        float m = 0;
        for (float s : samples) m = std::max(m, std::fabs(s));
        return m;
    }

    AudioGroupState state(int32_t group) { return audioGroups[size_t(group)]->state; }

    // Static because SetUpTestSuite fills it before a fixture object exists.
    static std::string dir;
    GameFiles files;
    std::vector<uint8_t> groupFile;
    LoopbackAudio audio;
    LogCapture log;
};
std::string AudioGroups::dir;

TEST_F(AudioGroups, TheBuilderPutsGroupSoundsIntoTheGroupFile) {
    EXPECT_EQ(files.audioGroupFiles[0].name, "audiogroup1.dat");
    EXPECT_EQ(audioGroupName(0), std::string("default"));
    EXPECT_EQ(audioGroupName(1), std::string("level"));
    EXPECT_EQ(audioGroupName(3), std::string(""));
    // Guards the fixed positions read below: the name at 8..11, and the count whose lowest byte is
    // at 16.
    ASSERT_GE(groupFile.size(), 20u);
    EXPECT_EQ(std::string(groupFile.begin() + 8, groupFile.begin() + 12), "AUDO");
    EXPECT_EQ(groupFile[16], 3) << "three entries, one per sound of the group";
    // Only the default group's sound is bound to the data file.
    EXPECT_NE(soundAssets[Menu]->audoEntry, nullptr);
    // Sounds of a group stay unbound until their group file has been loaded.
    for (int32_t s : {LevelA, LevelB, LevelC}) EXPECT_EQ(soundAssets[size_t(s)]->audoEntry, nullptr);
    EXPECT_EQ(audioGroups[1]->assetCount, 3);
    EXPECT_EQ(audioGroups[2]->assetCount, 0);
}

TEST_F(AudioGroups, ALoadRunsInTheBackgroundAndIsReportedOnceTheFrameAfterItEnds) {
    progressSeen.clear();
    audioGroupLoadObserver = recordProgress;
    EXPECT_EQ(playSound(LevelA, 1, 0), -1) << "the group is not loaded yet";
    // The default group comes with the data file, so it reads as complete without a load.
    EXPECT_EQ(audioGroupProgress(0), 100);
    EXPECT_EQ(audioGroupProgress(1), 0);
    ASSERT_TRUE(loadAudioGroupFile(1));
    EXPECT_EQ(state(1), AudioGroupState::Loading);
    EXPECT_FALSE(loadAudioGroupFile(1)) << "a second load while Loading";
    EXPECT_FALSE(isAudioGroupLoaded(1));
    waitForLoader(1);
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        // One report at the start and one after each of the three sounds, rounded down: 100 / 3
        // gives 33 and 200 / 3 gives 66.
        EXPECT_EQ(progressSeen, (std::vector<int32_t>{0, 33, 66, 100}));
    }
    EXPECT_EQ(audioGroupProgress(1), 100);
    EXPECT_TRUE(postedEvents(kAsyncAudioGroupLoaded).empty()) << "nothing before the next frame";
    // The thread has returned, yet the state stays Loading: the change to Loaded and the event
    // belong to the frame.
    EXPECT_EQ(state(1), AudioGroupState::Loading);

    frame();
    EXPECT_TRUE(isAudioGroupLoaded(1));
    std::vector<PostedEvent> events = postedEvents(kAsyncAudioGroupLoaded);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(mapReal(events[0].mapId, "group_id"), 1);
    // mapText answers "-" for an entry that is absent or not a text, so this asks only that a type
    // text is there.
    EXPECT_NE(mapText(events[0].mapId, "type"), "-");
    frame(3);
    // Events stay listed, so a second post in the three extra frames would make the count 2.
    EXPECT_EQ(postedEvents(kAsyncAudioGroupLoaded).size(), 1u) << "posted exactly once";
    EXPECT_FALSE(loadAudioGroupFile(1)) << "a second load while Loaded";

    int32_t voice = playSound(LevelA, 1, 0);
    ASSERT_GE(voice, kFirstVoiceId);
    frame(2);
    EXPECT_GT(peak(frame(2)), 0.2) << "the group's sound plays";
}

struct Refusal {
    const char* name;
    int32_t group;
    // Turns the good group file into the one on disk; null: the file stays.
    void (*damage)(std::vector<uint8_t>& file);
    // Applied after the file has been written, so it wins over damage.
    bool removeFile;
};

// Writes the lowest byte first, as the file stores its words: 1000 becomes E8 03 00 00. The four
// bytes must already exist, since the vector is not grown.
void putU32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST_F(AudioGroups, LoadsThatCannotStartAreRefusedWithoutAnyStateLeft) {
    const Refusal cases[] = {
        {"group 0", 0, nullptr, false},
        {"group -1", -1, nullptr, false},
        {"past the table", 3, nullptr, false},
        {"a group without sounds", 2, nullptr, false},
        {"a missing file", 1, nullptr, true},
        {"bytes 8..11 not AUDO", 1, [](std::vector<uint8_t>& f) { f[8] = 'X'; }, false},
        {"chunk length 0", 1, [](std::vector<uint8_t>& f) { putU32(f, 12, 0); }, false},
        {"a file shorter than its header", 1, [](std::vector<uint8_t>& f) { f.resize(10); }, false},
        {"chunk length past the file", 1, [](std::vector<uint8_t>& f) { f.resize(f.size() - 8); }, false},
        {"a table of 1000 entries in 4 bytes",
         1,
         [](std::vector<uint8_t>& f) { f = audioGroupFileFromPayload({0xE8, 0x03, 0, 0}); },
         false},
        {"truncated inside the offsets",
         1,
         [](std::vector<uint8_t>& f) {
             // 24 bytes are 16 of headers, 4 for the count and 4 for one offset. The length word
             // is set to 8 to match, so the load fails on the missing offsets and not on the chunk
             // length.
             f.resize(24);  // the count 3 and one offset
             putU32(f, 12, 8);
         },
         false},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the good bytes, so damage does not add up from case to case.
        std::vector<uint8_t> file = groupFile;
        if (c.damage) c.damage(file);
        writeGroupFile(file);
        if (c.removeFile) std::remove((dir + "/audiogroup1.dat").c_str());
        LogCapture::lines().clear();
        EXPECT_FALSE(loadAudioGroupFile(c.group));
        // Group 1 is the only one whose file is tried, and its refusal must log the file name
        // once. The other groups are turned down without a line about it.
        const bool fileCase = c.group == 1;
        EXPECT_EQ(LogCapture::count({"audiogroup1.dat"}), fileCase ? 1 : 0);
        // Groups -1 and 3 have no record to look at, so the state checks cover 0 to 2 only.
        if (AudioGroup* g = c.group >= 0 && c.group < 3 ? audioGroups[size_t(c.group)] : nullptr) {
            EXPECT_EQ(g->state, AudioGroupState::Unloaded);
            EXPECT_TRUE(g->fileBlock.empty());
            EXPECT_EQ(g->loaderThread, nullptr);
        }
    }
    writeGroupFile(groupFile);
    EXPECT_TRUE(loadAudioGroupFile(1)) << "the good file still loads";
    waitForLoader(1);
}

TEST_F(AudioGroups, EntriesOutsideTheGroupFileLeaveTheirSoundSilent) {
    // The last entry's length word claims more bytes than the (consistent) file holds.
    std::vector<uint8_t> file = groupFile;
    // The offsets start at byte 20, after the count, so the third is at 20 + 2 * 4 = 28. It counts
    // from the start of the file, and the word it points to is the entry's length.
    const uint32_t lastOffset = uint32_t(file[28]) | uint32_t(file[29]) << 8 | uint32_t(file[30]) << 16 |
                                uint32_t(file[31]) << 24;
    putU32(file, lastOffset, 0x7FFFFFF0u);
    // And the first sound points past the file's table.
    soundAssets[LevelA]->audioIndex = 7;
    writeGroupFile(file);
    ASSERT_TRUE(loadAudioGroupFile(1));
    waitForLoader(1);
    frame();
    // Two bad entries do not fail the load: the group becomes Loaded, and LevelB between them is
    // still bound.
    EXPECT_TRUE(isAudioGroupLoaded(1));
    EXPECT_EQ(soundAssets[LevelA]->audoEntry, nullptr);
    EXPECT_EQ(soundAssets[LevelC]->audoEntry, nullptr);
    EXPECT_NE(soundAssets[LevelB]->audoEntry, nullptr);
    EXPECT_EQ(LogCapture::count({"sound a", "outside the AUDO table"}), 1);
    EXPECT_EQ(LogCapture::count({"sound c", "running past the end"}), 1);
    playSound(LevelC, 1, 0);
    EXPECT_LT(peak(frame(3)), 1e-4) << "the damaged sound stays silent";
}

TEST_F(AudioGroups, UnloadingWaitsForTheGroupsVoicesToStopThenFreesItsBuffers) {
    ASSERT_TRUE(loadAudioGroupFile(1));
    waitForLoader(1);
    frame();
    ASSERT_TRUE(isAudioGroupLoaded(1));
    EXPECT_FALSE(unloadAudioGroup(0));
    EXPECT_FALSE(unloadAudioGroup(2)) << "not loaded";
    const int32_t voiceId = playSound(LevelA, 1, 1);
    ASSERT_GE(voiceId, kFirstVoiceId);
    frame(3);
    // The buffer's name is noted while the sound is loaded, so the test can ask after the unload
    // whether that buffer still exists.
    const uint32_t buffer = uint32_t(soundAssets[LevelA]->openALBuffer);
    ASSERT_TRUE(platform::isAudioBuffer(buffer));
    EXPECT_FALSE(audioGroupIsIdle(1));

    ASSERT_TRUE(unloadAudioGroup(1));
    EXPECT_EQ(state(1), AudioGroupState::UnloadRequested);
    std::vector<float> next = frame();
    // Only the last 200 samples are checked, which leaves the start of the frame room for the
    // sound to die away.
    EXPECT_LT(peak(std::vector<float>(next.end() - 200, next.end())), 1e-3) << "silent from the next frame";
    frame();
    EXPECT_EQ(voiceWithId(voiceId), nullptr) << "stopped within two frames";
    frame();
    // The group becomes Unloaded only after its voice is gone; freeing the buffer earlier would
    // take it from under a playing voice.
    EXPECT_EQ(state(1), AudioGroupState::Unloaded);
    EXPECT_FALSE(platform::isAudioBuffer(buffer));
    EXPECT_EQ(soundAssets[LevelA]->audoEntry, nullptr) << "no pointer into the freed file stays";
    EXPECT_TRUE(audioGroups[1]->fileBlock.empty());
    EXPECT_EQ(playSound(LevelA, 1, 0), -1);

    ASSERT_TRUE(loadAudioGroupFile(1)) << "a reload works";
    waitForLoader(1);
    frame();
    ASSERT_TRUE(isAudioGroupLoaded(1));
    ASSERT_GE(playSound(LevelB, 1, 0), kFirstVoiceId);
    frame(2);
    EXPECT_GT(peak(frame(2)), 0.2);
}

TEST_F(AudioGroups, ALoaderThatCannotStartLeavesTheGroupUnloaded) {
    // Makes one thread start fail. The second load below works without a reset, so the failure is
    // used up by the first.
    failingWorkerThreadStarts = 1;
    EXPECT_FALSE(loadAudioGroupFile(1));
    EXPECT_EQ(state(1), AudioGroupState::Unloaded);
    // The file bytes and the sounds' pointers into them must go together, or a sound would point
    // into freed memory.
    EXPECT_TRUE(audioGroups[1]->fileBlock.empty());
    EXPECT_EQ(soundAssets[LevelA]->audoEntry, nullptr);
    EXPECT_TRUE(loadAudioGroupFile(1));
    waitForLoader(1);
}

TEST_F(AudioGroups, ShutdownDuringALoadWaitsForTheLoader) {
    // There is deliberately no waitForLoader here: the groups are destroyed while the load may
    // still be running.
    ASSERT_TRUE(loadAudioGroupFile(1));
    // Freed at once while the thread may still be decoding: ASan reports any use after free.
    destroyAudioGroups();
    EXPECT_EQ(audioGroupCount(), 0);
}

}  // namespace
