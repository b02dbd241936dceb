#pragma once
// The older sound layer's sounds: one LegacySound per SOND entry or sound file,
// the table of them with their names, and the voice entries that play them
// (four OpenAL sources sharing one buffer; music kinds play by file name).
#include <cstdint>
#include <string>
#include <vector>

#include "data/byte_reader.h"

class MemoryStream;
struct LegacySoundHandle;

// Kinds: 0 and 2 sounds played through OpenAL, 1 and 3 music played by name.
constexpr int32_t kLegacySoundEffect = 0;
constexpr int32_t kLegacyBackgroundMusic = 1;
constexpr int32_t kLegacyThreeDSound = 2;
constexpr int32_t kLegacyMultimediaMusic = 3;

// The extension that marks a sound file as music played by the music player.
constexpr const char* kLegacyMusicExtension = ".mp3";

struct LegacySound {
    int32_t kind = -1;
    std::string extension;
    std::string fileName;
    MemoryStream* fileData = nullptr;  // owned: a file added at run time
    bool preload = true;
    int32_t effects = 0;
    double volume = 1.0;
    double pan = 0.0;
    int32_t voice = -1;
    const uint8_t* audoEntry = nullptr;  // length word, then the file image
    int32_t audioIndex = -1;

    LegacySound() = default;
    ~LegacySound();
    LegacySound(const LegacySound&) = delete;
    LegacySound& operator=(const LegacySound&) = delete;

    void reset();
    // Fills the record from its 36-byte SOND entry (texts copied, floats widened).
    void readSondEntry(ByteReader& entry);
    // Resets, then takes the whole file through the path layer; false when no
    // readable file is there.
    bool loadFromFile(const char* path, int32_t kind, bool preload);
    // The stream form, versions 600 (file data zlib-compressed) and 800 (plain);
    // false for any other version or a record cut short.
    bool readFromStream(MemoryStream* stream);
    void createVoice();
    int32_t voiceHandle();
    void releaseVoice() { voice = -1; }
    void preloadVoice();
};

// One voice of the layer; music kinds have no handle.
struct LegacyVoiceEntry {
    bool inUse = false;
    bool paused = false;
    int32_t kind = 0;
    LegacySoundHandle* handle = nullptr;
    int32_t reserved[2] = {0, 0};
};
extern std::vector<LegacyVoiceEntry> legacyVoices;

// The sound table and its names, by sound id.
extern std::vector<LegacySound*> legacySounds;
extern std::vector<std::string*> legacySoundNames;

// SOND while the engine is off: one sound and one name per entry.
bool loadLegacySoundChunk(ByteReader& chunk);
// AUDO while the engine is off: each sound's entry by its audio index, when it
// lies inside the file.
bool bindLegacySoundData(ByteReader& chunk);
bool preloadLegacySounds();
int32_t legacySoundCount();
bool legacySoundExists(int32_t id);
LegacySound* getLegacySound(int32_t id);
const char* legacySoundName(int32_t id);
// The first id whose name equals the text byte for byte; -1 when none.
int32_t findLegacySound(const char* name);
int32_t addLegacySound(const char* path, int32_t kind, bool preload);
bool replaceLegacySound(int32_t id, const char* path, int32_t kind, bool preload);
bool deleteLegacySound(int32_t id);
void clearLegacySounds();
void destroyAllLegacySounds();

// Module steps: the initialiser does nothing; the stop stops the layer; the
// shutdown frees the sound table.
void initLegacyAudio();
void stopLegacyAudio();
void freeLegacySounds();
