/*
 * Passes the sound chunks and the audio post-load steps on to the function pointers in
 * soundLoaderHooks, so loading can go on without a sound layer. A missing hook counts as success,
 * since false would report a failed chunk or step.
 */
#include "data/sound_hooks.h"

#include "base/debug_output.h"

SoundLoaderHooks soundLoaderHooks;

bool dispatchSoundChunk(ByteReader& chunk) {
    if (soundLoaderHooks.readSoundChunk) return soundLoaderHooks.readSoundChunk(chunk);
    debugOutputStream.print("Chunk SOND skipped: no sound layer\n");
    return true;
}

bool dispatchAudioChunk(ByteReader& chunk) {
    if (soundLoaderHooks.readAudioChunk) return soundLoaderHooks.readAudioChunk(chunk);
    debugOutputStream.print("Chunk AUDO skipped: no sound layer\n");
    return true;
}

bool dispatchAudioGroupChunk(ByteReader& chunk) {
    if (soundLoaderHooks.readAudioGroupChunk) return soundLoaderHooks.readAudioGroupChunk(chunk);
    debugOutputStream.print("Chunk AGRP skipped: no sound layer\n");
    return true;
}

// Unlike the chunk calls, an absent step is passed over without a log line.
bool startAudioStep() { return soundLoaderHooks.startAudio ? soundLoaderHooks.startAudio() : true; }
bool loadAudioAssetsStep() { return soundLoaderHooks.loadAudioAssets ? soundLoaderHooks.loadAudioAssets() : true; }
bool preloadSoundsStep() { return soundLoaderHooks.preloadSounds ? soundLoaderHooks.preloadSounds() : true; }
