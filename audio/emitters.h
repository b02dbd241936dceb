#pragma once
// Emitters: sound sources that scripts move; every voice started on one
// follows it each frame.
#include <cstdint>
#include <vector>

struct Voice;

// A reset emitter's distances.
constexpr float kEmitterReferenceDistance = 100.0f;
constexpr float kEmitterMaxDistance = 100000.0f;

struct AudioEmitter {
    float positionX = 0, positionY = 0, positionZ = 0;
    float velocityX = 0, velocityY = 0, velocityZ = 0;
    uint8_t inUse = 0;
    float referenceDistance = kEmitterReferenceDistance;
    float maxDistance = kEmitterMaxDistance;
    float falloff = 1;
    float gain = 1;
    float pitch = 1;
    int32_t listenerMask = 0;
    std::vector<Voice*> voices;

    void reset();
};
extern std::vector<AudioEmitter*> audioEmitters;

struct EmitterVector {
    float x = 0, y = 0, z = 0;
};

int32_t createAudioEmitter();
void freeEmitter(int32_t index);
bool emitterExists(int32_t index);
void setEmitterPosition(int32_t index, float x, float y, float z);
void setEmitterVelocity(int32_t index, float x, float y, float z);
EmitterVector emitterPosition(int32_t index);
EmitterVector emitterVelocity(int32_t index);
void setEmitterFalloff(int32_t index, float referenceDistance, float maxDistance, float falloff);
void setEmitterGain(int32_t index, float gain);
float emitterGain(int32_t index);
void setEmitterPitch(int32_t index, float pitch);
float emitterPitch(int32_t index);
int32_t emitterListenerMask(int32_t index);
void setEmitterListenerMask(int32_t index, int32_t mask);
int32_t playSoundOnEmitter(int32_t emitter, int32_t soundId, int32_t loop, float priority);

// The update's emitter pass: moves live voices, frees finished ones.
void updateEmitters();
// Takes the voice out of its emitter's list.
void removeVoiceFromEmitter(Voice* voice);
// Shutdown: every emitter's voice list emptied; freeAudioEmitters deletes them.
void clearEmitterVoices();
void freeAudioEmitters();
