/*
 * Takes audio groups through their four states: unloaded, loading, loaded and unload requested. A
 * load checks the group file, binds its data to the sounds and lets a worker thread load them one
 * by one; updateAudioGroups notices the end of the thread, marks the group loaded and posts the
 * event. An unload only stops the sounds at first, and the same frame step frees the data once
 * nothing uses it. The sounds point into the group's file block, so the block has to stay in place
 * until those pointers are cleared. countAudioGroupAssets has to run before a load, since a group
 * that counts no sounds is refused.
 */
#include "audio/audio_groups.h"

#include <cstdio>
#include <mutex>

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/sound_asset.h"
#include "audio/sound_chunks.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/worker_thread.h"
#include "io/async_operations.h"
#include "io/container_builders.h"

std::vector<AudioGroup*> audioGroups;
void (*audioGroupLoadObserver)(int32_t group, int32_t progress) = nullptr;

namespace {

constexpr int32_t kAsyncAudioGroupLoaded = 72;
constexpr const char* kAudioGroupLoadedEvent = "audiogroup_load";
constexpr uint32_t kAudoWord = 0x4F445541;  // "AUDO" read little-endian

const char* const kStateNames[] = {"unloaded", "loading", "loaded", "unload requested"};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

AudioGroup* groupAt(int32_t index) {
    return index >= 0 && index < int32_t(audioGroups.size()) ? audioGroups[size_t(index)] : nullptr;
}

// Swapping with an empty temporary gives the memory back; clear() would keep the whole capacity,
// which can be as large as the group file.
void freeFileBlock(AudioGroup& group) { std::vector<uint8_t>().swap(group.fileBlock); }

// Runs on the loader thread and leaves the group's state alone: updateAudioGroups sets Loaded
// after this returns. With 3 of 8 sounds done, the progress is 300 / 8 = 37 in whole percent.
int32_t audioGroupLoadThreadBody(WorkerThread* holder, void* argument) {
    auto* group = static_cast<AudioGroup*>(argument);
    if (audioGroupLoadObserver) audioGroupLoadObserver(group->index, 0);
    for (SoundAsset* asset : group->members) {
        // The member list was built earlier, so a sound that has since moved to another group is
        // passed over and not counted.
        if (!asset || asset->audioGroup != group->index) continue;
        asset->load(group->index);
        ++group->loadedCount;
        int32_t progress = group->assetCount > 0 ? group->loadedCount * 100 / group->assetCount : 100;
        {
            // The percentage is the value audioGroupProgress reads during a load, so it is written
            // under the same mutex. loadedCount needs no lock, as it is reset before the thread
            // starts and then used only here.
            std::lock_guard<std::mutex> lock(holder->mutex);
            group->progress = progress;
        }
        if (audioGroupLoadObserver) audioGroupLoadObserver(group->index, progress);
    }
    return 0;
}

// The group's sounds lose their buffers and every pointer into the file block.
void releaseGroupData(AudioGroup& group) {
    // Called where no loader is running: after a thread that would not start, or once
    // audioGroupIsIdle has answered true. The pointers are cleared before the block they lead into
    // is freed.
    for (SoundAsset* asset : group.members) {
        if (!asset) continue;
        asset->unloadBuffer();
        asset->audoEntry = nullptr;
        asset->streamData = nullptr;
        asset->streamDataSize = 0;
    }
    freeFileBlock(group);
}

void freeGroup(AudioGroup* group) {
    if (!group) return;
    if (group->loaderThread) {
        // A load still running uses the block and the members: let it finish first.
        group->loaderThread->wait();
        delete group->loaderThread;
        group->loaderThread = nullptr;
    }
    group->members.clear();
    freeFileBlock(*group);
    group->assetCount = 0;
    group->memberCount = 0;
    delete group;
}

}  // namespace

const char* audioGroupStateName(AudioGroupState state) {
    int32_t i = int32_t(state);
    return i >= 0 && i < 4 ? kStateNames[i] : "?";
}

void setAudioGroupState(AudioGroup& group, AudioGroupState state) {
    if (group.state == state) return;
    group.state = state;
    debugOutputStream.print("Audio: group %d is %s\n", int(group.index), audioGroupStateName(state));
}

// A count of zero or less leaves an empty table, and every index then counts as having no group.
void createAudioGroups(int32_t count) {
    destroyAudioGroups();
    audioGroups.assign(size_t(count > 0 ? count : 0), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        audioGroups[size_t(i)] = new AudioGroup();
        audioGroups[size_t(i)]->index = i;
    }
}

