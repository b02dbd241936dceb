#pragma once
// The sound chunks and the audio post-load steps reach audio/ through these
// hooks, which audio/ fills at start-up. A null hook passes its chunk by with a
// log line, and its post-load step does nothing.
#include "data/byte_reader.h"
#include "data/chunk_table.h"

struct SoundLoaderHooks {
    ChunkReader readSoundChunk = nullptr;  // SOND
    ChunkReader readAudioChunk = nullptr;  // AUDO
    ChunkReader readAudioGroupChunk = nullptr;  // AGRP
    bool (*startAudio)() = nullptr;        // post-load: starting audio
    bool (*loadAudioAssets)() = nullptr;   // post-load: loading audio assets
    bool (*preloadSounds)() = nullptr;     // post-load: preloading the older layer's sounds
    void (*clearSounds)() = nullptr;       // load-pass reset of the older layer's sound table
};
extern SoundLoaderHooks soundLoaderHooks;

bool dispatchSoundChunk(ByteReader& chunk);
bool dispatchAudioChunk(ByteReader& chunk);
bool dispatchAudioGroupChunk(ByteReader& chunk);
bool startAudioStep();
bool loadAudioAssetsStep();
bool preloadSoundsStep();
