#include "platform/audio_device.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

namespace platform {

namespace {

struct DeviceState {
    bool open = false;
    bool loopback = false;
    int32_t rate = 0;
    ALCdevice* device = nullptr;  // the loopback device; alutInit keeps its own
    ALCcontext* context = nullptr;
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
};
DeviceState state;

std::string alutReason(const char* what) {
    ALenum code = alutGetError();
    std::string text = what;
    if (code != ALUT_ERROR_NO_ERROR) {
        text += ": ";
        text += alutGetErrorString(code);
    }
    return text;
}

}  // namespace

bool openDefaultAudioDevice(std::string& reason) {
    if (state.open) return true;
    if (!alutInit(nullptr, nullptr)) {
        reason = alutReason("no audio device opened");
        return false;
    }
    state = DeviceState{};
    state.open = true;
    return true;
}

bool openLoopbackAudioDevice(int32_t rate, std::string& reason) {
    if (state.open) closeAudioDevice();
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        reason = "OpenAL has no loopback devices";
        return false;
    }
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* device = openLoopback ? openLoopback(nullptr) : nullptr;
    if (!device || !render) {
        reason = "the loopback device did not open";
        return false;
    }
    // No HRTF and no output limiter: what was played arrives as mixed.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, ALC_MONO_SOURCES, 512, ALC_HRTF_SOFT, ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) {
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        reason = "the loopback device refused stereo float output at that rate";
        return false;
    }
    if (!alutInitWithoutContext(nullptr, nullptr)) {
        reason = alutReason("freealut did not start");
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    state = DeviceState{true, true, rate, device, context, render};
    return true;
}

bool audioDeviceOpen() { return state.open; }
bool audioDeviceIsLoopback() { return state.open && state.loopback; }
int32_t loopbackAudioRate() { return state.loopback ? state.rate : 0; }

bool renderAudioFrames(int32_t count, float* out) {
    if (!state.open || !state.loopback || count < 0 || !out) return false;
    state.renderSamples(state.device, out, count);
    return true;
}

void closeAudioDevice() {
    if (!state.open) return;
    alutExit();
    if (state.loopback) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(state.context);
        alcCloseDevice(state.device);
    }
    state = DeviceState{};
}

int32_t takeAudioError() { return state.open ? int32_t(alGetError()) : 0; }

const char* audioErrorText(int32_t code) {
    switch (code) {
        case AL_NO_ERROR: return "no error";
        case AL_INVALID_NAME: return "invalid name";
        case AL_INVALID_ENUM: return "invalid enumeration";
        case AL_INVALID_VALUE: return "invalid value";
        case AL_INVALID_OPERATION: return "invalid operation";
        case AL_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown error";
    }
}

uint32_t createBufferFromFileImage(const void* data, size_t size, std::string& reason) {
    if (!state.open) {
        reason = "no audio device";
        return 0;
    }
    alutGetError();
    alGetError();
    ALuint buffer = alutCreateBufferFromFileImage(data, ALsizei(size));
    ALenum alutError = alutGetError();
    ALenum alError = alGetError();
    if (buffer == AL_NONE || alutError != ALUT_ERROR_NO_ERROR || alError != AL_NO_ERROR) {
        if (alutError != ALUT_ERROR_NO_ERROR) reason = alutGetErrorString(alutError);
        else reason = std::string("OpenAL: ") + audioErrorText(alError);
        if (buffer != AL_NONE && alIsBuffer(buffer)) alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

uint32_t createPcm16Buffer(int32_t channels, const void* samples, size_t bytes, int32_t rate) {
    if (!state.open) return 0;
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) return 0;
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples, ALsizei(bytes), rate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

bool isAudioBuffer(uint32_t buffer) { return state.open && buffer != 0 && alIsBuffer(buffer); }

void deleteAudioBuffer(uint32_t buffer) {
    if (!isAudioBuffer(buffer)) return;
    ALuint name = buffer;
    alDeleteBuffers(1, &name);
}

AudioBufferInfo audioBufferInfo(uint32_t buffer) {
    AudioBufferInfo info;
    if (!isAudioBuffer(buffer)) return info;
    alGetBufferi(buffer, AL_FREQUENCY, &info.frequency);
    alGetBufferi(buffer, AL_BITS, &info.bits);
    alGetBufferi(buffer, AL_CHANNELS, &info.channels);
    alGetBufferi(buffer, AL_SIZE, &info.size);
    return info;
}

uint32_t playBufferOnNewSource(uint32_t buffer) {
    if (!state.open) return 0;
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) return 0;
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSourcei(source, AL_BUFFER, ALint(buffer));
    alSourcePlay(source);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &source);
        return 0;
    }
    return source;
}

bool audioSourcePlaying(uint32_t source) {
    if (!state.open || !source) return false;
    ALint value = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &value);
    return value == AL_PLAYING;
}

void deleteAudioSource(uint32_t source) {
    if (!state.open || !source) return;
    ALuint name = source;
    alSourceStop(name);
    alSourcei(name, AL_BUFFER, 0);
    alDeleteSources(1, &name);
}

}  // namespace platform
