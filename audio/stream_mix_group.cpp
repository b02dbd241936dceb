/*
 * Sums several Ogg streams in software and plays the sum through one OpenAL source per group. The
 * calls made from outside the worker set request flags and slot commands under the worker's mutex
 * and wake its thread. The worker takes them at the start of a pass, opens the decoders, mixes and
 * queues the buffers, and from then on refills the ones that have played. Stream positions come
 * from the group's sampleCounter modulo the stream's length, so streams of different lengths keep
 * step and a silent one can be skipped and found again. A group is freed only after its worker has
 * ended.
 */
#include "audio/stream_mix_group.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/audio_engine.h"
#include "audio/audio_engine_hooks.h"
#include "audio/sound_asset.h"
#include "audio/stream_set.h"
#include "audio/voice_gain.h"
#include "base/path_layer.h"
#include "platform/audio_device.h"
#include "platform/process.h"

namespace {

// 16-bit samples in one chunk with all channels counted: 8192, which is 4096 stereo frames or 8192
// mono ones.
constexpr int32_t kHalfSamples = kStreamChunkBytes / 2;

// Takes the worker's mutex, which is not recursive, so it must not be called with that mutex held;
// code already holding it appends to the messages directly. The "%s" keeps percent signs in the
// text from being read as a format.
void groupMessage(StreamMixGroup& group, const char* text) {
    std::lock_guard<std::mutex> lock(group.worker.mutex);
    group.messages.append("%s", text);
}

// Frames one buffer of the mix lasts: 16384 / (2 * 2) = 4096 in stereo, 8192 in mono. The max
// keeps the division valid while channels is still 0, before a stream has fixed the layout.
int32_t chunkFrames(const StreamMixGroup& group) {
    return kStreamChunkBytes / (std::max(group.channels, 1) * 2);
}

// OpenAL gives back only buffers that have been processed, and stopping a source makes its whole
// queue count as processed, so callers stop the source first.
void unqueueAll(StreamMixGroup& group) {
    for (int32_t n = platform::sourceBuffersQueued(group.source); n > 0; --n)
        if (!platform::unqueueSourceBuffer(group.source)) break;
}

// Slots already closed are passed over. A slot for which a new play has been posted in the
// meantime stays active, as markInactive leaves it.
void closeStreams(StreamMixGroup& group) {
    for (int32_t i = 0; i < group.slotCount; ++i) {
        StreamSlot& slot = group.slots[i];
        if (slot.openMode == StreamClosed) continue;
        closeSlot(slot);
        slot.markInactive();
    }
}

bool hasOpenStreams(const StreamMixGroup& group) {
    for (int32_t i = 0; i < group.slotCount; ++i)
        if (group.slots[i].openMode != StreamClosed) return true;
    return false;
}

// Both ends of the gain change count: a stream going from 0.5 to 0 is still mixed for one chunk,
// so that it fades out, after which lastGain is 0 and it is skipped without being decoded.
bool audible(const StreamSlot& slot) {
    const float current = slot.asset ? slot.asset->gain : 0;
    return slot.lastGain >= kMixSilenceThreshold || current >= kMixSilenceThreshold;
}

int32_t slotChunkFrames(const StreamSlot& slot) { return kStreamChunkBytes / (std::max(slot.channels, 1) * 2); }

// Decodes the stream's store full from the position target.
void decodeAheadFrom(StreamMixGroup& group, StreamSlot& slot, int64_t target) {
    // The seek is skipped when the decoder already stands at the target, as it does when an
    // emptied store is simply decoded onward.
    if (ov_pcm_tell(&slot.decoder) != target) ov_pcm_seek(&slot.decoder, target);
    // The ring is emptied and given its new start position before decodeAhead appends to it;
    // chunks left from the old position would otherwise be played as if they began at target.
    slot.aheadFirst = 0;
    slot.aheadCount = 0;
    slot.aheadSample = target;
    slot.decoderEnded = 0;
    decodeAhead(slot, group.loop != 0);
}

// The stream's chunk at the position target, taken from its store, which is
// decoded from there first when it does not begin there; its bytes (0 when
// the stream has none) and its samples in in.
int32_t takeChunk(StreamMixGroup& group, StreamSlot& slot, int64_t target, const int16_t** in) {
    // The store serves only a chunk that begins exactly at target. After a silent stretch the
    // counter has moved on while the store has not, so the positions differ and the stream is
    // decoded afresh from where it should be by now.
    if (slot.aheadCount == 0 || slot.aheadSample != target) decodeAheadFrom(group, slot, target);
    if (slot.aheadCount == 0) return 0;
    const int32_t bytes = slot.aheadBytes[slot.aheadFirst];
    *in = reinterpret_cast<const int16_t*>(slot.aheadBlock + size_t(slot.aheadFirst) * kStreamChunkBytes);
    // The ring entry is released while the caller still reads from it. That holds because the same
    // thread decodes into the store, and does so only after the chunk has been mixed.
    slot.aheadFirst = (slot.aheadFirst + 1) % kStreamDecodeAheadChunks;
    --slot.aheadCount;
    // Looping streams rewind inside a chunk, so the next stored chunk begins a
    // chunk further on, modulo the stream's length.
    slot.aheadSample = (slot.aheadSample + slotChunkFrames(slot)) % slot.totalSamples;
    return bytes;
}

// Samples are added in blocks of this many, each block a fixed-length loop the
// compiler turns into vector instructions; the rest one at a time.
constexpr int32_t kMixLanes = 16;

// The sum of a mixed sample and a scaled one, clamped to +-32767. The scaled
// sample is bounded first so that a huge gain converts to an integer safely;
// past the bound the sum clamps the same.
inline int16_t addClamped(int16_t to, float scaled) {
    // Wide enough not to change a result: even with the mixed sample at -32768, adding 65535 gives
    // 32767, the upper clamp. The sum also stays far inside an int32_t.
    constexpr float kBound = 65535.0f;
    // Written so that a NaN, which fails the comparison, becomes the bound and the integer
    // conversion below stays defined.
    scaled = scaled < kBound ? scaled : kBound;
    scaled = scaled > -kBound ? scaled : -kBound;
    const int32_t sum = int32_t(to) + int32_t(scaled);
    // For example 30000 + 5000 is held at 32767 instead of wrapping round to a negative sample.
    const int32_t high = sum < 32767 ? sum : 32767;
    return int16_t(high > -32767 ? high : -32767);
}

// Adds count samples of in times the gain into out.
void addScaled(int16_t* __restrict out, const int16_t* __restrict in, int32_t count, float gain) {
    // A full chunk of 8192 samples is 512 blocks with no rest; a last chunk of 100 samples is six
    // blocks and four single samples. The __restrict pointers require that out and in do not
    // overlap, which mix memory and a slot's store do not.
    int32_t i = 0;
    for (; i + kMixLanes <= count; i += kMixLanes)
        for (int32_t k = 0; k < kMixLanes; ++k) out[i + k] = addClamped(out[i + k], float(in[i + k]) * gain);
    for (; i < count; ++i) out[i] = addClamped(out[i], float(in[i]) * gain);
}

// Adds count samples of in into out under a gain running linearly from `from`
// at the first sample towards `to` at the count-th.
void addRamped(int16_t* __restrict out, const int16_t* __restrict in, int32_t count, float from, float to) {
    // The gain at sample i is from + i / count * step. Going from 1 to 0 over 8192 samples, sample
    // 4096 gets 0.5 and the last one 1/8192. The value `to` itself is first used by the next
    // chunk, so the gain runs on without a jump.
    const float step = to - from;
    const float n = float(count);
    int32_t i = 0;
    for (; i + kMixLanes <= count; i += kMixLanes)
        for (int32_t k = 0; k < kMixLanes; ++k)
            out[i + k] = addClamped(out[i + k], float(in[i + k]) * (from + (float(i + k) / n) * step));
    for (; i < count; ++i) out[i] = addClamped(out[i], float(in[i]) * (from + (float(i) / n) * step));
}

// Adds one stream's chunk at the sample counter into the half (mixStream's work).
void mixStreamAt(StreamMixGroup& group, StreamSlot& slot, int16_t* half, int64_t counter) {
    // A skipped stream keeps its store and lastGain untouched; its place is worked out from the
    // counter when it is next heard.
    if (slot.openMode == StreamClosed || !audible(slot)) return;
    // One reading serves as the end of this chunk's ramp and as the lastGain kept for the next, so
    // consecutive ramps join up.
    const float current = slot.asset ? slot.asset->gain : 0;
    // A stream with no samples has no position to wrap to.
    if (slot.totalSamples <= 0) {
        groupMessage(group, "Audio: a mixed stream has no samples; it is closed\n");
        closeSlot(slot);
        slot.markInactive();
        return;
    }
    const int16_t* in = nullptr;
    // With a length of 10000 frames in stereo, counters 0, 4096, 8192 and 12288 give positions 0,
    // 4096, 8192 and 2288. The store advances its own position by the same modulo, so on a looping
    // stream it keeps matching.
    const int32_t bytes = takeChunk(group, slot, counter % slot.totalSamples, &in);
    // A looping stream yields nothing only on an error: it ends too.
    const bool ended = bytes <= 0 || (!group.loop && bytes < kStreamChunkBytes);
    if (bytes > 0) {
        // Bytes become samples, held to one chunk so that the mix never runs past its part of the
        // mix memory. After a short last chunk the rest of that part keeps what the other streams
        // put there, or silence.
        const int32_t n = std::min(bytes / 2, kHalfSamples);
        // A steady gain takes the cheaper loop; a changed one is spread over the chunk, since a
        // sudden step in gain is heard as a click.
        if (slot.lastGain == current) addScaled(half, in, n, current);
        else addRamped(half, in, n, slot.lastGain, current);
        slot.lastGain = current;
    }
    if (ended) {
        slot.openMode = StreamEndDecoded;
        closeSlot(slot);
        slot.markInactive();
    }
}

// Mixes count chunks, chunk k at the sample counter first + k chunks, and
// uploads chunk k into buffers[k]. Stream by stream, so each decodes its
// chunks in a row while its decoder is warm.
void mixChunks(StreamMixGroup& group, int64_t first, int32_t count, const uint32_t* buffers) {
    // The mix memory has room for kStreamBufferCount chunks, so count must not exceed that.
    int16_t* out = group.mixMemory.get();
    // Streams are added on top of one another, so the memory has to start at zero; a chunk that no
    // stream reaches then plays as silence.
    std::memset(out, 0, size_t(count) * kStreamChunkBytes);
    for (int32_t i = 0; i < group.slotCount; ++i)
        for (int32_t k = 0; k < count; ++k)
            mixStreamAt(group, group.slots[i], out + k * kHalfSamples, first + int64_t(k) * chunkFrames(group));
    // Uploaded only after all streams are summed in. Each buffer is filled with a whole chunk even
    // when streams ended within it, because the counters advance by whole chunks.
    for (int32_t k = 0; k < count; ++k)
        platform::fillAudioBuffer(buffers[k], group.channels == 1 ? platform::kAudioFormatMono16
                                                                  : platform::kAudioFormatStereo16,
                                  out + k * kHalfSamples, kStreamChunkBytes, group.rate);
}

// Opens every stream with an asset; the first fixes the mix layout and a stream
// of another layout is left out with one line. False when one cannot be opened.
bool openStreams(StreamMixGroup& group) {
    // A channel count of 0 means no layout yet. It stays 0 when no slot has an asset, which
    // startPlaying takes as nothing to play.
    group.channels = group.rate = 0;
    for (int32_t i = 0; i < group.slotCount; ++i) {
        StreamSlot& slot = group.slots[i];
        // A stream still open from an earlier play is closed first, so a new play opens a fresh
        // decoder.
        if (slot.openMode != StreamClosed) closeSlot(slot);
        if (!slot.asset) continue;
        if (!openSlotStream(slot, slot.asset)) return false;
        // The mixing here asks of the mode only whether it is closed; whether a stream loops is
        // taken from group.loop.
        slot.openMode = StreamLooping;
        // Makes the stream audible for its first chunk whatever its gain; the chunk's gain then
        // runs from 1 to the asset's.
        slot.lastGain = 1;
        {
            std::lock_guard<std::mutex> lock(group.worker.mutex);
            slot.active = 1;
        }
        if (group.channels == 0) {
            group.channels = slot.channels;
            group.rate = slot.rate;
        } else if (slot.channels != group.channels || slot.rate != group.rate) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "Audio: mix group %d: stream %d has %d channels at %d Hz, the group %d at %d Hz; not mixed\n",
                          int(group.groupIndex), int(i), int(slot.channels), int(slot.rate), int(group.channels),
                          int(group.rate));
            groupMessage(group, line);
            closeSlot(slot);
            slot.markInactive();
        }
    }
    return true;
}

