#pragma once
// Music files behind the multimedia commands' aliases: each open music has one
// OpenAL source of its own (outside the voice pool) and four 0x4000-byte
// buffers that updateMusicStreams refills from the file's decoder. MP3 goes
// through libmpg123, Ogg Vorbis through the integer decoder, WAV through the
// checked sound-image reader; any other file fails its open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Bytes of one streaming buffer and the buffers a music keeps queued.
constexpr int32_t kMusicBufferBytes = 0x4000;
constexpr int32_t kMusicBufferCount = 4;
// The largest music file read.
constexpr uint64_t kMaxMusicFileBytes = uint64_t(256) << 20;

// 16-bit interleaved PCM from a whole file held by the caller.
class MusicDecoder {
public:
    virtual ~MusicDecoder() = default;
    // Up to maxFrames frames into out (frames x channels samples); 0 at the end
    // or on a decode error.
    virtual int64_t read(int16_t* out, int64_t maxFrames) = 0;
    // Back to the first frame; false when the decoder cannot.
    virtual bool rewind() = 0;
    int32_t channels = 0;
    int32_t rate = 0;
    int64_t totalFrames = -1;  // -1 when the file does not say
};

// A decoder for the bytes (which must outlive it), chosen by their first bytes;
// null with the reason for a format that is not played or a file that does not
// decode.
std::unique_ptr<MusicDecoder> openMusicDecoder(const uint8_t* data, size_t size, std::string& reason);

// Fills the multimedia commands' music hooks.
void installMusicStreamHooks();
// Once per frame: refills the played buffers of every playing music, and frees
// the decoder and buffers of a music that has played to its end.
void updateMusicStreams();
// Music files open now (for tests and the shutdown check).
int32_t openMusicStreamCount();