bool loadAudioGroupChunk(ByteReader& chunk) {
    debugOutputStream.print("Audio: reading the audio groups\n");
    destroyAudioGroups();
    std::vector<uint32_t> offsets = chunk.offsetList();
    if (chunk.failed()) return false;
    if (!offsets.empty()) createAudioGroups(int32_t(offsets.size()));
    // All groups exist before the names are read. An entry that fails ends the loop, and the
    // groups from there on keep an empty name.
    for (size_t i = 0; i < offsets.size() && !chunk.failed(); ++i) {
        ByteReader entry = chunk.recordAt(offsets[i], 4, "audio group entry");
        if (entry.failed()) break;
        const char* name = entry.textAt(entry.u32At(0), "audio group name");
        audioGroups[i]->name = name ? name : "";
    }
    return !chunk.failed();
}

int32_t audioGroupCount() { return int32_t(audioGroups.size()); }

void countAudioGroupAssets() {
    if (audioGroups.empty()) return;
    for (AudioGroup* group : audioGroups) {
        if (!group) continue;
        group->assetCount = 0;
        group->memberCount = 0;
        group->members.clear();
    }
    // The first pass only counts, so that the second can reserve each member list once at its full
    // size. Sounds that name a group outside the table are left out of both passes. Counts and
    // lists were reset above, so calling this again does not double them.
    for (SoundAsset* asset : soundAssets)
        if (AudioGroup* group = asset ? groupAt(asset->audioGroup) : nullptr) ++group->assetCount;
    for (SoundAsset* asset : soundAssets) {
        AudioGroup* group = asset ? groupAt(asset->audioGroup) : nullptr;
        if (!group) continue;
        if (group->members.empty()) group->members.reserve(size_t(group->assetCount));
        if (group->memberCount >= group->assetCount) continue;
        group->members.push_back(asset);
        ++group->memberCount;
    }
}

bool loadAudioGroupFile(int32_t index) {
    // Group 0 is refused because its sounds come with the data file. A group that is loading,
    // loaded or waiting to unload is refused too, so a repeated request cannot replace a block in
    // use.
    AudioGroup* group = index > 0 ? groupAt(index) : nullptr;
    if (!group || group->assetCount <= 0 || group->state != AudioGroupState::Unloaded) return false;
    char fileName[128];
    std::snprintf(fileName, sizeof fileName, kAudioGroupFilePattern, int(index));
    std::optional<std::vector<uint8_t>> file = readBundleFile(fileName, kAudioGroupFileLimit);
    if (!file) {
        debugOutputStream.print("Audio: group %d: its file %s cannot be read\n", int(index), fileName);
        return false;
    }
    return loadAudioGroupBlock(index, std::move(*file), fileName);
}

bool loadAudioGroupBlock(int32_t index, std::vector<uint8_t> block, const char* fileName) {
    AudioGroup* group = index > 0 ? groupAt(index) : nullptr;
    if (!group || group->assetCount <= 0 || group->state != AudioGroupState::Unloaded) return false;
    // An oversized block counts as size 0 and fails the check below. A plain narrowing to 32 bits
    // would let a block of 4 GiB + 20 bytes pass as 20 bytes.
    const uint32_t size = block.size() <= kAudioGroupFileLimit ? uint32_t(block.size()) : 0;
    const uint32_t chunkLength = size >= 16 ? le32(block.data() + 12) : 0;
    // The chunk tag is read at byte 8, its length at byte 12, and the content begins at 16. The
    // size test stands first so that a shorter block is never read at those places.
    if (size < 16 || le32(block.data() + 8) != kAudoWord || chunkLength == 0) {
        debugOutputStream.print("Audio: group %d: %s is not an audio group file\n", int(index), fileName);
        return false;
    }
    DataError error;
    ByteReader chunk = ByteReader::forChunk(block.data(), size, 16, chunkLength, &error, fileName, makeChunkTag("AUDO"));
    std::vector<uint32_t> offsets = chunk.offsetList();
    if (chunk.failed()) {
        debugOutputStream.print("Audio: group %d: %s is damaged: %s\n", int(index), fileName, error.message.c_str());
        return false;
    }
    // Moving the vector keeps its bytes where they are, and the binding below takes its address
    // from the group's own member. The block must not grow or be reassigned while sounds are bound
    // to it.
    group->fileBlock = std::move(block);
    setAudioGroupState(*group, AudioGroupState::Loading);
    // Reset before the thread starts; otherwise a second load would begin by showing the
    // percentage of the first.
    group->loadedCount = 0;
    group->progress = 0;
    bindAudioGroupData(group->fileBlock.data(), size, offsets, index);
    // The worker is kept after a load and started again by the group's next one; freeGroup deletes
    // it.
    if (!group->loaderThread) {
        group->loaderThread = new WorkerThread();
        group->loaderThread->init();
    }
    if (!group->loaderThread->start(audioGroupLoadThreadBody, group)) {
        // No thread: nothing would ever finish this load.
        debugOutputStream.print("Audio: group %d: no loader thread could be started\n", int(index));
        // Undoes the binding before the group returns to Unloaded, so that a later attempt begins
        // from the same point as the first.
        releaseGroupData(*group);
        setAudioGroupState(*group, AudioGroupState::Unloaded);
        return false;
    }
    return true;
}

