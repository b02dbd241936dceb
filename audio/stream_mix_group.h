#pragma once
// Mix groups: several streams decoded in step by one worker and summed in
// software onto one source of their own, so layered music stays sample-aligned.
// A refill mixes every buffer the source has played stream by stream, each
// stream's chunks taken from the store it decodes kStreamDecodeAheadChunks at
// a time from the group's counter.
// Every stream is positioned at the group's sample counter modulo its length,
// so shorter streams wrap in place.
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/stream_decoder_group.h"

struct SoundAsset;

// Streams whose gain stays below this are not mixed.
constexpr float kMixSilenceThreshold = 1.0f / 32768.0f;

struct StreamMixGroup {
    StreamMessages messages;
    uint8_t quit = 0;   // the worker could not open its streams
    uint8_t stop = 0;   // set by destruction
    uint8_t started = 0;
    std::unique_ptr<StreamSlot[]> slots;
    int32_t slotCount = 0;
    int32_t groupIndex = 0;
    int64_t samplesPlayed = 0;  // samples of the buffers taken off the source
    int64_t sampleCounter = 0;  // samples mixed so far
    std::unique_ptr<uint8_t[]> commandCopies;
    WorkerThread worker;  // its mutex guards the requests, commands, counters, messages and wake
    StreamWake wake;
    std::atomic<uint8_t> finished{0};
    std::atomic<uint8_t> suspendAcknowledged{0};
    uint8_t stopRequest = 0, playRequest = 0, pauseRequest = 0, resumeRequest = 0;
    uint8_t loop = 0;
    uint8_t playing = 0;    // what scripts read
    int32_t streamCount = 0;
    std::unique_ptr<int16_t[]> mixMemory;  // kStreamBufferCount chunks of 0x4000 bytes
    uint32_t buffers[kStreamBufferCount] = {};
    uint32_t source = 0;
    // Layout of the mix: the first open stream's channels and rate.
    int32_t channels = 0;
    int32_t rate = 0;
};

// The group's index, or -1 when audio is off or its resources or thread
// cannot be made.
int32_t createMixGroup(bool loop);
void destroyMixGroup(int32_t index);
// Adds the sound as the group's next stream: its index in the group, or -1.
int32_t addSourcelessStream(int32_t mixGroup, int32_t soundId);
// The stream-set side of the above, for an asset already checked.
int32_t addMixGroupStream(int32_t mixGroup, SoundAsset* asset);
void playMixGroup(int32_t index);
void stopMixGroup(int32_t index);
void pauseMixGroup(int32_t index);
void resumeMixGroup(int32_t index);
bool isMixGroupPlaying(int32_t index);
// Seconds played; the negative not-computed length for a missing group.
float mixGroupPosition(int32_t index);
// The group, or null.
StreamMixGroup* mixGroupAt(int32_t index);
// The slot of the group bound to the source index (mix slots have -1).
StreamSlot* mixGroupSlotOf(int32_t mixGroup, int32_t sourceIndex);
// Flushes the group's messages; true when its worker gave up.
bool mixGroupQuitAfterFlush(int32_t index);
// Wakes the group's worker when its source is due for its refill (the update).
void wakeMixGroupIfDue(int32_t index);
// Adds one stream's chunk at the group's sample counter into the half with a
// linear ramp from its last gain to its current gain, clamped to +-32767
// (worker side; exposed for tests).
void mixStream(StreamMixGroup& group, StreamSlot& slot, int16_t* half);
