#pragma once
// The audio start-up, per-frame tick and shutdown that both sound layers share:
// the older layer's manager opens the device, then the engine starts on it.
#include <cstdint>

class LegacySoundManager {
public:
    float masterVolume = 1.0f;
    bool started = false;

    void init();
    // Nothing when audio is disabled; else opens the device. When no device
    // opens, audio is switched off as with -nosound and the game runs silent.
    void start();
    void shutdown();
    // The older layer's music; none plays before the music layer exists.
    void pauseMusic() {}
    void resumeMusic() {}
};
// Made by initAudio; null before.
extern LegacySoundManager* legacySoundManager;

// Post-load: takes the switches, makes the manager, starts it, then the engine.
bool initAudio();
// Once per frame before the game step: the older layer, then the engine.
void updateAudio();
// At the services' stop: the engine's shutdown, then the device closed. The
// sound tables are freed even when audio was off.
void shutdownLegacyAudio();