// Starts the group from position 0. The counters are reset under the mutex because other threads
// read them for the position. When a stream cannot be opened, quit is set together with its
// message and the worker leaves at its next check.
void startPlaying(StreamMixGroup& group) {
    {
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        group.sampleCounter = 0;
        group.samplesPlayed = 0;
    }
    if (!openStreams(group)) {
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        group.messages.append("Audio: mix group %d cannot open its streams\n", int(group.groupIndex));
        group.quit = 1;
        return;
    }
    if (group.channels == 0) return;
    // Every buffer mixed from the start and queued in turn.
    platform::setSourceBuffer(group.source, 0);
    // Eight chunks at counters 0 to 28672 in stereo. Each stream's first chunk fills its store
    // with up to 16 chunks, so about half the store is left once the queue is full.
    mixChunks(group, 0, kStreamBufferCount, group.buffers);
    for (uint32_t buffer : group.buffers) platform::queueSourceBuffer(group.source, buffer);
    {
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        // The counter names the start of the last chunk queued, not the end of the queue: 7 * 4096
        // = 28672 in stereo. The refill adds one chunk to reach the next position.
        group.sampleCounter = int64_t(kStreamBufferCount - 1) * chunkFrames(group);
    }
    platform::playSource(group.source);
    // The source is created with gain 0 and raised here; the streams' own gains are already in the
    // mixed samples.
    platform::setSourceFloat(group.source, platform::SourceFloat::Gain, 1);
}

