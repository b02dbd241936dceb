#pragma once
// The audio device over OpenAL Soft and freealut: opening the default device
// (or a loopback device that mixes on demand, for tests and benchmarks),
// buffers made from sound-file images or 16-bit PCM, sources and the listener.
// No OpenAL type leaves this file: names are plain 32-bit words, errors plain
// codes. The libraries are opened at run time on the first device open, so
// programs that never play load neither; without them no device opens and the
// game runs silent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Opens the default device through alutInit and makes its context current
// (ALSOFT_DRIVERS and ALSOFT_CONF choose the back end). False with the reason
// when no device opens.
bool openDefaultAudioDevice(std::string& reason);
// Opens a loopback device (stereo float32 at rate, 512 mono sources), makes its
// context current and initialises freealut on it. False with the reason.
bool openLoopbackAudioDevice(int32_t rate, std::string& reason);
// What ALSA and OpenAL Soft reported since the last call (one line each), which
// they would otherwise write to standard error: for the caller's log.
std::vector<std::string> takeAudioLibraryMessages();
// True while a device opened by one of the two calls above is open.
bool audioDeviceOpen();
bool audioDeviceIsLoopback();
int32_t loopbackAudioRate();
// Mixes count sample frames of the loopback device into out (count x 2 floats,
// left then right). False when no loopback device is open.
bool renderAudioFrames(int32_t count, float* out);
// alutExit, and the loopback device and context closed.
void closeAudioDevice();
// True when an OpenAL context is current.
bool audioContextCurrent();
// The mono sources the current context offers (ALC_MONO_SOURCES), 0 without one.
int32_t audioMonoSourceLimit();

// The pending OpenAL error (0 when none), cleared by the read, and its text.
int32_t takeAudioError();
const char* audioErrorText(int32_t code);

// A buffer from a whole sound-file image (WAV, AU, raw) through freealut;
// 0 with the reason when freealut or OpenAL refuse it.
uint32_t createBufferFromFileImage(const void* data, size_t size, std::string& reason);
// A buffer holding 16-bit PCM of one or two channels; 0 on an OpenAL error.
uint32_t createPcm16Buffer(int32_t channels, const void* samples, size_t bytes, int32_t rate);
// OpenAL's PCM formats: 8-bit unsigned or 16-bit signed, mono or stereo.
constexpr int32_t kAudioFormatMono8 = 0x1100;
constexpr int32_t kAudioFormatMono16 = 0x1101;
constexpr int32_t kAudioFormatStereo8 = 0x1102;
constexpr int32_t kAudioFormatStereo16 = 0x1103;
// A new buffer name and the upload of bytes of PCM in one of those formats;
// the upload's error stays pending for the caller (0 when no name was made).
uint32_t createPcmBuffer(int32_t format, const void* samples, size_t bytes, int32_t rate);
// Buffer names for streaming, filled later; all-or-nothing like the sources.
bool generateAudioBuffers(int32_t count, uint32_t* names);
// Uploads PCM into an existing buffer; the error stays pending for the caller.
void fillAudioBuffer(uint32_t buffer, int32_t format, const void* samples, size_t bytes, int32_t rate);
bool isAudioBuffer(uint32_t buffer);
void deleteAudioBuffer(uint32_t buffer);
// The buffer's properties as OpenAL reports them (0 for a name that is no buffer).
struct AudioBufferInfo {
    int32_t frequency = 0;
    int32_t bits = 0;
    int32_t channels = 0;
    int32_t size = 0;  // bytes
};
AudioBufferInfo audioBufferInfo(uint32_t buffer);

// A source playing a buffer at gain 1, at the listener, with each buffer channel
// sent straight to the output channel of the same side (no panning).
uint32_t playBufferOnNewSource(uint32_t buffer);
bool audioSourcePlaying(uint32_t source);
void deleteAudioSource(uint32_t source);

// Sources. generateAudioSources fills names with count new sources and is
// all-or-nothing: false (nothing made) on an OpenAL error.
bool generateAudioSources(int32_t count, uint32_t* names);
void deleteAudioSources(int32_t count, const uint32_t* names);
enum class SourceFloat { Gain, Pitch, SecondOffset, ReferenceDistance, MaxDistance, RolloffFactor };
enum class SourceVector { Position, Velocity };
enum class SourceState { Initial, Playing, Paused, Stopped, Unknown };
// The gate every float passes on its way to OpenAL: a value it would refuse
// (or, for gains and pitches, take and then mix into noise) is never sent, and
// the setter answers false with the source or listener left as it was. Callers
// that store a value check it here first, so they keep their last good one.
// Gains, pitches, offsets, distances and rolloff: finite and at least 0.
bool audioFloatAccepted(SourceFloat what, float value);
// Positions, velocities and orientations: every part finite.
bool audioVectorAccepted(float x, float y, float z);
// A second offset is clamped into the source's buffer (its last sample frame
// at most, 0 at least); NaN is refused.
bool setSourceFloat(uint32_t source, SourceFloat what, float value);
float sourceFloat(uint32_t source, SourceFloat what);
bool setSourceVector(uint32_t source, SourceVector what, float x, float y, float z);
void setSourceBuffer(uint32_t source, uint32_t buffer);
void setSourceLooping(uint32_t source, bool loop);
void setSourceRelative(uint32_t source, bool relative);
// Each buffer channel straight to the output channel of the same side.
void setSourceDirectChannels(uint32_t source, bool direct);
SourceState sourceState(uint32_t source);
int32_t sourceBuffersQueued(uint32_t source);
// The buffer the source plays now (0 when none).
uint32_t sourceBuffer(uint32_t source);
int32_t sourceSampleOffset(uint32_t source);
void setSourceSampleOffset(uint32_t source, int32_t offset);
// Buffer queues of a streaming source: how many have played, adding one at the
// end, taking the oldest played one off (its name; 0 when none).
int32_t sourceBuffersProcessed(uint32_t source);
void queueSourceBuffer(uint32_t source, uint32_t buffer);
uint32_t unqueueSourceBuffer(uint32_t source);
void playSource(uint32_t source);
void pauseSource(uint32_t source);
void stopSource(uint32_t source);

// The listener, through the same gate as the sources.
bool setListenerVector(SourceVector what, float x, float y, float z);
// at x, y, z then up x, y, z.
bool setListenerOrientation(const float orientation[6]);
bool setListenerGain(float gain);
// Distance models: 0 none, 1 inverse, 2 inverse clamped, 3 linear, 4 linear
// clamped, 5 exponent, 6 exponent clamped. False for any other value.
bool setAudioDistanceModel(int32_t model);

// Capture devices (microphones). Names as OpenAL lists them; a device is an
// opaque handle, null when it did not open. Samples are counted in frames of
// the format the device was opened with.
std::vector<std::string> captureDeviceNames();
void* openCaptureDevice(const char* name, int32_t rate, int32_t format, int32_t bufferSamples);
void closeCaptureDevice(void* device);
void startCapture(void* device);
void stopCapture(void* device);
int32_t capturedSampleCount(void* device);
void takeCapturedSamples(void* device, void* out, int32_t count);

}  // namespace platform
