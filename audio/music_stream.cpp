/*
 * Streams music files through OpenAL for the multimedia command layer, which calls in through the
 * hooks set by installMusicStreamHooks. openMusic loads the whole file, lets openMusicDecoder
 * choose a decoder by the file's content, and creates one source with a small ring of buffers.
 * playMusic fills the ring, and updateMusicStreams must then run regularly to take played buffers
 * off the queue, refill them and notice the end. A stream that has played out gives up its decoder
 * and device objects but stays in openStreams until closeMusic deletes it.
 */
#include "audio/music_stream.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/ogg_decode.h"
#include "audio/sound_image.h"
#include "base/path_layer.h"
#include "platform/audio_device.h"
#include "platform/multimedia_commands.h"

using platform::MusicMode;

namespace {

// Reads byte by byte, so the data needs no alignment and the host's byte order does not matter:
// 0x34 0x12 gives 0x1234.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// MP3 through libmpg123's feed reader: the whole file is fed once, so the
// reader's call for more input means the end.
class Mp3Decoder : public MusicDecoder {
public:
    ~Mp3Decoder() override { release(); }
    // Only the pointer is kept, so the bytes must outlive the decoder; rewind feeds them again.
    bool open(const uint8_t* data, size_t size, std::string& reason) {
        data_ = data;
        size_ = size;
        if (!start(reason)) return false;
        // The first frames fix the format; a file that yields none is not MP3.
        long rate = 0;
        int ch = 0, encoding = 0;
        size_t done = 0;
        int16_t probe[16];
        // A read with no room for output makes the library parse up to the first frame and report
        // its format without handing out samples.
        int result = mpg123_read(handle_, probe, 0, &done);
        if (result != MPG123_NEW_FORMAT || mpg123_getformat(handle_, &rate, &ch, &encoding) != MPG123_OK ||
            rate <= 0 || (ch != 1 && ch != 2) || encoding != MPG123_ENC_SIGNED_16) {
            reason = "no MP3 frames in the file";
            return false;
        }
        channels = ch;
        this->rate = int32_t(rate);
        // An unknown length becomes -1, which lengthMilliseconds reports as 0 and
        // positionMilliseconds takes as no length to wrap at.
        off_t length = mpg123_length(handle_);
        totalFrames = length > 0 ? int64_t(length) : -1;
        return true;
    }
    int64_t read(int16_t* out, int64_t maxFrames) override {
        if (!handle_ || ended_) return 0;
        // Counted in bytes, two per sample: 1000 stereo frames are 4000 bytes.
        const size_t want = size_t(maxFrames) * size_t(channels) * 2;
        size_t filled = 0;
        while (filled < want) {
            size_t done = 0;
            int result = mpg123_read(handle_, reinterpret_cast<uint8_t*>(out) + filled, want - filled, &done);
            // Added before the result is looked at, because a read that reports the end can still
            // have delivered bytes.
            filled += done;
            if (result == MPG123_OK) continue;
            // A format that changes mid-file, the end or an error all end the music.
            if (result != MPG123_NEW_FORMAT || !sameFormat()) {
                // Remembered so that later reads return 0 at once, until rewind clears it.
                ended_ = true;
                break;
            }
        }
        return int64_t(filled / (size_t(channels) * 2));
    }
    // Starts over with a new handle fed from the first byte. The empty read at the end takes up
    // the new handle's first format report and checks that channels and rate are still those the
    // stream was opened with.
    bool rewind() override {
        std::string reason;
        release();
        ended_ = false;
        if (!start(reason)) return false;
        size_t done = 0;
        int16_t probe[16];
        return mpg123_read(handle_, probe, 0, &done) == MPG123_NEW_FORMAT && sameFormat();
    }

private:
    bool start(std::string& reason) {
        // The library's global setup is wanted once per process, however many decoders are opened.
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        int error = 0;
        handle_ = mpg123_new(nullptr, &error);
        if (!handle_) {
            reason = "the MP3 decoder did not start";
            return false;
        }
        mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // 16-bit output at the file's own rate and channels.
        mpg123_format_none(handle_);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        // On failure the handle stays set; the destructor or the next rewind releases it.
        if (mpg123_open_feed(handle_) != MPG123_OK ||
            (size_ && mpg123_feed(handle_, data_, size_) != MPG123_OK)) {
            reason = "the MP3 decoder refused the file";
            return false;
        }
        return true;
    }
    bool sameFormat() {
        long r = 0;
        int ch = 0, encoding = 0;
        return mpg123_getformat(handle_, &r, &ch, &encoding) == MPG123_OK && r == rate && ch == channels &&
               encoding == MPG123_ENC_SIGNED_16;
    }
    void release() {
        if (handle_) {
            mpg123_close(handle_);
            mpg123_delete(handle_);
        }
        handle_ = nullptr;
    }
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    mpg123_handle* handle_ = nullptr;
    bool ended_ = false;
};

class OggDecoder : public MusicDecoder {
public:
    // ov_clear may only be given a file that opened successfully.
    ~OggDecoder() override {
        if (opened_) ov_clear(&file_);
    }
    bool open(const uint8_t* data, size_t size, std::string& reason) {
        source_ = OggMemorySource{data, size, 0};
        std::string problem;
        const int result = openOggMemory(source_, file_, problem);
        if (!problem.empty()) {
            reason = problem;
            return false;
        }
        if (result != 0) {
            reason = "not Ogg Vorbis data the decoder can open";
            return false;
        }
        // Set before the remaining checks, so that a file refused by one of them is still cleared
        // by the destructor.
        opened_ = true;
        vorbis_info* info = ov_info(&file_, 0);
        if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0 || info->rate > 384000) {
            reason = "an Ogg Vorbis file of other than one or two channels";
            return false;
        }
        channels = info->channels;
        rate = int32_t(info->rate);
        if (!seekOggToFirstSection(file_)) {
            reason = "a chained Ogg Vorbis file that cannot be read from its start";
            return false;
        }
        const int64_t total = oggFramesInFirstLayout(file_);
        totalFrames = total > 0 ? int64_t(total) : -1;
        return true;
    }
    int64_t read(int16_t* out, int64_t maxFrames) override {
        const size_t frameBytes = size_t(channels) * 2;
        const size_t want = size_t(maxFrames) * frameBytes;
        size_t filled = 0;
        int section = 0;
        while (filled < want) {
            // ov_read may deliver less than asked, hence the loop; 0 is the end and a negative
            // value an error, and both stop it.
            long got = ov_read(&file_, reinterpret_cast<char*>(out) + filled, int(want - filled), &section);
            if (got <= 0) break;
            // Tested before filled grows, so samples from a section with another layout are left
            // out of the returned count.
            if (!oggSectionKeepsLayout(file_, section)) break;
            filled += size_t(got);
        }
        return int64_t(filled / frameBytes);
    }
    bool rewind() override { return ov_pcm_seek(&file_, 0) == 0; }

private:
    OggMemorySource source_;
    OggVorbis_File file_{};
    bool opened_ = false;
};

