/*
 * Keeps the listener's values in one record and passes them to the audio device. The setters for
 * position, velocity and orientation only store, and applyListenerStep later sends what they
 * stored through apply, so several changes between two steps reach the device as one. The master
 * gain takes another path: setMasterGain stores and sends it in the same call. Index 0 is the one
 * listener; for another index, or while audioListener is null, the setters change nothing.
 */
#include "audio/listener.h"

#include "audio/audio_engine.h"
#include "audio/voice_gain.h"
#include "base/debug_output.h"
#include "io/container_builders.h"
#include "platform/audio_device.h"

AudioListener* audioListener = nullptr;

namespace {

bool audioOff() { return audioDisabled || !audioEngineEnabled; }

// Listener 0 while it exists, else null.
AudioListener* listenerAt(int32_t index) { return index == 0 ? audioListener : nullptr; }

// Runs after each send in apply, so the logged line can name the value that was being set.
void checkListenerCall(const char* what) {
    if (int32_t code = platform::takeAudioError())
        debugOutputStream.print("Audio: OpenAL error 0x%X setting the listener's %s\n", unsigned(code), what);
}

}  // namespace

void AudioListener::apply() const {
    // Without a current context nothing is sent, but the stored values stay for a later step.
    if (!platform::audioContextCurrent()) return;
    platform::setListenerVector(platform::SourceVector::Position, positionX, positionY, positionZ);
    checkListenerCall("position");
    platform::setListenerVector(platform::SourceVector::Velocity, velocityX, velocityY, velocityZ);
    checkListenerCall("velocity");
    // OpenAL takes the orientation as six floats in a row, the "at" vector first and then "up".
    const float orientation[6] = {atX, atY, atZ, upX, upY, upZ};
    platform::setListenerOrientation(orientation);
    checkListenerCall("orientation");
}

// A vector or orientation the device layer would refuse is not stored: the
// listener keeps its last one, as an emitter does.
void setListenerPosition(int32_t listener, float x, float y, float z) {
    if (!platform::audioVectorAccepted(x, y, z)) return;
    if (AudioListener* l = listenerAt(listener)) {
        l->positionX = x;
        l->positionY = y;
        l->positionZ = z;
    }
}

void setListenerVelocity(int32_t listener, float x, float y, float z) {
    if (!platform::audioVectorAccepted(x, y, z)) return;
    if (AudioListener* l = listenerAt(listener)) {
        l->velocityX = x;
        l->velocityY = y;
        l->velocityZ = z;
    }
}

void setListenerOrientation(int32_t listener, float atX, float atY, float atZ, float upX, float upY, float upZ) {
    // Both vectors must pass before either is stored, so a refused call never leaves a new "at"
    // beside an old "up".
    if (!platform::audioVectorAccepted(atX, atY, atZ) || !platform::audioVectorAccepted(upX, upY, upZ)) return;
    if (AudioListener* l = listenerAt(listener)) {
        l->atX = atX;
        l->atY = atY;
        l->atZ = atZ;
        l->upX = upX;
        l->upY = upY;
        l->upZ = upZ;
    }
}

// Also gives -1 for index 0 while the listener has not been made.
int32_t listenerState(int32_t listener) {
    AudioListener* l = listenerAt(listener);
    if (!l) return -1;
    // Each entry is a triple of key, number and text; a null text marks a number. The leading
    // count is of triples, so it must change with them.
    return createMapFromPairs(12, "position_x", double(l->positionX), nullptr, "position_y", double(l->positionY),
                              nullptr, "position_z", double(l->positionZ), nullptr, "velocity_x",
                              double(l->velocityX), nullptr, "velocity_y", double(l->velocityY), nullptr,
                              "velocity_z", double(l->velocityZ), nullptr, "at_x", double(l->atX), nullptr, "at_y",
                              double(l->atY), nullptr, "at_z", double(l->atZ), nullptr, "up_x", double(l->upX),
                              nullptr, "up_y", double(l->upY), nullptr, "up_z", double(l->upZ), nullptr);
}

void setMasterGain(int32_t listener, float gain) {
    if (audioOff()) return;
    // What is stored, and later returned by masterGain, is gainTarget's result and not the raw
    // argument.
    gain = gainTarget(gain);
    AudioListener* l = listenerAt(listener);
    if (!l) return;
    l->gain = gain;
    platform::setListenerGain(gain);
}

float masterGain(int32_t listener) {
    AudioListener* l = listenerAt(listener);
    return l ? l->gain : 0;
}

int32_t listenerCount() { return 1; }

int32_t listenerInfo(int32_t index) {
    if (index != 0) return -1;
    return createMapFromPairs(3, "name", 0.0, kListenerName, "mask", double(1 << index), nullptr, "index",
                              double(index), nullptr);
}

// Tests audioDisabled alone, unlike setMasterGain, so the model can be set while the engine is not
// enabled.
void setDistanceModel(int32_t model) {
    if (audioDisabled) return;
    if (!platform::setAudioDistanceModel(model))
        debugOutputStream.print("Audio: distance model %d is not one of 0 to 6; ignored\n", int(model));
}

void applyListenerStep() {
    if (audioListener) audioListener->apply();
    logAudioError("sending the listener");
}
