#pragma once
// The audio engine's switches and tables: one of each, edited on the main
// thread. Sound ids, voices and the sound records themselves are in
// audio/sound_asset.h; the device under them in audio/audio_output.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SoundAsset;
struct Voice;

// Set by -nosound: every engine operation returns at once with its failure value.
extern uint8_t audioDisabled;
// Set from the options' new-engine bit; when clear the engine answers its
// failure values and the older layer serves the sound chunks.
extern uint8_t audioEngineEnabled;
// While set, the per-frame update does nothing.
extern uint8_t audioSuspended;

// OpenAL source names; source index i of a Voice selects entry i.
extern std::vector<uint32_t> audioSources;
// Maximum number of voices; start-up allocates voiceLimit + 1 sources, so the
// first value gives 128, a multiple of four as the stream set needs.
extern int32_t voiceLimit;
constexpr int32_t kInitialVoiceLimit = 127;
// Voices in source-index order.
extern std::vector<Voice*> VoiceList;
// Voice ids: every id at or above voiceIdBase names a playing voice; file
// streams stay below it.
extern int32_t voiceIdBase;
extern int32_t nextVoiceId;
constexpr int32_t kFirstVoiceId = 400000;
// The listener mask of new voices and emitters.
extern int32_t defaultListenerMask;
// AL_MAX_DISTANCE of listener-relative plays.
extern float defaultMaxDistance;

// Sound assets by sound id, with their names (none where the slot is empty).
extern std::vector<SoundAsset*> soundAssets;
extern std::vector<std::optional<std::string>> soundNames;
// Buffer sounds (ids from 100000), play queues (200000), file streams (300000).
extern std::vector<SoundAsset*> bufferSounds;
extern std::vector<SoundAsset*> playQueues;
extern std::vector<SoundAsset*> fileStreams;

// Id ranges of AudioIdRange.
constexpr int32_t kBufferSoundIdBase = 100000;
constexpr int32_t kPlayQueueIdBase = 200000;
constexpr int32_t kFileStreamIdBase = 300000;

// Takes audioDisabled from the command line and audioEngineEnabled from the
// game options as they stand.
void takeAudioSwitches();

// Reads the OpenAL error state and logs a pending error, with the context
// when one is given; returns the error code (0 when none).
int32_t logAudioError(const char* context);

// A log line (printf-style) from any audio thread: printed at once on the main
// thread, left for it elsewhere.
void audioLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