// Refills every buffer the source has played, in the order they played.
void refill(StreamMixGroup& group) {
    uint32_t played[kStreamBufferCount];
    int32_t count = 0;
    // OpenAL hands buffers back in the order they were queued, so played[0] is the oldest. The
    // second bound keeps the array from overflowing.
    for (int32_t n = platform::sourceBuffersProcessed(group.source); n > 0 && count < kStreamBufferCount; --n) {
        const uint32_t buffer = platform::unqueueSourceBuffer(group.source);
        if (!buffer) break;
        played[count++] = buffer;
    }
    if (count == 0) return;
    int64_t first;
    {
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        // After the start in stereo, with four buffers played: first is 28672 + 4096 = 32768,
        // sampleCounter becomes 45056, the start of the last of the four new chunks, and
        // samplesPlayed grows by 16384.
        first = group.sampleCounter + chunkFrames(group);
        group.sampleCounter += int64_t(count) * chunkFrames(group);
        group.samplesPlayed += int64_t(count) * chunkFrames(group);
    }
    mixChunks(group, first, count, played);
    // Queued in the order in which they were mixed; any other order would play the chunks out of
    // sequence.
    for (int32_t k = 0; k < count; ++k) platform::queueSourceBuffer(group.source, played[k]);
    // With the queue refilled, the audible streams whose store could not serve
    // the next refill decode their next turn from where that refill begins.
    const int64_t next = first + int64_t(count) * chunkFrames(group);
    for (int32_t i = 0; i < group.slotCount; ++i) {
        StreamSlot& slot = group.slots[i];
        if (slot.openMode == StreamClosed || slot.totalSamples <= 0 || !audible(slot)) continue;
        // Four stored chunks cover a usual refill of half the queue. With 16 decoded at the start,
        // 8 go into the first queue, 4 into the first refill and 4 into the second; only then is
        // the store empty and decoded again.
        if (slot.aheadCount >= kStreamRefillBuffers) continue;
        const int64_t target = next % slot.totalSamples;
        // The decoder stands where the store ends unless a stream's length is
        // not what its file states; then the store drains and is decoded anew.
        const int64_t end = (target + int64_t(slot.aheadCount) * slotChunkFrames(slot)) % slot.totalSamples;
        // An empty store can start anywhere, so it is decoded from target. One with chunks left is
        // only extended when it begins at target and the decoder stands right behind it: for
        // target 32768 and two stereo chunks, at 40960 in a longer stream. Otherwise the appended
        // chunks would not follow on from the stored ones.
        if (slot.aheadCount == 0) decodeAheadFrom(group, slot, target);
        else if (slot.aheadSample == target && !slot.decoderEnded && ov_pcm_tell(&slot.decoder) == end)
            decodeAhead(slot, group.loop != 0);
    }
}

