#pragma once
// The older sound layer's playback: each sound's handle holds one buffer and
// four sources that take turns, so at most four copies overlap; MP3 and MIDI
// names go to the music player. Also the audio start-up, per-frame tick and
// shutdown that both sound layers share: the manager opens the device, then
// the engine starts on it.
#include <cstdint>
#include <string>

struct LegacySoundHandle {
    uint32_t buffer = 0;
    uint32_t sources[4] = {0, 0, 0, 0};
    int32_t nextSource = 0;
    float gain = 1.0f;
    float fadeStep = 0.0f;
    int32_t fadeFrames = 0;
};

class LegacySoundManager {
public:
    float masterVolume = 1.0f;
    bool started = false;

    void init();
    // Nothing when audio is disabled; else starts the music player and opens the
    // device. When no device opens, audio is switched off as with -nosound and
    // the game runs silent.
    void start();
    void shutdown();
    // A handle over a WAV or AU image; null (logged) when no buffer is made.
    LegacySoundHandle* createSound(const uint8_t* data, uint32_t size);
    void play(LegacySoundHandle* handle, bool loop);
    void stop(LegacySoundHandle* handle);
    // Pauses all four sources when any plays; true then.
    bool pause(LegacySoundHandle* handle);
    void resume(LegacySoundHandle* handle);
    bool isPlaying(LegacySoundHandle* handle);
    // A fade of at least one frame to the volume.
    void setVolume(LegacySoundHandle* handle, float volume, int32_t milliseconds);
    void setMasterVolume(float volume);
    // One frame of the fades: the voices', then the music's.
    void update();
    // Only the music alias.
    void pauseAll();
    void resumeAll();
    void stopMusic();
    bool isMusicPlaying();
    void playMp3(const char* name, bool loop);
    // The MP3 of the same name plays in place of a MIDI piece.
    void playMidi(const char* name, bool loop);
};
// Made by initAudio; null before.
extern LegacySoundManager* legacySoundManager;

// The name of the music playing (empty when none) and the file name of the
// sound that started it.
extern std::string currentMusicName;
extern std::string currentMusicSound;

// Post-load: takes the switches, makes the manager, starts it, empties the
// voices, then starts the engine.
bool initAudio();
// Once per frame before the game step: the older layer's fades and the music
// streams, then the engine.
void updateAudio();
// At the services' stop: the engine's shutdown, the music closed, then the
// device. The sound tables are freed even when audio was off.
void shutdownLegacyAudio();

// Playback of the older layer; nothing while audio is disabled.
void playLegacySound(const char* fileName, int32_t voice, bool loop);
void stopLegacySound(const char* fileName, int32_t voice);
bool isLegacySoundPlaying(const char* fileName, int32_t voice);
void stopAllLegacySounds();
// A voice index outside the voice table is ignored.
void setLegacyVoiceVolume(int32_t voice, float volume, int32_t milliseconds);
void setLegacyMasterVolume(float volume);
void pauseAllLegacySounds();
void resumeAllLegacySounds();
// A pending OpenAL error on the debug output, with the context.
void logLegacyAudioError(const char* context);
// The overlay rows of the engine's playing sources.
void drawAudioSourceDebugOverlay();
// The gain's scale in the overlay rows.
constexpr float kSourceOverlayGainFactor = 100.0f;
