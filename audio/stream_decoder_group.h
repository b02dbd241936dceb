#pragma once
// Decoder groups: one worker thread per group decodes the streams of a fixed
// set of sources 0x4000 bytes at a time into kStreamBufferCount buffers queued
// in turn on the source, refilling half the queue of a stream in one turn from
// chunks it decodes kStreamDecodeAheadChunks at a time.
// The slot operations here are shared with the mix groups.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include <tremor/ivorbisfile.h>

#include "audio/audio_engine_hooks.h"
#include "audio/ogg_decode.h"
#include "base/worker_thread.h"

struct SoundAsset;

constexpr int32_t kStreamChunkBytes = 0x4000;
// Buffers queued per stream: 680 ms of 48000 Hz stereo ahead when full, so a
// worker that comes late by a quarter second still finds sound queued.
constexpr int32_t kStreamBufferCount = 8;
constexpr int32_t kStreamGroupCount = 4;
// The nice value stream workers ask for: refills are due at the mixer's pace,
// so they take the processor ahead of ordinary threads where that is allowed.
constexpr int kStreamWorkerNice = -10;
// A stream is refilled once this many of its buffers have played: the worker
// then decodes them all in one turn while that stream's decoder is warm,
// with the other half of the queue still ahead of the mixer.
constexpr int32_t kStreamRefillBuffers = kStreamBufferCount / 2;
// Chunks a stream decodes in one turn into its slot's store while its decoder
// is warm (1.4 s of 48000 Hz stereo); the refills between such turns only
// upload chunks from the store, so a stream's decoder runs a quarter as often.
constexpr int32_t kStreamDecodeAheadChunks = 16;
// The read buffer of a stream file, so the decoder reads the file in large blocks.
constexpr int32_t kStreamFileReadBytes = 0x10000;
// The longest a worker with streams open sleeps between passes; it wakes
// sooner when a source it serves is due for its refill, or when posted to.
constexpr int32_t kStreamLongestSleepMicroseconds = 500000;
// The shortest such sleep, so a source whose mixer has not yet moved past a
// buffer's end is not polled in a tight loop.
constexpr int32_t kStreamShortestSleepMicroseconds = 2000;

// Bits of a slot's command byte, posted by the main thread.
enum StreamCommand : uint8_t {
    StreamPlay = 1,
    StreamLoop = 2,    // with play
    StreamPaused = 4,  // with play: start paused
    StreamStop = 8,    // the whole value
    StreamSeek = 0x10,
};

// A slot's position in seconds as the decoder's milliseconds: within 0 and
// the largest count an int32_t holds, NaN as 0.
int32_t streamMilliseconds(double seconds);

// Slot open modes.
enum StreamOpenMode : int32_t { StreamClosed = 0, StreamOnce = 1, StreamLooping = 2, StreamEndDecoded = 3 };

// Log text a worker collects for the main thread (appended under the group's
// mutex, cut at the buffer's end).
struct StreamMessages {
    char text[2048] = {};
    size_t length = 0;
    uint8_t pending = 0;
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes "<who>" and the text to the log and empties it (main thread).
    void flush(const char* who);
};

// While set, every worker pass only acknowledges and sleeps.
extern std::atomic<uint8_t> streamSuspendFlag;

// What wakes a stream worker before its sleep ends: a posted command, a played
// buffer that the update saw, a quit. Guarded by the worker's mutex.
struct StreamWake {
    std::condition_variable signal;
    uint8_t pending = 0;
    uint8_t sleeping = 0;  // the worker waits in sleep

    // The worker's mutex must be held.
    void post() {
        pending = 1;
        signal.notify_one();
    }
    // A source found due wakes a sleeping worker only: one in its pass
    // reckons its next wake from the sources when the pass ends, so a post
    // then would only give it a second pass with nothing to do.
    void postIfSleeping() {
        if (sleeping) post();
    }
    // Sleeps until posted or until the deadline (with none: until posted), then
    // takes the post.
    void sleep(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline);
};

// When a worker whose pass began at passStart should next wake: the earliest
// time one of its sources is due (no sooner than the shortest sleep), or the
// longest sleep after passStart.
class StreamDeadline {
public:
    explicit StreamDeadline(std::chrono::steady_clock::time_point passStart);
    // Counts a source just serviced, playing chunks of the channels and rate
    // given: due when its refill is (half its queue played, or all of a
    // shorter queue), or, draining (its end decoded), when the buffer playing
    // ends. A source not playing adds nothing.
    void addSource(uint32_t source, int32_t channels, int32_t rate, bool draining);
    std::chrono::steady_clock::time_point when() const { return deadline; }

private:
    std::chrono::steady_clock::time_point now, deadline;
};

