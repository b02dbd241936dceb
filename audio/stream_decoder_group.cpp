#include "audio/stream_decoder_group.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/sound_asset.h"
#include "base/path_layer.h"
#include "platform/audio_device.h"
#include "platform/process.h"

std::atomic<uint8_t> streamSuspendFlag{0};

int32_t streamMilliseconds(double seconds) {
    const double ms = seconds * 1000;
    if (!(ms > 0)) return 0;
    return ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

void StreamWake::sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline) {
    sleeping = 1;
    if (deadline) signal.wait_until(lock, *deadline, [this] { return pending != 0; });
    else signal.wait(lock, [this] { return pending != 0; });
    sleeping = 0;
    pending = 0;
}

StreamDeadline::StreamDeadline(std::chrono::steady_clock::time_point passStart)
    : now(std::chrono::steady_clock::now()),
      deadline(passStart + std::chrono::microseconds(kStreamLongestSleepMicroseconds)) {}

void StreamDeadline::addSource(uint32_t source, int32_t channels, int32_t rate, bool draining) {
    if (!source || channels <= 0 || rate <= 0) return;
    if (platform::sourceState(source) != platform::SourceState::Playing) return;
    const float pitch = platform::sourceFloat(source, platform::SourceFloat::Pitch);
    if (!(pitch > 0)) return;
    // The offset runs from the start of the oldest queued buffer, which after a
    // pass is the one playing, and every buffer but a stream's last holds a
    // whole chunk; a buffer that ended since gives a negative span.
    const int32_t buffers = draining ? 1 : std::min(kStreamRefillBuffers, platform::sourceBuffersQueued(source));
    const int64_t frames =
        int64_t(buffers) * (kStreamChunkBytes / (channels * 2)) - platform::sourceSampleOffset(source);
    const double seconds = double(frames) / (double(rate) * double(pitch));
    const double longest = kStreamLongestSleepMicroseconds / 1e6;
    const auto span = std::chrono::microseconds(
        std::max<int64_t>(kStreamShortestSleepMicroseconds, int64_t(std::min(seconds, longest) * 1e6)));
    deadline = std::min(deadline, now + span);
}

bool streamSourceDue(uint32_t source) {
    const int32_t played = platform::sourceBuffersProcessed(source);
    if (played >= kStreamRefillBuffers) return true;
    return played > 0 && platform::sourceState(source) == platform::SourceState::Stopped;
}

void StreamMessages::append(const char* format, ...) {
    if (length + 1 >= sizeof text) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text + length, sizeof text - length, format, args);
    va_end(args);
    if (n > 0) length = std::min(sizeof text - 1, length + size_t(n));
    pending = 1;
}

void StreamMessages::flush(const char* who) {
    if (!pending) return;
    audioLogLine("%s:\n%s", who, text);
    if (length > 0 && text[length - 1] != '\n') audioLogLine("\n");
    length = 0;
    text[0] = 0;
    pending = 0;
}

