/*
 * Turns ranges of script buffers into playable sounds: createBufferSound checks the request,
 * charges the memory ceiling, takes a slot and hands the bytes to the device layer. A sound's id
 * is kBufferSoundIdBase plus its slot in bufferSounds, and bufferSoundCharges runs parallel to
 * that table with the bytes still owed for each slot. freeBufferSound undoes these steps for one
 * sound, while refundBufferSoundCharges settles the charges alone and leaves the assets in place.
 */
#include "audio/buffer_sounds.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/sound_asset.h"
#include "audio/voice_playback.h"
#include "base/debug_output.h"
#include "base/free_slot.h"
#include "base/tracking_allocator.h"
#include "io/buffer_table.h"
#include "platform/audio_device.h"
#include "vm/runtime_error.h"

namespace {

constexpr int32_t kMinimumRate = 1000;
constexpr int32_t kMaximumRate = 48000;
constexpr size_t kTableGrowth = 16;  // the table's first size; it doubles when full
size_t firstFreeBufferSound = 0;     // no free slot below it
// Bytes charged to the memory ceiling for each slot's samples held by the driver.
std::vector<size_t> bufferSoundCharges;

// Zeroing the entry makes a second refund of the same slot give back nothing. The bounds check
// covers a sound freed after refundBufferSoundCharges has emptied the table.
void refundCharge(size_t index) {
    if (index >= bufferSoundCharges.size()) return;
    refundMemory(bufferSoundCharges[index]);
    bufferSoundCharges[index] = 0;
}

void nonFatal(const char* format, int32_t value) {
    char text[160];
    std::snprintf(text, sizeof text, format, int(value));
    showError(text, false);
}

}  // namespace

// Only kind 1 is stereo; kind 2 takes the mono format, just as createBufferSound counts one
// channel for it.
int32_t pcmFormatFor(int32_t dataType, int32_t channelKind) {
    const bool stereo = channelKind == 1;
    if (channelKind < 0 || channelKind > 2) return 0;
    if (dataType == kPcmUnsigned8) return stereo ? platform::kAudioFormatStereo8 : platform::kAudioFormatMono8;
    if (dataType == kPcmSigned16) return stereo ? platform::kAudioFormatStereo16 : platform::kAudioFormatMono16;
    return 0;
}

