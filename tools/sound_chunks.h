#pragma once
// Sounds (SOND) and their data (AUDO) of a game description: the records, the
// chunk writers (also as payloads, for damaged files laid out by hand), the
// game-text block and the listing that prints both chunks back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/form_builder.h"

struct SoundDeclaration {
    std::string name;
    bool nameless = false;  // name offset 0
    int32_t index = -1;     // slot; -1: one after the previous sound
    int32_t kind = 0;       // 0 uncompressed, 1-100 streamed from a file, 102 streamed from memory, 103 decoded on load
    std::optional<std::string> extension = std::string(".wav");  // none: offset 0
    std::optional<std::string> file;                              // none: offset 0
    int32_t effects = 0;
    float volume = 1.0f;
    float pan = 0.0f;
    int32_t group = 0;       // word 28: the audio group (the older layer's preload)
    int32_t audioIndex = -1;  // -1 with data: the entry made of it; without: written as -1
    std::string dataFile;     // a file beside the game text that becomes an AUDO entry
    int32_t dataLine = 0;     // the game text's line naming it
};

// One AUDO entry: its bytes behind a length word, or none (offset 0).
struct AudioEntry {
    bool present = true;
    std::vector<uint8_t> bytes;
};

// Appends an entry per sound with a data file (read relative to baseDirectory)
// and points the sound at it unless it names its own audio index; false with
// error for a file that cannot be read. With groupEntries, a sound of group 1 or
// more has its entry in that group's list instead (its group file).
bool loadSoundDataFiles(std::vector<SoundDeclaration>& sounds, std::vector<AudioEntry>& entries,
                        const std::string& baseDirectory, std::string& error,
                        std::map<int32_t, std::vector<AudioEntry>>* groupEntries = nullptr);

// SOND: a count, one offset per slot, then 36-byte entries. False with error when
// two sounds take one slot.
bool soundChunkPayload(const std::vector<SoundDeclaration>& sounds, ChunkPayload& payload, std::string& error);
bool writeSoundChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<SoundDeclaration>& sounds,
                     std::string& error);
// AUDO: a count, one file offset per entry, then each entry's length word and
// bytes, padded to four bytes.
ChunkPayload audioChunkPayload(const std::vector<AudioEntry>& entries);
void writeAudioChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<AudioEntry>& entries);

// AGRP: a count, one offset per group, then each group's entry (the offset of
// its name). Index 0 is the default group.
ChunkPayload audioGroupChunkPayload(const std::vector<std::string>& groupNames);
void writeAudioGroupChunk(FormBuilder& form, FormBuilder::ChunkId chunk, const std::vector<std::string>& groupNames);
// An audio-group file: a FORM header, then one AUDO chunk whose offsets count
// from the start of this file.
std::vector<uint8_t> audioGroupFileBytes(const std::vector<AudioEntry>& entries);

// A four-sample WAV image (16-bit mono, 8,000 Hz) for fixtures and fuzz seeds.
std::vector<uint8_t> tinyWaveImage();
// The same with the AUDO payload given as it stands (damaged files for tests).
std::vector<uint8_t> audioGroupFileFromPayload(const std::vector<uint8_t>& audoPayload);

// Game text: the lines of a `sound` block after its head line, up to `end`.
bool parseSoundBlock(const std::vector<std::string>& head, const std::vector<std::string>& lines, size_t& next,
                     SoundDeclaration& sound, std::string& error);
// Game-text lines of a SOND payload (sound blocks with their audio index) and of
// an AUDO payload (audio_entry lines) at a file position.
bool listSoundChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
bool listAudioGroupChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
bool listAudioChunk(std::vector<uint8_t>& file, uint32_t at, uint32_t length, std::string& out, std::string& error);
