// Recording: a fake capture device serving a known 16 kHz signal as a test
// clock advances, recorders opened and closed over it, the captured samples
// arriving in buffers of event 73; and OpenAL's null driver, which has no
// capture device at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/audio_engine_life.h"
#include "audio/capture.h"
#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "tests/audio/async_event_support.h"
#include "tests/audio/audio_test_support.h"

namespace {

using namespace audio_test;

// Recording is tested by swapping the capture device functions for fakes whose samples depend only
// on their index and on a clock that the test moves. Each game frame advances the clock and
// updates the engine, which drains the open recorders and posts the samples in event buffers.
// Since any sample can be recomputed from its index, a lost, repeated or reordered one shows up at
// once. The last test puts the default devices back and runs without the fixture.
constexpr int32_t kAsyncAudioRecording = 73;

// The fake devices: every open device has produced clock samples and handed
// out taken of them; sample i is a 1 kHz sine at the capture rate.
struct FakeCapture {
    std::string name;
    // Index of the next sample to hand out, on the same scale as fakeClock.
    int64_t taken = 0;
    bool started = false;
};
int64_t fakeClock = 0;
int32_t fakeOpens = 0;
// The devices open now, which lets TearDown see whether shutdown closed them all.
std::vector<FakeCapture*> fakeDevices;

int16_t fakeSample(int64_t i) { return int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * double(i) / 16000))); }

std::vector<std::string> fakeNames() { return {"Fake microphone", "Fake line in"}; }
// Any other rate or format gets null, so a recorder that opens proves the engine asked for this
// one. The device starts at the current clock and has no backlog from before it was opened.
void* fakeOpen(const char* name, int32_t rate, int32_t format, int32_t) {
    if (rate != 16000 || format != 0x1101) return nullptr;
    ++fakeOpens;
    auto* d = new FakeCapture{name, fakeClock, false};
    fakeDevices.push_back(d);
    return d;
}
void fakeStart(void* d) { static_cast<FakeCapture*>(d)->started = true; }
void fakeStop(void* d) { static_cast<FakeCapture*>(d)->started = false; }
void fakeClose(void* d) {
    // The device must still be in the list, since erasing the end iterator is undefined. It leaves
    // the list before it is deleted.
    fakeDevices.erase(std::find(fakeDevices.begin(), fakeDevices.end(), d));
    delete static_cast<FakeCapture*>(d);
}
int32_t fakeAvailable(void* d) {
    auto* c = static_cast<FakeCapture*>(d);
    return c->started ? int32_t(fakeClock - c->taken) : 0;
}
// n may be at most what fakeAvailable returned, or taken would run ahead of the clock.
void fakeTake(void* d, void* out, int32_t n) {
    auto* c = static_cast<FakeCapture*>(d);
    auto* samples = static_cast<int16_t*>(out);
    for (int32_t k = 0; k < n; ++k) samples[k] = fakeSample(c->taken + k);
    c->taken += n;
}

class Capture : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(loadSoundFile(buildSoundGame({}, "."), error)) << error;
        ASSERT_TRUE(audio.start());
        // The fakes go in after the engine has started but before a test lists or opens devices.
        captureDeviceApi = {fakeNames, fakeOpen, fakeStart, fakeStop, fakeClose, fakeAvailable, fakeTake};
        fakeClock = 0;
        fakeOpens = 0;
    }
    void TearDown() override {
        // Stopping comes before the default functions return, because recorders opened through the
        // fakes must also be closed through them.
        audio.stop();
        EXPECT_TRUE(fakeDevices.empty()) << "shutdown closes every recorder";
        useDefaultCaptureDevices();
        deleteAllAsyncOperations();
        freeGameData();
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    // One game frame at 60 fps: the device gathers its samples, then the update.
    void frame() {
        // Integer division gives 266 samples a frame, so 60 frames produce 15960 and not 16000.
        fakeClock += 16000 / 60;
        updateAudioEngine();
    }

    LoopbackAudio audio;
    LogCapture log;
};

