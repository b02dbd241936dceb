/*
 * Plays ranges of script buffers one after another by queueing them on a single OpenAL source per
 * play queue. createPlayQueue reserves a slot, and queuePlayQueueBuffer turns each range into a
 * buffer sound and takes a voice when the queue has none. reportQueuedBuffers is the common way
 * back: it unqueues processed buffers, frees their sounds and posts the events, whether called per
 * frame, on freeing a queue or when its voice is released. The queue's queueVoice links the two
 * sides and must be cleared once the voice goes elsewhere.
 */
#include "audio/play_queues.h"

#include <algorithm>
#include <cstdio>

#include "audio/audio_engine.h"
#include "audio/buffer_sounds.h"
#include "audio/sound_asset.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "platform/audio_device.h"
#include "vm/runtime_error.h"

namespace {

constexpr int32_t kAsyncPlayQueue = 74;

// Null for an id outside the table and for a freed slot alike. The 64-bit subtraction cannot
// overflow for a very negative id.
SoundAsset* queueAt(int32_t queueId) {
    const int64_t index = int64_t(queueId) - kPlayQueueIdBase;
    return index >= 0 && index < int64_t(playQueues.size()) ? playQueues[size_t(index)] : nullptr;
}

void postQueueEvent(int32_t queueId, int32_t bufferId, bool shutdown) {
    int32_t map = createMapFromPairs(3, "queue_id", double(queueId), static_cast<const char*>(nullptr), "buffer_id",
                                     double(bufferId), static_cast<const char*>(nullptr), "queue_shutdown",
                                     shutdown ? 1.0 : 0.0, static_cast<const char*>(nullptr));
    postAsyncEvent(map, kAsyncPlayQueue);
}

}  // namespace

int32_t createPlayQueue(int32_t dataType, int32_t sampleRate, int32_t channelKind) {
    if (channelKind < 0 || channelKind > 2 || (dataType != kPcmUnsigned8 && dataType != kPcmSigned16)) {
        char text[160];
        std::snprintf(text, sizeof text, "play queue: data type %d with channel kind %d is not a PCM format",
                      int(dataType), int(channelKind));
        showError(text, false);
        return -1;
    }
    // Rates out of range are adjusted, not refused: 500 becomes 1000 and 96000 becomes 48000.
    sampleRate = std::clamp(sampleRate, 1000, 48000);
    // The first freed slot is used again before the table grows, so a script may get an id that
    // named an earlier queue.
    auto slot = std::find(playQueues.begin(), playQueues.end(), nullptr);
    if (slot == playQueues.end()) slot = playQueues.insert(playQueues.end(), nullptr);
    const int32_t id = kPlayQueueIdBase + int32_t(slot - playQueues.begin());
    auto* queue = new SoundAsset();
    queue->init();
    queue->dataType = dataType;
    queue->sampleRate = sampleRate;
    queue->channelKind = channelKind;
    queue->singleVoice = 1;
    queue->openALBuffer = 0;
    *slot = queue;
    debugOutputStream.print("Audio: play queue %d made\n", int(id));
    return id;
}

