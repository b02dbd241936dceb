#include "audio/audio_output.h"

#include "platform/audio_device.h"

namespace {

int32_t loopbackRate = 0;  // 0: the default device

}  // namespace

void useLoopbackAudioOutput(int32_t rate) { loopbackRate = rate > 0 ? rate : kLoopbackAudioRate; }
void useDefaultAudioOutput() { loopbackRate = 0; }

bool openAudioOutput(std::string& reason) {
    if (loopbackRate > 0) return platform::openLoopbackAudioDevice(loopbackRate, reason);
    return platform::openDefaultAudioDevice(reason);
}

void closeAudioOutput() { platform::closeAudioDevice(); }
bool audioOutputOpen() { return platform::audioDeviceOpen(); }
int32_t audioOutputRate() { return platform::loopbackAudioRate(); }
bool renderAudioFrames(int32_t count, float* out) { return platform::renderAudioFrames(count, out); }