// One pass takes the requests, acts on them in the order play, stop, refill, pause, resume, and
// sleeps until the source is due or a post arrives. It does its work on the source and the
// decoders without holding the mutex, so callers posting requests are not kept waiting for a
// decode.
int32_t mixWorker(WorkerThread* holder, void* argument) {
    auto* group = static_cast<StreamMixGroup*>(argument);
    (void)platform::setCurrentThreadNice(kStreamWorkerNice);  // refused without the privilege
    for (;;) {
        const auto passStart = std::chrono::steady_clock::now();
        // Read once and acknowledged at the start of a pass, when the work of the pass before is
        // over; the same reading governs the whole pass. While suspended the requests stay in
        // their flags and are taken in the first pass after.
        const uint8_t suspended = streamSuspendFlag.load(std::memory_order_acquire);
        group->suspendAcknowledged.store(suspended, std::memory_order_release);
        uint8_t stop = 0, play = 0, pause = 0, resume = 0;
        bool leave;
        {
            std::lock_guard<std::mutex> lock(holder->mutex);
            leave = group->quit || group->stop;
            if (!suspended) {
                // Each swap takes a request and clears it in one step under the mutex, so one
                // posted later in the pass is kept for the next.
                std::swap(stop, group->stopRequest);
                std::swap(play, group->playRequest);
                std::swap(pause, group->pauseRequest);
                std::swap(resume, group->resumeRequest);
                for (int32_t i = 0; i < group->slotCount; ++i) {
                    StreamSlot& slot = group->slots[i];
                    group->commandCopies[i] = slot.command;
                    // The mixing reads slot.asset, which changes only here, at the start of a
                    // pass; a caller can post another requestedAsset at any time without swapping
                    // the asset under a running mix.
                    if (slot.command & StreamPlay) slot.asset = slot.requestedAsset;
                    if (slot.command) slot.seekMilliseconds = streamMilliseconds(slot.baseSeconds);
                    slot.command = 0;
                }
            }
        }
        if (leave) break;
        if (!suspended) {
            // Read again after each step that starts or stops the source, since the conditions
            // further down depend on it.
            platform::SourceState state = platform::sourceState(group->source);
            bool skip = false;
            if (play) {
                if (state == platform::SourceState::Playing) {
                    groupMessage(*group, "Audio: the mix group plays already\n");
                    skip = true;
                } else {
                    startPlaying(*group);
                    state = platform::sourceState(group->source);
                }
            }
            // Comes after the play, so on an idle group a play and a stop taken in the same pass
            // end in silence. The source is stopped before its buffers are unqueued, as unqueueAll
            // needs.
            if (!skip && stop) {
                platform::stopSource(group->source);
                unqueueAll(*group);
                closeStreams(*group);
                state = platform::sourceState(group->source);
            }
            // The source stopped by itself because its whole queue played out before the worker
            // came. The refill mixes on from the next position, so the sound resumes after a gap
            // with nothing skipped.
            if (!skip && hasOpenStreams(*group) && state == platform::SourceState::Stopped) {
                refill(*group);
                platform::playSource(group->source);
                state = platform::sourceState(group->source);
            }
            if (!skip && state == platform::SourceState::Playing) refill(*group);
            if (!skip && pause && state == platform::SourceState::Playing) platform::pauseSource(group->source);
            if (!skip && resume && state == platform::SourceState::Paused) platform::playSource(group->source);
        }
        // Idle (nothing open) the worker sleeps until posted to.
        StreamDeadline deadline(passStart);
        // With no source counted, the deadline is the longest sleep, half a second after
        // passStart; a suspended worker uses it to look at the flag again.
        const bool open = !suspended && hasOpenStreams(*group);
        // One source stands for all streams of the group. In stereo at 48000 Hz a full queue is
        // due after four buffers of 4096 frames, about 341 ms.
        if (open) deadline.addSource(group->source, group->channels, group->rate, false);
        std::unique_lock<std::mutex> lock(holder->mutex);
        // Checked under the same lock that sleep waits with, so a stop posted during the pass
        // cannot slip in between the check and the sleep. A quit set by startPlaying is seen here
        // too.
        if (group->quit || group->stop) break;
        const auto when = deadline.when();
        group->wake.sleep(lock, open || suspended ? &when : nullptr);
    }
    // The worker closes its own streams before it returns, so whoever waits for the thread finds
    // no decoder in use.
    platform::stopSource(group->source);
    unqueueAll(*group);
    closeStreams(*group);
    group->finished.store(1, std::memory_order_release);
    return 0;
}