TEST_F(Capture, DevicesAreListedAndDescribed) {
    EXPECT_EQ(countCaptureDevices(), 2);
    int32_t map = captureDeviceInfo(1);
    ASSERT_GE(map, 0);
    EXPECT_EQ(mapText(map, "name"), "Fake line in");
    EXPECT_EQ(mapReal(map, "index"), 1);
    EXPECT_EQ(mapReal(map, "sample_rate"), 16000);
    EXPECT_EQ(mapReal(map, "sample_type"), 4);
    EXPECT_EQ(mapReal(map, "channel_kind"), 0);
    // With two devices, 2 is the first index past the end. Each bad index must write one log line.
    for (int32_t bad : {-1, 2, 3}) {
        LogCapture::lines().clear();
        EXPECT_EQ(captureDeviceInfo(bad), -1) << bad;
        EXPECT_EQ(LogCapture::lines().size(), 1u);
    }
}

TEST_F(Capture, CapturedSamplesArriveInOrderInBuffersOfEvent73) {
    enumerateCaptureDevices();
    const int32_t recorder = openRecorder(0);
    ASSERT_EQ(recorder, 0);
    std::vector<int16_t> received;
    int32_t events = 0;
    for (int32_t f = 0; f < 60; ++f) {
        frame();
        for (const PostedEvent& e : postedEvents(kAsyncAudioRecording)) {
            ++events;
            EXPECT_EQ(mapReal(e.mapId, "recorder"), recorder);
            EXPECT_EQ(mapReal(e.mapId, "buffer_id"), e.bufferId);
            Buffer* b = getBuffer(e.bufferId);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(mapReal(e.mapId, "data_size"), b->usedSize());
            EXPECT_GT(b->usedSize(), 16000 * 2 / 10) << "more than the 0.1 s interval";
            const auto* s = reinterpret_cast<const int16_t*>(b->data());
            received.insert(received.end(), s, s + b->usedSize() / 2);
        }
        // The samples have been copied out by now. Deleting the operations keeps the next frame
        // from counting the same events again.
        deleteAllAsyncOperations();
    }
    // 0.1 s is 1600 samples. Six frames bring only 1596, so a buffer fills on the seventh with
    // 1862; 60 frames hold 8 such rounds, or 14896 samples.
    EXPECT_GE(events, 8);
    ASSERT_GT(received.size(), 14000u);
    for (size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], fakeSample(int64_t(i))) << "sample " << i;
}

TEST_F(Capture, RecordersOpenOncePerDeviceAndReuseFreedSlots) {
    enumerateCaptureDevices();
    EXPECT_EQ(openRecorder(-1), -1);
    EXPECT_EQ(openRecorder(2), -1);
    const int32_t mic = openRecorder(0);
    const int32_t line = openRecorder(1);
    EXPECT_EQ(mic, 0);
    EXPECT_EQ(line, 1);
    LogCapture::lines().clear();
    EXPECT_EQ(openRecorder(0), -1) << "the device already records";
    EXPECT_EQ(LogCapture::lines().size(), 1u);
    EXPECT_EQ(closeRecorder(mic), 0);
    EXPECT_EQ(closeRecorder(mic), -1) << "closed already";
    EXPECT_EQ(closeRecorder(7), -1);
    EXPECT_EQ(openRecorder(0), mic) << "the freed slot is taken again";
    // The microphone was opened twice and the line input once; the refused calls never reached the
    // fake device.
    EXPECT_EQ(fakeOpens, 3);
}

// The default functions are set here explicitly so that the result does not depend on which tests
// ran before.
TEST(CaptureOnTheNullDriver, ThereIsNoCaptureDevice) {
    useDefaultCaptureDevices();
    LogCapture log;
    EXPECT_EQ(enumerateCaptureDevices(), 0);
    EXPECT_EQ(openRecorder(0), -1);
    EXPECT_EQ(captureDeviceInfo(0), -1);
}

}  // namespace