// A WAV image that passed the sound-image check: its PCM, widened to 16 bits.
class WaveDecoder : public MusicDecoder {
public:
    bool open(const uint8_t* data, size_t size, std::string& reason) {
        WaveLayout layout;
        // The layout reader takes a 32-bit size, so a larger file is turned away before the cast
        // could shorten it.
        if (size > UINT32_MAX || !readWaveLayout(data, uint32_t(size), layout, reason)) return false;
        if (layout.rate > uint32_t(INT32_MAX)) {
            reason = "a WAV rate of " + std::to_string(layout.rate);
            return false;
        }
        channels = int32_t(layout.channels);
        rate = int32_t(layout.rate);
        const int32_t bits = int32_t(layout.bits);
        pcm_ = data + layout.dataOffset;
        pcmBytes_ = layout.dataBytes;
        bytesPerSample_ = bits / 8;
        // The division drops an incomplete last frame: 1003 bytes of 16-bit stereo, 4 bytes a
        // frame, give 250 frames.
        totalFrames = int64_t(pcmBytes_ / size_t(bytesPerSample_ * channels));
        return true;
    }
    int64_t read(int16_t* out, int64_t maxFrames) override {
        // At the end of the data the remainder is 0, so the read returns 0 frames, which
        // fillAndQueue takes as the end.
        const int64_t frames = std::min(maxFrames, totalFrames - frame_);
        const int64_t samples = frames * channels;
        const uint8_t* from = pcm_ + size_t(frame_ * channels * bytesPerSample_);
        // 8-bit WAV samples are unsigned with silence at 128, so they are centred and then scaled:
        // 0 becomes -32768, 128 becomes 0 and 255 becomes 32512. 16-bit samples are already signed
        // and are only reassembled.
        for (int64_t i = 0; i < samples; ++i)
            out[i] = bytesPerSample_ == 1 ? int16_t((int32_t(from[i]) - 128) << 8) : int16_t(le16(from + 2 * i));
        frame_ += frames;
        return frames;
    }
    bool rewind() override {
        frame_ = 0;
        return true;
    }

private:
    const uint8_t* pcm_ = nullptr;
    size_t pcmBytes_ = 0;
    int32_t bytesPerSample_ = 2;
    int64_t frame_ = 0;
};

