/*
 * Gives each sound file a script opens a slot in fileStreams and an id made from that slot.
 * Closing takes two steps: freeStream stops the voices and marks the record, and
 * reclaimFreedFileStreams deletes it once streamSet no longer holds it. The null slot left behind
 * is what createStreamFromFile hands out again.
 */
#include "audio/file_streams.h"

#include <string>

#include "audio/audio_engine.h"
#include "audio/sound_asset.h"
#include "audio/stream_set.h"
#include "audio/voice_playback.h"
#include "base/path_layer.h"

int32_t createStreamFromFile(const char* path) {
    if (!path) return -1;
    // The path layer keeps the name inside the save area or the bundle.
    std::string resolved;
    if (saveFileExists(path)) resolved = resolveSavePath(path);
    else if (bundleFileExists(path)) resolved = resolveBundlePath(path);
    if (resolved.empty()) {
        audioLogLine("Audio: the stream file %s was not found\n", path);
        return -1;
    }
    // A record marked freed still fills its slot, so its id is not reused until the record is
    // reclaimed.
    size_t slot = 0;
    while (slot < fileStreams.size() && fileStreams[slot]) ++slot;
    // Stream ids stay below the voice ids.
    if (int64_t(kFileStreamIdBase) + int64_t(slot) >= int64_t(voiceIdBase)) {
        audioLogLine("Audio: no stream id is left for %s\n", path);
        return -1;
    }
    auto* asset = new SoundAsset();
    asset->init();
    asset->streamedFromFile = 1;
    asset->streamed = 1;
    asset->channels = 1;
    asset->length = 0;
    asset->fileName = resolved;
    asset->resolvedPath = resolved;
    if (slot == fileStreams.size()) fileStreams.push_back(asset);
    else fileStreams[slot] = asset;
    const int32_t id = kFileStreamIdBase + int32_t(slot);
    audioLogLine("Audio: stream %d opened from %s\n", int(id), path);
    return id;
}

int32_t freeStream(int32_t id) {
    // Widened to 64 bits first, so a very negative id cannot overflow the subtraction.
    const int64_t slot = int64_t(id) - kFileStreamIdBase;
    if (!isStreamId(id) || slot < 0 || slot >= int64_t(fileStreams.size()) || !fileStreams[size_t(slot)] ||
        fileStreams[size_t(slot)]->freed) {
        audioLogLine("Audio: %d is not an open stream\n", int(id));
        return -1;
    }
    // The voices stop before the record is marked, while it still counts as open.
    for (Voice* v : VoiceList)
        if (v && v->active && v->soundId == id) stopVoice(v, true);
    fileStreams[size_t(slot)]->freed = 1;
    return 1;
}

void reclaimFreedFileStreams() {
    for (size_t i = fileStreams.size(); i-- > 0;) {
        SoundAsset* asset = fileStreams[i];
        if (!asset || !asset->freed || streamSet.holdsAsset(asset)) continue;
        asset->destroy();
        delete asset;
        fileStreams[i] = nullptr;
    }
}
