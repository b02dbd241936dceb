// libFuzzer target over the audio engine's SOND and AUDO readers and the loading
// of every sound: the input is a data file whose SOND and AUDO chunks are read
// (other chunks are passed by), then every sound is loaded without a device.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/sound_chunks.h"
#include "base/debug_output.h"
#include "data/chunk_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // An exactly sized copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    DataError error;
    audioDisabled = 0;
    audioEngineEnabled = 1;
    walkFormChunks(bytes.data(), uint32_t(bytes.size()), error, "fuzz", [&](ChunkTag tag, uint32_t at, uint32_t n) {
        ByteReader chunk = ByteReader::forChunk(bytes.data(), uint32_t(bytes.size()), at, n, &error, "fuzz", tag);
        if (tag == makeChunkTag("SOND")) loadSoundChunk(chunk);
        if (tag == makeChunkTag("AUDO")) readAudioChunk(chunk);
        return !error.failed;
    });
    loadAudioAssets();
    shutdownAudioEngine();
    return 0;
}