// Accepts an ID3 tag or an MPEG frame sync, which is eleven set bits: 0xFF and then the top three
// bits of the next byte. 0xFF 0xFB passes, since 0xFB & 0xE0 is 0xE0.
bool looksLikeMp3(const uint8_t* data, size_t size) {
    if (size >= 3 && std::memcmp(data, "ID3", 3) == 0) return true;
    return size >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
}

// One open music file.
struct MusicStream {
    // The decoder reads from these bytes through a plain pointer. They must not change while it
    // lives, and they are declared first so that they are destroyed after it.
    std::vector<uint8_t> bytes;
    std::unique_ptr<MusicDecoder> decoder;
    uint32_t source = 0;
    uint32_t buffers[kMusicBufferCount] = {};
    bool repeat = false;
    bool decoderEnded = false;  // the decoder gave its last frame (no repeat)
    bool finished = false;      // played to the end: decoder and buffers freed
    MusicMode mode = MusicMode::Stopped;
    int64_t framesBeforeQueue = 0;  // frames of the buffers already played off the queue
    // A ring running parallel to the source's queue: how many frames each queued buffer holds, so
    // the position can advance by the right amount when one is taken off.
    int64_t queuedFrames[kMusicBufferCount] = {};
    int32_t queueHead = 0;  // index in queuedFrames of the oldest queued buffer
    int32_t queueCount = 0;
    float volume = 1.0f;
};

// Does not own the streams: whoever holds the pointer from openMusic does, and closeMusic ends it.
std::vector<MusicStream*> openStreams;

// The order matters: OpenAL will not delete a buffer that a source still uses, so the source is
// stopped, detached and deleted first. Clearing the ids makes a second call do nothing, as when
// closeMusic follows finish.
void releaseDevice(MusicStream* m) {
    if (m->source) {
        platform::stopSource(m->source);
        platform::setSourceBuffer(m->source, 0);
        platform::deleteAudioSources(1, &m->source);
    }
    for (uint32_t& b : m->buffers)
        if (b) platform::deleteAudioBuffer(b);
    m->source = 0;
    std::fill(std::begin(m->buffers), std::end(m->buffers), 0u);
}

// The decoder goes before the bytes it points into. The stream object itself stays valid, so the
// hooks can still be called on it until it is closed.
void finish(MusicStream* m) {
    releaseDevice(m);
    m->decoder.reset();
    m->bytes.clear();
    m->bytes.shrink_to_fit();
    m->finished = true;
    m->mode = MusicMode::Stopped;
}

