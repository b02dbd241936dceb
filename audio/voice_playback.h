#pragma once
// Playing sounds on the engine's pool of sources: finding a voice for a play
// (reused, new, or stolen by priority), starting it, and stopping, pausing and
// querying voices by id. A voice id acts on that voice, a sound id on every
// voice of the sound.
#include <cstdint>

struct SoundAsset;
struct Voice;

// The priority a voice takes while its two-frame stop runs, so that any play
// may steal it.
constexpr float kStoppingVoicePriority = -1.0f;

// A voice for a play of the sound, or null when none can be had.
Voice* acquireVoice(int32_t soundId, float priority);
// Starts the voice on its source; false when it cannot start.
bool startVoice(SoundAsset* asset, Voice* voice);
// The source name of a voice (0 when it has none).
uint32_t voiceSource(const Voice* voice);
// The first non-stopping active voice playing the sound, or null.
Voice* findVoiceOfSound(int32_t soundId);
// True when the voice is active and its source plays or is paused (a streamed
// voice counts while active).
bool isVoicePlaying(const Voice* voice);

int32_t playSound(int32_t soundId, float priority, int32_t loop);
int32_t playSoundAt(int32_t soundId, float x, float y, float z, float referenceDistance, float maxDistance,
                    float falloff, int32_t loop, float priority);

void stopVoice(Voice* voice, bool immediate);
void stopSound(int32_t id);
void stopAllSounds(bool immediate);
void stopAudioGroupSounds(int32_t group);
void releaseVoice(Voice* voice);
void pauseVoice(Voice* voice);
void resumeVoice(Voice* voice);
void pauseSound(int32_t id);
void resumeSound(int32_t id);
void pauseAllVoices();
void resumeAllVoices();
bool isSoundPlaying(int32_t id);
bool isSoundPaused(int32_t id);
bool soundOrVoiceExists(int32_t id);
// The asset part of soundOrVoiceExists, whatever the audio switches: the
// resource-name object names every sound, also in a silent run.
bool soundAssetExists(int32_t index);
// False when the sound's group is not loaded, with a log line naming the sound.
bool soundGroupReady(int32_t soundId, const SoundAsset* asset);
