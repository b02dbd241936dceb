/*
 * Decodes Ogg Vorbis bytes held in memory into one 16-bit OpenAL buffer. decodeCompressedAsset
 * wraps the asset's bytes in an OggMemorySource, and openOggMemory walks the pages with a separate
 * ogg_sync_state before Tremor gets to see them. From then on the decoder pulls bytes through the
 * callbacks, which share the source's position. The source and the bytes behind it must therefore
 * outlive the OggVorbis_File. The section helpers limit the decode to the leading sections that
 * share the first one's channels and rate.
 */
#include "audio/ogg_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/sound_asset.h"
#include "audio/sound_chunks.h"
#include "base/debug_output.h"
#include "platform/audio_device.h"

// Answers bytes, not items as fread does; the two agree for size 1, which the page check below
// passes.
size_t oggMemoryRead(void* destination, size_t size, size_t count, void* source) {
    auto* s = static_cast<OggMemorySource*>(source);
    if (!s || !destination || size == 0) return 0;
    size_t left = s->position < s->size ? s->size - s->position : 0;
    // Dividing first keeps size * count from overflowing. With 10 bytes left, size 4 and count 3,
    // 3 > 2 holds and the remaining 10 bytes are copied.
    size_t wanted = count > left / size ? left : size * count;
    if (wanted > left) wanted = left;
    std::memcpy(destination, s->data + s->position, wanted);
    s->position += wanted;
    return wanted;
}

int oggMemorySeek(void* source, ogg_int64_t offset, int whence) {
    auto* s = static_cast<OggMemorySource*>(source);
    if (!s) return -1;
    ogg_int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = ogg_int64_t(s->position) + offset; break;
        case SEEK_END: target = ogg_int64_t(s->size) + offset; break;
        default: return -1;
    }
    // The sign is tested before the unsigned cast below, which would turn -1 into a huge position.
    if (target < 0) return -1;
    if (uint64_t(target) > s->size) {
        s->position = s->size;
        return -1;
    }
    s->position = size_t(target);
    return 0;
}

// The bytes belong to the caller, so ov_clear has nothing to release through this callback.
int oggMemoryClose(void*) { return 0; }

// After a SEEK_END with offset 0 this answers the size of the data.
long oggMemoryTell(void* source) {
    auto* s = static_cast<OggMemorySource*>(source);
    return s ? long(s->position) : -1;
}

ov_callbacks oggMemoryCallbacks() {
    ov_callbacks callbacks;
    callbacks.read_func = oggMemoryRead;
    callbacks.seek_func = oggMemorySeek;
    callbacks.close_func = oggMemoryClose;
    callbacks.tell_func = oggMemoryTell;
    return callbacks;
}

// Keeps one current stream (serial, lastPage) and the set of streams that another has replaced.
// Each whole page either continues the current stream or begins one not met before.
std::string oggPageOrderProblem(OggByteReader read, void* source) {
    constexpr size_t kBlock = 16384;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::unique_ptr<ogg_sync_state, int (*)(ogg_sync_state*)> release(&sync, ogg_sync_clear);
    std::unordered_set<uint32_t> endedStreams;  // a file of many tiny chained streams stays linear
    bool inStream = false;
    uint32_t serial = 0;
    long lastPage = 0;
    char problem[200];
    for (;;) {
        ogg_page page;
        const int got = ogg_sync_pageout(&sync, &page);
        // A negative answer means the sync layer skipped bytes while looking for a page; the next
        // call goes on from there.
        if (got < 0) continue;  // bytes that are no page, passed over
        // Zero means the buffered bytes hold no complete page yet, so another block is read in.
        if (got == 0) {
            char* block = ogg_sync_buffer(&sync, long(kBlock));
            if (!block) return "no memory to read its pages";
            const size_t n = read(source, reinterpret_cast<uint8_t*>(block), kBlock);
            // The end of the data without a complaint counts as sound order. Empty input, or input
            // without a single page, also ends here and is left for the decoder to reject.
            if (n == 0) return {};
            ogg_sync_wrote(&sync, long(n));
            continue;
        }
        const uint32_t pageSerial = uint32_t(ogg_page_serialno(&page));
        const long number = ogg_page_pageno(&page);
        if (inStream && pageSerial == serial) {
            if (ogg_page_bos(&page)) {
                std::snprintf(problem, sizeof problem, "its Ogg pages are out of order: stream %08x begins again at page %ld", unsigned(serial), number);
                return problem;
            }
            // Gaps are allowed, repeats are not: page 5 may follow page 3, but a second page 3 is
            // refused.
            if (number <= lastPage) {
                std::snprintf(problem, sizeof problem, "its Ogg pages are out of order: page %ld of stream %08x comes after its page %ld", number,
                              unsigned(serial), lastPage);
                return problem;
            }
            lastPage = number;
            continue;
        }
        // Tested before the first-page flag, so a replaced stream's serial is refused even when
        // its page is marked as a beginning.
        if (endedStreams.count(pageSerial) != 0) {
            std::snprintf(problem, sizeof problem, "its Ogg pages are out of order: stream %08x comes back after stream %08x began",
                          unsigned(pageSerial), unsigned(serial));
            return problem;
        }
        if (!ogg_page_bos(&page)) {
            std::snprintf(problem, sizeof problem, "its Ogg pages are out of order: stream %08x does not begin with its first page", unsigned(pageSerial));
            return problem;
        }
        // A serial enters the set only when another stream takes over, so the current one is not
        // mistaken for a returning one.
        if (inStream) endedStreams.insert(serial);
        inStream = true;
        serial = pageSerial;
        lastPage = number;
    }
}

