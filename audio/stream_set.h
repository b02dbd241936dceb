#pragma once
// The stream set: the four decoder groups that serve the streamed voices (source
// s is slot s div 4 of group s mod 4), the mix groups, the per-frame stream
// update and the suspend handshake. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/stream_decoder_group.h"

struct SoundAsset;
struct StreamMixGroup;

struct StreamSet {
    std::unique_ptr<StreamDecoderGroup[]> groups;
    int32_t groupCount = 0;
    int32_t slotTotal = 0;
    int32_t sourceCount = 0;
    std::vector<StreamMixGroup*> mixGroups;  // null entries are free
    int32_t overlayIndex = -1;               // mix group on the stream page

    // Stops every decoder group and makes four idle ones for n sources.
    void resize(int32_t sources);
    // The slot index (mix group -1) or the index in the mix group; -1 when refused.
    int32_t addVoice(int32_t sourceIndex, SoundAsset* asset, bool loop, float startSeconds, int32_t listenerMask,
                     int32_t mixGroup);
    void stopVoice(int32_t sourceIndex);
    void seekVoice(int32_t sourceIndex, float seconds);
    void pauseVoice(int32_t sourceIndex);
    void resumeVoice(int32_t sourceIndex);
    bool isVoicePaused(int32_t sourceIndex);
    StreamSlot* slotOf(int32_t sourceIndex, int32_t mixGroup);
    void update();
    void stopAll();
    void probe(SoundAsset* asset);
    // Waits until every running decoder worker has seen the suspend flag.
    void suspend();
    void resume();
    // Posts to every worker, so each looks at its commands and the suspend flag.
    void wakeAll();
    // Whether a worker reads the asset's data or may read it again (see the hook).
    bool holdsAsset(const SoundAsset* asset);

    // The decoder group and slot of a source; null when the source has none.
    StreamDecoderGroup* groupOf(int32_t sourceIndex);
};
extern StreamSet streamSet;

// Fills the voice engine's stream hooks.
void installStreamSetHooks();
// Step 3 of the audio update.
void updateStreamSet();
