/*
 * Reads the header of a WAV or AU image held in memory and decides whether it may be played,
 * without touching the samples. The first four bytes choose the path: a RIFF image goes through
 * the chunk walk, an AU image through its fixed header, and both end in the same format test. A
 * refusal writes its text into the caller's reason and returns false; a pass leaves reason as it
 * was. Nothing is kept between calls.
 */
#include "audio/sound_image.h"

#include <cstring>

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. Each byte
// is widened before its shift, as a set top bit would not fit a signed int. The caller checks that
// the bytes exist.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

bool refuse(std::string& reason, const std::string& why) {
    reason = why;
    return false;
}

bool checkFormat(uint32_t channels, uint32_t bits, uint32_t rate, std::string& reason) {
    if (channels < 1 || channels > 2) return refuse(reason, std::to_string(channels) + " channels (1 or 2 are played)");
    if (bits != 8 && bits != 16) return refuse(reason, std::to_string(bits) + " bits per sample (8 or 16 are played)");
    if (rate == 0) return refuse(reason, "a sample rate of 0");
    return true;
}

// RIFF chunks from byte 12 up to the data chunk, each inside the image; the
// format chunk must come first, as freealut reads it.
bool checkWave(const uint8_t* data, uint32_t size, WaveLayout& layout, std::string& reason) {
    if (size < 12 || std::memcmp(data + 8, "WAVE", 4) != 0) return refuse(reason, "a RIFF image that is not WAVE");
    // From here on at never exceeds size, so size - at cannot wrap below zero.
    uint32_t at = 12;
    bool formatSeen = false;
    while (true) {
        if (size - at < 8) return refuse(reason, "the WAV image ends before its data chunk");
        const uint8_t* header = data + at;
        uint32_t length = le32(header + 4);
        uint32_t bodyAt = at + 8;
        // Compared with the bytes left rather than by adding length to bodyAt, which could wrap in
        // 32 bits. In a 48-byte image with a data body at 44, a length of 4 passes and 5 is
        // refused.
        if (length > size - bodyAt)
            return refuse(reason, "WAV chunk '" + std::string(reinterpret_cast<const char*>(header), 4) + "' at " +
                                      std::to_string(at) + " runs past the image (" + std::to_string(length) +
                                      " bytes, " + std::to_string(size - bodyAt) + " left)");
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (length < 16) return refuse(reason, "the WAV format chunk is shorter than 16 bytes");
            const uint8_t* f = data + bodyAt;
            layout.channels = le16(f + 2);
            layout.bits = le16(f + 14);
            layout.rate = le32(f + 4);
            if (!checkFormat(layout.channels, layout.bits, layout.rate, reason)) return false;
            formatSeen = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!formatSeen) return refuse(reason, "the WAV data chunk comes before its format chunk");
            layout.dataOffset = bodyAt;
            layout.dataBytes = length;
            return true;
        }
        // Chunks are padded to an even length.
        uint64_t next = uint64_t(bodyAt) + length + (length & 1);
        // The sum is 64 bits wide because the padding byte can carry it past size. A 16-byte
        // format chunk at 12 has its body at 20 and puts the next header at 36.
        if (next >= size) return refuse(reason, "the WAV image has no data chunk");
        at = uint32_t(next);
    }
}

// AU: magic, data offset, data size (all ones: to the end), encoding, rate, channels.
bool checkAu(const uint8_t* data, uint32_t size, std::string& reason) {
    if (size < 24) return refuse(reason, "the AU header is shorter than 24 bytes");
    uint32_t offset = be32(data + 4), length = be32(data + 8), encoding = be32(data + 12);
    uint32_t rate = be32(data + 16), channels = be32(data + 20);
    if (offset < 24 || offset > size) return refuse(reason, "AU data offset " + std::to_string(offset) + " lies outside the image");
    // The offset test above keeps size - offset from wrapping: with 100 bytes and offset 28, up to
    // 72 bytes of data pass.
    if (length != 0xFFFFFFFFu && length > size - offset)
        return refuse(reason, "AU data of " + std::to_string(length) + " bytes runs past the image");
    // An unknown encoding also gets 8 here, but is refused before bits is used.
    uint32_t bits = encoding == 3 ? 16 : 8;  // 1 mu-law, 2 linear 8-bit, 27 A-law decode to 8-bit words here
    if (encoding != 1 && encoding != 2 && encoding != 3 && encoding != 27)
        return refuse(reason, "AU encoding " + std::to_string(encoding) + " is not played");
    return checkFormat(channels, bits, rate, reason);
}

}  // namespace

SoundImageKind soundImageKind(const uint8_t* data, uint32_t size) {
    // The size test comes first, so an image under four bytes is never read and counts as Other.
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) return SoundImageKind::Wave;
    if (size >= 4 && std::memcmp(data, ".snd", 4) == 0) return SoundImageKind::Au;
    return SoundImageKind::Other;
}

bool checkSoundImage(const uint8_t* data, uint32_t size, std::string& reason) {
    switch (soundImageKind(data, size)) {
        case SoundImageKind::Wave: {
            // Needed only as the walk's output; readWaveLayout is the call that hands it on.
            WaveLayout layout;
            return checkWave(data, size, layout, reason);
        }
        case SoundImageKind::Au:
            return checkAu(data, size, reason);
        case SoundImageKind::Other:
            return true;
    }
    return true;
}

bool readWaveLayout(const uint8_t* data, uint32_t size, WaveLayout& layout, std::string& reason) {
    if (soundImageKind(data, size) != SoundImageKind::Wave) return refuse(reason, "not a WAV image");
    return checkWave(data, size, layout, reason);
}