// The worker must have ended or never started, as this frees the slots and the mutex it uses. The
// source goes before the buffers, because OpenAL refuses to delete a buffer still attached to a
// source.
void freeGroup(StreamMixGroup* group) {
    for (int32_t i = 0; i < group->slotCount; ++i) group->slots[i].tearDown();
    if (group->source) {
        platform::setSourceBuffer(group->source, 0);
        platform::deleteAudioSources(1, &group->source);
    }
    for (uint32_t buffer : group->buffers) platform::deleteAudioBuffer(buffer);
    delete group;
}

bool audioOn() { return !audioDisabled && audioEngineEnabled; }

}  // namespace

// Adds one chunk of the stream at the group's current counter, so half needs room for 8192 samples
// and must already hold the mix so far, or zeros. The mutex is let go before mixing because
// mixStreamAt may take it to log.
void mixStream(StreamMixGroup& group, StreamSlot& slot, int16_t* half) {
    int64_t counter;
    {
        std::lock_guard<std::mutex> lock(group.worker.mutex);
        counter = group.sampleCounter;
    }
    mixStreamAt(group, slot, half, counter);
}

// Null both for an index out of range and for an entry whose group was destroyed. The pointer
// holds until destroyMixGroup is called for that index.
StreamMixGroup* mixGroupAt(int32_t index) {
    if (index < 0 || size_t(index) >= streamSet.mixGroups.size()) return nullptr;
    return streamSet.mixGroups[size_t(index)];
}

