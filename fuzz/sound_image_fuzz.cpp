// libFuzzer target over sound images: the first byte picks the path. 0: the
// WAV/AU check, then freealut's loader when the check passes; 1: the whole-file
// Ogg Vorbis decode. A loopback device stands in for a sound card.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/ogg_decode.h"
#include "audio/sound_asset.h"
#include "audio/sound_image.h"
#include "base/debug_output.h"
#include "platform/audio_device.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    useLoopbackAudioOutput(kLoopbackAudioRate);
    std::string reason;
    openAudioOutput(reason);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::string reason;
    if (data[0] == 0) {
        if (checkSoundImage(bytes.data(), uint32_t(bytes.size()), reason)) {
            uint32_t buffer = platform::createBufferFromFileImage(bytes.data(), bytes.size(), reason);
            platform::deleteAudioBuffer(buffer);
        }
    } else {
        SoundAsset asset;
        asset.streamData = bytes.data();
        asset.streamDataSize = int32_t(bytes.size());
        int32_t buffer = decodeCompressedAsset(&asset);
        if (buffer > 0) platform::deleteAudioBuffer(uint32_t(buffer));
    }
    return 0;
}
