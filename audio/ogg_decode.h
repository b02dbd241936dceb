#pragma once
// Ogg Vorbis over memory for the integer decoder: the four read callbacks over
// a block of bytes, and the whole-file decode of decode-on-load sounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tremor/ivorbisfile.h>

struct SoundAsset;

// The datasource of the memory callbacks: the encoded bytes and the read position.
struct OggMemorySource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

size_t oggMemoryRead(void* destination, size_t size, size_t count, void* source);
// whence 0 sets, 1 adds to the position, 2 sets size + offset; a position past
// the data is clamped to its size and answers -1, one below 0 is refused (-1).
int oggMemorySeek(void* source, ogg_int64_t offset, int whence);
int oggMemoryClose(void* source);
long oggMemoryTell(void* source);
ov_callbacks oggMemoryCallbacks();

// Walks the stream's pages from its start as the decoder's page reader meets
// them (whole pages with a good checksum; bytes between them are passed over)
// and refuses an order the decoder cannot be given safely: every logical stream
// is one run of pages that begins with its first page, streams never come back
// once another began, and page numbers rise. Spliced or mixed-up files break
// these, and the integer decoder can corrupt its own state on them. Empty when
// the order is sound, else a phrase saying what is wrong ("its Ogg pages ..."). A reader answers the bytes it copied
// into the block (0 at the end).
using OggByteReader = size_t (*)(void* source, uint8_t* block, size_t size);
std::string oggPageOrderProblem(OggByteReader read, void* source);
std::string oggPageOrderProblem(const uint8_t* data, size_t size);
// Opens the decoder over the source's bytes once their page order is sound:
// the decoder's answer (0 when open), or -1 with problem set when the pages are refused.
int openOggMemory(OggMemorySource& source, OggVorbis_File& file, std::string& problem);

// Opening leaves a chained file (Ogg files end to end) at its last section: back
// to the first. False when the file cannot be read from its start.
bool seekOggToFirstSection(OggVorbis_File& file);
// Whether a section keeps the channels and rate of the first: a chained file
// plays on only through such sections, as its samples would play wrongly otherwise.
bool oggSectionKeepsLayout(OggVorbis_File& file, int section);
// The frames of the sections from the first that keep its layout; -1 when unknown.
int64_t oggFramesInFirstLayout(OggVorbis_File& file);

// The decoded PCM that decodeCompressedAsset may allocate at most.
constexpr int64_t kMaxDecodedSoundBytes = int64_t(1) << 30;

// Decodes an asset's whole stream data into a 16-bit OpenAL buffer; 0 (with a
// log line naming the sound) when there is nothing to decode or it cannot be.
int32_t decodeCompressedAsset(SoundAsset* asset);
