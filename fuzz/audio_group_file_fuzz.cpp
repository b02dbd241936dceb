// libFuzzer target over audio-group files: the input is the whole file (header,
// AUDO chunk length, offset table, entries) loaded for a group of three sounds
// of every storage kind, bound and loaded on the loader thread without a device.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/audio_groups.h"
#include "audio/sound_asset.h"
#include "base/debug_output.h"
#include "base/main_thread.h"
#include "base/worker_thread.h"
#include "io/async_operations.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    audioDisabled = 0;
    audioEngineEnabled = 1;
    // Sounds 1 to 3 are group 1's: uncompressed, streamed from memory, decoded on load.
    const SoundStorage kinds[] = {SoundStorage::Uncompressed, SoundStorage::Uncompressed,
                                  SoundStorage::StreamFromMemory, SoundStorage::DecodeOnLoad};
    soundAssets.assign(4, nullptr);
    soundNames.assign(4, std::nullopt);
    for (int32_t i = 0; i < 4; ++i) {
        auto* asset = new SoundAsset();
        asset->init();
        asset->audioGroup = i == 0 ? 0 : 1;
        asset->audioIndex = i == 0 ? 0 : i - 1;
        asset->streamed = kinds[i] == SoundStorage::StreamFromMemory;
        asset->decodeOnLoad = kinds[i] == SoundStorage::DecodeOnLoad;
        soundAssets[size_t(i)] = asset;
    }
    createAudioGroups(2);
    countAudioGroupAssets();
    // An exactly sized copy, so any read past the end is caught.
    if (loadAudioGroupBlock(1, std::vector<uint8_t>(data, data + size), "fuzz")) {
        audioGroups[1]->loaderThread->wait();
        updateAudioGroups();
        unloadAudioGroup(1);
        updateAudioGroups();
    }
    printLeftLogLines();
    shutdownAudioEngine();
    destroyAudioGroups();
    // The loaded event and its map would pile up across inputs.
    deleteAllAsyncOperations();
    return 0;
}
