/*
 * Joins audio to the loader, the frame loop and the resource names by storing function pointers in
 * their hook tables. The three sound chunks go through small wrappers that choose between the
 * engine and the older layer as each chunk arrives. Names of both layers are registered side by
 * side, whichever layer is selected.
 */
#include "audio/audio_hooks.h"

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/audio_groups.h"
#include "audio/legacy_sound_manager.h"
#include "audio/legacy_sounds.h"
#include "audio/music_stream.h"
#include "audio/play_queues.h"
#include "audio/sound_asset.h"
#include "audio/sound_chunks.h"
#include "audio/stream_set.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "data/sound_hooks.h"
#include "script_objects/resource_names.h"
#include "vm/builtins/constants.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room_transitions.h"

namespace {

// SOND and AUDO go to the engine while the options select it, else to the
// older layer.
bool readSoundChunkForLayer(ByteReader& chunk) {
    // The switches are taken anew for each chunk, so the choice follows the options as they stand
    // then and does not depend on which sound chunk comes first.
    takeAudioSwitches();
    return audioEngineEnabled ? loadSoundChunk(chunk) : loadLegacySoundChunk(chunk);
}

bool readAudioGroupChunkForLayer(ByteReader& chunk) {
    takeAudioSwitches();
    if (audioEngineEnabled) return loadAudioGroupChunk(chunk);
    debugOutputStream.print("Chunk AGRP skipped: audio groups belong to the newer engine\n");
    // Skipping the chunk counts as success, so a game with audio groups still loads on the older
    // layer.
    return true;
}

bool readAudioChunkForLayer(ByteReader& chunk) {
    takeAudioSwitches();
    return audioEngineEnabled ? readAudioChunk(chunk) : bindLegacySoundData(chunk);
}

// The older layer's sounds join the resource names under their names.
const char* namedLegacySound(int32_t id) {
    // A sound that exists with an empty name gives null, the same answer as a missing sound.
    const char* name = legacySoundName(id);
    return legacySoundExists(id) && *name ? name : nullptr;
}

}  // namespace

void installAudioHooks() {
    soundLoaderHooks.readSoundChunk = readSoundChunkForLayer;
    soundLoaderHooks.readAudioChunk = readAudioChunkForLayer;
    soundLoaderHooks.readAudioGroupChunk = readAudioGroupChunkForLayer;
    audioGroupHooks.isLoaded = isAudioGroupLoaded;
    // shutdownAudioEngine reaches the groups through this hook, and the wait for running loaders
    // happens inside it.
    audioGroupHooks.freeAll = destroyAudioGroups;
    playQueueHooks.voiceReleased = playQueueVoiceReleased;
    installStreamSetHooks();
    soundLoaderHooks.startAudio = initAudio;
    soundLoaderHooks.loadAudioAssets = loadAudioAssets;
    soundLoaderHooks.preloadSounds = preloadLegacySounds;
    soundLoaderHooks.clearSounds = clearLegacySounds;
    installMusicStreamHooks();
    initLegacyAudio();
    resourceNameSources[int32_t(ResourceKind::LegacySound)] = {legacySoundCount, namedLegacySound, legacySoundExists};
    assetNameLookups[AssetNameLegacySound] = findLegacySound;
    resourceNameSources[int32_t(ResourceKind::Sound)] = {soundCount, soundNameAt, soundAssetExists};
    assetNameLookups[AssetNameSound] = findSoundByName;
    frameLoopHooks.updateAudio = updateAudio;
    gameRunHooks.stopAllSounds = stopAllSounds;
    installActionSoundHooks();
}
