#include "audio/audio_hooks.h"

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/audio_groups.h"
#include "audio/legacy_sound_manager.h"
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

// SOND and AUDO go to the engine while the options select it; the older layer's
// readers are not built yet, so its games pass the chunks by.
bool readSoundChunkForLayer(ByteReader& chunk) {
    takeAudioSwitches();
    if (audioEngineEnabled) return loadSoundChunk(chunk);
    debugOutputStream.print("Chunk SOND skipped: the older sound layer is not built yet\n");
    return true;
}

bool readAudioGroupChunkForLayer(ByteReader& chunk) {
    takeAudioSwitches();
    if (audioEngineEnabled) return loadAudioGroupChunk(chunk);
    debugOutputStream.print("Chunk AGRP skipped: audio groups belong to the newer engine\n");
    return true;
}

bool readAudioChunkForLayer(ByteReader& chunk) {
    takeAudioSwitches();
    if (audioEngineEnabled) return readAudioChunk(chunk);
    debugOutputStream.print("Chunk AUDO skipped: the older sound layer is not built yet\n");
    return true;
}

}  // namespace

void installAudioHooks() {
    soundLoaderHooks.readSoundChunk = readSoundChunkForLayer;
    soundLoaderHooks.readAudioChunk = readAudioChunkForLayer;
    soundLoaderHooks.readAudioGroupChunk = readAudioGroupChunkForLayer;
    audioGroupHooks.isLoaded = isAudioGroupLoaded;
    audioGroupHooks.freeAll = destroyAudioGroups;
    playQueueHooks.voiceReleased = playQueueVoiceReleased;
    installStreamSetHooks();
    soundLoaderHooks.startAudio = initAudio;
    soundLoaderHooks.loadAudioAssets = loadAudioAssets;
    resourceNameSources[int32_t(ResourceKind::Sound)] = {soundCount, soundNameAt, soundAssetExists};
    assetNameLookups[AssetNameSound] = findSoundByName;
    frameLoopHooks.updateAudio = updateAudio;
    gameRunHooks.stopAllSounds = stopAllSounds;
}
