#pragma once
// The ear: one listener (index 0) with position, velocity, orientation and
// the master gain, and the distance model.
#include <cstdint>

struct AudioListener {
    float positionX = 0, positionY = 0, positionZ = 0;
    float velocityX = 0, velocityY = 0, velocityZ = 0;
    float atX = 0, atY = 0, atZ = -1;  // OpenAL's default orientation
    float upX = 0, upY = 1, upZ = 0;
    float gain = 1;

    // Sends position, velocity and orientation when a context is current.
    void apply() const;
};
// Made by the engine's start; null before.
extern AudioListener* audioListener;

// The listener's name in listenerInfo.
constexpr const char* kListenerName = "default listener";

void setListenerPosition(int32_t listener, float x, float y, float z);
void setListenerVelocity(int32_t listener, float x, float y, float z);
void setListenerOrientation(int32_t listener, float atX, float atY, float atZ, float upX, float upY, float upZ);
// A map of the listener's twelve values, -1 for another index.
int32_t listenerState(int32_t listener);
void setMasterGain(int32_t listener, float gain);
float masterGain(int32_t listener);
int32_t listenerCount();
int32_t listenerInfo(int32_t index);
void setDistanceModel(int32_t model);
// The update's listener step.
void applyListenerStep();
