#pragma once
// Recording from capture devices: the device list, recorders opened by device
// index, and the per-frame pull that hands captured samples to scripts in new
// buffers (asynchronous event 73). The device calls go through one table,
// filled with OpenAL's capture by default; tests put a fake device there.
#include <cstdint>
#include <string>
#include <vector>

struct CaptureDeviceApi {
    std::vector<std::string> (*deviceNames)() = nullptr;
    // A handle, or null when the device does not open.
    void* (*open)(const char* name, int32_t rate, int32_t format, int32_t bufferSamples) = nullptr;
    void (*start)(void* device) = nullptr;
    void (*stop)(void* device) = nullptr;
    void (*close)(void* device) = nullptr;
    int32_t (*availableSamples)(void* device) = nullptr;
    void (*takeSamples)(void* device, void* out, int32_t count) = nullptr;
};
extern CaptureDeviceApi captureDeviceApi;
// Puts OpenAL's capture calls back into the table.
void useDefaultCaptureDevices();

// What recorders capture, and what the device info map reports.
constexpr int32_t kCaptureSampleRate = 16000;
constexpr int32_t kCaptureFormat = 0x1101;  // 16-bit mono
constexpr int32_t kCaptureSampleType = 4;   // BufferType::S16
constexpr int32_t kCaptureBufferSamples = 32000;
// Samples are handed over once more than this many seconds have gathered.
constexpr double kCaptureIntervalSeconds = 0.1;

struct AudioRecorder {
    int32_t sampleRate = 0;
    int32_t format = 0;
    std::string deviceName;
    uint8_t recording = 0;
    void* device = nullptr;
};
// Indexed by recorder id; a null slot is free.
extern std::vector<AudioRecorder*> audioRecorders;
// Rebuilt by enumerateCaptureDevices; the index is the device number.
extern std::vector<std::string> captureDeviceList;

// Rebuilds the device list; the number of devices.
int32_t enumerateCaptureDevices();
int32_t countCaptureDevices();
// A map of name, index, sample_rate, sample_type and channel_kind; -1 with a
// log line for an index that names no device.
int32_t captureDeviceInfo(int32_t index);
// The recorder index, or -1 with a log line.
int32_t openRecorder(int32_t deviceIndex);
// 0, or -1 with a log line when the slot holds no recording recorder.
int32_t closeRecorder(int32_t recorderIndex);
// Per frame: every recording recorder with more than the interval gathered
// posts its samples.
void updateRecorders();
// Shutdown: every recorder closed and freed.
void freeRecorders();
