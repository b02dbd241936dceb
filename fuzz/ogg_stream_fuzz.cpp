// Bytes as an in-memory Ogg stream: probed, started on a slot without a source,
// decoded chunk by chunk with looping and seeks, and mixed into a group's half.
// The first byte picks looping (bit 0), seeks (bit 1) and a start position (bits 2-7).
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/sound_asset.h"
#include "audio/stream_decoder_group.h"
#include "audio/stream_mix_group.h"
#include "audio/stream_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    SoundAsset asset;
    asset.streamed = 1;
    asset.streamData = bytes.empty() ? nullptr : bytes.data();
    asset.streamDataSize = int32_t(bytes.size());
    streamSet.probe(&asset);

    StreamMixGroup group;
    group.loop = options & 1;
    StreamSlot slot;
    slot.messages = &group.messages;
    slot.mutex = &group.worker.mutex;
    slot.setUp(false);
    slot.asset = &asset;
    startSlot(slot, options & 1, (options >> 2) * 40);
    std::vector<int16_t> half(kStreamChunkBytes / 2, 0);
    for (int32_t chunk = 0; chunk < 24 && slot.openMode != StreamClosed; ++chunk) {
        if ((options & 2) && chunk % 5 == 4) ov_time_seek(&slot.decoder, chunk * 37);
        if (chunk % 3 == 2) {
            group.sampleCounter = int64_t(chunk) * 4096;
            mixStream(group, slot, half.data());
        } else if (decodeChunk(slot, 0, options & 1) <= 0) {
            break;
        }
        group.messages.length = 0;
    }
    closeSlot(slot);
    slot.tearDown();
    return 0;
}
