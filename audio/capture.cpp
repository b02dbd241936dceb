/*
 * Records from capture devices for scripts. An index into captureDeviceList leads openRecorder to
 * a device handle, kept in an AudioRecorder whose slot in audioRecorders is the recorder's id;
 * updateRecorders then polls the recording devices and posts what they gathered, each time in a
 * new buffer. The device calls go through captureDeviceApi, whose entries may be null and are
 * tested before use. The device list starts empty, so it has to be enumerated before an index is
 * valid.
 */
#include "audio/capture.h"

#include <algorithm>

#include "audio/audio_engine.h"
#include "base/debug_output.h"
#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "io/container_builders.h"
#include "platform/audio_device.h"

namespace {

constexpr int32_t kAsyncAudioRecording = 73;
constexpr int32_t kFastBufferKind = 3;

CaptureDeviceApi openALCapture() {
    CaptureDeviceApi api;
    api.deviceNames = platform::captureDeviceNames;
    api.open = platform::openCaptureDevice;
    api.start = platform::startCapture;
    api.stop = platform::stopCapture;
    api.close = platform::closeCaptureDevice;
    api.availableSamples = platform::capturedSampleCount;
    api.takeSamples = platform::takeCapturedSamples;
    return api;
}

// -1 with a log line unless the index names a device of the list.
bool validDeviceIndex(int32_t index, const char* what) {
    // An index equal to the count gets a message of its own. With two devices, 2 is reported as
    // not there and 3 or -1 as out of range.
    if (index < 0 || index > int32_t(captureDeviceList.size())) {
        debugOutputStream.print("Audio: %s: capture device %d is out of range\n", what, int(index));
        return false;
    }
    if (index == int32_t(captureDeviceList.size())) {
        debugOutputStream.print("Audio: %s: there is no capture device %d\n", what, int(index));
        return false;
    }
    return true;
}

// The slot is the recorder's id, which holds only because closing a recorder empties its slot and
// never shifts the others.
int32_t recorderSlot(const AudioRecorder* recorder) {
    for (size_t i = 0; i < audioRecorders.size(); ++i)
        if (audioRecorders[i] == recorder) return int32_t(i);
    return -1;
}

}  // namespace

CaptureDeviceApi captureDeviceApi = openALCapture();
std::vector<AudioRecorder*> audioRecorders;
std::vector<std::string> captureDeviceList;

// Open recorders keep handles made by the table that opened them, while later calls go through the
// current table. Change the table only when no recorder is open.
void useDefaultCaptureDevices() { captureDeviceApi = openALCapture(); }

// The list is rebuilt whole, so an index may name another device afterwards. Open recorders are
// unaffected, as they keep their own device name and handle. Without a deviceNames entry the list
// stays empty and validDeviceIndex refuses every index.
int32_t enumerateCaptureDevices() {
    captureDeviceList.clear();
    if (captureDeviceApi.deviceNames) captureDeviceList = captureDeviceApi.deviceNames();
    return int32_t(captureDeviceList.size());
}

// Counting rebuilds the list as well, so indices obtained earlier may no longer fit.
int32_t countCaptureDevices() { return enumerateCaptureDevices(); }

int32_t captureDeviceInfo(int32_t index) {
    if (!validDeviceIndex(index, "device info")) return -1;
    // Each entry is a key, a number and a string, with a null string where the number is the
    // value. Channel kind 0 is mono, in agreement with kCaptureFormat.
    return createMapFromPairs(5, "name", 0.0, captureDeviceList[size_t(index)].c_str(), "index", double(index),
                              static_cast<const char*>(nullptr), "sample_rate", double(kCaptureSampleRate),
                              static_cast<const char*>(nullptr), "sample_type", double(kCaptureSampleType),
                              static_cast<const char*>(nullptr), "channel_kind", 0.0,
                              static_cast<const char*>(nullptr));
}