// Decodes the next buffer's worth into buffer b and queues it; false when the
// decoder has nothing more (after a rewind when repeating).
bool fillAndQueue(MusicStream* m, uint32_t buffer) {
    MusicDecoder& d = *m->decoder;
    // One scratch block serves all streams, so two fills must not run at the same time.
    static int16_t pcm[kMusicBufferBytes / 2];
    const int64_t capacity = kMusicBufferBytes / (2 * d.channels);
    int64_t frames = d.read(pcm, capacity);
    // Rewinds at most once per call, so a repeating file that yields no frames ends instead of
    // looping here forever. A short last read is queued as it is, and the next call meets the 0.
    if (frames == 0 && m->repeat && d.rewind()) frames = d.read(pcm, capacity);
    if (frames == 0) {
        m->decoderEnded = true;
        return false;
    }
    const int32_t format = d.channels == 2 ? platform::kAudioFormatStereo16 : platform::kAudioFormatMono16;
    platform::fillAudioBuffer(buffer, format, pcm, size_t(frames * d.channels * 2), d.rate);
    platform::queueSourceBuffer(m->source, buffer);
    // The first free slot lies queueCount places after the head, wrapping round: in a ring of
    // four, head 3 with two queued gives slot 1.
    m->queuedFrames[(m->queueHead + m->queueCount) % kMusicBufferCount] = frames;
    ++m->queueCount;
    return true;
}

// Stopping the source marks all its buffers as processed, and only processed buffers can be
// unqueued. The buffers stay in m->buffers for the next fill.
void unqueueAll(MusicStream* m) {
    platform::stopSource(m->source);
    while (platform::sourceBuffersQueued(m->source) > 0 && platform::unqueueSourceBuffer(m->source)) {
    }
    m->queueHead = 0;
    m->queueCount = 0;
}

// Stops and refills the queue from the decoder's position.
void requeue(MusicStream* m) {
    unqueueAll(m);
    m->decoderEnded = false;
    // A short file may end before all buffers are used; the rest then stay unqueued.
    for (uint32_t b : m->buffers)
        if (!fillAndQueue(m, b)) break;
}

// The bundle is searched before the save area, so a bundled file wins over a saved one of the same
// name. An empty result means neither has it.
std::string resolveMusicPath(const std::string& name) {
    std::string path = resolveBundlePath(name);
    if (!path.empty() && isExistingFile(path)) return path;
    path = resolveSavePath(name);
    if (!path.empty() && isExistingFile(path)) return path;
    return {};
}

void* openMusic(const std::string& path, int32_t& error) {
    if (!platform::audioDeviceOpen()) {
        error = platform::kMultimediaNoAudioDevice;
        return nullptr;
    }
    auto bytes = readWholeFile(path, kMaxMusicFileBytes);
    if (!bytes) {
        error = platform::kMultimediaFileRefused;
        return nullptr;
    }
    auto m = std::make_unique<MusicStream>();
    m->bytes = std::move(*bytes);
    std::string reason;
    m->decoder = openMusicDecoder(m->bytes.data(), m->bytes.size(), reason);
    if (!m->decoder) {
        audioLogLine("Music: %s: %s\n", path.c_str(), reason.c_str());
        error = platform::kMultimediaUnsupportedFormat;
        return nullptr;
    }
    if (!platform::generateAudioSources(1, &m->source)) {
        m->source = 0;
        error = platform::kMultimediaNoAudioDevice;
        return nullptr;
    }
    if (!platform::generateAudioBuffers(kMusicBufferCount, m->buffers)) {
        std::fill(std::begin(m->buffers), std::end(m->buffers), 0u);
        // The stream has no destructor that frees device objects, so the source already made must
        // be released by hand before the early return.
        releaseDevice(m.get());
        error = platform::kMultimediaNoAudioDevice;
        return nullptr;
    }
    // Placed at the listener itself, so that moving or turning the listener does not pan or fade
    // the music.
    platform::setSourceRelative(m->source, true);
    platform::setSourceVector(m->source, platform::SourceVector::Position, 0, 0, 0);
    platform::setSourceDirectChannels(m->source, true);
    platform::setSourceFloat(m->source, platform::SourceFloat::Gain, m->volume);
    // Listed only once nothing more can fail; from here the caller owns the stream.
    openStreams.push_back(m.get());
    return m.release();
}

