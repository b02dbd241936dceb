#pragma once
// What the voice engine needs of the audio groups, the stream set and the play
// queues, which are built beside it: each table is filled by the part that
// owns the service. A null member means the service is absent: a streamed
// start fails with a log line, only group 0 counts as loaded, nothing is
// reported for play queues.
#include <atomic>
#include <cstdint>

struct SoundAsset;
struct Voice;

// What voicePosition reads of a stream slot: chunks of 0x4000 bytes decoded
// into the slot's buffers (counted by the slot's worker, read on the main
// thread), and the time at which the slot's counting started (main thread).
struct StreamSlotInfo {
    std::atomic<int32_t> chunkCounter{0};
    float baseSeconds = 0;
};

struct StreamSetHooks {
    // Hands the voice on sourceIndex to the stream set; a result of 0 or more
    // means the stream set accepted it.
    int32_t (*addVoice)(int32_t sourceIndex, SoundAsset* asset, bool loop, float startSeconds, int32_t listenerMask,
                        int32_t mixGroup) = nullptr;
    void (*stopVoice)(int32_t sourceIndex) = nullptr;
    void (*seekVoice)(int32_t sourceIndex, float seconds) = nullptr;
    void (*pauseVoice)(int32_t sourceIndex) = nullptr;
    void (*resumeVoice)(int32_t sourceIndex) = nullptr;
    // Whether the stream on sourceIndex is paused: its source, or a pause
    // requested before the source started.
    bool (*isVoicePaused)(int32_t sourceIndex) = nullptr;
    // The slot of the source (mix group -1) or of the mix group; null when none.
    const StreamSlotInfo* (*slotOf)(int32_t sourceIndex, int32_t mixGroup) = nullptr;
    // Fills rate, channels, total samples and length of a streamed asset.
    void (*probe)(SoundAsset* asset) = nullptr;
    // Sizes the decoder groups for the source count; stops every stream.
    void (*resize)(int32_t sourceCount) = nullptr;
    void (*stopAll)() = nullptr;
    // Asks the running decoder groups to pause and waits for them; lets them run.
    void (*pauseDecoders)() = nullptr;
    void (*resumeDecoders)() = nullptr;
    // Whether a stream worker reads the asset or may read it again: an active
    // slot of a decoder group plays it or is about to, or a mix group holds it
    // (a stopped mix group plays its streams again). Its data must stay.
    bool (*holdsAsset)(const SoundAsset* asset) = nullptr;
};
extern StreamSetHooks streamSetHooks;

struct AudioGroupHooks {
    bool (*isLoaded)(int32_t group) = nullptr;
    // Frees every audio group (shutdown).
    void (*freeAll)() = nullptr;
};
extern AudioGroupHooks audioGroupHooks;

struct PlayQueueHooks {
    // A play-queue voice is being released: buffers still processed are
    // unqueued and reported with the shutdown flag set.
    void (*voiceReleased)(Voice* voice) = nullptr;
};
extern PlayQueueHooks playQueueHooks;

// True when the sound's audio group has been loaded.
bool audioGroupLoaded(int32_t group);