int32_t openRecorder(int32_t deviceIndex) {
    if (!validDeviceIndex(deviceIndex, "opening a recorder")) return -1;
    const std::string& name = captureDeviceList[size_t(deviceIndex)];
    AudioRecorder* recorder = nullptr;
    // The match is by name and not by index, because an enumeration may have moved the device to
    // another index since the recorder was opened.
    for (AudioRecorder* r : audioRecorders)
        if (r && r->deviceName == name) recorder = r;
    if (recorder && recorder->recording) {
        debugOutputStream.print("Audio: capture device %d is already recording\n", int(deviceIndex));
        return -1;
    }
    if (!recorder) {
        // The first empty slot is reused. Otherwise one is appended, and the iterator is taken
        // from insert because growth would invalidate the old one.
        auto free = std::find(audioRecorders.begin(), audioRecorders.end(), nullptr);
        if (free == audioRecorders.end()) free = audioRecorders.insert(audioRecorders.end(), nullptr);
        recorder = new AudioRecorder();
        *free = recorder;
        // The device is asked to hold 32000 samples, which at 16000 per second leaves two seconds
        // between polls before it is full.
        recorder->device = captureDeviceApi.open
                               ? captureDeviceApi.open(name.c_str(), kCaptureSampleRate, kCaptureFormat,
                                                       kCaptureBufferSamples)
                               : nullptr;
        logAudioError("opening a capture device");
        // The slot was filled before the device was opened, so a failure has to empty it again, or
        // later loops over audioRecorders would follow a deleted recorder.
        if (!recorder->device) {
            *free = nullptr;
            delete recorder;
            debugOutputStream.print("Audio: capture device %s did not open\n", name.c_str());
            return -1;
        }
        recorder->sampleRate = kCaptureSampleRate;
        recorder->format = kCaptureFormat;
        recorder->deviceName = name;
    }
    if (captureDeviceApi.start) captureDeviceApi.start(recorder->device);
    logAudioError("starting a capture");
    recorder->recording = 1;
    int32_t slot = recorderSlot(recorder);
    if (slot < 0) debugOutputStream.print("Audio: the recorder of capture device %d is lost\n", int(deviceIndex));
    return slot;
}

int32_t closeRecorder(int32_t recorderIndex) {
    AudioRecorder* recorder = recorderIndex >= 0 && recorderIndex < int32_t(audioRecorders.size())
                                  ? audioRecorders[size_t(recorderIndex)]
                                  : nullptr;
    if (!recorder || !recorder->recording) {
        debugOutputStream.print("Audio: recorder %d is not recording\n", int(recorderIndex));
        return -1;
    }
    // The handle is stopped before it is closed, since it is not usable afterwards. Samples
    // gathered since the last updateRecorders are not posted.
    if (captureDeviceApi.stop) captureDeviceApi.stop(recorder->device);
    if (captureDeviceApi.close) captureDeviceApi.close(recorder->device);
    delete recorder;
    // Emptied and not erased, so that the ids of the other recorders stay valid.
    audioRecorders[size_t(recorderIndex)] = nullptr;
    return 0;
}

void updateRecorders() {
    for (size_t i = 0; i < audioRecorders.size(); ++i) {
        AudioRecorder* recorder = audioRecorders[i];
        if (!recorder || !recorder->recording || recorder->sampleRate <= 0) continue;
        int32_t n = captureDeviceApi.availableSamples ? captureDeviceApi.availableSamples(recorder->device) : 0;
        // At 16000 samples per second, 1600 samples are exactly 0.1 seconds and still wait; 1601
        // are handed over.
        if (n <= 0 || double(n) / recorder->sampleRate <= kCaptureIntervalSeconds) continue;
        // Never more than the device's own buffer holds: a larger count is a device fault.
        n = std::min(n, kCaptureBufferSamples);
        // Samples are 16-bit, so 1601 of them need 3202 bytes.
        int32_t bufferId = createBuffer(n * 2, kFastBufferKind, 0);
        Buffer* buffer = getBuffer(bufferId);
        // Without a buffer nothing is taken from the device, so the samples stay there for a later
        // frame.
        if (!buffer) continue;
        if (captureDeviceApi.takeSamples) captureDeviceApi.takeSamples(recorder->device, buffer->data(), n);
        // The samples were written straight into the buffer's memory, so its used size is set by
        // hand.
        buffer->used = std::min(n * 2, buffer->size);
        // The "recorder" value is the slot index, the same id that openRecorder returned.
        int32_t map = createMapFromPairs(3, "buffer_id", double(bufferId), static_cast<const char*>(nullptr),
                                         "recorder", double(i), static_cast<const char*>(nullptr), "data_size",
                                         double(n) * 2, static_cast<const char*>(nullptr));
        postAsyncEventWithBuffer(map, bufferId, kAsyncAudioRecording);
    }
}

void freeRecorders() {
    // Taken by reference so that the assignment of null clears the slot itself.
    for (AudioRecorder*& recorder : audioRecorders) {
        if (!recorder) continue;
        if (recorder->recording && captureDeviceApi.stop) captureDeviceApi.stop(recorder->device);
        if (captureDeviceApi.close) captureDeviceApi.close(recorder->device);
        delete recorder;
        recorder = nullptr;
    }
    audioRecorders.clear();
}