// True when the worker serving the source should be woken now: its refill is
// due, or it stopped with played buffers on it (its end, or it ran dry).
bool streamSourceDue(uint32_t source);

// One stream. chunkCounter (chunks played) and baseSeconds are what the
// voice position reads.
struct StreamSlot : StreamSlotInfo {
    StreamSlot() = default;
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

    OggVorbis_File decoder{};
    int32_t channels = 0;
    int32_t rate = 0;
    // The slot's memory in one block, taken when it first opens a stream: its
    // two chunks, its store and its file's read buffer. A slot torn down gives
    // the block back for the next slot that opens a stream, so a new group
    // decodes into pages already in memory.
    std::unique_ptr<uint8_t[]> block;
    uint8_t* chunks[2] = {nullptr, nullptr};
    int32_t currentChunk = 0;
    // Chunks decoded ahead of the queue (slots with a source): a ring of
    // kStreamDecodeAheadChunks chunks, aheadCount of them from aheadFirst, each
    // with its byte count; decoderEnded once the decoder has given its last.
    uint8_t* aheadBlock = nullptr;
    int32_t aheadBytes[kStreamDecodeAheadChunks] = {};
    int32_t aheadFirst = 0;
    int32_t aheadCount = 0;
    int64_t aheadSample = 0;  // mix groups: the stream position of the first stored chunk
    uint8_t decoderEnded = 0;
    char* fileBlock = nullptr;  // the stream file's read buffer
    uint32_t buffers[kStreamBufferCount] = {};
    uint32_t source = 0;        // 0 for mix-group slots
    int32_t sourceIndex = -1;   // -1 for mix-group slots
    SoundAsset* asset = nullptr;
    OggMemorySource memory;     // datasource of in-memory streams
    int32_t openMode = StreamClosed;
    uint8_t buffersGenerated = 0;
    uint8_t active = 0;         // under the group's mutex
    uint8_t command = 0;        // under the group's mutex
    SoundAsset* requestedAsset = nullptr;
    int32_t listenerMask = 0;
    int32_t seekMilliseconds = 0;
    float lastGain = 1;
    int64_t totalSamples = 0;
    // Where worker lines go, and the mutex that guards them and the flags.
    StreamMessages* messages = nullptr;
    std::mutex* mutex = nullptr;

    // When withBuffers, makes the OpenAL buffers.
    bool setUp(bool withBuffers);
    // Takes the block for the chunks, the store of chunks decoded ahead and the
    // file's read buffer, unless the slot holds one: one given back earlier,
    // else a new one.
    void takeBlock();
    // Frees the decoder and the buffers and gives the block back.
    void tearDown();
    // Clears active unless a play is already posted for the slot.
    void markInactive();
};

// Opens the asset's stream (its resolved file, else its data in memory) on the
// slot's decoder: false with a message when it cannot be opened or is not mono
// or stereo. Rate, channels and total samples are stored in the slot.
bool openSlotStream(StreamSlot& slot, SoundAsset* asset);
// Decodes up to one chunk into the current chunk, uploads it into buffer
// (none when 0) and toggles the current chunk; the bytes filled, 0 at the end
// or on an error. Looping seeks back to the start inside the fill.
int32_t decodeChunk(StreamSlot& slot, uint32_t buffer, bool loop);
// Decodes chunks onto the end of the slot's store until it is full or the
// decoder ends (a short chunk is the stream's last).
void decodeAhead(StreamSlot& slot, bool loop);
void startSlot(StreamSlot& slot, bool loop, int32_t startMilliseconds);
void closeSlot(StreamSlot& slot);
// Refills the buffers the source has played, from the slot's store of chunks
// decoded ahead (decoding into it first when it is empty).
void serviceSlot(StreamSlot& slot, bool loop);
// Decodes the slot's next turn into its store when the store holds less than
// a refill and the decoder has more: after the queues are refilled, so the
// decoding never holds a refill up.
void decodeSlotAhead(StreamSlot& slot);
void seekSlot(StreamSlot& slot, int32_t milliseconds);

struct StreamDecoderGroup {
    StreamMessages messages;
    uint8_t quit = 0;
    uint8_t started = 0;
    std::unique_ptr<StreamSlot[]> slots;
    int32_t slotCount = 0;
    int32_t groupIndex = 0;
    std::unique_ptr<uint8_t[]> commandCopies;
    WorkerThread worker;  // its mutex guards the commands, active flags, messages and wake
    StreamWake wake;
    std::atomic<uint8_t> suspendAcknowledged{0};

    // Posts to the worker (takes the mutex).
    void wakeWorker();
    // Makes k slots on sources g, g + 4, ... and starts the worker; false (the
    // group stays idle) when a source is missing or no thread can be made.
    bool start(int32_t group, int32_t slotTotal, int32_t sourceCount);
    void stop();
};