int32_t queuePlayQueueBuffer(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length) {
    if (audioDisabled || !audioEngineEnabled) return -1;
    SoundAsset* queue = queueAt(queueId);
    if (!queue) {
        debugOutputStream.print("Audio: play queue %d does not exist\n", int(queueId));
        return -1;
    }
    // The range becomes a sound of its own first, so a bad range fails before a voice is taken; if
    // no voice is free, that sound is released again.
    int32_t soundId = createBufferSound(bufferId, queue->dataType, queue->sampleRate, offset, length, queue->channelKind);
    if (soundId < 0) {
        debugOutputStream.print("Audio: play queue %d: the range of buffer %d could not be queued\n", int(queueId),
                                int(bufferId));
        return -1;
    }
    SoundAsset* sound = getSoundAsset(soundId);
    if (!queue->queueVoice) {
        Voice* voice = acquireVoice(queueId, kPlayQueuePriority);
        if (!voice) {
            freeBufferSound(soundId);
            return -1;
        }
        // A new id is drawn only when a voice is taken, so ranges queued while the queue keeps its
        // voice answer the same id.
        voice->voiceId = nextVoiceId++;
        voice->soundId = queueId;
        voice->gain = 1;
        voice->fadeFrames = 0;
        voice->listenerMask = defaultListenerMask;
        voice->loop = 0;
        voice->priority = kPlayQueuePriority;
        const uint32_t source = voiceSource(voice);
        // An OpenAL source that still holds a static buffer refuses queued ones, so the buffer is
        // detached first.
        platform::setSourceBuffer(source, 0);
        platform::setSourceFloat(source, platform::SourceFloat::MaxDistance, defaultMaxDistance);
        platform::setSourceFloat(source, platform::SourceFloat::Gain, queue->gain);
        platform::setSourceFloat(source, platform::SourceFloat::Pitch, queue->pitch);
        // Relative to the listener at position zero, the queue plays without distance or
        // direction.
        platform::setSourceRelative(source, true);
        platform::setSourceVector(source, platform::SourceVector::Position, 0, 0, 0);
        platform::setSourceVector(source, platform::SourceVector::Velocity, 0, 0, 0);
        queue->queueVoice = voice;
    }
    const uint32_t source = voiceSource(queue->queueVoice);
    if (sound && sound->openALBuffer > 0) {
        platform::queueSourceBuffer(source, uint32_t(sound->openALBuffer));
        logAudioError("queueing a range on a play queue");
        // OpenAL does not count the buffers of a looping source as processed, so with looping on
        // no range would be reported.
        platform::setSourceLooping(source, false);
    }
    logAudioError("after queueing a range on a play queue");
    return queue->queueVoice->voiceId;
}

// Works for any voice, but posts events only when the voice's sound is a play queue. A buffer that
// belongs to no buffer sound is reported with buffer id -1.
void reportQueuedBuffers(Voice* voice, int32_t queueId, bool shutdown) {
    if (!voice) return;
    const uint32_t source = voiceSource(voice);
    for (int32_t processed = platform::sourceBuffersProcessed(source); processed > 0; --processed) {
        const uint32_t buffer = platform::unqueueSourceBuffer(source);
        int32_t bufferId = -1;
        int32_t soundId = bufferSoundOfOpenALBuffer(buffer);
        if (soundId >= 0) {
            // Read before the free below, which gives up the record.
            bufferId = getSoundAsset(soundId)->sourceBufferId;
            freeBufferSound(soundId);
        }
        if (isPlayQueueId(voice->soundId)) postQueueEvent(queueId, bufferId, shutdown);
    }
}

int32_t freePlayQueue(int32_t queueId) {
    SoundAsset* queue = queueAt(queueId);
    if (!queue) return 0;
    if (Voice* voice = queue->queueVoice) {
        const uint32_t source = voiceSource(voice);
        // Stopping a source marks every queued buffer processed.
        platform::playSource(source);
        // Stopping a source that has not played yet leaves it in its initial state with nothing
        // processed, which is why it is started first.
        platform::stopSource(source);
        // Must come before stopVoice, while the voice still owns the source and its soundId names
        // this queue.
        reportQueuedBuffers(voice, queueId, true);
        stopVoice(voice, true);
    }
    queue->queueVoice = nullptr;
    queue->destroy();
    delete queue;
    // The slot is emptied, not erased, so the ids of the queues behind it stay valid.
    playQueues[size_t(queueId - kPlayQueueIdBase)] = nullptr;
    return 1;
}

void updatePlayQueues() {
    for (size_t i = 0; i < playQueues.size(); ++i) {
        if (!playQueues[i]) continue;
        const int32_t queueId = kPlayQueueIdBase + int32_t(i);
        // A queue without a voice gives null here, which reportQueuedBuffers ignores.
        reportQueuedBuffers(findVoiceOfSound(queueId), queueId, false);
    }
}

// Needs the voice with its soundId and source intact. Only processed buffers are reported, so the
// source has to be stopped beforehand for pending ranges to be included.
void playQueueVoiceReleased(Voice* voice) {
    reportQueuedBuffers(voice, voice->soundId, true);
    // The voice may now play another sound: the queue takes a new one for its next range.
    if (SoundAsset* queue = queueAt(voice->soundId); queue && queue->queueVoice == voice) queue->queueVoice = nullptr;
}