void closeMusic(void* music) {
    auto* m = static_cast<MusicStream*>(music);
    releaseDevice(m);
    // Must leave the list before the delete, or the next update would walk onto a freed stream.
    openStreams.erase(std::remove(openStreams.begin(), openStreams.end(), m), openStreams.end());
    delete m;
}

// What happens depends on the mode: a paused stream goes on with its queue, a playing one only
// takes the new repeat flag, and a stopped one is refilled from where the decoder stands. A
// finished stream has no decoder left and gives false.
bool playMusic(void* music, bool repeat) {
    auto* m = static_cast<MusicStream*>(music);
    if (m->finished) return false;
    m->repeat = repeat;
    if (m->mode == MusicMode::Paused) {
        platform::playSource(m->source);
        m->mode = MusicMode::Playing;
        return true;
    }
    if (m->mode == MusicMode::Playing) return true;
    requeue(m);
    // Nothing could be decoded, so the music is over at once; that still counts as a successful
    // play.
    if (m->queueCount == 0) {
        finish(m);
        return true;
    }
    platform::playSource(m->source);
    m->mode = MusicMode::Playing;
    return true;
}

void pauseMusic(void* music) {
    auto* m = static_cast<MusicStream*>(music);
    if (m->mode != MusicMode::Playing) return;
    platform::pauseSource(m->source);
    m->mode = MusicMode::Paused;
}

void resumeMusic(void* music) {
    auto* m = static_cast<MusicStream*>(music);
    if (m->mode != MusicMode::Paused) return;
    platform::playSource(m->source);
    m->mode = MusicMode::Playing;
}

// Leaves the decoder where it is; going back to the start takes a seek.
void stopMusic(void* music) {
    auto* m = static_cast<MusicStream*>(music);
    if (m->finished) return;
    unqueueAll(m);
    m->mode = MusicMode::Stopped;
}

// Only the start is a position a decoder can go back to; other positions
// start from the beginning too.
void seekMusic(void* music, int64_t) {
    auto* m = static_cast<MusicStream*>(music);
    if (m->finished) return;
    // Noted before the mode is reset. The mode has to be Stopped when playMusic is called, since
    // it returns early for a playing stream and would leave the queue empty. A paused stream ends
    // up stopped.
    const bool playing = m->mode == MusicMode::Playing;
    unqueueAll(m);
    m->decoder->rewind();
    m->decoderEnded = false;
    m->framesBeforeQueue = 0;
    m->mode = MusicMode::Stopped;
    if (playing) playMusic(m, m->repeat);
}

MusicMode musicMode(void* music) { return static_cast<MusicStream*>(music)->mode; }

// Gives 0 for an unknown length and also once the stream has finished, as the decoder is gone.
// 441000 frames at 44100 Hz give 10000.
int64_t lengthMilliseconds(void* music) {
    auto* m = static_cast<MusicStream*>(music);
    if (!m->decoder || m->decoder->totalFrames < 0) return 0;
    return m->decoder->totalFrames * 1000 / m->decoder->rate;
}

