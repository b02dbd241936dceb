// libFuzzer target over the music decoders: the bytes are opened as a music
// file (MP3, Ogg Vorbis or WAV by their first bytes), decoded to the end,
// rewound and decoded again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/music_stream.h"
#include "base/debug_output.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    std::string reason;
    std::unique_ptr<MusicDecoder> decoder = openMusicDecoder(bytes.data(), bytes.size(), reason);
    if (!decoder) return 0;
    if (decoder->channels < 1 || decoder->channels > 2 || decoder->rate <= 0) __builtin_trap();
    std::vector<int16_t> pcm(size_t(4096) * size_t(decoder->channels));
    for (int pass = 0; pass < 2; ++pass) {
        int64_t total = 0;
        // A bound on the frames, so that a tiny file stating a huge length ends.
        while (total < (int64_t(1) << 22)) {
            int64_t got = decoder->read(pcm.data(), 4096);
            if (got < 0 || got > 4096) __builtin_trap();
            if (got == 0) break;
            total += got;
        }
        if (!decoder->rewind()) break;
    }
    return 0;
}
