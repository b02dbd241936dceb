#include "audio/legacy_sound_manager.h"

#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/audio_output.h"
#include "base/debug_output.h"

LegacySoundManager* legacySoundManager = nullptr;

void LegacySoundManager::init() {
    masterVolume = 1.0f;
    started = false;
}

void LegacySoundManager::start() {
    if (audioDisabled) return;
    std::string reason;
    if (!openAudioOutput(reason)) {
        debugOutputStream.print("Audio: %s; the game runs without sound\n", reason.c_str());
        audioDisabled = 1;
        audioEngineEnabled = 0;
        return;
    }
    started = true;
}

void LegacySoundManager::shutdown() {
    if (!started) return;
    closeAudioOutput();
    started = false;
}

bool initAudio() {
    takeAudioSwitches();
    if (!legacySoundManager) legacySoundManager = new LegacySoundManager();
    legacySoundManager->init();
    legacySoundManager->start();
    initAudioEngine(legacySoundManager);
    return true;
}

void updateAudio() {
    if (audioDisabled) return;
    updateAudioEngine();
}

void shutdownLegacyAudio() {
    shutdownAudioEngine();
    if (legacySoundManager) {
        legacySoundManager->shutdown();
        delete legacySoundManager;
        legacySoundManager = nullptr;
    }
}