int64_t positionMilliseconds(void* music) {
    auto* m = static_cast<MusicStream*>(music);
    if (!m->decoder || m->source == 0) return 0;
    // The source's offset counts from the oldest buffer still queued, so the frames of those
    // already taken off are added.
    int64_t frames = m->framesBeforeQueue + (m->queueCount ? platform::sourceSampleOffset(m->source) : 0);
    // Folds repeated passes into one: with 441000 frames in the file, 485100 played leave 44100,
    // which is 1000 ms at 44100 Hz.
    if (m->decoder->totalFrames > 0) frames %= m->decoder->totalFrames;
    return frames * 1000 / m->decoder->rate;
}

void setMusicStreamVolume(void* music, float volume) {
    auto* m = static_cast<MusicStream*>(music);
    m->volume = std::clamp(volume, 0.0f, 1.0f);
    if (m->source) platform::setSourceFloat(m->source, platform::SourceFloat::Gain, m->volume);
}

void updateOne(MusicStream* m) {
    if (m->finished || m->mode != MusicMode::Playing) return;
    // Each buffer played is unqueued, counted into the position and refilled. The head and count
    // must move before fillAndQueue runs, because it works out its slot from them.
    for (int32_t n = platform::sourceBuffersProcessed(m->source); n > 0; --n) {
        const uint32_t buffer = platform::unqueueSourceBuffer(m->source);
        if (!buffer) break;
        m->framesBeforeQueue += m->queuedFrames[m->queueHead];
        m->queueHead = (m->queueHead + 1) % kMusicBufferCount;
        --m->queueCount;
        if (!m->decoderEnded) fillAndQueue(m, buffer);
    }
    if (platform::sourceState(m->source) == platform::SourceState::Playing) return;
    // The decoder's end is not yet the end of the music: queued buffers may still have to sound,
    // so the stream finishes only when all of them are processed.
    if (m->decoderEnded && platform::sourceBuffersQueued(m->source) == platform::sourceBuffersProcessed(m->source)) {
        finish(m);
        return;
    }
    // Ran dry between two updates: start again on what is queued.
    platform::playSource(m->source);
}

}  // namespace

std::unique_ptr<MusicDecoder> openMusicDecoder(const uint8_t* data, size_t size, std::string& reason) {
    // Four bytes are the least the Ogg signature comparison below needs.
    if (!data || size < 4) {
        reason = "the file is too short to be music";
        return nullptr;
    }
    if (std::memcmp(data, "OggS", 4) == 0) {
        auto d = std::make_unique<OggDecoder>();
        return d->open(data, size, reason) ? std::move(d) : nullptr;
    }
    if (soundImageKind(data, uint32_t(std::min<size_t>(size, UINT32_MAX))) == SoundImageKind::Wave) {
        auto d = std::make_unique<WaveDecoder>();
        return d->open(data, size, reason) ? std::move(d) : nullptr;
    }
    // Tried last, because two bytes of frame sync are much weaker evidence than the signatures
    // tested above.
    if (looksLikeMp3(data, size)) {
        auto d = std::make_unique<Mp3Decoder>();
        return d->open(data, size, reason) ? std::move(d) : nullptr;
    }
    reason = "the file is not MP3, Ogg Vorbis or WAV";
    return nullptr;
}

void installMusicStreamHooks() {
    platform::MusicPlaybackHooks& h = platform::musicPlaybackHooks;
    h.resolvePath = resolveMusicPath;
    h.open = openMusic;
    h.close = closeMusic;
    h.play = playMusic;
    h.pause = pauseMusic;
    h.resume = resumeMusic;
    h.stop = stopMusic;
    h.seek = seekMusic;
    h.mode = musicMode;
    h.lengthMilliseconds = lengthMilliseconds;
    h.positionMilliseconds = positionMilliseconds;
    h.setVolume = setMusicStreamVolume;
}

void updateMusicStreams() {
    // finish() leaves a stream in the list (its alias stays open), so the list
    // does not change while it is walked.
    for (MusicStream* m : openStreams) updateOne(m);
}

// Finished streams count too, until they are closed.
int32_t openMusicStreamCount() { return int32_t(openStreams.size()); }