bool unloadAudioGroup(int32_t index) {
    AudioGroup* group = index != 0 ? groupAt(index) : nullptr;
    if (!group || group->state != AudioGroupState::Loaded) return false;
    // From here isAudioGroupLoaded answers false, although the data stay in memory until
    // updateAudioGroups finds the group idle. A group still loading cannot be unloaded; the caller
    // has to ask again after the load.
    setAudioGroupState(*group, AudioGroupState::UnloadRequested);
    stopAudioGroupSounds(index);
    return true;
}

bool isAudioGroupLoaded(int32_t index) {
    if (index == 0) return true;
    AudioGroup* group = groupAt(index);
    return group && group->state == AudioGroupState::Loaded;
}

double audioGroupProgress(int32_t index) {
    if (index == 0) return 100;
    AudioGroup* group = groupAt(index);
    if (!group) return 0;
    if (group->state == AudioGroupState::Loaded) return 100;
    // A group waiting to unload reports 0, like an unloaded one. During a load the figure may
    // reach 100 shortly before the state changes to Loaded, which takes the next frame step.
    if (group->state != AudioGroupState::Loading || !group->loaderThread) return 0;
    std::lock_guard<std::mutex> lock(group->loaderThread->mutex);
    return group->progress;
}

const char* audioGroupName(int32_t index) {
    AudioGroup* group = groupAt(index);
    return group ? group->name.c_str() : "";
}

bool audioGroupIsIdle(int32_t index) {
    for (Voice* v : VoiceList) {
        if (!v || !v->active) continue;
        SoundAsset* asset = getSoundAsset(v->soundId);
        if (asset && asset->audioGroup == index) return false;
    }
    // A stream worker may still read a sound's data after its voice is gone,
    // until it takes the stop; a mix group reads its streams while it lives.
    AudioGroup* group = groupAt(index);
    if (group && streamSetHooks.holdsAsset)
        for (SoundAsset* asset : group->members)
            if (asset && streamSetHooks.holdsAsset(asset)) return false;
    return true;
}

void fadeAudioGroupGain(int32_t index, float target, int32_t milliseconds) {
    for (size_t i = 0; i < soundAssets.size(); ++i)
        if (soundAssets[i] && soundAssets[i]->audioGroup == index) fadeSoundGain(int32_t(i), target, milliseconds);
}

void updateAudioGroups() {
    // Starts at 1, since group 0 is neither loaded nor unloaded here.
    for (size_t i = 1; i < audioGroups.size(); ++i) {
        AudioGroup* group = audioGroups[i];
        if (!group) continue;
        if (group->state == AudioGroupState::UnloadRequested) {
            // A group still in use keeps its state and is tried again at the next update.
            if (!audioGroupIsIdle(group->index)) continue;
            releaseGroupData(*group);
            setAudioGroupState(*group, AudioGroupState::Unloaded);
        } else if (group->state == AudioGroupState::Loading && group->loaderThread &&
                   !group->loaderThread->running()) {
            group->loaderThread->wait();
            // The state changes in the frame step and before the event is posted, so a script that
            // handles the event finds the group loaded. Finished unloads post no event.
            setAudioGroupState(*group, AudioGroupState::Loaded);
            int32_t map = createMapFromPairs(2, "type", 0.0, kAudioGroupLoadedEvent, "group_id", double(group->index),
                                             static_cast<const char*>(nullptr));
            postAsyncEvent(map, kAsyncAudioGroupLoaded);
        }
    }
}

void destroyAudioGroups() {
    for (AudioGroup*& group : audioGroups) {
        freeGroup(group);
        group = nullptr;
    }
    audioGroups.clear();
}