int32_t createBufferSound(int32_t bufferId, int32_t dataType, int32_t sampleRate, int32_t offset, int32_t length,
                          int32_t channelKind) {
    if (dataType != kPcmUnsigned8 && dataType != kPcmSigned16) {
        nonFatal("buffer sound: data type %d is neither unsigned 8-bit (1) nor signed 16-bit (4)", dataType);
        return -1;
    }
    Buffer* buffer = getBuffer(bufferId);
    if (!buffer) {
        debugOutputStream.print("Audio: buffer sound: buffer %d does not exist\n", int(bufferId));
        return -1;
    }
    if (buffer->usedSize() <= 0) {
        debugOutputStream.print("Audio: buffer sound: buffer %d holds no data\n", int(bufferId));
        return -1;
    }
    // A rate outside the range is pulled in rather than refused: 500 becomes 1000 and 96000
    // becomes 48000.
    sampleRate = std::clamp(sampleRate, kMinimumRate, kMaximumRate);
    if (channelKind < 0 || channelKind > 2) {
        nonFatal("buffer sound: channel kind %d is not 0 (mono), 1 (stereo) or 2", channelKind);
        return -1;
    }
    if (offset < 0) offset = 0;
    const int64_t used = buffer->usedSize();
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap around and pass.
    // With 100 used bytes, offset 40 and length 60 fit, while offset 100 fails even with length 0.
    if (length < 0 || offset >= used || (length > 0 && int64_t(offset) + length > used)) {
        debugOutputStream.print("Audio: buffer sound: offset %d and length %d do not fit the %d bytes of buffer %d\n",
                                int(offset), int(length), int(used), int(bufferId));
        return -1;
    }
    if (length == 0) length = int32_t(used - offset);
    const int32_t channels = channelKind == 1 ? 2 : 1;
    // A signed 16-bit stereo frame is 2 x 2 = 4 bytes, so a length of 176403 is cut to 176400
    // below.
    const int32_t frameBytes = channels * (dataType == kPcmSigned16 ? 2 : 1);
    // OpenAL refuses a partial sample frame, which would leave the sound silent.
    length -= length % frameBytes;
    if (length < frameBytes) {
        debugOutputStream.print("Audio: buffer sound: the range of buffer %d holds no whole sample frame\n",
                                int(bufferId));
        return -1;
    }

    // The driver copies the samples where no allocator hook sees them: they are charged first.
    if (!chargeMemory(size_t(length))) {
        debugOutputStream.print("Audio: buffer sound: %d bytes of samples do not fit in the memory ceiling\n",
                                int(length));
        return -1;
    }
    const size_t free =
        takeFreeSlot(firstFreeBufferSound, bufferSounds.size(), [](size_t at) { return !bufferSounds[at]; });
    // An answer equal to the table's size means that no slot was free. The table then grows from 0
    // to 16 slots, later to 32, 64 and so on.
    if (free == bufferSounds.size()) bufferSounds.resize(std::max(free * 2, kTableGrowth), nullptr);
    // The charge table has to reach the new size before the slot's charge is written.
    if (bufferSoundCharges.size() < bufferSounds.size()) bufferSoundCharges.resize(bufferSounds.size(), 0);
    bufferSoundCharges[free] = size_t(length);
    auto slot = bufferSounds.begin() + ptrdiff_t(free);
    const int32_t id = kBufferSoundIdBase + int32_t(slot - bufferSounds.begin());
    auto* asset = new SoundAsset();
    asset->init();
    *slot = asset;

    logAudioError("before making a buffer sound");
    uint32_t name = platform::createPcmBuffer(pcmFormatFor(dataType, channelKind), buffer->data() + offset,
                                              size_t(length), sampleRate);
    logAudioError("filling a buffer sound");
    // A failed fill still yields a sound with a valid id: openALBuffer is -1 and the charge goes
    // back at once, so the later freeBufferSound refunds 0.
    asset->openALBuffer = name ? int32_t(name) : -1;
    if (!name) refundCharge(free);  // the driver holds nothing
    asset->channels = channels;
    asset->sampleRate = sampleRate;
    // Length in seconds: 176400 bytes in 4-byte frames are 44100 frames, which last 1 second at a
    // rate of 44100.
    asset->length = float(double(length) / frameBytes / sampleRate);
    asset->sourceBufferId = bufferId;
    buffer->addUse();
    return id;
}

int32_t freeBufferSound(int32_t soundId) {
    const int64_t index = int64_t(soundId) - kBufferSoundIdBase;
    if (index < 0 || index >= int64_t(bufferSounds.size()) || !bufferSounds[size_t(index)]) return 0;
    // Voices are stopped while the asset still exists, because they refer to it by id and play
    // from its OpenAL buffer.
    for (Voice* v : VoiceList)
        if (v && v->soundId == soundId) stopVoice(v, true);
    SoundAsset* asset = bufferSounds[size_t(index)];
    // The script buffer is looked up again by id and may be gone, in which case there is no use to
    // drop.
    if (Buffer* source = getBuffer(asset->sourceBufferId)) source->dropUse();
    asset->destroy();
    delete asset;
    refundCharge(size_t(index));
    bufferSounds[size_t(index)] = nullptr;
    releaseFreeSlot(firstFreeBufferSound, size_t(index));
    return 1;
}

// Settles the accounting only. If a sound is made afterwards, createBufferSound grows the emptied
// table to match bufferSounds again.
void refundBufferSoundCharges() {
    for (size_t i = 0; i < bufferSoundCharges.size(); ++i) refundCharge(i);
    bufferSoundCharges.clear();
}

int32_t bufferSoundOfOpenALBuffer(uint32_t buffer) {
    // The test for a positive name skips sounds whose buffer failed: their -1 would turn into
    // 4294967295 in the cast.
    for (size_t i = 0; i < bufferSounds.size(); ++i)
        if (bufferSounds[i] && bufferSounds[i]->openALBuffer > 0 && uint32_t(bufferSounds[i]->openALBuffer) == buffer)
            return kBufferSoundIdBase + int32_t(i);
    return -1;
}
