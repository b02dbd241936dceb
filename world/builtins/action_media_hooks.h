#pragma once
// What the sound, CD and particle actions reach above world/: audio/ fills the
// sound table and physics/ the particle table at start-up. While a table's
// installer has not run, its actions do nothing and its questions answer 0.
#include <cstdint>

struct ActionSoundHooks {
    bool (*engineEnabled)() = nullptr;
    void (*playSound)(int32_t sound, float priority, bool loop) = nullptr;
    void (*stopSound)(int32_t sound) = nullptr;
    bool (*isSoundPlaying)(int32_t sound) = nullptr;
    // The older layer: an existing sound's file name, kind and preload flag, and
    // its voice (made on first use) when voice is not null; false when there is
    // no such sound.
    bool (*legacySound)(int32_t sound, const char** fileName, int32_t* kind, bool* preload, int32_t* voice) = nullptr;
    void (*playLegacySound)(const char* fileName, int32_t voice, bool loop) = nullptr;
    void (*stopLegacySound)(const char* fileName, int32_t voice) = nullptr;
    bool (*isLegacySoundPlaying)(const char* fileName, int32_t voice) = nullptr;
    bool (*replaceLegacySound)(int32_t sound, const char* path, int32_t kind, bool preload) = nullptr;
    void (*cdPlayTracks)(int32_t first, int32_t last) = nullptr;
    void (*cdStop)() = nullptr;
    void (*cdPause)() = nullptr;
    void (*cdResume)() = nullptr;
    bool (*cdMediaPresent)() = nullptr;
    bool (*cdIsPlaying)() = nullptr;
};
extern ActionSoundHooks actionSoundHooks;

// The particle engine's operations the particle actions call, and the
// ready-made effects. Setters ignore types and emitters that do not exist.
struct ActionParticleHooks {
    int32_t (*createSystem)() = nullptr;
    void (*destroySystem)(int32_t system) = nullptr;
    // Frees particles and emitters and restores the defaults.
    void (*resetSystem)(int32_t system) = nullptr;
    void (*setSystemDepth)(int32_t system, float depth) = nullptr;
    void (*clearParticles)(int32_t system) = nullptr;
    int32_t (*createType)() = nullptr;
    void (*setTypeShape)(int32_t type, int32_t shape) = nullptr;
    void (*setTypeSprite)(int32_t type, int32_t sprite, bool animate, bool stretch, bool randomFrame) = nullptr;
    void (*setTypeSize)(int32_t type, float min, float max, float change, float wiggle) = nullptr;
    void (*setTypeColour2)(int32_t type, uint32_t c1, uint32_t c2) = nullptr;
    void (*setTypeColourMix)(int32_t type, uint32_t c1, uint32_t c2) = nullptr;
    void (*setTypeAlpha2)(int32_t type, float start, float end) = nullptr;
    void (*setTypeLife)(int32_t type, int32_t min, int32_t max) = nullptr;
    void (*setTypeSpeed)(int32_t type, float min, float max, float change, float wiggle) = nullptr;
    void (*setTypeDirection)(int32_t type, float min, float max, float change, float wiggle) = nullptr;
    void (*setTypeGravity)(int32_t type, float amount, float direction) = nullptr;
    void (*setTypeStepEmission)(int32_t type, int32_t count, int32_t emittedType) = nullptr;
    void (*setTypeDeathEmission)(int32_t type, int32_t count, int32_t emittedType) = nullptr;
    int32_t (*createEmitter)(int32_t system) = nullptr;
    void (*destroyEmitter)(int32_t system, int32_t emitter) = nullptr;
    void (*setEmitterRegion)(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                             int32_t shape, int32_t distribution) = nullptr;
    void (*setEmitterStream)(int32_t system, int32_t emitter, int32_t type, int32_t count) = nullptr;
    void (*emitParticles)(int32_t system, int32_t emitter, int32_t type, int32_t count) = nullptr;
    void (*createEffect)(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour) = nullptr;
};
extern ActionParticleHooks actionParticleHooks;