namespace {

// A worker's log line: into the slot's group text, or straight to the log when
// the slot has no group (probes, tests).
void __attribute__((format(printf, 2, 3))) slotMessage(StreamSlot& slot, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (!slot.messages || !slot.mutex) {
        audioLogLine("%s", line);
        return;
    }
    std::lock_guard<std::mutex> lock(*slot.mutex);
    slot.messages->append("%s", line);
}

void logSlotAudioError(StreamSlot& slot, const char* context) {
    if (int32_t code = platform::takeAudioError())
        slotMessage(slot, "Audio: OpenAL error 0x%X (%s) %s\n", unsigned(code), platform::audioErrorText(code), context);
}

const char* assetLabel(const SoundAsset* asset) {
    return asset && !asset->fileName.empty() ? asset->fileName.c_str() : "(a stream)";
}

// A stream the decoder cannot be given safely is not opened.
bool refuseStream(StreamSlot& slot, const SoundAsset* asset, const std::string& problem) {
    slotMessage(slot, "Audio: %s is not played: %s\n", assetLabel(asset), problem.c_str());
    return false;
}

// Takes every buffer off the slot's source.
void unqueueAll(StreamSlot& slot) {
    if (!slot.source) return;
    for (int32_t n = platform::sourceBuffersQueued(slot.source); n > 0; --n)
        if (!platform::unqueueSourceBuffer(slot.source)) break;
}

// Decodes up to one chunk into out; the bytes filled, 0 at the end or on an
// error. Looping seeks back to the start inside the fill.
int32_t decodeInto(StreamSlot& slot, uint8_t* out, bool loop) {
    int32_t fill = 0;
    // A looping stream that yields nothing right after its rewind has nothing
    // to loop: the chunk ends instead of spinning.
    bool rewound = false;
    while (fill < kStreamChunkBytes) {
        int section = 0;
        long got = ov_read(&slot.decoder, reinterpret_cast<char*>(out) + fill, kStreamChunkBytes - fill, &section);
        // A chained section of another layout ends the stream as its end would.
        if (got > 0 && !oggSectionKeepsLayout(slot.decoder, section)) got = 0;
        if (got > 0) {
            fill += int32_t(got);
            rewound = false;
            continue;
        }
        if (got < 0) {
            slotMessage(slot, "Audio: decode error %ld in %s\n", got, assetLabel(slot.asset));
            return 0;
        }
        if (!loop || rewound) break;
        if (int r = ov_raw_seek(&slot.decoder, 0); r != 0) {
            slotMessage(slot, "Audio: cannot rewind %s (error %d)\n", assetLabel(slot.asset), r);
            break;
        }
        rewound = true;
    }
    return fill;
}

void uploadChunk(StreamSlot& slot, uint32_t buffer, const uint8_t* chunk, int32_t bytes) {
    platform::fillAudioBuffer(buffer, slot.channels == 1 ? platform::kAudioFormatMono16 : platform::kAudioFormatStereo16,
                              chunk, size_t(bytes), slot.rate);
    logSlotAudioError(slot, "filling a stream buffer");
}

// Fills the buffer with the next chunk of the stream from the store (decoding
// into it first when it is empty); false when the stream has no more. An open
// slot always holds its block, the store's memory.
bool fillNextChunk(StreamSlot& slot, uint32_t buffer, bool loop) {
    if (slot.aheadCount == 0) decodeAhead(slot, loop);
    if (slot.aheadCount == 0) return false;
    uploadChunk(slot, buffer, slot.aheadBlock + size_t(slot.aheadFirst) * kStreamChunkBytes,
                slot.aheadBytes[slot.aheadFirst]);
    slot.aheadFirst = (slot.aheadFirst + 1) % kStreamDecodeAheadChunks;
    --slot.aheadCount;
    return true;
}

// Decodes into the slot's buffers in turn from the first, queueing each one
// filled, until all are queued or the stream ends; false when the first chunk
// holds nothing (the caller closes the slot). A slot without a source decodes
// its first two chunks only. Chunks decoded ahead from an earlier position
// are dropped.
bool queueFirstChunks(StreamSlot& slot, bool loop) {
    slot.currentChunk = 0;
    slot.aheadCount = 0;
    slot.decoderEnded = 0;
    const int32_t count = slot.source ? kStreamBufferCount : 2;
    for (int32_t k = 0; k < count; ++k) {
        if (decodeChunk(slot, slot.buffers[k], loop) <= 0) {
            if (k == 0) return false;
            break;
        }
        if (slot.source) platform::queueSourceBuffer(slot.source, slot.buffers[k]);
    }
    if (slot.source) logSlotAudioError(slot, "queueing a stream's buffers");
    return true;
}

}  // namespace

void decodeAhead(StreamSlot& slot, bool loop) {
    while (slot.aheadCount < kStreamDecodeAheadChunks && !slot.decoderEnded) {
        const int32_t at = (slot.aheadFirst + slot.aheadCount) % kStreamDecodeAheadChunks;
        const int32_t bytes = decodeInto(slot, slot.aheadBlock + size_t(at) * kStreamChunkBytes, loop);
        // A short chunk is the stream's last.
        if (bytes < kStreamChunkBytes) slot.decoderEnded = 1;
        if (bytes > 0) {
            slot.aheadBytes[at] = bytes;
            ++slot.aheadCount;
        }
    }
}

namespace {

constexpr size_t kSlotBlockBytes = size_t(2 + kStreamDecodeAheadChunks) * kStreamChunkBytes + kStreamFileReadBytes;
// Blocks kept for reuse at most (those of 32 slots, 11 MiB); more are freed.
constexpr size_t kSlotBlocksKept = 32;

struct SlotBlockPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

// Never destroyed, so a slot torn down while the process exits still finds it.
SlotBlockPool& slotBlockPool() {
    static SlotBlockPool* pool = new SlotBlockPool;
    return *pool;
}

std::unique_ptr<uint8_t[]> takeSlotBlock() {
    SlotBlockPool& pool = slotBlockPool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.blocks.empty()) {
            std::unique_ptr<uint8_t[]> block = std::move(pool.blocks.back());
            pool.blocks.pop_back();
            return block;
        }
    }
    return std::unique_ptr<uint8_t[]>(new uint8_t[kSlotBlockBytes]);
}

