#pragma once
// Sound records (SoundAsset), playing voices (Voice) and the one id space
// that names both to scripts (AudioIdRange).
#include <cstdint>
#include <string>

struct AudioEmitter;
struct Voice;

// How a sound's data are kept, chosen by the kind word of its SOND entry.
enum class SoundStorage : int32_t { Uncompressed, StreamFromFile, StreamFromMemory, DecodeOnLoad };

struct SoundStorageFlags {
    SoundStorage storage = SoundStorage::Uncompressed;
    uint8_t streamedFromFile = 0;
    uint8_t streamed = 0;
    uint8_t decodeOnLoad = 0;
};
SoundStorageFlags soundStorageForKind(int32_t kind);

struct SoundAsset {
    std::string fileName;            // SOND file name; for file streams the resolved path
    float gain = 1.0f;
    float pitch = 1.0f;
    const uint8_t* audoEntry = nullptr;  // length word, then the bytes; null until bound
    int32_t sourceBufferId = 0;      // buffer sounds: the Buffer the data came from
    int32_t audioIndex = 0;          // index into the AUDO offset table
    int32_t openALBuffer = -1;       // -1 (constructed) or 0 (read): none
    float fadeStep = 0;
    int32_t fadeFrames = 0;
    uint8_t streamedFromFile = 0;
    uint8_t streamed = 0;
    uint8_t decodeOnLoad = 0;
    uint8_t freed = 0;               // file streams: reclaimed by the stream update
    const uint8_t* streamData = nullptr;
    int32_t streamDataSize = 0;
    std::string resolvedPath;        // streamed-from-file: found at the first play
    float length = 0;                // seconds; negative: not computed yet
    int32_t sampleRate = 0;
    int32_t channels = 1;
    int64_t totalSamples = 0;
    float startPosition = 0;         // seconds
    int32_t audioGroup = 0;
    int32_t dataType = 0;            // play queues
    int32_t channelKind = 0;         // play queues: 0 mono, 1 stereo, 2 played as mono
    Voice* queueVoice = nullptr;     // play queues
    uint8_t singleVoice = 0;         // play queues

    void init();
    // Frees the texts and the OpenAL buffer.
    void destroy();
    // Deletes the OpenAL buffer only; the name becomes -1.
    void unloadBuffer();
    // Loads the sound's data for a group (see the chunk readers).
    void load(int32_t group);
    bool isStreamed() const { return streamed || streamedFromFile; }
};

// One playing instance of a sound on one source.
struct Voice {
    uint8_t loop = 0;
    uint8_t active = 0;
    int32_t stopping = 0;       // 0, or the frame of the two-frame stop (1, 2)
    uint8_t streamed = 0;
    uint8_t stopRequested = 0;
    int32_t sourceIndex = -1;
    int32_t voiceId = 0;
    int32_t soundId = 0;
    float priority = 1.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    float fadeStep = 0;
    int32_t fadeFrames = 0;
    int32_t listenerMask = 0;
    AudioEmitter* emitter = nullptr;

    void init();
};

// AudioIdRange: sound assets from 0, buffer sounds from 100000, play queues from
// 200000, file streams from 300000, voices from voiceIdBase. Null for an id
// that names no record (a freed file stream counts as missing).
SoundAsset* getSoundAsset(int32_t id);
bool isPlayQueueId(int32_t id);
bool isStreamId(int32_t id);
// The active voice with that id, or null.
Voice* voiceWithId(int32_t id);

// The name of a sound, or of the sound behind a voice id; the shared empty text
// when there is none, audio is disabled or the engine is off.
const char* soundName(int32_t id);
// 1 streamed from a file, 0 not, -1 missing or audio off.
int32_t soundIsFileStream(int32_t id);
// The sound's gain; 1 when it is missing or audio is off.
float assetGain(int32_t id);
int32_t isAudioEngineEnabled();
// The listener mask given to new voices; reads 0 and ignores a set while audio is off.
int32_t getDefaultListenerMask();
void setDefaultListenerMask(int32_t mask);

// The index of the last sound of that exact name, -1 when none.
int32_t findSoundByName(const char* name);
// The name table, for the resource-name object.
int32_t soundCount();
const char* soundNameAt(int32_t index);
