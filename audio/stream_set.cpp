/*
 * Gives each streamed voice a slot in one of the decoder groups and steers the worker threads by
 * writing commands into slots under the group's mutex, then posting its wake. A source has a group
 * only between resize and stopAll, and that group's slots can be used once addVoice has started
 * it. Each update releases the voices whose slot has gone inactive and wakes the workers whose
 * sources are due for data. Requests with a mix group index other than -1 go to the mix group
 * functions. The voice engine reaches all this through the hooks filled in at the end.
 */
#include "audio/stream_set.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "audio/audio_engine.h"
#include "audio/file_streams.h"
#include "audio/sound_asset.h"
#include "audio/stream_mix_group.h"
#include "audio/voice_playback.h"
#include "base/path_layer.h"
#include "platform/audio_device.h"

StreamSet streamSet;

// Null before the first resize and after stopAll, as groupCount is then 0; this also keeps the
// modulo from dividing by zero.
StreamDecoderGroup* StreamSet::groupOf(int32_t sourceIndex) {
    if (sourceIndex < 0 || groupCount <= 0 || !groups) return nullptr;
    return &groups[sourceIndex % groupCount];
}

void StreamSet::resize(int32_t sources) {
    // The groups must stop before the reset below frees them, since their workers use that memory.
    for (int32_t g = 0; g < groupCount; ++g) groups[g].stop();
    groupCount = kStreamGroupCount;
    sourceCount = sources;
    // Rounds down to whole sets of four: 30 sources give 28 slots, 7 in each group, so addVoice
    // refuses sources 28 and 29.
    slotTotal = kStreamGroupCount * (sources / kStreamGroupCount);
    groups.reset(new StreamDecoderGroup[kStreamGroupCount]);
}

// Refusals log a line where the cause is a missing file or slot, and return -1 with the slot's
// command untouched. Decoding does not begin here: the request is only left in the slot for the
// worker.
int32_t StreamSet::addVoice(int32_t sourceIndex, SoundAsset* asset, bool loop, float startSeconds,
                            int32_t listenerMask, int32_t mixGroup) {
    if (!asset) return -1;
    if (asset->streamedFromFile && asset->resolvedPath.empty()) {
        audioLogLine("Audio: the stream file %s was not found\n", asset->fileName.c_str());
        return -1;
    }
    // Only the asset is passed on: a mix group has its own source and loop setting, so the source
    // index, start and mask play no part.
    if (mixGroup != -1) return addMixGroupStream(mixGroup, asset);
    StreamDecoderGroup* group = groupOf(sourceIndex);
    const int32_t slotIndex = sourceIndex / kStreamGroupCount;
    // Sources past the last whole group of four have no slot.
    if (!group || slotIndex >= slotTotal / kStreamGroupCount) {
        audioLogLine("Audio: source %d has no stream slot\n", int(sourceIndex));
        return -1;
    }
    // Starting comes before the slots are read, because resize leaves the groups idle and slotOf
    // gives null for a group that has not started.
    if (!group->start(sourceIndex % kStreamGroupCount, slotTotal, sourceCount)) return -1;
    StreamSlot& slot = group->slots[slotIndex];
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    // A plain assignment, so whatever command still waited in the slot from an earlier voice is
    // replaced. A looping voice started at 2.5 seconds gets StreamPlay, StreamLoop and StreamSeek
    // together; a start of 0 gets no seek.
    slot.command = uint8_t(StreamPlay | (loop ? StreamLoop : 0) | (startSeconds > 0 ? StreamSeek : 0));
    slot.requestedAsset = asset;
    slot.listenerMask = listenerMask;
    slot.baseSeconds = startSeconds > 0 ? startSeconds : 0;
    // The next update releases the voice if it finds this at 0, so it is set together with the
    // command.
    slot.active = 1;
    group->wake.post();
    return slotIndex;
}

// A slot that is not null proves that groupOf is not null for the same source. The methods below
// rely on this when they test the slot alone and then use the group. Source 9 is slot 2 of group
// 1.
StreamSlot* StreamSet::slotOf(int32_t sourceIndex, int32_t mixGroup) {
    if (mixGroup != -1) return mixGroupSlotOf(mixGroup, sourceIndex);
    StreamDecoderGroup* group = groupOf(sourceIndex);
    if (!group || !group->started) return nullptr;
    const int32_t slotIndex = sourceIndex / kStreamGroupCount;
    return slotIndex < group->slotCount ? &group->slots[slotIndex] : nullptr;
}

void StreamSet::stopVoice(int32_t sourceIndex) {
    StreamDecoderGroup* group = groupOf(sourceIndex);
    StreamSlot* slot = slotOf(sourceIndex, -1);
    if (!slot) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    // Assigned, not added, so a play, seek or pause still waiting in the slot is dropped.
    slot->command = StreamStop;
    group->wake.post();
}