void giveSlotBlock(std::unique_ptr<uint8_t[]> block) {
    if (!block) return;
    SlotBlockPool& pool = slotBlockPool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.blocks.size() < kSlotBlocksKept) pool.blocks.push_back(std::move(block));
}

}  // namespace

void StreamSlot::takeBlock() {
    if (block) return;
    block = takeSlotBlock();
    chunks[0] = block.get();
    chunks[1] = block.get() + kStreamChunkBytes;
    aheadBlock = block.get() + 2 * kStreamChunkBytes;
    fileBlock = reinterpret_cast<char*>(aheadBlock + size_t(kStreamDecodeAheadChunks) * kStreamChunkBytes);
}

bool StreamSlot::setUp(bool withBuffers) {
    if (!withBuffers) return true;
    buffersGenerated = platform::generateAudioBuffers(kStreamBufferCount, buffers) ? 1 : 0;
    if (!buffersGenerated) logSlotAudioError(*this, "making a stream's buffers");
    return buffersGenerated != 0;
}

void StreamSlot::tearDown() {
    if (openMode != StreamClosed) ov_clear(&decoder);
    openMode = StreamClosed;
    if (buffersGenerated) {
        for (uint32_t buffer : buffers) platform::deleteAudioBuffer(buffer);
    }
    buffersGenerated = 0;
    chunks[0] = chunks[1] = nullptr;
    aheadBlock = nullptr;
    aheadCount = 0;
    fileBlock = nullptr;
    giveSlotBlock(std::move(block));
}

void StreamSlot::markInactive() {
    if (!mutex) {
        active = 0;
        return;
    }
    // A play posted after the worker took the command that ended this stream
    // belongs to a new voice: the slot stays active for it, else the main
    // thread would release that voice while the worker starts it.
    std::lock_guard<std::mutex> lock(*mutex);
    if (!(command & StreamPlay)) active = 0;
}

bool openSlotStream(StreamSlot& slot, SoundAsset* asset) {
    if (!asset) return false;
    slot.takeBlock();
    int opened;
    std::string problem;
    if (asset->streamedFromFile) {
        // Only regular files, checked on the open descriptor: a FIFO or device
        // put in the file's place must not block the worker.
        FILE* file = openFileUtf8(asset->resolvedPath, "rb");
        if (!file) {
            slotMessage(slot, "Audio: cannot open the stream file %s\n", asset->resolvedPath.c_str());
            return false;
        }
        // Before the first read, as the buffer of a stream can only be set then.
        std::setvbuf(file, slot.fileBlock, _IOFBF, kStreamFileReadBytes);
        problem = oggPageOrderProblem(
            [](void* source, uint8_t* block, size_t n) { return std::fread(block, 1, n, static_cast<FILE*>(source)); },
            file);
        if (!problem.empty() || std::fseek(file, 0, SEEK_SET) != 0) {
            std::fclose(file);
            return refuseStream(slot, asset, problem.empty() ? "it cannot be read again from its start" : problem);
        }
        opened = ov_open(file, &slot.decoder, nullptr, 0);
        if (opened != 0) std::fclose(file);
    } else {
        if (!asset->streamData || asset->streamDataSize <= 0) {
            slotMessage(slot, "Audio: %s has no stream data\n", assetLabel(asset));
            return false;
        }
        slot.memory = OggMemorySource{asset->streamData, size_t(asset->streamDataSize), 0};
        opened = openOggMemory(slot.memory, slot.decoder, problem);
        if (!problem.empty()) return refuseStream(slot, asset, problem);
    }
    if (opened != 0) {
        slotMessage(slot, "Audio: %s is not an Ogg Vorbis stream (error %d)\n", assetLabel(asset), opened);
        return false;
    }
    vorbis_info* info = ov_info(&slot.decoder, 0);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        slotMessage(slot, "Audio: %s has %d channels at %ld Hz; mono or stereo streams are played\n",
                    assetLabel(asset), info ? info->channels : 0, info ? info->rate : 0L);
        ov_clear(&slot.decoder);
        return false;
    }
    if (!seekOggToFirstSection(slot.decoder)) {
        slotMessage(slot, "Audio: %s cannot be read from its start\n", assetLabel(asset));
        ov_clear(&slot.decoder);
        return false;
    }
    slot.channels = info->channels;
    slot.rate = int32_t(info->rate);
    slot.totalSamples = oggFramesInFirstLayout(slot.decoder);
    return true;
}