int32_t createMixGroup(bool loop) {
    if (!audioOn() || !platform::audioContextCurrent()) return -1;
    auto* group = new StreamMixGroup();
    group->loop = loop ? 1 : 0;
    // The slots are shared out by the number of decoder groups: a total of 32 gives a mix group 8.
    group->slotCount = std::max(streamSet.slotTotal / kStreamGroupCount, 0);
    if (!platform::generateAudioSources(1, &group->source)) group->source = 0;
    const bool buffers = platform::generateAudioBuffers(kStreamBufferCount, group->buffers);
    if (!group->source || !buffers) {
        logAudioError("making a mix group");
        if (!buffers) std::fill(std::begin(group->buffers), std::end(group->buffers), 0u);
        freeGroup(group);
        return -1;
    }
    platform::setSourceFloat(group->source, platform::SourceFloat::Gain, 0);
    // Placed relative to the listener, so the mix does not shift when the listener moves.
    platform::setSourceRelative(group->source, true);
    // Eight chunks of 8192 samples, 128 KiB, enough to mix the whole queue in one go at the start.
    group->mixMemory.reset(new int16_t[size_t(kStreamBufferCount) * kHalfSamples]());
    group->slots.reset(new StreamSlot[size_t(group->slotCount)]);
    for (int32_t i = 0; i < group->slotCount; ++i) {
        StreamSlot& slot = group->slots[i];
        slot.messages = &group->messages;
        slot.mutex = &group->worker.mutex;
        // No OpenAL buffers for the slots: their sound goes out through the group's buffers.
        slot.setUp(false);
    }
    group->commandCopies.reset(new uint8_t[size_t(group->slotCount) + 1]());
    auto& table = streamSet.mixGroups;
    size_t index = 0;
    while (index < table.size() && table[index]) ++index;
    // The first free entry is reused before the table grows. With 8 entries all taken it grows to
    // 16 and the new group gets index 8.
    if (index == table.size()) table.resize(table.size() + 8, nullptr);
    group->groupIndex = int32_t(index);
    logAudioError("making a mix group");
    // Slots, copies and groupIndex must be ready by now, since the worker may read them at once.
    // The group enters the table only after the thread exists, so a failure leaves the entry free.
    if (!group->worker.start(mixWorker, group)) {
        audioLogLine("Audio: the thread of mix group %d could not be made\n", int(index));
        freeGroup(group);
        return -1;
    }
    group->started = 1;
    table[index] = group;
    return int32_t(index);
}