// Walks the bytes with a cursor of its own from position 0; the lambda only reorders the arguments
// for oggMemoryRead.
std::string oggPageOrderProblem(const uint8_t* data, size_t size) {
    OggMemorySource memory{data, size, 0};
    return oggPageOrderProblem(
        [](void* source, uint8_t* block, size_t n) { return oggMemoryRead(block, 1, n, source); }, &memory);
}

// An empty problem with a nonzero answer means that the decoder itself refused the data. The check
// does not move source.position, so the decoder starts where the caller left it.
int openOggMemory(OggMemorySource& source, OggVorbis_File& file, std::string& problem) {
    problem = oggPageOrderProblem(source.data, source.size);
    if (!problem.empty()) return -1;
    return ov_open_callbacks(&source, &file, nullptr, 0, oggMemoryCallbacks());
}

bool seekOggToFirstSection(OggVorbis_File& file) { return ov_streams(&file) < 2 || ov_pcm_seek(&file, 0) == 0; }

bool oggSectionKeepsLayout(OggVorbis_File& file, int section) {
    vorbis_info* first = ov_info(&file, 0);
    vorbis_info* info = ov_info(&file, section);
    return first && info && info->channels == first->channels && info->rate == first->rate;
}

// Stops at the first section with another layout, even if later ones match again: 1000 and 500
// stereo frames followed by a mono section give 1500.
int64_t oggFramesInFirstLayout(OggVorbis_File& file) {
    int64_t total = 0;
    for (int link = 0, links = int(ov_streams(&file)); link < links && oggSectionKeepsLayout(file, link); ++link) {
        const ogg_int64_t frames = ov_pcm_total(&file, link);
        if (frames < 0) return -1;
        total += frames;
    }
    return total;
}

int32_t decodeCompressedAsset(SoundAsset* asset) {
    if (!asset || !asset->streamData) return 0;
    const char* name = soundLabel(asset);
    audioLogLine("Audio: decoding %s\n", name);
    OggMemorySource source{asset->streamData, size_t(asset->streamDataSize > 0 ? asset->streamDataSize : 0), 0};
    OggVorbis_File file;
    std::string problem;
    const int opened = openOggMemory(source, file, problem);
    if (!problem.empty()) {
        audioLogLine("Audio: %s is not decoded: %s\n", name, problem.c_str());
        return 0;
    }
    if (opened != 0) {
        audioLogLine("Audio: %s is not Ogg Vorbis data the decoder can open (error %d)\n", name, opened);
        return 0;
    }
    // The decoder is released on every way out.
    std::unique_ptr<OggVorbis_File, int (*)(OggVorbis_File*)> release(&file, ov_clear);
    vorbis_info* info = ov_info(&file, 0);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        audioLogLine("Audio: %s has %d channels at %ld Hz; mono or stereo is played\n", name,
                                info ? info->channels : 0, info ? info->rate : 0L);
        return 0;
    }
    if (!seekOggToFirstSection(file)) {
        audioLogLine("Audio: %s cannot be read from its start\n", name);
        return 0;
    }
    const int32_t channels = info->channels;
    const int64_t total = oggFramesInFirstLayout(file);
    // Comparing with the divided limit keeps the multiplication below in range: stereo takes 4
    // bytes a frame, so at most 268435456 frames pass.
    if (total < 0 || total > kMaxDecodedSoundBytes / (2 * channels)) {
        audioLogLine("Audio: %s states %lld samples, which cannot be decoded whole\n", name, (long long)total);
        return 0;
    }
    const size_t bytes = size_t(total) * size_t(2 * channels);
    // A sound of zero frames still gets a one-byte block, so a null block means only that memory
    // ran out.
    std::unique_ptr<char[]> block(new (std::nothrow) char[bytes ? bytes : 1]);
    if (!block) {
        audioLogLine("Audio: no memory for %zu bytes decoding %s\n", bytes, name);
        return 0;
    }
    size_t filled = 0;
    int section = 0;
    while (filled < bytes) {
        size_t want = bytes - filled;
        long got = ov_read(&file, block.get() + filled, int(want > 0x10000 ? 0x10000 : want), &section);
        if (got < 1) {
            if (got < 0) audioLogLine("Audio: decode error %ld in %s\n", got, name);
            break;
        }
        // The bytes just decoded belong to a section of another layout. Leaving before filled
        // grows drops them.
        if (!oggSectionKeepsLayout(file, section)) break;
        filled += size_t(got);
    }
    if (filled < bytes) audioLogLine("Audio: %s gave %zu of %zu bytes\n", name, filled, bytes);
    // Only whole frames go to OpenAL: 4002 stereo bytes become 4000. A decode that stopped early
    // still yields a buffer of what it produced.
    filled -= filled % size_t(2 * channels);
    uint32_t buffer = platform::createPcm16Buffer(channels, block.get(), filled, int32_t(info->rate));
    logAudioError("decoding a sound");
    return int32_t(buffer);
}