int32_t decodeChunk(StreamSlot& slot, uint32_t buffer, bool loop) {
    uint8_t* chunk = slot.chunks[slot.currentChunk];
    const int32_t fill = decodeInto(slot, chunk, loop);
    if (fill > 0 && buffer) uploadChunk(slot, buffer, chunk, fill);
    slot.currentChunk ^= 1;
    return fill;
}

void startSlot(StreamSlot& slot, bool loop, int32_t startMilliseconds) {
    if (!openSlotStream(slot, slot.asset)) {
        slot.markInactive();
        return;
    }
    slot.openMode = loop ? StreamLooping : StreamOnce;
    slot.chunkCounter.store(0, std::memory_order_relaxed);
    if (slot.source) {
        platform::setSourceBuffer(slot.source, 0);
        logSlotAudioError(slot, "clearing a stream's source");
        platform::setSourceLooping(slot.source, false);
        logSlotAudioError(slot, "clearing a stream's looping");
    }
    if (startMilliseconds > 0) ov_time_seek(&slot.decoder, startMilliseconds);
    if (!queueFirstChunks(slot, loop)) {
        closeSlot(slot);
        slot.markInactive();
        return;
    }
    if (!slot.source) return;
    platform::playSource(slot.source);
}

void closeSlot(StreamSlot& slot) {
    if (slot.openMode == StreamClosed) return;
    if (slot.source) {
        platform::stopSource(slot.source);
        unqueueAll(slot);
    }
    ov_clear(&slot.decoder);
    slot.openMode = StreamClosed;
    slot.chunkCounter.store(0, std::memory_order_relaxed);
    slot.aheadCount = 0;
}

void serviceSlot(StreamSlot& slot, bool loop) {
    if (!slot.source) return;
    for (int32_t n = platform::sourceBuffersProcessed(slot.source); n > 0; --n) {
        uint32_t buffer = platform::unqueueSourceBuffer(slot.source);
        if (!buffer) break;
        slot.chunkCounter.fetch_add(1, std::memory_order_relaxed);
        // Past the end nothing more is decoded: the queue drains.
        if (slot.openMode == StreamEndDecoded) continue;
        if (!fillNextChunk(slot, buffer, loop)) slot.openMode = StreamEndDecoded;
        else platform::queueSourceBuffer(slot.source, buffer);
    }
    if (platform::sourceState(slot.source) != platform::SourceState::Stopped) return;
    if (slot.openMode == StreamEndDecoded) {
        closeSlot(slot);
        slot.markInactive();
    } else {
        platform::playSource(slot.source);
    }
}

void decodeSlotAhead(StreamSlot& slot) {
    if (slot.aheadCount >= kStreamRefillBuffers) return;
    if (slot.openMode != StreamOnce && slot.openMode != StreamLooping) return;
    decodeAhead(slot, slot.openMode == StreamLooping);
}

void seekSlot(StreamSlot& slot, int32_t milliseconds) {
    if (slot.openMode == StreamClosed || !slot.source) return;
    const bool wasPaused = platform::sourceState(slot.source) == platform::SourceState::Paused;
    platform::stopSource(slot.source);
    unqueueAll(slot);
    slot.chunkCounter.store(0, std::memory_order_relaxed);
    ov_time_seek(&slot.decoder, milliseconds < 0 ? 0 : milliseconds);
    // A stream whose end was decoded plays on from the new position.
    if (slot.openMode == StreamEndDecoded) slot.openMode = StreamOnce;
    const bool loop = slot.openMode == StreamLooping;
    if (!queueFirstChunks(slot, loop)) {
        closeSlot(slot);
        slot.markInactive();
        return;
    }
    platform::playSource(slot.source);
    platform::setSourceSampleOffset(slot.source, 0);
    if (wasPaused) platform::pauseSource(slot.source);
}

