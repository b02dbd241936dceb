/*
 * Holds the life cycle of sound records and the lookups that turn script ids into records, voices
 * and names. A record gets its storage flags from soundStorageForKind and its audoEntry when the
 * sound data are bound; load then either fills an OpenAL buffer or just notes where the bytes lie
 * for streaming. getSoundAsset searches the four tables of the id space, and most queries for
 * scripts go through it. Many of those queries answer a neutral value while audio is off.
 */
#include "audio/sound_asset.h"

#include <cstring>

#include "audio/audio_engine.h"
#include "audio/audio_groups.h"
#include "audio/ogg_decode.h"
#include "audio/sound_chunks.h"
#include "audio/sound_image.h"
#include "base/debug_output.h"
#include "platform/audio_device.h"

namespace {

const char kEmptyText[] = "";

bool audioOff() { return audioDisabled || !audioEngineEnabled; }

SoundAsset* inTable(const std::vector<SoundAsset*>& table, int64_t index) {
    return index >= 0 && index < int64_t(table.size()) ? table[size_t(index)] : nullptr;
}

}  // namespace

// Kinds without a branch, such as 0 and 101, keep the defaults and count as uncompressed.
SoundStorageFlags soundStorageForKind(int32_t kind) {
    SoundStorageFlags f;
    if (kind >= 1 && kind <= 100) {
        f.storage = SoundStorage::StreamFromFile;
        f.streamedFromFile = f.streamed = 1;
    } else if (kind == 102) {
        f.storage = SoundStorage::StreamFromMemory;
        f.streamed = 1;
    } else if (kind == 103) {
        f.storage = SoundStorage::DecodeOnLoad;
        f.decodeOnLoad = 1;
    }
    return f;
}

// Overwrites the fields without deleting an OpenAL buffer; a record that owns one needs
// unloadBuffer first, or the buffer's name is lost.
void SoundAsset::init() { *this = SoundAsset{}; }

void SoundAsset::destroy() {
    fileName.clear();
    fileName.shrink_to_fit();
    resolvedPath.clear();
    resolvedPath.shrink_to_fit();
    unloadBuffer();
}

void SoundAsset::unloadBuffer() {
    if (openALBuffer > 0 && platform::isAudioBuffer(uint32_t(openALBuffer))) {
        platform::deleteAudioBuffer(uint32_t(openALBuffer));
        openALBuffer = -1;
    }
}

// Does nothing for an unbound sound or one of another group. When the game has no groups, the
// argument is ignored and the sound moves to group 0.
void SoundAsset::load(int32_t group) {
    if (audioDisabled || !audoEntry) return;
    if (audioGroupCount() > 0) {
        if (audioGroup != group) return;
    } else {
        audioGroup = 0;
    }
    // Must be tested before the streamed flag, because sounds streamed from a file carry both.
    // Clearing the path makes the next play look it up again.
    if (streamedFromFile) {
        resolvedPath.clear();
        return;
    }
    // The entry was checked against its file when it was bound.
    const uint8_t* data = audoEntry + 4;
    // The length is little-endian: bytes 10 27 00 00 give 0x2710, or 10000.
    uint32_t size = uint32_t(audoEntry[0]) | uint32_t(audoEntry[1]) << 8 | uint32_t(audoEntry[2]) << 16 |
                    uint32_t(audoEntry[3]) << 24;
    // decodeCompressedAsset takes its input from the two stream fields, so they are set before the
    // call. A failed decode leaves buffer 0.
    if (decodeOnLoad) {
        streamData = data;
        streamDataSize = int32_t(size);
        openALBuffer = decodeCompressedAsset(this);
        return;
    }
    // Only the pointer is kept, so the file block must stay in memory as long as the sound can
    // play.
    if (streamed) {
        streamData = data;
        streamDataSize = int32_t(size);
        return;
    }
    std::string reason;
    // On a refusal here or below, openALBuffer keeps its earlier value.
    if (!checkSoundImage(data, size, reason)) {
        audioLogLine("Audio: sound %s is not loaded: %s\n", soundLabel(this), reason.c_str());
        return;
    }
    uint32_t buffer = platform::createBufferFromFileImage(data, size, reason);
    if (!buffer) {
        audioLogLine("Audio: sound %s is not loaded: %s\n", soundLabel(this), reason.c_str());
        return;
    }
    openALBuffer = int32_t(buffer);
}

void Voice::init() {
    *this = Voice{};
    listenerMask = defaultListenerMask;
}

// Each table is indexed by the id less its base, so 100002 is entry 2 of the buffer sounds.
SoundAsset* getSoundAsset(int32_t id) {
    if (id >= 0 && id < int32_t(soundAssets.size())) return soundAssets[size_t(id)];
    if (SoundAsset* a = inTable(bufferSounds, int64_t(id) - kBufferSoundIdBase)) return a;
    if (SoundAsset* a = inTable(playQueues, int64_t(id) - kPlayQueueIdBase)) return a;
    if (SoundAsset* a = inTable(fileStreams, int64_t(id) - kFileStreamIdBase)) return a->freed ? nullptr : a;
    return nullptr;
}

// Looks at the number only; the queue may have been freed.
bool isPlayQueueId(int32_t id) { return id >= kPlayQueueIdBase && id <= 299999; }
bool isStreamId(int32_t id) { return id > 299999 && id < voiceIdBase; }

// The active test matters because an inactive voice can still carry an old id.
Voice* voiceWithId(int32_t id) {
    for (Voice* v : VoiceList)
        if (v && v->active && v->voiceId == id) return v;
    return nullptr;
}

// A voice id is first resolved to its sound. Buffer sounds, play queues and file streams lie
// outside the name table and give the empty text. The pointer is good until the name table
// changes.
const char* soundName(int32_t id) {
    if (audioOff()) return kEmptyText;
    int32_t soundId = id;
    if (id >= voiceIdBase) {
        Voice* v = voiceWithId(id);
        if (!v) return kEmptyText;
        soundId = v->soundId;
    }
    if (soundId >= 0 && soundId < int32_t(soundNames.size()) && soundNames[size_t(soundId)])
        return soundNames[size_t(soundId)]->c_str();
    return kEmptyText;
}

int32_t soundIsFileStream(int32_t id) {
    if (audioOff()) return -1;
    SoundAsset* a = getSoundAsset(id);
    if (!a) return -1;
    return a->streamedFromFile ? 1 : 0;
}

float assetGain(int32_t id) {
    if (audioOff()) return 1.0f;
    SoundAsset* a = getSoundAsset(id);
    return a ? a->gain : 1.0f;
}

int32_t isAudioEngineEnabled() { return audioEngineEnabled ? 1 : 0; }

int32_t getDefaultListenerMask() { return audioOff() ? 0 : defaultListenerMask; }

void setDefaultListenerMask(int32_t mask) {
    if (!audioOff()) defaultListenerMask = mask;
}

// Searches backwards, so with names a, b, a the answer for a is 2.
int32_t findSoundByName(const char* name) {
    if (!name) return -1;
    for (int32_t i = int32_t(soundNames.size()) - 1; i >= 0; --i)
        if (soundNames[size_t(i)] && *soundNames[size_t(i)] == name) return i;
    return -1;
}

// Counts slots without a name too, so a null from soundNameAt does not mark the end of the table.
int32_t soundCount() { return int32_t(soundNames.size()); }

const char* soundNameAt(int32_t index) {
    if (index < 0 || index >= int32_t(soundNames.size()) || !soundNames[size_t(index)]) return nullptr;
    return soundNames[size_t(index)]->c_str();
}