void destroyMixGroup(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return;
    if (group->started) {
        {
            std::lock_guard<std::mutex> lock(group->worker.mutex);
            group->stop = 1;
            group->wake.post();
        }
        // Waited for without the mutex, which the worker needs in order to see the stop and
        // finish.
        group->worker.wait();
        char who[64];
        std::snprintf(who, sizeof who, "Audio: mix group %d", int(index));
        // Flushed after the worker has ended, so its last lines are included. The lock ends with
        // this block, before freeGroup deletes the mutex along with the group.
        std::lock_guard<std::mutex> lock(group->worker.mutex);
        group->messages.flush(who);
    }
    freeGroup(group);
    streamSet.mixGroups[size_t(index)] = nullptr;
}

// Only hands the asset to the slot; its decoder is opened by the next play that starts the group.
// Commands are taken before a play is acted on, so a stream added just before the play is part of
// it.
int32_t addMixGroupStream(int32_t mixGroup, SoundAsset* asset) {
    StreamMixGroup* group = mixGroupAt(mixGroup);
    if (!group || !asset) return -1;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    // Counts streams beyond the slots as well: with 8 slots the ninth gets index 8 and a log line
    // but is never mixed.
    const int32_t index = group->streamCount++;
    if (index >= group->slotCount) {
        audioLogLine("Audio: mix group %d holds %d streams; stream %d is not played\n", int(mixGroup),
                     int(group->slotCount), int(index));
        return index;
    }
    StreamSlot& slot = group->slots[index];
    slot.command = StreamPlay;
    slot.requestedAsset = asset;
    slot.listenerMask = 1;
    slot.baseSeconds = 0;
    slot.active = 1;
    group->wake.post();
    return index;
}

