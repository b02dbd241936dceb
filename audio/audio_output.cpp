/*
 * Passes opening, closing and rendering of audio output on to the platform layer; the choice
 * between default and loopback device is one stored rate, read when openAudioOutput runs, so
 * changing it leaves an open device as it is.
 */
#include "audio/audio_output.h"

#include "base/debug_output.h"
#include "platform/audio_device.h"

namespace {

int32_t loopbackRate = 0;  // 0: the default device

}  // namespace

// A rate of zero or below becomes kLoopbackAudioRate, because a stored 0 would select the default
// device.
void useLoopbackAudioOutput(int32_t rate) { loopbackRate = rate > 0 ? rate : kLoopbackAudioRate; }
void useDefaultAudioOutput() { loopbackRate = 0; }

bool openAudioOutput(std::string& reason) {
    const bool opened = loopbackRate > 0 ? platform::openLoopbackAudioDevice(loopbackRate, reason)
                                         : platform::openDefaultAudioDevice(reason);
    logAudioLibraryMessages();
    return opened;
}

void closeAudioOutput() {
    platform::closeAudioDevice();
    logAudioLibraryMessages();
}

void logAudioLibraryMessages() {
    for (const std::string& line : platform::takeAudioLibraryMessages()) debugOutputStream.print("Audio: %s\n", line.c_str());
}
bool audioOutputOpen() { return platform::audioDeviceOpen(); }
int32_t audioOutputRate() { return platform::loopbackAudioRate(); }
bool renderAudioFrames(int32_t count, float* out) { return platform::renderAudioFrames(count, out); }
