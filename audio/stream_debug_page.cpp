/*
 * Draws one text page about a mix group: a heading, a bar for each buffer queued on its source,
 * then a row for each stream. showStreamOverlay stores the group's index in streamSet, and each
 * draw looks the group up again from it. Values shared with the worker are copied under its mutex,
 * while the audio device is asked directly. All output passes through the host's hooks, so an
 * unset hook drops its part of the page.
 */
#include "audio/stream_debug_page.h"

#include <cstdio>

#include "audio/sound_asset.h"
#include "audio/stream_mix_group.h"
#include "audio/stream_set.h"
#include "base/command_line_switches.h"
#include "platform/audio_device.h"

StreamOverlayHooks streamOverlayHooks;

namespace {

constexpr float kLeft = 8;
constexpr float kTop = 8;
constexpr float kLineHeight = 16;
constexpr float kBarWidth = 64;
constexpr float kBarHeight = 8;
constexpr float kBarGap = 4;

void text(float x, float y, uint32_t colour, const char* line) {
    if (streamOverlayHooks.drawOutlinedDebugText)
        streamOverlayHooks.drawOutlinedDebugText(x, y, kOverlayBlack, colour, line);
}

void rect(float x, float y, float w, float h, uint32_t colour) {
    if (streamOverlayHooks.drawOverlayRect) streamOverlayHooks.drawOverlayRect(x, y, w, h, colour);
}

int32_t mixGroupCount() {
    int32_t n = 0;
    // Empty entries in the table are null; the comparison adds 0 for them and 1 for a group.
    for (StreamMixGroup* g : streamSet.mixGroups) n += g != nullptr;
    return n;
}

}  // namespace

void drawAudioStreamDebugOverlay() {
    char line[512];
    StreamMixGroup* group = mixGroupAt(streamSet.overlayIndex);
    // An index without a group still gives a page, with the count alone.
    if (!group) {
        std::snprintf(line, sizeof line, "Mix groups: %d", int(mixGroupCount()));
        text(kLeft, kTop, kOverlayWhite, line);
        return;
    }
    int64_t counter;
    int32_t streams;
    {
        // Both values are taken in one hold, and the lock ends before any drawing, so the worker
        // does not wait for the host's hooks.
        std::lock_guard<std::mutex> lock(group->worker.mutex);
        counter = group->sampleCounter;
        streams = group->streamCount;
    }
    float y = kTop;
    std::snprintf(line, sizeof line, "Mix groups: %d  group %d  streams %d  counter %lld", int(mixGroupCount()),
                  int(streamSet.overlayIndex), int(streams), (long long)counter);
    text(kLeft, y, kOverlayWhite, line);
    y += kLineHeight;
    const int32_t queued = platform::sourceBuffersQueued(group->source);
    // Frames in a full chunk at two bytes a sample; the fallback to 1 avoids a division by zero
    // when the group has no channel count.
    const int32_t frames = kStreamChunkBytes / (2 * (group->channels > 0 ? group->channels : 1));
    for (int32_t b = 0; b < queued; ++b) {
        const float x = kLeft + float(b) * (kBarWidth + kBarGap);
        rect(x, y, kBarWidth, kBarHeight, kOverlayWhite);
        if (b == 0) {
            // The offset counts from the start of the oldest queued buffer, so only the first bar
            // gets a marker. Half a chunk played puts it 32 pixels in; an offset past the chunk is
            // held at 62, inside the 64-pixel bar.
            const float at = kBarWidth * float(platform::sourceSampleOffset(group->source)) / float(frames);
            rect(x + (at < kBarWidth ? at : kBarWidth - 2), y, 2, kBarHeight, kOverlayBlue);
        }
    }
    // Advances even with an empty queue, so the rows below keep their places: the buffer count at
    // 36, the first stream at 52.
    y += kBarHeight + kBarGap;
    std::snprintf(line, sizeof line, "Queued buffers: %d", int(queued));
    text(kLeft, y, kOverlayWhite, line);
    y += kLineHeight;
    const platform::SourceState state = platform::sourceState(group->source);
    for (int32_t i = 0; i < group->slotCount && i < streams; ++i) {
        StreamSlot& slot = group->slots[i];
        SoundAsset* asset;
        {
            std::lock_guard<std::mutex> lock(group->worker.mutex);
            asset = slot.requestedAsset;
        }
        // Comes before the total, channels and rate are read for this row.
        if (asset && asset->sampleRate < 1) streamSet.probe(asset);
        const int64_t total = asset ? asset->totalSamples : 0;
        // The group has one counter for all its streams, so each row wraps it by its own length:
        // counter 2500 in a sound of 1000 samples shows 500. A total of 0 must not reach the
        // modulo.
        const int64_t position = total > 0 ? counter % total : 0;
        uint32_t colour = asset && asset->gain > kMixSilenceThreshold ? kOverlayGreen : kOverlayBlue;
        // The gain colour lasts only while the source plays; any other state overrides it on every
        // row, as the streams share one source.
        if (state == platform::SourceState::Initial) colour = kOverlayCyan;
        else if (state == platform::SourceState::Paused) colour = kOverlayRed;
        else if (state == platform::SourceState::Stopped) colour = kOverlayMagenta;
        std::snprintf(line, sizeof line, "%d %s  channels %d  rate %d  samples %lld  at %lld", int(i),
                      asset ? asset->fileName.c_str() : "(no sound)", asset ? int(asset->channels) : 0,
                      asset ? int(asset->sampleRate) : 44100, (long long)total, (long long)position);
        text(kLeft, y, colour, line);
        y += kLineHeight;
    }
}

void showStreamOverlay(int32_t index) {
    setDebugOverlayFlags(index == -1 ? 0 : kStreamOverlayBit);
    // Stored unchecked, -1 included; the draw call copes with an index that has no group.
    streamSet.overlayIndex = index;
}

void showSourceOverlay(bool flag) { setDebugOverlayFlags(flag ? kSourceOverlayBit : 0); }