void StreamSet::seekVoice(int32_t sourceIndex, float seconds) {
    StreamDecoderGroup* group = groupOf(sourceIndex);
    StreamSlot* slot = slotOf(sourceIndex, -1);
    if (!slot) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    // Added to the waiting command, so a play that the worker has not taken yet keeps its loop and
    // pause flags.
    slot->command |= StreamSeek;
    // Negative, NaN and infinite times become 0. voicePosition adds this base to the time counted
    // from chunks, so it has to be a usable number.
    slot->baseSeconds = seconds > 0 && std::isfinite(seconds) ? seconds : 0;
    group->wake.post();
}

// Works on the source itself while that plays. A source that is neither playing nor paused may
// still have a play waiting, so the pause is noted beside that command; with no play waiting,
// nothing changes.
void StreamSet::pauseVoice(int32_t sourceIndex) {
    StreamDecoderGroup* group = groupOf(sourceIndex);
    StreamSlot* slot = slotOf(sourceIndex, -1);
    if (!slot) return;
    switch (platform::sourceState(slot->source)) {
        case platform::SourceState::Playing: platform::pauseSource(slot->source); break;
        case platform::SourceState::Paused: break;
        default: {
            std::lock_guard<std::mutex> lock(group->worker.mutex);
            if (slot->command & StreamPlay) slot->command |= StreamPaused;
        }
    }
}

// Mirrors pauseVoice: a paused source plays again and its worker is woken, while a pause only
// noted in a waiting command is taken out of it.
void StreamSet::resumeVoice(int32_t sourceIndex) {
    StreamDecoderGroup* group = groupOf(sourceIndex);
    StreamSlot* slot = slotOf(sourceIndex, -1);
    if (!slot) return;
    switch (platform::sourceState(slot->source)) {
        case platform::SourceState::Paused:
            platform::playSource(slot->source);
            group->wakeWorker();
            break;
        case platform::SourceState::Playing: break;
        default: {
            std::lock_guard<std::mutex> lock(group->worker.mutex);
            if (slot->command & StreamPlay) slot->command &= uint8_t(~StreamPaused);
        }
    }
}

// The state of the source decides first. The command flags count only when it is neither playing
// nor paused, and then both play and pause must be set.
bool StreamSet::isVoicePaused(int32_t sourceIndex) {
    StreamDecoderGroup* group = groupOf(sourceIndex);
    StreamSlot* slot = slotOf(sourceIndex, -1);
    if (!slot) return false;
    switch (platform::sourceState(slot->source)) {
        case platform::SourceState::Paused: return true;
        case platform::SourceState::Playing: return false;
        default: {
            std::lock_guard<std::mutex> lock(group->worker.mutex);
            return (slot->command & StreamPlay) && (slot->command & StreamPaused);
        }
    }
}

void StreamSet::update() {
    for (int32_t g = 0; g < groupCount; ++g) {
        StreamDecoderGroup& group = groups[g];
        if (!group.started) continue;
        char who[64];
        std::snprintf(who, sizeof who, "Audio: decoder group %d", int(g));
        // A source due for its refill (or stopped) wakes its worker.
        bool wake = false;
        for (int32_t i = 0; i < group.slotCount; ++i) {
            StreamSlot& slot = group.slots[i];
            // Leaving the loop is right because source indices rise with the slot index within a
            // group: group 1 holds sources 1, 5, 9 and so on.
            if (slot.sourceIndex >= int32_t(VoiceList.size())) break;
            Voice* voice = VoiceList[size_t(slot.sourceIndex)];
            if (!voice || !voice->active || !voice->streamed) continue;
            bool active;
            {
                // The lock covers just this read. releaseVoice below runs without it, since
                // stopVoice takes the same mutex and a std::mutex must not be locked twice by one
                // thread.
                std::lock_guard<std::mutex> lock(group.worker.mutex);
                active = slot.active != 0;
            }
            if (!active) releaseVoice(voice);
            else if (streamSourceDue(slot.source)) wake = true;
        }
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        group.messages.flush(who);
        // One post serves the whole group, however many of its sources are due.
        if (wake) group.wake.postIfSleeping();
    }
    reclaimFreedFileStreams();
    for (size_t i = 0; i < mixGroups.size(); ++i) {
        if (!mixGroups[i]) continue;
        // A group whose worker gave up is destroyed here on the main thread, and its index is not
        // used again in this pass.
        if (mixGroupQuitAfterFlush(int32_t(i))) destroyMixGroup(int32_t(i));
        else wakeMixGroupIfDue(int32_t(i));
    }
}

void StreamSet::stopAll() {
    for (int32_t g = 0; g < groupCount; ++g) groups[g].stop();
    groups.reset();
    // With the count at 0 groupOf gives null and the loops over groups do nothing, so later calls
    // for a source are refused until resize runs again.
    groupCount = 0;
    for (size_t i = 0; i < mixGroups.size(); ++i)
        if (mixGroups[i]) destroyMixGroup(int32_t(i));
}

