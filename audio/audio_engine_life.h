#pragma once
// The engine's life: start on the device the older layer opened, the source
// table and its resizing, the per-frame update, shutdown and suspension.
#include <cstdint>

class LegacySoundManager;

// The per-frame update runs these steps in order; a null step is a service not
// built yet (audio groups, streams, recorders, play queues fill theirs).
enum class AudioUpdateStep : int32_t {
    AudioGroups,
    Listener,
    Streams,
    SoundFades,
    Voices,
    Emitters,
    Recorders,
    PlayQueues,
    ErrorCheck,
    Count
};
struct AudioUpdateStepRow {
    const char* name;
    void (*run)();
};
extern AudioUpdateStepRow audioUpdateSteps[int32_t(AudioUpdateStep::Count)];

// With audio disabled the engine is switched off; with the engine on: the
// listener, voiceLimit + 1 sources, the inverse distance model.
void initAudioEngine(LegacySoundManager* manager);
// Makes n sources (voiceLimit becomes the count made); see the source below.
void allocateAudioSources(int32_t n);
// Rebuilds the source table for max(n, 2) rounded up to a multiple of four.
void setAudioChannelCount(int32_t n);
void updateAudioEngine();
// Stops everything and frees the sources; the sound tables are freed even
// when the engine is off.
void shutdownAudioEngine();
void suspendAudio();
bool resumeAudioAfterSuspend();
void pauseLegacyMusic();
void resumeLegacyMusic();

// The older layer's manager stored by the start-up (null before).
extern LegacySoundManager* engineLegacyManager;