int32_t addSourcelessStream(int32_t mixGroup, int32_t soundId) {
    if (!audioOn()) return -1;
    SoundAsset* asset = getSoundAsset(soundId);
    if (!asset || !asset->isStreamed()) {
        audioLogLine("Audio: sound %d is not a streamed sound\n", int(soundId));
        return -1;
    }
    if (!audioGroupLoaded(asset->audioGroup)) {
        audioLogLine("Audio: sound %s waits for its audio group %d to load\n", soundName(soundId),
                     int(asset->audioGroup));
        return -1;
    }
    // Resolved before the voice is added, because the stream is opened from the resolved path when
    // there is one and from memory otherwise. The path is kept in the asset, so later calls skip
    // the lookup.
    if (asset->streamedFromFile && asset->resolvedPath.empty() && bundleFileExists(asset->fileName))
        asset->resolvedPath = resolveBundlePath(asset->fileName);
    if (!mixGroupAt(mixGroup)) {
        audioLogLine("Audio: mix group %d does not exist\n", int(mixGroup));
        return -1;
    }
    return streamSet.addVoice(-1, asset, false, 0, 1, mixGroup);
}

void playMixGroup(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    // Without streams there is nothing to open, and the group would be reported as playing with no
    // sound to come.
    if (group->streamCount <= 0) return;
    group->playRequest = 1;
    // Set with the request, before the worker has acted, so isMixGroupPlaying is true straight
    // after this call. A pause leaves it set.
    group->playing = 1;
    group->wake.post();
}

void stopMixGroup(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    group->stopRequest = 1;
    group->playing = 0;
    group->wake.post();
}

// The worker pauses only a source that is playing then; for any other state the request is taken
// and dropped. While paused, nothing is refilled and the position stands still.
void pauseMixGroup(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    group->pauseRequest = 1;
    group->wake.post();
}

void resumeMixGroup(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    group->resumeRequest = 1;
    group->wake.post();
}

bool isMixGroupPlaying(int32_t index) {
    if (!audioOn()) return false;
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return false;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    return group->playing != 0;
}

// Seconds since the play began, not wrapped when streams loop. The rate comes from the first
// slot's asset, which is also the first to be opened and so fixes the rate of the mix.
float mixGroupPosition(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return kLengthNotComputed;
    int32_t rate = 44100;
    if (group->slotCount > 0) {
        SoundAsset* asset;
        {
            std::lock_guard<std::mutex> lock(group->worker.mutex);
            asset = group->slots[0].requestedAsset;
        }
        if (asset) {
            // Probed outside the lock, which was held only to copy the pointer, so the worker is
            // not kept waiting.
            if (asset->sampleRate <= 0) streamSet.probe(asset);
            rate = asset->sampleRate;
        }
    }
    if (rate <= 0) return 0;
    int64_t played;
    {
        std::lock_guard<std::mutex> lock(group->worker.mutex);
        played = group->samplesPlayed;
    }
    // samplesPlayed covers the buffers already taken off the queue and the source's offset the
    // part played of those still on it. With 16384 + 1000 frames at 44100 Hz the position is about
    // 0.394 s.
    return float(double(played + platform::sourceSampleOffset(group->source)) / rate);
}

StreamSlot* mixGroupSlotOf(int32_t mixGroup, int32_t sourceIndex) {
    StreamMixGroup* group = mixGroupAt(mixGroup);
    if (!group) return nullptr;
    for (int32_t i = 0; i < group->slotCount; ++i)
        if (group->slots[i].sourceIndex == sourceIndex) return &group->slots[i];
    return nullptr;
}

// True once the worker has given up because a stream could not be opened. That message and quit
// are set under one lock and read here under one lock, so when this returns true the reason has
// already been written to the log.
bool mixGroupQuitAfterFlush(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    if (!group) return false;
    char who[64];
    std::snprintf(who, sizeof who, "Audio: mix group %d", int(index));
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    group->messages.flush(who);
    return group->quit != 0;
}

void wakeMixGroupIfDue(int32_t index) {
    StreamMixGroup* group = mixGroupAt(index);
    // The source is asked before the mutex is taken, so a group that is not due costs no lock.
    if (!group || !group->started || !streamSourceDue(group->source)) return;
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    group->wake.postIfSleeping();
}
