#pragma once
// The device the audio start-up opens. By default freealut opens OpenAL Soft's
// default device, so ALSOFT_DRIVERS and ALSOFT_CONF choose null output, the wave
// writer or a card. Tests and benchmarks ask for a loopback device instead,
// which mixes only when renderAudioFrames asks: exact sample counts per game
// frame, no real-time waits.
#include <cstdint>
#include <string>

constexpr int32_t kLoopbackAudioRate = 48000;

// The next start opens a loopback device at rate (stereo float32, 512 sources).
void useLoopbackAudioOutput(int32_t rate = kLoopbackAudioRate);
// The next start opens the default device (the start-up's choice).
void useDefaultAudioOutput();

// Opens the chosen device; false with the reason when none opens. What the
// audio libraries complained of on the way goes to the log, not to standard error.
bool openAudioOutput(std::string& reason);
void closeAudioOutput();
// Writes the audio libraries' collected complaints to the log.
void logAudioLibraryMessages();
bool audioOutputOpen();
// Sample frames per second of the loopback device (0 without one).
int32_t audioOutputRate();
// Mixes count stereo sample frames into out (2 x count floats); false without
// a loopback device.
bool renderAudioFrames(int32_t count, float* out);