// Opens the stream in a local slot just to read its format, so no playing voice is disturbed, and
// closes the decoder at the end. If the file is missing or cannot be opened, the asset's rate and
// length stay as they were.
void StreamSet::probe(SoundAsset* asset) {
    if (!asset || !asset->isStreamed()) return;
    if (asset->streamedFromFile && asset->resolvedPath.empty()) {
        if (!bundleFileExists(asset->fileName)) {
            audioLogLine("Audio: the stream file %s was not found\n", asset->fileName.c_str());
            return;
        }
        // Kept in the asset because addVoice refuses a file stream whose path is still empty.
        asset->resolvedPath = resolveBundlePath(asset->fileName);
    }
    StreamSlot slot;
    if (!openSlotStream(slot, asset)) return;
    asset->sampleRate = slot.rate;
    asset->channels = slot.channels;
    asset->totalSamples = slot.totalSamples;
    // An unknown total (the decoder's error value) gives no length.
    asset->length = slot.totalSamples > 0 ? float(double(slot.totalSamples) / slot.rate) : 0;
    ov_clear(&slot.decoder);
}

// Both the current and the requested asset count, since a request that the worker has not taken
// yet will still need its data. Inactive decoder slots are skipped; mix group slots are compared
// without that test.
bool StreamSet::holdsAsset(const SoundAsset* asset) {
    if (!asset) return false;
    for (int32_t g = 0; g < groupCount; ++g) {
        StreamDecoderGroup& group = groups[g];
        if (!group.started) continue;
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        for (int32_t i = 0; i < group.slotCount; ++i) {
            const StreamSlot& slot = group.slots[i];
            if (slot.active && (slot.asset == asset || slot.requestedAsset == asset)) return true;
        }
    }
    for (StreamMixGroup* group : mixGroups) {
        if (!group) continue;
        std::lock_guard<std::mutex> lock(group->worker.mutex);
        for (int32_t i = 0; i < group->slotCount; ++i) {
            const StreamSlot& slot = group->slots[i];
            if (slot.asset == asset || slot.requestedAsset == asset) return true;
        }
    }
    return false;
}

void StreamSet::wakeAll() {
    for (int32_t g = 0; g < groupCount; ++g)
        if (groups[g].started) groups[g].wakeWorker();
    for (StreamMixGroup* group : mixGroups) {
        if (!group) continue;
        std::lock_guard<std::mutex> lock(group->worker.mutex);
        group->wake.post();
    }
}

void StreamSet::suspend() {
    // The flag has to be set before the wakes: a worker woken earlier could miss it and sleep
    // again, and the wait below would not end.
    streamSuspendFlag.store(1, std::memory_order_release);
    wakeAll();
    for (int32_t g = 0; g < groupCount; ++g) {
        StreamDecoderGroup& group = groups[g];
        // Blocks the main thread until the decoder groups answer. Mix groups are woken by wakeAll
        // but not waited for.
        if (!group.started) continue;
        // A worker that has ended cannot answer: only running ones are waited for.
        while (group.worker.running() && !group.suspendAcknowledged.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
}

void StreamSet::resume() {
    streamSuspendFlag.store(0, std::memory_order_release);
    wakeAll();
}

namespace {

int32_t hookAddVoice(int32_t sourceIndex, SoundAsset* asset, bool loop, float startSeconds, int32_t listenerMask,
                     int32_t mixGroup) {
    return streamSet.addVoice(sourceIndex, asset, loop, startSeconds, listenerMask, mixGroup);
}
void hookStopVoice(int32_t s) { streamSet.stopVoice(s); }
void hookSeekVoice(int32_t s, float seconds) { streamSet.seekVoice(s, seconds); }
void hookPauseVoice(int32_t s) { streamSet.pauseVoice(s); }
void hookResumeVoice(int32_t s) { streamSet.resumeVoice(s); }
bool hookIsVoicePaused(int32_t s) { return streamSet.isVoicePaused(s); }
// Callers get the slot as a const StreamSlotInfo, so they can read its counters but not write
// commands past the lock.
const StreamSlotInfo* hookSlotOf(int32_t s, int32_t mixGroup) { return streamSet.slotOf(s, mixGroup); }
void hookProbe(SoundAsset* asset) { streamSet.probe(asset); }
void hookResize(int32_t sources) { streamSet.resize(sources); }
void hookStopAll() { streamSet.stopAll(); }
void hookSuspend() { streamSet.suspend(); }
void hookResume() { streamSet.resume(); }
bool hookHoldsAsset(const SoundAsset* asset) { return streamSet.holdsAsset(asset); }

}  // namespace

// Has to run before streamed sounds can be probed or moved: the gain and position code tests these
// hooks for null and skips the step when they are unset.
void installStreamSetHooks() {
    streamSetHooks.addVoice = hookAddVoice;
    streamSetHooks.stopVoice = hookStopVoice;
    streamSetHooks.seekVoice = hookSeekVoice;
    streamSetHooks.pauseVoice = hookPauseVoice;
    streamSetHooks.resumeVoice = hookResumeVoice;
    streamSetHooks.isVoicePaused = hookIsVoicePaused;
    streamSetHooks.slotOf = hookSlotOf;
    streamSetHooks.probe = hookProbe;
    streamSetHooks.resize = hookResize;
    streamSetHooks.stopAll = hookStopAll;
    streamSetHooks.pauseDecoders = hookSuspend;
    streamSetHooks.resumeDecoders = hookResume;
    streamSetHooks.holdsAsset = hookHoldsAsset;
}

void updateStreamSet() { streamSet.update(); }
