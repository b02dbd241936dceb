#pragma once
// The audio engine's SOND and AUDO readers and the loading of every sound.
// SOND entries and their texts are read through the loader's checked reader:
// a bad offset is a load error. AUDO entries are checked against the file that
// holds them: one that does not fit binds no data and costs a log line.
#include <cstdint>
#include <vector>

#include "data/byte_reader.h"

struct SoundAsset;

// The SOND entry: name, kind, extension, file name, effects, volume, pan,
// word 28 (audio group here), audio index.
constexpr uint32_t kSoundEntryBytes = 36;

// SOND: one SoundAsset and one name per entry (a zero offset leaves both empty);
// the earlier table is destroyed first. Logs its start.
bool loadSoundChunk(ByteReader& chunk);
// Fills an asset from its entry (entry reader over the 36 bytes).
void readSoundEntry(SoundAsset& asset, ByteReader& entry);
// Points the sounds of a group at their entries of an AUDO block: offsets are the
// block's table (file offsets into fileBase, a file of fileSize bytes). With no
// audio groups every sound joins group 0. Returns true.
bool bindAudioGroupData(const uint8_t* fileBase, uint32_t fileSize, const std::vector<uint32_t>& offsets, int32_t group);
// The AUDO chunk of the data file: its table through the checked reader, then
// bindAudioGroupData for group 0.
bool readAudioChunk(ByteReader& chunk);
// Post-load: nothing when audio is disabled or the engine off; else counts the
// audio groups' members and loads every sound of group 0.
bool loadAudioAssets();

// The name of a sound asset for log lines ("?" when it is not in the table).
const char* soundLabel(const SoundAsset* asset);