namespace {

int32_t decoderWorker(WorkerThread* holder, void* argument) {
    auto* group = static_cast<StreamDecoderGroup*>(argument);
    (void)platform::setCurrentThreadNice(kStreamWorkerNice);  // refused without the privilege
    for (;;) {
        const auto passStart = std::chrono::steady_clock::now();
        const uint8_t suspended = streamSuspendFlag.load(std::memory_order_acquire);
        group->suspendAcknowledged.store(suspended, std::memory_order_release);
        if (!suspended) {
            bool quit;
            {
                std::lock_guard<std::mutex> lock(holder->mutex);
                quit = group->quit != 0;
                for (int32_t i = 0; i < group->slotCount; ++i) {
                    StreamSlot& slot = group->slots[i];
                    group->commandCopies[i] = slot.command;
                    if (slot.command & StreamPlay) slot.asset = slot.requestedAsset;
                    if (slot.command) slot.seekMilliseconds = streamMilliseconds(slot.baseSeconds);
                    slot.command = 0;
                }
            }
            if (quit) break;
            for (int32_t i = 0; i < group->slotCount; ++i) {
                StreamSlot& slot = group->slots[i];
                const uint8_t command = group->commandCopies[i];
                if (command == 0 && slot.openMode == StreamClosed) continue;
                if (((command & StreamPlay) || command == StreamStop) && slot.openMode != StreamClosed) closeSlot(slot);
                if (command == StreamStop) {
                    slot.markInactive();
                } else if (command & StreamPlay) {
                    startSlot(slot, command & StreamLoop, (command & StreamSeek) ? slot.seekMilliseconds : 0);
                    // A play paused before it was taken starts paused.
                    if ((command & StreamPaused) && slot.openMode != StreamClosed) platform::pauseSource(slot.source);
                } else if (command & StreamSeek) {
                    seekSlot(slot, slot.seekMilliseconds);
                }
                if (slot.openMode != StreamClosed) serviceSlot(slot, slot.openMode == StreamLooping);
            }
            // With every queue refilled, the streams whose store could not serve
            // the next refill decode their next turn.
            for (int32_t i = 0; i < group->slotCount; ++i) decodeSlotAhead(group->slots[i]);
        }
        // With nothing open the worker sleeps until posted to; while suspended
        // it looks at the flag on the longest sleep.
        StreamDeadline deadline(passStart);
        bool open = false;
        for (int32_t i = 0; i < group->slotCount && !suspended; ++i) {
            if (group->slots[i].openMode == StreamClosed) continue;
            open = true;
            const StreamSlot& slot = group->slots[i];
            deadline.addSource(slot.source, slot.channels, slot.rate, slot.openMode == StreamEndDecoded);
        }
        std::unique_lock<std::mutex> lock(holder->mutex);
        if (group->quit) break;
        const auto when = deadline.when();
        group->wake.sleep(lock, open || suspended ? &when : nullptr);
    }
    for (int32_t i = 0; i < group->slotCount; ++i) {
        StreamSlot& slot = group->slots[i];
        closeSlot(slot);
        slot.markInactive();
    }
    return 0;
}

}  // namespace

bool StreamDecoderGroup::start(int32_t group, int32_t slotTotal, int32_t sourceCount) {
    if (started) return true;
    const int32_t k = slotTotal / kStreamGroupCount;
    if (k <= 0 || group + kStreamGroupCount * (k - 1) >= sourceCount ||
        sourceCount > int32_t(audioSources.size())) {
        audioLogLine("Audio: decoder group %d has no sources to serve\n", int(group));
        return false;
    }
    groupIndex = group;
    slotCount = k;
    slots.reset(new StreamSlot[size_t(k)]);
    for (int32_t i = 0; i < k; ++i) {
        StreamSlot& slot = slots[i];
        slot.sourceIndex = group + kStreamGroupCount * i;
        slot.source = audioSources[size_t(slot.sourceIndex)];
        slot.messages = &messages;
        slot.mutex = &worker.mutex;
        slot.setUp(true);
    }
    commandCopies.reset(new uint8_t[size_t(k)]());
    quit = 0;
    if (!worker.start(decoderWorker, this)) {
        audioLogLine("Audio: the thread %d of decoder group %d could not be made\n", int(worker.threadId + 1),
                     int(group));
        for (int32_t i = 0; i < k; ++i) slots[i].tearDown();
        slots.reset();
        commandCopies.reset();
        slotCount = 0;
        return false;
    }
    started = 1;
    return true;
}

void StreamDecoderGroup::wakeWorker() {
    std::lock_guard<std::mutex> lock(worker.mutex);
    wake.post();
}

void StreamDecoderGroup::stop() {
    if (!started) return;
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        quit = 1;
        wake.post();
    }
    worker.wait();
    for (int32_t i = 0; i < slotCount; ++i) slots[i].tearDown();
    slots.reset();
    commandCopies.reset();
    slotCount = 0;
    started = 0;
}
